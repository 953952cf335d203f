// The file interface with faults to inject, for test programs: each call is counted and, when it
// is the armed one, fails as the system would make it fail; otherwise it goes to the backend
// that is linked, compiled beside this file with its functions renamed Real…. The flush a close
// makes is the backend's own: it asks its record of written handles, through FaultyTakeWritten.
#include <cstdio>
#include <cstdlib>

#include "platform/file_api.h"
#include "platform/written_handles.h"
#include "tests/support/fault_injection.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/system_text.h"
#else
#include <cerrno>
#include <cstring>
#endif

namespace platform {

FileHandle RealOpenExisting(const char* path, Access access, Share share, SystemError* error);
int RealFileSize(FileHandle handle, int64_t* size, SystemError* error);
int RealSeekFromStart(FileHandle handle, int64_t offset);
int RealReadBytes(FileHandle handle, void* buffer, uint32_t length, uint32_t* transferred);
int RealWriteBytes(FileHandle handle, const void* buffer, uint32_t length, uint32_t* transferred);
Closed RealCloseFile(FileHandle handle, SystemError* error);
FileHandle RealCreateNew(const char* path, SystemError* error);
void RealLastError(SystemError* error);
int RealFlushFile(FileHandle handle);
int RealRemoveFile(const char* path, SystemError* error);
bool FaultyTakeWritten(FileHandle handle);

namespace {

using faults::Effect;
using faults::Operation;

struct Armed {
    Operation operation = Operation::Open;
    uint32_t n = 0;
    Effect effect = Effect::None;
};
Armed armed;
uint32_t calls[faults::OperationCount];
// Whether the last positioning, read, write or flush was failed here rather than by the system.
bool lastFailedHere = false;
// What the flush of the handle being closed is to do, once the backend has said it makes one.
Effect closingFlush = Effect::None;

// Counts the call; the effect it is to take.
Effect Injected(Operation operation) {
    uint32_t call = ++calls[int(operation)];
    return operation == armed.operation && call == armed.n ? armed.effect : Effect::None;
}

void SetInjectedError(SystemError* error) {
    error->code = faults::InjectedErrorCode();
    error->missing = false;
#ifdef _WIN32
    SystemText(error->code, error->text, sizeof error->text);
#else
    snprintf(error->text, sizeof error->text, "%s\n", strerror(int(error->code)));
#endif
}

}  // namespace

// The backend's question, as it closes a handle, whether it must flush it first: the answer is
// its own record, and a yes is the flush that close makes.
bool FaultyTakeWritten(FileHandle handle) {
    bool written = TakeWritten(handle);
    if (written) {
        closingFlush = Injected(Operation::Flush);
    }
    return written;
}

FileHandle OpenExisting(const char* path, Access access, Share share, SystemError* error) {
    if (Injected(Operation::Open) != Effect::None) {
        SetInjectedError(error);
        return InvalidHandle;
    }
    return RealOpenExisting(path, access, share, error);
}

int FileSize(FileHandle handle, int64_t* size, SystemError* error) {
    if (Injected(Operation::Size) != Effect::None) {
        SetInjectedError(error);
        return 0;
    }
    return RealFileSize(handle, size, error);
}

int SeekFromStart(FileHandle handle, int64_t offset) {
    lastFailedHere = Injected(Operation::Seek) != Effect::None;
    return lastFailedHere ? 0 : RealSeekFromStart(handle, offset);
}

int ReadBytes(FileHandle handle, void* buffer, uint32_t length, uint32_t* transferred) {
    Effect effect = Injected(Operation::Read);
    lastFailedHere = effect == Effect::Fail;
    if (effect == Effect::Fail) {
        *transferred = 0;
        return 0;
    }
    return RealReadBytes(handle, buffer, effect == Effect::Short ? length / 2 : length,
                         transferred);
}

int WriteBytes(FileHandle handle, const void* buffer, uint32_t length, uint32_t* transferred) {
    Effect effect = Injected(Operation::Write);
    lastFailedHere = effect == Effect::Fail || effect == Effect::Short;
    *transferred = 0;
    if (effect == Effect::Fail) {
        return 0;
    }
    int done = RealWriteBytes(handle, buffer, effect == Effect::Short ? 1 : length, transferred);
    if (effect == Effect::Crash) {
        std::_Exit(faults::CrashStatus);
    }
    return effect == Effect::Short ? 0 : done;
}

Closed CloseFile(FileHandle handle, SystemError* error) {
    closingFlush = Effect::None;
    Closed closed = RealCloseFile(handle, error);
    bool flushFails = closingFlush != Effect::None;
    bool closeFails = Injected(Operation::Close) != Effect::None;
    if (flushFails || closeFails) {
        SetInjectedError(error);
        return flushFails ? Closed::FlushFailed : Closed::CloseFailed;
    }
    return closed;
}

FileHandle CreateNew(const char* path, SystemError* error) {
    if (Injected(Operation::Open) != Effect::None) {
        SetInjectedError(error);
        return InvalidHandle;
    }
    return RealCreateNew(path, error);
}

int FlushFile(FileHandle handle) {
    Effect effect = Injected(Operation::Flush);
    lastFailedHere = effect != Effect::None;
    int flushed = RealFlushFile(handle);
    return effect == Effect::None ? flushed : 0;
}

// A removal that fails leaves the file where it was.
int RemoveFile(const char* path, SystemError* error) {
    if (Injected(Operation::Remove) != Effect::None) {
        SetInjectedError(error);
        return 0;
    }
    return RealRemoveFile(path, error);
}

void LastError(SystemError* error) {
    if (lastFailedHere) {
        SetInjectedError(error);
    } else {
        RealLastError(error);
    }
}

namespace faults {

uint32_t InjectedErrorCode() {
#ifdef _WIN32
    return ERROR_IO_DEVICE;
#else
    return EIO;
#endif
}

void Arm(Operation operation, uint32_t n, Effect effect) {
    Reset();
    armed = {operation, n, effect};
}

void Reset() {
    armed = {};
    for (uint32_t& count : calls) {
        count = 0;
    }
}

uint32_t Calls(Operation operation) {
    return calls[int(operation)];
}

}  // namespace faults
}  // namespace platform
