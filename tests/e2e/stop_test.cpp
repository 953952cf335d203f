// Ctrl+C during a repair, on the program under test: the run stops between two pairs or at the
// viewer's key, flushes and closes the files, prints the closing lines after a change, and ends
// as Ctrl+C ends a program. Under wine, SIGINT reaches a Windows program as Ctrl+C.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/support/fixture.h"
#include "tests/support/messages.h"
#include "tests/support/run_program.h"

namespace {

using messages::AutoLines;
using messages::ClosingLines;

// Linux: the signal's own end. Windows: STATUS_CONTROL_C_EXIT (0xC000013A), of which wine
// passes on the low byte.
int StatusAfterCtrlC() {
    return e2e::WindowsTarget() ? 0x3A : 128 + SIGINT;
}

std::string PairLines(uint32_t pair, uint32_t pairs) {
    char text[128];
    snprintf(text, sizeof text,
             "Page Allocation Table Pair %u of %u: (%8.8x/00000000)\n"
             "Writing %x to PAT 1 in PAT Pair %u\n",
             unsigned(pair), unsigned(pairs), unsigned(pair), unsigned(pair + 270), unsigned(pair));
    return text;
}

// Every PAT pair of a 7.x set has lost copy 1's counter; the report of the whole run fills the
// output pipe several times over, so the interrupt comes while the run is in its middle.
TEST(Stop, CtrlCEndsAnAutomaticRepairBetweenTwoPairs) {
    constexpr uint32_t Pairs = 4000;
    fixture::SetSpec set = fixture::AllCountersLost(Pairs);
    std::string dir = fixture::MakeTempDir();
    fixture::FileSetImage image = fixture::Build(set);
    image.Write(dir);

    e2e::RunResult run = e2e::RunProgramAndSignal(dir, {"data.dat", "/A"}, SIGINT);

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, StatusAfterCtrlC());
    EXPECT_EQ(run.err, e2e::TargetText(AutoLines));
    // The pairs before the stop, each reported and rewritten whole, then the closing lines.
    std::string expected;
    uint32_t done = 0;
    while (done < Pairs &&
           run.out.starts_with(e2e::TargetText(expected + PairLines(done + 1, Pairs)))) {
        ++done;
        expected += PairLines(done, Pairs);
        image.PokeU32(fixture::CounterOffset(set, done, 1), done + 270);
    }
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, Pairs) << "the run was not stopped";
    // The stop may come after the next pair's title, but never between its report and its write.
    std::string next = PairLines(done + 1, Pairs);
    std::string title = next.substr(0, next.find('\n') + 1);
    if (run.out != e2e::TargetText(expected + title + ClosingLines)) {
        EXPECT_EQ(run.out, e2e::TargetText(expected + ClosingLines));
    }
    // The set as it should be, compared whole: a diff stops after its first changes.
    std::string expectedDir = fixture::MakeTempDir();
    image.Write(expectedDir);
    EXPECT_TRUE(fixture::ReadFile(dir + "/data.dat") ==
                fixture::ReadFile(expectedDir + "/data.dat"));
    fixture::RemoveDir(expectedDir);
    fixture::RemoveDir(dir);
}

// Ctrl+C during a check of several sets ends it in the set it is checking: that set's summary
// is printed, the sets after it are not checked, and nothing is written.
TEST(Stop, CtrlCEndsACheckOfSeveralSetsInTheSetItIsIn) {
    std::string dir = fixture::MakeTempDir();
    fixture::WriteSet(fixture::AllCountersLost(4000), dir, "first.dat");
    for (const char* name : {"second.dat", "third.dat"}) {
        fixture::WriteSet(fixture::AllCountersLost(1), dir, name);
    }
    fixture::Snapshot before = fixture::TakeSnapshot(dir);

    e2e::RunResult run =
        e2e::RunProgramAndSignal(dir, {"first.dat", "second.dat", "third.dat", "/N", "/A"}, SIGINT);

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, StatusAfterCtrlC());
    EXPECT_EQ(run.err,
              e2e::TargetText("Check-Only Mode Active: nothing will be written.\n" + AutoLines));
    std::string last = run.out.substr(run.out.rfind("Checked "));
    EXPECT_NE(last.find(" pairs of first.dat: "), std::string::npos) << last;
    EXPECT_TRUE(last.ends_with(e2e::TargetText("Nothing was written.\n"))) << last;
    EXPECT_EQ(run.out.find("second.dat"), std::string::npos);
    EXPECT_EQ(run.out.find("third.dat"), std::string::npos);
    EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir)), std::vector<fixture::Change>{});
    fixture::RemoveDir(dir);
}

// Ctrl+C typed while the viewer awaits a key stops the run there, after the change made before.
TEST(Stop, CtrlCInTheViewerEndsTheRunAfterTheChangeBeforeIt) {
    const fixture::SetSpec set = {.version = 0x0800,
                                  .pageSize = 4096,
                                  .fcrCounters = {5, 3},
                                  .patPairCountInFcr = 2,
                                  .patCounters = {{0x20, 5}, {3, 4}}};
    std::string dir = fixture::MakeTempDir();
    fixture::FileSetImage image = fixture::Build(set);
    image.Write(dir);
    fixture::Snapshot before = fixture::TakeSnapshot(dir);
    pty::Terminal terminal;

    e2e::TerminalRun run(&terminal, dir, {"data.dat"});
    ASSERT_TRUE(run.AwaitOutput("File Control Record Pages"));
    ASSERT_TRUE(run.Type("\r"));
    ASSERT_TRUE(run.AwaitOutput("Page Allocation Table Pair 1 of 2"));
    ASSERT_TRUE(run.Type("C"));  // copy 1 of pair 1 becomes current: 0x20 + 270
    ASSERT_TRUE(run.AwaitOutput("Page Allocation Table Pair 2 of 2"));
    ASSERT_TRUE(run.Type("\x03"));
    e2e::RunResult ended = run.Finish();

    EXPECT_EQ(ended.status, StatusAfterCtrlC());
    EXPECT_TRUE(ended.out.ends_with(e2e::TargetText(ClosingLines))) << ended.out;
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir)),
              fixture::CounterChanges(image.Locate(fixture::CounterOffset(set, 1, 1)), 5, 0x12E));
    fixture::RemoveDir(dir);
}

}  // namespace
