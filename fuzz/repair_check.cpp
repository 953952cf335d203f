// The in-process run and the counters-only check shared by the repair and viewer fuzzers.
#include "fuzz/repair_check.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>

#include "driver/repair_loop.h"
#include "fileio/file_set.h"
#include "fileio/records.h"
#include "fuzz/counter_places.h"

namespace fuzz {
namespace {

// Descriptor of the in-memory file that stands in for standard output; -1 until
// CaptureStandardOutput has run.
int capturedOutput = -1;

// Clears the driver's state and sets the trace and auto-fix switches before each run, so nothing
// from one input carries into the next.
void ResetModuleState(bool trace, bool automatic) {
    driver::ResetState();
    fileio::TraceEnabled = trace;
    driver::AutoFixEnabled = automatic;
}

// One "Writing" line of the output; failed is set when the very next report-relevant line is the
// refusal message.
struct Report {
    uint32_t pair;  // 0: the FCR pair
    int copy;
    uint32_t counter;
    bool failed;  // "Sorry, unable to change at this time." followed
};

// %n stores how many characters were consumed, so a match counts only if it reaches the end of the
// line: "Writing 1a2b to FCR 1" gives counter 0x1a2b, copy 1 and pair 0. Any other line starting
// with "Writing " is a finding; all other lines give nothing.
std::optional<Report> ParseReport(const std::string& line) {
    unsigned long counter = 0;
    int copy = 0;
    int pair = 0;
    int end = 0;
    if (sscanf(line.c_str(), "Writing %lx to FCR %d%n", &counter, &copy, &end) == 2 &&
        size_t(end) == line.size()) {
        return Report{0, copy, uint32_t(counter), false};
    }
    // A first form that matched only partly may have set end; clearing it keeps that count from
    // passing the second form's check.
    end = 0;
    if (sscanf(line.c_str(), "Writing %lx to PAT %d in PAT Pair %d%n", &counter, &copy, &pair,
               &end) == 3 &&
        size_t(end) == line.size()) {
        return Report{uint32_t(pair), copy, uint32_t(counter), false};
    }
    if (line.rfind("Writing ", 0) == 0) {
        Finding("a report line of unknown form:", line);
    }
    return std::nullopt;
}

// A refusal line marks the latest report as failed; one that comes before any report is ignored.
std::vector<Report> Reports(const std::string& output) {
    std::vector<Report> reports;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line == "Sorry, unable to change at this time." && !reports.empty()) {
            reports.back().failed = true;
        } else if (std::optional<Report> report = ParseReport(line)) {
            reports.push_back(*report);
        }
    }
    return reports;
}

// Bytes a failed rewrite may have left either way.
constexpr int Either = -1;

// The logical bytes the set must hold after the reported rewrites, Either where unknown.
std::vector<int> ExpectedLogical(const FileSetInput& set, const std::string& output) {
    std::vector<uint8_t> logical = set.Logical();
    std::vector<int> expected(logical.begin(), logical.end());
    std::vector<Report> reports = Reports(output);
    // With no reports, every byte must stay exactly as written.
    if (reports.empty()) {
        return expected;
    }
    std::optional<Layout> layout = ReadLayout(logical);
    if (!layout) {
        Finding("a rewrite reported for a set that is no Btrieve file of 6.00 or later", output);
    }
    // Each report puts its counter little-endian into four bytes, so 0x11223344 expects 44 33 22
    // 11 at its place; a failed one leaves all four as Either. A later report for the same place
    // overrides an earlier one.
    for (const Report& report : reports) {
        std::optional<uint64_t> place = CounterPlace(*layout, report.pair, report.copy);
        if (!place || report.copy < 0 || report.copy > 1 || *place + 4 > expected.size()) {
            Finding("a rewrite reported where the layout has no such copy:", output);
        }
        for (uint64_t i = 0; i < 4; ++i) {
            expected[*place + i] = report.failed ? Either : int((report.counter >> (8 * i)) & 0xFF);
        }
    }
    return expected;
}

}  // namespace

// Call once before any run. Standard output then goes to an in-memory file that CapturedRun can
// empty and read back.
void CaptureStandardOutput() {
    capturedOutput = memfd_create("orvane-stdout", MFD_CLOEXEC);
    if (capturedOutput < 0 || dup2(capturedOutput, STDOUT_FILENO) < 0) {
        Finding("cannot capture standard output", strerror(errno));
    }
}

// The repair runs only on a set that opens read-write and has format version 0x0600 or later.
std::string CapturedRun(const FileSetInput& set, const std::string& dir, bool automatic) {
    std::string path = WriteFileSet(set, dir);
    // Flushing first keeps output buffered before this run out of its capture.
    fflush(stdout);
    if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) {
        Finding("cannot reset the captured output", strerror(errno));
    }
    ResetModuleState(set.trace, automatic);
    if (fileio::OpenFileSetReadWrite(path.c_str()) && fileio::fileFormat.version >= 0x0600) {
        driver::RepairPairs();
    }
    fileio::CloseFileSet();  // also after a failed open, which leaves its handles to the caller
    // The run's buffered lines must reach the in-memory file before it is read.
    fflush(stdout);
    std::string output;
    char buffer[65536];
    ssize_t got;
    // pread reads from offset 0 without depending on the descriptor's position.
    for (off_t at = 0; (got = pread(STDOUT_FILENO, buffer, sizeof buffer, at)) > 0; at += got) {
        output.append(buffer, size_t(got));
    }
    return output;
}

// Compares each file of the set, in extent order, against the expected bytes. A changed size or a
// changed delta file is also a finding.
void CheckOnlyReportedCountersChanged(const FileSetInput& set, const std::string& output,
                                      const std::string& dir) {
    std::vector<int> expected = ExpectedLogical(set, output);
    // Offset of file k's first byte within the logical bytes.
    uint64_t start = 0;
    for (unsigned k = 0; k < set.extents.size(); ++k) {
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(dir + "/" + FileName(k), &bytes) ||
            bytes.size() != set.extents[k].size()) {
            Finding("a file of the set changed its size:", FileName(k));
        }
        for (uint64_t i = 0; i < bytes.size(); ++i) {
            int want = expected[start + i];
            if (want != Either && want != bytes[i]) {
                Finding("a byte changed that no report accounts for, in",
                        FileName(k) + " at " + std::to_string(i));
            }
        }
        start += bytes.size();
    }
    std::vector<uint8_t> delta;
    if (set.hasDelta && (!ReadWholeFile(dir + "/" + DeltaFileName, &delta) || delta != set.delta)) {
        Finding("the delta file changed", "");
    }
}

}  // namespace fuzz
