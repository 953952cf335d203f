// Concurrent runs and files the real program cannot use, end to end. A second run on a set that
// a first one holds in the viewer is refused, by any name it is given. The tests run as root,
// for whom permission bits stop nothing, so the read-only files here are what stops root as
// well: files marked immutable or append-only, and files that another process holds, which stop
// the whole set. Another process that opens a file of the set for writing during the run stops
// it; a reader passes. A directory, a FIFO or a device in place of the base file is refused; in
// place of an extension file, it ends the set there and the base file is repaired alone; in
// place of the delta file, it is passed over.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <regex>
#include <thread>

#include "tests/support/fixture.h"
#include "tests/support/messages.h"
#include "tests/support/run_program.h"

namespace {

using fixture::SetSpec;

using messages::AutoLines;
using messages::ClosingLines;
using messages::DeltaLine;
using messages::OpenedForWriting;

constexpr uid_t Nobody = 65534;  // and its group, nogroup

std::string Refusal(const std::string& name, int code, const std::string& text) {
    return messages::FailedOpen(name, code, text + "\n");
}

std::string InUse(const std::string& name) {
    return Refusal(name, EBUSY, "The file is in use by another process");
}

// Standard error without the note that the search for writers in /proc could not look into some
// processes, which comes wherever a file of the set has a reader and something hides from root
// (a container's first process).
const std::regex Note(
    "Could not look into [1-9][0-9]* other processes to see whether one has a file of the set "
    "open for writing\\.\n");
std::string WithoutNote(const std::string& err) {
    return std::regex_replace(err, Note, "");
}

// PAT pairs 1 and 2 have lost copy 1's counter; pair 1 lies in the base file, pair 2 in data.^01.
SetSpec TwoExtentSet(bool delta) {
    SetSpec set{.version = 0x0800,
                .pageSize = 4096,
                .fcrCounters = {5, 3},
                .patPairCountInFcr = 2,
                .patCounters = {{7, 0}, {8, 0}},
                .delta = delta};
    set.extentSizes = {fixture::PatPairOffset(set, 2)};
    return set;
}

const std::string PairOneRepaired =
    "Page Allocation Table Pair 1 of 2: (00000007/00000000)\n"
    "Writing 115 to PAT 1 in PAT Pair 1\n";
const std::string PairTwoRepaired =
    "Page Allocation Table Pair 2 of 2: (00000008/00000000)\n"
    "Writing 116 to PAT 1 in PAT Pair 2\n";

// Sets or clears an inode flag such as immutable; false where the file system has none.
bool SetInodeFlag(const std::string& path, int flag, bool on) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | flag : flags & ~flag;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return done;
}

class Access : public testing::Test {
protected:
    void SetUp() override { e2e::SetProgramCommand(ORVANE); }

    void TearDown() override { Clear(); }

    // Lets go of the files and removes them; the next case starts in a fresh directory.
    void Clear() {
        for (const std::string& path : flagged_) {
            SetInodeFlag(path, FS_IMMUTABLE_FL | FS_APPEND_FL, false);
        }
        flagged_.clear();
        fixture::RemoveDir(dir_);
    }

    void NextCase() {
        Clear();
        dir_ = fixture::MakeTempDir();
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // The file, already written, marked with an inode flag; false where that cannot be done.
    bool Flag(const std::string& name, int flag) {
        flagged_.push_back(Path(name));
        return SetInodeFlag(Path(name), flag, true);
    }

    void Replace(const std::string& name, const std::function<int(const char*)>& make) {
        ASSERT_EQ(unlink(Path(name).c_str()), 0);
        ASSERT_EQ(make(Path(name).c_str()), 0) << strerror(errno);
    }

    // An automatic run, its output, and the changes it made to the regular files.
    void ExpectRun(const std::string& out, const std::string& err,
                   const std::vector<fixture::Change>& changes) {
        fixture::Snapshot before = fixture::TakeSnapshot(dir_);
        e2e::RunResult run = e2e::RunProgram(dir_, {"data.dat", "/A"});
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, out);
        EXPECT_EQ(WithoutNote(run.err), err);
        EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir_)), changes);
    }

    std::vector<fixture::Change> CounterChange(const SetSpec& set, uint32_t pair,
                                               uint32_t counter) const {
        return fixture::CounterChanges(
            fixture::Build(set).Locate(fixture::CounterOffset(set, pair, 1)), 0, counter);
    }

    std::string dir_ = fixture::MakeTempDir();
    std::vector<std::string> flagged_;
};

// In a viewer run of a two-pair set: keeps the FCR pair and changes PAT pair 1, then waits at
// pair 2. False when the run did not get there.
bool ChangePairOne(const e2e::TerminalRun& run) {
    return run.AwaitOutput("File Control Record Pages") && run.Type("\r") &&
           run.AwaitOutput("Page Allocation Table Pair 1 of 2") && run.Type("C") &&
           run.AwaitOutput("Page Allocation Table Pair 2 of 2");
}

// The first run is held in the viewer after a change; a second run by the set's name, by its
// full path, through a hard link, or by the name of an extension file is refused and changes
// nothing. Once the first run ends, the set opens again.
TEST_F(Access, ASecondRunIsRefusedWhileOneIsRepairing) {
    SetSpec set = TwoExtentSet(true);
    fixture::FileSetImage image = fixture::Build(set);
    image.Write(dir_);
    ASSERT_EQ(link(Path("data.dat").c_str(), Path("link.dat").c_str()), 0);
    fixture::Snapshot before = fixture::TakeSnapshot(dir_);

    pty::Terminal terminal;
    e2e::TerminalRun first(&terminal, dir_, {"data.dat"});
    ASSERT_TRUE(ChangePairOne(first));

    std::string otherDir = fixture::MakeTempDir();
    struct Second {
        std::string where;
        std::string name;
    };
    for (const Second& second : {Second{dir_, "data.dat"}, Second{otherDir, Path("data.dat")},
                                 Second{dir_, "link.dat"}, Second{dir_, "data.^01"}}) {
        SCOPED_TRACE(second.name);
        fixture::Snapshot held = fixture::TakeSnapshot(dir_);
        e2e::RunResult run = e2e::RunProgram(second.where, {second.name, "/A"});
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        // The delta file of the name's stem is held too, where there is one.
        std::string delta = second.name.substr(0, second.name.rfind('.')) + ".^^^";
        bool hasDelta =
            access((delta[0] == '/' ? delta : second.where + "/" + delta).c_str(), F_OK) == 0;
        EXPECT_EQ(run.err, AutoLines + InUse(second.name) + (hasDelta ? InUse(delta) : ""));
        EXPECT_EQ(fixture::Diff(held, fixture::TakeSnapshot(dir_)), std::vector<fixture::Change>{});
    }
    fixture::RemoveDir(otherDir);

    ASSERT_TRUE(first.Type("\r"));
    e2e::RunResult ended = first.Finish();
    EXPECT_EQ(ended.status, 0);
    EXPECT_NE(ended.out.find("Writing 115 to PAT 1 in PAT Pair 1\n"), std::string::npos);
    EXPECT_TRUE(ended.out.ends_with(ClosingLines));
    EXPECT_EQ(ended.err, DeltaLine);

    std::vector<fixture::Change> firstChange = CounterChange(set, 1, 0x115);
    for (fixture::Change change : CounterChange(set, 1, 0x115)) {
        change.file = "link.dat";  // the same bytes, by the other name
        firstChange.push_back(change);
    }
    EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir_)), firstChange);
    ExpectRun(PairTwoRepaired + ClosingLines, AutoLines + DeltaLine, CounterChange(set, 2, 0x116));
}

// Whether the byte `expected` comes through fd within ten seconds: no wait of a test is
// without a limit.
bool AnswerWithin(int fd, char expected) {
    pollfd answer = {fd, POLLIN, 0};
    char byte = 0;
    return poll(&answer, 1, 10000) == 1 && read(fd, &byte, 1) == 1 && byte == expected;
}

// A second process that does `hold` and stays as it is until it is destroyed; Held() says
// whether hold succeeded. With a user, it first becomes that user and stays open to /proc as
// a program started by that user would be.
class Process {
public:
    explicit Process(const std::function<bool()>& hold, uid_t user = 0) {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            int quiet = open("/dev/null", O_RDWR);  // none of ctest's pipes is held past the test
            if (quiet >= 0) {
                dup2(quiet, STDOUT_FILENO);
                dup2(quiet, STDERR_FILENO);
            }
            bool becameUser = user == 0 || (setgroups(0, nullptr) == 0 && setgid(user) == 0 &&
                                            setuid(user) == 0 && prctl(PR_SET_DUMPABLE, 1) == 0);
            bool held = becameUser && hold();
            (void)!write(ready[1], held ? "H" : "F", 1);
            for (;;) {
                pause();
            }
        }
        close(ready[1]);
        held_ = AnswerWithin(ready[0], 'H');
        close(ready[0]);
    }
    ~Process() {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }
    bool Held() const { return held_; }

private:
    pid_t child_ = -1;
    bool held_ = false;
};

bool Lock(int fd, int command, short type) {
    struct flock whole = {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    return fd >= 0 && fcntl(fd, command, &whole) == 0;
}

// A shared writable mapping whose descriptor is closed, as a database engine may leave one.
bool MapWritable(const char* path) {
    int fd = open(path, O_RDWR);
    void* map =
        fd < 0 ? MAP_FAILED : mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (fd >= 0) {
        close(fd);
    }
    return map != MAP_FAILED;
}

// A writer thread that has unshared its descriptor table: the process's own table does not
// show the file.
bool OpenInThreadOfItsOwn(const char* path) {
    std::atomic<int> opened{0};
    std::thread([&] {
        bool own = unshare(CLONE_FILES) == 0 && open(path, O_RDWR) >= 0;
        opened = own ? 1 : -1;
        for (;;) {
            pause();
        }
    }).detach();
    while (opened == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return opened == 1;
}

// How another process holds a file, and whether that keeps the run out of the whole set.
struct HoldKind {
    const char* what;
    std::function<bool(const char* path)> hold;
    bool refused;
};

const HoldKind HoldKinds[] = {
    {"open for writing, no lock", [](const char* p) { return open(p, O_RDWR) >= 0; }, true},
    {"open write-only, no lock", [](const char* p) { return open(p, O_WRONLY) >= 0; }, true},
    {"flock by a reader",
     [](const char* p) {
         int fd = open(p, O_RDONLY);
         return fd >= 0 && flock(fd, LOCK_EX) == 0;
     },
     true},
    {"POSIX write lock", [](const char* p) { return Lock(open(p, O_RDWR), F_SETLK, F_WRLCK); },
     true},
    {"POSIX read lock", [](const char* p) { return Lock(open(p, O_RDONLY), F_SETLK, F_RDLCK); },
     true},
    {"OFD write lock", [](const char* p) { return Lock(open(p, O_RDWR), F_OFD_SETLK, F_WRLCK); },
     true},
    {"OFD read lock", [](const char* p) { return Lock(open(p, O_RDONLY), F_OFD_SETLK, F_RDLCK); },
     true},
    // A file server caching the file; it does not answer the break.
    {"read lease",
     [](const char* p) {
         signal(SIGIO, SIG_IGN);
         int fd = open(p, O_RDONLY);
         return fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
     },
     true},
    {"shared writable mapping", MapWritable, true},
    {"open for reading, no lock", [](const char* p) { return open(p, O_RDONLY) >= 0; }, false},
};

std::vector<fixture::Change> Sorted(std::vector<fixture::Change> changes) {
    std::sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) {
        return std::tie(a.file, a.offset) < std::tie(b.file, b.offset);
    });
    return changes;
}

// Another process holding any file of the set in any way but reading refuses the whole set,
// the delta file too, and nothing of it is written; every hold is met at the open, without
// waiting for the holder.
TEST_F(Access, AFileAnotherProcessHoldsStopsTheWholeSet) {
    SetSpec set = TwoExtentSet(true);
    const std::string both = PairOneRepaired + PairTwoRepaired + ClosingLines;
    std::vector<fixture::Change> bothChanges = CounterChange(set, 2, 0x116);
    for (const fixture::Change& change : CounterChange(set, 1, 0x115)) {
        bothChanges.push_back(change);
    }
    for (const HoldKind& kind : HoldKinds) {
        for (const std::string name : {"data.dat", "data.^01", "data.^^^"}) {
            SCOPED_TRACE(std::string(kind.what) + " on " + name);
            fixture::WriteSet(set, dir_);
            std::string path = Path(name);
            Process holder([&] { return kind.hold(path.c_str()); });
            ASSERT_TRUE(holder.Held());
            auto started = std::chrono::steady_clock::now();
            if (!kind.refused) {
                ExpectRun(both, AutoLines + DeltaLine, Sorted(bothChanges));
            } else {
                ExpectRun("", AutoLines + InUse(name) + (name == "data.^^^" ? "" : DeltaLine), {});
            }
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
            NextCase();
        }
    }
}

// A run as another user, who owns the files or not. The owner holds leases as root does; where
// the file is not this user's, no lease is to be had, and a writer of the same user is found
// through /proc, by its descriptor, its mapping, or a thread's own descriptor table. A set nobody
// writes is repaired, without a lease with a note of how many processes the search could not
// look into.
TEST_F(Access, AWriterIsFoundWithOrWithoutTheFilesOwnership) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run both processes as another user";
    }
    SetSpec set = TwoExtentSet(false);
    struct Case {
        const char* what;
        std::function<bool(const char*)> hold;
    };
    const Case cases[] = {
        {"open for writing", [](const char* p) { return open(p, O_RDWR) >= 0; }},
        {"shared writable mapping", MapWritable},
        {"a thread with a descriptor table of its own", OpenInThreadOfItsOwn},
        {"no writer", nullptr},
    };
    for (bool owner : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (owner ? ", as the owner" : ", not the owner"));
            fixture::WriteSet(set, dir_);
            for (const std::string& path : {dir_, Path("data.dat"), Path("data.^01")}) {
                ASSERT_EQ(chmod(path.c_str(), 0777), 0);
                ASSERT_EQ(chown(path.c_str(), owner ? Nobody : 0, owner ? Nobody : 0), 0);
            }
            fixture::Snapshot before = fixture::TakeSnapshot(dir_);
            std::string path = Path("data.dat");
            Process writer([&] { return !c.hold || c.hold(path.c_str()); }, Nobody);
            ASSERT_TRUE(writer.Held());
            e2e::SetProgramCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " ORVANE);
            e2e::RunResult run = e2e::RunProgram(dir_, {"data.dat", "/A"});
            EXPECT_EQ(run.status, 0);
            if (c.hold) {
                EXPECT_EQ(run.out, "");
                EXPECT_EQ(run.err, AutoLines + InUse("data.dat"));
                EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir_)),
                          std::vector<fixture::Change>{});
            } else {
                EXPECT_EQ(run.out, PairOneRepaired + PairTwoRepaired + ClosingLines);
                EXPECT_EQ(run.err == AutoLines, owner) << run.err;
                EXPECT_EQ(WithoutNote(run.err), AutoLines);
            }
            NextCase();
        }
    }
}

// Another process that opens a file of the set once the run has it, and says how long its open
// took. A writer also writes Mark at MarkOffset of the file.
class LateOpener {
public:
    static constexpr uint64_t MarkOffset = 0x100;  // in the FCR page, which the runs leave alone
    static constexpr uint32_t Mark = 0x4554414C;   // "LATE" read as a little-endian word

    LateOpener(const std::string& path, int flags) {
        if (pipe(go_) != 0 || pipe(answer_) != 0) {
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            char byte;
            if (read(go_[0], &byte, 1) == 1) {
                auto started = std::chrono::steady_clock::now();
                int fd = open(path.c_str(), flags);
                auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - started);
                bool marked = (flags & O_ACCMODE) == O_RDONLY ||
                              (fd >= 0 && pwrite(fd, "LATE", 4, MarkOffset) == 4);
                long answer = fd >= 0 && marked ? long(took.count()) : -1;
                (void)!write(answer_[1], &answer, sizeof answer);
            }
            for (;;) {
                pause();
            }
        }
    }
    ~LateOpener() {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        for (int fd : {go_[0], go_[1], answer_[0], answer_[1]}) {
            close(fd);
        }
    }
    // Opens now: the milliseconds the open took, or -1 when it failed.
    long Open() {
        long took = -1;
        pollfd answer = {answer_[0], POLLIN, 0};
        if (write(go_[1], "G", 1) != 1 || poll(&answer, 1, 10000) != 1 ||
            read(answer_[0], &took, sizeof took) != sizeof took) {
            return -1;
        }
        return took;
    }

private:
    pid_t child_ = -1;
    int go_[2] = {-1, -1};
    int answer_[2] = {-1, -1};
};

// A reader that opens a file of the set while the viewer waits gets in at once and the run goes
// on; a writer gets in at once too, and the run stops there as after Esc, with the change made
// before it and the closing lines. Nothing is written after the writer's open.
TEST_F(Access, AnotherProcessOpeningDuringTheViewerRun) {
    SetSpec set = TwoExtentSet(true);
    for (int flags : {O_RDONLY, O_RDWR}) {
        for (const std::string name : {"data.dat", "data.^01", "data.^^^"}) {
            bool writer = flags == O_RDWR;
            SCOPED_TRACE((writer ? "writer on " : "reader on ") + name);
            fixture::WriteSet(set, dir_);
            fixture::Snapshot before = fixture::TakeSnapshot(dir_);
            LateOpener opener(Path(name), flags);
            pty::Terminal terminal;
            e2e::TerminalRun run(&terminal, dir_, {"data.dat"});
            ASSERT_TRUE(ChangePairOne(run));
            long took = opener.Open();
            EXPECT_GE(took, 0);
            EXPECT_LT(took, 1000);
            // A writer's open may have ended the run before this key: the key is then not taken,
            // and either way pair 2 is not written. A reader's open leaves the run taking keys.
            const bool typed = run.Type("C");
            EXPECT_TRUE(typed || writer);
            e2e::RunResult ended = run.Finish();
            EXPECT_EQ(ended.status, 0);
            EXPECT_TRUE(ended.out.ends_with(ClosingLines));
            std::vector<fixture::Change> changes = CounterChange(set, 1, 0x115);
            if (writer) {
                EXPECT_EQ(ended.out.find("Writing 116"), std::string::npos);
                EXPECT_EQ(ended.err, DeltaLine + OpenedForWriting(name, 1));
            } else {
                EXPECT_NE(ended.out.find("Writing 116 to PAT 1 in PAT Pair 2\n"),
                          std::string::npos);
                EXPECT_EQ(WithoutNote(ended.err), DeltaLine);
                changes = Sorted({changes[0], changes[1], CounterChange(set, 2, 0x116)[0],
                                  CounterChange(set, 2, 0x116)[1]});
            }
            // Besides the run's changes, only the writer's mark.
            std::vector<fixture::Change> seen = fixture::Diff(before, fixture::TakeSnapshot(dir_));
            std::erase_if(seen, [&](const fixture::Change& change) {
                return writer && change.file == name && change.offset >= LateOpener::MarkOffset &&
                       change.offset < LateOpener::MarkOffset + 4;
            });
            EXPECT_EQ(seen, changes);
            NextCase();
        }
    }
}

// Where no lease can be held (here a reader has the base file open throughout), the run looks
// again before each write: a writer that has the file open, and one that wrote and closed it
// meanwhile, stop the run before the next write just the same.
TEST_F(Access, WithoutALeaseAWriterIsFoundBeforeTheNextWrite) {
    SetSpec set = TwoExtentSet(false);
    for (bool stays : {true, false}) {
        SCOPED_TRACE(stays ? "a writer that stays" : "a writer that wrote and went");
        fixture::WriteSet(set, dir_);
        fixture::Snapshot before = fixture::TakeSnapshot(dir_);
        int reader = open(Path("data.dat").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        LateOpener opener(Path("data.dat"), O_RDWR);
        pty::Terminal terminal;
        e2e::TerminalRun run(&terminal, dir_, {"data.dat"});
        ASSERT_TRUE(ChangePairOne(run));
        if (stays) {
            EXPECT_GE(opener.Open(), 0);
        } else {
            int writer = open(Path("data.dat").c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_EQ(pwrite(writer, "LATE", 4, LateOpener::MarkOffset), 4);
            close(writer);
        }
        ASSERT_TRUE(run.Type("C"));
        e2e::RunResult ended = run.Finish();
        close(reader);
        EXPECT_EQ(ended.status, 0);
        EXPECT_EQ(ended.out.find("Writing 116"), std::string::npos);
        EXPECT_TRUE(ended.out.ends_with(ClosingLines));
        EXPECT_EQ(WithoutNote(ended.err), OpenedForWriting("data.dat", 1));
        std::vector<fixture::Change> seen = fixture::Diff(before, fixture::TakeSnapshot(dir_));
        std::erase_if(seen, [](const fixture::Change& change) {
            return change.file == "data.dat" && change.offset >= LateOpener::MarkOffset &&
                   change.offset < LateOpener::MarkOffset + 4;
        });
        EXPECT_EQ(seen, CounterChange(set, 1, 0x115));
        NextCase();
    }
}

// The same in an automatic run, caught in its middle: the writer gets in at once, and the run
// stops before its next write, every pair before it written whole.
TEST_F(Access, AWriterOpeningDuringAnAutomaticRunStopsIt) {
    constexpr uint32_t Pairs = 2000;  // a report that fills the output pipe three times over
    SetSpec set = fixture::AllCountersLost(Pairs);
    fixture::FileSetImage image = fixture::Build(set);
    image.Write(dir_);
    LateOpener opener(Path("data.dat"), O_RDWR);
    long took = -1;
    e2e::RunResult run =
        e2e::RunProgramMidway(dir_, {"data.dat", "/A"}, [&] { took = opener.Open(); });
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_GE(took, 0);
    EXPECT_LT(took, 1000);

    std::smatch stopped;
    ASSERT_TRUE(std::regex_match(
        run.err, stopped,
        std::regex(AutoLines + "File <data\\.dat> was opened for writing by another process "
                               "during the run; stopped after PAT pair ([0-9]+)\\.\n")))
        << run.err;
    uint32_t done = uint32_t(std::stoul(stopped[1]));
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, Pairs);
    std::string expected;
    for (uint32_t pair = 1; pair <= done; ++pair) {
        char lines[128];
        snprintf(lines, sizeof lines,
                 "Page Allocation Table Pair %u of %u: (%8.8x/00000000)\n"
                 "Writing %x to PAT 1 in PAT Pair %u\n",
                 pair, Pairs, pair, pair + 270, pair);
        expected += lines;
        image.PokeU32(fixture::CounterOffset(set, pair, 1), pair + 270);
    }
    EXPECT_TRUE(run.out.starts_with(expected));
    EXPECT_TRUE(run.out.ends_with(ClosingLines));
    EXPECT_EQ(run.out.find("Writing", expected.size()), std::string::npos);
    image.PokeU32(LateOpener::MarkOffset, LateOpener::Mark);
    std::string expectedDir = fixture::MakeTempDir();
    image.Write(expectedDir);
    EXPECT_TRUE(fixture::ReadFile(Path("data.dat")) ==
                fixture::ReadFile(expectedDir + "/data.dat"));
    fixture::RemoveDir(expectedDir);
}

// Two runs started together on one set: exactly one repairs it, the other finds it in use, and
// neither dies.
TEST_F(Access, OfTwoRunsStartedTogetherExactlyOneWrites) {
    SetSpec set = TwoExtentSet(false);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        fixture::WriteSet(set, dir_);
        e2e::RunResult runs[2];
        std::thread first([&] { runs[0] = e2e::RunProgram(dir_, {"data.dat", "/A"}); });
        runs[1] = e2e::RunProgram(dir_, {"data.dat", "/A"});
        first.join();
        int wrote = 0;
        for (const e2e::RunResult& run : runs) {
            EXPECT_EQ(run.status, 0);
            bool writes = run.out == PairOneRepaired + PairTwoRepaired + ClosingLines;
            wrote += writes ? 1 : 0;
            // The other run finds the set in use, also as the first is closing it and holds one
            // file, or, once it is closed, repaired.
            if (!writes) {
                EXPECT_EQ(run.out, "");
                std::string err = WithoutNote(run.err);
                EXPECT_TRUE(err == AutoLines + InUse("data.dat") ||
                            err == AutoLines + InUse("data.^01") || err == AutoLines)
                    << run.err;
            }
        }
        EXPECT_EQ(wrote, 1);
        NextCase();
    }
}

// A file that another process holds for writing is renamed over the set's name and back, over
// and over, while runs are made: whichever file a run finds, the held one is never written.
TEST_F(Access, AFileRenamedOverTheSetsNameIsNeverWrittenUnderItsWriter) {
    SetSpec set = fixture::AllCountersLost(3);
    fixture::WriteSet(set, dir_);
    fixture::WriteSet(set, dir_, "held.dat");
    std::string held = Path("held.dat"), data = Path("data.dat"), spare = Path("spare.dat");
    int heldFile = open(held.c_str(), O_RDONLY | O_CLOEXEC);  // follows the inode, not the name
    ASSERT_GE(heldFile, 0);
    std::string heldBytes = fixture::ReadFile(held);
    Process swapper([&] {
        if (open(held.c_str(), O_RDWR) < 0 || fork() != 0) {
            return true;  // its child swaps until it is killed with it
        }
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;) {
            rename(data.c_str(), spare.c_str());
            rename(held.c_str(), data.c_str());
            rename(data.c_str(), held.c_str());
            rename(spare.c_str(), data.c_str());
        }
    });
    ASSERT_TRUE(swapper.Held());
    for (int run = 0; run < 100; ++run) {
        e2e::RunResult result = e2e::RunProgram(dir_, {"data.dat", "/A"});
        EXPECT_EQ(result.status, 0) << result.err;
    }
    std::string after(heldBytes.size(), '\0');
    EXPECT_EQ(pread(heldFile, after.data(), after.size(), 0), ssize_t(after.size()));
    EXPECT_TRUE(after == heldBytes);
    close(heldFile);
}

// A stop signal that comes before the walk (here in the switch scan, whose acknowledgements fill
// a one-page standard error) ends the run before any write, the FCR's included.
TEST_F(Access, AStopSignalBeforeTheWalkStopsTheFirstWrite) {
    SetSpec set = TwoExtentSet(false);
    set.fcrCounters = {5, 0};  // the FCR pair is the first to be written
    fixture::WriteSet(set, dir_);
    fixture::Snapshot before = fixture::TakeSnapshot(dir_);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    ASSERT_GT(fcntl(err[0], F_SETPIPE_SZ, 4096), 0);
    pid_t child = fork();
    if (child == 0) {
        std::vector<const char*> argv = {ORVANE, "data.dat"};
        for (int i = 0; i < 200; ++i) {
            argv.push_back("/A");
        }
        argv.push_back(nullptr);
        int out = open("/dev/null", O_WRONLY);
        if (chdir(dir_.c_str()) == 0 && dup2(err[1], 2) == 2 && dup2(out, 1) == 1) {
            execv(ORVANE, const_cast<char* const*>(argv.data()));
        }
        _exit(127);
    }
    close(err[1]);
    // Every wait here has a limit: ten seconds for the pipe to fill, to drain, and for the end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int held = 0; ioctl(err[0], FIONREAD, &held) == 0 && held < 4096 - 64 &&
                       std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(child, SIGTERM);
    char drain[4096];
    pollfd readable = {err[0], POLLIN, 0};
    while (poll(&readable, 1, 10000) == 1 && read(err[0], drain, sizeof drain) > 0) {
    }
    close(err[0]);
    int status = 0;
    pid_t ended = 0;
    for (int tries = 0; (ended = waitpid(child, &status, WNOHANG)) == 0 && tries < 1000; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_EQ(ended, child) << "the run did not end";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir_)), std::vector<fixture::Change>{});
}

// What cannot be opened for writing in place of the base file: refused, nothing written.
TEST_F(Access, ABaseFileItCannotUseIsRefused) {
    struct Case {
        const char* what;
        std::function<int(const char*)> make;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {"a directory", [](const char* path) { return mkdir(path, 0755); }, EISDIR,
         strerror(EISDIR)},
        {"a FIFO", [](const char* path) { return mkfifo(path, 0644); }, EINVAL,
         "Not a regular file"},
        {"a link to a device", [](const char* path) { return symlink("/dev/zero", path); }, EINVAL,
         "Not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::WriteSet(TwoExtentSet(true), dir_);
        Replace("data.dat", c.make);
        ExpectRun("", AutoLines + Refusal("data.dat", c.code, c.text) + DeltaLine, {});
        NextCase();
    }
}

// Files root cannot open for writing either: marked immutable or append-only.
TEST_F(Access, AReadOnlyBaseFileIsRefused) {
    for (int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
        SCOPED_TRACE(flag == FS_IMMUTABLE_FL ? "immutable" : "append-only");
        fixture::WriteSet(TwoExtentSet(false), dir_);
        if (!Flag("data.dat", flag)) {
            GTEST_SKIP() << "this file system has no immutable or append-only files";
        }
        ExpectRun("", AutoLines + Refusal("data.dat", EPERM, strerror(EPERM)), {});
        NextCase();
    }
}

// An extension file that cannot be opened ends the set before it, with a message naming it; the
// pairs of the base file are repaired, the extension file is left as it was.
TEST_F(Access, AnExtensionFileItCannotUseEndsTheSetBeforeIt) {
    SetSpec set = TwoExtentSet(false);
    const std::string out = PairOneRepaired + ClosingLines;
    const std::vector<fixture::Change> changes = CounterChange(set, 1, 0x115);
    struct Case {
        const char* what;
        std::function<void()> make;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {"a directory", [&] { Replace("data.^01", [](const char* p) { return mkdir(p, 0755); }); },
         EISDIR, strerror(EISDIR)},
        {"a FIFO", [&] { Replace("data.^01", [](const char* p) { return mkfifo(p, 0644); }); },
         EINVAL, "Not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::WriteSet(set, dir_);
        c.make();
        ExpectRun(out, AutoLines + Refusal("data.^01", c.code, c.text), changes);
        NextCase();
    }
    fixture::WriteSet(set, dir_);
    if (Flag("data.^01", FS_IMMUTABLE_FL)) {
        SCOPED_TRACE("immutable");
        ExpectRun(out, AutoLines + Refusal("data.^01", EPERM, strerror(EPERM)), changes);
    }
}

// The delta file is optional: one that cannot be opened is passed over in silence.
TEST_F(Access, ADeltaFileItCannotUseIsPassedOver) {
    SetSpec set = TwoExtentSet(true);
    for (auto make : {+[](const char* p) { return mkdir(p, 0755); },
                      +[](const char* p) { return mkfifo(p, 0644); }}) {
        fixture::WriteSet(set, dir_);
        Replace("data.^^^", make);
        std::vector<fixture::Change> changes = CounterChange(set, 2, 0x116);  // in data.^01
        for (const fixture::Change& change : CounterChange(set, 1, 0x115)) {
            changes.push_back(change);
        }
        ExpectRun(PairOneRepaired + PairTwoRepaired + ClosingLines, AutoLines, changes);
        NextCase();
    }
}

}  // namespace
