// Concurrent runs and files the real program cannot use, end to end. A second run on a set that
// a first one holds in the viewer is refused, by any name it is given. The tests run as root,
// for whom permission bits stop nothing, so the read-only files here are what stops root as
// well: files marked immutable or append-only, and files that another process holds. A
// directory, a FIFO or a device in place of the base file is refused; in place of an extension
// file, it ends the set there and the base file is repaired alone; in place of the delta file,
// it is passed over.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include "tests/support/fixture.h"
#include "tests/support/messages.h"
#include "tests/support/run_program.h"

namespace {

using fixture::SetSpec;

using messages::AutoLines;
using messages::ClosingLines;
using messages::DeltaLine;

std::string Refusal(const std::string& name, int code, const std::string& text) {
    return messages::FailedOpen(name, code, text + "\n");
}

std::string InUse(const std::string& name) {
    return Refusal(name, EBUSY, "The file is in use by another process");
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
        if (holder_ >= 0) {
            close(holder_);
            holder_ = -1;
        }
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

    // Another process's hold on the file: open for writing, locked.
    void Hold(const std::string& name) {
        holder_ = open(Path(name).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(holder_, 0);
        ASSERT_EQ(flock(holder_, LOCK_EX), 0);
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
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(fixture::Diff(before, fixture::TakeSnapshot(dir_)), changes);
    }

    std::vector<fixture::Change> CounterChange(const SetSpec& set, uint32_t pair,
                                               uint32_t counter) const {
        return fixture::CounterChanges(
            fixture::Build(set).Locate(fixture::CounterOffset(set, pair, 1)), 0, counter);
    }

    std::string dir_ = fixture::MakeTempDir();
    std::vector<std::string> flagged_;
    int holder_ = -1;
};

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
    ASSERT_TRUE(first.AwaitOutput("File Control Record Pages"));
    ASSERT_TRUE(first.Type("\r"));
    ASSERT_TRUE(first.AwaitOutput("Page Allocation Table Pair 1 of 2"));
    ASSERT_TRUE(first.Type("C"));
    ASSERT_TRUE(first.AwaitOutput("Page Allocation Table Pair 2 of 2"));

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
        EXPECT_EQ(run.err, AutoLines + InUse(second.name));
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

// How another process holds a file: the open mode it took and the lock, if any, it holds.
enum class Lock { None, Flock, Posix, Ofd };
struct HoldKind {
    const char* what;
    int openMode;
    Lock lock;
    short lockType;  // F_RDLCK or F_WRLCK for record locks
    bool refused;
};

const HoldKind HoldKinds[] = {
    {"open for writing, no lock", O_RDWR, Lock::None, 0, true},
    {"open write-only, no lock", O_WRONLY, Lock::None, 0, true},
    {"flock by a reader", O_RDONLY, Lock::Flock, 0, true},
    {"POSIX write lock", O_RDWR, Lock::Posix, F_WRLCK, true},
    {"POSIX read lock", O_RDONLY, Lock::Posix, F_RDLCK, true},
    {"OFD write lock", O_RDWR, Lock::Ofd, F_WRLCK, true},
    {"OFD read lock", O_RDONLY, Lock::Ofd, F_RDLCK, true},
    {"open for reading, no lock", O_RDONLY, Lock::None, 0, false},
};

// A second process that opens the file as the kind says and holds it until it is destroyed.
class Holder {
public:
    Holder(const std::string& path, const HoldKind& kind) {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            int fd = open(path.c_str(), kind.openMode);
            struct flock whole = {};
            whole.l_type = kind.lockType;
            whole.l_whence = SEEK_SET;
            bool held =
                fd >= 0 &&
                (kind.lock == Lock::None || (kind.lock == Lock::Flock && flock(fd, LOCK_EX) == 0) ||
                 (kind.lock == Lock::Posix && fcntl(fd, F_SETLK, &whole) == 0) ||
                 (kind.lock == Lock::Ofd && fcntl(fd, F_OFD_SETLK, &whole) == 0));
            (void)!write(ready[1], held ? "H" : "F", 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char answer = 0;
        held_ = read(ready[0], &answer, 1) == 1 && answer == 'H';
        close(ready[0]);
    }
    ~Holder() {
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

// Another process holding the base file in any way but reading refuses the whole set; one that
// holds an extension file ends the set before it. Nothing it holds is written.
TEST_F(Access, AFileAnotherProcessHoldsIsNotWritten) {
    SetSpec set = TwoExtentSet(false);
    const std::string both = PairOneRepaired + PairTwoRepaired + ClosingLines;
    std::vector<fixture::Change> bothChanges = CounterChange(set, 2, 0x116);
    for (const fixture::Change& change : CounterChange(set, 1, 0x115)) {
        bothChanges.push_back(change);
    }
    for (const HoldKind& kind : HoldKinds) {
        for (const char* name : {"data.dat", "data.^01"}) {
            SCOPED_TRACE(std::string(kind.what) + " on " + name);
            fixture::WriteSet(set, dir_);
            Holder holder(Path(name), kind);
            ASSERT_TRUE(holder.Held());
            if (!kind.refused) {
                ExpectRun(both, AutoLines, bothChanges);
            } else if (std::string(name) == "data.dat") {
                ExpectRun("", AutoLines + InUse(name), {});
            } else {
                ExpectRun(PairOneRepaired + ClosingLines, AutoLines + InUse(name),
                          CounterChange(set, 1, 0x115));
            }
            NextCase();
        }
    }
}

constexpr uid_t Nobody = 65534;  // and its group, nogroup

// A process of that user with the file open for writing, as a database engine holds one: it
// runs a program of its own, since a process that only changed its user is hidden in /proc until
// it runs one. Its answer is awaited for a limited time, it holds none of the test's pipes, and
// it is killed and reaped however the test ends.
class ForeignWriter {
public:
    explicit ForeignWriter(const std::string& path) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        std::string script = "exec 9<>'" + path + "' && echo H >&3 && exec sleep 60";
        child_ = fork();
        if (child_ == 0) {
            int quiet = open("/dev/null", O_RDWR);
            // dup2 leaves the copies open across exec, the originals are closed by it.
            if (quiet >= 0 && dup2(quiet, 0) == 0 && dup2(quiet, 1) == 1 && dup2(quiet, 2) == 2 &&
                dup2(ready[1], 3) == 3 && setgroups(0, nullptr) == 0 && setgid(Nobody) == 0 &&
                setuid(Nobody) == 0) {
                execl("/bin/sh", "sh", "-c", script.c_str(), nullptr);
            }
            _exit(1);
        }
        close(ready[1]);  // so that a writer that fails is seen as the end of the pipe
        pollfd answer = {ready[0], POLLIN, 0};
        char byte = 0;
        held_ = child_ > 0 && poll(&answer, 1, 10000) == 1 && read(ready[0], &byte, 1) == 1 &&
                byte == 'H';
        close(ready[0]);
    }
    ~ForeignWriter() {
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

// Where the file is not this user's, the read lease that finds writers is not to be had; a
// writer of the same user is then found through /proc.
TEST_F(Access, AWriterIsFoundWithoutTheFilesOwnership) {
    fixture::WriteSet(TwoExtentSet(false), dir_);
    for (const std::string& path : {dir_, Path("data.dat"), Path("data.^01")}) {
        ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    }
    fixture::Snapshot before = fixture::TakeSnapshot(dir_);
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run both processes as another user";
    }
    ForeignWriter writer(Path("data.dat"));
    ASSERT_TRUE(writer.Held());
    e2e::SetProgramCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " ORVANE);
    e2e::RunResult run = e2e::RunProgram(dir_, {"data.dat", "/A"});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, AutoLines + InUse("data.dat"));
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
        {"held by another process", [&] { Hold("data.^01"); }, EBUSY,
         "The file is in use by another process"},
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
