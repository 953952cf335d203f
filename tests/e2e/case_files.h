// What the end-to-end runners read from a case folder besides its set, and how they compare:
// the case names, the argument lines, the expected texts as the target prints them, the changed
// bytes as text, and the comparison that prints a unified diff and keeps got.* beside.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "tests/support/run_program.h"

namespace e2e {

// The folders of a directory of cases, sorted. A folder that holds folders is a group of cases,
// named "group/case": a case takes each file it does not hold itself (args, expect.*) from its
// group, so what the group's cases share is written once.
std::vector<std::string> CaseNames(const std::string& casesDir);

// A case's name as a test name: "group/case" becomes "group_case".
std::string TestName(std::string caseName);

// Where a case's file is: in its own folder, or else in its group's.
std::string CaseFile(const std::string& caseDir, const std::string& name);

// Hands `take` each line of a case's settings file that is neither blank nor a comment: its
// first word, and the rest of its words to read. A line `take` refuses, or a file that cannot be
// read, sets `error` naming the file (and the line) and ends the reading.
void ReadSettingLines(
    const std::string& path, std::string& error,
    const std::function<bool(const std::string& first, std::istringstream& rest)>& take);

// The words of each line of an args file: one run of the case per line.
std::vector<std::vector<std::string>> ArgumentLines(const std::string& path);

// What caseDir/expect.NAME holds (or its group's); for a Windows build, what expect.NAME.windows
// holds where the case has one: the output of a run that differs by more than line ends and system
// texts (the program expands wildcards only there).
std::string ReadExpected(const std::string& caseDir, const std::string& name);

// An expected stream as the target prints it: "{missing.code}" and the like become the code of
// a failed open, "{missing.text}" and its line end the system's text with the system's line end,
// "{no-console}" the device and reason of a run that finds no console, "{version}" the project's
// version.
std::string TargetExpectation(std::string text);

// Changed bytes one a line, as the expect.*.changes files hold them.
std::string ChangesText(const std::vector<fixture::Change>& changes);

// Compares one result of a run with caseDir/expect.NAME (given as `expected`); on a mismatch
// the result is kept as caseDir/got.NAME and the unified diff is reported as a test failure.
void Compare(const std::string& caseDir, const std::string& name, const std::string& expected,
             const std::string& got);

// Compares one run with the case's expect.PREFIXout, expect.PREFIXerr, expect.PREFIXstatus and
// expect.PREFIXchanges (the bytes changed in dir since `before`), each as Compare does.
void CompareRun(const std::string& caseDir, const std::string& prefix, const RunResult& result,
                const fixture::Snapshot& before, const std::string& dir);

// Removes a run's directory, or keeps it and says where when the test has failed.
void RemoveOrKeep(const std::string& dir);

}  // namespace e2e
