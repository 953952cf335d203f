// The disk's floor for a repair's reads: the same requests made with O_DIRECT, past the page
// cache, at an I/O depth the benchmark controls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// One read: a file of the set, an offset in it and a length, all aligned for O_DIRECT.
struct ReadRequest {
    std::string path;
    uint64_t offset;
    uint32_t length;
};

// Seconds to make every request with at most `depth` of them in flight (Linux native AIO on
// O_DIRECT descriptors, one request per submission), in the order given; a negative value when
// the file system does not take O_DIRECT (tmpfs, for one) or a read fails.
double DirectReadSeconds(const std::vector<ReadRequest>& requests, uint32_t depth);

}  // namespace bench
