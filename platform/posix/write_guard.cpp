// Keeps other writers away from the files opened read-write under Share::Read, for as long as
// they are open. Each holds a write lease where the system grants one (to the file's owner and
// to root): any other process's open breaks it, and the break says which kind of open it was.
// A reader's open is let through at once and the file is no longer leased; a writer's waits
// until the pair being written is done, and the writer is noticed. A file without a lease is
// looked at again before every write: its time stamps against those this process's own last
// write left, then leased afresh where it can be, else /proc is searched for another process
// that has it open for writing or mapped writable.
#include "platform/posix/write_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_api.h"

namespace platform {
namespace {

struct GuardedFile {
    int fd;
    dev_t dev;
    ino_t ino;
    timespec modified;  // as this process last left it
    timespec changed;
    volatile sig_atomic_t leased;
    volatile sig_atomic_t writer;      // another process opened it for writing
    volatile sig_atomic_t releaseDue;  // a writer broke the lease while a pair was written
};

constexpr int MaxGuarded = 256;  // a file set holds at most 129 files
// Another run that lost the race for the locks closes the file at once, but a loaded machine may
// keep it from running for a while: up to half a second is waited for.
constexpr int MaxWriterWaits = 100;
constexpr useconds_t WriterWaitUs = 5000;
// The files held against other writers, and what the guard keeps between calls. The lease-break
// handler reads and writes the volatile members.
struct Guard {
    GuardedFile guarded[MaxGuarded];
    volatile sig_atomic_t guardedCount = 0;
    volatile sig_atomic_t writing = 0;  // between BeginWrite and EndWrite
    int wakePipe[2] = {-1, -1};         // wakes the key reads when a writer is noticed
    bool hiddenReported = false;        // the processes the search could not look into were said
};
Guard guard;

// Keeps the lease-break signal out while the table or a lease changes.
class LeaseSignalBlocked {
public:
    LeaseSignalBlocked() {
        sigset_t lease;
        sigemptyset(&lease);
        sigaddset(&lease, SIGIO);
        sigprocmask(SIG_BLOCK, &lease, &saved_);
    }
    ~LeaseSignalBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

void Release(GuardedFile& file) {
    fcntl(file.fd, F_SETLEASE, F_UNLCK);
    file.leased = 0;
    file.releaseDue = 0;
}

// A lease is being broken; every leased file is asked which, since signals of one kind do not
// queue. A lease the system already took back after its break time counts as a writer's.
void OnLeaseBreak(int) {
    int savedErrno = errno;
    for (int i = 0; i < guard.guardedCount; ++i) {
        GuardedFile& file = guard.guarded[i];
        int target = file.leased ? fcntl(file.fd, F_GETLEASE) : F_WRLCK;
        if (target == F_WRLCK) {
            continue;
        }
        if (target != F_RDLCK) {
            file.writer = 1;
            Wake();
        }
        if (target == F_RDLCK || !guard.writing) {
            Release(file);
        } else {
            file.releaseDue = 1;
        }
    }
    errno = savedErrno;
}

// SIGIO's default course ends the process; here it only reports lease breaks.
void CatchLeaseBreaks() {
    static bool caught = false;
    if (caught) {
        return;
    }
    caught = true;
    WakeFd();
    struct sigaction action = {};
    action.sa_handler = OnLeaseBreak;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGIO, &action, nullptr);
}

bool TakeLease(GuardedFile& file) {
    LeaseSignalBlocked blocked;
    file.leased = fcntl(file.fd, F_SETLEASE, F_WRLCK) == 0;
    return file.leased;
}

// A small /proc file read whole into buffer, zero-terminated; false when it cannot be read.
bool ReadSmall(int dirFd, const char* name, char* buffer, size_t size) {
    int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ssize_t got = read(fd, buffer, size - 1);
    close(fd);
    buffer[got > 0 ? got : 0] = '\0';
    return got > 0;
}

// The value after "\n<key>:" (or at the start), in the given base; false where there is none.
bool FieldValue(const char* text, const char* key, int base, unsigned long long* value) {
    size_t length = strlen(key);
    for (const char* line = text; line != nullptr; line = strchr(line, '\n')) {
        line += *line == '\n' ? 1 : 0;
        if (strncmp(line, key, length) == 0 && line[length] == ':') {
            *value = strtoull(line + length + 1, nullptr, base);
            return true;
        }
    }
    return false;
}

// The files being looked for, and the one found.
struct Search {
    int wanted[MaxGuarded];  // indexes into guarded
    int count;
    int found = -1;
};

int Wanted(const Search& search, dev_t dev, ino_t ino) {
    for (int i = 0; i < search.count; ++i) {
        const GuardedFile& file = guard.guarded[search.wanted[i]];
        if (file.dev == dev && file.ino == ino) {
            return search.wanted[i];
        }
    }
    return -1;
}

bool InoWanted(const Search& search, unsigned long long ino) {
    for (int i = 0; i < search.count; ++i) {
        if (guard.guarded[search.wanted[i]].ino == ino) {
            return true;
        }
    }
    return false;
}

// Looks through one descriptor table (.../fd and .../fdinfo under taskDir) for a wanted file
// open for writing. The inode is taken from fdinfo first; only a match is confirmed by statx,
// which does not wait on the file's file system. False when the table cannot be looked into.
bool LookAtTable(const char* taskDir, Search* search) {
    char path[128];
    snprintf(path, sizeof path, "%s/fdinfo", taskDir);
    int infoFd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (infoFd < 0) {
        return errno != EACCES && errno != EPERM;
    }
    DIR* infos = fdopendir(infoFd);
    if (infos == nullptr) {
        close(infoFd);
        return true;
    }
    while (dirent* entry = readdir(infos)) {
        char info[512];
        unsigned long long flags = 0;
        unsigned long long ino = 0;
        if (entry->d_name[0] == '.' || !ReadSmall(infoFd, entry->d_name, info, sizeof info) ||
            !FieldValue(info, "flags", 8, &flags) || (flags & O_ACCMODE) == O_RDONLY ||
            (FieldValue(info, "ino", 10, &ino) && !InoWanted(*search, ino))) {
            continue;
        }
        char link[sizeof path + sizeof entry->d_name];
        snprintf(link, sizeof link, "%s/fd/%s", taskDir, entry->d_name);
        struct statx named;
        if (statx(AT_FDCWD, link, AT_STATX_DONT_SYNC, STATX_INO, &named) == 0) {
            search->found = Wanted(*search, makedev(named.stx_dev_major, named.stx_dev_minor),
                                   ino_t(named.stx_ino));
        }
        if (search->found >= 0) {
            break;
        }
    }
    closedir(infos);
    return true;
}

// Shared writable mappings of a wanted file, which outlive the descriptor they were made from.
bool LookAtMaps(const char* processDir, Search* search) {
    char path[128];
    snprintf(path, sizeof path, "%s/maps", processDir);
    FILE* maps = fopen(path, "re");
    if (maps == nullptr) {
        return errno != EACCES && errno != EPERM;
    }
    char* line = nullptr;
    size_t size = 0;
    while (search->found < 0 && getline(&line, &size, maps) > 0) {
        char perms[8] = {};
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long long ino = 0;
        if (sscanf(line, "%*x-%*x %7s %*x %x:%x %llu", perms, &major, &minor, &ino) == 4 &&
            perms[1] == 'w' && perms[3] == 's') {
            search->found = Wanted(*search, makedev(major, minor), ino_t(ino));
        }
    }
    free(line);
    fclose(maps);
    return true;
}

// The threads of the process that have a descriptor table of their own, not the process's.
bool LookAtThreads(const char* processDir, pid_t pid, Search* search) {
    char path[128];
    snprintf(path, sizeof path, "%s/task", processDir);
    DIR* tasks = opendir(path);
    if (tasks == nullptr) {
        return true;  // gone
    }
    bool seen = true;
    while (dirent* task = readdir(tasks)) {
        pid_t tid = pid_t(atoi(task->d_name));
        if (tid <= 0 || tid == pid || syscall(SYS_kcmp, pid, tid, KCMP_FILES, 0, 0) == 0) {
            continue;
        }
        snprintf(path, sizeof path, "%s/task/%d", processDir, int(tid));
        seen = LookAtTable(path, search) && seen;
        if (search->found >= 0) {
            break;
        }
    }
    closedir(tasks);
    return seen;
}

// Searches every other process for a wanted file open for writing. Processes it may not look
// into are counted and, where nothing was found, said once per run.
void SearchProc(Search* search) {
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        return;
    }
    pid_t self = getpid();
    int hidden = 0;
    while (search->found < 0) {
        dirent* process = readdir(processes);
        if (process == nullptr) {
            break;
        }
        pid_t pid = pid_t(atoi(process->d_name));
        if (!isdigit(uint8_t(process->d_name[0])) || pid == self) {
            continue;
        }
        char dir[64];
        snprintf(dir, sizeof dir, "/proc/%d", int(pid));
        bool seen = LookAtTable(dir, search);
        seen = (search->found >= 0 || LookAtMaps(dir, search)) && seen;
        seen = (search->found >= 0 || LookAtThreads(dir, pid, search)) && seen;
        hidden += seen ? 0 : 1;
    }
    closedir(processes);
    if (search->found < 0 && hidden > 0 && !guard.hiddenReported) {
        guard.hiddenReported = true;
        fprintf(stderr,
                "Could not look into %d other processes to see whether one has a file of the set "
                "open for writing.\n",
                hidden);
    }
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the file was written or its attributes changed since this process last left it.
bool Changed(const GuardedFile& file) {
    struct stat now;
    return fstat(file.fd, &now) != 0 || !SameTime(now.st_mtim, file.modified) ||
           !SameTime(now.st_ctim, file.changed);
}

int IndexOf(int fd) {
    for (int i = 0; i < guard.guardedCount; ++i) {
        if (guard.guarded[i].fd == fd) {
            return i;
        }
    }
    return -1;
}

}  // namespace

bool WriterAtProbe(int probe) {
    CatchLeaseBreaks();
    if (fcntl(probe, F_SETLEASE, F_RDLCK) != 0) {
        return errno == EAGAIN;
    }
    // A writer's open meanwhile has broken the lease; it waits only until it is let go here.
    bool broken = fcntl(probe, F_GETLEASE) != F_RDLCK;
    fcntl(probe, F_SETLEASE, F_UNLCK);
    return broken;
}

bool Guard(int fd, const struct stat& probed) {
    CatchLeaseBreaks();
    if (guard.guardedCount == MaxGuarded) {
        return false;
    }
    int index = guard.guardedCount;
    guard.guarded[index] = {fd, probed.st_dev, probed.st_ino, probed.st_mtim, probed.st_ctim, 0, 0,
                            0};
    {
        LeaseSignalBlocked blocked;
        guard.guardedCount = index + 1;
    }
    // Another run that lost the race for the locks still has the file open for a moment.
    bool writer = false;
    for (int tries = 0; !TakeLease(guard.guarded[index]); ++tries) {
        Search search{{index}, 1};
        SearchProc(&search);
        writer = search.found >= 0;
        if (!writer || tries == MaxWriterWaits) {
            break;
        }
        usleep(WriterWaitUs);
    }
    // A writer that came and went since the probe has left its mark on the file.
    if (writer || Changed(guard.guarded[index])) {
        Unguard(fd);
        return false;
    }
    return true;
}

void Unguard(int fd) {
    LeaseSignalBlocked blocked;
    int index = IndexOf(fd);
    if (index >= 0) {
        Release(guard.guarded[index]);
        guard.guarded[index] = guard.guarded[guard.guardedCount - 1];
        guard.guardedCount = guard.guardedCount - 1;
    }
}

bool MayWriteTo(int fd) {
    return guard.writing || IndexOf(fd) < 0 || WriterNoticed() == InvalidHandle;
}

void ReleaseLeases() {
    for (int i = 0; i < guard.guardedCount; ++i) {
        if (guard.guarded[i].leased) {
            Release(guard.guarded[i]);
        }
    }
}

int WakeFd() {
    if (guard.wakePipe[0] < 0 && pipe2(guard.wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        guard.wakePipe[0] = guard.wakePipe[1] = -1;
    }
    return guard.wakePipe[0];
}

void Wake() {
    int savedErrno = errno;
    if (guard.wakePipe[1] >= 0) {
        (void)!write(guard.wakePipe[1], "", 1);
    }
    errno = savedErrno;
}

FileHandle WriterNoticed() {
    for (int i = 0; i < guard.guardedCount; ++i) {
        if (guard.guarded[i].writer) {
            return guard.guarded[i].fd;
        }
    }
    return InvalidHandle;
}

FileHandle LookForWriters() {
    Search search{{}, 0};
    for (int i = 0; i < guard.guardedCount; ++i) {
        if (guard.guarded[i].leased || guard.guarded[i].writer) {
            continue;
        }
        // A writer that came and went unseen still leaves its mark.
        if (Changed(guard.guarded[i])) {
            guard.guarded[i].writer = 1;
        } else if (!TakeLease(guard.guarded[i])) {
            search.wanted[search.count++] = i;
        }
    }
    if (search.count > 0) {
        SearchProc(&search);
    }
    if (search.found >= 0) {
        guard.guarded[search.found].writer = 1;
    }
    return WriterNoticed();
}

bool BeginWrite() {
    LeaseSignalBlocked blocked;
    if (WriterNoticed() != InvalidHandle) {
        return false;
    }
    guard.writing = 1;
    return true;
}

void EndWrite() {
    LeaseSignalBlocked blocked;
    guard.writing = 0;
    for (int i = 0; i < guard.guardedCount; ++i) {
        GuardedFile& file = guard.guarded[i];
        if (file.releaseDue) {
            Release(file);
        }
        struct stat now;
        if (fstat(file.fd, &now) == 0) {
            file.modified = now.st_mtim;
            file.changed = now.st_ctim;
        }
    }
}

}  // namespace platform
