// Direct reads at a chosen depth through Linux native AIO: with O_DIRECT the kernel really queues
// them, so the depth is what the disk sees. No library: the three system calls are enough.
#include "bench/disk_floor.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>

namespace bench {
namespace {

constexpr size_t DirectAlignment = 4096;

long IoSetup(unsigned depth, aio_context_t* context) {
    return syscall(SYS_io_setup, depth, context);
}
long IoDestroy(aio_context_t context) {
    return syscall(SYS_io_destroy, context);
}
long IoSubmit(aio_context_t context, iocb* request) {
    iocb* list[1] = {request};
    return syscall(SYS_io_submit, context, 1, list);
}
long IoGetEvents(aio_context_t context, long least, long most, io_event* events) {
    return syscall(SYS_io_getevents, context, least, most, events, nullptr);
}

// The set's files opened once, O_DIRECT, before the clock starts.
class DirectFiles {
public:
    bool Open(const std::vector<ReadRequest>& requests) {
        for (const ReadRequest& request : requests) {
            if (fds.count(request.path) == 0) {
                int fd = open(request.path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
                if (fd < 0) {
                    return false;
                }
                fds[request.path] = fd;
            }
        }
        return true;
    }
    int Fd(const std::string& path) const { return fds.at(path); }
    ~DirectFiles() {
        for (const auto& [path, fd] : fds) {
            close(fd);
        }
    }

private:
    std::map<std::string, int> fds;
};

struct Slot {
    iocb request = {};
    void* buffer = nullptr;
};

}  // namespace

double DirectReadSeconds(const std::vector<ReadRequest>& requests, uint32_t depth) {
    DirectFiles files;
    if (requests.empty() || depth == 0 || !files.Open(requests)) {
        return -1;
    }
    uint32_t largest = 0;
    for (const ReadRequest& request : requests) {
        largest = request.length > largest ? request.length : largest;
    }
    std::vector<Slot> slots(depth);
    std::vector<Slot*> idle;
    for (Slot& slot : slots) {
        slot.buffer = aligned_alloc(
            DirectAlignment, (largest + DirectAlignment - 1) / DirectAlignment * DirectAlignment);
        idle.push_back(&slot);
    }
    aio_context_t context = 0;
    bool ok = IoSetup(depth, &context) == 0;
    std::vector<io_event> events(depth);
    size_t next = 0, done = 0;
    auto start = std::chrono::steady_clock::now();
    while (ok && done < requests.size()) {
        while (ok && next < requests.size() && !idle.empty()) {
            Slot* slot = idle.back();
            idle.pop_back();
            const ReadRequest& request = requests[next++];
            slot->request = {};
            slot->request.aio_data = uint64_t(uintptr_t(slot));
            slot->request.aio_lio_opcode = IOCB_CMD_PREAD;
            slot->request.aio_fildes = uint32_t(files.Fd(request.path));
            slot->request.aio_buf = uint64_t(uintptr_t(slot->buffer));
            slot->request.aio_nbytes = request.length;
            slot->request.aio_offset = int64_t(request.offset);
            ok = IoSubmit(context, &slot->request) == 1;
        }
        long got = ok ? IoGetEvents(context, 1, long(depth), events.data()) : -1;
        ok = got > 0;
        for (long i = 0; ok && i < got; ++i) {
            Slot* slot = reinterpret_cast<Slot*>(uintptr_t(events[size_t(i)].data));
            ok = events[size_t(i)].res == int64_t(slot->request.aio_nbytes);
            idle.push_back(slot);
            ++done;
        }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (context != 0) {
        IoDestroy(context);  // waits for anything still in flight after a failure
    }
    for (Slot& slot : slots) {
        free(slot.buffer);
    }
    return ok ? seconds : -1;
}

}  // namespace bench
