// A page's header with the two bytes after it: what the page services and the direct extent
// transfers both move.
#pragma once

#include <cstdint>

namespace fileio {

inline constexpr uint32_t PageHeaderBlockSize = 18;
inline constexpr uint32_t TrailerOffset = 16;  // where a block keeps the two bytes after a header

// One page's header in bytes 0 to pageHeaderSize - 1, the two page bytes that follow the header
// in bytes 16 and 17. Bytes between the two keep whatever they held.
struct PageHeaderBlock {
    uint8_t bytes[PageHeaderBlockSize];
};

}  // namespace fileio
