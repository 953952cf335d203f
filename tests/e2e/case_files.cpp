// Reading the args and expect files of the end-to-end cases, and comparing with a diff.
#include "tests/e2e/case_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/run_program.h"

namespace e2e {
namespace {

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// rescanned.
void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

// A folder with no subfolders is a case, and one with subfolders is a group whose members are
// listed as "group/member", recursively. The group itself is not listed. Sorting fixes the order,
// which directory_iterator leaves open.
std::vector<std::string> CaseNames(const std::string& casesDir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(casesDir)) {
        if (!entry.is_directory()) {
            continue;
        }
        const std::string name = entry.path().filename();
        std::vector<std::string> inGroup = CaseNames(entry.path());
        if (inGroup.empty()) {
            names.push_back(name);
        }
        for (const std::string& member : inGroup) {
            names.push_back(name + "/" + member);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Turns a grouped name like "locks/held" into "locks_held", so a group member can serve as a test
// name.
std::string TestName(std::string caseName) {
    std::replace(caseName.begin(), caseName.end(), '/', '_');
    return caseName;
}

// The case's own file wins; otherwise the parent folder's path is returned whether or not it
// exists, so a group folder can hold files its members share.
std::string CaseFile(const std::string& caseDir, const std::string& name) {
    const std::filesystem::path own = std::filesystem::path(caseDir) / name;
    if (std::filesystem::exists(own)) {
        return own;
    }
    return std::filesystem::path(caseDir).parent_path() / name;
}

// A line that is blank or whose first word starts with '#' is skipped. Any other line goes to
// `take` as its first word plus the rest, and the first line `take` refuses stops the reading with
// an error naming the path and line. An unreadable file sets the error, and `take` is never
// called.
void ReadSettingLines(
    const std::string& path, std::string& error,
    const std::function<bool(const std::string& first, std::istringstream& rest)>& take) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
    }
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first[0] == '#') {
            continue;
        }
        if (!take(first, words)) {
            error = path + ":" + std::to_string(lineNumber) + ": cannot read \"" + line + "\"";
            return;
        }
    }
}

// One argument list per line, split on whitespace. An empty line gives an empty list, and an
// absent file gives no lines, which the batch runner reads as "no args.2".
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

// The ".windows" variant replaces the plain file only for a Windows target, and only where it
// exists.
std::string ReadExpected(const std::string& caseDir, const std::string& name) {
    const std::string path = CaseFile(caseDir, "expect." + name);
    const std::string windows = CaseFile(caseDir, "expect." + name + ".windows");
    if (WindowsTarget() && std::filesystem::exists(windows)) {
        return fixture::ReadFile(windows);
    }
    return fixture::ReadFile(path);
}

// Each failure fills two placeholders, e.g. "{in-use.code}" with its number and "{in-use.text}"
// with its text. The newline after a text placeholder is consumed along with it. TargetText then
// adapts the result to the target.
std::string TargetExpectation(std::string text) {
    const std::pair<const char*, OpenFailure> failures[] = {
        {"missing", OpenFailure::Missing},
        {"directory", OpenFailure::Directory},
        {"in-use", OpenFailure::InUse},
    };
    for (const auto& [name, failure] : failures) {
        SystemError error = ExpectedError(failure);
        const std::string placeholder = std::string("{").append(name);
        Replace(text, placeholder + ".code}", std::to_string(error.code));
        Replace(text, placeholder + ".text}\n", error.text);
    }
    Replace(text, "{no-console}", NoConsoleReason());
    Replace(text, "{version}", ORVANE_VERSION);
    return TargetText(text);
}

std::string ChangesText(const std::vector<fixture::Change>& changes) {
    std::ostringstream text;
    for (const fixture::Change& change : changes) {
        text << change << "\n";
    }
    return text.str();
}

// A match deletes any got file left from an earlier run. ADD_FAILURE does not stop the test, so
// the other streams of the run are still compared.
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

// Only out and err go through TargetExpectation. Status is compared as its decimal number plus a
// newline, and changes as one line per Change.
void CompareRun(const std::string& caseDir, const std::string& prefix, const RunResult& result,
                const fixture::Snapshot& before, const std::string& dir) {
    auto expected = [&](const char* stream) { return ReadExpected(caseDir, prefix + stream); };
    Compare(caseDir, prefix + "out", TargetExpectation(expected("out")), result.out);
    Compare(caseDir, prefix + "err", TargetExpectation(expected("err")), result.err);
    Compare(caseDir, prefix + "status", expected("status"), std::to_string(result.status) + "\n");
    Compare(caseDir, prefix + "changes", expected("changes"),
            ChangesText(fixture::Diff(before, fixture::TakeSnapshot(dir))));
}

// HasFailure covers the whole test so far, so after one failing argument line every later folder
// of that test is kept too.
void RemoveOrKeep(const std::string& dir) {
    if (testing::Test::HasFailure()) {
        printf("Files kept in %s\n", dir.c_str());
    } else {
        fixture::RemoveDir(dir);
    }
}

}  // namespace e2e
