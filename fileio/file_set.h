// The file set: the base file, its extension files and its delta file, opened with one mode.
#pragma once

#include <cstdint>

#include "fileio/records.h"

namespace fileio {

enum OpenMode : int { ReadExclusive = 0, ReadWrite = 1, ReadShared = 2 };

// Opens the set and loads the FCR. Returns the number of extents opened, or 0 on failure; any
// file of the set that another process holds fails the whole set.
uint16_t OpenFileSet(const char* path, int mode);
uint16_t OpenFileSetReadExclusive(const char* path);
uint16_t OpenFileSetReadWrite(const char* path);
uint16_t OpenFileSetReadShared(const char* path);

void CloseFileSet();
// The same without the trace line: what a failed open of one set of several left open is closed
// before the next, which a run of one set would not trace.
void CloseFileSetQuietly();

// The name of the open set's file that has the handle.
const char* SetFileName(platform::FileHandle handle);

// A set with no file open: every handle invalid, no PAT pair loaded.
FileSet ClosedFileSet();

// The name of extent k of the set whose base file is path, into MaxPathLength characters.
void ExtentFileName(const char* path, uint16_t extent, char* name);

}  // namespace fileio
