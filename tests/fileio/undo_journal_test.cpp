// The undo journal on real files: the undo file's text, the restore that checks every record
// before it writes, a pair written three times and a restore cut short, records a crash cut
// short, and an undo file in the way. Damaged and planted undo files are refused by the program
// itself in the hardening tests, on both builds.
#include "fileio/undo_journal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "fileio/bytes.h"
#include "fileio/page_pairs.h"
#include "tests/fileio/open_set.h"

namespace {

using fileio::fcrPagePair;
using fileio::patPagePair;

// A 6.x set with 512-byte control pages, the counter at byte 4. PAT pair 2's copy 1 opens the
// extension file, so one pair spans two files.
fixture::SetSpec TwoExtentSet() {
    fixture::SetSpec set{.version = 0x0600,
                         .pageSize = 512,
                         .fcrCounters = {5, 0},
                         .patCounters = {{1, 1}, {0x21, 0}}};
    set.extentSizes = {fixture::PatPairOffset(set, 2) + 512};
    return set;
}

std::string Hex(const std::string& bytes) {
    std::string hex;
    for (unsigned char c : bytes) {
        char digits[3];
        snprintf(digits, sizeof digits, "%.2x", c);
        hex += digits;
    }
    return hex;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

class UndoJournal : public FileSetTest {
protected:
    void SetUp() override {
        FileSetTest::SetUp();
        image = fixture::Build(set);
        OpenImage(image);
        before = fixture::TakeSnapshot(dir);
        undoFile = fileio::UndoFileName(path.c_str());
    }

    // Gives the copy a new counter in its image, journals the pair, then writes it, as the
    // repair loop does; pair 0 is the FCR pair.
    void Rewrite(uint32_t pair, int copy, uint32_t counter) {
        if (pair != 0) {
            ASSERT_EQ(Capture([&] { ASSERT_EQ(fileio::LoadPatPair(pair), 1); }).err, "");
        }
        fileio::PagePair& images = pair == 0 ? fcrPagePair : patPagePair;
        fileio::WriteU32(images.image[copy] + 4, counter);
        ASSERT_EQ(fileio::JournalPair(pair), 1);
        ASSERT_EQ(pair == 0 ? fileio::WriteFcrPair() : fileio::WritePatPair(pair), 1);
    }

    void EndJournal() {
        EXPECT_TRUE(fileio::EndUndoJournal());
        fileio::CloseFileSet();
    }

    // Checks the undo file against the set opened afresh; what the check printed.
    Captured Check(int expected, uint32_t expectedToRestore) {
        fileio::CloseFileSet();
        EXPECT_NE(Open(path), 0);
        return Capture([&] {
            fileio::UndoCheck check;
            EXPECT_EQ(fileio::CheckUndoFile(path.c_str(), &check), expected);
            if (expected) {
                EXPECT_EQ(check.toRestore, expectedToRestore);
            }
        });
    }

    // Puts the counter of a copy (pair 0: the FCR pair) to a value on disk, as another process or
    // a restore cut short would.
    void PutCounter(uint32_t pair, int copy, uint32_t value) {
        fixture::Placement at = image.Locate(fixture::CounterOffset(set, pair, copy));
        std::fstream file(dir + "/" + at.file, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(at.offset));
        uint8_t bytes[4];
        fileio::WriteU32(bytes, value);
        file.write(reinterpret_cast<const char*>(bytes), 4);
    }

    void RewriteUndoFile(const std::string& text) {
        std::ofstream(undoFile, std::ios::binary | std::ios::trunc) << text;
    }

    void RestoreAndRemove() {
        EXPECT_EQ(fileio::RestoreUndoRecords(), 1);
        fileio::CloseFileSet();
        EXPECT_EQ(fileio::RemoveUndoFile(path.c_str()), 1);
    }

    void ExpectAsBefore() {
        EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir)),
                  std::vector<fixture::Change>{});
    }

    fixture::SetSpec set = TwoExtentSet();
    fixture::FileSetImage image;
    fixture::Snapshot before;
    std::string undoFile;
};

// What, where, old and new of each pair, readable and checksummed; the file is the owner's
// alone; then the restore puts every byte back.
TEST_F(UndoJournal, RecordsEachPairBeforeItIsWrittenAndRestoresEveryByte) {
    std::map<std::string, std::string> files;
    for (const char* name : {"data.dat", "data.^01"}) {
        files[name] = fixture::ReadFile(dir + "/" + name);
    }
    fileio::BeginUndoJournal(path.c_str());
    Rewrite(0, 1, 0x113);
    Rewrite(2, 1, 0x12F);
    EndJournal();

    struct stat info;
    ASSERT_EQ(stat(undoFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const uint64_t pair2 = fixture::PatPairOffset(set, 2);
    std::vector<std::string> lines = Lines(fixture::ReadFile(undoFile));
    ASSERT_EQ(lines.size(), 3u + 2 * 8 + 1);
    EXPECT_EQ(lines[0], "ORVANE undo file, format 2");
    EXPECT_EQ(lines[1], "base file data.dat");
    EXPECT_EQ(lines[2], "size " + std::to_string(pair2 + 512) +
                            " bytes, version 0600, class pre-8, page size 512, control page 512");
    EXPECT_EQ(lines[3], "record 1: FCR pair, counters 00000005 00000000 -> 00000005 00000113");
    EXPECT_EQ(lines[11], "record 2: PAT pair 2, counters 00000021 00000000 -> 00000021 0000012f");
    const struct {
        size_t line;
        uint64_t logical;
        std::string where;
        std::string change;
    } copies[] = {
        {4, 0, "copy 0: extent 0 offset 0 length 512 file data.dat", "new unchanged"},
        {7, 512, "copy 1: extent 0 offset 512 length 512 file data.dat",
         "new at 4: 13010000 (was 00000000)"},
        {12, pair2,
         "copy 0: extent 0 offset " + std::to_string(pair2) + " length 512 file data.dat",
         "new unchanged"},
        {15, pair2 + 512, "copy 1: extent 1 offset 0 length 512 file data.^01",
         "new at 4: 2f010000 (was 00000000)"},
    };
    for (const auto& copy : copies) {
        SCOPED_TRACE(copy.where);
        fixture::Placement at = image.Locate(copy.logical);
        EXPECT_EQ(lines[copy.line], copy.where);
        EXPECT_EQ(lines[copy.line + 1], "old " + Hex(files[at.file].substr(at.offset, 512)));
        EXPECT_EQ(lines[copy.line + 2], copy.change);
    }
    EXPECT_TRUE(lines[10].starts_with("end of record 1, crc32 ")) << lines[10];
    EXPECT_TRUE(lines[18].starts_with("end of record 2, crc32 ")) << lines[18];
    EXPECT_EQ(lines[19], "end of run, records 2");

    EXPECT_EQ(Check(1, 2).err, "");
    RestoreAndRemove();
    ExpectAsBefore();
}

// Every record is checked before anything is written: a copy that holds a value its records
// gave it is restored, one still as it was is passed over, and anything else stops the restore.
TEST_F(UndoJournal, RestoresOnlyWhatHoldsTheBytesOfTheRun) {
    const uint64_t counter = fixture::CounterOffset(set, 2, 1);   // in data.^01, at 4
    const uint64_t other = fixture::PatPairOffset(set, 2) + 100;  // copy 0, in data.dat
    const std::string refusal = "Cannot restore from <" + path + ".orvane-undo>: ";
    const struct {
        const char* what;
        uint64_t at;  // where the bytes are changed after the run, with the value
        uint32_t value;
        int result;
        uint32_t toRestore;
        std::string err;
    } cases[] = {
        {"as the run left it", 0, 0, 1, 2, ""},
        {"pair 2 never written", counter, 0, 1, 1, ""},
        {"pair 2's counter changed since", counter, 0x999, 0, 0,
         refusal + dir +
             "/data.^01 at offset 4 holds neither the bytes from before the run nor those it "
             "wrote. Nothing was written.\n"},
        {"another byte of pair 2 changed since", other, 0xABABABAB, 0, 0,
         refusal + path + " at offset " + std::to_string(other) +
             " holds neither the bytes from before the run nor those it wrote. Nothing was "
             "written.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenImage(image);
        fileio::BeginUndoJournal(path.c_str());
        Rewrite(0, 1, 0x113);
        Rewrite(2, 1, 0x12F);
        EndJournal();
        if (c.at != 0) {
            fixture::Placement at = image.Locate(c.at);
            std::fstream file(dir + "/" + at.file, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(std::streamoff(at.offset));
            uint8_t bytes[4];
            fileio::WriteU32(bytes, c.value);
            file.write(reinterpret_cast<const char*>(bytes), 4);
        }
        fixture::Snapshot changed = fixture::TakeSnapshot(dir);
        EXPECT_EQ(Check(c.result, c.toRestore).err, c.err);
        if (c.result) {
            RestoreAndRemove();
            ExpectAsBefore();
        } else {
            fileio::CloseFileSet();
            EXPECT_EQ(fixture::Diff(changed, fixture::TakeSnapshot(dir)),
                      std::vector<fixture::Change>{});
            ASSERT_EQ(fileio::RemoveUndoFile(path.c_str()), 1);
        }
    }
}

// C, back, C, back, C: each copy goes through a chain of counters. A restore cut short may leave
// a copy anywhere along its chain, even part of a counter put back, and is taken up again.
TEST_F(UndoJournal, APairWrittenThreeTimesIsRestoredFromAnyPointOfItsChain) {
    fileio::BeginUndoJournal(path.c_str());
    Rewrite(1, 1, 0x10F);                     // pair 1 starts at 1 and 1
    Capture([] { fileio::LoadPatPair(0); });  // stepping back: pair 1 is read afresh
    Rewrite(1, 0, 0x21D);
    Capture([] { fileio::LoadPatPair(0); });
    Rewrite(1, 1, 0x32B);
    EndJournal();
    const struct {
        const char* what;
        uint32_t copy0, copy1;
        uint32_t toRestore;
    } points[] = {
        {"as the run left it", 0x21D, 0x32B, 2},
        {"copy 1 back at its second value", 0x21D, 0x10F, 2},
        {"copy 0 restored, copy 1 not", 1, 0x32B, 1},
        {"copy 1 cut after one byte of its first value", 0x21D, 0x301, 2},
        {"both restored, the undo file left", 1, 1, 0},
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.what);
        fileio::CloseFileSet();
        PutCounter(1, 0, point.copy0);
        PutCounter(1, 1, point.copy1);
        EXPECT_EQ(Check(1, point.toRestore).err, "");
    }
    RestoreAndRemove();
    ExpectAsBefore();

    SCOPED_TRACE("a value off the chain");
    fileio::BeginUndoJournal(path.c_str());
    ASSERT_NE(Open(path), 0);
    Rewrite(1, 1, 0x10F);
    EndJournal();
    PutCounter(1, 1, 0x21D);
    EXPECT_NE(Check(0, 0).err, "");
}

// A record a crash cut short is of a pair never written: taken while the disk holds its counters
// from before, refused once it does not (a cut file whose pair was written). An empty or
// header-only undo file holds nothing to restore.
TEST_F(UndoJournal, TakesARecordCutShortOnlyWhileItsPairWasNeverWritten) {
    fileio::BeginUndoJournal(path.c_str());
    Rewrite(0, 1, 0x113);
    Rewrite(2, 1, 0x12F);
    EndJournal();
    const std::string whole = fixture::ReadFile(undoFile);
    const size_t second = whole.find("record 2:");
    const std::string cut = whole.substr(0, whole.find("\nold ", second) + 300);

    RewriteUndoFile(cut);
    EXPECT_EQ(Check(0, 0).err, "Cannot restore from <" + undoFile + ">: " + dir +
                                   "/data.^01 at offset 4 holds neither the bytes from before "
                                   "the run nor those it wrote. Nothing was written.\n");
    fileio::CloseFileSet();
    PutCounter(2, 1, 0);  // pair 2 as it was: the crash came before it was written
    EXPECT_EQ(Check(1, 1).err, "");

    for (size_t length : {size_t(0), whole.find("record 1:"), size_t(10)}) {
        SCOPED_TRACE(length);
        RewriteUndoFile(whole.substr(0, length));
        fileio::CloseFileSet();
        ASSERT_NE(Open(path), 0);
        Captured printed = Capture([&] {
            fileio::UndoCheck check;
            EXPECT_EQ(fileio::CheckUndoFile(path.c_str(), &check), 1);
            EXPECT_EQ(check.records, 0u);
            EXPECT_FALSE(check.ended);
        });
        EXPECT_EQ(printed.err, "");
    }
}

// An undo file written on Windows, with CR LF line ends, restores here too.
TEST_F(UndoJournal, ReadsCarriageReturnLineEnds) {
    fileio::BeginUndoJournal(path.c_str());
    Rewrite(0, 1, 0x113);
    Rewrite(2, 1, 0x12F);
    EndJournal();
    std::string crlf;
    for (char c : fixture::ReadFile(undoFile)) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    RewriteUndoFile(crlf);
    Captured checked = Capture([&] {
        fileio::UndoCheck check;
        fileio::CloseFileSet();
        ASSERT_NE(fileio::OpenFileSet(path.c_str(), fileio::ReadWrite), 0);
        EXPECT_EQ(fileio::CheckUndoFile(path.c_str(), &check), 1);
        EXPECT_EQ(check.toRestore, 2u);
        EXPECT_TRUE(check.ended);
    });
    EXPECT_EQ(checked.err, "");
    RestoreAndRemove();
    ExpectAsBefore();
}

// A run that writes nothing leaves no undo file; one already there is never overwritten, and no
// record means no write.
TEST_F(UndoJournal, LeavesNoFileForNothingAndNeverOverwritesOne) {
    fileio::BeginUndoJournal(path.c_str());
    EXPECT_FALSE(fileio::EndUndoJournal());
    EXPECT_FALSE(fileio::UndoFileExists(path.c_str()));

    std::ofstream(undoFile) << "an earlier run's\n";
    EXPECT_TRUE(fileio::UndoFileExists(path.c_str()));
    fileio::BeginUndoJournal(path.c_str());
    EXPECT_EQ(Capture([] { EXPECT_EQ(fileio::JournalPair(0), 0); }).err,
              "Failed to create undo file <" + undoFile + ">, Status Code " +
                  std::to_string(EEXIST) + ", " + strerror(EEXIST) +
                  "\nNothing more will be written to the file set.\n");
    EXPECT_EQ(Capture([] { EXPECT_EQ(fileio::JournalPair(0), 0); }).err, "");
    EXPECT_FALSE(fileio::EndUndoJournal());
    EXPECT_EQ(fixture::ReadFile(undoFile), "an earlier run's\n");
}

// A pair whose copy on disk differs from what was read in more than its counter (another
// writer came between) is not recorded, so it is not written either.
TEST_F(UndoJournal, DoesNotRecordAPairChangedOnDiskSinceItWasRead) {
    fileio::BeginUndoJournal(path.c_str());
    ASSERT_EQ(Capture([&] { ASSERT_EQ(fileio::LoadPatPair(2), 1); }).err, "");
    fileio::WriteU32(patPagePair.image[1] + 4, 0x12F);
    patPagePair.image[1][100] ^= 0xFF;
    EXPECT_EQ(Capture([] { EXPECT_EQ(fileio::JournalPair(2), 0); }).err,
              "Failed to record the pair in undo file <" + undoFile +
                  ">: on disk it differs from what was read in more than its usage counter. "
                  "Nothing more will be written to the file set.\n");
    EXPECT_FALSE(fileio::EndUndoJournal());
    fileio::CloseFileSet();
    ExpectAsBefore();
}

// The restore hint is a command a shell runs as it reads, whatever the name holds; a name with a
// control character cannot be kept in a line of the undo file.
TEST(UndoNames, QuotesTheRestoreCommandAndRefusesControlCharacters) {
    EXPECT_EQ(fileio::RestoreCommand("data.dat"), "orvane data.dat /R");
    EXPECT_EQ(fileio::RestoreCommand("/srv/db-1/CUST_2.DAT"), "orvane /srv/db-1/CUST_2.DAT /R");
    EXPECT_EQ(fileio::RestoreCommand("my data.dat"), "orvane 'my data.dat' /R");
    EXPECT_EQ(fileio::RestoreCommand("it's $HOME;rm.dat"), "orvane 'it'\\''s $HOME;rm.dat' /R");
    EXPECT_TRUE(fileio::UndoCanRecordName("my data.dat"));
    EXPECT_FALSE(fileio::UndoCanRecordName("data\n.dat"));
    EXPECT_FALSE(fileio::UndoCanRecordName("data\r.dat"));
}

}  // namespace
