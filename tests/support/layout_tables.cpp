// The format's layout tables and rules for the tests: F, E, the PAT stride and PAT pair 1 by
// class and page size, and the fields each class places differently.
#include "tests/support/layout_tables.h"

#include <cstdio>
#include <cstdlib>

namespace fixture {
namespace {

enum class Class { Pre8, V8, V950, Above950 };

struct Row {
    Class cls;
    uint16_t pageSize;
    Geometry geometry;  // usage offset and id length are filled in per class
};

// F from the FCR page size table; E, stride (pages) and PAT pair 1 from the geometry table.
// Pre-8 sizes that table leaves out use E = F/4 - 2 and stride = E * pageSize + 2F. Rows with
// E = 0 are page sizes that have an FCR size but no PAT layout in their class.
constexpr Row Rows[] = {
    {Class::Pre8, 512, {512, 126, 65536, 128, 1024, 0, 0}},
    {Class::Pre8, 1024, {1024, 254, 262144, 256, 2048, 0, 0}},
    {Class::Pre8, 1536, {1536, 382, 589824, 384, 3072, 0, 0}},
    {Class::Pre8, 2048, {2048, 510, 1048576, 512, 4096, 0, 0}},
    {Class::Pre8, 2560, {2560, 638, 1638400, 640, 5120, 0, 0}},
    {Class::Pre8, 3072, {3072, 766, 2359296, 768, 6144, 0, 0}},
    {Class::Pre8, 3584, {3584, 894, 3211264, 896, 7168, 0, 0}},
    {Class::Pre8, 4096, {4096, 1022, 4194304, 1024, 8192, 0, 0}},
    {Class::Pre8, 8192, {8192, 2046, 16777216, 2048, 16384, 0, 0}},
    {Class::Pre8, 16384, {16384, 4094, 67108864, 4096, 32768, 0, 0}},

    {Class::V8, 512, {2048, 312, 163840, 320, 8192, 0, 0}},
    {Class::V8, 1024, {2048, 316, 327680, 320, 8192, 0, 0}},
    {Class::V8, 1536, {3072, 476, 737280, 480, 12288, 0, 0}},
    {Class::V8, 2048, {4096, 636, 1310720, 640, 16384, 0, 0}},
    {Class::V8, 2560, {5120, 796, 2048000, 800, 20480, 0, 0}},
    {Class::V8, 3072, {6144, 956, 2949120, 960, 24576, 0, 0}},
    {Class::V8, 3584, {7168, 1116, 4014080, 1120, 28672, 0, 0}},
    {Class::V8, 4096, {8192, 1276, 5242880, 1280, 32768, 0, 0}},
    {Class::V8, 8192, {8192, 1278, 10485760, 1280, 32768, 0, 0}},
    {Class::V8, 16384, {32768, 0, 65536, 4, 131072, 0, 0}},

    {Class::V950, 512, {4096, 0, 0, 0, 16384, 0, 0}},
    {Class::V950, 1024, {4096, 476, 491520, 480, 16384, 0, 0}},
    {Class::V950, 1536, {4096, 0, 0, 0, 16384, 0, 0}},
    {Class::V950, 2048, {4096, 478, 983040, 480, 16384, 0, 0}},
    {Class::V950, 4096, {8192, 956, 3932160, 960, 32768, 0, 0}},
    {Class::V950, 8192, {16384, 1596, 13107200, 1600, 65536, 0, 0}},
    {Class::V950, 16384, {16384, 1598, 26214400, 1600, 65536, 0, 0}},

    {Class::Above950, 512, {1024, 0, 0, 0, 4096, 0, 0}},
    {Class::Above950, 1024, {2048, 476, 491520, 480, 8192, 0, 0}},
    {Class::Above950, 1536, {3072, 0, 0, 0, 12288, 0, 0}},
    {Class::Above950, 2048, {4096, 478, 983040, 480, 16384, 0, 0}},
    {Class::Above950, 4096, {8192, 956, 3932160, 960, 32768, 0, 0}},
    {Class::Above950, 8192, {16384, 1596, 13107200, 1600, 65536, 0, 0}},
    {Class::Above950, 16384, {16384, 1598, 26214400, 1600, 65536, 0, 0}},
};

Class ClassOf(uint16_t version) {
    if (version < 0x0800) {
        return Class::Pre8;
    }
    if (version < 0x0950) {
        return Class::V8;
    }
    return version == 0x0950 ? Class::V950 : Class::Above950;
}

// Usage counter offset and page id length: 4 below 8.00, 6 from 8.00, 8 from 9.50.
uint32_t ControlFieldWidth(Class cls) {
    switch (cls) {
        case Class::Pre8:
            return 4;
        case Class::V8:
            return 6;
        default:
            return 8;
    }
}

std::optional<Geometry> ListedGeometry(uint16_t version, uint32_t pageSize) {
    const Class cls = ClassOf(version);
    for (const Row& row : Rows) {
        if (row.cls == cls && row.pageSize == pageSize) {
            Geometry g = row.geometry;
            g.usageOffset = g.pageIdLength = ControlFieldWidth(cls);
            return g;
        }
    }
    return std::nullopt;
}

// F for any page size: one page below 8.00; from 8.00 two, doubled in 16 bits, with a floor of
// 2048 (8.x, where 8192 stays 8192) or 4096 (9.50), and 16384 at most from 9.50.
uint32_t FcrPageSizeRule(uint16_t version, uint32_t pageSize) {
    const uint32_t doubled = (2 * pageSize) & 0xFFFF;
    switch (ClassOf(version)) {
        case Class::Pre8:
            return pageSize;
        case Class::V8:
            return pageSize == 8192 ? 8192 : (doubled < 2048 ? 2048 : doubled);
        case Class::V950:
            return pageSize >= 16384 ? 16384 : (doubled < 4096 ? 4096 : doubled);
        default:
            return pageSize >= 16384 ? 16384 : doubled;
    }
}

}  // namespace

Geometry GeometryFor(uint16_t version, uint16_t pageSize) {
    if (std::optional<Geometry> listed = ListedGeometry(version, pageSize)) {
        return *listed;
    }
    fprintf(stderr, "fixture: no layout row for version %.4X, page size %u\n", version, pageSize);
    abort();
}

Geometry LayoutFor(uint16_t version, uint32_t pageSize) {
    if (std::optional<Geometry> listed = ListedGeometry(version, pageSize)) {
        return *listed;
    }
    const Class cls = ClassOf(version);
    Geometry g{};
    g.fcrPageSize = FcrPageSizeRule(version, pageSize);
    g.usageOffset = g.pageIdLength = ControlFieldWidth(cls);
    g.patPair1 = (cls == Class::Pre8 ? 2 : 4) * g.fcrPageSize;
    const int64_t entries = int64_t(g.fcrPageSize / 4) - 2;
    if (cls == Class::Pre8 && entries > 0) {
        g.entriesPerPat = uint32_t(entries);
        g.stride = uint32_t(entries * pageSize + 2 * int64_t(g.fcrPageSize));
    }
    return g;
}

ClassFacts FactsOf(uint16_t version) {
    const Class cls = ClassOf(version);
    ClassFacts facts{};
    facts.pageSizeByteAt = cls == Class::Pre8 ? 0x09 : 0x2B;
    facts.patHeaderSize = cls == Class::Pre8 ? 8 : cls == Class::V8 ? 20 : 16;
    facts.patEntryWidth = cls == Class::Pre8 ? 4 : cls == Class::V8 ? 6 : 8;
    if (cls == Class::V950 || cls == Class::Above950) {
        facts.compressionFlagsAt = cls == Class::V950 ? 0x190 : 0x9C;
        facts.otherFlagsAt = cls == Class::V950 ? 0x9C : 0x190;
    }
    facts.pageCountSwapped = cls != Class::Above950;
    facts.patPairCountWidth = version < 0x0700 ? 2 : 4;
    facts.patPairsShiftFrom31 = version < 0x0700;
    facts.secondControlPair = cls != Class::Pre8;
    return facts;
}

}  // namespace fixture
