// POSIX backend of the read-ahead advice: the kernel starts reading the range into the page cache
// and returns at once, so many reads can be on their way to the disk while the program waits on
// one.
#include <fcntl.h>

#include "platform/file_api.h"

namespace platform {

void AdviseWillRead(FileHandle handle, int64_t offset, uint32_t length) {
    // posix_fadvise neither moves the file pointer nor sets errno; what it answers changes nothing
    // that a later read does, so it is not looked at.
    (void)posix_fadvise(int(handle), off_t(offset), off_t(length), POSIX_FADV_WILLNEED);
}

}  // namespace platform
