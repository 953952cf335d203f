// The program runner of the end-to-end and hardening tests: batch runs through pipes, runs on a
// pseudo-terminal through files.
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/fixture.h"

namespace e2e {
namespace {

// A run that takes this long has hung; the whole suite takes seconds.
constexpr auto Timeout = std::chrono::seconds(20);
// How long a program killed for hanging may take to end. One that even SIGKILL does not end in
// that time (stuck in the kernel) is left to init, not waited for without end.
constexpr auto KillGrace = std::chrono::seconds(10);

std::vector<std::string> command;
bool windowsTarget = false;

[[noreturn]] void Fail(const char* what) {
    fprintf(stderr, "run_program: %s: %s\n", what, strerror(errno));
    abort();
}

// The program's command and arguments as exec takes them, made before the fork.
class Argv {
public:
    explicit Argv(const std::vector<std::string>& args) : words_(CommandLine(args)) {
        for (std::string& word : words_) {
            pointers_.push_back(word.data());
        }
        pointers_.push_back(nullptr);
    }
    char* const* Get() const { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// In the child, once its standard input is set: the working directory, the output streams, the
// program. Only async-signal-safe calls between fork and exec.
[[noreturn]] void Exec(const Argv& argv, const std::string& workDir, int out, int err) {
    if (out < 0 || err < 0 || chdir(workDir.c_str()) != 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
        _exit(126);
    }
    execvp(argv.Get()[0], argv.Get());
    static const char message[] = "run_program: cannot execute the program\n";
    (void)!write(2, message, sizeof message - 1);
    _exit(127);
}

// Standard input from /dev/null, in a session of its own without a controlling terminal.
void Detach() {
    setsid();
    int input = open("/dev/null", O_RDONLY);
    if (input < 0 || dup2(input, 0) < 0) {
        _exit(126);
    }
}

pid_t Fork() {
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        Fail("fork");
    }
    return child;
}

// Appends what a pipe holds; false once it has reached its end or failed.
bool ReadSome(int fd, std::string& sink) {
    char buffer[65536];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
        sink.append(buffer, size_t(got));
        return true;
    }
    return got < 0 && errno == EINTR;
}

// Takes what is left in a pipe once the program has exited. Processes it started (wine's
// server, say) may still hold the write end, so this stops at an empty pipe, not at its end.
void Drain(int fd, std::string& sink) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (ReadSome(fd, sink)) {
    }
}

// Reads both pipes until the program has exited (or both pipes have ended); past the deadline
// the program's process group is killed, and past its grace the pipes are left.
bool Collect(pid_t child, int out, int err, RunResult& result) {
    int exited = int(syscall(SYS_pidfd_open, child, 0));
    if (exited < 0) {
        Fail("pidfd_open");
    }
    auto deadline = std::chrono::steady_clock::now() + Timeout;
    bool timedOut = false;
    pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {exited, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 && !timedOut) {
            kill(-child, SIGKILL);
            timedOut = true;
            deadline += KillGrace;
            continue;
        }
        if (poll(fds, 3, int(std::max<int64_t>(left.count(), 0)) + 1) < 0 && errno != EINTR) {
            Fail("poll");
        }
        bool programEnded = fds[2].revents != 0 || (timedOut && left.count() <= 0);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents == 0 && !programEnded)) {
                continue;
            }
            if (programEnded) {
                Drain(fds[i].fd, *sinks[i]);
            }
            if (programEnded || !ReadSome(fds[i].fd, *sinks[i])) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    close(exited);
    return timedOut;
}

// Waits until less than PIPE_BUF bytes of the pipe are free, so that a writer with more to
// write than that must wait; false if it does not come to that within the timeout.
bool AwaitFullPipe(int fd) {
    int capacity = fcntl(fd, F_GETPIPE_SZ);
    auto deadline = std::chrono::steady_clock::now() + Timeout;
    for (int held = 0; ioctl(fd, FIONREAD, &held) == 0 && capacity - held >= PIPE_BUF;) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A batch run; with something to do midway, done once standard output has filled its pipe.
RunResult Run(const std::string& workDir, const std::vector<std::string>& args,
              const std::function<void(pid_t)>& midway) {
    Argv argv(args);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        Fail("pipe");
    }
    pid_t child = Fork();
    if (child == 0) {
        Detach();
        Exec(argv, workDir, out[1], err[1]);
    }
    close(out[1]);
    close(err[1]);
    RunResult result;
    if (midway && AwaitFullPipe(out[0])) {
        midway(child);
    }
    result.timedOut = Collect(child, out[0], err[0], result);
    result.status = pty::Wait(child, result.timedOut ? KillGrace : Timeout);
    return result;
}

}  // namespace

void SetProgramCommand(const std::string& words) {
    command.clear();
    std::istringstream in(words);
    for (std::string word; in >> word;) {
        command.push_back(word);
    }
}

void SetWindowsTarget(bool windows) {
    windowsTarget = windows;
}

bool WindowsTarget() {
    return windowsTarget;
}

std::vector<std::string> CommandLine(const std::vector<std::string>& args) {
    std::vector<std::string> words = command;
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

RunResult RunProgram(const std::string& workDir, const std::vector<std::string>& args) {
    return Run(workDir, args, nullptr);
}

RunResult RunProgramAndSignal(const std::string& workDir, const std::vector<std::string>& args,
                              int signal) {
    return Run(workDir, args, [signal](pid_t program) { kill(program, signal); });
}

RunResult RunProgramMidway(const std::string& workDir, const std::vector<std::string>& args,
                           const std::function<void()>& midway) {
    return Run(workDir, args, [&midway](pid_t) { midway(); });
}

TerminalRun::TerminalRun(const pty::Terminal* terminal, const std::string& workDir,
                         const std::vector<std::string>& args)
    : terminal_(terminal), outputDir_(fixture::MakeTempDir()) {
    Argv argv(args);
    std::string outPath = outputDir_ + "/out", errPath = outputDir_ + "/err";
    child_ = Fork();
    if (child_ == 0) {
        terminal_->BecomeControllingTerminal(windowsTarget ? pty::Input::Terminal
                                                           : pty::Input::Null);
        Exec(argv, workDir, open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
             open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    }
}

TerminalRun::~TerminalRun() {
    if (child_ > 0) {
        pty::Wait(child_, std::chrono::milliseconds(0));
    }
    fixture::RemoveDir(outputDir_);
}

bool TerminalRun::AwaitOutput(std::string_view text) const {
    return AwaitOutputWhere(
        [text](const std::string& out) { return out.find(text) != std::string::npos; });
}

bool TerminalRun::AwaitOutputLength(size_t length) const {
    return AwaitOutputWhere([length](const std::string& out) { return out.size() >= length; });
}

bool TerminalRun::AwaitOutputWhere(const std::function<bool(const std::string&)>& done) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done(Output())) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool TerminalRun::Type(std::string_view keys) const {
    if (keys.empty()) {
        return true;
    }
    if (!terminal_->AwaitKeyMode(std::chrono::seconds(10))) {
        return false;
    }
    terminal_->Type(keys);
    return true;
}

void TerminalRun::Signal(int signal) const {
    kill(child_, signal);
}

std::string TerminalRun::Output() const {
    return fixture::ReadFile(outputDir_ + "/out");
}

RunResult TerminalRun::Finish() {
    RunResult result;
    result.status = pty::Wait(child_, std::chrono::seconds(10));
    result.timedOut = result.status == -1;
    child_ = -1;
    result.out = Output();
    result.err = fixture::ReadFile(outputDir_ + "/err");
    return result;
}

std::string TargetText(std::string_view text) {
    std::string target;
    for (char c : text) {
        if (c == '\n' && windowsTarget) {
            target += '\r';
        }
        target += c;
    }
    return target;
}

std::string TargetPath(const std::string& path) {
    return windowsTarget ? "Z:" + path : path;
}

// A missing file, a directory and an I/O error: POSIX's codes with strerror's texts, or
// Windows's with its system messages. A file in use: the POSIX backend's lock conflict, or a
// sharing violation.
SystemError ExpectedError(OpenFailure failure) {
    switch (failure) {
        case OpenFailure::Missing:
            return windowsTarget ? SystemError{2, "File not found.\r\n"}
                                 : SystemError{ENOENT, std::string(strerror(ENOENT)) + "\n"};
        case OpenFailure::Directory:
            return windowsTarget ? SystemError{5, "Access denied.\r\n"}
                                 : SystemError{EISDIR, std::string(strerror(EISDIR)) + "\n"};
        case OpenFailure::InUse:
            return windowsTarget ? SystemError{32, "Sharing violation.\r\n"}
                                 : SystemError{EBUSY, "The file is in use by another process\n"};
        case OpenFailure::IoError:
            return windowsTarget ? SystemError{1117, "I/O device error.\r\n"}
                                 : SystemError{EIO, std::string(strerror(EIO)) + "\n"};
    }
    abort();
}

std::string NoConsoleReason() {
    return windowsTarget ? "CONIN$: Invalid handle." : "/dev/tty: " + std::string(strerror(ENXIO));
}

}  // namespace e2e
