// POSIX backend of the console: keys from /dev/tty in raw mode, terminal escape sequences
// turned into the extended-key prefix convention, and the terminal put back on every way out.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console_api.h"
#include "platform/file_api.h"
#include "platform/posix/write_guard.h"

namespace platform {
namespace {

constexpr uint8_t Escape = 0x1B;
constexpr uint8_t Delete = 0x7F;
constexpr uint8_t Backspace = 0x08;
// The code of an extended key that has no use here: any sequence but PgUp and PgDn.
constexpr uint8_t OtherKeyCode = 0x00;
// How long an Esc waits for the rest of a sequence before it counts as the Esc key itself.
constexpr int EscapeDelayMs = 100;
// After such an Esc has ended the run, the rest of a sequence that a slow line split may still
// come: input is discarded until it has been quiet this long, for at most LateInputMaxMs.
constexpr int LateInputQuietMs = 300;
constexpr int LateInputMaxMs = 2000;

enum class ConsoleState { Untried, Ready, Missing };
// The console of this run: the terminal, opened at the first key read, and its mode before; the
// rest of a key sequence between two reads; the signal that asked the run to stop. The signal
// handlers read and write the volatile members.
struct Console {
    ConsoleState state = ConsoleState::Untried;
    int ttyFd = -1;
    termios savedMode;
    volatile sig_atomic_t rawModeOn = 0;
    bool codePending = false;
    uint8_t pendingCode = 0;
    // A byte read ahead that belongs to the next key: the second of two quick Esc presses.
    bool byteHeld = false;
    uint8_t heldByte = 0;
    // The last key was an Esc taken alone because nothing followed it in time.
    bool escapeTimedOut = false;
    // The signal that asked the run to stop; it wakes a key read.
    volatile sig_atomic_t stopSignal = 0;
};
Console console;

// Async-signal-safe: the signal handlers call it. Input typed but not read is discarded, so
// nothing of it reaches the shell.
void RestoreTerminal() {
    if (console.rawModeOn) {
        tcflush(console.ttyFd, TCIFLUSH);
        tcsetattr(console.ttyFd, TCSANOW, &console.savedMode);
        console.rawModeOn = 0;
    }
}

// Discards what is still coming of a sequence whose head was taken for the Esc key.
void DiscardLateInput() {
    pollfd ready = {console.ttyFd, POLLIN, 0};
    uint8_t byte;
    for (int waited = 0; waited < LateInputMaxMs; waited += LateInputQuietMs) {
        if (poll(&ready, 1, LateInputQuietMs) <= 0 || read(console.ttyFd, &byte, 1) != 1) {
            return;
        }
    }
}

void RestoreTerminalAtExit() {
    if (console.rawModeOn && console.escapeTimedOut) {
        DiscardLateInput();
    }
    RestoreTerminal();
}

void AskToStop(int signal) {
    if (console.stopSignal == 0) {
        console.stopSignal = signal;
    }
    Wake();
}

void EnterRawMode() {
    termios raw = console.savedMode;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);
    raw.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Output processing stays as it was, so "\n" still starts a new line on screen.
    if (tcsetattr(console.ttyFd, TCSANOW, &raw) == 0) {
        console.rawModeOn = 1;
    }
}

// Puts the terminal back, then lets the signal do what it would have done.
void RestoreAndReraise(int signal) {
    RestoreTerminal();
    raise(signal);  // the handler was reset on entry, so this one takes its default course
}

void Suspend(int);

// Signals the run was started with ignored (nohup, background jobs) stay ignored.
void Catch(int signal, const struct sigaction& action) {
    struct sigaction old = {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
        sigaction(signal, &action, nullptr);
    }
}

void CatchSuspend() {
    struct sigaction action = {};
    action.sa_handler = Suspend;
    sigemptyset(&action.sa_mask);
    Catch(SIGTSTP, action);
}

// Ctrl+Z: the shell gets its terminal back while the run is stopped, and other processes its
// files; raw mode returns after.
void Suspend(int) {
    int savedErrno = errno;
    RestoreTerminal();
    ReleaseLeases();
    signal(SIGTSTP, SIG_DFL);
    sigset_t suspend;
    sigemptyset(&suspend);
    sigaddset(&suspend, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
    raise(SIGTSTP);
    CatchSuspend();
    EnterRawMode();
    errno = savedErrno;
}

// The signals that ask to stop are StartRun's; these end the run at once.
void CatchWaysOut() {
    struct sigaction action = {};
    action.sa_handler = RestoreAndReraise;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        Catch(signal, action);
    }
    CatchSuspend();
    atexit(RestoreTerminalAtExit);
}

void ReportMissing(const char* reason) {
    fprintf(stderr, "No console to read keys from (/dev/tty: %s); stopping.\n", reason);
}

// 1 with a byte, 0 when none came within timeoutMs (-1 waits for ever), -1 when the console
// cannot be read, a signal asked the run to stop, or another process opened a file of the set
// for writing.
int ReadByte(uint8_t* byte, int timeoutMs) {
    if (console.byteHeld) {
        console.byteHeld = false;
        *byte = console.heldByte;
        return 1;
    }
    pollfd ready[2] = {{console.ttyFd, POLLIN, 0}, {WakeFd(), POLLIN, 0}};
    for (;;) {
        if (console.stopSignal != 0 || WriterNoticed() != InvalidHandle) {
            return -1;
        }
        int polled = poll(ready, 2, timeoutMs);
        if (polled == 0) {
            return 0;
        }
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled > 0 && ready[0].revents == 0) {
            uint8_t woken[16];
            (void)!read(ready[1].fd, woken, sizeof woken);  // why is asked above
            continue;
        }
        ssize_t got = polled < 0 ? -1 : read(console.ttyFd, byte, 1);
        if (got == 1) {
            return 1;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        ReportMissing(got == 0 ? "end of input" : strerror(errno));
        return -1;
    }
}

// Reads the rest of a control sequence after "ESC [" and names the key it stands for.
int ReadControlSequence(uint8_t* code) {
    *code = OtherKeyCode;
    char parameters[8] = {};
    size_t length = 0;
    uint8_t byte = 0;
    for (;;) {
        int got = ReadByte(&byte, EscapeDelayMs);
        if (got <= 0) {
            return got;
        }
        if (byte == '[' && length == 0) {
            uint8_t final = 0;  // "ESC [ [ x": the Linux console's F1 to F5
            return ReadByte(&final, EscapeDelayMs);
        }
        if (byte < 0x20 || byte > 0x3F) {
            break;  // the final byte
        }
        if (length + 1 < sizeof parameters) {
            parameters[length++] = char(byte);
        }
    }
    if (byte == '~' && strcmp(parameters, "5") == 0) {
        *code = PageUpCode;
    } else if (byte == '~' && strcmp(parameters, "6") == 0) {
        *code = PageDownCode;
    }
    return 1;
}

// After an Esc: the Esc key alone (also when a second Esc follows at once), or a whole sequence
// consumed and named: "ESC [ ... final",
// "ESC O x" and "ESC x" (Alt+x).
int ReadAfterEscape(uint8_t* key) {
    uint8_t next = 0;
    int got = ReadByte(&next, EscapeDelayMs);
    if (got < 0) {
        return 0;
    }
    if (got == 0 || next == Escape) {
        console.heldByte = next;
        console.byteHeld = got == 1;
        console.escapeTimedOut = got == 0;
        *key = Escape;
        return 1;
    }
    uint8_t code = OtherKeyCode;
    if (next == '[') {
        got = ReadControlSequence(&code);
    } else if (next == 'O') {
        uint8_t final = 0;
        got = ReadByte(&final, EscapeDelayMs);
    }
    if (got < 0) {
        return 0;
    }
    *key = ExtendedKeyPrefix;
    console.pendingCode = code;
    console.codePending = true;
    return 1;
}

bool LocaleIsUtf8() {
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        name = getenv(variable);
        if (name != nullptr && *name != '\0') {
            break;
        }
    }
    if (name == nullptr) {
        return false;
    }
    std::string lower;
    for (const char* c = name; *c != '\0'; ++c) {
        lower += char(tolower(uint8_t(*c)));
    }
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

// The box-drawing character that a code page 437 console shows for a frame byte, or null.
const char* FrameCharacter(uint8_t byte) {
    switch (byte) {
        case 0xB3:
            return "\u2502";
        case 0xC4:
            return "\u2500";
        case 0xDA:
            return "\u250C";
        case 0xBF:
            return "\u2510";
        case 0xC0:
            return "\u2514";
        case 0xD9:
            return "\u2518";
        default:
            return nullptr;
    }
}

void WriteAll(const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, bytes, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // nothing is reported for a failed screen write
        }
        bytes += written;
        length -= size_t(written);
    }
}

}  // namespace

void StartRun() {
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGIO, SIG_IGN);  // until the file guard catches it
    if (WakeFd() < 0) {
        return;  // without a pipe to wake a key read, the signals keep their own course
    }
    struct sigaction action = {};
    action.sa_handler = AskToStop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        Catch(signal, action);
    }
}

int StopSignal() {
    return console.stopSignal;
}

void EndByStopSignal() {
    int signal = console.stopSignal;
    if (signal == 0) {
        return;
    }
    fflush(stdout);
    RestoreTerminal();
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);
    _exit(128 + signal);  // not reached: the default course of these signals ends the process
}

int OpenConsole() {
    if (console.state != ConsoleState::Untried) {
        return console.state == ConsoleState::Ready;
    }
    console.state = ConsoleState::Missing;
    console.ttyFd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (console.ttyFd < 0) {
        ReportMissing(strerror(errno));
        return 0;
    }
    if (tcgetattr(console.ttyFd, &console.savedMode) != 0) {
        ReportMissing(strerror(errno));
        close(console.ttyFd);
        return 0;
    }
    StartRun();
    CatchWaysOut();
    EnterRawMode();
    console.state = ConsoleState::Ready;
    return 1;
}

int ReadConsoleKey(uint8_t* key) {
    if (!OpenConsole()) {
        return 0;
    }
    if (console.codePending) {
        console.codePending = false;
        *key = console.pendingCode;
        return 1;
    }
    uint8_t byte = 0;
    if (ReadByte(&byte, -1) < 0) {
        return 0;
    }
    if (byte == Escape) {
        return ReadAfterEscape(key);
    }
    if (byte == 0x00 || byte == ExtendedKeyPrefix) {
        // A terminal never sends these as prefixes; they must not swallow the next key.
        *key = ExtendedKeyPrefix;
        console.pendingCode = OtherKeyCode;
        console.codePending = true;
        return 1;
    }
    *key = byte == Delete ? Backspace : byte;
    return 1;
}

void WriteScreen(const char* bytes, size_t length) {
    static const bool frameAsUtf8 = isatty(STDOUT_FILENO) && LocaleIsUtf8();
    fflush(stdout);
    if (!frameAsUtf8) {
        WriteAll(bytes, length);
        return;
    }
    std::string shown;
    for (size_t i = 0; i < length; ++i) {
        const char* frame = FrameCharacter(uint8_t(bytes[i]));
        if (frame != nullptr) {
            shown += frame;
        } else {
            shown += bytes[i];
        }
    }
    WriteAll(shown.data(), shown.size());
}

}  // namespace platform
