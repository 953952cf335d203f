// Positioned I/O over the extents as one logical byte range.
#pragma once

#include <cstdint>

#include "fileio/records.h"

namespace fileio {

// The extent that holds a logical offset and the offset inside it, without positioning or
// tracing. At or beyond the end of the last extent it fails with *extent set to extentCount.
int LocateLogical(LargeOffset offset, uint16_t* extent, LargeOffset* inExtent);

// Positions the handle of the extent that holds the offset. At or beyond the end of the last
// extent it fails with *extent set to extentCount.
int SeekLogical(LargeOffset offset, uint16_t* extent);
int ReadAt(LargeOffset offset, void* buffer, uint32_t length);
int WriteAt(LargeOffset offset, const void* buffer, uint32_t length);

// Advice that the range is about to be read: the extents are walked as SeekLogical walks them, but
// silently and without positioning anything; a range that crosses extents is split, and nothing at
// or past the end of the last extent is advised.
void AdviseRead(LargeOffset offset, uint32_t length);

}  // namespace fileio
