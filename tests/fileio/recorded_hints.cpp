// The recording stand-in for platform::AdviseWillRead, linked ahead of the platform library.
#include "tests/fileio/recorded_hints.h"

std::vector<RecordedHint>& RecordedHints() {
    static std::vector<RecordedHint> hints;
    return hints;
}

namespace platform {

void AdviseWillRead(FileHandle handle, int64_t offset, uint32_t length) {
    RecordedHints().push_back({handle, offset, length});
}

}  // namespace platform
