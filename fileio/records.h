// Shared records and constants of the file-access layer: the file set, the format facts read
// from the FCR, and the shadowed page pairs. All of it is module-level state for the run.
//
// Every piece of the layer's module-level state, where it lives, and who writes it. ResetState
// puts back what one call leaves for the next; the rest is set afresh by the call that uses it:
//   TraceEnabled           file_set.cpp       the /D switch of main
//   fileSet                file_set.cpp       OpenFileSet, CloseFileSet; loadedPatPair LoadPatPair
//   basePath, baseStemLength, heldElsewhere   file_set.cpp: the open set's name and stem, and
//                                             whether another process holds a file of it;
//                                             OpenFileSet
//   nameBuffer             file_set.cpp       scratch: a file name of the set, formed for one call
//   fileFormat             fcr.cpp            OpenFileSet clears it, LoadFcr fills it,
//                                             SetLargeOffsetThreshold
//   fcrPagePair            fcr.cpp            LoadFcr; the repair loop raises a copy's counter
//   patPagePair            page_pairs.cpp     LoadPatPair, UpdatePatEntry; the repair loop copies
//                                             the FCR pair in for the viewer, raises counters
//   readAhead              page_pairs.cpp     LoadPatPair; starts afresh on any load that does not
//                                             follow loadedPatPair, so a reset set has none
//   lastLoadPastEnd        page_pairs.cpp     every LoadPatPair that fails, before it is read
//   journal, places, checkedBase              undo_journal.cpp: the undo file being written or
//                                             checked, and the copies it names; BeginUndoJournal,
//                                             JournalPair, EndUndoJournal, CheckUndoFile
//   diskBytes              undo_journal.cpp   scratch: a copy read from the disk for one record
// The services the repair does not call keep theirs in services_state.h; the driver's are listed
// in driver/repair_loop.h, the platform's in platform/file_api.h and platform/console_api.h.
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
