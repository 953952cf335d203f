// The file set and positioned I/O on real files: naming, extents, failures, the trace lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "fileio/direct_io.h"
#include "fileio/positioned_io.h"
#include "platform/file_api.h"
#include "tests/fileio/open_set.h"
#include "tests/support/messages.h"

namespace {

using fileio::fileSet;

// Creates or truncates the file and writes the bytes.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A pre-6 file set whose extents have the given sizes: the FCR needs only the first 512 bytes.
fixture::SetSpec OldSet(std::vector<uint64_t> extentSizes, uint64_t tail) {
    fixture::SetSpec setSpec;
    setSpec.version = 0x0500;
    setSpec.oldLayout = true;
    setSpec.pageSize = 512;
    // Each listed size becomes one leading extent and the tail becomes the last extent, so
    // OldSet({1000}, 1024) gives a 1000-byte data.dat and a 1024-byte data.^01.
    setSpec.extentSizes = std::move(extentSizes);
    setSpec.tailBytes = tail;
    return setSpec;
}

class FileSetOpen : public FileSetTest {};

// The stem runs up to the last dot of the name; extensions add ".^01" onward and the delta adds
// ".^^^". A name without a dot is kept whole. Open returns the number of extents opened, 2 here,
// and the delta gets its own line and its size, 5 for "delta".
TEST_F(FileSetOpen, DerivesExtensionAndDeltaNamesFromTheStem) {
    struct Case {
        std::string base, extension, delta;
    } cases[] = {
        {"data.dat", "data.^01", "data.^^^"},
        {"a.b.dat", "a.b.^01", "a.b.^^^"},
        {"file", "file.^01", "file.^^^"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        fixture::Build(OldSet({}, 0)).Write(dir, c.base);
        WriteFile(dir + "/" + c.extension, std::string(512, 'x'));
        WriteFile(dir + "/" + c.delta, "delta");
        EXPECT_EQ(Open(dir + "/" + c.base), 2);
        EXPECT_EQ(opened.err, messages::DeltaLine);
        EXPECT_EQ(fileSet.deltaSize, 5);
        fileio::CloseFileSet();
    }
}

// "file" has no dot, so the last dot of the whole path, in "old.dir", ends the stem. The extension
// is therefore looked for as dir + "/old.^01", beside the subdirectory.
TEST_F(FileSetOpen, CutsTheStemInTheDirectoryNameWhenTheFileHasNoDot) {
    std::string sub = dir + "/old.dir";
    mkdir(sub.c_str(), 0755);
    fixture::Build(OldSet({}, 0)).Write(sub, "file");
    WriteFile(dir + "/old.^01", std::string(700, 'x'));
    EXPECT_EQ(Open(sub + "/file"), 2);
    EXPECT_EQ(fileSet.extentSizes[1], 700);
}

// Open returns 2: data.^03 is never reached because data.^02 is missing, and the gap prints
// nothing.
TEST_F(FileSetOpen, StopsAtTheFirstMissingExtension) {
    std::string base = Write(OldSet({}, 0));
    WriteFile(dir + "/data.^01", "1");
    WriteFile(dir + "/data.^03", "3");
    EXPECT_EQ(Open(base), 2);
    EXPECT_EQ(opened.out + opened.err, "");
}

// Although 128 extension files exist, Open returns 128: the base and 127 extensions, the last at
// ".^7f". The check for data.^0a only confirms that the fixture names extensions in lowercase hex.
TEST_F(FileSetOpen, OpensAtMostOneHundredTwentySevenExtensions) {
    std::string base = Write(OldSet({}, 0));
    for (unsigned k = 1; k <= 128; ++k) {
        WriteFile(dir + "/" + fixture::ExtensionName("data.dat", k), "");
    }
    EXPECT_EQ(Open(base), 128);
    EXPECT_TRUE(std::ifstream(dir + "/data.^0a").good());
}

// Only whole 512-byte sectors count: 1000 bytes give 1 and 1024 give 2.
TEST_F(FileSetOpen, CountsWholeSectors) {
    std::string base = Write(OldSet({1000}, 1024));
    EXPECT_EQ(Open(base), 2);
    EXPECT_EQ(fileSet.extentSizes[0], 1000);
    EXPECT_EQ(fileSet.totalSectors, 1u + 2u);
}

// The base open fails with errno 2, yet the delta file is still opened and reported.
TEST_F(FileSetOpen, MissingBaseFileIsReportedAndTheDeltaStillOpens) {
    WriteFile(dir + "/data.^^^", "d");
    std::string base = dir + "/data.dat";
    EXPECT_EQ(Open(base), 0);
    EXPECT_EQ(opened.err,
              messages::FailedOpen(base, 2, "No such file or directory\n") + messages::DeltaLine);
}

// With the trace on, the open steps go to stderr and the positioning and page count go to stdout.
// The missing extension is traced as a failure with errno 2, which ends the scan.
TEST_F(FileSetOpen, TracesEveryStepOfTheOpen) {
    std::string base = Write(OldSet({}, 0));
    fileio::TraceEnabled = true;
    EXPECT_EQ(Open(base), 1);
    std::string stem = dir + "/data";
    EXPECT_EQ(opened.err, "Opening File <" + base + ">\r\nOpening File <" + base +
                              ">...Opened\r\nOpening File <" + stem +
                              ".^01>...Failed (2), No such file or directory\nOpening File <" +
                              stem + ".^^^>...Loading FCR\r\nFile Version Found = 0500\n");
    EXPECT_EQ(opened.out,
              "Attempting to set position to Extent 00, Offset 00000000:00000000\n"
              "Found 0 pages in file.\n");
    fileio::CloseFileSet();
    // With the trace still on, a close prints its line even though the set was already closed.
    EXPECT_EQ(Capture([] { fileio::CloseFileSet(); }).err, "Closing all files...\r\n");
}

TEST_F(FileSetOpen, RefusesNamesTooLongForTheSet) {
    std::string longest(250, 'n');  // the stem may take 250, leaving room for ".^7f"
    // The name buffer holds 254 characters: a 255-character name is refused even where its stem
    // would fit.
    for (const std::string& name :
         {std::string(255, 'n'), longest + "x.dat", longest + "x", longest + ".data"}) {
        // Each name fails: the 255-character name exceeds the 254 the buffer holds, "x.dat" and
        // "x" give a 251-character stem, and ".data" brings the full name to 255 even though its
        // stem is 250.
        EXPECT_EQ(Open(name), 0);
        EXPECT_NE(opened.err.find("the name is too long"), std::string::npos) << opened.err;
    }
}

// A FIFO fails with errno 22 and a directory with 21, each with its own text.
TEST_F(FileSetOpen, RefusesWhatIsNotARegularFile) {
    std::string fifo = dir + "/fifo.dat";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(Open(fifo), 0);
    EXPECT_EQ(opened.err, messages::FailedOpen(fifo, 22, "Not a regular file\n"));
    EXPECT_EQ(Open(dir), 0);
    EXPECT_EQ(opened.err, messages::FailedOpen(dir, 21, "Is a directory\n"));
}

// A directory in place of data.^01 ends the scan. The base alone is opened, and the failure is
// printed even with the trace off.
TEST_F(FileSetOpen, AnExtensionThatCannotBeOpenedEndsTheScanWithItsMessage) {
    std::string base = Write(OldSet({}, 0));
    mkdir((dir + "/data.^01").c_str(), 0755);
    EXPECT_EQ(Open(base), 1);
    EXPECT_EQ(opened.err, messages::FailedOpen(dir + "/data.^01", 21, "Is a directory\n"));
}

// The other handle holds the file read-write and shares only reading, so a plain open reports
// errno 16, while a ReadShared open succeeds.
TEST_F(FileSetOpen, AFileHeldForWritingElsewhereIsInUse) {
    std::string base = Write(OldSet({}, 0));
    platform::SystemError error;
    platform::FileHandle other = platform::OpenExisting(base.c_str(), platform::Access::ReadWrite,
                                                        platform::Share::Read, &error);
    ASSERT_NE(other, platform::InvalidHandle);
    EXPECT_EQ(Open(base), 0);
    EXPECT_EQ(opened.err,
              messages::FailedOpen(base, 16, "The file is in use by another process\n"));
    EXPECT_EQ(Open(base, fileio::ReadShared), 1);
    platform::CloseFile(other, &error);
}

class PositionedIo : public FileSetTest {
protected:
    // Extents of 1000, 0 and 2000 bytes.
    void SetUp() override {
        FileSetTest::SetUp();
        fixture::FileSetImage image = fixture::Build(OldSet({1000, 0}, 0));
        image.SetLength(3000);
        // The 'b' fill marks every byte of extent 2, so reads there can be told apart from the
        // rest.
        image.Poke(1000, std::string(2000, 'b'));
        ASSERT_EQ(Open(image.Write(dir)), 3);
    }
};

// Logical offsets run over the extents as one range: 999 is in extent 0, 1000 goes straight to
// extent 2 past the empty extent 1, and 3000 is past the end and fails with extent 3. The 99
// preset shows the extent is written even on failure.
TEST_F(PositionedIo, SeeksThroughTheExtentsAsOneRange) {
    struct Case {
        fileio::LargeOffset offset;
        int result;
        uint16_t extent;
    } cases[] = {{0, 1, 0}, {999, 1, 0}, {1000, 1, 2}, {2999, 1, 2}, {3000, 0, 3}};
    for (const Case& c : cases) {
        uint16_t extent = 99;
        EXPECT_EQ(fileio::SeekLogical(c.offset, &extent), c.result) << c.offset;
        EXPECT_EQ(extent, c.extent) << c.offset;
    }
    fileio::TraceEnabled = true;
    uint16_t extent;
    // Extent 3 starts at 3000, so 3000 + 2^32 is traced as in-extent offset 00000001:00000000.
    // Sector 5 is logical byte 2560, which is 1560 = 0x618 into extent 2.
    Captured traced = Capture([&] { fileio::SeekLogical(3000 + (int64_t(1) << 32), &extent); });
    EXPECT_EQ(traced.out, "Attempting to set position to Extent 03, Offset 00000001:00000000\n");
    traced = Capture([&] { fileio::SeekSector(5, &extent); });
    EXPECT_EQ(traced.out, "Attempting to set position to Extent 02, Offset 00000000:00000618\n");
}

// 950 + 100 would cross from extent 0 into extent 2, so that read fails. Sector 2 is byte 1024, 24
// bytes into extent 2. 2950 + 100 runs past 3000.
TEST_F(PositionedIo, ReadsOnlyWhatOneExtentHolds) {
    char buffer[100];
    EXPECT_EQ(fileio::ReadAt(950, buffer, 100), 0);
    EXPECT_EQ(fileio::ReadAt(1000, buffer, 100), 1);
    EXPECT_EQ(std::string(buffer, 100), std::string(100, 'b'));
    EXPECT_EQ(fileio::ReadAtSector(2, buffer, 100), 1);
    EXPECT_EQ(fileio::ReadAt(2950, buffer, 100), 0);
}

TEST_F(PositionedIo, ReadAheadAdviceMovesNoFilePointerAndPrintsNothing) {
    uint16_t extent = 99;
    // Seeking to 1010 leaves extent 2's file pointer at 10, which the advice below must not move.
    ASSERT_EQ(fileio::SeekLogical(1010, &extent), 1);
    fileio::TraceEnabled = true;
    // The advice prints nothing even with the trace on, and extent 0's pointer stays at 1000,
    // where the open left it.
    Captured printed = Capture([] {
        fileio::AdviseRead(900, 2100);  // across all three extents, to the end
        fileio::AdviseRead(2500, 4096);
    });
    fileio::TraceEnabled = false;
    EXPECT_EQ(printed.out + printed.err, "");
    // Where the seek left extent 2, and where the open's size query left the others.
    EXPECT_EQ(lseek(int(fileSet.extentHandles[2]), 0, SEEK_CUR), 10);
    EXPECT_EQ(lseek(int(fileSet.extentHandles[0]), 0, SEEK_CUR), 1000);
}

TEST_F(PositionedIo, WritesInsideTheRangeAndGrowsOnlyTheLastExtent) {
    // A write starting at 3000, the exact end of the range, is refused.
    EXPECT_EQ(fileio::WriteAt(3000, "x", 1), 0);
    // A write starting inside the range may run past its end: it grows data.^02 from 2000 to 1990
    // + 16 = 2006 bytes.
    EXPECT_EQ(fileio::WriteAt(2990, "0123456789abcdef", 16), 1);
    // Sector 1 is logical byte 512, which lies in data.dat.
    EXPECT_EQ(fileio::WriteAtSector(1, "S", 1), 1);
    fileio::CloseFileSet();
    struct stat info;
    stat((dir + "/data.^02").c_str(), &info);
    EXPECT_EQ(info.st_size, 2006);
    std::ifstream in(dir + "/data.^02", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.substr(1990), "0123456789abcdef");
    EXPECT_EQ(fixture::TakeSnapshot(dir).files["data.dat"].data.begin()->second[512], 'S');
}

}  // namespace
