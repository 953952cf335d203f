// The Btrieve format's facts in one place: the FCR fields the program reads, one record per
// version class, and what the version boundaries below 8.00 change. Only this module compares
// version words; everything else asks it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fileio {

// FCR fields, as offsets into an FCR copy. The version word and the page-size byte are read from
// copy 0, the usage counter from both copies, everything else from the current copy.
namespace fcr {
inline constexpr uint32_t Signature = 0x00;         // 2  'F','C' (FC layout); 4 zero bytes mark
                                                    //    the old layout
inline constexpr uint32_t OldLayoutVersion = 0x06;  // 2  u16 version word, old layout
inline constexpr uint32_t PageSizePre8 = 0x09;      // 1  page size in 256-byte units, below 8.00
inline constexpr uint32_t PageCount = 0x26;         // 4  u32 pages in the file (byte order: class)
inline constexpr uint32_t PageSize = 0x2B;          // 1  page size in 256-byte units, from 8.00
inline constexpr uint32_t OwnerName = 0x2E;         // 9  owner name, stored form
inline constexpr uint32_t OwnerNameLength = 9;
inline constexpr uint32_t OwnerFlags = 0x37;  // 1  bit 0x02: an owner name is present
inline constexpr uint8_t OwnerNamePresent = 0x02;
inline constexpr uint32_t Version = 0x4A;           // 2  u16 version word, FC layout; above
                                                    //    0x8000 it stands for its negation
inline constexpr uint32_t PatPairCount = 0x4C;      // 2 or 4  PAT pairs (width: version era)
inline constexpr uint32_t PhysicalPageSize = 0x50;  // 2  u16 bytes of a page on disk, compressed
inline constexpr uint32_t UserMiscData = 0x8C;      // 8  user misc data: page u32, record u16,
                                                    //    reserved u16 (9.50 and up)
inline constexpr uint32_t MiscData = 0x94;          // 4 to 8  misc data pointer (layout: class)
inline constexpr uint32_t FlagsAbove950 = 0x9C;     // 2  file flags above 9.50
inline constexpr uint32_t Flags950 = 0x190;         // 2  file flags of 9.50
inline constexpr uint16_t PageCompressionFlag = 0x2000;  // in the file flags
}  // namespace fcr

// A value listed by page size; a page size a table leaves out has no PAT layout.
struct SizeEntry {
    uint16_t pageSize;
    int32_t value;
};

struct SizeTable {
    const SizeEntry* entries;  // none: the class computes the value instead
    size_t count;
};

// How a PAT page header is laid out, which the viewer decodes for 8.x and later.
enum class PatHeaderLayout { Pre8, V8, V95 };

// How the FCR keeps its misc data pointer at fcr::MiscData.
enum class MiscDataLayout {
    RecordByteThenPage24,  // u8 record number, then a 24-bit page pointer
    PageThenRecord,        // u32 page pointer, u16 record number
    WithReservedAndUser,   // u32 page, u16 record, u16 reserved; the same for user misc data
};

struct FormatClass {
    const char* name;                            // the versions it covers, as people name them
    uint16_t firstVersion;                       // it runs up to the next class's first version
    uint32_t pageSizeByteAt;                     // FCR byte of the page size, in 256-byte units
    uint16_t (*fcrPageSize)(uint16_t pageSize);  // F: bytes of one control page copy
    uint32_t usageOffset;                        // u32 usage counter in a control page copy
    uint32_t pageIdLength;                       // leading bytes that identify a PAT page copy
    uint32_t pageHeaderSize;                     // bytes of a data page header
    uint32_t recordLimitOffset;                  // data page header: u16 end of the slot table
    bool secondControlPair;                      // a second control pair follows the FCR pair
    uint32_t patHeaderSize;                      // PAT page header; entry k at size + k * width
    uint32_t patEntryWidth;                      // bytes of one PAT entry
    bool packedEntries;                          // entry: halves-swapped u32 of a 24-bit page
                                                 // and a flags byte; else u32 page, u16 flags
    SizeTable entriesPerPat;                     // E by page size; none: entries fill the page
    SizeTable stridePages;                       // PAT stride in on-disk pages by page size;
                                                 // none: the pair and the E pages it maps
    uint32_t compressionFlagsAt;                 // FCR file flags with page compression; 0: none
    bool compressedSizeInEntries;                // u16 at entry + 6 when compressed
    bool pageCountSwapped;                       // FCR page count kept with its halves swapped
    PatHeaderLayout patHeader;                   // how the viewer shows a PAT page
    MiscDataLayout miscData;                     // the FCR's misc data pointer
    bool notCompletelySupported;                 // the open warns about the version
};

// What the version boundaries below 8.00 change. Each era runs up to the next one's first version.
struct VersionEra {
    uint16_t firstVersion;
    bool hasPat;                 // PAT pairs exist, and FCR copy 1 is read and written
    bool flatPageRange;          // pages are placed as one range, whatever the extents
    bool patPairsShiftFrom31;    // PAT pairs from 31 on lie LargeOffsetShift bytes further on
    bool largeOffsetThreshold;   // the file sets the threshold; flat page offsets shift at it
    bool physicalPagesShift;     // physical page offsets shift at the threshold
    uint32_t patPairCountWidth;  // bytes of the FCR's PAT pair count
};

// PAT entries from 8.00 on say "no page here" by their physical page number: the engine fills
// an entry it has not used with UnusedPatEntry; NoPatEntry is the other value no page can have.
inline constexpr uint32_t UnusedPatEntry = 0xFFFFFFFE;
inline constexpr uint32_t NoPatEntry = 0xFFFFFFFF;

// One PAT entry's fields, read in its class's layout.
struct PatEntryFields {
    uint32_t physicalPage;
    uint16_t flags;
};
PatEntryFields ReadPatEntry(const FormatClass& format, const uint8_t* entry);

// Whether an entry maps a page. Packed entries (below 8.00) leave the flags byte 0 in an entry
// that maps none; later entries hold one of the two markers above as the page number.
bool PatEntryMapsPage(const FormatClass& format, const uint8_t* entry);

inline constexpr uint32_t LargeOffsetShift = 4096;  // the 6.x gap, in bytes
inline constexpr uint16_t Version16 = 0x0D30;       // shown as 16.00 rather than 13.30

const FormatClass& FormatOf(uint16_t version);
const VersionEra& EraOf(uint16_t version);

// The same for the loaded file's version.
const FormatClass& Format();
const VersionEra& Era();

// The value a table lists for a page size, or 0 with the page-size report.
int32_t LookUp(const SizeTable& table, uint16_t pageSize);

}  // namespace fileio
