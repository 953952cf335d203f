// Operating-system file access for the file-access layer: open existing files with an access
// and share mode, size, position, read, write, close. Results, not OS types, cross this line.
//
// The module-level state of the file side of the platform (one run per process; nothing resets
// it, and the tests that need it fresh run the program):
//   written   written_handles.cpp    the handles written to, flushed at close
//   guard     posix/write_guard.cpp  the files held against other writers (guarded,
//                                    guardedCount), whether a pair is being written (writing),
//                                    the pipe that wakes the key reads when a writer is noticed
//                                    (wakePipe), whether the processes the search could not look
//                                    into were reported (hiddenReported)
//   caught    posix/write_guard.cpp  whether the lease-break signal is caught (CatchLeaseBreaks)
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using FileHandle = intptr_t;
inline constexpr FileHandle InvalidHandle = -1;

enum class Access { Read, ReadWrite };

// What other openers may still do with the file while this handle is open.
enum class Share { None, Read, All };

// Why an open, a size query, a flush or a close failed: the system's code and its message text,
// which ends in the system's own line end.
struct SystemError {
    uint32_t code = 0;
    char text[256] = {};
    bool inUse = false;    // another process holds the file
    bool missing = false;  // no file has the name, or a folder of its path is missing
};

// Opens an existing regular file; never creates one. InvalidHandle on failure. Under Share::Read
// and Share::None a file that another process holds in a conflicting way is refused: one it has
// locked, or, for a read-write open, one it has open for writing.
FileHandle OpenExisting(const char* path, Access access, Share share, SystemError* error);

// A file opened read-write under Share::Read stays guarded until it is closed: where the system
// itself keeps other writers out (Windows) nothing more is needed; elsewhere another process
// that opens it for writing is noticed, at once where the system tells (a lease), or by looking
// again before each write.

// A guarded handle that another process has opened for writing, as far as the system has told;
// InvalidHandle when none. Cheap.
FileHandle WriterNoticed();

// The same, after looking again at every guarded file the system does not watch just now.
FileHandle LookForWriters();

// Brackets the writes of one pair: a writer's open that comes meanwhile waits until EndWrite.
// False, with nothing begun, when a writer has been noticed.
bool BeginWrite();
void EndWrite();

// Size in bytes; leaves the file pointer at the end, as the system's own size query does.
int FileSize(FileHandle handle, int64_t* size, SystemError* error);

// Positions the handle at a signed byte offset from the start of the file.
int SeekFromStart(FileHandle handle, int64_t offset);

// One system read or write at the current position; the count moved is reported back.
int ReadBytes(FileHandle handle, void* buffer, uint32_t length, uint32_t* transferred);
int WriteBytes(FileHandle handle, const void* buffer, uint32_t length, uint32_t* transferred);

// Advice only: [offset, offset + length) of the file is about to be read, so the system may start
// reading it now. It never moves the file pointer, never fails and reports nothing; the reads that
// follow are what they would have been without it.
void AdviseWillRead(FileHandle handle, int64_t offset, uint32_t length);

enum class Closed { Ok, FlushFailed, CloseFailed };

// Closes the handle; a file that was written to is flushed to stable storage first. A failed
// flush still closes; the first step that failed is reported, with the system's reason.
Closed CloseFile(FileHandle handle, SystemError* error);

// Creates a file that must not exist yet, for writing only; its name is made durable too.
// InvalidHandle on failure, with the system's code and text.
FileHandle CreateNew(const char* path, SystemError* error);

// Flushes what was written through the handle to stable storage.
int FlushFile(FileHandle handle);

// Why the last positioning, read, write or flush that failed did: the system's code and text.
void LastError(SystemError* error);

// Removes a file; the system's code and text on failure.
int RemoveFile(const char* path, SystemError* error);

}  // namespace platform
