// The read-ahead advice compiled out: the benchmark's program variant without it (today's loader),
// run beside the shipped one. Never part of the shipped program.
#include "platform/file_api.h"

namespace platform {

void AdviseWillRead(FileHandle, int64_t, uint32_t) {}

}  // namespace platform
