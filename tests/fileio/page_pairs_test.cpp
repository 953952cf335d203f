// PAT pairs and control pairs on real files: loading, the current-copy rule, the page-identity
// check, writing back in place, and single PAT entries.
#include "fileio/page_pairs.h"

#include <cstring>

#include "fileio/bytes.h"
#include "fileio/control_services.h"
#include "tests/fileio/open_set.h"
#include "tests/support/messages.h"

namespace {

using fileio::fileSet;
using fileio::patPagePair;

// Builds a set of the given version and page size with one PAT pair per element of counters; each
// element holds the usage counters of copy 0 and copy 1.
fixture::SetSpec SetOf(uint16_t version, uint16_t pageSize,
                       std::vector<std::array<uint32_t, 2>> counters) {
    fixture::SetSpec setSpec;
    setSpec.version = version;
    setSpec.pageSize = pageSize;
    setSpec.patCounters = std::move(counters);
    return setSpec;
}

// Adds Load, which keeps in loaded what each LoadPatPair call prints, separate from the output of
// Open.
class PagePairs : public FileSetTest {
protected:
    int Load(uint32_t pair) {
        int result = 0;
        loaded = Capture([&] { result = fileio::LoadPatPair(pair); });
        return result;
    }
    Captured loaded;
};

// The choice is a plain unsigned comparison with ties going to copy 1. Counters of 7 and 7 pick
// copy 1 though the trace prints ">", and 0xFFFFFFFF beats 0. The seek offset 0x8000 = 32768 is
// where pair 1 of an 8.x file with 4096-byte pages begins.
TEST_F(PagePairs, CopyOneIsCurrentWhenItsCounterIsHigherOrEqual) {
    struct Case {
        uint32_t u0, u1;
        int active;
        const char* trace;
    } cases[] = {
        {7, 7, 1, "Usage 0 (00000007) > Usage 1 (00000007) [Loaded PAT Pair 1]\n"},
        {5, 3, 0, "Usage 0 (00000005) > Usage 1 (00000003) [Loaded PAT Pair 1]\n"},
        {3, 5, 1, "Usage 0 (00000003) < Usage 1 (00000005) [Loaded PAT Pair 1]\n"},
        {0xFFFFFFFF, 0, 0, "Usage 0 (ffffffff) > Usage 1 (00000000) [Loaded PAT Pair 1]\n"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Open(Write(SetOf(0x0800, 4096, {{c.u0, c.u1}}))), 1);
        // Tracing is on only around the load, so the expected text holds just the seek and the
        // comparison. The set is closed each time so that the next case opens its own.
        fileio::TraceEnabled = true;
        EXPECT_EQ(Load(1), 1);
        EXPECT_EQ(patPagePair.active, c.active);
        EXPECT_EQ(
            loaded.err,
            std::string("(1)Seeking PAT Pair 1 at Large Offset 00000000:00008000\n") + c.trace);
        fileio::TraceEnabled = false;
        fileio::CloseFileSet();
    }
}

TEST_F(PagePairs, LoadsEveryPairAtItsPlaceUntilTheEndOfTheFile) {
    // Makes 32 pairs of 6.x 512-byte pages, 65536 bytes apart, in extents of 1000000 bytes. Pair
    // 16 starts at 984064 and pair 17 at 1049600, so the loop reads from both files.
    fixture::SetSpec setSpec = SetOf(0x0600, 512, std::vector<std::array<uint32_t, 2>>(32, {1, 2}));
    setSpec.extentSizes = {1000000};
    ASSERT_EQ(Open(Write(setSpec)), 2);
    for (uint32_t pair = 1; pair <= 32; ++pair) {
        ASSERT_EQ(Load(pair), 1) << pair;
        // Copy 1 of each pair starts with "PA" and the pair number in two hex digits; the fifth
        // byte of id only holds snprintf's terminator.
        char id[5];
        snprintf(id, sizeof id, "PA%.2X", pair);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(patPagePair.image[1]), 4), id);
    }
    // Loading a pair past the end fails and leaves no pair recorded as loaded.
    EXPECT_EQ(Load(33), 0);
    EXPECT_EQ(fileSet.loadedPatPair, fileio::NoPatPairLoaded);
    // Pair 0 loads the FCR pair into the PAT pair's buffer.
    EXPECT_EQ(Load(0), 1);
    EXPECT_EQ(memcmp(patPagePair.image[0], fileio::fcrPagePair.image[0], 512), 0);
}

TEST_F(PagePairs, TheLoadedPairIsNotReadAgain) {
    ASSERT_EQ(Open(Write(SetOf(0x0800, 4096, {{1, 2}}))), 1);
    ASSERT_EQ(Load(1), 1);
    // Flips a byte in the loaded image; if the second Load read the file again, the byte would be
    // restored.
    const uint8_t changed = patPagePair.image[0][100] ^= 0xFF;
    fileio::TraceEnabled = true;
    EXPECT_EQ(Load(1), 1);
    // Even with tracing on, reloading the pair already loaded prints nothing.
    EXPECT_EQ(loaded.out + loaded.err, "");
    EXPECT_EQ(patPagePair.image[0][100], changed);
}

TEST_F(PagePairs, WarnsWhenThePageIdentitiesDiffer) {
    fixture::SetSpec setSpec = SetOf(0x0800, 4096, {{1, 2}, {1, 2}});
    // Only pair 2 is built with copies whose page identities disagree, so only its load gives the
    // warning.
    setSpec.mismatchedIdPairs = {2};
    ASSERT_EQ(Open(Write(setSpec)), 1);
    EXPECT_EQ(Load(1), 1);
    EXPECT_EQ(loaded.err, "");  // the copies differ from byte 6 on, where the counter is
    EXPECT_EQ(Load(2), 1);
    EXPECT_EQ(loaded.err, messages::IdWarning);
}

TEST_F(PagePairs, WritesBothCopiesBackInPlace) {
    // A 9.50 set split into extents of 100000 bytes. Locate maps the counter's offset within the
    // set to its placement, so the expected change can be stated wherever that byte lies.
    fixture::SetSpec setSpec = SetOf(0x0950, 4096, {{1, 2}, {9, 0}});
    setSpec.extentSizes = {100000};
    std::string base = Write(setSpec);
    ASSERT_EQ(Open(base), 2);
    fixture::Snapshot before = fixture::TakeSnapshot(dir);
    ASSERT_EQ(Load(2), 1);
    // Sets copy 1's counter in memory. The diff must then show only that counter going from 0 to
    // 0x1234, so every other byte of both copies goes back as it was.
    fileio::WriteU32(patPagePair.image[1] + 8, 0x1234);
    EXPECT_EQ(fileio::WritePatPair(2), 1);
    fileio::CloseFileSet();
    fixture::Placement at = fixture::Build(setSpec).Locate(fixture::CounterOffset(setSpec, 2, 1));
    EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir)),
              fixture::CounterChanges(at, 0, 0x1234));
}

TEST_F(PagePairs, RefusesToWriteAPairOtherThanTheLoadedOne) {
    ASSERT_EQ(Open(Write(SetOf(0x0800, 4096, {{1, 2}, {3, 4}}))), 1);
    // Only the loaded pair may be written: asking for pair 2 while pair 1 is loaded fails with a
    // message and leaves every file byte unchanged.
    fixture::Snapshot before = fixture::TakeSnapshot(dir);
    ASSERT_EQ(Load(1), 1);
    int result = 1;
    Captured written = Capture([&] { result = fileio::WritePatPair(2); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(written.err, messages::WrongPatPair);
    EXPECT_TRUE(fixture::Diff(before, fixture::TakeSnapshot(dir)).empty());
}

TEST_F(PagePairs, UnknownGeometryEndsTheWalkWithItsReport) {
    // The page-size code at 0x2B is changed in both FCR copies; copy 1 starts at 4096, the FCR
    // page size of 9.50 files with 1024-byte pages.
    fixture::FileSetImage image = fixture::Build(SetOf(0x0950, 1024, {{1, 0}}));
    image.Poke(0x2B, "\x02");  // 512-byte pages have no PAT layout in 9.50 files
    image.Poke(4096 + 0x2B, "\x02");
    ASSERT_EQ(Open(image.Write(dir)), 1);
    EXPECT_EQ(Load(1), 0);
    EXPECT_EQ(loaded.err, messages::UnexpectedPageSize(512));
    EXPECT_EQ(Load(0), 1);
}

// Files laid out before 6.x have no PAT. Loading the FCR pair and writing it back both fail, and a
// lookup maps a logical page to the same physical page with size 1.
TEST_F(PagePairs, PreSixFilesHaveNoPat) {
    fixture::SetSpec setSpec = SetOf(0x0500, 512, {});
    setSpec.oldLayout = true;
    ASSERT_EQ(Open(Write(setSpec)), 1);
    EXPECT_EQ(Load(0), 0);
    EXPECT_EQ(fileio::WriteFcrPair(), 0);
    uint32_t page = 0;
    uint16_t flags = 0, size = 0;
    EXPECT_EQ(fileio::LookupPatEntry(77, &page, &flags, &size), 1);
    EXPECT_EQ(page, 77u);
    EXPECT_EQ(size, 1);
}

TEST_F(PagePairs, LooksUpEntriesInTheCurrentCopy) {
    // Each patEntries element gives the pair, entry index, physical page and flags. With 126
    // entries per PAT page, logical page 1 is entry 0 of pair 1, page 126 is entry 125, and page
    // 127 is entry 0 of pair 2.
    fixture::SetSpec setSpec = SetOf(0x0600, 512, {{1, 2}, {2, 1}});
    setSpec.patEntries = {{1, 0, 0x127856, 0x34}, {1, 125, 700, 1}, {2, 0, 0x123456, 0x78}};
    ASSERT_EQ(Open(Write(setSpec)), 1);
    struct Case {
        uint32_t logical, physical;
        uint16_t flags;
    } cases[] = {{1, 0x127856, 0x34}, {126, 700, 1}, {127, 0x123456, 0x78}};
    for (const Case& c : cases) {
        uint32_t page = 0;
        uint16_t flags = 0, size = 0;
        EXPECT_EQ(fileio::LookupPatEntry(c.logical, &page, &flags, &size), 1);
        EXPECT_EQ(page, c.physical) << c.logical;
        EXPECT_EQ(flags, c.flags) << c.logical;
    }
    EXPECT_EQ(patPagePair.active, 0);  // pair 2 has copy 0 current
    uint32_t page = 9;
    uint16_t flags = 9, size = 0;
    // Logical page 253 = 126 * 2 + 1 would need pair 3, which the set lacks. The failed lookup
    // sets page and flags to 0 over the seeded 9s.
    EXPECT_EQ(fileio::LookupPatEntry(126 * 2 + 1, &page, &flags, &size), 0);
    EXPECT_EQ(page, 0u);
    EXPECT_EQ(flags, 0);
}

// An entry's bytes 6 and 7 are its compressed size only in a compressed file; uncompressed,
// every page has the size 1.
TEST_F(PagePairs, LooksUpCompressedSizesOfNinePointFiftyFiles) {
    for (bool compressed : {true, false}) {
        SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
        fixture::SetSpec setSpec = SetOf(0x0950, 4096, {{1, 2}});
        setSpec.compressed = compressed;
        setSpec.physicalPageSize = compressed ? 1024 : 0;
        // Logical page 4 is entry index 3 of pair 1; its stored size of 3 is reported only when
        // the set is compressed.
        setSpec.patEntries = {{1, 3, 4000, 0x0041, 3}};
        // The loop opens a set twice within one test, so the set opened before is closed first.
        fileio::CloseFileSet();
        ASSERT_EQ(Open(Write(setSpec)), 1);
        uint32_t page = 0;
        uint16_t flags = 0, size = 0;
        EXPECT_EQ(fileio::LookupPatEntry(4, &page, &flags, &size), 1);
        EXPECT_EQ(page, 4000u);
        EXPECT_EQ(flags, 0x41);
        EXPECT_EQ(size, compressed ? 3 : 1);
    }
}

// A compressed file whose page size on disk is 0 has its PAT pairs nowhere; the walk is refused
// with the reason, while the FCR pair, which does not depend on it, still loads.
TEST_F(PagePairs, AnOnDiskPageSizeOfZeroSaysWhyNoPairIsLoaded) {
    fixture::SetSpec setSpec = SetOf(0x0950, 4096, {{1, 2}});
    setSpec.compressed = true;
    setSpec.physicalPageSize = 1024;
    fixture::FileSetImage image = fixture::Build(setSpec);
    image.PokeU16(0x50, 0);  // in both FCR copies: copy 1 starts at 8192
    image.PokeU16(8192 + 0x50, 0);
    ASSERT_EQ(Open(image.Write(dir)), 1);
    EXPECT_EQ(Load(1), 0);
    EXPECT_EQ(loaded.err,
              "Not a supported Btrieve File: its page size on disk is 0, so no PAT pair can be "
              "placed!\n");
    EXPECT_EQ(Load(0), 1);
}

TEST_F(PagePairs, UpdatesAnEntryInTheCurrentCopyAndWritesBoth) {
    fixture::SetSpec setSpec = SetOf(0x0600, 512, {{1, 2}});
    ASSERT_EQ(Open(Write(setSpec)), 1);
    fixture::Snapshot before = fixture::TakeSnapshot(dir);
    // Page 0x000102 with flags 0x1A7 is stored as 00 A7 02 01: the page's top byte, the flags' low
    // byte, then the page's low 16 bits little-endian. Page 0x00FFFFFF with flags 0x12 becomes FF
    // 12 FF FF.
    EXPECT_EQ(fileio::UpdatePatEntry(3, 0x000102, 0x1A7), 1);
    EXPECT_EQ(fileio::UpdatePatEntry(4, 0x01000000, 0), 0);     // too wide for a pre-8 entry
    EXPECT_EQ(fileio::UpdatePatEntry(5, 0x00FFFFFF, 0x12), 1);  // the widest it holds
    fileio::CloseFileSet();
    std::vector<fixture::Change> changes = fixture::Diff(before, fixture::TakeSnapshot(dir));
    // Exactly 8 bytes change, all in copy 1, which its counters 1 and 2 make current. The refused
    // update writes nothing, and the counters stay as they were.
    ASSERT_EQ(changes.size(), 8u);
    // Entries 2 and 4 of copy 1 (current): page and flags, their halves swapped.
    struct Written {
        uint64_t offset;
        int after;
    };
    // Copy 1 starts 512 bytes into the pair and its entries start 8 bytes after that. At 4 bytes
    // per entry, logical page n is at +4 * (n - 1), so page 3 is at +8 and page 5 at +16.
    const uint64_t entries = fixture::PatPairOffset(setSpec, 1) + 512 + 8;
    const Written expected[8] = {{entries + 8, 0x00},  {entries + 9, 0xA7},  {entries + 10, 0x02},
                                 {entries + 11, 0x01}, {entries + 16, 0xFF}, {entries + 17, 0x12},
                                 {entries + 18, 0xFF}, {entries + 19, 0xFF}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(changes[i].offset, expected[i].offset) << i;
        EXPECT_EQ(changes[i].after, expected[i].after) << i;
    }
}

TEST_F(PagePairs, SecondControlPairFromEightOn) {
    fixture::SetSpec setSpec = SetOf(0x0800, 1024, {});
    ASSERT_EQ(Open(Write(setSpec)), 1);
    fixture::Snapshot before = fixture::TakeSnapshot(dir);
    ASSERT_EQ(fileio::LoadSecondControlPair(), 1);
    const std::vector<uint8_t>& bytes = before.files["data.dat"].data.begin()->second;
    // In 8.x with 1024-byte pages the FCR pages are 2048 bytes, so the second control pair fills
    // bytes 4096 to 8192 of the base file, one copy per 2048 bytes. Writing it back unchanged
    // alters no byte.
    EXPECT_TRUE(std::equal(bytes.begin() + 4096, bytes.begin() + 6144,
                           fileio::secondControlPagePair.image[0]));
    EXPECT_TRUE(std::equal(bytes.begin() + 6144, bytes.begin() + 8192,
                           fileio::secondControlPagePair.image[1]));
    EXPECT_EQ(fileio::WriteSecondControlPair(), 1);
    fileio::CloseFileSet();
    EXPECT_TRUE(fixture::Diff(before, fixture::TakeSnapshot(dir)).empty());

    // 7.x files have no second control pair, so both load and write fail.
    ASSERT_EQ(Open(Write(SetOf(0x0700, 1024, {}))), 1);
    EXPECT_EQ(fileio::LoadSecondControlPair(), 0);
    EXPECT_EQ(fileio::WriteSecondControlPair(), 0);
}

TEST_F(PagePairs, WritesTheFcrPairWhole) {
    // 16384-byte pages have no 8.x PAT layout, yet the FCR pair is still written whole. The diff
    // shows only copy 1's counter at byte 6 going from 0 to 0x113.
    fixture::SetSpec setSpec = SetOf(0x0800, 16384, {});
    setSpec.fcrCounters = {5, 0};
    ASSERT_EQ(Open(Write(setSpec)), 1);
    fixture::Snapshot before = fixture::TakeSnapshot(dir);
    fileio::WriteU32(fileio::fcrPagePair.image[1] + 6, 0x113);
    EXPECT_EQ(fileio::WriteFcrPair(), 1);
    fileio::CloseFileSet();
    fixture::Placement at = fixture::Build(setSpec).Locate(fixture::CounterOffset(setSpec, 0, 1));
    EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir)),
              fixture::CounterChanges(at, 0, 0x113));
}

}  // namespace
