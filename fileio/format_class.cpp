// The version classes and eras of the Btrieve format, with the page-size tables of each class.
#include "fileio/format_class.h"

#include <cstdio>

#include "fileio/bytes.h"
#include "fileio/records.h"

namespace fileio {
namespace {

// Builds a SizeTable whose count is taken from the array's length, so a row added to an array is
// counted with no further change.
template <size_t N>
constexpr SizeTable Table(const SizeEntry (&entries)[N]) {
    return {entries, N};
}
// No rows: LookUp on it finds no match, prints the unexpected page size message and returns 0.
constexpr SizeTable Computed = {nullptr, 0};

// Rows of page size and value, matched by LookUp on the exact page size only; 1024 gives 316 here,
// and a size between rows, such as 1000, matches none.
constexpr SizeEntry EntriesV8[] = {{512, 312},   {1024, 316},  {1536, 476},
                                   {2048, 636},  {2560, 796},  {3072, 956},
                                   {3584, 1116}, {4096, 1276}, {8192, 1278}};
constexpr SizeEntry EntriesV95[] = {
    {1024, 476}, {2048, 478}, {4096, 956}, {8192, 1596}, {16384, 1598}};
constexpr SizeEntry StridePagesV95[] = {
    {1024, 480}, {2048, 480}, {4096, 960}, {8192, 1600}, {16384, 1600}};

// The FCR page size rules; the doubling is done in 16 bits.
uint16_t OnePage(uint16_t pageSize) {
    return pageSize;
}
// Both the product and the result are 16-bit, so a 4096-byte page gives 8192 and an 8192-byte page
// gives 16384.
uint16_t Doubled(uint16_t pageSize) {
    return uint16_t(2 * pageSize);
}
// The 8192 row is handled before doubling: 8192 stays 8192 rather than 16384. Other sizes double
// with a floor of 2048, so 512 gives 2048 and 4096 gives 8192.
uint16_t FcrPageSizeV8(uint16_t pageSize) {
    return pageSize == 8192 ? 8192 : (Doubled(pageSize) < 2048 ? 2048 : Doubled(pageSize));
}
// Doubles with a floor of 4096 and a cap of 16384: 1024 gives 4096, 4096 gives 8192, and 16384 or
// more gives 16384.
uint16_t FcrPageSizeV950(uint16_t pageSize) {
    return pageSize >= 16384 ? 16384 : (Doubled(pageSize) < 4096 ? 4096 : Doubled(pageSize));
}
// No floor here: 512 gives 1024 and 2048 gives 4096, while 16384 and above give 16384.
uint16_t FcrPageSizeAbove950(uint16_t pageSize) {
    return pageSize >= 16384 ? 16384 : Doubled(pageSize);
}

// Rows must stay in ascending firstVersion order with the first at 0, because RowOf walks down
// from the last row and stops at the first one the version has reached.
constexpr FormatClass Classes[] = {
    {.name = "pre-8",
     .firstVersion = 0x0000,
     .pageSizeByteAt = fcr::PageSizePre8,
     .fcrPageSize = OnePage,
     .usageOffset = 4,
     .pageIdLength = 4,
     .pageHeaderSize = 4,
     .recordLimitOffset = 0x0A,
     .secondControlPair = false,
     .patHeaderSize = 8,
     .patEntryWidth = 4,
     .packedEntries = true,
     .entriesPerPat = Computed,
     .stridePages = Computed,
     .compressionFlagsAt = 0,
     .compressedSizeInEntries = false,
     .pageCountSwapped = true,
     .patHeader = PatHeaderLayout::Pre8,
     .miscData = MiscDataLayout::RecordByteThenPage24,
     .notCompletelySupported = false},
    {.name = "8.x to 9.4x",
     .firstVersion = 0x0800,
     .pageSizeByteAt = fcr::PageSize,
     .fcrPageSize = FcrPageSizeV8,
     .usageOffset = 6,
     .pageIdLength = 6,
     .pageHeaderSize = 6,
     .recordLimitOffset = 0x0E,
     .secondControlPair = true,
     .patHeaderSize = 20,
     .patEntryWidth = 6,
     .packedEntries = false,
     .entriesPerPat = Table(EntriesV8),
     .stridePages = Computed,
     .compressionFlagsAt = 0,
     .compressedSizeInEntries = false,
     .pageCountSwapped = true,
     .patHeader = PatHeaderLayout::V8,
     .miscData = MiscDataLayout::PageThenRecord,
     .notCompletelySupported = false},
    {.name = "9.50",
     .firstVersion = 0x0950,
     .pageSizeByteAt = fcr::PageSize,
     .fcrPageSize = FcrPageSizeV950,
     .usageOffset = 8,
     .pageIdLength = 8,
     .pageHeaderSize = 8,
     .recordLimitOffset = 0x10,
     .secondControlPair = true,
     .patHeaderSize = 16,
     .patEntryWidth = 8,
     .packedEntries = false,
     .entriesPerPat = Table(EntriesV95),
     .stridePages = Table(StridePagesV95),
     .compressionFlagsAt = fcr::Flags950,
     .compressedSizeInEntries = true,
     .pageCountSwapped = true,
     .patHeader = PatHeaderLayout::V95,
     .miscData = MiscDataLayout::WithReservedAndUser,
     .notCompletelySupported = false},
    {.name = "above 9.50",
     .firstVersion = 0x0951,
     .pageSizeByteAt = fcr::PageSize,
     .fcrPageSize = FcrPageSizeAbove950,
     .usageOffset = 8,
     .pageIdLength = 8,
     .pageHeaderSize = 16,
     .recordLimitOffset = 0x10,
     .secondControlPair = true,
     .patHeaderSize = 16,
     .patEntryWidth = 8,
     .packedEntries = false,
     .entriesPerPat = Table(EntriesV95),
     .stridePages = Table(StridePagesV95),
     .compressionFlagsAt = fcr::FlagsAbove950,
     .compressedSizeInEntries = true,
     .pageCountSwapped = false,
     .patHeader = PatHeaderLayout::V95,
     .miscData = MiscDataLayout::WithReservedAndUser,
     .notCompletelySupported = true},
};

// Below 1.80 nothing shifts; from 1.80 physical page offsets shift at the threshold, which only
// 6.x files set; 6.x files have PAT pairs and set the threshold; from 7.00 pages follow the
// extents, nothing shifts and the PAT pair count is 32 bits wide.
constexpr VersionEra Eras[] = {
    {.firstVersion = 0x0000,
     .hasPat = false,
     .flatPageRange = true,
     .patPairsShiftFrom31 = true,
     .largeOffsetThreshold = false,
     .physicalPagesShift = false,
     .patPairCountWidth = 2},
    {.firstVersion = 0x0180,
     .hasPat = false,
     .flatPageRange = true,
     .patPairsShiftFrom31 = true,
     .largeOffsetThreshold = false,
     .physicalPagesShift = true,
     .patPairCountWidth = 2},
    {.firstVersion = 0x0600,
     .hasPat = true,
     .flatPageRange = true,
     .patPairsShiftFrom31 = true,
     .largeOffsetThreshold = true,
     .physicalPagesShift = true,
     .patPairCountWidth = 2},
    {.firstVersion = 0x0700,
     .hasPat = true,
     .flatPageRange = false,
     .patPairsShiftFrom31 = false,
     .largeOffsetThreshold = false,
     .physicalPagesShift = false,
     .patPairCountWidth = 4},
};

// The last row whose first version the version has reached.
template <typename Row, size_t N>
const Row& RowOf(const Row (&rows)[N], uint16_t version) {
    // Row 0 starts at version 0, so the walk ends there at the latest for any 16-bit version. For
    // example, 0x0900 stops at "8.x to 9.4x", 0x0950 at "9.50", and 0x1000 at "above 9.50".
    size_t i = N - 1;
    while (version < rows[i].firstVersion) {
        --i;
    }
    return rows[i];
}

}  // namespace

const FormatClass& FormatOf(uint16_t version) {
    return RowOf(Classes, version);
}

const VersionEra& EraOf(uint16_t version) {
    return RowOf(Eras, version);
}

// Reads fileFormat.version on every call, so it follows the last LoadFcr. After OpenFileSet resets
// fileFormat, version 0 gives the pre-8 class and the first era.
const FormatClass& Format() {
    return FormatOf(fileFormat.version);
}

const VersionEra& Era() {
    return EraOf(fileFormat.version);
}

PatEntryFields ReadPatEntry(const FormatClass& format, const uint8_t* entry) {
    if (format.packedEntries) {
        // Packed form: the halves are swapped, the low 24 bits are the physical page and the top 8
        // bits are the flags. For example, the bytes 00 01 34 12 read as 0x12340100, swap to
        // 0x01001234, and give page 0x1234 with flags 1.
        uint32_t value = SwapHalves(ReadU32(entry));
        return {value & 0x00FFFFFF, uint16_t(value >> 24)};
    }
    // Unpacked form: a 32-bit physical page followed by 16-bit flags at byte 4.
    return {ReadU32(entry), ReadU16(entry + 4)};
}

bool PatEntryMapsPage(const FormatClass& format, const uint8_t* entry) {
    const PatEntryFields fields = ReadPatEntry(format, entry);
    // Packed entries count as mapped by nonzero flags alone. Wider entries count as mapped when
    // the page is neither of the two sentinel values.
    if (format.packedEntries) {
        return fields.flags != 0;
    }
    return fields.physicalPage != UnusedPatEntry && fields.physicalPage != NoPatEntry;
}

int32_t LookUp(const SizeTable& table, uint16_t pageSize) {
    for (size_t i = 0; i < table.count; ++i) {
        if (table.entries[i].pageSize == pageSize) {
            return table.entries[i].value;
        }
    }
    fprintf(stderr, "Unexpected Page Size <%d>\n", int(pageSize));
    // A 0 result makes LocateEntry fail, so any PAT entry lookup for a page size that has no row
    // fails too.
    return 0;
}

}  // namespace fileio
