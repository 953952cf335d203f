// The undo journal on real files: the undo file's text, the restore that checks every record
// before it writes, pairs written twice, records a crash cut short, and an undo file in the way.
#include "fileio/undo_journal.h"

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

    // Loads and checks the undo file against the set opened afresh; what the two printed.
    Captured Check(int expected, uint32_t expectedToRestore) {
        fileio::CloseFileSet();
        EXPECT_NE(Open(path), 0);
        return Capture([&] {
            uint32_t toRestore = 99;
            EXPECT_EQ(fileio::LoadUndoFile(path.c_str()) && fileio::CheckUndoRecords(&toRestore),
                      expected);
            if (expected) {
                EXPECT_EQ(toRestore, expectedToRestore);
            }
        });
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

// What, where, old and new of each copy, readable; then the restore puts every byte back.
TEST_F(UndoJournal, RecordsEachCopyBeforeItIsWrittenAndRestoresEveryByte) {
    std::map<std::string, std::string> files;
    for (const char* name : {"data.dat", "data.^01"}) {
        files[name] = fixture::ReadFile(dir + "/" + name);
    }
    fileio::BeginUndoJournal(path.c_str());
    Rewrite(0, 1, 0x113);
    Rewrite(2, 1, 0x12F);
    EndJournal();

    const uint64_t pair2 = fixture::PatPairOffset(set, 2);
    std::vector<std::string> lines = Lines(fixture::ReadFile(undoFile));
    ASSERT_EQ(lines.size(), 2u + 4 * 3);
    EXPECT_EQ(lines[0], "ORVANE undo file");
    EXPECT_EQ(lines[1], "base file " + path + ", " + std::to_string(pair2 + 512) + " bytes");
    const struct {
        uint64_t logical;
        std::string where;
        std::string change;
    } copies[] = {
        {0, "FCR pair, copy 0: extent 0 offset 0 length 512 file " + path, "new unchanged"},
        {512, "FCR pair, copy 1: extent 0 offset 512 length 512 file " + path,
         "new at 4: 13010000 (was 00000000)"},
        {pair2,
         "PAT pair 2, copy 0: extent 0 offset " + std::to_string(pair2) + " length 512 file " +
             path,
         "new unchanged"},
        {pair2 + 512, "PAT pair 2, copy 1: extent 1 offset 0 length 512 file " + dir + "/data.^01",
         "new at 4: 2f010000 (was 00000000)"},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(copies[i].where);
        fixture::Placement at = image.Locate(copies[i].logical);
        EXPECT_EQ(lines[2 + 3 * i], copies[i].where);
        EXPECT_EQ(lines[3 + 3 * i], "old " + Hex(files[at.file].substr(at.offset, 512)));
        EXPECT_EQ(lines[4 + 3 * i], copies[i].change);
    }

    EXPECT_EQ(Check(1, 2).err, "");
    RestoreAndRemove();
    ExpectAsBefore();
}

// Every record is checked before anything is written: a copy that holds the bytes the run wrote
// is restored, one still as it was is passed over, and anything else stops the restore.
TEST_F(UndoJournal, RestoresOnlyWhatHoldsTheBytesTheRunWrote) {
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

// C, back, and C again: the pair is journalled twice, and the restore takes it back through
// both writes to where it started.
TEST_F(UndoJournal, APairWrittenTwiceReturnsToItsFirstState) {
    fileio::BeginUndoJournal(path.c_str());
    Rewrite(1, 0, 0x10F);
    Capture([] { fileio::LoadPatPair(0); });  // stepping back: pair 1 is read afresh
    Rewrite(1, 1, 0x21D);
    EndJournal();
    EXPECT_EQ(Check(1, 2).err, "");
    RestoreAndRemove();
    ExpectAsBefore();
}

// A record that a crash cut short is of a pair not yet written and is passed over; a record
// that is not in order stops the restore before the set is touched.
TEST_F(UndoJournal, PassesOverARecordCutShortAndRefusesADamagedOne) {
    fileio::BeginUndoJournal(path.c_str());
    Rewrite(0, 1, 0x113);
    Rewrite(2, 1, 0x12F);
    EndJournal();
    const std::string whole = fixture::ReadFile(undoFile);
    auto rewriteUndoFile = [&](const std::string& text) {
        std::ofstream(undoFile, std::ios::binary | std::ios::trunc) << text;
    };

    // Cut inside pair 2's copy 1: pair 2 was never written, and is as it was.
    fixture::Placement counter = image.Locate(fixture::CounterOffset(set, 2, 1));
    std::fstream ext(dir + "/" + counter.file, std::ios::in | std::ios::out | std::ios::binary);
    ext.seekp(std::streamoff(counter.offset));
    ext.write("\0\0\0\0", 4);
    ext.close();
    rewriteUndoFile(whole.substr(0, whole.size() - 20));
    EXPECT_EQ(Check(1, 1).err, "");

    std::string damaged = whole;
    damaged[damaged.find("\nold ") + 10] = 'x';
    rewriteUndoFile(damaged);
    EXPECT_EQ(Check(0, 0).err,
              "Undo file <" + undoFile + "> is not in order at line 3. Nothing was written.\n");
    fileio::CloseFileSet();
    ASSERT_EQ(fileio::RemoveUndoFile(path.c_str()), 1);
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

}  // namespace
