// Both output streams sent to one place, as in `orvane set /A /D > run.log 2>&1`: every line
// where the program wrote it, standard error's between standard output's.
#include <gtest/gtest.h>

#include "tests/support/fixture.h"
#include "tests/support/messages.h"
#include "tests/support/run_program.h"

namespace {

TEST(OneLog, KeepsTheOrderInWhichTheLinesWereWritten) {
    std::string dir = fixture::MakeTempDir();
    // One pair whose copy 0 counter is 7 and copy 1 counter is 0, so /A has a write to report.
    fixture::WriteSet({.version = 0x0800,
                       .pageSize = 4096,
                       .fcrCounters = {5, 3},
                       .patPairCountInFcr = 1,
                       .patCounters = {{7, 0}}},
                      dir);
    // The shell joins standard error onto standard output and then execs the program, so both
    // streams share one pipe and keep the order of the writes; "sh" becomes $0 and the following
    // words become $@.
    std::vector<std::string> args = {"-c", "exec \"$@\" 2>&1", "sh"};
    for (const std::string& word : e2e::CommandLine({"data.dat", "/A", "/D"})) {
        args.push_back(word);
    }
    // Kept so the program command can be restored after the shell has been run in its place.
    std::vector<std::string> program = e2e::CommandLine({});
    e2e::SetProgramCommand("sh");
    e2e::RunResult run = e2e::RunProgram(dir, args);
    std::string words;
    // The words are joined back with spaces to restore the command for the tests that follow.
    for (const std::string& word : program) {
        words += word + " ";
    }
    e2e::SetProgramCommand(words);
    // The directory is removed before any assertion, so a failed ASSERT cannot leave it behind.
    fixture::RemoveDir(dir);

    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    // Empty because everything the program wrote to standard error arrived on standard output.
    EXPECT_EQ(run.err, "");
    // The AutoLines, which other runs expect on standard error, appear here in the one stream.
    // "Writing 115" is copy 0's counter 7 plus 270 (0x10E), which gives 0x115.
    const std::string log = messages::AutoLines +
                            "Debugging Mode Active\n"
                            "Opening File <data.dat>\r\n"
                            "Opening File <data.dat>...Opened\r\n"
                            "Opening File <data.^01>...Failed (2), " +
                            e2e::ExpectedError(e2e::OpenFailure::Missing).text +
                            "Opening File <data.^^^>...Loading FCR\r\n"
                            "Attempting to set position to Extent 00, Offset 00000000:00000000\n"
                            "File Version Found = 0800\n"
                            "Attempting to set position to Extent 00, Offset 00000000:00002000\n"
                            "Found 0 pages in file.\n"
                            "(1)Seeking PAT Pair 1 at Large Offset 00000000:00008000\n"
                            "Attempting to set position to Extent 00, Offset 00000000:00008000\n"
                            "Attempting to set position to Extent 00, Offset 00000000:0000a000\n"
                            "Usage 0 (00000007) > Usage 1 (00000000) [Loaded PAT Pair 1]\n"
                            "Page Allocation Table Pair 1 of 1: (00000007/00000000)\n"
                            "Writing 115 to PAT 1 in PAT Pair 1\n"
                            "(1)Seeking PAT Pair 1 at Large Offset 00000000:00008000\n"
                            "Attempting to set position to Extent 00, Offset 00000000:00008000\n"
                            "Attempting to set position to Extent 00, Offset 00000000:0000a000\n"
                            "(1)Seeking PAT Pair 2 at Large Offset 00000000:00508000\n"
                            "Attempting to set position to Extent 01, Offset 00000000:004fc000\n"
                            "Closing all files...\r\n" +
                            messages::ClosingLines;
    // TargetText adapts the expected log to the target's line ends.
    EXPECT_EQ(run.out, e2e::TargetText(log));
}

}  // namespace
