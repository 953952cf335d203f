// Positioning, reading and writing in the logical byte range that the extents form.
#include "fileio/positioned_io.h"

#include <cstdio>

namespace fileio {

// Subtracts each extent's size in turn: with extents of 100 and 50 bytes, offset 120 gives extent
// 1 at 20, and offset 150 gives extent 2, which equals extentCount and so fails.
int LocateLogical(LargeOffset offset, uint16_t* extent, LargeOffset* inExtent) {
    uint16_t k = 0;
    while (k < fileSet.extentCount && offset >= fileSet.extentSizes[k]) {
        offset -= fileSet.extentSizes[k];
        ++k;
    }
    *extent = k;
    *inExtent = offset;
    return k < fileSet.extentCount ? 1 : 0;
}

int SeekLogical(LargeOffset offset, uint16_t* extent) {
    LargeOffset inExtent;
    int inside = LocateLogical(offset, extent, &inExtent);
    // The trace comes before the range check, so a position past the end is traced too.
    if (TraceEnabled) {
        printf("Attempting to set position to Extent %.2x, Offset %.8x:%.8x\n", unsigned(*extent),
               HighHalf(inExtent), LowHalf(inExtent));
    }
    if (!inside) {
        return 0;
    }
    return platform::SeekFromStart(fileSet.extentHandles[*extent], inExtent);
}

int ReadAt(LargeOffset offset, void* buffer, uint32_t length) {
    uint16_t extent;
    if (!SeekLogical(offset, &extent)) {
        return 0;
    }
    uint32_t got = 0;
    // A short read counts as failure.
    return platform::ReadBytes(fileSet.extentHandles[extent], buffer, length, &got) &&
           got == length;
}

int WriteAt(LargeOffset offset, const void* buffer, uint32_t length) {
    uint16_t extent;
    if (!SeekLogical(offset, &extent)) {
        return 0;
    }
    uint32_t put = 0;
    return platform::WriteBytes(fileSet.extentHandles[extent], buffer, length, &put);
}

void AdviseRead(LargeOffset offset, uint32_t length) {
    // LocateLogical would leave a negative offset in extent 0, so it is never advised.
    if (offset < 0) {
        return;
    }
    uint16_t k;
    LocateLogical(offset, &k, &offset);
    // After the first extent, every later piece starts at offset 0.
    for (; length > 0 && k < fileSet.extentCount; ++k, offset = 0) {
        int64_t rest = fileSet.extentSizes[k] - offset;
        // Extents of 100 and 50 bytes, offset 90, length 30: a piece of 10 in extent 0, then 20 in
        // extent 1.
        uint32_t piece = rest < int64_t(length) ? uint32_t(rest) : length;
        // An empty extent gives a piece of 0 and is skipped.
        if (piece > 0) {
            platform::AdviseWillRead(fileSet.extentHandles[k], offset, piece);
            length -= piece;
        }
    }
}

}  // namespace fileio
