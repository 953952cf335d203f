// Opening and closing the file set: base file, extension files .^01 to .^7f, delta file .^^^.
#include "fileio/file_set.h"

#include <cstdio>
#include <cstring>

#include "fileio/fcr.h"
#include "fileio/records.h"

namespace fileio {

FileSet ClosedFileSet() {
    FileSet set{};
    for (platform::FileHandle& handle : set.extentHandles) {
        handle = platform::InvalidHandle;
    }
    set.deltaHandle = platform::InvalidHandle;
    set.loadedPatPair = NoPatPairLoaded;
    return set;
}

bool TraceEnabled = false;
FileSet fileSet = ClosedFileSet();

namespace {

// Every derived name is the stem plus four characters: ".^01" to ".^7f", or ".^^^".
constexpr size_t SuffixLength = 4;

char nameBuffer[MaxPathLength];
// A file of the set that another process holds: the whole set is refused.
bool heldElsewhere = false;
// The set's path and the length of its stem, kept to name its files again when they are closed.
char basePath[MaxPathLength];
size_t baseStemLength = 0;

struct ModeRights {
    platform::Access access;
    platform::Share share;
};

ModeRights RightsFor(int mode) {
    switch (mode) {
        case ReadWrite:
            return {platform::Access::ReadWrite, platform::Share::Read};
        case ReadShared:
            return {platform::Access::Read, platform::Share::All};
        default:
            return {platform::Access::Read, platform::Share::None};
    }
}

size_t StemLength(const char* path) {
    const char* dot = strrchr(path, '.');
    return dot ? size_t(dot - path) : strlen(path);
}

// The delta size is kept from an earlier open; it means something only with a delta handle.
void ResetTables() {
    int64_t deltaSize = fileSet.deltaSize;
    fileSet = ClosedFileSet();
    fileSet.deltaSize = deltaSize;
}

void ReportOpenFailure(uint16_t extent, const platform::SystemError& error) {
    fileSet.openFailed |= !error.missing;
    if (TraceEnabled) {
        fprintf(stderr, "Failed (%lu), %s", (unsigned long)error.code, error.text);
    } else if (extent == 0 || !error.missing) {
        fprintf(stderr, "Failed to Open File <%s>, Status Code %lu, %s", nameBuffer,
                (unsigned long)error.code, error.text);
    }
}

// Opens the current name and takes its size; a size that cannot be taken fails the open.
platform::FileHandle OpenSized(ModeRights rights, int64_t* size, platform::SystemError* error) {
    platform::FileHandle handle =
        platform::OpenExisting(nameBuffer, rights.access, rights.share, error);
    if (handle == platform::InvalidHandle) {
        return handle;
    }
    if (!platform::FileSize(handle, size, error)) {
        platform::SystemError ignored;
        platform::CloseFile(handle, &ignored);  // nothing was written to it
        return platform::InvalidHandle;
    }
    return handle;
}

uint16_t OpenExtents(size_t stemLength, ModeRights rights) {
    uint16_t k = 0;
    while (k < MaxExtents) {
        if (TraceEnabled) {
            fprintf(stderr, "Opening File <%s>...", nameBuffer);
        }
        platform::SystemError error;
        int64_t size = 0;
        platform::FileHandle handle = OpenSized(rights, &size, &error);
        if (handle == platform::InvalidHandle) {
            ReportOpenFailure(k, error);
            heldElsewhere = error.inUse;
            break;
        }
        if (TraceEnabled) {
            fprintf(stderr, "Opened\r\n");
        }
        fileSet.extentHandles[k] = handle;
        fileSet.extentSizes[k] = size;
        fileSet.totalSectors += uint32_t(size / SectorSize);
        ++k;
        snprintf(nameBuffer + stemLength, SuffixLength + 1, ".^%.2x", unsigned(k));
    }
    return k;
}

void OpenDelta(size_t stemLength, ModeRights rights) {
    snprintf(nameBuffer + stemLength, SuffixLength + 1, ".^^^");
    if (TraceEnabled) {
        fprintf(stderr, "Opening File <%s>...", nameBuffer);
    }
    platform::SystemError error;
    int64_t size = 0;
    fileSet.deltaHandle = OpenSized(rights, &size, &error);
    if (fileSet.deltaHandle != platform::InvalidHandle) {
        fileSet.deltaSize = size;
        fprintf(stderr, "Delta File Found and Opened!\r\n");
    } else if (error.inUse) {
        ReportOpenFailure(MaxExtents, error);
        heldElsewhere = true;
    } else {
        fileSet.openFailed |= !error.missing;  // passed over, but noted
    }
}

}  // namespace

uint16_t OpenFileSet(const char* path, int mode) {
    if (TraceEnabled) {
        fprintf(stderr, "Opening File <%s>\r\n", path);
    }
    ResetTables();
    fileFormat = {};  // nothing of a set opened before outlives it, a failed open included
    size_t stemLength = StemLength(path);
    if (strlen(path) >= MaxPathLength || stemLength + SuffixLength >= MaxPathLength) {
        fprintf(stderr,
                "Failed to Open File <%s>, the name is too long: a file set name may have at "
                "most %u characters, its stem at most %u.\n",
                path, MaxPathLength - 1, unsigned(MaxPathLength - 1 - SuffixLength));
        fileSet.extentCount = 0;
        return 0;
    }
    strcpy(nameBuffer, path);
    strcpy(basePath, path);
    baseStemLength = stemLength;

    ModeRights rights = RightsFor(mode);
    heldElsewhere = false;
    fileSet.extentCount = OpenExtents(stemLength, rights);
    OpenDelta(stemLength, rights);
    if (fileSet.extentCount == 0 || heldElsewhere) {
        return 0;
    }
    if (TraceEnabled) {
        fprintf(stderr, "Loading FCR\r\n");
    }
    if (!LoadFcr()) {
        return 0;
    }
    SetLargeOffsetThreshold();
    return fileSet.extentCount;
}

void ExtentFileName(const char* path, uint16_t extent, char* name) {
    if (extent == 0) {
        snprintf(name, MaxPathLength, "%s", path);
        return;
    }
    size_t stemLength = StemLength(path);
    snprintf(name, MaxPathLength, "%.*s.^%.2x", int(stemLength), path, unsigned(extent));
}

uint16_t OpenFileSetReadExclusive(const char* path) {
    return OpenFileSet(path, ReadExclusive);
}
uint16_t OpenFileSetReadWrite(const char* path) {
    return OpenFileSet(path, ReadWrite);
}
uint16_t OpenFileSetReadShared(const char* path) {
    return OpenFileSet(path, ReadShared);
}

namespace {

// The name of extent k, or of the delta file for MaxExtents, formed again in the name buffer.
const char* FileName(uint8_t k) {
    strcpy(nameBuffer, basePath);
    if (k == MaxExtents) {
        snprintf(nameBuffer + baseStemLength, SuffixLength + 1, ".^^^");
    } else if (k != 0) {
        snprintf(nameBuffer + baseStemLength, SuffixLength + 1, ".^%.2x", unsigned(k));
    }
    return nameBuffer;
}

// Closes one file of the set; one that could not be flushed or closed is named, so
// that a change that may not have reached the disk is never passed over in silence.
void CloseOne(platform::FileHandle& handle, uint8_t k) {
    if (handle == platform::InvalidHandle) {
        return;
    }
    platform::SystemError error;
    platform::Closed closed = platform::CloseFile(handle, &error);
    handle = platform::InvalidHandle;
    if (closed != platform::Closed::Ok) {
        fprintf(stderr, "Failed to %s File <%s>, Status Code %lu, %s",
                closed == platform::Closed::FlushFailed ? "Flush" : "Close", FileName(k),
                (unsigned long)error.code, error.text);
    }
}

}  // namespace

const char* SetFileName(platform::FileHandle handle) {
    for (uint16_t k = 0; k < fileSet.extentCount; ++k) {
        if (fileSet.extentHandles[k] == handle) {
            return FileName(uint8_t(k));
        }
    }
    return FileName(handle == fileSet.deltaHandle ? MaxExtents : 0);
}

void CloseFileSet() {
    if (TraceEnabled) {
        fprintf(stderr, "Closing all files...\r\n");
    }
    CloseFileSetQuietly();
}

void CloseFileSetQuietly() {
    for (uint8_t k = 0; k < MaxExtents; ++k) {
        CloseOne(fileSet.extentHandles[k], k);
    }
    CloseOne(fileSet.deltaHandle, MaxExtents);
}

}  // namespace fileio
