// The runner of the batch end-to-end cases: each folder of cases/ builds its set, runs the
// program twice and compares both streams, the exit status and every changed file byte of each
// run with the folder's expect.* files; a mismatch prints a unified diff and leaves got.* beside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/case_set.h"
#include "tests/support/fixture.h"
#include "tests/support/pty_process.h"
#include "tests/support/run_program.h"

namespace {

const std::string Cases = ORVANE_E2E_CASES;
const std::string RealFiles = ORVANE_REAL_FILES;  // files written by a real engine

std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Cases)) {
        if (entry.is_directory()) {
            names.push_back(entry.path().filename());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

// An expected stream as the target prints it: "{missing.code}" and the like become the code of
// a failed open, "{missing.text}" and its line end the system's text with the system's line end.
std::string TargetExpectation(std::string text) {
    const std::pair<const char*, e2e::OpenFailure> failures[] = {
        {"missing", e2e::OpenFailure::Missing},
        {"directory", e2e::OpenFailure::Directory},
        {"in-use", e2e::OpenFailure::InUse},
    };
    for (const auto& [name, failure] : failures) {
        e2e::SystemError error = e2e::ExpectedError(failure);
        const std::string placeholder = std::string("{").append(name);
        Replace(text, placeholder + ".code}", std::to_string(error.code));
        Replace(text, placeholder + ".text}\n", error.text);
    }
    return e2e::TargetText(text);
}

// The words of each line of the args file: one run of the case per line.
std::vector<std::vector<std::string>> ArgumentLines(const std::string& path) {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        lines.emplace_back(std::istream_iterator<std::string>(words),
                           std::istream_iterator<std::string>());
    }
    return lines;
}

std::string ChangesText(const std::vector<fixture::Change>& changes) {
    std::ostringstream text;
    for (const fixture::Change& change : changes) {
        text << change << "\n";
    }
    return text.str();
}

// Compares one result of one run with its expect file; on a mismatch the result is kept as the
// got file beside it and the unified diff is reported.
void Compare(const std::string& caseDir, const std::string& name, const std::string& expected,
             const std::string& got) {
    const std::string gotPath = caseDir + "/got." + name;
    if (got == expected) {
        std::remove(gotPath.c_str());
        return;
    }
    std::ofstream(gotPath, std::ios::binary) << got;
    std::string scratch = fixture::MakeTempDir();
    std::ofstream(scratch + "/expected", std::ios::binary) << expected;
    std::string command = "diff -u -a --label expect." + name + " --label got." + name + " " +
                          scratch + "/expected '" + gotPath + "'";
    std::string diff;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            diff.append(buffer, got);
        }
        pclose(pipe);
    }
    fixture::RemoveDir(scratch);
    ADD_FAILURE() << caseDir << ": expect." << name << " differs (got." << name
                  << " kept beside it):\n"
                  << diff;
}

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
    const auto argumentLines = ArgumentLines(caseDir + "/args");
    ASSERT_FALSE(argumentLines.empty()) << caseDir << "/args holds no line";
    const auto secondArguments = ArgumentLines(caseDir + "/args.2");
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
            auto expected = [&](const char* stream) {
                return fixture::ReadFile(caseDir + "/expect." + prefix + stream);
            };
            Compare(caseDir, prefix + "out", TargetExpectation(expected("out")), result.out);
            Compare(caseDir, prefix + "err", TargetExpectation(expected("err")), result.err);
            Compare(caseDir, prefix + "status", expected("status"),
                    std::to_string(result.status) + "\n");
            Compare(caseDir, prefix + "changes", expected("changes"),
                    ChangesText(fixture::Diff(before, fixture::TakeSnapshot(dir))));
        }
        if (HasFailure()) {
            printf("Files kept in %s\n", dir.c_str());
        } else {
            fixture::RemoveDir(dir);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Batch, testing::ValuesIn(CaseNames()),
                         [](const auto& info) { return info.param; });

// The automatic repairs among the cases: a set built whole, held by nobody, one run of
// "data.dat /A" and the same again.
std::vector<std::string> RepairCaseNames() {
    const std::vector<std::vector<std::string>> repair = {{"data.dat", "/A"}};
    std::vector<std::string> names;
    for (const std::string& name : CaseNames()) {
        std::string error;
        e2e::CaseSet set = e2e::ReadCaseSet(Cases + "/" + name + "/set", error);
        if (set.setSpec && set.pokes.empty() && set.length == 0 &&
            set.holder == e2e::Holder::None &&
            ArgumentLines(Cases + "/" + name + "/args") == repair &&
            ArgumentLines(Cases + "/" + name + "/args.2").empty()) {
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

    const std::string closing =
        "\n\nYou have changed all or part of your Btrieve file.\n"
        "Rebuild the file immediately to avoid further corruption.\n\n";
    std::istringstream repairOut(fixture::ReadFile(caseDir + "/expect.1.out"));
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
    const std::string err = "Check-Only Mode Active: nothing will be written.\n" +
                            fixture::ReadFile(caseDir + "/expect.1.err");

    fixture::Snapshot before = fixture::TakeSnapshot(dir);
    e2e::RunResult result = e2e::RunProgram(dir, {"data.dat", "/N", "/A"});
    ASSERT_FALSE(result.timedOut);
    Compare(caseDir, "check.out", TargetExpectation(out), result.out);
    Compare(caseDir, "check.err", TargetExpectation(err), result.err);
    EXPECT_EQ(result.status, changing > 0 ? 4 : 0);
    EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir)), std::vector<fixture::Change>{});
    fixture::RemoveDir(dir);
}

INSTANTIATE_TEST_SUITE_P(RepairCases, CheckOnly, testing::ValuesIn(RepairCaseNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
