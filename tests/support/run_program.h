// Runs the built program as a user would, in a working directory with arguments: in batch, with
// standard input from /dev/null and no controlling terminal, or on a pseudo-terminal that is its
// controlling terminal. Both output streams are captured exactly.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/pty_process.h"

namespace e2e {

struct RunResult {
    std::string out;  // standard output, byte for byte
    std::string err;  // standard error, byte for byte
    int status = -1;  // exit status, or 128 + signal number
    bool timedOut = false;
};

// The program's command, as words separated by spaces (e.g. "wine /path/orvane.exe").
void SetProgramCommand(const std::string& words);

// Whether the program is a Windows console program: its streams translate "\n" into "\r\n",
// and its failed opens report Windows's error codes and texts.
void SetWindowsTarget(bool windows);
bool WindowsTarget();

// The program's command words, then `args`.
std::vector<std::string> CommandLine(const std::vector<std::string>& args);

RunResult RunProgram(const std::string& workDir, const std::vector<std::string>& args);

// A batch run that a signal interrupts in its middle: standard output is left unread until its
// pipe is full, so a program with more to print is still running; then the signal is sent to it,
// and the run is collected as RunProgram collects it. Under wine, SIGINT reaches a Windows
// program as Ctrl+C.
RunResult RunProgramAndSignal(const std::string& workDir, const std::vector<std::string>& args,
                              int signal);

// The same with something else done to the run in its middle.
RunResult RunProgramMidway(const std::string& workDir, const std::vector<std::string>& args,
                           const std::function<void()>& midway);

// A run on a terminal, as an operator makes it: the terminal is its controlling terminal, and
// its standard input too for a Windows build (wine gives it a console only then); standard
// output and standard error go to files the test reads while it runs.
class TerminalRun {
public:
    TerminalRun(const pty::Terminal* terminal, const std::string& workDir,
                const std::vector<std::string>& args);
    ~TerminalRun();  // kills a run that a failed test left behind
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // Wait until standard output holds `text`, or `length` bytes; false if it does not within
    // seconds.
    [[nodiscard]] bool AwaitOutput(std::string_view text) const;
    [[nodiscard]] bool AwaitOutputLength(size_t length) const;

    // Types once the program reads single keys: before that, the terminal's line editing would
    // take some of them (a Windows build's console switches it a moment after its first read).
    // False when they could not be typed.
    [[nodiscard]] bool Type(std::string_view keys) const;
    void Signal(int signal) const;

    std::string Output() const;
    RunResult Finish();  // status -1 when the run hung and was killed

private:
    bool AwaitOutputWhere(const std::function<bool(const std::string&)>& done) const;

    const pty::Terminal* terminal_;
    std::string outputDir_;
    pid_t child_ = -1;
};

// Text as the program means it, with "\n" line ends, turned into what its streams carry.
std::string TargetText(std::string_view text);

// An absolute path as the program names it: a Windows build under wine sees / as drive Z:.
std::string TargetPath(const std::string& path);

// Why the tests make an open fail; IoError is the injected fault's error, which a failed flush
// or close reports too.
enum class OpenFailure { Missing, Directory, InUse, IoError };

struct SystemError {
    int code;
    std::string text;  // the message as the program has it, with the system's own line end
};

// What the target's system reports for a failed open.
SystemError ExpectedError(OpenFailure failure);

// Why the target finds no console to read keys from, in a run without a terminal: the device it
// opens and the system's reason.
std::string NoConsoleReason();

}  // namespace e2e
