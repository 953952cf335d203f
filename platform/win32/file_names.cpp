// Win32 backend of the file arguments: cmd.exe hands "*.dat" over as it was typed, so the
// program lists the matching files itself, as the system's own tools do.
#include "platform/file_names.h"

#include <windows.h>

#include <cstring>

namespace platform {

std::vector<std::string> FilesNamedBy(const char* argument) {
    if (strpbrk(argument, "*?") == nullptr) {
        return {argument};
    }
    // The folder part ends at the last separator, or after a drive's colon ("C:*.dat").
    const char* name = argument;
    for (const char* at = argument; *at != '\0'; ++at) {
        if (*at == '\\' || *at == '/' || *at == ':') {
            name = at + 1;
        }
    }
    const std::string folder(argument, name);
    std::vector<std::string> files;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(argument, &found);
    if (search == INVALID_HANDLE_VALUE) {
        return files;
    }
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            files.push_back(folder + found.cFileName);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return files;
}

}  // namespace platform
