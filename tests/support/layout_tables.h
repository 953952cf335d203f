// The format's layout tables and rules, written out from its layout tables and worked figures
// for the tests alone: the fixture builder makes sets by them and the fuzz harness checks runs by
// them, never through the program's own geometry, so that a shared mistake cannot hide itself.
#pragma once

#include <cstdint>
#include <optional>

namespace fixture {

// Layout facts of one version class and page size, as the format's tables list them.
struct Geometry {
    uint32_t fcrPageSize;    // F: bytes in one copy of a control page, and where copy 1 starts
    uint32_t entriesPerPat;  // E: 0 where the page size has no PAT layout in its class
    uint32_t stride;         // bytes from one PAT pair to the next, uncompressed
    uint32_t stridePages;    // the stride in pages; compressed 9.50+ files scale it by their
                             // on-disk page size
    uint32_t patPair1;       // offset of PAT pair 1
    uint32_t usageOffset;    // where a control page copy keeps its 32-bit usage counter
    uint32_t pageIdLength;   // leading bytes of a PAT page copy that identify it
};

// Classes: pre-8 (below 0x0800), 8.x (0x0800..0x094F), 9.50 (0x0950), above 9.50. Aborts on
// a page size the tables do not list for the class.
Geometry GeometryFor(uint16_t version, uint16_t pageSize);

// The same for any page size a file may state: the tables' row where they list one; otherwise
// the rules, F by the FCR page size rule and, below 8.00, E = F / 4 - 2 with a stride of E
// pages and the pair; from 8.00 no PAT layout (E = 0).
Geometry LayoutFor(uint16_t version, uint32_t pageSize);

// What else a version's class and era fix, byte by byte.
struct ClassFacts {
    uint32_t pageSizeByteAt;      // FCR byte of the page size in 256-byte units
    uint32_t patHeaderSize;       // PAT entry k lies at patHeaderSize + k * patEntryWidth
    uint32_t patEntryWidth;       // 4: packed page and flags; 6: u32 page, u16 flags; 8: and a
                                  // u16 compressed size
    uint32_t compressionFlagsAt;  // FCR file flags with page compression (bit 0x2000); 0: none
    uint32_t otherFlagsAt;        // the other file flags word of 9.50 and up
    bool pageCountSwapped;        // the FCR page count at 0x26 is kept high half first
    uint32_t patPairCountWidth;   // bytes of the FCR's PAT pair count at 0x4C
    bool patPairsShiftFrom31;     // PAT pairs 31 and up lie 4096 bytes further on
    bool secondControlPair;       // a second control pair follows the FCR pair
};
ClassFacts FactsOf(uint16_t version);

}  // namespace fixture
