// Files a real engine wrote, through every rule that writes. Healthy files come out of /A and
// /N /A untouched, with every PAT pair their own bytes hold walked; where copy 1 leads and its
// counter is lost by hand, /A puts a winning counter back and changes nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "tests/support/messages.h"
#include "tests/support/run_program.h"

namespace {

const std::string RealFiles = ORVANE_REAL_FILES;

// The 6.x files; `shadows` is what /A says of the copies the engine never wrote.
struct RealFile {
    const char* name;
    std::string shadows;
};
const RealFile SixX[] = {
    {"GALTELA.DAT", ""},
    {"WGSMENU2.DAT", ""},
    {"WCCACMS2.DAT", ""},
    {"MULTIACS.DAT", "File Control Record Pages: (00000001/00000000)\n" +
                         messages::NeverWritten("FCR") +
                         "Page Allocation Table Pair 1 of 1: (00000001/00000000)\n" +
                         messages::NeverWritten("PAT Pair 1")}};

uint32_t U16(const std::string& bytes, uint64_t at) {
    return uint8_t(bytes[at]) | uint32_t(uint8_t(bytes[at + 1])) << 8;
}
uint32_t U32(const std::string& bytes, uint64_t at) {
    return U16(bytes, at) | U16(bytes, at + 2) << 16;
}

// What the bytes say, read without the program's geometry: a 6.x page is the FCR's byte 9
// times 256 long, a control page keeps its counter at byte 4, and a PAT page's id is 'P','P'
// and its pair number. The pairs are numbered 1 to n, copy 0 first.
struct FileFacts {
    uint64_t pageSize;
    std::vector<uint64_t> patCopies;  // offsets of the PAT copies, in file order
    uint32_t patPairCountInFcr;       // u16 at 0x4C of FCR copy 0
};

FileFacts ReadFacts(const std::string& bytes) {
    FileFacts facts{uint64_t(uint8_t(bytes[9])) * 256, {}, U16(bytes, 0x4C)};
    for (uint64_t at = 2 * facts.pageSize; at + facts.pageSize <= bytes.size();
         at += facts.pageSize) {
        if (bytes.compare(at, 2, "PP") == 0) {
            facts.patCopies.push_back(at);
        }
    }
    return facts;
}

class RealFiles6x : public testing::Test {
protected:
    void SetUp() override { dir = fixture::MakeTempDir(); }
    void TearDown() override { fixture::RemoveDir(dir); }

    // Copies a real file into the run's directory; returns its bytes.
    std::string Place(const std::string& name) {
        std::string bytes = fixture::ReadFile(RealFiles + "/" + name);
        EXPECT_FALSE(bytes.empty()) << name;
        FILE* out = fopen((dir + "/" + name).c_str(), "wb");
        EXPECT_TRUE(out != nullptr && fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size());
        if (out != nullptr) {
            fclose(out);
        }
        return bytes;
    }

    e2e::RunResult Run(const std::vector<std::string>& args) {
        e2e::RunResult run = e2e::RunProgram(dir, args);
        EXPECT_FALSE(run.timedOut);
        return run;
    }

    std::string dir;
};

TEST_F(RealFiles6x, HealthyFilesComeOutOfEveryRuleUntouched) {
    for (const RealFile& file : SixX) {
        SCOPED_TRACE(file.name);
        const FileFacts facts = ReadFacts(Place(file.name));
        ASSERT_EQ(facts.patCopies.size() % 2, 0u);
        const fixture::Snapshot before = fixture::TakeSnapshot(dir);

        e2e::RunResult check = Run({file.name, "/N", "/A"});
        char summary[128];
        snprintf(summary, sizeof summary, "Checked %zu pairs of %s: 0 would be changed. ",
                 1 + facts.patCopies.size() / 2, file.name);
        EXPECT_EQ(check.out, e2e::TargetText(file.shadows + summary + "Nothing was written.\n"));
        EXPECT_EQ(check.status, 0);

        // With and without an undo file: nothing is written, and no undo file is left.
        for (bool undo : {false, true}) {
            SCOPED_TRACE(undo ? "/U /A" : "/A");
            e2e::RunResult repair = Run(undo ? std::vector<std::string>{file.name, "/U", "/A"}
                                             : std::vector<std::string>{file.name, "/A"});
            EXPECT_EQ(repair.out, e2e::TargetText(file.shadows));
            EXPECT_EQ(repair.err, e2e::TargetText(messages::AutoLines));
            EXPECT_EQ(repair.status, 0);
            EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir)),
                      std::vector<fixture::Change>{});
        }
    }
}

// The fault /A exists for, put into real files whose copy 1 leads: copy 1's counter lost in
// the FCR and in every PAT pair. Copy 0 becomes current, so copy 1 gets copy 0's counter + 270.
TEST_F(RealFiles6x, ALostCounterIsPutBackAndNothingElseChanges) {
    for (const RealFile& file : SixX) {
        if (!file.shadows.empty()) {
            continue;
        }
        SCOPED_TRACE(file.name);
        std::string bytes = Place(file.name);
        const FileFacts facts = ReadFacts(bytes);
        std::vector<uint64_t> copyOnes = {facts.pageSize};
        for (size_t k = 1; k < facts.patCopies.size(); k += 2) {
            copyOnes.push_back(facts.patCopies[k]);
        }
        FILE* out = fopen((dir + "/" + file.name).c_str(), "r+b");
        ASSERT_TRUE(out != nullptr);
        for (uint64_t copyOne : copyOnes) {
            ASSERT_EQ(fseek(out, long(copyOne + 4), SEEK_SET), 0);
            ASSERT_EQ(fwrite("\0\0\0\0", 1, 4, out), 4u);
        }
        fclose(out);
        const fixture::Snapshot before = fixture::TakeSnapshot(dir);

        std::string expected;
        std::vector<fixture::Change> changes;
        for (size_t pair = 0; pair < copyOnes.size(); ++pair) {
            const uint32_t counter = U32(bytes, copyOnes[pair] - facts.pageSize + 4);
            char lines[160];
            if (pair == 0) {
                snprintf(lines, sizeof lines,
                         "File Control Record Pages: (%08x/00000000)\nWriting %x to FCR 1\n",
                         counter, counter + 270);
            } else {
                snprintf(lines, sizeof lines,
                         "Page Allocation Table Pair %zu of %u: (%08x/00000000)\n"
                         "Writing %x to PAT 1 in PAT Pair %zu\n",
                         pair, facts.patPairCountInFcr, counter, counter + 270, pair);
            }
            expected += lines;
            for (const fixture::Change& change :
                 fixture::CounterChanges({file.name, copyOnes[pair] + 4}, 0, counter + 270)) {
                changes.push_back(change);
            }
        }
        e2e::RunResult repair = Run({file.name, "/A"});
        EXPECT_EQ(repair.out, e2e::TargetText(expected + messages::ClosingLines));
        EXPECT_EQ(repair.status, 0);
        EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir)), changes);
    }
}

}  // namespace
