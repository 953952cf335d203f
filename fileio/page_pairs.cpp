// The PAT pair and second control pair in memory: loading, the current-copy rule, page-identity
// check, writing back in place, and single PAT entries.
#include "fileio/page_pairs.h"

#include <cstdio>
#include <cstring>

#include "fileio/bytes.h"
#include "fileio/format_class.h"
#include "fileio/geometry.h"
#include "fileio/positioned_io.h"
#include "fileio/records.h"

namespace fileio {

PagePair patPagePair;
PagePair secondControlPagePair;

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

LargeOffset PatPairLocation(uint32_t pair) {
    LargeOffset offset;
    PatPairOffset(pair, &offset);
    return offset;
}

void ChooseCurrentCopy(uint32_t pair) {
    uint32_t u0 = UsageCounter(patPagePair, 0);
    uint32_t u1 = UsageCounter(patPagePair, 1);
    patPagePair.active = u1 >= u0 ? 1 : 0;
    if (TraceEnabled) {
        fprintf(stderr, "Usage 0 (%.8x) %c Usage 1 (%.8x) [Loaded PAT Pair %lu]\n", u0,
                u0 < u1 ? '<' : '>', u1, (unsigned long)pair);
    }
}

// Locates the PAT entry of a logical page: its pair number and its byte offset in a copy.
bool LocateEntry(uint32_t logicalPage, uint32_t* pair, uint32_t* entryOffset) {
    int32_t entries = EntriesPerPatPage();
    if (entries <= 0) {
        return false;
    }
    uint32_t index = (logicalPage - 1) % uint32_t(entries);
    *pair = (logicalPage - 1) / uint32_t(entries) + 1;
    *entryOffset = Format().patHeaderSize + Format().patEntryWidth * index;
    return true;
}

int ReadControlPair(PagePair& pair, LargeOffset offset) {
    const uint32_t length = fileFormat.fcrPageSize;
    return ReadAt(offset, pair.image[0], length) && ReadAt(offset + length, pair.image[1], length);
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
        AdviseRead(PatPairPosition(next), length);
    }
    readAhead.nextUnadvised = last + 1;
}

int WriteControlPair(const PagePair& pair, LargeOffset offset) {
    const uint32_t length = fileFormat.fcrPageSize;
    return WriteAt(offset, pair.image[0], length) &&
           WriteAt(offset + length, pair.image[1], length);
}

}  // namespace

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
    if (!placed || !ReadControlPair(patPagePair, PatPairLocation(pair))) {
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
    return LocateLogical(PatPairPosition(pair) + copy * length, extent, inExtent) &&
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
    return WriteControlPair(patPagePair, PatPairLocation(pair));
}

int WriteFcrPair() {
    if (!Era().hasPat) {
        return 0;
    }
    return WriteControlPair(fcrPagePair, 0);
}

int LookupPatEntry(uint32_t logicalPage, uint32_t* physicalPage, uint16_t* flags,
                   uint16_t* compressedSize) {
    *compressedSize = 1;
    if (!Era().hasPat) {
        *physicalPage = logicalPage;
        return 1;
    }
    uint32_t pair, entryOffset;
    if (!LocateEntry(logicalPage, &pair, &entryOffset) || !LoadPatPair(pair)) {
        *physicalPage = 0;
        *flags = 0;
        return 0;
    }
    const uint8_t* entry = patPagePair.image[patPagePair.active] + entryOffset;
    if (Format().packedEntries) {
        uint32_t value = SwapHalves(ReadU32(entry));
        *physicalPage = value & 0x00FFFFFF;
        *flags = uint16_t(value >> 24);
        return 1;
    }
    *physicalPage = ReadU32(entry);
    *flags = ReadU16(entry + 4);
    if (Format().compressedSizeInEntries && fileFormat.pageCompression) {
        *compressedSize = ReadU16(entry + 6);
    }
    return 1;
}

int UpdatePatEntry(uint32_t logicalPage, uint32_t physicalPage, uint16_t flags) {
    uint32_t pair, entryOffset;
    if (!Era().hasPat || !LocateEntry(logicalPage, &pair, &entryOffset) || !LoadPatPair(pair)) {
        return 0;
    }
    uint8_t* entry = patPagePair.image[patPagePair.active] + entryOffset;
    if (Format().packedEntries) {
        // A page number past 24 bits would run into the flags byte of the entry.
        if (physicalPage > 0x00FFFFFF) {
            return 0;
        }
        WriteU32(entry, SwapHalves(uint32_t(flags & 0xFF) << 24 | physicalPage));
    } else {
        WriteU32(entry, physicalPage);
        WriteU16(entry + 4, flags);
    }
    return WritePatPair(pair);
}

int LoadSecondControlPair() {
    if (!Format().secondControlPair) {
        return 0;
    }
    return ReadControlPair(secondControlPagePair, 2 * LargeOffset(fileFormat.fcrPageSize));
}

int WriteSecondControlPair() {
    if (!Format().secondControlPair) {
        return 0;
    }
    return WriteControlPair(secondControlPagePair, 2 * LargeOffset(fileFormat.fcrPageSize));
}

}  // namespace fileio
