// The answers to --help, -h, /? and --version.
#pragma once

namespace driver {

// Prints the help for --help, -h or /?, or the version for --version, to standard output; false,
// printing nothing, for any other argument.
bool AnswerInfoRequest(const char* argument);

}  // namespace driver
