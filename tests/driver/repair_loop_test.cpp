// The repair loop on real file sets, with the viewer's answers scripted: interactive walks,
// stepping back to the FCR pair, the automatic rule, failed writes, and check-only walks.
#include "driver/repair_loop.h"

#include "tests/driver/scripted_show_pair.h"
#include "tests/fileio/open_set.h"
#include "tests/support/messages.h"
#include "viewer/show_pair.h"

namespace {

using scripted::Keep;
using scripted::Other;

class RepairLoop : public FileSetTest {
protected:
    void SetUp() override {
        driver::ResetState();  // the layer's state too, as FileSetTest's would
        scripted::answers.clear();
        scripted::shown.clear();
        setSpec.version = 0x0800;
        setSpec.pageSize = 4096;
        setSpec.fcrCounters = {5, 9};
        setSpec.patPairCountInFcr = 3;
        setSpec.patCounters = {{1, 2}, {4, 3}, {0x20, 0x10}};
    }

    // Runs the loop over the set of `setSpec`, opened with `mode`; returns what it printed.
    std::string Run(std::deque<int> answers, int mode = fileio::ReadWrite) {
        EXPECT_EQ(Open(Write(setSpec), mode), 1);
        before = fixture::TakeSnapshot(dir);
        scripted::answers = std::move(answers);
        Captured run = Capture([] { driver::RepairPairs(); });
        errors = run.err;
        fileio::CloseFileSet();
        return run.out;
    }

    std::vector<std::string> Titles() const {
        std::vector<std::string> titles;
        for (const scripted::Shown& s : scripted::shown) {
            titles.push_back(s.title);
        }
        return titles;
    }

    std::vector<fixture::Change> Changes() const {
        return fixture::Diff(before, fixture::TakeSnapshot(dir));
    }

    // The changes of one copy's counter; pair 0 is the FCR pair.
    std::vector<fixture::Change> CounterChange(uint32_t pair, int copy, uint32_t from,
                                               uint32_t to) const {
        fixture::Placement at =
            fixture::Build(setSpec).Locate(fixture::CounterOffset(setSpec, pair, copy));
        return fixture::CounterChanges(at, from, to);
    }

    // The changes of two counters, in file order when `first` lies first.
    static std::vector<fixture::Change> Joined(std::vector<fixture::Change> first,
                                               const std::vector<fixture::Change>& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    }

    fixture::SetSpec setSpec;
    fixture::Snapshot before;
    std::string errors;
};

// The fixture's FCR copies differ in their first bytes, which pair 0 reports when loaded.
using messages::IdWarning;

const char* const FcrTitle = "File Control Record Pages: (00000005/00000009)";
const char* const Pat1 = "Page Allocation Table Pair 1 of 3: (00000001/00000002)";
const char* const Pat2 = "Page Allocation Table Pair 2 of 3: (00000004/00000003)";
const char* const Pat3 = "Page Allocation Table Pair 3 of 3: (00000020/00000010)";

TEST_F(RepairLoop, KeepingEveryPairWritesNothing) {
    EXPECT_EQ(Run({Keep, Keep, Keep, Keep}), "");
    EXPECT_EQ(Titles(), (std::vector<std::string>{FcrTitle, Pat1, Pat2, Pat3}));
    EXPECT_EQ(scripted::shown[0].active, 1);
    EXPECT_EQ(scripted::shown[0].leftHead, "FC");  // the FCR copies, put where the viewer looks
    EXPECT_EQ(scripted::shown[1].active, 1);
    EXPECT_EQ(scripted::shown[2].active, 0);
    EXPECT_TRUE(Changes().empty());
    EXPECT_EQ(errors, "");
    EXPECT_FALSE(driver::FileChanged);
}

TEST_F(RepairLoop, ChangingAPatPairRewritesTheChosenCounter) {
    EXPECT_EQ(Run({Keep, Keep, Keep, Other}), "Writing 12e to PAT 1 in PAT Pair 3\n");
    EXPECT_EQ(Changes(), CounterChange(3, 1, 0x10, 0x12E));
    EXPECT_TRUE(driver::FileChanged);
}

TEST_F(RepairLoop, ChangingTheFcrPairRewritesItAndGoesOn) {
    EXPECT_EQ(Run({Other, Keep, Keep, Keep}), "Writing 117 to FCR 0\n");
    EXPECT_EQ(Changes(), CounterChange(0, 0, 5, 0x117));
    EXPECT_EQ(Titles().size(), 4u);
}

TEST_F(RepairLoop, BackspaceOrEscAtTheFcrStageEndsTheRun) {
    for (int answer : {viewer::StepBack, viewer::Stop}) {
        EXPECT_EQ(Run({answer}), "");
        EXPECT_EQ(Titles(), std::vector<std::string>{FcrTitle});
        EXPECT_EQ(fileio::fileSet.loadedPatPair, fileio::NoPatPairLoaded);
        scripted::shown.clear();
    }
}

TEST_F(RepairLoop, StepsBackThroughPairOneToTheFcrPairAndEnds) {
    const int back = viewer::StepBack;
    EXPECT_EQ(Run({Keep, Keep, Keep, back, back, back, back}), "");
    EXPECT_EQ(Titles(),
              (std::vector<std::string>{FcrTitle, Pat1, Pat2, Pat3, Pat2, Pat1,
                                        "Page Allocation Table Pair 0 of 3: (00000005/00000009)"}));
    EXPECT_EQ(scripted::shown.back().active, 1);  // the PAT rule: the higher counter
    EXPECT_EQ(scripted::shown.back().leftHead, "FC");
    EXPECT_EQ(errors, IdWarning);
}

TEST_F(RepairLoop, AChangeAtPairZeroRewritesTheFcrPair) {
    EXPECT_EQ(Run({Keep, viewer::StepBack, Other, Keep, viewer::Stop}), "Writing 117 to FCR 0\n");
    EXPECT_EQ(Titles().back(), Pat2);  // the walk goes on with pair 1, then pair 2
    EXPECT_EQ(errors, IdWarning);
    EXPECT_EQ(Changes(), CounterChange(0, 0, 5, 0x117));
    EXPECT_TRUE(driver::FileChanged);
}

TEST_F(RepairLoop, AutomaticRuleMakesCopyOneCurrentWhereItsCounterIsZero) {
    driver::AutoFixEnabled = true;
    setSpec.version = 0x0600;
    setSpec.pageSize = 1024;
    setSpec.fcrCounters = {5, 0};
    setSpec.pageCount = 42;                  // copy 1 was written: only its counter is lost
    setSpec.patPairCountInFcr = 0x00010002;  // two bytes of it count below 7.00
    setSpec.patCounters = {{0, 0}, {0xFFFFFFF0, 0}, {3, 1}};
    EXPECT_EQ(Run({}),
              "File Control Record Pages: (00000005/00000000)\n"
              "Writing 113 to FCR 1\n"
              "Page Allocation Table Pair 1 of 2: (00000000/00000000)\n"
              "Page Allocation Table Pair 2 of 2: (fffffff0/00000000)\n"
              "Writing fe to PAT 1 in PAT Pair 2\n");
    EXPECT_EQ(Changes(), Joined(CounterChange(0, 1, 0, 0x113), CounterChange(2, 1, 0, 0xFE)));
    EXPECT_TRUE(scripted::shown.empty());
}

// Shadow copies the engine never wrote are left as they are, in every class and page size: the
// FCR's (near-empty or all zero), PAT pair 1's (no entry maps a page), pair 2's (all zero) and
// pair 5's (its one set entry holds the other no-page marker). Where copy 1 is a page the engine
// wrote and only its counter is lost, it is made current as ever: pair 3, and pair 4, whose only
// page is mapped by the last entry the copy holds.
TEST_F(RepairLoop, AutomaticRuleLeavesCopiesTheEngineNeverWrote) {
    const std::pair<uint16_t, std::vector<uint16_t>> classes[] = {
        {0x0600, {512, 1024, 1536, 2048, 2560, 3072, 3584, 4096}},
        {0x0700, {512, 4096, 8192, 16384}},
        {0x0800, {512, 1024, 1536, 2048, 2560, 3072, 3584, 4096, 8192}},
        {0x0950, {1024, 2048, 4096, 8192, 16384}},
        {0x0A00, {1024, 2048, 4096, 8192, 16384}}};
    for (const auto& [version, pageSizes] : classes) {
        for (uint16_t pageSize : pageSizes) {
            for (bool fcrAllZero : {false, true}) {
                SCOPED_TRACE(testing::Message() << std::hex << version << std::dec << " "
                                                << pageSize << (fcrAllZero ? " zero FCR" : ""));
                driver::ResetState();
                driver::AutoFixEnabled = true;
                setSpec = {.version = version,
                           .pageSize = pageSize,
                           .fcrCounters = {1, 0},
                           .patPairCountInFcr = 5,
                           .pageCount = 99,
                           .patCounters = {{1, 0}, {4, 0}, {6, 0}, {72, 0}, {5, 0}}};
                const uint32_t last = fixture::EntriesInCopy(setSpec) - 1;
                setSpec.patEntries = {{4, last, 7, 0x41}, {5, 0, 0xFFFFFFFF, 0}};
                setSpec.shadowCopies = {1, 4, 5};
                setSpec.zeroCopies = {2};
                (fcrAllZero ? setSpec.zeroCopies : setSpec.shadowCopies).push_back(0);
                EXPECT_EQ(Run({}),
                          "File Control Record Pages: (00000001/00000000)\n"
                          "FCR: copy 1 was never written; left as it is.\n"
                          "Page Allocation Table Pair 1 of 5: (00000001/00000000)\n"
                          "PAT Pair 1: copy 1 was never written; left as it is.\n"
                          "Page Allocation Table Pair 2 of 5: (00000004/00000000)\n"
                          "PAT Pair 2: copy 1 was never written; left as it is.\n"
                          "Page Allocation Table Pair 3 of 5: (00000006/00000000)\n"
                          "Writing 114 to PAT 1 in PAT Pair 3\n"
                          "Page Allocation Table Pair 4 of 5: (00000048/00000000)\n"
                          "Writing 156 to PAT 1 in PAT Pair 4\n"
                          "Page Allocation Table Pair 5 of 5: (00000005/00000000)\n"
                          "PAT Pair 5: copy 1 was never written; left as it is.\n");
                EXPECT_EQ(Changes(),
                          Joined(CounterChange(3, 1, 0, 0x114), CounterChange(4, 1, 0, 0x156)));
                EXPECT_EQ(errors, IdWarning);  // pair 2's copy 1 has no page id
            }
        }
    }
}

TEST_F(RepairLoop, PatPairCountTakesFourBytesFromSevenOn) {
    driver::AutoFixEnabled = true;
    setSpec.version = 0x0700;
    setSpec.patPairCountInFcr = 0x00010002;
    setSpec.patCounters = {{1, 0}};
    EXPECT_EQ(Run({}),
              "Page Allocation Table Pair 1 of 65538: (00000001/00000000)\n"
              "Writing 10f to PAT 1 in PAT Pair 1\n");
}

TEST_F(RepairLoop, AFailedWriteIsReportedAndStillCountsAsAChange) {
    driver::AutoFixEnabled = true;
    setSpec.fcrCounters = {5, 0};
    setSpec.pageCount = 42;
    setSpec.patCounters = {{7, 0}};
    EXPECT_EQ(Run({}, fileio::ReadShared),
              "File Control Record Pages: (00000005/00000000)\n"
              "Writing 113 to FCR 1\n" +
                  messages::WriteFailed +
                  "Page Allocation Table Pair 1 of 3: (00000007/00000000)\n"
                  "Writing 115 to PAT 1 in PAT Pair 1\n" +
                  messages::WriteFailed);
    EXPECT_TRUE(Changes().empty());
    EXPECT_TRUE(driver::FileChanged);
}

// Check-only: the viewer and keys as always, "Would write" in place of each rewrite, the images
// left as they were (a pair shown again shows its counters on disk), each pair counted once.
TEST_F(RepairLoop, CheckOnlyReportsEachChoiceAndChangesNothing) {
    driver::CheckOnly = true;
    const int back = viewer::StepBack;
    EXPECT_EQ(Run({Other, Other, back, Other, Keep, Keep}, fileio::ReadShared),
              "Would write 117 to FCR 0\n"
              "Would write 110 to PAT 0 in PAT Pair 1\n"
              "Would write 110 to PAT 0 in PAT Pair 1\n");
    EXPECT_EQ(Titles(), (std::vector<std::string>{FcrTitle, Pat1, Pat2, Pat1, Pat2, Pat3}));
    EXPECT_EQ(driver::PairsVisited(), 4u);
    EXPECT_EQ(driver::PairsToChange(), 2u);
    EXPECT_TRUE(Changes().empty());
    EXPECT_FALSE(driver::FileChanged);
}

}  // namespace
