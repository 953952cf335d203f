// Shared records and constants of the file-access layer: the file set, the format facts read
// from the FCR, and the shadowed page pairs. All of it is module-level state for the run.
//
// Every piece of module-level state, where it lives, and who writes it:
//   TraceEnabled           file_set.cpp       the /D switch of main
//   fileSet                file_set.cpp       OpenFileSet, CloseFileSet; loadedPatPair LoadPatPair
//   fileFormat             fcr.cpp            LoadFcr, SetLargeOffsetThreshold
//   fcrPagePair            fcr.cpp            LoadFcr; the repair loop raises a copy's counter
//   patPagePair            page_pairs.cpp     LoadPatPair, UpdatePatEntry; the repair loop copies
//                                             the FCR pair in for the viewer, raises counters
//   read-ahead window      page_pairs.cpp     LoadPatPair; starts afresh on any load that does not
//                                             follow loadedPatPair, so a reset set has none
//   why a load failed      page_pairs.cpp     every LoadPatPair that fails, before it is read
//   undo journal           undo_journal.cpp   BeginUndoJournal, JournalPair, EndUndoJournal; the
//                                             checked undo file's copies CheckUndoFile
//   AutoFixEnabled, CheckOnly, UndoEnabled    driver: the /A, /N and /U switches of main
//   FileChanged, the walk's counts            driver: RepairPairs; main clears FileChanged
//                                             before each set it checks
//   the /R switch          driver/main.cpp    main alone, which no test runs in process
//   the console            platform           the first key read; restored on every way out;
//                                             the stop signal, caught from StartRun on
//   the write guard        platform (POSIX)   OpenExisting and CloseFile of read-write files;
//                                             lease breaks (SIGIO); LookForWriters, EndWrite
// The viewer keeps nothing from one call to the next. The name, record-page and disk buffers of
// file_set.cpp, page_services.cpp and undo_journal.cpp are scratch, filled and read in one call.
// ResetState puts the layer's state back as a process starts it; driver::ResetState does that
// and the driver's part too. Every unit test starts from one of the two.
#pragma once

#include <cstdint>

#include "fileio/format_class.h"
#include "platform/file_api.h"

namespace fileio {

// A signed 64-bit byte position; trace lines print it as its high and low 32-bit halves.
using LargeOffset = int64_t;
inline uint32_t HighHalf(LargeOffset offset) {
    return uint32_t(uint64_t(offset) >> 32);
}
inline uint32_t LowHalf(LargeOffset offset) {
    return uint32_t(uint64_t(offset));
}

inline constexpr uint16_t MaxExtents = 128;
inline constexpr unsigned MaxPathLength = 255;  // name buffer, terminating zero included
inline constexpr uint32_t SectorSize = 512;
inline constexpr uint32_t ImageCapacity = 32768;
inline constexpr uint32_t NoPatPairLoaded = 0xFFFFFFFF;
inline constexpr const char* IoLayerVersion = "Keldar Version 2.42.15";

struct ExtentTable {
    platform::FileHandle extentHandles[MaxExtents];
    int64_t extentSizes[MaxExtents];
    uint16_t extentCount;
    platform::FileHandle deltaHandle;
    int64_t deltaSize;
};

struct FileSet : ExtentTable {
    uint32_t totalSectors;   // sum of whole 512-byte sectors over the extents, modulo 2^32
    uint32_t loadedPatPair;  // pair held by the PAT page pair, NoPatPairLoaded for none
    bool openFailed;         // a file of the set that is there could not be opened
};

struct FileFormat {
    uint16_t version;
    uint16_t pageSize;
    uint16_t fcrPageSize;  // bytes in one copy of a control page; also where FCR copy 1 starts
    uint32_t usageOffset;
    uint32_t pageIdLength;
    uint32_t pageHeaderSize;
    uint32_t pageCount;
    bool ownerNamePresent;
    uint8_t ownerName[fcr::OwnerNameLength];
    bool pageCompression;
    uint16_t physicalPageSize;
    uint32_t largeOffsetThreshold = NoLargeOffsetThreshold;  // no shift until a 6.x file sets it
};

// Two copies of one shadowed control page; image[0] lies first in the file.
struct PagePair {
    uint8_t image[2][ImageCapacity];
    int active;
};

extern bool TraceEnabled;
extern FileSet fileSet;
extern FileFormat fileFormat;
extern PagePair fcrPagePair;
extern PagePair patPagePair;

// Closes whatever the layer holds open (the file set, the undo file) and puts every piece of its
// state listed above back to its start value, so that no run in a process inherits another's.
void ResetState();

}  // namespace fileio
