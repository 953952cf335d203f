// Loading the FCR pair and detecting the file format.
#pragma once

#include <cstdint>

namespace fileio {

// Reads both FCR copies, fills fileFormat and picks the current copy. 1 when recognised.
int LoadFcr();

// The PAT pair count the current FCR copy states.
uint32_t PatPairCountInFcr();

// Whether an FCR copy holds a page the engine wrote: a shadow copy it never wrote is all zero, or
// holds little more than the signature, page size and version, and records no page count.
bool FcrCopyWasWritten(int copy);

// Sets the offset from which 6.x files shift every page by 4096 bytes.
void SetLargeOffsetThreshold();

}  // namespace fileio
