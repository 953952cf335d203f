// Signals while the viewer waits for a key, on the real program: Ctrl+C, SIGTERM and SIGHUP end
// the run, the terminal's settings are exactly those it had before the run, keys typed ahead are
// not left for the shell, the files hold the change made before the pending decision and nothing
// of that decision, and the closing lines follow that change. A closed standard output does not
// end a run; a split escape sequence leaves nothing behind for the shell. SIGIO does not end a
// run.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/fixture.h"
#include "tests/support/messages.h"
#include "tests/support/run_program.h"

namespace {

using messages::ClosingLines;

const fixture::SetSpec Set = {.version = 0x0800,
                              .pageSize = 4096,
                              .fcrCounters = {5, 3},
                              .patPairCountInFcr = 2,
                              .patCounters = {{0x20, 5}, {3, 4}}};

TEST(Signals, LeaveTheTerminalAndTheFilesAsTheyWereBeforeThePendingDecision) {
    struct Case {
        const char* name;
        const char* typed;  // or else the signal is sent
        int signal;
    };
    // Keys typed after Ctrl+C, which the terminal does not discard as it does those before it.
    for (Case c : {Case{"Ctrl+C", "\x03xyz", SIGINT}, Case{"SIGTERM", nullptr, SIGTERM},
                   Case{"SIGHUP", nullptr, SIGHUP}}) {
        SCOPED_TRACE(c.name);
        std::string dir = fixture::MakeTempDir();
        fixture::FileSetImage image = fixture::Build(Set);
        image.Write(dir);
        fixture::Snapshot before = fixture::TakeSnapshot(dir);
        pty::Terminal terminal;
        std::string settings = terminal.Settings();

        e2e::SetProgramCommand(ORVANE);
        e2e::TerminalRun run(&terminal, dir, {"data.dat"});
        ASSERT_TRUE(run.AwaitOutput("File Control Record Pages"));
        ASSERT_TRUE(run.Type("\r"));
        ASSERT_TRUE(run.AwaitOutput("Page Allocation Table Pair 1 of 2"));
        ASSERT_TRUE(run.Type("C"));  // copy 1 of pair 1 becomes current: 0x20 + 270
        ASSERT_TRUE(run.AwaitOutput("Writing 12e to PAT 1 in PAT Pair 1\n"));
        ASSERT_TRUE(run.AwaitOutput("Page Allocation Table Pair 2 of 2"));
        if (c.typed != nullptr) {
            ASSERT_TRUE(run.Type(c.typed));
        } else {
            run.Signal(c.signal);
        }
        e2e::RunResult ended = run.Finish();

        ASSERT_FALSE(ended.timedOut);
        EXPECT_EQ(ended.status, 128 + c.signal);
        EXPECT_TRUE(ended.out.ends_with(ClosingLines)) << ended.out;
        EXPECT_EQ(ended.err, "");
        EXPECT_EQ(terminal.Settings(), settings);
        EXPECT_EQ(terminal.PendingInput(), "");
        EXPECT_EQ(
            fixture::Diff(before, fixture::TakeSnapshot(dir)),
            fixture::CounterChanges(image.Locate(fixture::CounterOffset(Set, 1, 1)), 5, 0x12E));
        fixture::RemoveDir(dir);
    }
}

// A signal before any change ends the run without the closing lines.
TEST(Signals, BeforeAnyChangeEndTheRunWithoutClosingLines) {
    std::string dir = fixture::MakeTempDir();
    fixture::WriteSet(Set, dir);
    pty::Terminal terminal;
    e2e::SetProgramCommand(ORVANE);
    e2e::TerminalRun run(&terminal, dir, {"data.dat"});
    ASSERT_TRUE(run.AwaitOutput("File Control Record Pages"));
    run.Signal(SIGTERM);
    e2e::RunResult ended = run.Finish();
    EXPECT_EQ(ended.status, 128 + SIGTERM);
    EXPECT_EQ(ended.out.find("You have changed"), std::string::npos);
    fixture::RemoveDir(dir);
}

// SIGIO reports lease breaks: one that comes from elsewhere while the viewer waits, with the set
// leased, is passed over and the run goes on.
TEST(Signals, SigioDoesNotEndTheRun) {
    std::string dir = fixture::MakeTempDir();
    fixture::WriteSet(Set, dir);
    pty::Terminal terminal;
    e2e::SetProgramCommand(ORVANE);
    e2e::TerminalRun run(&terminal, dir, {"data.dat"});
    ASSERT_TRUE(run.AwaitOutput("File Control Record Pages"));
    run.Signal(SIGIO);
    ASSERT_TRUE(run.Type("\r"));
    ASSERT_TRUE(run.AwaitOutput("Page Allocation Table Pair 1 of 2"));
    ASSERT_TRUE(run.Type("\x1B"));
    e2e::RunResult ended = run.Finish();
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.err, "");
    fixture::RemoveDir(dir);
}

// PgDn whose "[6~" comes well after its Esc: the Esc stops the run, and what is left of the
// sequence is taken off the terminal instead of being typed into the shell. The rest is typed as
// the terminal sends it, whatever mode the program has left the terminal in by then.
TEST(Signals, TheRestOfASplitSequenceIsNotLeftForTheShell) {
    std::string dir = fixture::MakeTempDir();
    fixture::WriteSet(Set, dir);
    pty::Terminal terminal;
    e2e::SetProgramCommand(ORVANE);
    e2e::TerminalRun run(&terminal, dir, {"data.dat"});
    ASSERT_TRUE(run.AwaitOutput("File Control Record Pages"));
    ASSERT_TRUE(run.Type("\x1B"));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    terminal.Type("[6~");
    e2e::RunResult ended = run.Finish();
    ASSERT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(terminal.PendingInput(), "");
    fixture::RemoveDir(dir);
}

// Writes to a closed pipe fail and the repair goes on: every damaged pair of a large set is
// rewritten, the files are flushed and closed, and the run ends as usual.
TEST(Signals, AClosedOutputDoesNotEndTheRun) {
    constexpr uint32_t Pairs = 1000;
    fixture::SetSpec set = fixture::AllCountersLost(Pairs);
    std::string dir = fixture::MakeTempDir();
    fixture::FileSetImage image = fixture::Build(set);
    image.Write(dir);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    close(out[0]);  // as `| head -c 0` would, before the first line
    pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) == 0 && dup2(out[1], 1) == 1) {
            execl(ORVANE, ORVANE, "data.dat", "/A", nullptr);
        }
        _exit(127);
    }
    close(out[1]);
    EXPECT_EQ(pty::Wait(child, std::chrono::seconds(20)), 0);

    // Every counter rewritten, and no other byte: the set as it should be, compared whole.
    for (uint32_t pair = 1; pair <= Pairs; ++pair) {
        image.PokeU32(fixture::CounterOffset(set, pair, 1), pair + 270);
    }
    std::string expectedDir = fixture::MakeTempDir();
    image.Write(expectedDir);
    EXPECT_TRUE(fixture::ReadFile(dir + "/data.dat") ==
                fixture::ReadFile(expectedDir + "/data.dat"));
    fixture::RemoveDir(expectedDir);
    fixture::RemoveDir(dir);
}

}  // namespace
