// POSIX backend of the file arguments: the shell has expanded any wildcards already, and a name
// that still holds one is a name.
#include "platform/file_names.h"

namespace platform {

std::vector<std::string> FilesNamedBy(const char* argument) {
    return {argument};
}

}  // namespace platform
