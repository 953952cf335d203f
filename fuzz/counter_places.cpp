// Where the counters lie, from the set's bytes and the layout tables the fixture builder uses
// too: the version and page size from the FCR, then the class's geometry for that page size.
#include "fuzz/counter_places.h"

#include "tests/support/layout_tables.h"

namespace fuzz {
namespace {

uint32_t U16(const std::vector<uint8_t>& bytes, uint64_t at) {
    return at + 2 <= bytes.size() ? uint32_t(bytes[at] | bytes[at + 1] << 8) : 0;
}

uint32_t U32(const std::vector<uint8_t>& bytes, uint64_t at) {
    return U16(bytes, at) | U16(bytes, at + 2) << 16;
}

// The old layout keeps the version at byte 6 behind four zero bytes, the FC layout at 0x4A; a
// stored word above 0x8000 stands for its negation.
uint16_t Version(const std::vector<uint8_t>& logical) {
    uint32_t stored = U32(logical, 0) == 0 ? U16(logical, 6) : U16(logical, 0x4A);
    return uint16_t(stored > 0x8000 ? 0x10000 - stored : stored);
}

// PAT pairs are E pages and the pair apart, or from 9.50 a listed number of on-disk pages, whose
// size a compressed file states in its current FCR copy.
int64_t Stride(const Layout& layout, const fixture::Geometry& g,
               const std::vector<uint8_t>& logical) {
    if (g.entriesPerPat == 0) {
        return 0;
    }
    const fixture::ClassFacts facts = fixture::FactsOf(layout.version);
    if (facts.compressionFlagsAt == 0) {
        return g.stride;
    }
    // The current FCR copy: copy 1 only with the higher counter.
    const uint32_t f = layout.fcrPageSize;
    uint64_t current =
        U32(logical, f + layout.usageOffset) > U32(logical, layout.usageOffset) ? f : 0;
    uint32_t flags = U16(logical, current + facts.compressionFlagsAt);
    uint32_t onDisk = (flags & 0x2000) != 0 ? U16(logical, current + 0x50) : layout.pageSize;
    return int64_t(g.stridePages) * onDisk;
}

}  // namespace

std::optional<Layout> ReadLayout(const std::vector<uint8_t>& logical) {
    Layout layout;
    layout.version = Version(logical);
    if (logical.size() < 512 || layout.version < 0x0600) {
        return std::nullopt;
    }
    const fixture::ClassFacts facts = fixture::FactsOf(layout.version);
    layout.pageSize = uint32_t(logical[facts.pageSizeByteAt]) * 256;
    const fixture::Geometry g = fixture::LayoutFor(layout.version, layout.pageSize);
    layout.fcrPageSize = g.fcrPageSize;
    layout.usageOffset = g.usageOffset;
    layout.patPair1 = g.patPair1;
    layout.shiftFrom31 = facts.patPairsShiftFrom31;
    layout.stride = Stride(layout, g, logical);
    return layout;
}

std::optional<uint64_t> CounterPlace(const Layout& layout, uint32_t pair, int copy) {
    uint64_t counter = uint64_t(copy) * layout.fcrPageSize + layout.usageOffset;
    if (pair == 0) {
        return counter;
    }
    if (layout.stride <= 0) {
        return std::nullopt;
    }
    uint64_t shift = layout.shiftFrom31 && pair >= 31 ? 4096 : 0;
    return layout.patPair1 + shift + uint64_t(pair - 1) * uint64_t(layout.stride) + counter;
}

}  // namespace fuzz
