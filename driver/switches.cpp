// The switch table and the scan that reads it.
#include "driver/switches.h"

#include <cstdio>

#include "driver/repair_loop.h"
#include "fileio/records.h"

namespace driver {

// Defined here, unlike the other flags in repair_loop.cpp; ResetState clears it too.
bool RestoreRequested = false;

namespace {

// Each row holds the letter, the flag it sets, its acknowledgement lines for standard error, and
// its help text. The row order is the help's order.
const Switch Table[] = {
    {'A',
     &AutoFixEnabled,
     {"Auto-Fix-It Activated!\n", "Man, I really hope you had a backup...\n"},
     "automatic: a written copy 1 with counter 0 is made current"},
    {'D',
     &fileio::TraceEnabled,
     {"Debugging Mode Active\n"},
     "trace the file access: positionings, reads, current-copy choices"},
    {'N',
     &CheckOnly,
     {"Check-Only Mode Active: nothing will be written.\n"},
     "check only: open read-only, write nothing, report what would be"},
    {'U', &UndoEnabled, {}, "record each pair in <FileName>.orvane-undo before writing it"},
    {'R', &RestoreRequested, {}, "restore what the undo file recorded, then remove the undo file"},
};

}  // namespace

const std::span<const Switch> Switches = Table;

bool IsSwitch(const char* argument) {
    return argument[0] == '/' || argument[0] == '-';
}

void ScanSwitch(const char* argument) {
    if (!IsSwitch(argument)) {
        return;
    }
    const char* rest = argument + 1;
    // Only "/A" or "-a" form passes. "/" alone and "/AU" are ignored without a message.
    if (rest[0] == '\0' || rest[1] != '\0') {
        return;  // the whole rest must be the one letter: /AUTO is not /A
    }
    for (const Switch& row : Switches) {
        // OR with 0x20 folds ASCII case: 'A' (0x41) and 'a' (0x61) both give 0x61. A letter
        // repeated on the command line prints its acknowledgements again.
        if ((rest[0] | 0x20) == (row.letter | 0x20)) {
            *row.sets = true;
            for (const char* line : row.acknowledgements) {
                // Rows with fewer than the full number of acknowledgements leave the rest null,
                // and null lines are skipped.
                if (line != nullptr) {
                    fprintf(stderr, "%s", line);
                }
            }
        }
    }
}

}  // namespace driver
