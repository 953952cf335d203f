// The read-ahead advice, with the platform's call recorded: the silent extent walk of AdviseRead,
// and the pair loader's window (4 pairs after a jump, doubling on each consecutive load, at most
// 128 ahead).
#include <algorithm>

#include "fileio/control_services.h"
#include "fileio/page_pairs.h"
#include "fileio/positioned_io.h"
#include "tests/fileio/open_set.h"
#include "tests/fileio/recorded_hints.h"

namespace {

using fileio::fileSet;

class HintWalk : public FileSetTest {
protected:
    // Extents of 1000, 0 and 2000 bytes, as the positioned I/O tests have them.
    void SetUp() override {
        FileSetTest::SetUp();
        fixture::SetSpec setSpec;
        setSpec.version = 0x0500;
        setSpec.oldLayout = true;
        setSpec.pageSize = 512;
        setSpec.extentSizes = {1000, 0};
        fixture::FileSetImage image = fixture::Build(setSpec);
        image.SetLength(3000);
        ASSERT_EQ(Open(image.Write(dir)), 3);
        RecordedHints().clear();
    }
    platform::FileHandle Handle(int extent) const { return fileSet.extentHandles[extent]; }
};

TEST_F(HintWalk, SplitsARangeAtEachExtentAndAdvisesNothingPastTheEnd) {
    struct Case {
        fileio::LargeOffset offset;
        uint32_t length;
        std::vector<RecordedHint> hints;  // handles by extent number
    } cases[] = {
        {0, 100, {{0, 0, 100}}},
        {950, 100, {{0, 950, 50}, {2, 0, 50}}},  // extent 1 is empty: passed over
        {999, 2001, {{0, 999, 1}, {2, 0, 2000}}},
        {1000, 100, {{2, 0, 100}}},
        {2950, 100, {{2, 1950, 50}}},  // cut at the end of the last extent
        {900, 5000, {{0, 900, 100}, {2, 0, 2000}}},
        {3000, 100, {}},
        {int64_t(1) << 32, 100, {}},
        {-1, 100, {}},
        {500, 0, {}},
    };
    for (const Case& c : cases) {
        RecordedHints().clear();
        std::vector<RecordedHint> expected = c.hints;
        for (RecordedHint& hint : expected) {
            hint.handle = Handle(int(hint.handle));
        }
        fileio::TraceEnabled = true;
        Captured printed = Capture([&] { fileio::AdviseRead(c.offset, c.length); });
        fileio::TraceEnabled = false;
        EXPECT_EQ(RecordedHints(), expected) << c.offset << " " << c.length;
        EXPECT_EQ(printed.out + printed.err, "") << c.offset;
    }
}

// Hints as pair numbers: each recorded range must be one whole pair, copy 0 and copy 1.
class LoaderWindow : public FileSetTest {
protected:
    static constexpr uint32_t Pairs = 300;

    void SetUp() override {
        FileSetTest::SetUp();
        setSpec.version = 0x0800;
        setSpec.pageSize = 512;
        setSpec.patCounters.assign(Pairs, {1, 2});
        ASSERT_EQ(Open(Write(setSpec)), 1);
        RecordedHints().clear();
        fcrPageSize = fixture::GeometryOf(setSpec).fcrPageSize;
        for (uint32_t pair = 1; pair <= Pairs + 200; ++pair) {
            offsets.push_back(fixture::PatPairOffset(setSpec, pair));
        }
    }

    // Loads the pair; the pairs it advised.
    std::vector<uint32_t> Load(uint32_t pair) {
        RecordedHints().clear();
        EXPECT_EQ(fileio::LoadPatPair(pair), 1) << pair;
        std::vector<uint32_t> advised;
        for (const RecordedHint& hint : RecordedHints()) {
            EXPECT_EQ(hint.handle, fileSet.extentHandles[0]);
            EXPECT_EQ(hint.length, 2 * fcrPageSize);
            auto at = std::find(offsets.begin(), offsets.end(), uint64_t(hint.offset));
            EXPECT_NE(at, offsets.end()) << hint.offset;
            advised.push_back(uint32_t(at - offsets.begin()) + 1);
        }
        return advised;
    }

    static std::vector<uint32_t> Range(uint32_t first, uint32_t last) {
        std::vector<uint32_t> pairs;
        for (uint32_t pair = first; pair <= last; ++pair) {
            pairs.push_back(pair);
        }
        return pairs;
    }

    fixture::SetSpec setSpec;
    uint32_t fcrPageSize = 0;
    std::vector<uint64_t> offsets;  // of pairs 1 and up
};

TEST_F(LoaderWindow, StartsAtFourAndDoublesOnEachConsecutiveLoadUpTo128) {
    EXPECT_EQ(Load(1), Range(2, 5));      // 4 ahead
    EXPECT_EQ(Load(2), Range(6, 10));     // 8 ahead: only what is not yet advised
    EXPECT_EQ(Load(3), Range(11, 19));    // 16
    EXPECT_EQ(Load(4), Range(20, 36));    // 32
    EXPECT_EQ(Load(5), Range(37, 69));    // 64
    EXPECT_EQ(Load(6), Range(70, 134));   // 128
    EXPECT_EQ(Load(7), Range(135, 135));  // still 128: one more pair per load
    EXPECT_EQ(Load(8), Range(136, 136));
}

TEST_F(LoaderWindow, AJumpResetsTheWindowToFour) {
    for (uint32_t pair = 1; pair <= 10; ++pair) {
        Load(pair);
    }
    EXPECT_EQ(Load(9), Range(10, 13));  // a step back, as the viewer's Backspace
    EXPECT_EQ(Load(10), Range(14, 18));
    EXPECT_EQ(Load(200), Range(201, 204));  // a jump ahead, as a page lookup
    EXPECT_EQ(Load(201), Range(205, 209));
    uint32_t physical = 0;
    uint16_t flags = 0, compressed = 0;
    RecordedHints().clear();
    const uint32_t entries = fixture::GeometryOf(setSpec).entriesPerPat;
    EXPECT_EQ(fileio::LookupPatEntry(entries * 49 + 1, &physical, &flags, &compressed), 1);
    EXPECT_EQ(RecordedHints().size(), 4u);  // pair 50: pairs 51 to 54
}

TEST_F(LoaderWindow, TheLoadedPairAndAFailedLoadAdviseNothingAndAFailureResets) {
    Load(1);
    Load(2);
    RecordedHints().clear();
    EXPECT_EQ(fileio::LoadPatPair(2), 1);  // held already: nothing read, nothing advised
    EXPECT_TRUE(RecordedHints().empty());
    EXPECT_EQ(fileio::LoadPatPair(Pairs + 50), 0);
    EXPECT_TRUE(RecordedHints().empty());
    EXPECT_EQ(Load(3), Range(4, 7));              // after a failed load, the next is a jump
    EXPECT_EQ(Load(0), std::vector<uint32_t>{});  // the FCR pair: no PAT geometry behind it
    EXPECT_EQ(Load(1), Range(2, 5));
}

TEST_F(LoaderWindow, NothingIsAdvisedPastTheEndOfTheSet) {
    std::vector<uint32_t> advised;
    for (uint32_t pair = 1; pair <= Pairs; ++pair) {
        for (uint32_t hinted : Load(pair)) {
            advised.push_back(hinted);
        }
    }
    EXPECT_EQ(advised, Range(2, Pairs));  // each pair once, none beyond the last
    RecordedHints().clear();
    EXPECT_EQ(fileio::LoadPatPair(Pairs + 1), 0);
    EXPECT_TRUE(RecordedHints().empty());
}

TEST_F(LoaderWindow, PrintsNothingOfItsOwn) {
    fileio::TraceEnabled = true;
    std::string traced;  // per load: standard output, then standard error
    for (uint32_t pair = 1; pair <= 8; ++pair) {
        Captured printed = Capture([&] { fileio::LoadPatPair(pair); });
        traced += printed.out + printed.err;
    }
    fileio::TraceEnabled = false;
    std::string expected;
    for (uint32_t pair = 1; pair <= 8; ++pair) {
        char line[320];
        uint64_t at = offsets[pair - 1];
        snprintf(line, sizeof line,
                 "Attempting to set position to Extent 00, Offset %.8x:%.8x\n"
                 "Attempting to set position to Extent 00, Offset %.8x:%.8x\n"
                 "(1)Seeking PAT Pair %u at Large Offset %.8x:%.8x\n"
                 "Usage 0 (00000001) < Usage 1 (00000002) [Loaded PAT Pair %u]\n",
                 unsigned(at >> 32), unsigned(at), unsigned((at + fcrPageSize) >> 32),
                 unsigned(at + fcrPageSize), pair, unsigned(at >> 32), unsigned(at), pair);
        expected += line;
    }
    EXPECT_EQ(traced, expected);
    EXPECT_EQ(RecordedHints().size(), 135u);  // pairs 2 to 136, and not a line for them
}

}  // namespace
