// POSIX backend of the file interface. Share modes are emulated: a file another process has
// locked (flock, POSIX record or open-file-description lock) or has open for writing is refused,
// the locks taken here keep every such process and a second run out while it is open, and the
// write guard notices any other writer that opens it later.
#include "platform/file_api.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/write_guard.h"
#include "platform/written_handles.h"

namespace platform {
namespace {

void SetError(SystemError* error, uint32_t code, const char* text) {
    error->code = code;
    error->missing = code == ENOENT;
    snprintf(error->text, sizeof error->text, "%s\n", text);
}

void SetErrno(SystemError* error, int code) {
    SetError(error, uint32_t(code), strerror(code));
}

void SetInUse(SystemError* error) {
    SetError(error, EBUSY, "The file is in use by another process");
    error->inUse = true;
}

// An open refused at once (O_NONBLOCK) because another process holds a lease is one of a file
// in use: a file server's read lease, another run's write lease.
void SetOpenError(SystemError* error, int code) {
    if (code == EWOULDBLOCK) {
        SetInUse(error);
    } else {
        SetErrno(error, code);
    }
}

// Share::All lets everyone in. The other modes take an flock and an open-file-description lock
// over the whole file: together they conflict with every kind of lock another process can hold,
// and each makes any later opener that asks for one of them wait its turn or give up.
bool TakeShareLocks(int fd, Access access, Share share) {
    if (share == Share::All) {
        return true;
    }
    struct flock whole = {};
    whole.l_type = access == Access::ReadWrite ? F_WRLCK : F_RDLCK;
    whole.l_whence = SEEK_SET;
    return flock(fd, LOCK_EX | LOCK_NB) == 0 && fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

constexpr int LeaseRetries = 100;  // of 5 ms each

// Opens the file, refuses anything but a regular file, and takes the share mode's locks.
int OpenLocked(const char* path, Access access, Share share, struct stat* info,
               SystemError* error) {
    // O_NONBLOCK keeps a FIFO from hanging the open and a lease held elsewhere from holding it
    // up; both are refused.
    int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
    int fd = open(path, flags);
    // A lease held elsewhere refuses the open at once, and its holder lets go as soon as it hears
    // of the open: another run's write lease, or the read lease of another run's probe, which a
    // writer's open breaks. The open is tried again for a moment; a holder that keeps its lease
    // past that is a file in use.
    for (int tries = 0; fd < 0 && errno == EWOULDBLOCK && tries < LeaseRetries; ++tries) {
        usleep(5000);
        fd = open(path, flags);
    }
    if (fd < 0) {
        SetOpenError(error, errno);
        return -1;
    }
    if (fstat(fd, info) != 0) {
        SetErrno(error, errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(info->st_mode)) {
        if (S_ISDIR(info->st_mode)) {
            SetErrno(error, EISDIR);
        } else {
            SetError(error, EINVAL, "Not a regular file");
        }
        close(fd);
        return -1;
    }
    if (!TakeShareLocks(fd, access, share)) {
        if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EACCES) {
            SetInUse(error);
        } else {
            SetErrno(error, errno);
        }
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

// A read-write open that lets no other writer in is checked twice: through a read-only probe for a
// writer before it opens, and once it holds its locks, that the name still leads to the probed
// file (not one renamed over it meanwhile) and that no writer came; then the guard takes over.
FileHandle OpenExisting(const char* path, Access access, Share share, SystemError* error) {
    struct stat info;
    if (share == Share::All || access != Access::ReadWrite) {
        int fd = OpenLocked(path, access, share, &info, error);
        return fd < 0 ? InvalidHandle : fd;
    }
    int probe = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) {
        SetOpenError(error, errno);  // what the open for writing would report as well
        return InvalidHandle;
    }
    struct stat probed = {};
    bool writer = fstat(probe, &probed) == 0 && S_ISREG(probed.st_mode) && WriterAtProbe(probe);
    int fd = writer ? -1 : OpenLocked(path, access, share, &info, error);
    bool same = fd >= 0 && info.st_dev == probed.st_dev && info.st_ino == probed.st_ino;
    close(probe);
    if (fd >= 0 && !(same && Guard(fd, probed))) {
        close(fd);
        fd = -1;
        writer = true;
    }
    if (writer) {
        SetInUse(error);
    }
    return fd < 0 ? InvalidHandle : fd;
}

int FileSize(FileHandle handle, int64_t* size, SystemError* error) {
    off_t end = lseek(int(handle), 0, SEEK_END);
    if (end < 0) {
        SetErrno(error, errno);
        return 0;
    }
    *size = end;
    return 1;
}

int SeekFromStart(FileHandle handle, int64_t offset) {
    return lseek(int(handle), off_t(offset), SEEK_SET) >= 0 ? 1 : 0;
}

int ReadBytes(FileHandle handle, void* buffer, uint32_t length, uint32_t* transferred) {
    ssize_t got = read(int(handle), buffer, length);
    *transferred = got > 0 ? uint32_t(got) : 0;
    return got >= 0 ? 1 : 0;
}

// A system write may move fewer bytes than asked (a full disk, a signal); the rest follows, so
// that a write reported done has put every byte in place.
int WriteBytes(FileHandle handle, const void* buffer, uint32_t length, uint32_t* transferred) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    *transferred = 0;
    if (!MayWriteTo(int(handle))) {
        errno = EBUSY;
        return 0;
    }
    while (*transferred < length) {
        ssize_t put = write(int(handle), bytes + *transferred, length - *transferred);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return 0;
        }
        *transferred += uint32_t(put);
        NoteWritten(handle);
    }
    return 1;
}

Closed CloseFile(FileHandle handle, SystemError* error) {
    Unguard(int(handle));
    Closed closed = Closed::Ok;
    if (TakeWritten(handle) && fsync(int(handle)) != 0) {
        SetErrno(error, errno);
        closed = Closed::FlushFailed;
    }
    // The descriptor is gone after close whatever it returns, so it is never retried.
    if (close(int(handle)) != 0 && closed == Closed::Ok) {
        SetErrno(error, errno);
        closed = Closed::CloseFailed;
    }
    return closed;
}

FileHandle CreateNew(const char* path, SystemError* error) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetErrno(error, errno);
        return InvalidHandle;
    }
    // A new name lives in its directory: flush that too, or a crash could lose the file.
    char directory[4096];
    snprintf(directory, sizeof directory, "%s", path);
    char* slash = strrchr(directory, '/');
    if (slash == nullptr) {
        snprintf(directory, sizeof directory, ".");
    } else {
        slash[slash == directory ? 1 : 0] = '\0';
    }
    int dirFd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0 || fsync(dirFd) != 0) {
        SetErrno(error, errno);
        if (dirFd >= 0) {
            close(dirFd);
        }
        close(fd);
        unlink(path);
        return InvalidHandle;
    }
    close(dirFd);
    return fd;
}

int FlushFile(FileHandle handle) {
    return fsync(int(handle)) == 0 ? 1 : 0;
}

void LastError(SystemError* error) {
    SetErrno(error, errno);
}

int RemoveFile(const char* path, SystemError* error) {
    if (unlink(path) != 0) {
        SetErrno(error, errno);
        return 0;
    }
    return 1;
}

}  // namespace platform
