// FCR loading on real files: recognition, version classes, the current copy, warnings, faults.
#include "fileio/fcr.h"

#include <fstream>

#include "fileio/bytes.h"
#include "tests/fileio/open_set.h"
#include "tests/support/messages.h"

namespace {

using fileio::fcrPagePair;
using fileio::fileFormat;

// A spec with only the version and page size set, everything else left at the fixture's defaults.
fixture::SetSpec SetOf(uint16_t version, uint16_t pageSize) {
    fixture::SetSpec setSpec;
    setSpec.version = version;
    setSpec.pageSize = pageSize;
    return setSpec;
}

class FcrLoad : public FileSetTest {
protected:
    // Writes the set with bytes changed at the start of FCR copy 0, and opens it.
    uint16_t OpenPoked(const fixture::SetSpec& setSpec, uint64_t at, const std::string& bytes) {
        // Returns the result of Open on the written set: 1 for a single-file set that loads, 0 on
        // refusal.
        fixture::FileSetImage image = fixture::Build(setSpec);
        image.Poke(at, bytes);
        return Open(image.Write(dir));
    }
    // Replaces data.dat with exactly these bytes, bypassing the builder, for files too short or
    // malformed for it to produce.
    void WriteRaw(const std::string& bytes) {
        std::ofstream(dir + "/data.dat", std::ios::binary) << bytes;
    }
};

// Each row pairs a version and page size with the FCR page size and field layout the loader must
// derive. Below 0x0800 the FCR page equals the page size, with 4-byte fields. From 0x0800 to
// 0x094F it is larger (512 gives 2048, 16384 gives 32768), with 6-byte fields. 0x0950 uses 8-byte
// fields and an 8-byte header, while 0x0951 and above keep 8-byte fields with a 16-byte header.
TEST_F(FcrLoad, ClassifiesEveryVersionClassAndPageSize) {
    struct Row {
        uint16_t version, pageSize, fcrPageSize;
        uint32_t usageOffset, headerSize;
    } rows[] = {
        {0x0600, 512, 512, 4, 4},     {0x0600, 4096, 4096, 4, 4},   {0x0700, 16384, 16384, 4, 4},
        {0x0800, 512, 2048, 6, 6},    {0x0800, 1024, 2048, 6, 6},   {0x0800, 1536, 3072, 6, 6},
        {0x0900, 2048, 4096, 6, 6},   {0x0800, 4096, 8192, 6, 6},   {0x0800, 8192, 8192, 6, 6},
        {0x094F, 16384, 32768, 6, 6}, {0x0950, 512, 4096, 8, 8},    {0x0950, 1024, 4096, 8, 8},
        {0x0950, 2048, 4096, 8, 8},   {0x0950, 4096, 8192, 8, 8},   {0x0950, 8192, 16384, 8, 8},
        {0x0950, 16384, 16384, 8, 8}, {0x0A00, 512, 1024, 8, 16},   {0x0A00, 1024, 2048, 8, 16},
        {0x0951, 1536, 3072, 8, 16},  {0x0B10, 8192, 16384, 8, 16}, {0x0D30, 16384, 16384, 8, 16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << row.version << std::dec << " " << row.pageSize);
        // Each row is written fresh and the set is closed before the next, so no state carries
        // over between rows.
        EXPECT_EQ(Open(Write(SetOf(row.version, row.pageSize))), 1);
        EXPECT_EQ(fileFormat.version, row.version);
        EXPECT_EQ(fileFormat.pageSize, row.pageSize);
        EXPECT_EQ(fileFormat.fcrPageSize, row.fcrPageSize);
        EXPECT_EQ(fileFormat.usageOffset, row.usageOffset);
        // pageIdLength is expected to equal usageOffset in every row.
        EXPECT_EQ(fileFormat.pageIdLength, row.usageOffset);
        EXPECT_EQ(fileFormat.pageHeaderSize, row.headerSize);
        fileio::CloseFileSet();
    }
}

// Either 'F' at byte 0 or 'C' at byte 1 is enough for the file to be recognised. Only when both
// differ, as in "XY", is it refused.
TEST_F(FcrLoad, RecognisesTheSignatureByEitherByte) {
    fixture::SetSpec setSpec = SetOf(0x0800, 4096);
    EXPECT_EQ(OpenPoked(setSpec, 0, "FX"), 1);
    fileio::CloseFileSet();
    EXPECT_EQ(OpenPoked(setSpec, 0, "XC"), 1);
    fileio::CloseFileSet();
    EXPECT_EQ(OpenPoked(setSpec, 0, "XY"), 0);
    EXPECT_EQ(opened.err, messages::NotBtrieve);
}

TEST_F(FcrLoad, RejectsShortOrUnreadableFiles) {
    // An 8.x FCR with 1024-byte pages puts copy 1 at 2048.
    auto fcr = [](size_t length) {
        // Builds a raw FCR of the given length: the "FC" signature, plus the page-size byte at
        // 0x2B and the version bytes at 0x4A that make it the 8.x, 1024-byte-page FCR named above.
        // Every other byte is 0x11.
        std::string bytes(length, '\x11');
        bytes.replace(0, 2, "FC");
        bytes[0x2B] = 4;
        bytes.replace(0x4A, 2, std::string("\x00\x08", 2));
        return bytes;
    };
    struct Case {
        std::string bytes;
        std::string message;
    } cases[] = {
        {std::string(511, '\0'), messages::NotBtrieve},
        {fcr(600), messages::NotBtrieveNoCopy1},
        {fcr(3000), messages::NotBtrieveShortCopy1},
    };
    // 511 bytes falls short of 512; 600 bytes stops before copy 1 at 2048; 3000 bytes holds only
    // 952 of copy 1's 2048 bytes. Each gives its own message.
    for (const Case& c : cases) {
        WriteRaw(c.bytes);
        EXPECT_EQ(Open(dir + "/data.dat"), 0);
        EXPECT_EQ(opened.err, c.message);
        fileio::CloseFileSet();
    }
    // Exactly 512 bytes, all zero, opens and gives version 0, so 512 is the shortest length
    // accepted.
    WriteRaw(std::string(512, '\0'));
    EXPECT_EQ(Open(dir + "/data.dat"), 1);
    EXPECT_EQ(fileFormat.version, 0);
}

// A stored version above 0x8000 is negated in 16 bits: 0x10000 - 0xF9B0 = 0x0650 and 0x10000 -
// 0x8001 = 0x7FFF, while 0x8000 comes out as 0x8000.
TEST_F(FcrLoad, StoredVersionsAboveHexEightThousandAreNegated) {
    struct Case {
        uint16_t stored, version;
    } cases[] = {{0xF9B0, 0x0650}, {0x8001, 0x7FFF}, {0x8000, 0x8000}};
    for (const Case& c : cases) {
        fixture::SetSpec setSpec = SetOf(c.version, 4096);
        setSpec.storedVersion = c.stored;
        EXPECT_EQ(Open(Write(setSpec)), 1);
        EXPECT_EQ(fileFormat.version, c.version);
        fileio::CloseFileSet();
    }
}

// u0 and u1 are the counters the fixture writes into copies 0 and 1. Equal counters keep copy 0.
// 0xFFFFFFFF against 0 keeps copy 0 and 0 against 0x80000000 picks copy 1, so the counters compare
// as plain unsigned values with no wrap-around.
TEST_F(FcrLoad, CopyOneIsCurrentOnlyWithTheHigherCounter) {
    struct Case {
        uint32_t u0, u1;
        int active;
    } cases[] = {{7, 7, 0}, {0xFFFFFFFF, 0, 0}, {1, 2, 1}, {0, 0x80000000, 1}};
    for (const Case& c : cases) {
        fixture::SetSpec setSpec = SetOf(0x0600, 1024);
        setSpec.fcrCounters = {c.u0, c.u1};
        EXPECT_EQ(Open(Write(setSpec)), 1);
        EXPECT_EQ(fcrPagePair.active, c.active) << c.u0 << " " << c.u1;
        fileio::CloseFileSet();
    }
}

TEST_F(FcrLoad, PreSixFilesReadOnlyCopyZero) {
    // Cutting the file to 512 bytes leaves only copy 0 to read. It opens with copy 0 current, and
    // the page count 0x00010002 is taken as stored, without the half swap checked below.
    fixture::SetSpec setSpec = SetOf(0x0500, 512);
    setSpec.oldLayout = true;
    setSpec.pageCount = 0x00010002;
    setSpec.fcrCounters = {1, 9};
    fixture::FileSetImage image = fixture::Build(setSpec);
    image.SetLength(512);
    EXPECT_EQ(Open(image.Write(dir)), 1);
    EXPECT_EQ(fcrPagePair.active, 0);
    EXPECT_EQ(fileFormat.pageCount, 0x00010002u);
}

// Bytes 01 00 02 00 at 0x26, read little-endian, are 0x00020001 = 131073, as 0x0A00 expects.
// 0x0950 expects 65538 = 0x00010002, the 16-bit halves swapped.
TEST_F(FcrLoad, PageCountHalvesAreSwappedUpToNinePointFifty) {
    for (uint16_t version : {uint16_t(0x0950), uint16_t(0x0A00)}) {
        fixture::SetSpec setSpec = SetOf(version, 4096);
        OpenPoked(setSpec, 0x26, std::string("\x01\x00\x02\x00", 4));
        EXPECT_EQ(fileFormat.pageCount, version == 0x0950 ? 65538u : 131073u);
        fileio::CloseFileSet();
    }
}

// At 0x0950 the compression flag the fixture sets is honoured, giving 1024-byte physical pages and
// the compression warning.
TEST_F(FcrLoad, CompressionFlagIsReadWhereTheVersionKeepsIt) {
    const std::string warning = messages::CompressionWarning;
    fixture::SetSpec setSpec = SetOf(0x0950, 4096);
    setSpec.compressed = true;
    setSpec.physicalPageSize = 1024;
    EXPECT_EQ(Open(Write(setSpec)), 1);
    EXPECT_TRUE(fileFormat.pageCompression);
    EXPECT_EQ(fileFormat.physicalPageSize, 1024);
    EXPECT_EQ(opened.out, warning);
    fileio::CloseFileSet();

    // The bit at 0x9C has no effect at 0x0950: the file counts as uncompressed and the physical
    // page size equals the 4096-byte page size.
    setSpec.compressed = false;  // the fixture sets the bit at 0x9C instead
    EXPECT_EQ(Open(Write(setSpec)), 1);
    EXPECT_FALSE(fileFormat.pageCompression);
    EXPECT_EQ(fileFormat.physicalPageSize, 4096);
    EXPECT_EQ(opened.out, "");
    fileio::CloseFileSet();

    // At 0x0A00 the compression warning is followed by the version warning, in that order.
    setSpec.version = 0x0A00;
    setSpec.compressed = true;
    EXPECT_EQ(Open(Write(setSpec)), 1);
    EXPECT_TRUE(fileFormat.pageCompression);
    EXPECT_EQ(opened.out, warning + messages::VersionWarning("10.00"));
}

// 0x0950 gets no warning, and each newer version gets one carrying its own version text.
TEST_F(FcrLoad, WarnsAboutNewerVersions) {
    struct Case {
        uint16_t version;
        std::string warning;
    } cases[] = {
        {0x0950, ""},
        {0x0A00, messages::VersionWarning("10.00")},
        {0x0B10, messages::VersionWarning("11.10")},
        {0x0D30, messages::VersionWarning("16")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Open(Write(SetOf(c.version, 4096))), 1);
        EXPECT_EQ(opened.out, c.warning);
        fileio::CloseFileSet();
    }
}

// A name stored in clear, printable from space to '~' and padded with zeros, is shown decoded as
// well; any other stored form only as it is stored.
TEST_F(FcrLoad, TracesPageCountAndOwnerName) {
    struct Case {
        std::string stored, hex;
        bool decoded;
    } cases[] = {
        {std::string("secret\0\0\0", 9), "736563726574000000", true},
        {std::string(" ~~~~~~~~", 9), "207e7e7e7e7e7e7e7e", true},
        {std::string("sec\x7Fret\0\0", 9), "7365637f7265740000", false},
        {std::string("sec\x1Fret\0\0", 9), "7365631f7265740000", false},
        {std::string("sec\0ret\0\0", 9), "736563007265740000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        fixture::SetSpec setSpec = SetOf(0x0600, 1024);
        setSpec.pageCount = 42;
        setSpec.ownerName = true;
        fixture::FileSetImage image = fixture::Build(setSpec);
        image.Poke(0x2E, c.stored);
        // Copy 1's name bytes differ from every case, and the expected lines show only copy 0's.
        image.Poke(1024 + 0x2E, std::string("\x81\x82\x83\x84\x85\x86\x87\x88\x89", 9));
        // Closes any set left by the previous case before opening this one with the trace on.
        fileio::CloseFileSet();
        fileio::TraceEnabled = true;
        EXPECT_EQ(Open(image.Write(dir)), 1);
        fileio::TraceEnabled = false;
        EXPECT_TRUE(fileFormat.ownerNamePresent);
        // The two positionings are at copy 0 and at copy 1, 0x400 = 1024 bytes in, since a 0x0600
        // set with 1024-byte pages has 1024-byte FCR pages. Both name lines end in "\r\n".
        EXPECT_EQ(opened.out,
                  "Attempting to set position to Extent 00, Offset 00000000:00000000\n"
                  "Attempting to set position to Extent 00, Offset 00000000:00000400\n"
                  "Found 42 pages in file.\n"
                  "Encoded Owner Name: " +
                      c.hex + "\r\n" + (c.decoded ? "Decoded Owner Name: " + c.hex + "\r\n" : ""));
    }
}

// Only versions 0x0600 to 0x06FF get a threshold that grows with the page size, from 1967104 at
// 512 to 125837312 at 4096. 8192-byte pages get 0xFFFFFFFF, as do 0x05FF and 0x0700.
TEST_F(FcrLoad, SetsTheLargeOffsetThresholdForSixXOnly) {
    struct Case {
        uint16_t version, pageSize;
        uint32_t threshold;
    } cases[] = {
        {0x0600, 512, 1967104},     {0x06FF, 1024, 7866368},    {0x0600, 1536, 17697792},
        {0x0600, 2048, 31461376},   {0x0600, 2560, 49157120},   {0x0600, 3072, 70785024},
        {0x0600, 3584, 96345088},   {0x0600, 4096, 125837312},  {0x0600, 8192, 0xFFFFFFFF},
        {0x05FF, 4096, 0xFFFFFFFF}, {0x0700, 4096, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        // SetLargeOffsetThreshold is called with no file open, so the state is reset and only the
        // version and page size are set before each case.
        fileio::ResetState();
        fileFormat.version = c.version;
        fileFormat.pageSize = c.pageSize;
        fileio::SetLargeOffsetThreshold();
        EXPECT_EQ(fileFormat.largeOffsetThreshold, c.threshold) << c.version << " " << c.pageSize;
    }
}

// The rest of copy 0 is read on from where the first read ended: the loader still positions
// only twice, at copy 0 and at copy 1.
TEST_F(FcrLoad, HoldsCopyZeroInFullWhereItOutrunsTheFirstRead) {
    // 16384-byte pages of an 8.x file make control pages of 32768 bytes.
    fixture::SetSpec setSpec = SetOf(0x0800, 16384);
    fixture::FileSetImage image = fixture::Build(setSpec);
    fileio::TraceEnabled = true;
    EXPECT_EQ(Open(image.Write(dir)), 1);
    fileio::TraceEnabled = false;
    ASSERT_EQ(fileFormat.fcrPageSize, 32768);
    // Only two positioning lines are expected, at 0 and at 0x8000 = 32768 where copy 1 starts,
    // even though copy 0 fills all 32768 bytes.
    EXPECT_EQ(opened.out,
              "Attempting to set position to Extent 00, Offset 00000000:00000000\n"
              "Attempting to set position to Extent 00, Offset 00000000:00008000\n"
              "Found " +
                  std::to_string(fileFormat.pageCount) + " pages in file.\n");
    // The held copy 0 must equal the first 32768 bytes on disk, byte for byte.
    fixture::Snapshot disk = fixture::TakeSnapshot(dir);
    const std::vector<uint8_t>& bytes = disk.files["data.dat"].data.begin()->second;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 32768, fcrPagePair.image[0]));
}

// A copy is written back whole into the file it starts in; one that spills into the next
// extension file could not go back where it was read.
TEST_F(FcrLoad, RefusesACopyZeroThatSpillsIntoAnExtension) {
    // extentSizes {1000} makes data.dat 1000 bytes, while copy 0 of this set takes 2048. The copy
    // would therefore run into data.^01, and the open is refused.
    fixture::SetSpec setSpec = SetOf(0x0800, 1024);
    setSpec.extentSizes = {1000};
    EXPECT_EQ(Open(Write(setSpec)), 0);
    EXPECT_EQ(opened.err, messages::NotBtrieveShortCopy1);
}

TEST_F(FcrLoad, RefusesPageSizesWhoseControlPagesCannotBeHeld) {
    fixture::SetSpec setSpec = SetOf(0x0800, 4096);
    // The byte at 0x2B sets the page size. Zero is refused by name, and 0x41 gives control pages
    // of 33280 bytes, above the 32768 a copy may take.
    EXPECT_EQ(OpenPoked(setSpec, 0x2B, std::string(1, '\0')), 0);
    EXPECT_EQ(opened.err, "Not a supported Btrieve File: its page size is 0!\n");
    fileio::CloseFileSet();
    EXPECT_EQ(OpenPoked(setSpec, 0x2B, "\x41"), 0);
    EXPECT_EQ(opened.err,
              "Not a supported Btrieve File: its control pages of 33280 bytes are larger than "
              "32768 bytes!\n");
}

}  // namespace
