// Page and header transfers by logical page, physical page and offset, the page-header cache,
// records in data pages, run-length expansion, record pointers and hex dumps.
#include "fileio/page_services.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fileio/bytes.h"
#include "fileio/control_services.h"
#include "fileio/format_class.h"
#include "fileio/geometry.h"
#include "fileio/page_pairs.h"
#include "fileio/positioned_io.h"

namespace fileio {
namespace {

// The header preload starts at physical page 4; the entries below it stay as calloc left them, all
// zero.
constexpr uint32_t FirstCachedPage = 4;
// Progress shows only for tables above 500 entries, which also keeps entryCount / 100 above 0 in
// ShowProgress.
constexpr uint32_t ProgressMinEntries = 500;
// A slot holding this is not in use and is skipped when looking for where a record ends.
constexpr uint16_t FreeSlot = 0xFFFF;

// Indexed by physical page number; entryCount is both the table's length and the page bound.
struct PageHeaderCache {
    uint32_t entryCount;
    PageHeaderBlock* table;
};

PageHeaderCache headerCache;
// One scratch page shared by every ReadRecord call; each call overwrites it.
uint8_t recordPage[MaxPageSize];

// Counts in physicalPageSize even for uncompressed files, so every transfer by page depends on
// that field.
uint32_t PageBytes(uint16_t count) {
    return uint32_t(count) * fileFormat.physicalPageSize;
}

// Finds where a logical page lies and hands its physical page and page count to `then`; 0, and
// nothing done, when its PAT entry cannot be looked up.
template <typename Then>
int AtPhysicalPage(uint32_t logicalPage, Then then) {
    uint32_t physicalPage = 0;
    uint16_t flags = 0;
    uint16_t count = 0;
    if (!LookupPatEntry(logicalPage, &physicalPage, &flags, &count)) {
        return 0;
    }
    // count, from the PAT lookup, is the number of on-disk pages the callback moves.
    return then(physicalPage, count);
}

uint32_t RecordLimitOffset() {
    return Format().recordLimitOffset;
}

void ShowProgress(uint32_t page, uint32_t entryCount) {
    // Prints at every hundredth of the table: with 1000 entries, at pages 10, 20 and so on.
    if (entryCount <= ProgressMinEntries || page % (entryCount / 100) != 0) {
        return;
    }
    // Widened so that the figure stays right for tables of more than 42 million pages.
    int percent = int(uint64_t(page) * 100 / entryCount);
    // Four backspaces put the cursor back over the "NNN%" so that the next figure overwrites it.
    fprintf(stderr, "%.3d%%%c%c%c%c", percent, 8, 8, 8, 8);
}

}  // namespace

int ReadLogicalPage(uint32_t logicalPage, void* buffer, uint32_t capacity) {
    return AtPhysicalPage(logicalPage, [&](uint32_t physicalPage, uint16_t count) {
        // Refuses before reading when the page's bytes exceed the buffer.
        return PageBytes(count) <= capacity && ReadPhysicalPages(physicalPage, buffer, count);
    });
}

int ReadPhysicalPages(uint32_t physicalPage, void* buffer, uint16_t count) {
    LargeOffset offset = 0;
    PhysicalPageOffset(physicalPage, &offset);
    return ReadPagesAt(offset, buffer, count);
}

int ReadPagesAt(LargeOffset offset, void* buffer, uint16_t count) {
    return ReadAt(offset, buffer, PageBytes(count));
}

int WriteLogicalPage(uint32_t logicalPage, const void* buffer) {
    return AtPhysicalPage(logicalPage, [&](uint32_t physicalPage, uint16_t count) {
        return WritePhysicalPages(physicalPage, buffer, count);
    });
}

int WritePhysicalPages(uint32_t physicalPage, const void* buffer, uint16_t count) {
    LargeOffset offset = 0;
    PhysicalPageOffset(physicalPage, &offset);
    return WritePagesAt(offset, buffer, count);
}

int WritePagesAt(LargeOffset offset, const void* buffer, uint16_t count) {
    // Compressed files are never written by page; the call fails with nothing written.
    if (fileFormat.pageCompression) {
        return 0;
    }
    return WriteAt(offset, buffer, PageBytes(count));
}

int ReadLogicalPageHeader(uint32_t logicalPage, PageHeaderBlock* block) {
    return AtPhysicalPage(logicalPage, [&](uint32_t physicalPage, uint16_t) {
        return ReadPhysicalPageHeader(physicalPage, block);
    });
}

int ReadPhysicalPageHeader(uint32_t physicalPage, PageHeaderBlock* block) {
    LargeOffset offset = 0;
    PhysicalPageOffset(physicalPage, &offset);
    if (TraceEnabled) {
        printf("For Phys Page Number 0x%.8x, calculated Large Offset %.8x:%.8x\n",
               unsigned(physicalPage), HighHalf(offset), LowHalf(offset));
    }
    return ReadPageHeaderAt(offset, block);
}

// A block takes the header at its start and the two bytes after it at TrailerOffset: with a 6-byte
// header, page bytes 0 to 5 land in 0 to 5 and bytes 6 and 7 in 16 and 17.
int ReadPageHeaderAt(LargeOffset offset, PageHeaderBlock* block) {
    uint32_t headerSize = fileFormat.pageHeaderSize;
    return ReadAt(offset, block->bytes, headerSize) &&
           ReadAt(offset + headerSize, block->bytes + TrailerOffset, 2);
}

int WriteLogicalPageHeader(uint32_t logicalPage, const PageHeaderBlock* block) {
    return AtPhysicalPage(logicalPage, [&](uint32_t physicalPage, uint16_t) {
        return WritePhysicalPageHeader(physicalPage, block);
    });
}

int WritePhysicalPageHeader(uint32_t physicalPage, const PageHeaderBlock* block) {
    LargeOffset offset = 0;
    PhysicalPageOffset(physicalPage, &offset);
    return WritePageHeaderAt(offset, block);
}

int WritePageHeaderAt(LargeOffset offset, const PageHeaderBlock* block) {
    // Only the header goes back; the trailer bytes at 16 and 17 are not written.
    return WriteAt(offset, block->bytes, fileFormat.pageHeaderSize);
}

int PreloadPageHeaders(bool showProgress) {
    if (!Era().hasPat) {
        return 0;
    }
    // A table that is already built is kept; it is rebuilt only after FreePageHeaderCache.
    if (headerCache.table) {
        return 1;
    }
    uint32_t sectorsPerPage = fileFormat.pageSize / SectorSize;
    if (sectorsPerPage == 0) {
        return 0;  // pages below one sector give no page count
    }
    // One entry per page of the set's total sectors: 8000 sectors at 8 a page give 1000 entries,
    // and pages 4 to 999 are read.
    uint32_t entryCount = fileSet.totalSectors / sectorsPerPage;
    if (entryCount <= FirstCachedPage) {
        return 0;  // the table would have no entry for the first page it caches
    }
    void* table = calloc(entryCount, sizeof(PageHeaderBlock));
    if (!table) {
        printf("Unable to allocate sufficient memory for %lu page headers.\n",
               (unsigned long)entryCount);
        return 0;
    }
    headerCache = {entryCount, static_cast<PageHeaderBlock*>(table)};
    uint32_t page = FirstCachedPage;
    // If even the first page cannot be read, the table is freed and the call fails.
    if (!ReadPhysicalPageHeader(page, &headerCache.table[page])) {
        FreePageHeaderCache();
        return 0;
    }
    // Ends at the first unreadable page, or when the table is full.
    for (;;) {
        if (showProgress) {
            ShowProgress(page, entryCount);
        }
        ++page;
        if (page == entryCount || !ReadPhysicalPageHeader(page, &headerCache.table[page])) {
            break;
        }
    }
    // The figure is the page where the loop stopped, so it counts from page 0, the four pages
    // never read included.
    printf("Pre-loaded %d physical page headers into memory.\n", int(page));
    return 1;
}

void FreePageHeaderCache() {
    free(headerCache.table);
    // Reset so that GetCachedPageHeader fails and the next preload allocates afresh.
    headerCache = {0, nullptr};
}

int GetCachedPageHeader(uint32_t physicalPage, PageHeaderBlock* block) {
    // Pages below FirstCachedPage pass this check and come back as zeroed blocks.
    if (!headerCache.table || physicalPage >= headerCache.entryCount) {
        return 0;
    }
    *block = headerCache.table[physicalPage];
    return 1;
}

// Slots are u16 starts stored from the page's end downward, record r's at pageSize - 2 - 2r. A
// record ends where the nearest used slot below its own begins: with pageSize 4096, a slot at 4094
// holding 20 and one at 4092 holding 60 give record 0 as 40 bytes at 20.
int FindRecordInPage(const uint8_t* page, uint16_t record, uint16_t* start, uint16_t* length) {
    *start = 0;
    *length = 0;
    const int32_t pageSize = fileFormat.pageSize;
    const int32_t limitAt = int32_t(RecordLimitOffset());
    // Record numbers above the u16 at the class's record-limit offset are rejected, and so is a
    // limit field that would not fit in the page.
    if (limitAt + 2 > pageSize || ReadU16(page + limitAt) < record) {
        return 0;
    }
    int32_t slotAt = pageSize - 2 - 2 * int32_t(record);
    if (slotAt < 0) {
        return 0;
    }
    uint16_t first = ReadU16(page + slotAt);
    if (first > pageSize) {
        return 0;
    }
    // The record ends where the next slot in use below it starts; the scan stays in the page.
    int32_t nextAt = slotAt - 2;
    while (nextAt >= 0 && ReadU16(page + nextAt) == FreeSlot) {
        nextAt -= 2;
    }
    if (nextAt < 0) {
        return 0;
    }
    // A later start below first wraps the u16 difference, which the bound check then rejects: 100
    // and 60 give 65496, past any page.
    uint16_t size = uint16_t(ReadU16(page + nextAt) - first);
    if (size == 0 || first + size > pageSize) {
        return 0;
    }
    *start = first;
    *length = size;
    return 1;
}

// output needs room for up to pageSize bytes; on any failure *length stays 0.
int ReadRecord(uint32_t logicalPage, uint16_t record, uint8_t* output, uint16_t* length) {
    *length = 0;
    // The record search reads a whole page of pageSize bytes from the buffer.
    if (fileFormat.pageSize > MaxPageSize) {
        return 0;
    }
    // A page shorter than pageSize on disk reads as zeros beyond its end, never as stale bytes.
    memset(recordPage, 0, sizeof recordPage);
    uint16_t start = 0;
    uint16_t size = 0;
    // The page is read with the whole buffer as capacity, so a page spanning more than MaxPageSize
    // bytes fails here.
    if (!ReadLogicalPage(logicalPage, recordPage, MaxPageSize) ||
        !FindRecordInPage(recordPage, record, &start, &size)) {
        return 0;
    }
    memcpy(output, recordPage + start, size);
    *length = size;
    return 1;
}

namespace {

// In the 24-bit layout the record number is the field's first byte and the page is the u32 there
// shifted right by 8. Only the layout with reserved and user fields looks at which, where 1 picks
// the user misc data.
RecordPointer MiscDataPointer(const uint8_t* copy, int which) {
    RecordPointer pointer;
    const MiscDataLayout layout = Format().miscData;
    if (layout == MiscDataLayout::RecordByteThenPage24) {
        SetRecordPointer(&pointer, ReadU32(copy + fcr::MiscData) >> 8, copy[fcr::MiscData], 0);
    } else {
        bool withReserved = layout == MiscDataLayout::WithReservedAndUser;
        uint32_t at = withReserved && which == 1 ? fcr::UserMiscData : fcr::MiscData;
        uint16_t reserved = withReserved ? ReadU16(copy + at + 6) : 0;
        SetRecordPointer(&pointer, ReadU32(copy + at), ReadU16(copy + at + 4), reserved);
    }
    return pointer;
}

// Each field most significant byte first.
void TraceMiscDataPointer(const uint8_t* copy, int which) {
    // Bytes print from the highest address to the lowest. The 24-bit layout prints all four bytes,
    // its record byte included, and no record line; the full layout right-aligns each label to 33
    // columns.
    const MiscDataLayout layout = Format().miscData;
    if (layout != MiscDataLayout::WithReservedAndUser) {
        const uint8_t* p = copy + fcr::MiscData;
        printf("Misc Data Page Pointer: 0x%.2x%.2x%.2x%.2x\r\n", p[3], p[2], p[1], p[0]);
        if (layout == MiscDataLayout::PageThenRecord) {
            printf("Misc Data Record Number 0x%.2x%.2x\r\n", p[5], p[4]);
        }
        return;
    }
    bool user = which == 1;
    const uint8_t* p = copy + (user ? fcr::UserMiscData : fcr::MiscData);
    const char* prefix = user ? "User " : "";
    char label[40];
    snprintf(label, sizeof label, "%sMisc Data Page Pointer", prefix);
    printf("%33s: 0x%.2x%.2x%.2x%.2x\r\n", label, p[3], p[2], p[1], p[0]);
    snprintf(label, sizeof label, "%sMisc Data Record Number", prefix);
    printf("%33s: 0x%.2x%.2x\r\n", label, p[5], p[4]);
    snprintf(label, sizeof label, "%sMisc Data Reserved", prefix);
    printf("%33s: 0x%.2x%.2x\r\n", label, p[7], p[6]);
}

}  // namespace

int ReadMiscDataRecord(uint8_t* output, int which, uint16_t* length) {
    *length = 0;
    // The pointer comes from the FCR copy chosen as current, and its raw bytes are traced before
    // it is used.
    const uint8_t* copy = fcrPagePair.image[fcrPagePair.active];
    RecordPointer pointer = MiscDataPointer(copy, which);
    if (TraceEnabled) {
        TraceMiscDataPointer(copy, which);
    }
    // A page pointer of 0 means there is no record, and the call fails with length 0; otherwise
    // the pointer's page is taken as a logical page.
    if (pointer.pagePointer == 0) {
        return 0;
    }
    return ReadRecord(pointer.pagePointer, pointer.recordNumber, output, length);
}

namespace {

// Expands run-length pairs. *produced follows the output position, so a run that would
// overflow the output or reach past the input fails with the bytes produced before it.
int ExpandRuns(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t capacity,
               uint32_t* produced) {
    uint32_t in = 0;
    uint32_t& out = *produced;
    while (in < inputLength) {
        if (inputLength - in < 2) {
            return 0;
        }
        uint32_t literal = ReadU16(input + in);
        in += 2;
        if (literal > inputLength - in || literal > capacity - out) {
            return 0;
        }
        memcpy(output + out, input + in, literal);
        in += literal;
        out += literal;
        if (in == inputLength) {
            return 1;  // the stream may end after a literal run
        }
        if (inputLength - in < 3) {
            return 0;
        }
        uint32_t fill = ReadU16(input + in);
        if (fill > capacity - out) {
            return 0;
        }
        memset(output + out, input[in + 2], fill);
        in += 3;
        out += fill;
    }
    return 1;
}

}  // namespace

// *size is the output's capacity on entry and the number of bytes produced on return. Only the low
// byte of type counts: 0 produces nothing and succeeds, 1 expands runs, and any other value fails.
int ExpandRecord(int type, const uint8_t* input, uint32_t inputLength, uint8_t* output,
                 uint32_t* size) {
    const uint32_t capacity = *size;
    *size = 0;
    switch (uint8_t(type)) {
        case 0:
            return 1;  // not compressed: nothing to produce
        case 1:
            return ExpandRuns(input, inputLength, output, capacity, size);
        default:
            return 0;
    }
}

void SetRecordPointer(RecordPointer* record, uint32_t pagePointer, uint16_t recordNumber,
                      uint16_t reserved) {
    *record = {pagePointer, recordNumber, reserved};
}

void GetRecordPointer(uint32_t* pagePointer, uint16_t* recordNumber, uint16_t* reserved,
                      const RecordPointer* record) {
    *pagePointer = record->pagePointer;
    *recordNumber = record->recordNumber;
    *reserved = record->reserved;
}

// Sixteen bytes a line, in hex, to stderr.
void HexDump(const uint8_t* bytes, int32_t length) {
    // The last line holds only the bytes there are.
    for (int32_t line = 0; line < length; line += 16) {
        int32_t end = std::min(line + 16, length);
        for (int32_t i = line; i < end; ++i) {
            fprintf(stderr, "%.2X ", bytes[i]);
        }
        fprintf(stderr, "\n");
    }
}

}  // namespace fileio
