// Pseudo-terminals and controlling-terminal children for the console and interactive tests.
#include "tests/support/pty_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace pty {
namespace {

[[noreturn]] void Fail(const char* what) {
    perror(what);
    abort();
}

// A child that SIGKILL ends is reaped; one that it cannot end within a few seconds (stuck in
// the kernel) is left to init rather than waited for without end.
void KillAndReap(pid_t child) {
    kill(child, SIGKILL);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

Terminal::Terminal() {
    // O_NOCTTY keeps the test process from taking this terminal as its own controlling terminal,
    // and O_CLOEXEC keeps the master out of programs the children exec; the slave cannot be opened
    // until grantpt and unlockpt have succeeded.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        Fail("posix_openpt");
    }
    slaveName = ptsname(master);
    // Gives the terminal a size of 25 rows by 80 columns, so that a child asking for it gets a
    // real size rather than zeros.
    winsize size = {};
    size.ws_row = 25;
    size.ws_col = 80;
    ioctl(master, TIOCSWINSZ, &size);
}

Terminal::~Terminal() {
    Close();
}

void Terminal::Type(std::string_view bytes) const {
    // A partial write counts as a failure; nothing is retried.
    if (write(master, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
        Fail("typing");
    }
}

termios Terminal::Mode() const {
    termios mode = {};
    if (tcgetattr(master, &mode) != 0) {
        Fail("tcgetattr");
    }
    return mode;
}

bool Terminal::AwaitKeyMode(std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls the mode through the master every millisecond; Mode aborts if tcgetattr fails, so this
    // returns false only on a timeout.
    while ((Mode().c_lflag & ICANON) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string Terminal::Read(size_t length, std::chrono::milliseconds timeout) const {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text.size() < length) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready = {master, POLLIN, 0};
        // A poll that times out leaves revents at 0, so the loop sleeps and then ends at the
        // deadline check; what came so far is returned, and it may be shorter than `length`.
        if (left.count() <= 0 || poll(&ready, 1, int(left.count())) < 0) {
            break;
        }
        char buffer[4096];
        ssize_t got = (ready.revents & POLLIN) != 0 ? read(master, buffer, sizeof buffer) : -1;
        if (got > 0) {
            text.append(buffer, size_t(got));
        } else {
            // No slave open yet (or any more): the child may still be on its way to it.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return text;
}

std::string Terminal::Settings() const {
    std::string command = "stty -g -F " + slaveName;
    FILE* stty = popen(command.c_str(), "r");
    std::string settings;
    char buffer[512];
    for (size_t got; stty != nullptr && (got = fread(buffer, 1, sizeof buffer, stty)) > 0;) {
        settings.append(buffer, got);
    }
    // Popen or stty failing gives a fixed text rather than an abort, so a test can compare it like
    // any other settings string.
    if (stty == nullptr || pclose(stty) != 0) {
        return "stty failed";
    }
    return settings;
}

std::string Terminal::PendingInput() const {
    // O_NONBLOCK makes the read loop below stop at the first read that finds nothing, instead of
    // blocking.
    int fd = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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
    // Puts the mode read above back, so the next reader finds the terminal as it was.
    tcsetattr(fd, TCSANOW, &mode);
    close(fd);
    return pending;
}

void Terminal::Close() {
    if (master >= 0) {
        close(master);
        // Reset to -1 so that a later Close, such as the destructor's, does nothing.
        master = -1;
    }
}

void Terminal::BecomeControllingTerminal(Input input) const {
    close(master);  // a hang-up is only seen once no one holds the master
    // A new session has no controlling terminal, which TIOCSCTTY below needs; the slave is opened
    // without O_NOCTTY for the same purpose.
    setsid();
    int slave = open(slaveName.c_str(), O_RDWR);
    int in = input == Input::Terminal ? slave : open("/dev/null", O_RDONLY);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || in < 0 || dup2(in, 0) < 0) {
        // Exit status 126 tells the parent that setup failed, since the child writes no message
        // here.
        _exit(126);
    }
    close(slave);
    // With Input::Terminal, `in` is the slave itself and fd 0 already holds a copy of it, so the
    // slave is closed only once.
    if (in != slave) {
        close(in);
    }
}

pid_t Spawn(const Terminal& terminal, const std::function<int()>& body) {
    // Flushing first stops output still buffered in the parent from being written a second time by
    // the child.
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        Fail("fork");
    }
    if (child == 0) {
        terminal.BecomeControllingTerminal();
        int result = body();
        fflush(nullptr);
        exit(result);  // exit, not _exit: the way out through atexit is one of those tested
    }
    return child;
}

int Wait(pid_t child, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            // A signal is reported the way shells report it, as 128 plus its number.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // An interrupted waitpid is simply tried again; any other error aborts.
        if (done < 0 && errno != EINTR) {
            Fail("waitpid");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            KillAndReap(child);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace pty
