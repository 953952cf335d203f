// Fault injection over a whole automatic repair: each open, size query, positioning, read, write,
// flush and close of the run is made to fail in turn (and each read and write to come up short),
// and every such run must end normally, say exactly what the program says for that failure, and
// change no byte but the counters it reported writing. A model of the run, written from the file
// layout and the order of the run's transfers, says what each failure must bring. The program
// comes from the command line (--orvane=, --crlf), so the walk runs the Windows build under wine
// as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <tuple>

#include "tests/hardening/fault_name.h"
#include "tests/support/fixture.h"
#include "tests/support/messages.h"
#include "tests/support/pty_process.h"
#include "tests/support/run_program.h"

namespace {

using hardening::Effect;
using hardening::Fault;
using hardening::Operation;
using hardening::Operations;

using messages::AutoLines;
using messages::ClosingLines;
using messages::DeltaLine;
const std::string& Sorry = messages::WriteFailed;
const std::string BaseName = "data.dat";
constexpr uint64_t FirstFcrRead = 16384;  // what the FCR loader asks of the base file
constexpr uint64_t MinimumFcrRead = 512;
constexpr uint32_t CounterStep = 270;

// An 8.x set in three extents and a delta file. The FCR pair and PAT pairs 2, 3 and 5 have lost
// copy 1's counter. Pair 2 has copy 0 at the end of the base file and copy 1 at the start of
// data.^01, pair 3 lies in data.^01, pairs 4 and 5 in data.^02.
fixture::SetSpec DamagedSet() {
    fixture::SetSpec set{
        .version = 0x0800,
        .pageSize = 4096,
        .fcrCounters = {5, 0},
        .patPairCountInFcr = 5,
        .pageCount = 4660,
        .patCounters = {{0x12, 0x13}, {0x21, 0}, {0x31, 0}, {0x41, 0x42}, {0x51, 0}},
        .delta = true};
    uint64_t base = fixture::PatPairOffset(set, 2) + fixture::GeometryOf(set).fcrPageSize;
    set.extentSizes = {base, fixture::PatPairOffset(set, 4) - base};
    return set;
}

struct Outcome {
    std::string out;
    std::string err;
    std::vector<fixture::Change> changes;
};

std::string Printed(const char* format, auto... values) {
    char text[128];
    snprintf(text, sizeof text, format, values...);
    return text;
}

// The run of "orvane data.dat /A" with one fault armed, transfer by transfer.
class Model {
public:
    Model(const fixture::SetSpec& setSpec, const Fault& fault)
        : spec_(setSpec),
          fault_(fault),
          image_(fixture::Build(setSpec)),
          fcrPageSize_(fixture::GeometryOf(setSpec).fcrPageSize) {}

    Outcome Run() {
        err_ = AutoLines;
        if (OpenSet() && LoadFcr()) {
            RepairFcr();
            RepairPats();
            CloseSet();
            if (changed_) {
                out_ += ClosingLines;
            }
        }
        std::sort(changes_.begin(), changes_.end(), [](const auto& a, const auto& b) {
            return std::tie(a.file, a.offset) < std::tie(b.file, b.offset);
        });
        return {e2e::TargetText(out_), e2e::TargetText(err_), changes_};
    }

    uint32_t Calls(Operation operation) const { return calls_[int(operation)]; }

private:
    Effect Call(Operation operation) {
        uint32_t n = ++calls_[int(operation)];
        return operation == fault_.operation && n == fault_.n ? fault_.effect : Effect::None;
    }

    // The files of the set as written: the extents' sizes.
    std::vector<uint64_t> ExtentFiles() const {
        std::vector<uint64_t> sizes = spec_.extentSizes;
        uint64_t listed = 0;
        for (uint64_t size : sizes) {
            listed += size;
        }
        sizes.push_back(image_.Length() - listed);
        return sizes;
    }

    void Failed(const char* what, const std::string& name) {
        e2e::SystemError error = e2e::ExpectedError(e2e::OpenFailure::IoError);
        err_ += std::string("Failed to ") + what + " File <" + name + ">, Status Code " +
                std::to_string(error.code) + ", " + error.text;
    }

    void OpenFailed(const std::string& name) { Failed("Open", name); }

    std::string ExtentName(size_t k) const {
        return k == 0 ? BaseName : fixture::ExtensionName(BaseName, unsigned(k));
    }

    // Extents from the base file on, up to the first that is missing or fails; then the delta.
    bool OpenSet() {
        std::vector<uint64_t> files = ExtentFiles();
        for (unsigned k = 0;; ++k) {
            std::string name = ExtentName(k);
            if (Call(Operation::Open) != Effect::None) {
                OpenFailed(name);
                break;
            }
            if (k == files.size()) {
                break;  // not found: the normal end of the scan, silent
            }
            if (Call(Operation::Size) != Effect::None) {
                OpenFailed(name);
                Call(Operation::Close);  // of a file not written to: nothing to say
                break;
            }
            extents_.push_back(files[k]);
        }
        written_.assign(extents_.size(), false);
        if (Call(Operation::Open) == Effect::None && spec_.delta) {
            deltaOpen_ = Call(Operation::Size) == Effect::None;
            if (deltaOpen_) {
                err_ += DeltaLine;
            } else {
                Call(Operation::Close);
            }
        }
        return !extents_.empty();
    }

    // Each file in turn, the delta file last; a written file is flushed as it is closed.
    void CloseSet() {
        for (size_t k = 0; k < extents_.size(); ++k) {
            bool flushFails = written_[k] && Call(Operation::Flush) != Effect::None;
            bool closeFails = Call(Operation::Close) != Effect::None;
            if (flushFails || closeFails) {
                Failed(flushFails ? "Flush" : "Close", ExtentName(k));
            }
        }
        if (deltaOpen_ && Call(Operation::Close) != Effect::None) {
            Failed("Close", fixture::DeltaName(BaseName));
        }
    }

    // The extent that holds a logical offset, and the offset in it; false past the last one.
    bool Locate(uint64_t offset, size_t* extent, uint64_t* inExtent) const {
        for (size_t k = 0; k < extents_.size(); ++k) {
            if (offset < extents_[k]) {
                *extent = k;
                *inExtent = offset;
                return true;
            }
            offset -= extents_[k];
        }
        return false;
    }

    // A positioning that reaches the system only inside the opened extents.
    bool Seek(uint64_t offset, size_t* extent, uint64_t* inExtent) {
        return Locate(offset, extent, inExtent) && Call(Operation::Seek) == Effect::None;
    }

    // One positioning and one system read that must deliver every byte from one extent.
    bool ReadAt(uint64_t offset, uint64_t length) {
        size_t extent;
        uint64_t at;
        return Seek(offset, &extent, &at) && Call(Operation::Read) == Effect::None &&
               at + length <= extents_[extent];
    }

    // A write cut short puts one byte in place, the first of the page as it was, and fails.
    bool WriteAt(uint64_t offset) {
        size_t extent;
        uint64_t at;
        if (!Seek(offset, &extent, &at)) {
            return false;
        }
        Effect effect = Call(Operation::Write);
        written_[extent] = written_[extent] || effect != Effect::Fail;
        return effect == Effect::None;
    }

    bool NotBtrieve(const std::string& message) {
        err_ += message;
        return false;
    }

    bool LoadFcr() {
        size_t extent;
        uint64_t at;
        if (!Seek(0, &extent, &at)) {
            return NotBtrieve(messages::NotBtrieve);
        }
        Effect first = Call(Operation::Read);
        uint64_t got =
            std::min(first == Effect::Short ? FirstFcrRead / 2 : FirstFcrRead, extents_[0]);
        if (first == Effect::Fail || got < MinimumFcrRead) {
            return NotBtrieve(messages::NotBtrieve);
        }
        // The rest of a longer copy 0 is read on from where the first read ended, in extent 0.
        bool restRead = got >= fcrPageSize_ ||
                        (Call(Operation::Read) == Effect::None && fcrPageSize_ <= extents_[0]);
        if (!Seek(fcrPageSize_, &extent, &at)) {
            return NotBtrieve(messages::NotBtrieveNoCopy1);
        }
        if (Call(Operation::Read) != Effect::None || at + fcrPageSize_ > extents_[extent] ||
            !restRead) {
            return NotBtrieve(messages::NotBtrieveShortCopy1);
        }
        return true;
    }

    // Both copies written back in place, copy 1 with its new counter; pair 0 is the FCR pair.
    void WritePair(uint32_t pair, uint32_t counter) {
        uint64_t at = fixture::PatPairOffset(spec_, pair);
        changed_ = true;
        if (!WriteAt(at) || !WriteAt(at + fcrPageSize_)) {
            out_ += Sorry;
            return;
        }
        fixture::Placement counterAt = image_.Locate(fixture::CounterOffset(spec_, pair, 1));
        for (const fixture::Change& change : fixture::CounterChanges(counterAt, 0, counter)) {
            changes_.push_back(change);
        }
    }

    // Copy 1's counter of 0 loses to copy 0's, which is never lower: copy 1 is rewritten.
    void RepairFcr() {
        auto [c0, c1] = spec_.fcrCounters;
        if (c1 != 0) {
            return;
        }
        uint32_t counter = c0 + CounterStep;
        out_ += Printed("File Control Record Pages: (%8.8lx/%8.8lx)\n", (unsigned long)c0,
                        (unsigned long)c1);
        out_ += Printed("Writing %lx to FCR 1\n", (unsigned long)counter);
        WritePair(0, counter);
    }

    void RepairPats() {
        for (uint32_t pair = 1;; ++pair) {
            uint64_t at = fixture::PatPairOffset(spec_, pair);
            if (!ReadAt(at, fcrPageSize_) || !ReadAt(at + fcrPageSize_, fcrPageSize_)) {
                return;
            }
            auto [c0, c1] = spec_.patCounters.at(pair - 1);
            if (c1 != 0) {
                continue;
            }
            out_ += Printed("Page Allocation Table Pair %d of %d: (%8.8lx/%8.8lx)\n", int(pair),
                            int(spec_.patPairCountInFcr), (unsigned long)c0, (unsigned long)c1);
            if (c0 == 0) {
                continue;  // a tie leaves copy 1 current
            }
            uint32_t counter = c0 + CounterStep;
            out_ +=
                Printed("Writing %lx to PAT 1 in PAT Pair %d\n", (unsigned long)counter, int(pair));
            WritePair(pair, counter);
        }
    }

    fixture::SetSpec spec_;
    Fault fault_;
    fixture::FileSetImage image_;
    uint64_t fcrPageSize_;
    uint32_t calls_[platform::faults::OperationCount] = {};
    std::vector<uint64_t> extents_;
    std::vector<bool> written_;
    bool deltaOpen_ = false;
    std::string out_, err_;
    std::vector<fixture::Change> changes_;
    bool changed_ = false;
};

using Counts = std::map<std::string, uint32_t>;

// Runs the fault-injecting program on a fresh copy of the set with the fault armed.
class FaultyRun {
public:
    FaultyRun(const fixture::SetSpec& setSpec, const Fault& fault,
              const std::vector<std::string>& args = {BaseName, "/A"}) {
        fixture::WriteSet(setSpec, dir_);
        before_ = fixture::TakeSnapshot(dir_);
        setenv("ORVANE_FAULT", hardening::FaultText(fault).c_str(), 1);
        setenv("ORVANE_FAULT_COUNTS", e2e::TargetPath(countsDir_ + "/counts").c_str(), 1);
        run_ = e2e::RunProgram(dir_, args);
        unsetenv("ORVANE_FAULT");
        unsetenv("ORVANE_FAULT_COUNTS");
    }
    ~FaultyRun() {
        fixture::RemoveDir(dir_);
        fixture::RemoveDir(countsDir_);
    }

    void Expect(const Outcome& expected) const {
        ASSERT_FALSE(run_.timedOut);
        EXPECT_EQ(run_.status, 0);
        EXPECT_EQ(run_.out, expected.out);
        EXPECT_EQ(run_.err, expected.err);
        EXPECT_EQ(fixture::Diff(before_, fixture::TakeSnapshot(dir_)), expected.changes);
    }

    Counts Calls() const {
        Counts counts;
        std::ifstream in(countsDir_ + "/counts");
        std::string name;
        uint32_t count;
        while (in >> name >> count) {
            counts[name] = count;
        }
        return counts;
    }

private:
    std::string dir_ = fixture::MakeTempDir();
    std::string countsDir_ = fixture::MakeTempDir();
    fixture::Snapshot before_;
    e2e::RunResult run_;
};

// Without a fault the program makes exactly the model's transfers, with the model's outcome, so
// the walks below reach every transfer of the run.
TEST(FaultInjection, TheUnfaultedRunMakesTheModelsTransfers) {
    fixture::SetSpec set = DamagedSet();
    Model model(set, {});
    Outcome outcome = model.Run();
    // New counters for the FCR pair and PAT pairs 2, 3 and 5: two bytes of each change.
    EXPECT_EQ(outcome.changes.size(), 4u * 2u);
    FaultyRun run(set, {});
    run.Expect(outcome);
    Counts expected;
    for (Operation operation : Operations) {
        expected[hardening::OperationName(operation)] = model.Calls(operation);
    }
    EXPECT_EQ(run.Calls(), expected);
}

// The last extension file a set can have is closed like the others: the pair repaired in it is
// flushed, and a flush that fails there is reported.
TEST(FaultInjection, AFailedFlushOfTheLastPossibleExtensionIsReported) {
    fixture::SetSpec set{.version = 0x0800,
                         .pageSize = 512,
                         .patPairCountInFcr = 2,
                         .patCounters = {{1, 2}, {7, 0}}};
    // PAT pair 2 alone lies in data.^7f, after 126 empty extension files.
    set.extentSizes.assign(127, 0);
    set.extentSizes[0] = fixture::PatPairOffset(set, 2);
    fixture::Placement counter = fixture::Build(set).Locate(fixture::CounterOffset(set, 2, 1));
    ASSERT_EQ(counter.file, fixture::ExtensionName(BaseName, 127));
    e2e::SystemError error = e2e::ExpectedError(e2e::OpenFailure::IoError);
    FaultyRun(set, {Operation::Flush, 1, Effect::Fail})
        .Expect(
            {e2e::TargetText("Page Allocation Table Pair 2 of 2: (00000007/00000000)\n"
                             "Writing 115 to PAT 1 in PAT Pair 2\n" +
                             ClosingLines),
             e2e::TargetText(AutoLines + "Failed to Flush File <" + counter.file +
                             ">, Status Code " + std::to_string(error.code) + ", " + error.text),
             fixture::CounterChanges(counter, 0, 0x115)});
}

struct Walk {
    Operation operation;
    Effect effect;
};

class FaultWalk : public testing::TestWithParam<Walk> {};

TEST_P(FaultWalk, EachFailingCallEndsTheRunAsItMust) {
    fixture::SetSpec set = DamagedSet();
    Model clean(set, {});
    clean.Run();
    uint32_t calls = clean.Calls(GetParam().operation);
    ASSERT_GT(calls, 0u);
    for (uint32_t n = 1; n <= calls; ++n) {
        Fault fault{GetParam().operation, n, GetParam().effect};
        SCOPED_TRACE(hardening::FaultText(fault));
        FaultyRun(set, fault).Expect(Model(set, fault).Run());
    }
}

std::string WalkName(const testing::TestParamInfo<Walk>& info) {
    return std::string(info.param.effect == Effect::Short ? "Short" : "Failed") +
           hardening::OperationName(info.param.operation);
}

INSTANTIATE_TEST_SUITE_P(
    EveryTransfer, FaultWalk,
    testing::Values(Walk{Operation::Open, Effect::Fail}, Walk{Operation::Size, Effect::Fail},
                    Walk{Operation::Seek, Effect::Fail}, Walk{Operation::Read, Effect::Fail},
                    Walk{Operation::Read, Effect::Short}, Walk{Operation::Write, Effect::Fail},
                    Walk{Operation::Write, Effect::Short}, Walk{Operation::Flush, Effect::Fail},
                    Walk{Operation::Close, Effect::Fail}),
    WalkName);

// A check of the set (/N) that could not open a file of it or read any of it is not a clean
// check: every open, size query, positioning and read failing in turn ends it with status 8. A
// read that comes up short either is read on (the FCR loader does) or is such a failure.
TEST(CheckOnlyUnderFaults, AFileOrReadThatFailsIsNotAPass) {
    fixture::SetSpec set = DamagedSet();
    Counts calls;
    {
        FaultyRun clean(set, {}, {BaseName, "/N", "/A"});
        calls = clean.Calls();
    }
    for (Walk walk : {Walk{Operation::Open, Effect::Fail}, Walk{Operation::Size, Effect::Fail},
                      Walk{Operation::Seek, Effect::Fail}, Walk{Operation::Read, Effect::Fail},
                      Walk{Operation::Read, Effect::Short}}) {
        for (uint32_t n = 1; n <= calls[hardening::OperationName(walk.operation)]; ++n) {
            Fault fault{walk.operation, n, walk.effect};
            SCOPED_TRACE(hardening::FaultText(fault));
            std::string dir = fixture::MakeTempDir();
            fixture::WriteSet(set, dir);
            fixture::Snapshot before = fixture::TakeSnapshot(dir);
            setenv("ORVANE_FAULT", hardening::FaultText(fault).c_str(), 1);
            e2e::RunResult run = e2e::RunProgram(dir, {BaseName, "/N", "/A"});
            unsetenv("ORVANE_FAULT");
            bool readOn = walk.effect == Effect::Short && run.status == 4 &&
                          run.out.find("Checked 6 pairs of data.dat: 4 would") != run.out.npos;
            if (!readOn) {
                EXPECT_EQ(run.status, 8) << run.out << run.err;
                EXPECT_EQ(run.out.find("Checked "), std::string::npos) << run.out;
            }
            EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir)),
                      std::vector<fixture::Change>{});
            fixture::RemoveDir(dir);
        }
    }
}

// --- The undo file under faults ---------------------------------------------------------------

const std::string UndoFile = BaseName + ".orvane-undo";
const std::string UndoLine =
    "Undo file " + UndoFile + " written; restore with: orvane " + BaseName + " /R\n";
const std::string NoEndLine =
    "Undo file <" + UndoFile + "> has no end line: the run that wrote it did not finish it.\n";

// Runs the fault-injecting program in dir with a fault armed (none for an empty text).
e2e::RunResult RunFaulty(const std::string& dir, std::vector<std::string> args,
                         const std::string& fault = "") {
    if (!fault.empty()) {
        setenv("ORVANE_FAULT", fault.c_str(), 1);
    }
    e2e::RunResult run = e2e::RunProgram(dir, args);
    unsetenv("ORVANE_FAULT");
    return run;
}

class UndoUnderFaults : public testing::Test {
protected:
    void SetUp() override {
        fixture::WriteSet(DamagedSet(), dir_);
        before_ = fixture::TakeSnapshot(dir_);
    }
    void TearDown() override { fixture::RemoveDir(dir_); }

    // /R puts every byte of every file back as it was before the run, and removes the undo file;
    // it says so, and whether the recording run wrote its end line.
    void ExpectRestored(bool ended = true) {
        e2e::RunResult restore = RunFaulty(dir_, {BaseName, "/R"});
        EXPECT_EQ(restore.status, 0);
        EXPECT_EQ(restore.err, e2e::TargetText(DeltaLine + (ended ? "" : NoEndLine)));
        EXPECT_EQ(restore.out.rfind("Restored ", 0), 0u) << restore.out;
        EXPECT_EQ(fixture::Diff(before_, fixture::TakeSnapshot(dir_)),
                  std::vector<fixture::Change>{});
    }

    std::string dir_ = fixture::MakeTempDir();
    fixture::Snapshot before_;
};

// The process dies right after any one write of a run with /U, to the undo file or to the set:
// what is left on disk is always enough for /R to put every byte back.
TEST_F(UndoUnderFaults, ARunThatDiesAfterAnyWriteIsRestoredWhole) {
    // The writes: the undo file's header, per rewritten pair its record and then its two copies,
    // and the end line.
    constexpr uint32_t Writes = 1 + 4 * 3 + 1;
    for (uint32_t n = 1; n <= Writes; ++n) {
        SCOPED_TRACE(n);
        fixture::WriteSet(DamagedSet(), dir_);
        std::remove((dir_ + "/" + UndoFile).c_str());
        e2e::RunResult run = RunFaulty(dir_, {BaseName, "/U", "/A"},
                                       hardening::FaultText({Operation::Write, n, Effect::Crash}));
        EXPECT_EQ(run.status, platform::faults::CrashStatus);
        if (n > 1) {
            ExpectRestored(n == Writes);
            continue;
        }
        // Only the header: nothing was recorded, so nothing is restored and the file goes.
        e2e::RunResult restore = RunFaulty(dir_, {BaseName, "/R"});
        EXPECT_EQ(restore.status, 0);
        EXPECT_EQ(restore.out, e2e::TargetText("Nothing to restore: undo file <" + UndoFile +
                                               "> holds no record; it was removed.\n"));
        EXPECT_EQ(fixture::Diff(before_, fixture::TakeSnapshot(dir_)),
                  std::vector<fixture::Change>{});
    }
    // One more write than the run makes: it ends normally, and its undo file restores too.
    fixture::WriteSet(DamagedSet(), dir_);
    e2e::RunResult run =
        RunFaulty(dir_, {BaseName, "/U", "/A"},
                  hardening::FaultText({Operation::Write, Writes + 1, Effect::Crash}));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.ends_with(e2e::TargetText(UndoLine))) << run.out;
    ExpectRestored();
}

// An undo record that cannot be written stops the run before its pair is written: the pair's
// report line is not printed, the operator is told why, and a run that wrote nothing leaves no
// undo file while one that did can be restored.
TEST_F(UndoUnderFaults, NothingIsWrittenPastARecordThatFailed) {
    const std::string fcrTitle = "File Control Record Pages: (00000005/00000000)\n";
    const std::string& sorry = messages::WriteFailed;
    e2e::SystemError io = e2e::ExpectedError(e2e::OpenFailure::IoError);
    const std::string failed = AutoLines + DeltaLine + "Failed to write undo file <" + UndoFile +
                               ">, Status Code " + std::to_string(io.code) + ", " + io.text +
                               "Nothing more will be written to the file set.\n";
    {
        SCOPED_TRACE("the header");
        e2e::RunResult run = RunFaulty(dir_, {BaseName, "/U", "/A"}, "write:1");
        EXPECT_EQ(run.out, e2e::TargetText(fcrTitle + sorry));
        EXPECT_EQ(run.err, e2e::TargetText(failed));
        EXPECT_EQ(fixture::Diff(before_, fixture::TakeSnapshot(dir_)),
                  std::vector<fixture::Change>{});
    }
    SCOPED_TRACE("the second record, cut short");
    e2e::RunResult run = RunFaulty(dir_, {BaseName, "/U", "/A"}, "short-write:5");
    EXPECT_EQ(run.out, e2e::TargetText(fcrTitle + "Writing 113 to FCR 1\n" +
                                       "Page Allocation Table Pair 2 of 5: (00000021/00000000)\n" +
                                       sorry + ClosingLines + UndoLine));
    EXPECT_EQ(run.err, e2e::TargetText(failed));
    fixture::Snapshot after = fixture::TakeSnapshot(dir_);
    EXPECT_EQ(after.files.count(UndoFile), 1u);
    fixture::SetSpec set = DamagedSet();
    fixture::FileSetImage image = fixture::Build(set);
    std::vector<fixture::Change> fcrOnly =
        fixture::CounterChanges(image.Locate(fixture::CounterOffset(set, 0, 1)), 0, 0x113);
    fcrOnly.push_back({UndoFile, 0, fixture::NoFile, 0});
    EXPECT_EQ(fixture::Diff(before_, after), fcrOnly);
    ExpectRestored(false);
}

// A counter changed after the run makes /R refuse, naming the file and offset, write nothing and
// end with status 8.
TEST_F(UndoUnderFaults, ATamperedCounterStopsTheRestore) {
    ASSERT_EQ(RunFaulty(dir_, {BaseName, "/U", "/A"}).status, 0);
    fixture::SetSpec set = DamagedSet();
    fixture::Placement at =
        fixture::Build(set).Locate(fixture::CounterOffset(set, 3, 1));  // in data.^01
    {
        std::fstream file(dir_ + "/" + at.file, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(at.offset));
        file.put('\x77');
    }
    fixture::Snapshot tampered = fixture::TakeSnapshot(dir_);
    e2e::RunResult restore = RunFaulty(dir_, {BaseName, "/R"});
    EXPECT_EQ(restore.status, 8);
    EXPECT_EQ(restore.out, "");
    EXPECT_EQ(restore.err,
              e2e::TargetText(DeltaLine + "Cannot restore from <" + UndoFile + ">: " + at.file +
                              " at offset " + std::to_string(at.offset) +
                              " holds neither the bytes from before the run nor those it wrote. "
                              "Nothing was written.\n"));
    EXPECT_EQ(fixture::Diff(tampered, fixture::TakeSnapshot(dir_)), std::vector<fixture::Change>{});
}

// PAT pair 1 rewritten three times in the viewer (C, Backspace, C, Backspace, C): each copy has
// a chain of counters. Every call of a restore fails in turn (each read and write also comes up
// short, and the process dies after each write): the restore ends as it must, and a restore
// after it puts every byte back.
TEST_F(UndoUnderFaults, ARestoreInterruptedAnywhereIsTakenUpAgain) {
    {
        pty::Terminal terminal;
        e2e::TerminalRun viewer(&terminal, dir_, {BaseName, "/U"});
        ASSERT_TRUE(viewer.AwaitOutput("File Control Record Pages"));
        ASSERT_TRUE(viewer.Type("\r"));
        // Pair 1 is (12/13): C makes copy 0 current, then copy 1, then copy 0 again.
        for (const char* written :
             {"Writing 121 to PAT 0 in PAT Pair 1", "Writing 22f to PAT 1 in PAT Pair 1",
              "Writing 33d to PAT 0 in PAT Pair 1"}) {
            ASSERT_TRUE(viewer.AwaitOutput("Page Allocation Table Pair 1 of 5"));
            ASSERT_TRUE(viewer.Type("C"));
            ASSERT_TRUE(viewer.AwaitOutput(written));
            ASSERT_TRUE(viewer.Type(
                std::string(written).ends_with("33d to PAT 0 in PAT Pair 1") ? "\x1B" : "\x7F"));
        }
        ASSERT_EQ(viewer.Finish().status, 0);
    }
    // The set as the viewer left it, made again before each restore: a fresh set with the
    // viewer's changes and its undo file.
    const std::vector<fixture::Change> viewed = fixture::Diff(before_, fixture::TakeSnapshot(dir_));
    const std::string undoText = fixture::ReadFile(dir_ + "/" + UndoFile);
    ASSERT_NE(undoText.find("record 3: PAT pair 1,"), std::string::npos);
    auto recorded = [&] {
        fixture::WriteSet(DamagedSet(), dir_);
        for (const fixture::Change& change : viewed) {
            if (change.file != UndoFile) {
                std::fstream file(dir_ + "/" + change.file,
                                  std::ios::in | std::ios::out | std::ios::binary);
                file.seekp(std::streamoff(change.offset));
                file.put(char(change.after));
            }
        }
        std::ofstream(dir_ + "/" + UndoFile, std::ios::binary) << undoText;
    };
    recorded();
    const std::string countsDir = fixture::MakeTempDir();
    setenv("ORVANE_FAULT_COUNTS", e2e::TargetPath(countsDir + "/counts").c_str(), 1);
    e2e::RunResult clean = RunFaulty(dir_, {BaseName, "/R"});
    unsetenv("ORVANE_FAULT_COUNTS");
    EXPECT_EQ(clean.out, e2e::TargetText("Restored 2 counters of " + BaseName + " from <" +
                                         UndoFile + ">.\n"));
    Counts calls;
    {
        std::ifstream in(countsDir + "/counts");
        std::string name;
        uint32_t count;
        while (in >> name >> count) {
            calls[name] = count;
        }
    }
    fixture::RemoveDir(countsDir);
    ASSERT_EQ(calls["write"], 2u);
    for (Operation operation : Operations) {
        for (Effect effect : {Effect::Fail, Effect::Short, Effect::Crash}) {
            if ((effect == Effect::Short && operation != Operation::Read &&
                 operation != Operation::Write) ||
                (effect == Effect::Crash && operation != Operation::Write)) {
                continue;
            }
            for (uint32_t n = 1; n <= calls[hardening::OperationName(operation)]; ++n) {
                Fault fault{operation, n, effect};
                SCOPED_TRACE(hardening::FaultText(fault));
                recorded();
                e2e::RunResult faulty =
                    RunFaulty(dir_, {BaseName, "/R"}, hardening::FaultText(fault));
                ASSERT_FALSE(faulty.timedOut);
                EXPECT_TRUE(faulty.status == 0 || faulty.status == 8 ||
                            faulty.status == platform::faults::CrashStatus)
                    << faulty.status;
                e2e::RunResult again = RunFaulty(dir_, {BaseName, "/R"});
                EXPECT_EQ(again.status, 0) << again.err;
                EXPECT_EQ(fixture::Diff(before_, fixture::TakeSnapshot(dir_)),
                          std::vector<fixture::Change>{});
            }
        }
    }
}

}  // namespace
