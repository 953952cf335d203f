// The PAT pair in memory: loading, the current-copy rule, the page-identity check, the read-ahead
// of the pairs that come next, and writing back in place.
#include "fileio/page_pairs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fileio/bytes.h"
#include "fileio/format_class.h"
#include "fileio/geometry.h"
#include "fileio/positioned_io.h"
#include "fileio/records.h"

namespace fileio {

PagePair patPagePair;

namespace {

bool lastLoadPastEnd = false;

uint32_t UsageCounter(const PagePair& pair, int copy) {
    return ReadU32(pair.image[copy] + fileFormat.usageOffset);
}

// PAT pairs past the FCR are placed by E and the stride; without both there is no placing them.
// A listed page size gives E, so a stride of 0 can only come from an on-disk page size of 0.
bool PatGeometryKnown(uint32_t pair) {
    if (pair == 0) {
        return true;
    }
    if (EntriesPerPatPage() <= 0) {
        return false;
    }
    if (PatPairStride() <= 0) {
        fputs(
            "Not a supported Btrieve File: its page size on disk is 0, so no PAT pair can be "
            "placed!\n",
            stderr);
        return false;
    }
    return true;
}

// PatPairOffset as a value, trace line included.
LargeOffset TracedPatPairOffset(uint32_t pair) {
    LargeOffset offset;
    PatPairOffset(pair, &offset);
    return offset;
}

// PAT copy 1 is current when its counter is at least copy 0's: on a tie copy 1 wins (the FCR's
// rule keeps copy 0), so a pair whose counters are both 0 is led by copy 1.
bool PatCopyOneIsCurrent(uint32_t counter0, uint32_t counter1) {
    return counter1 >= counter0;
}

void ChooseCurrentCopy(uint32_t pair) {
    uint32_t u0 = UsageCounter(patPagePair, 0);
    uint32_t u1 = UsageCounter(patPagePair, 1);
    patPagePair.active = PatCopyOneIsCurrent(u0, u1) ? 1 : 0;
    if (TraceEnabled) {
        fprintf(stderr, "Usage 0 (%.8x) %c Usage 1 (%.8x) [Loaded PAT Pair %lu]\n", u0,
                u0 < u1 ? '<' : '>', u1, (unsigned long)pair);
    }
}

// Read-ahead of the pairs that come next. A cold repair is two dependent disk reads per pair, one
// request in flight; advising the system of the next pairs' ranges keeps many in flight instead.
// The window starts small, so that a jump (the viewer stepping back, a page lookup) advises only a
// few pairs, and doubles with each load that follows the one before. Advice only: it reads,
// positions and prints nothing, so every positioning, read and trace line stays as it was.
constexpr uint32_t FirstReadAhead = 4;
constexpr uint32_t MostReadAhead = 128;

struct ReadAhead {
    uint32_t window = 0;
    uint32_t nextUnadvised = 0;  // the first pair past those already advised
};
ReadAhead readAhead;

void AdviseNextPairs(uint32_t pair, bool followsLast) {
    if (pair == 0) {
        // The FCR pair: no PAT geometry has been checked, and what follows is a jump anyway.
        readAhead = {};
        return;
    }
    if (followsLast && readAhead.window > 0) {
        readAhead.window =
            readAhead.window * 2 < MostReadAhead ? readAhead.window * 2 : MostReadAhead;
    } else {
        readAhead = {FirstReadAhead, pair + 1};
    }
    // Pair numbers stop short of NoPatPairLoaded.
    const uint32_t last = pair < NoPatPairLoaded - 1 - readAhead.window ? pair + readAhead.window
                                                                        : NoPatPairLoaded - 1;
    const uint32_t length = 2 * uint32_t(fileFormat.fcrPageSize);
    for (uint32_t next = readAhead.nextUnadvised > pair ? readAhead.nextUnadvised : pair + 1;
         next <= last; ++next) {
        AdviseRead(UntracedPatPairOffset(next), length);
    }
    readAhead.nextUnadvised = last + 1;
}

}  // namespace

int ReadControlPair(PagePair& pair, LargeOffset offset) {
    const uint32_t length = fileFormat.fcrPageSize;
    return ReadAt(offset, pair.image[0], length) && ReadAt(offset + length, pair.image[1], length);
}

int WriteControlPair(const PagePair& pair, LargeOffset offset) {
    const uint32_t length = fileFormat.fcrPageSize;
    return WriteAt(offset, pair.image[0], length) &&
           WriteAt(offset + length, pair.image[1], length);
}

int LoadPatPair(uint32_t pair) {
    if (!Era().hasPat) {
        return 0;
    }
    if (pair == fileSet.loadedPatPair) {
        return 1;
    }
    const bool followsLast =
        fileSet.loadedPatPair != NoPatPairLoaded && pair == fileSet.loadedPatPair + 1;
    const bool placed = PatGeometryKnown(pair);
    if (!placed || !ReadControlPair(patPagePair, TracedPatPairOffset(pair))) {
        // The images may hold part of the failed pair now; the next load must read afresh.
        fileSet.loadedPatPair = NoPatPairLoaded;
        uint16_t extent;
        LargeOffset inExtent;
        lastLoadPastEnd = placed && !(LocatePairCopy(pair, 0, &extent, &inExtent) &&
                                      LocatePairCopy(pair, 1, &extent, &inExtent));
        return 0;
    }
    fileSet.loadedPatPair = pair;
    AdviseNextPairs(pair, followsLast);
    ChooseCurrentCopy(pair);
    if (memcmp(patPagePair.image[0], patPagePair.image[1], fileFormat.pageIdLength) != 0) {
        fprintf(stderr, "==>PAT Page ID's Do Not Match.\n");
    }
    return 1;
}

bool LastLoadPastEnd() {
    return lastLoadPastEnd;
}

int LocatePairCopy(uint32_t pair, int copy, uint16_t* extent, LargeOffset* inExtent) {
    if (!Era().hasPat || (pair != 0 && (EntriesPerPatPage() <= 0 || PatPairStride() <= 0))) {
        return 0;
    }
    const LargeOffset length = fileFormat.fcrPageSize;
    return LocateLogical(UntracedPatPairOffset(pair) + copy * length, extent, inExtent) &&
           *inExtent <= fileSet.extentSizes[*extent] - length;
}

int WritePatPair(uint32_t pair) {
    if (!Era().hasPat) {
        return 0;
    }
    if (pair != fileSet.loadedPatPair) {
        fprintf(stderr, "Writing to incorrect PAT Pair!!!\r\n");
        return 0;
    }
    return WriteControlPair(patPagePair, TracedPatPairOffset(pair));
}

bool PatCopyWasWritten(int copy) {
    const uint8_t* image = patPagePair.image[copy];
    if (AllZero(image, fileFormat.fcrPageSize)) {
        return false;
    }
    // Only the entries that lie inside the copy: above 9.50 a 1024-byte page's copy is too short
    // to hold all E of them.
    const FormatClass& format = Format();
    const int64_t fitting = (fileFormat.fcrPageSize - format.patHeaderSize) / format.patEntryWidth;
    const int64_t entries = std::min<int64_t>(EntriesPerPatPage(), fitting);
    for (int64_t k = 0; k < entries; ++k) {
        if (PatEntryMapsPage(format, image + format.patHeaderSize + format.patEntryWidth * k)) {
            return true;
        }
    }
    return false;
}

int WriteFcrPair() {
    if (!Era().hasPat) {
        return 0;
    }
    return WriteControlPair(fcrPagePair, 0);
}

}  // namespace fileio
