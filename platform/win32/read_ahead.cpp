// Win32 backend of the read-ahead advice: none, on purpose.
//
// What Windows offers, and why none of it is used:
// - An overlapped ReadFile on a second, read-only handle into a throwaway buffer would warm the
//   cache manager for the main handle's synchronous reads. But a cached overlapped read often
//   completes synchronously (the cache manager copies on the caller's thread), the buffers and
//   OVERLAPPED blocks must outlive the request and be cancelled and waited for before CloseFile,
//   and the second handle is one more opener of a file set that is meant to be held alone. Wine
//   performs such reads on regular files synchronously, so it would read every pair twice.
// - FILE_FLAG_RANDOM_ACCESS / FILE_FLAG_SEQUENTIAL_SCAN at open only tune the cache manager's own
//   read-ahead for the main handle: pair reads jump by the PAT stride, which neither flag helps,
//   and changing the open would change the main handle's semantics.
// - PrefetchVirtualMemory works on mapped views only (Windows 8 and later), not on file reads.
// None of them can be shown to help without a real Windows machine and disk, so the advice is a
// no-op here and orvane.exe reads exactly as before.
#include "platform/file_api.h"

namespace platform {

void AdviseWillRead(FileHandle, int64_t, uint32_t) {}

}  // namespace platform
