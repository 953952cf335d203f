// The files that a file argument of the command line names. A Linux shell has expanded
// wildcards before the program starts; a Windows console leaves them to the program.
#pragma once

#include <string>
#include <vector>

namespace platform {

// On Windows, an argument holding '*' or '?' names the files it matches (directories are passed
// over), in the order the system lists them, each with the argument's folder part in front
// ("data\*.dat" gives "data\a.dat", ...); none when nothing matches. Any other argument, and
// every argument on Linux, names itself.
std::vector<std::string> FilesNamedBy(const char* argument);

}  // namespace platform
