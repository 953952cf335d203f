// Damaged, hand-made and planted undo files: each is refused by /R with a message that says why,
// status 8, and every byte of every file (the undo file too) as it was. The undo file of a real
// run is changed one way per case, its checksums made right again where the case is about what
// a checksum cannot catch. Then names an undo file must quote or cannot hold, and a recording
// run still in progress. The program comes from the command line, so the same tests run against
// the Windows build under wine.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "tests/support/fixture.h"
#include "tests/support/pty_process.h"
#include "tests/support/run_program.h"

namespace {

const std::string UndoFile = "data.dat.orvane-undo";

// An 8.x set with 4096-byte pages (8192-byte control pages) whose FCR pair and PAT pairs 2 and 3
// lost copy 1's counter; pair 2's copy 1 opens data.^01.
fixture::SetSpec RepairedSet() {
    fixture::SetSpec set{.version = 0x0800,
                         .pageSize = 4096,
                         .fcrCounters = {5, 0},
                         .patPairCountInFcr = 3,
                         .pageCount = 4660,
                         .patCounters = {{0x12, 0x13}, {0x21, 0}, {0x31, 0}}};
    set.extentSizes = {fixture::PatPairOffset(set, 2) + fixture::GeometryOf(set).fcrPageSize};
    return set;
}

uint32_t Crc32(const std::string& text) {
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : text) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return ~crc;
}

// The undo file as lines, numbered from 1 as the program numbers them, with the line end the
// program wrote.
struct UndoText {
    std::vector<std::string> lines;
    std::string lineEnd;

    explicit UndoText(const std::string& text) {
        lineEnd = text.find("\r\n") != text.npos ? "\r\n" : "\n";
        for (size_t start = 0, end; (end = text.find(lineEnd, start)) != text.npos;
             start = end + lineEnd.size()) {
            lines.push_back(text.substr(start, end - start));
        }
    }

    std::string& operator[](size_t number) { return lines.at(number - 1); }

    std::string Text() const {
        std::string text;
        for (const std::string& line : lines) {
            text += line + lineEnd;
        }
        return text;
    }

    // The text up to line `number`, and `keep` characters of it.
    std::string CutIn(size_t number, size_t keep) const {
        std::string text;
        for (size_t i = 0; i + 1 < number; ++i) {
            text += lines[i] + lineEnd;
        }
        return text + lines[number - 1].substr(0, keep);
    }

    // Makes record k's checksum match its lines again: the record runs from its first line to
    // the line before its end line.
    UndoText& Resum(int k) {
        const std::string first = "record " + std::to_string(k) + ":";
        const std::string end = "end of record " + std::to_string(k) + ", crc32 ";
        std::string record;
        for (std::string& line : lines) {
            if (line.starts_with(first) || !record.empty()) {
                if (line.starts_with(end)) {
                    char crc[9];
                    snprintf(crc, sizeof crc, "%08x", Crc32(record));
                    line = end + crc;
                    return *this;
                }
                record += line + "\n";
            }
        }
        return *this;
    }
};

class BadUndoFiles : public testing::Test {
protected:
    void SetUp() override {
        fixture::WriteSet(RepairedSet(), dir_);
        e2e::RunResult run = e2e::RunProgram(dir_, {"data.dat", "/U", "/A"});
        ASSERT_EQ(run.status, 0);
        recorded_ = fixture::ReadFile(dir_ + "/" + UndoFile);
    }
    void TearDown() override { fixture::RemoveDir(dir_); }

    // /R on the set with this undo file: refused with the reason, status 8, nothing changed.
    void ExpectRefused(const std::string& undoText, const std::string& reason) {
        std::ofstream(dir_ + "/" + UndoFile, std::ios::binary | std::ios::trunc) << undoText;
        fixture::Snapshot before = fixture::TakeSnapshot(dir_);
        e2e::RunResult run = e2e::RunProgram(dir_, {"data.dat", "/R"});
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 8);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, e2e::TargetText("Cannot restore from <" + UndoFile + ">: " + reason +
                                           " Nothing was written.\n"));
        EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir_)),
                  std::vector<fixture::Change>{});
    }

    std::string dir_ = fixture::MakeTempDir();
    std::string recorded_;
};

// Lines of the undo file of this run: 1 to 3 the header, 4 to 11 record 1 (the FCR pair), 12 to
// 19 record 2 (PAT pair 2: 13 to 15 copy 0, 16 to 18 copy 1, 19 its end), 20 to 27 record 3,
// 28 the end of the run.
TEST_F(BadUndoFiles, AreRefusedWithEveryByteAsItWas) {
    UndoText undo(recorded_);
    ASSERT_EQ(undo.lines.size(), 28u);
    ASSERT_EQ(undo[18], "new at 6: 2f010000 (was 00000000)");
    const std::string pair2Written =
        "data.^01 at offset 6 holds neither the bytes from before the run nor those it wrote.";
    const std::string facts = undo[3];
    const std::string tenMegabytes(10 << 20, 'a');
    const struct {
        std::string what;
        std::function<std::string(UndoText)> make;
        std::string reason;
    } cases[] = {
        {"header of another set",
         [](UndoText u) {
             u[3].replace(5, 1, "9");
             return u.Text();
         },
         "line 3 describes another set: this one has " + facts + "."},
        {"another base file",
         [](UndoText u) {
             u[2] = "base file other.dat";
             return u.Text();
         },
         "line 2 names another base file than data.dat."},
        {"the format before this one",
         [](UndoText u) {
             u[1] = "ORVANE undo file";
             return u.Text();
         },
         "line 1 is not the title of an undo file this program reads."},
        {"checksum wrong",
         [](UndoText u) {
             u[14][40] = u[14][40] == '0' ? '1' : '0';
             return u.Text();
         },
         "line 19 holds a checksum that does not match the record."},
        {"was mismatch",
         [](UndoText u) {
             u[18] = "new at 6: 2f010000 (was 01000000)";
             return u.Resum(2).Text();
         },
         "line 18 gives a counter it was that the old bytes do not hold."},
        {"span outside the counter",
         [](UndoText u) {
             u[18] = "new at 100: 2f010000 (was 00000000)";
             return u.Resum(2).Text();
         },
         "line 18 changes more than the usage counter."},
        {"span longer than the counter",
         [](UndoText u) {
             u[18] = "new at 6: 2f01000000 (was 0000000000)";
             return u.Resum(2).Text();
         },
         "line 18 changes more than the usage counter."},
        {"span at 2^32 - 1",
         [](UndoText u) {
             u[18] = "new at 4294967295: 0000";
             return u.Resum(2).Text();
         },
         "line 18 changes more than the usage counter."},
        {"record off its pair's position",
         [](UndoText u) {
             size_t at = u[13].find(" length");
             u[13].replace(u[13].rfind(' ', at - 1) + 1, at - u[13].rfind(' ', at - 1) - 1, "8192");
             return u.Resum(2).Text();
         },
         "line 13 is not where copy 0 of the pair lies in this set."},
        {"offset 2^32 - 1",
         [](UndoText u) {
             u[16] = "copy 1: extent 1 offset 4294967295 length 8192 file data.^01";
             return u.Resum(2).Text();
         },
         "line 16 is not where copy 1 of the pair lies in this set."},
        {"offset 2^64 - 1",
         [](UndoText u) {
             u[16] = "copy 1: extent 1 offset 18446744073709551615 length 8192 file data.^01";
             return u.Resum(2).Text();
         },
         "line 16 is not where copy 1 of the pair lies in this set."},
        {"another file of the set",
         [](UndoText u) {
             u[16].replace(u[16].rfind(' ') + 1, std::string::npos, "data.^02");
             return u.Resum(2).Text();
         },
         "line 16 is not where copy 1 of the pair lies in this set."},
        {"a pair the set does not have",
         [](UndoText u) {
             u[12].replace(u[12].find("pair 2"), 6, "pair 99");
             return u.Resum(2).Text();
         },
         "line 12 names a pair this set does not have."},
        {"pair 2^32 - 1",
         [](UndoText u) {
             u[12].replace(u[12].find("pair 2"), 6, "pair 4294967295");
             return u.Resum(2).Text();
         },
         "line 12 names a pair this set does not have."},
        {"pair 2^32",
         [](UndoText u) {
             u[12].replace(u[12].find("pair 2"), 6, "pair 4294967296");
             return u.Resum(2).Text();
         },
         "line 12 is not the start of record 2."},
        {"records out of order",
         [](UndoText u) {
             u[20].replace(0, 8, "record 4");
             return u.Text();
         },
         "line 20 is not the start of record 3."},
        {"a 10 MB line",
         [&](UndoText u) {
             u[14] = "old " + tenMegabytes;
             return u.Text();
         },
         "line 14 is longer than any line of an undo file."},
        {"wrong count at the end",
         [](UndoText u) {
             u[28] = "end of run, records 2";
             return u.Text();
         },
         "line 28 does not end the run after its 3 records."},
        {"text after the end",
         [](UndoText u) { return u.Text() + "record 4: FCR pair" + u.lineEnd; },
         "line 29 follows the end of the run."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefused(c.make(undo), c.reason);
    }
    // Cut inside record 2 once its first line is whole: its pair was written, so the disk does
    // not hold the counters that line says it held before. (A cut before that, in or between
    // records, cannot be told from a run that died there: what the records before it hold is
    // restored.)
    for (size_t line = 12; line <= 19; ++line) {
        SCOPED_TRACE(line);
        if (line > 12) {
            ExpectRefused(undo.CutIn(line, undo[line].size() - 1), pair2Written);
            ExpectRefused(undo.CutIn(line, undo[line].size() / 2), pair2Written);
        }
        if (line < 19) {
            ExpectRefused(undo.CutIn(line + 1, 0), pair2Written);
        }
    }
}

// The restore hint is a command the shell runs as printed, and it restores.
TEST(UndoFileNames, TheRestoreHintIsQuotedForTheShell) {
    std::string dir = fixture::MakeTempDir();
    fixture::WriteSet(RepairedSet(), dir, "my data.dat");
    fixture::Snapshot before = fixture::TakeSnapshot(dir);
    e2e::RunResult run = e2e::RunProgram(dir, {"my data.dat", "/U", "/A"});
    const std::string quoted = e2e::WindowsTarget() ? "\"my data.dat\"" : "'my data.dat'";
    EXPECT_TRUE(run.out.ends_with(e2e::TargetText(
        "Undo file my data.dat.orvane-undo written; restore with: orvane " + quoted + " /R\n")))
        << run.out;
    EXPECT_EQ(e2e::RunProgram(dir, {"my data.dat", "/R"}).status, 0);
    EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir)), std::vector<fixture::Change>{});
    fixture::RemoveDir(dir);
}

// A folder that is not there is not an undo file that is: /U and /R say the set cannot be
// opened (on Windows the system calls it "path not found").
TEST(UndoFileNames, AMistypedFolderIsNoUndoFile) {
    std::string dir = fixture::MakeTempDir();
    for (const char* restore : {"/U", "/R"}) {
        SCOPED_TRACE(restore);
        e2e::RunResult run = e2e::RunProgram(dir, {"nofolder/data.dat", restore});
        EXPECT_TRUE(
            run.err.starts_with(e2e::TargetText("Failed to Open File <nofolder/data.dat>, ")))
            << run.err;
        EXPECT_EQ(run.err.find("undo file"), std::string::npos) << run.err;
    }
    EXPECT_EQ(fixture::TakeSnapshot(dir).files.size(), 0u);
    fixture::RemoveDir(dir);
}

// A line end in the base name cannot be kept in a line of the undo file: /U refuses before it
// opens anything. (Windows names cannot hold one.)
TEST(UndoFileNames, ANameWithALineEndIsRefusedBeforeAnythingIsWritten) {
    if (e2e::WindowsTarget()) {
        GTEST_SKIP() << "no Windows name holds a line end";
    }
    std::string dir = fixture::MakeTempDir();
    fixture::WriteSet(RepairedSet(), dir, "da\nta.dat");
    fixture::Snapshot before = fixture::TakeSnapshot(dir);
    e2e::RunResult run = e2e::RunProgram(dir, {"da\nta.dat", "/U", "/A"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(
        run.err.ends_with("An undo file cannot name <da\nta.dat>: its name holds a control "
                          "character. Nothing was written.\n"))
        << run.err;
    EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir)), std::vector<fixture::Change>{});
    fixture::RemoveDir(dir);
}

// While a run with /U is in the viewer, having written a record: a second /U is told the set is
// in use (not that the undo file exists), and /R and /R /N that the undo file is still being
// written. Once the run has ended, /R restores.
TEST(UndoFileInProgress, ASecondRunIsToldTheRecordingRunHasNotEnded) {
    std::string dir = fixture::MakeTempDir();
    fixture::WriteSet(RepairedSet(), dir);
    fixture::Snapshot before = fixture::TakeSnapshot(dir);
    pty::Terminal terminal;
    e2e::TerminalRun viewer(&terminal, dir, {"data.dat", "/U"});
    ASSERT_TRUE(viewer.AwaitOutput("File Control Record Pages"));
    ASSERT_TRUE(viewer.Type("C"));
    ASSERT_TRUE(viewer.AwaitOutput("Page Allocation Table Pair 1 of 3"));

    e2e::SystemError inUse = e2e::ExpectedError(e2e::OpenFailure::InUse);
    e2e::RunResult second = e2e::RunProgram(dir, {"data.dat", "/U", "/A"});
    EXPECT_TRUE(
        second.err.ends_with(e2e::TargetText("Failed to Open File <data.dat>, Status Code " +
                                             std::to_string(inUse.code) + ", " + inUse.text)))
        << second.err;
    const std::string notEnded = e2e::TargetText(
        "Undo file <" + UndoFile +
        "> is still being written: the run that records it has not ended. Nothing was "
        "written.\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"data.dat", "/R"}, {"data.dat", "/R", "/N"}}) {
        e2e::RunResult restore = e2e::RunProgram(dir, args);
        EXPECT_EQ(restore.status, 8);
        EXPECT_TRUE(restore.err.ends_with(notEnded)) << restore.err;
    }

    ASSERT_TRUE(viewer.Type("\x1B"));
    ASSERT_EQ(viewer.Finish().status, 0);
    e2e::RunResult restore = e2e::RunProgram(dir, {"data.dat", "/R"});
    EXPECT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir)), std::vector<fixture::Change>{});
    fixture::RemoveDir(dir);
}

}  // namespace
