// The handles written to: a small table, since a file set holds at most 129 files.
#include "platform/written_handles.h"

namespace platform {
namespace {

constexpr int MaxTracked = 256;
// The handles written to and not yet closed.
struct Written {
    FileHandle handles[MaxTracked];
    int count = 0;
};
Written written;

int Find(FileHandle handle) {
    for (int i = 0; i < written.count; ++i) {
        if (written.handles[i] == handle) {
            return i;
        }
    }
    return -1;
}

}  // namespace

void NoteWritten(FileHandle handle) {
    if (Find(handle) < 0 && written.count < MaxTracked) {
        written.handles[written.count++] = handle;
    }
}

bool TakeWritten(FileHandle handle) {
    int i = Find(handle);
    if (i < 0) {
        return false;
    }
    written.handles[i] = written.handles[--written.count];
    return true;
}

}  // namespace platform
