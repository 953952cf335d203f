// The runner of the batch end-to-end cases: each folder of cases/ builds its set, runs the
// program twice and compares both streams, the exit status and every changed file byte of each
// run with the folder's expect.* files; a mismatch prints a unified diff and leaves got.* beside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/case_files.h"
#include "tests/e2e/case_set.h"
#include "tests/support/fixture.h"
#include "tests/support/messages.h"
#include "tests/support/pty_process.h"
#include "tests/support/run_program.h"

namespace {

const std::string Cases = ORVANE_E2E_CASES;
const std::string RealFiles = ORVANE_REAL_FILES;  // files written by a real engine

// Holds the set in dir as the case says, until it goes out of scope: another run of the program
// waiting in its viewer with the set open (then Esc), or a writer's lock.
class Hold {
public:
    Hold(e2e::Holder holder, const std::string& dir) {
        if (holder == e2e::Holder::Viewer) {
            viewer_ = std::make_unique<e2e::TerminalRun>(&terminal_, dir,
                                                         std::vector<std::string>{"data.dat"});
            EXPECT_TRUE(viewer_->AwaitOutput("File Control Record Pages")) << viewer_->Output();
        } else if (holder == e2e::Holder::Lock) {
            lock_ = open((dir + "/data.dat").c_str(), O_RDWR);
            EXPECT_TRUE(lock_ >= 0 && flock(lock_, LOCK_EX) == 0);
        }
    }
    ~Hold() {
        if (viewer_) {
            EXPECT_TRUE(viewer_->Type("\x1B")) << "the viewer took no keys";
            e2e::RunResult ended = viewer_->Finish();
            EXPECT_EQ(ended.status, 0) << ended.out << ended.err;
        }
        if (lock_ >= 0) {
            close(lock_);
        }
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    pty::Terminal terminal_;
    std::unique_ptr<e2e::TerminalRun> viewer_;
    int lock_ = -1;
};

class Batch : public testing::TestWithParam<std::string> {};

TEST_P(Batch, RunsTwiceAsExpected) {
    const std::string caseDir = Cases + "/" + GetParam();
    std::string error;
    e2e::CaseSet set = e2e::ReadCaseSet(caseDir + "/set", error);
    ASSERT_EQ(error, "");
    if (set.holder == e2e::Holder::Lock && e2e::WindowsTarget()) {
        GTEST_SKIP() << "wine does not honour POSIX locks, so no Linux process can hold a set "
                        "against a Windows build; another run holding it is tested";
    }
    const auto argumentLines = e2e::ArgumentLines(e2e::CaseFile(caseDir, "args"));
    ASSERT_FALSE(argumentLines.empty()) << caseDir << "/args holds no line";
    const auto secondArguments = e2e::ArgumentLines(e2e::CaseFile(caseDir, "args.2"));
    for (const std::vector<std::string>& args : argumentLines) {
        SCOPED_TRACE(testing::PrintToString(args));
        std::string dir = fixture::MakeTempDir();
        ASSERT_EQ(e2e::WriteCaseSet(set, dir, RealFiles), "");
        for (int run = 1; run <= 2; ++run) {
            const std::string prefix = std::to_string(run) + ".";
            fixture::Snapshot before = fixture::TakeSnapshot(dir);
            e2e::RunResult result;
            {
                Hold hold(run == 1 ? set.holder : e2e::Holder::None, dir);
                bool own = run == 2 && !secondArguments.empty();
                result = e2e::RunProgram(dir, own ? secondArguments.front() : args);
            }
            ASSERT_FALSE(result.timedOut) << "run " << run << " hung";
            e2e::CompareRun(caseDir, prefix, result, before, dir);
        }
        e2e::RemoveOrKeep(dir);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Batch, testing::ValuesIn(e2e::CaseNames(Cases)),
                         [](const auto& info) { return e2e::TestName(info.param); });

// The automatic repairs among the cases: a set built whole, held by nobody, one run of
// "data.dat /A" and the same again.
std::vector<std::string> RepairCaseNames() {
    const std::vector<std::vector<std::string>> repair = {{"data.dat", "/A"}};
    std::vector<std::string> names;
    for (const std::string& name : e2e::CaseNames(Cases)) {
        std::string error;
        e2e::CaseSet set = e2e::ReadCaseSet(Cases + "/" + name + "/set", error);
        if (set.setSpec && set.pokes.empty() && set.length == 0 &&
            set.holder == e2e::Holder::None &&
            e2e::ArgumentLines(e2e::CaseFile(Cases + "/" + name, "args")) == repair &&
            e2e::ArgumentLines(e2e::CaseFile(Cases + "/" + name, "args.2")).empty()) {
            names.push_back(name);
        }
    }
    return names;
}

class CheckOnly : public testing::TestWithParam<std::string> {};

// "data.dat /N /A" prints what "data.dat /A" prints, but for the check-only differences: its
// acknowledgement, "Would write" for "Writing", no closing lines, the count of pairs checked
// and of those that would change; its status says whether any would; it writes nothing.
TEST_P(CheckOnly, PrintsWhatTheRepairPrintsAndWritesNothing) {
    const std::string caseDir = Cases + "/" + GetParam();
    std::string error;
    e2e::CaseSet set = e2e::ReadCaseSet(caseDir + "/set", error);
    std::string dir = fixture::MakeTempDir();
    ASSERT_EQ(e2e::WriteCaseSet(set, dir, RealFiles), "");

    const std::string& closing = messages::ClosingLines;
    std::istringstream repairOut(e2e::ReadExpected(caseDir, "1.out"));
    std::string out;
    unsigned changing = 0;
    for (std::string line; std::getline(repairOut, line);) {
        if (line.rfind("Writing ", 0) == 0) {
            line.replace(0, 7, "Would write");
            ++changing;
        }
        out += line + "\n";
    }
    if (changing > 0) {
        ASSERT_EQ(out.substr(out.size() - closing.size()), closing);
        out.resize(out.size() - closing.size());
    }
    out += "Checked " + std::to_string(1 + set.setSpec->patCounters.size()) +
           " pairs of data.dat: " + std::to_string(changing) +
           " would be changed. Nothing was written.\n";
    const std::string err =
        "Check-Only Mode Active: nothing will be written.\n" + e2e::ReadExpected(caseDir, "1.err");

    fixture::Snapshot before = fixture::TakeSnapshot(dir);
    e2e::RunResult result = e2e::RunProgram(dir, {"data.dat", "/N", "/A"});
    ASSERT_FALSE(result.timedOut);
    e2e::Compare(caseDir, "check.out", e2e::TargetExpectation(out), result.out);
    e2e::Compare(caseDir, "check.err", e2e::TargetExpectation(err), result.err);
    EXPECT_EQ(result.status, changing > 0 ? 4 : 0);
    EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir)), std::vector<fixture::Change>{});
    fixture::RemoveDir(dir);
}

INSTANTIATE_TEST_SUITE_P(RepairCases, CheckOnly, testing::ValuesIn(RepairCaseNames()),
                         [](const auto& info) { return e2e::TestName(info.param); });

}  // namespace
