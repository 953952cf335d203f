// Runs of the real program on a pseudo-terminal for the signal and concurrency tests.
#include "tests/support/terminal_run.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/support/fixture.h"

namespace hardening {

using namespace std::chrono_literals;

// Builds the argument vector in the parent, pointing into `words`, which is not resized
// afterwards. The child then takes the terminal, sends standard output and standard error to
// files, and changes directory. It exits 126 if any of that setup fails and 127 if execv fails, so
// each failure shows in the status.
TerminalRun::TerminalRun(const pty::Terminal& terminal, const std::string& program,
                         const std::string& dir, const std::vector<std::string>& args)
    : terminal_(terminal), outputDir_(fixture::MakeTempDir()) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::string outPath = outputDir_ + "/out", errPath = outputDir_ + "/err";
    // Flushes pending stdio buffers so the child does not inherit them and write them a second
    // time.
    fflush(nullptr);
    child_ = fork();
    if (child_ == 0) {
        terminal_.BecomeControllingTerminal();
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        // execv does not search PATH, so `program` must be a path to the executable.
        execv(argv[0], argv.data());
        _exit(127);
    }
}

TerminalRun::~TerminalRun() {
    if (child_ > 0) {
        pty::Wait(child_, 0ms);  // kills a run a failed test left behind
    }
    fixture::RemoveDir(outputDir_);
}

bool TerminalRun::AwaitOutput(std::string_view text) const {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Rereads the whole output file every 2 ms until `text` appears or 10 seconds pass.
    while (fixture::ReadFile(outputDir_ + "/out").find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void TerminalRun::Signal(int signal) const {
    kill(child_, signal);
}

Ended TerminalRun::Finish() {
    int status = pty::Wait(child_, 10s);
    // Cleared so the destructor does not wait for an already collected child.
    child_ = -1;
    return {fixture::ReadFile(outputDir_ + "/out"), fixture::ReadFile(outputDir_ + "/err"), status};
}

std::string TerminalSettings(const pty::Terminal& terminal) {
    std::string command = "stty -g -F " + terminal.SlaveName();
    FILE* stty = popen(command.c_str(), "r");
    std::string settings;
    char buffer[512];
    // Reads all of stty's output before pclose, so stty never blocks on a full pipe.
    for (size_t got; stty != nullptr && (got = fread(buffer, 1, sizeof buffer, stty)) > 0;) {
        settings.append(buffer, got);
    }
    if (stty == nullptr || pclose(stty) != 0) {
        return "stty failed";
    }
    return settings;
}

std::string PendingInput(const pty::Terminal& terminal) {
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. O_NONBLOCK makes
    // the read loop end once the queue is empty instead of blocking.
    int fd = open(terminal.SlaveName().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios mode;
    if (fd < 0 || tcgetattr(fd, &mode) != 0) {
        return "cannot open the terminal";
    }
    // Out of canonical mode, an unfinished line can be read as it is.
    termios raw = mode;
    raw.c_lflag &= ~tcflag_t(ICANON);
    tcsetattr(fd, TCSANOW, &raw);
    std::string pending;
    char buffer[256];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, size_t(got));
    }
    // Puts the saved mode back so the terminal is left as it was found.
    tcsetattr(fd, TCSANOW, &mode);
    close(fd);
    return pending;
}

}  // namespace hardening
