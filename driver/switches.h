// The command line's switches, one row each: the switch scan, the help text and the test that
// the documents name every switch all read this table. A new switch is a row and its behaviour.
#pragma once

#include <span>

namespace driver {

extern bool RestoreRequested;  // /R

struct Switch {
    char letter;                      // upper case; taken after '/' or '-', in either case
    bool* sets;                       // the process-wide switch it turns on, for the whole run
    const char* acknowledgements[2];  // written to standard error each time it is taken
    const char* help;                 // its line in the help text
};

extern const std::span<const Switch> Switches;

// An argument that starts with '/' or '-'; any other names a file.
bool IsSwitch(const char* argument);

// Takes a switch whose whole rest is a letter of the table, in either case: turns its flag on
// and writes its acknowledgements. Anything else is passed over without a message.
void ScanSwitch(const char* argument);

}  // namespace driver
