// POSIX backend of the file interface. Share modes are emulated: a file another process has
// locked (flock, POSIX record or open-file-description lock) or has open for writing is refused,
// and the locks taken here keep every such process and a second run out while it is open.
#include "platform/file_api.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/written_handles.h"

namespace platform {
namespace {

void SetError(SystemError* error, uint32_t code, const char* text) {
    error->code = code;
    snprintf(error->text, sizeof error->text, "%s\n", text);
}

void SetErrno(SystemError* error, int code) {
    SetError(error, uint32_t(code), strerror(code));
}

void SetInUse(SystemError* error) {
    SetError(error, EBUSY, "The file is in use by another process");
}

// Whether /proc/<pid>/fdinfo/<fd> shows a descriptor opened for writing.
bool OpenForWriting(const char* pid, const char* fd) {
    char path[600];
    snprintf(path, sizeof path, "/proc/%s/fdinfo/%s", pid, fd);
    FILE* info = fopen(path, "re");
    unsigned flags = 0;
    bool found = false;
    char line[128];
    while (info != nullptr && !found && fgets(line, sizeof line, info) != nullptr) {
        found = sscanf(line, "flags: %o", &flags) == 1;
    }
    if (info != nullptr) {
        fclose(info);
    }
    return found && (flags & O_ACCMODE) != O_RDONLY;
}

// Whether a process of this user, other than this one, has the file open for writing: each of
// its descriptors that names the same file, read from /proc.
bool WriterInProc(const struct stat& file) {
    DIR* processes = opendir("/proc");
    if (processes == nullptr) {
        return false;
    }
    char self[16];
    snprintf(self, sizeof self, "%d", int(getpid()));
    bool found = false;
    while (dirent* process = readdir(processes)) {
        const char* pid = process->d_name;
        if (found || !isdigit(uint8_t(pid[0])) || strcmp(pid, self) == 0) {
            continue;
        }
        char path[300];
        snprintf(path, sizeof path, "/proc/%s/fd", pid);
        DIR* fds = opendir(path);  // other users' processes cannot be looked into
        while (fds != nullptr && !found) {
            dirent* fd = readdir(fds);
            if (fd == nullptr) {
                break;
            }
            char link[600];
            snprintf(link, sizeof link, "/proc/%s/fd/%s", pid, fd->d_name);
            struct stat named;
            found = fd->d_name[0] != '.' && stat(link, &named) == 0 &&
                    named.st_dev == file.st_dev && named.st_ino == file.st_ino &&
                    OpenForWriting(pid, fd->d_name);
        }
        if (fds != nullptr) {
            closedir(fds);
        }
    }
    closedir(processes);
    return found;
}

// Whether another process has the file open for writing, through a read-only descriptor of it.
// A read lease is refused exactly then; it must be taken before this process opens the file for
// writing itself, and only the file's owner (or a holder of CAP_LEASE) may take one, so others
// fall back on /proc.
bool OtherWriter(int fd) {
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    if (errno == EAGAIN) {
        return true;
    }
    struct stat file;
    return fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && WriterInProc(file);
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

}  // namespace

FileHandle OpenExisting(const char* path, Access access, Share share, SystemError* error) {
    if (share != Share::All && access == Access::ReadWrite) {
        int probe = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) {
            SetErrno(error, errno);  // what the open for writing would report as well
            return InvalidHandle;
        }
        bool writer = OtherWriter(probe);
        close(probe);
        if (writer) {
            SetInUse(error);
            return InvalidHandle;
        }
    }
    // O_NONBLOCK keeps a FIFO from hanging the open; it is refused below anyway.
    int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
    int fd = open(path, flags);
    if (fd < 0) {
        SetErrno(error, errno);
        return InvalidHandle;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        SetErrno(error, errno);
        close(fd);
        return InvalidHandle;
    }
    if (!S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) {
            SetErrno(error, EISDIR);
        } else {
            SetError(error, EINVAL, "Not a regular file");
        }
        close(fd);
        return InvalidHandle;
    }
    if (!TakeShareLocks(fd, access, share)) {
        if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EACCES) {
            SetInUse(error);
        } else {
            SetErrno(error, errno);
        }
        close(fd);
        return InvalidHandle;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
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
