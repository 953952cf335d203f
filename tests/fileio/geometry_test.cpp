// Page geometry against the published figures for every listed version class and page size.
#include "fileio/geometry.h"

#include <gtest/gtest.h>

#include "fileio/records.h"
#include "tests/support/messages.h"

namespace {

using fileio::fileFormat;

// Clears the layer's global state first, so fields that other tests set, such as the large-offset
// threshold or page compression, don't carry over. The on-disk page size is then made equal to the
// page size, as in an uncompressed file.
void SetFormat(uint16_t version, uint16_t pageSize, uint16_t fcrPageSize) {
    fileio::ResetState();
    fileFormat.version = version;
    fileFormat.pageSize = pageSize;
    fileFormat.fcrPageSize = fcrPageSize;
    fileFormat.physicalPageSize = pageSize;
}

// One expected geometry: entries per PAT page, bytes from one PAT pair to the next, and the offset
// of pair 1.
struct GeometryRow {
    uint16_t version, pageSize, fcrPageSize;
    int32_t entries, stride;
    int64_t firstPair;
};

// Each stride is a whole number of pages: for example, 5242880 / 4096 = 1280 for 8.x with
// 4096-byte pages. Pair 1 sits at twice the page size in the 0x0600 and 0x0700 rows (1024 = 2 *
// 512, 8192 = 2 * 4096) and at four FCR pages in the others (32768 = 4 * 8192).
const GeometryRow GeometryTable[] = {
    {0x0600, 512, 512, 126, 65536, 1024},         {0x0600, 1024, 1024, 254, 262144, 2048},
    {0x0700, 4096, 4096, 1022, 4194304, 8192},    {0x0800, 512, 2048, 312, 163840, 8192},
    {0x0800, 1024, 2048, 316, 327680, 8192},      {0x0800, 1536, 3072, 476, 737280, 12288},
    {0x0800, 2048, 4096, 636, 1310720, 16384},    {0x0900, 2560, 5120, 796, 2048000, 20480},
    {0x0900, 3072, 6144, 956, 2949120, 24576},    {0x094F, 3584, 7168, 1116, 4014080, 28672},
    {0x0800, 4096, 8192, 1276, 5242880, 32768},   {0x0800, 8192, 8192, 1278, 10485760, 32768},
    {0x0950, 1024, 4096, 476, 491520, 16384},     {0x0951, 1024, 2048, 476, 491520, 8192},
    {0x0950, 2048, 4096, 478, 983040, 16384},     {0x0A00, 4096, 8192, 956, 3932160, 32768},
    {0x0950, 8192, 16384, 1596, 13107200, 65536}, {0x0D30, 16384, 16384, 1598, 26214400, 65536},
};

TEST(Geometry, MatchesPublishedTable) {
    for (const GeometryRow& row : GeometryTable) {
        // The trace labels a failure with the row's version in hex and its page size, since one
        // test walks every row.
        SCOPED_TRACE(testing::Message()
                     << std::hex << row.version << " " << std::dec << row.pageSize);
        SetFormat(row.version, row.pageSize, row.fcrPageSize);
        EXPECT_EQ(fileio::EntriesPerPatPage(), row.entries);
        EXPECT_EQ(fileio::PatPairStride(), row.stride);
        // Seeded with -1 so a call that leaves the output untouched cannot pass.
        fileio::LargeOffset offset = -1;
        fileio::PatPairOffset(1, &offset);
        EXPECT_EQ(offset, row.firstPair);
        // Pair 2 lying exactly one stride after pair 1 shows that the pairs are evenly spaced.
        fileio::PatPairOffset(2, &offset);
        EXPECT_EQ(offset, row.firstPair + row.stride);
        fileio::PatPairOffset(0, &offset);
        EXPECT_EQ(offset, 0);
    }
}

// Worked numbers: pair 30 is at 1024 + 29 * 65536 = 1901568, below the threshold. Pair 31 would be
// at 1024 + 30 * 65536 = 1967104, exactly the threshold, so it moves 4096 bytes on. Page 3841, at
// 3841 * 512 = 1966592, stays put, while page 3842, at 1967104, gets the same 4096-byte shift.
TEST(Geometry, SixXShiftsPairsFromThirtyOneAndPagesFromThreshold) {
    SetFormat(0x0600, 512, 512);
    fileFormat.largeOffsetThreshold = 1967104;
    fileio::LargeOffset offset;
    fileio::PatPairOffset(30, &offset);
    EXPECT_EQ(offset, 1901568);
    fileio::PatPairOffset(31, &offset);
    EXPECT_EQ(offset, 1971200);
    fileio::PhysicalPageOffset(3841, &offset);
    EXPECT_EQ(offset, 1966592);
    fileio::PhysicalPageOffset(3842, &offset);
    EXPECT_EQ(offset, 1971200);

    // With 7.x and a threshold no offset reaches, pair 31 lands at its unshifted 1967104.
    fileFormat.version = 0x0700;
    fileFormat.largeOffsetThreshold = 0xFFFFFFFF;
    fileio::PatPairOffset(31, &offset);
    EXPECT_EQ(offset, 1967104);
}

// 32768 + 999 * 5242880 = 5237669888, which is above 2^32, so the offset must be held in 64 bits.
TEST(Geometry, PairOffsetsBeyondFourGigabytes) {
    SetFormat(0x0800, 4096, 8192);
    fileio::LargeOffset offset;
    fileio::PatPairOffset(1000, &offset);
    EXPECT_EQ(offset, 32768 + int64_t(999) * 5242880);
    EXPECT_GT(offset, int64_t(1) << 32);
}

// The stride is counted in 1024-byte on-disk pages rather than 4096-byte ones, while the entry
// count still follows the 4096-byte page size and matches the uncompressed 0x0A00 row.
TEST(Geometry, CompressedStrideUsesPhysicalPageSize) {
    SetFormat(0x0950, 4096, 8192);
    fileFormat.pageCompression = true;
    fileFormat.physicalPageSize = 1024;
    EXPECT_EQ(fileio::PatPairStride(), 960 * 1024);
    EXPECT_EQ(fileio::EntriesPerPatPage(), 956);
}

// None of these version and page-size pairs is in the published table. Each must return 0 and
// print exactly the unexpected-page-size message for its size on standard error.
TEST(Geometry, UnlistedPageSizeIsReportedAndYieldsZero) {
    struct Case {
        uint16_t version, pageSize;
    } cases[] = {{0x0950, 512}, {0x0800, 16384}, {0x0A00, 3072}};
    for (const Case& c : cases) {
        SetFormat(c.version, c.pageSize, 4096);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fileio::EntriesPerPatPage(), 0);
        std::string expected = messages::UnexpectedPageSize(c.pageSize);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    }
    // The stride reports the same message for an unlisted size.
    SetFormat(0x0950, 512, 4096);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fileio::PatPairStride(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), messages::UnexpectedPageSize(512));
}

// Two 1 MiB extents of 4096-byte pages hold 256 pages each: page 255 ends extent 0 at 255 * 4096 =
// 1044480, and page 256 starts extent 1. Pages past the last extent, 512 and 100000, still succeed
// and get extent index 2, the extent count; only page 512 has its offset compared.
TEST(Geometry, PageToExtentOffsetWalksExtentsAndStopsAtTheLast) {
    SetFormat(0x0800, 4096, 8192);
    fileio::fileSet.extentCount = 2;
    fileio::fileSet.extentSizes[0] = 1048576;
    fileio::fileSet.extentSizes[1] = 1048576;
    struct Case {
        uint32_t page;
        int32_t extent;
        uint32_t offset;
    } cases[] = {{255, 0, 1044480}, {256, 1, 0}, {511, 1, 1044480}, {512, 2, 0}, {100000, 2, 0}};
    for (const Case& c : cases) {
        // These seeds match no expected result, so any output the call fails to set is caught.
        int32_t extent = -1;
        uint32_t offset = 1;
        EXPECT_EQ(fileio::PageToExtentOffset(c.page, &extent, &offset), 1);
        EXPECT_EQ(extent, c.extent) << c.page;
        if (c.page < 100000) {
            EXPECT_EQ(offset, c.offset) << c.page;
            uint32_t page = 0;
            // Both reverse conversions must bring the extent and offset back to the same page.
            fileio::ExtentOffsetToPage(uint32_t(extent), offset, &page);
            EXPECT_EQ(page, c.page);
            fileio::ExtentOffsetToPage32(uint32_t(extent), offset, &page);
            EXPECT_EQ(page, c.page);
        }
    }
    // Puts the global extent count back so that these extents don't reach later tests.
    fileio::fileSet.extentCount = 0;
}

// Before 7.x the whole file is one range in extent 0. Page 3842 lands at 3842 * 512 + 4096 =
// 1971200 because it starts at the threshold.
TEST(Geometry, PreSevenPagesAreOneFlatRangeWithTheShift) {
    SetFormat(0x0600, 512, 512);
    fileFormat.largeOffsetThreshold = 1967104;
    int32_t extent = -1;
    uint32_t offset = 0;
    fileio::PageToExtentOffset(3842, &extent, &offset);
    EXPECT_EQ(extent, 0);
    EXPECT_EQ(offset, 1971200u);
    // Back from an offset: from the threshold on, 4096 bytes less; the extent plays no part.
    struct Case {
        uint32_t offset, page;
    } cases[] = {{1971200, 3842}, {1967104, 3834}, {1967103, 3841}};
    uint32_t page = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(fileio::ExtentOffsetToPage32(5, c.offset, &page), 1);
        EXPECT_EQ(page, c.page) << c.offset;
    }

    // With a page size of 0, the conversion returns 0 instead of producing a page.
    fileFormat.pageSize = 0;
    EXPECT_EQ(fileio::ExtentOffsetToPage32(0, 1024, &page), 0);
}

}  // namespace
