// Direct transfers on real file sets: reads and writes in a named extent, the uniform-extent
// write, page slots, header blocks and reads from the delta file, with their trace lines.
#include "fileio/direct_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fileio/records.h"
#include "tests/fileio/open_set.h"
#include "tests/fileio/page_bytes.h"
#include "tests/support/fixture.h"

namespace {

using fileio::PageHeaderBlock;

// Fixture for the direct-transfer tests. Its helpers read the files under dir directly, so each
// expectation checks the bytes on disk rather than only what the functions under test report.
class DirectIo : public FileSetTest {
protected:
    // Returns at most length bytes from offset in the named file of the set. If the file is
    // shorter, missing or the seek fails, the string comes back shorter or empty, so a comparison
    // with expected bytes fails instead of matching zero padding.
    std::string FileBytes(const std::string& name, uint64_t offset, size_t length) const {
        std::ifstream file(dir + "/" + name, std::ios::binary);
        file.seekg(std::streamoff(offset));
        std::string bytes(length, '\0');
        file.read(bytes.data(), std::streamsize(length));
        return bytes.substr(0, size_t(file.gcount()));
    }

    // Diffs a snapshot taken earlier against the directory now. The write cases below expect one
    // change per written byte, for example four for "WXYZ", and none when a call is refused.
    std::vector<fixture::Change> ChangesSince(const fixture::Snapshot& before) const {
        return fixture::Diff(before, fixture::TakeSnapshot(dir));
    }
};

// An 8.x set with 1024-byte pages in three extents of 8192 bytes: data.dat, data.^01, data.^02.
fixture::FileSetImage ThreeExtents() {
    fixture::SetSpec setSpec;
    setSpec.version = 0x0800;
    setSpec.pageSize = 1024;
    setSpec.patCounters = {{1, 2}};
    setSpec.tailBytes = 12288;
    setSpec.extentSizes = {8192, 8192};
    return fixture::Build(setSpec);
}

// A version 0x0950 set of 4096-byte pages stored compressed in 1024-byte physical pages. It is
// used to show that whole-page writes are refused on compressed files while header writes still go
// through.
fixture::FileSetImage Compressed950() {
    fixture::SetSpec setSpec;
    setSpec.version = 0x0950;
    setSpec.pageSize = 4096;
    setSpec.compressed = true;
    setSpec.physicalPageSize = 1024;
    setSpec.tailBytes = 8192;
    return fixture::Build(setSpec);
}

TEST_F(DirectIo, ExtentReadsStayInTheNamedExtent) {
    fixture::FileSetImage image = ThreeExtents();
    // Extents 0 and 1 hold 8192 bytes each, so image offset 16384 + 100 is offset 100 of data.^02,
    // extent 2.
    image.Poke(16384 + 100, "in extent two");
    OpenImage(image);
    // The positioning trace is on only for the captured calls and is turned off right after, so
    // later calls print nothing.
    fileio::TraceEnabled = true;

    char buffer[16] = {};
    std::string out = Capture([&] {
                          // The arguments are offset, buffer, length and extent. The trace prints
                          // the in-extent offset as high and low 32-bit halves in hex, so 100
                          // shows as 00000000:00000064.
                          EXPECT_EQ(fileio::ReadInExtent(100, buffer, 13, 2), 1);
                          // The set has only extents 0 to 2, so positioning in extent 3 fails, yet
                          // its trace line is still expected.
                          EXPECT_EQ(fileio::SeekInExtent(0, 3), 0);
                      }).out;
    fileio::TraceEnabled = false;
    EXPECT_EQ(Bytes(buffer, 13), "in extent two");
    EXPECT_EQ(out,
              "Attempting to set position to Extent 02, Offset 00000000:00000064\n"
              "Attempting to set position to Extent 03, Offset 00000000:00000000\n");
    // A read never goes on into the next extent.
    EXPECT_EQ(fileio::ReadInExtent(8190, buffer, 4, 0), 0);
}

// One WriteAtUniform case: the logical offset, the expected result, the file and in-file offset
// where the four bytes should land (unused when refused), and the extent and offset text expected
// in the trace.
struct UniformCase {
    fileio::LargeOffset offset;
    int result;
    const char* file;
    uint64_t inExtent;
    const char* trace;
};

// The extent is the offset divided by the first extent's size, 8192, and the remainder is the
// in-extent offset: 16384 + 8188 gives extent 2, offset 8188, 0x1ffc. A four-byte write must end
// at or before 8192 in that extent, so 8188 fits exactly and 8190 does not. Offset 24576 names the
// absent extent 3, and -4 is traced as its 64-bit two's complement halves and refused.
TEST_F(DirectIo, WriteAtUniformSteppingByTheFirstExtentsSize) {
    OpenImage(ThreeExtents());
    fileio::TraceEnabled = true;
    const UniformCase cases[] = {
        // Ends exactly at extent 0's end, and stays there.
        {8188, 1, "data.dat", 8188, "Extent 00, Offset 00000000:00001ffc"},
        {8192, 1, "data.^01", 0, "Extent 01, Offset 00000000:00000000"},
        // Crossing into the next extent would grow this one and shift every later offset.
        {8190, 0, nullptr, 0, "Extent 00, Offset 00000000:00001ffe"},
        {8192 + 8190, 0, nullptr, 0, "Extent 01, Offset 00000000:00001ffe"},
        {16384 + 8188, 1, "data.^02", 8188, "Extent 02, Offset 00000000:00001ffc"},
        {24576, 0, nullptr, 0, "Extent 03, Offset 00000000:00000000"},
        {-4, 0, nullptr, 0, "Extent 00, Offset ffffffff:fffffffc"},
    };
    for (const UniformCase& c : cases) {
        // Labels any failure with the case's expected trace text.
        SCOPED_TRACE(c.trace);
        // A fresh snapshot per case lets a refused write be shown to leave every file untouched.
        const fixture::Snapshot before = fixture::TakeSnapshot(dir);
        std::string out =
            Capture([&] { EXPECT_EQ(fileio::WriteAtUniform(c.offset, "WXYZ", 4), c.result); }).out;
        // Every case, refused or not, prints exactly one positioning line, which for writes ends
        // with " for writing data!".
        EXPECT_EQ(out,
                  std::string("Attempting to set position to ") + c.trace + " for writing data!\n");
        const std::vector<fixture::Change> changes = ChangesSince(before);
        if (c.result == 0) {
            EXPECT_TRUE(changes.empty());
            continue;
        }
        // A successful case changes exactly the four bytes inExtent to inExtent + 3, starting in
        // the file the case names.
        ASSERT_EQ(changes.size(), 4u);
        EXPECT_EQ(changes.front().file, c.file);
        EXPECT_EQ(changes.front().offset, c.inExtent);
        EXPECT_EQ(changes.back().offset, c.inExtent + 3);
        EXPECT_EQ(FileBytes(c.file, c.inExtent, 4), "WXYZ");
    }
}

// ReadExtentPage takes an extent, an in-extent offset and a slot index, and reads one page of the
// set's page size, 1024 here, into that slot.
TEST_F(DirectIo, ExtentPageFillsTheNamedSlot) {
    fixture::FileSetImage image = ThreeExtents();
    const std::string page = Pattern(1024, 0x23);
    image.Poke(16384 + 1024, page);
    OpenImage(image);

    // Zeroing every slot first lets the read into slot 1 be shown to leave slot 0 alone.
    memset(fileio::pageSlots, 0, sizeof fileio::pageSlots);
    ASSERT_EQ(fileio::ReadExtentPage(2, 1024, 1), 1);
    EXPECT_EQ(Bytes(fileio::pageSlots[1], 1024), page);
    EXPECT_EQ(Bytes(fileio::pageSlots[0], 1024), std::string(1024, '\0'));
    // 7168 + 1024 = 8192, so this page ends exactly at the end of the extent.
    EXPECT_EQ(fileio::ReadExtentPage(2, 7168, 0), 1);  // the extent's last page
    EXPECT_EQ(Bytes(fileio::pageSlots[0], 1024), FileBytes("data.^02", 7168, 1024));

    // 7169 + 1024 = 8193 runs one byte past the extent, so the read is short and returns 0.
    EXPECT_EQ(fileio::ReadExtentPage(2, 7169, 0), 0);  // comes back short
    // Extent 3 does not exist in this set of three.
    EXPECT_EQ(fileio::ReadExtentPage(3, 0, 0), 0);
    // Slot 2 is refused even though the same page read into slot 1 above succeeded, so only slots
    // 0 and 1 are accepted.
    EXPECT_EQ(fileio::ReadExtentPage(2, 1024, 2), 0);
}

TEST_F(DirectIo, PageLargerThanASlotIsRefused) {
    // A 5.x file whose page-size byte says 32768.
    fixture::SetSpec setSpec;
    setSpec.version = 0x0500;
    setSpec.pageSize = 16384;
    setSpec.tailBytes = 32768;
    fixture::FileSetImage image = fixture::Build(setSpec);
    image.Poke(0x09, "\x80");
    OpenImage(image);
    // The poked byte must really give a 32768-byte page, or the refusals below would prove
    // nothing.
    ASSERT_EQ(fileio::fileFormat.pageSize, 32768);

    memset(fileio::pageSlots, 0, sizeof fileio::pageSlots);
    // Both slots refuse the oversized page and the whole slot array stays zero, so a refused read
    // copies nothing in part.
    EXPECT_EQ(fileio::ReadExtentPage(0, 0, 0), 0);
    EXPECT_EQ(fileio::ReadExtentPage(0, 0, 1), 0);
    EXPECT_EQ(Bytes(fileio::pageSlots, sizeof fileio::pageSlots),
              std::string(sizeof fileio::pageSlots, '\0'));
}

// A version and the header size expected for it: 8 bytes for 0x0950 and 16 for 0x0A00.
struct ExtentHeaderCase {
    uint16_t version;
    uint32_t headerSize;
};

// ReadExtentHeader puts the first h header bytes at block.bytes, leaves the rest of the 16-byte
// header area as it was, and puts the next two file bytes at block.bytes + 16. With h = 8, file
// bytes 0 to 7 land at 0 to 7, block bytes 8 to 15 keep 0xEE, and file bytes 8 and 9 land at 16
// and 17.
TEST_F(DirectIo, ExtentHeaderBlockAndItsWriteBack) {
    for (const ExtentHeaderCase& c : {ExtentHeaderCase{0x0950, 8}, ExtentHeaderCase{0x0A00, 16}}) {
        SCOPED_TRACE(c.headerSize);
        fixture::SetSpec setSpec;
        setSpec.version = c.version;
        setSpec.pageSize = 1024;
        setSpec.tailBytes = 2048;
        fixture::FileSetImage image = fixture::Build(setSpec);
        // The last 2048 bytes of the built file are the tail the spec asks for, and the header is
        // read and written there.
        const uint32_t at = uint32_t(image.Length() - 2048);
        const std::string content = Pattern(1024, 0x57);
        image.Poke(at, content);
        OpenImage(image);
        const uint32_t h = c.headerSize;

        // The 0xEE fill marks every byte the read is expected not to touch.
        PageHeaderBlock block = FilledBlock(0xEE);
        ASSERT_EQ(fileio::ReadExtentHeader(0, at, &block), 1);
        EXPECT_EQ(Bytes(block.bytes, h), content.substr(0, h));
        EXPECT_EQ(Bytes(block.bytes + h, 16 - h), std::string(16 - h, '\xEE'));
        EXPECT_EQ(Bytes(block.bytes + 16, 2), content.substr(h, 2));

        PageHeaderBlock written = FilledBlock(0x5A);
        // Only the h header bytes are written back. The 0x5A bytes at block.bytes + 16 never reach
        // the file, whose two bytes after the header keep their pattern content.
        ASSERT_EQ(fileio::WriteExtentHeader(0, at, &written), 1);
        EXPECT_EQ(FileBytes("data.dat", at, h + 2), std::string(h, '\x5A') + content.substr(h, 2));

        // The two bytes after the header must arrive too.
        const uint32_t end = uint32_t(image.Length());
        // At end - h - 1 the h header bytes still fit, but only one of the two following bytes
        // exists, so the read fails.
        EXPECT_EQ(fileio::ReadExtentHeader(0, end - h - 1, &block), 0);
        // The set is a single file, so extent 1 is refused for both reading and writing.
        EXPECT_EQ(fileio::ReadExtentHeader(1, at, &block), 0);
        EXPECT_EQ(fileio::WriteExtentHeader(1, at, &written), 0);
    }
}

// WriteExtentPage writes one whole page at an extent and offset: 1024 bytes into data.^01 at 1024
// here. Extent 3 does not exist.
TEST_F(DirectIo, ExtentPageWriteIsRefusedOnCompressedFiles) {
    OpenImage(ThreeExtents());
    const std::string page = Pattern(1024, 0x61);
    ASSERT_EQ(fileio::WriteExtentPage(1, 1024, page.data()), 1);
    EXPECT_EQ(FileBytes("data.^01", 1024, 1024), page);
    EXPECT_EQ(fileio::WriteExtentPage(3, 0, page.data()), 0);

    OpenImage(Compressed950());
    const std::string wholePage(4096, 'p');
    const fixture::Snapshot before = fixture::TakeSnapshot(dir);
    // On the compressed set the 4096-byte page write is refused, and the snapshot shows no byte
    // changed.
    EXPECT_EQ(fileio::WriteExtentPage(0, 32768, wholePage.data()), 0);
    EXPECT_TRUE(ChangesSince(before).empty());
    PageHeaderBlock block = FilledBlock(0x5A);
    // A header write on the same compressed set is accepted. Since the page write before it
    // changed nothing, the eight changed bytes are this write's 8-byte header for version 0x0950.
    ASSERT_EQ(fileio::WriteExtentHeader(0, 32768, &block), 1);
    EXPECT_EQ(ChangesSince(before).size(), 8u);
}

// ReadDeltaPage positions at page number times page size, here 3 × 4096 = 12288, 0x3000, while
// ReadDeltaAt takes a byte offset, 100, 0x64. Page 0x100000 gives 2^32, traced as
// 00000001:00000000, so the product is not cut to 32 bits; it lies past the 16384-byte delta file.
TEST_F(DirectIo, DeltaReadsAtPageOrByteOffset) {
    // An 8.x file with 4096-byte pages and a delta file of four such pages.
    fixture::SetSpec setSpec;
    setSpec.version = 0x0800;
    setSpec.pageSize = 4096;
    fixture::FileSetImage delta;
    const std::string content = Pattern(16384, 0x19);
    delta.Poke(0, content);
    // The delta file is written before the set is opened, so the open finds it.
    delta.Write(dir, fixture::DeltaName("data.dat"));
    OpenImage(fixture::Build(setSpec));
    fileio::TraceEnabled = true;

    // One byte longer than a page, so a 4097-byte request can be made below.
    char buffer[4097];
    std::string out = Capture([&] {
                          EXPECT_EQ(fileio::ReadDeltaPage(3, buffer, 16), 1);
                          EXPECT_EQ(fileio::ReadDeltaAt(100, buffer + 16, 8), 1);
                          EXPECT_EQ(fileio::ReadDeltaPage(0x100000, buffer, 16), 0);
                      }).out;
    EXPECT_EQ(Bytes(buffer, 16), content.substr(12288, 16));
    EXPECT_EQ(Bytes(buffer + 16, 8), content.substr(100, 8));
    EXPECT_EQ(out,
              "Attempting to set position to Delta File, Offset 00000000:00003000\n"
              "Attempting to set position to Delta File, Offset 00000000:00000064\n"
              "Attempting to set position to Delta File, Offset 00000001:00000000\n");

    // Short reads fail.
    fileio::TraceEnabled = false;
    // Page 3 spans 12288 to 16383, so 4097 bytes run one past the end; page 4 starts at the end
    // itself; 16380 + 8 = 16388 also overruns. Each short read returns 0.
    EXPECT_EQ(fileio::ReadDeltaPage(3, buffer, 4097), 0);
    EXPECT_EQ(fileio::ReadDeltaPage(4, buffer, 1), 0);
    EXPECT_EQ(fileio::ReadDeltaAt(16380, buffer, 8), 0);

    // Reopens the same spec in a fresh directory with no delta file, where both delta reads must
    // fail.
    fileio::CloseFileSet();
    fixture::RemoveDir(dir);
    dir = fixture::MakeTempDir();
    OpenImage(fixture::Build(setSpec));
    EXPECT_EQ(fileio::ReadDeltaPage(3, buffer, 16), 0);
    EXPECT_EQ(fileio::ReadDeltaAt(0, buffer, 16), 0);
}

}  // namespace
