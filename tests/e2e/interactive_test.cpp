// The runner of the interactive end-to-end cases: each folder of interactive/ builds its set and
// runs the program on a pseudo-terminal that is its controlling terminal, types the keys of its
// keys file as the screens come, and compares standard output (every screen byte), standard
// error, the exit status and every changed file byte with the folder's expect.* files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/case_files.h"
#include "tests/e2e/case_set.h"
#include "tests/support/fixture.h"
#include "tests/support/pty_process.h"
#include "tests/support/run_program.h"

namespace {

const std::string Cases = ORVANE_E2E_INTERACTIVE;

// The keys a keys file names, as a terminal sends them; any other single character is typed as
// itself.
const std::map<std::string, std::string> KeyBytes = {
    {"Enter", "\r"},       {"Space", " "},
    {"Tab", "\t"},         {"Esc", "\x1B"},
    {"Backspace", "\x08"}, {"Del", "\x7F"},  // what a terminal sends for Backspace
    {"PgUp", "\x1B[5~"},   {"PgDn", "\x1B[6~"},
    {"Up", "\x1B[A"},      {"Down", "\x1B[B"},
    {"Left", "\x1B[D"},    {"CtrlRight", "\x1B[1;5C"},
    {"F1", "\x1BOP"},      {"Home", "\x1B[H"},
    {"F5", "\x1B[15~"},
};

// Once standard output holds `lines` lines of expect.out, `keys` are typed in one go.
struct Step {
    size_t lines;
    std::string keys;
};
using Script = std::vector<Step>;

// The scripts of a keys file, one run each; on a line it cannot read, sets `error`.
std::vector<Script> ReadScripts(const std::string& path, std::string& error) {
    std::vector<Script> scripts(1);
    e2e::ReadSettingLines(path, error, [&](const std::string& first, std::istringstream& words) {
        if (first == "or") {
            scripts.emplace_back();
            return true;
        }
        char* end = nullptr;
        Step step = {strtoul(first.c_str(), &end, 10), ""};
        bool ok = *end == ':' && end[1] == '\0';
        for (std::string word; ok && words >> word;) {
            auto named = KeyBytes.find(word);
            ok = named != KeyBytes.end() || word.size() == 1;
            step.keys += named != KeyBytes.end() ? named->second : word;
        }
        scripts.back().push_back(step);
        return ok;
    });
    return error.empty() ? scripts : std::vector<Script>{};
}

// The length of the first `lines` lines of text.
size_t LinesLength(const std::string& text, size_t lines) {
    size_t length = 0;
    for (size_t line = 0; line < lines && length < text.size(); ++line) {
        length = std::min(text.find('\n', length), text.size() - 1) + 1;
    }
    return length;
}

// Runs the program on a terminal and types each step's keys once its output has come.
e2e::RunResult Play(const std::string& dir, const std::vector<std::string>& args,
                    const Script& script, const std::string& out) {
    pty::Terminal terminal;
    e2e::TerminalRun run(&terminal, dir, args);
    for (const Step& step : script) {
        if (!run.AwaitOutputLength(LinesLength(out, step.lines))) {
            ADD_FAILURE() << "standard output stopped short of line " << step.lines;
            break;
        }
        EXPECT_TRUE(run.Type(step.keys)) << "the terminal stayed in canonical mode";
    }
    return run.Finish();
}

class Interactive : public testing::TestWithParam<std::string> {};

TEST_P(Interactive, ShowsTheScreensAndChangesAsExpected) {
    const std::string caseDir = Cases + "/" + GetParam();
    std::string error;
    e2e::CaseSet set = e2e::ReadCaseSet(caseDir + "/set", error);
    ASSERT_EQ(error, "");
    const std::vector<Script> scripts = ReadScripts(caseDir + "/keys", error);
    ASSERT_EQ(error, "");
    const std::string out = e2e::TargetExpectation(e2e::ReadExpected(caseDir, "out"));
    for (const std::vector<std::string>& args : e2e::ArgumentLines(caseDir + "/args")) {
        for (const Script& script : scripts) {
            SCOPED_TRACE(testing::Message() << testing::PrintToString(args) << ", script "
                                            << &script - scripts.data() + 1);
            std::string dir = fixture::MakeTempDir();
            ASSERT_EQ(e2e::WriteCaseSet(set, dir, ""), "");
            fixture::Snapshot before = fixture::TakeSnapshot(dir);
            e2e::RunResult result = Play(dir, args, script, out);
            ASSERT_FALSE(result.timedOut) << "the run hung";
            e2e::CompareRun(caseDir, "", result, before, dir);
            e2e::RemoveOrKeep(dir);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Interactive, testing::ValuesIn(e2e::CaseNames(Cases)),
                         [](const auto& info) { return e2e::TestName(info.param); });

}  // namespace
