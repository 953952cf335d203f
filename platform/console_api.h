// The console for the pair viewer: key bytes read from the console itself without echo, and
// whole screens written to standard output. Results, not OS types, cross this line.
//
// The console's module-level state (posix/console.cpp; one run per process, nothing resets it):
//   console       the terminal opened at the first key read, its mode before and whether it is
//                 in raw mode now (state, ttyFd, savedMode, rawModeOn); the rest of a key sequence
//                 between two reads (codePending, pendingCode, byteHeld, heldByte,
//                 escapeTimedOut); the signal that asked the run to stop (stopSignal)
//   started       whether StartRun has caught the stop signals
//   frameAsUtf8   whether screens go out with their frame in UTF-8 (WriteScreen)
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Extended keys arrive as two reads: this prefix, then the key's code.
inline constexpr uint8_t ExtendedKeyPrefix = 0xE0;
inline constexpr uint8_t PageUpCode = 0x49;
inline constexpr uint8_t PageDownCode = 0x51;

// Called first thing in a run. Standard output is written out line by line, so that with both
// streams sent to one file every line keeps its place. A closed output no longer ends the run:
// writes to it fail and are dropped. SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl+C, Ctrl+Break,
// closing the console window, logoff and shutdown) only ask the run to stop: a key read then
// fails, no further pair is written, and the run goes on to its normal end (flush, close,
// closing lines). SIGIO never ends it: it reports lease breaks.
void StartRun();

// The signal that asked the run to stop, or 0. On Windows the C runtime's number for the console
// event: SIGINT for Ctrl+C, SIGBREAK for Ctrl+Break, SIGTERM for a closed console window, a
// logoff or a shutdown.
int StopSignal();

// Ends the process as the signal that asked it to stop would have, with the terminal put back;
// on Windows with the status of a program that Ctrl+C ended. Returns when no signal came.
void EndByStopSignal();

// Makes the console ready for key reads. 1 when it is; 0 when there is no console to read
// from, after a message on standard error saying so. Later calls give the same answer.
int OpenConsole();

// One key byte, without echo. 1 and the byte, or 0 when the console cannot be read (with a
// message on standard error).
int ReadConsoleKey(uint8_t* key);

// Writes one screen to standard output in a single write, after anything already buffered
// there. The code page 437 frame bytes are shown as such a console would show them.
void WriteScreen(const char* bytes, size_t length);

}  // namespace platform
