// The shadowed page pairs in memory: loading, choosing the current copy, writing back.
#pragma once

#include <cstdint>

#include "fileio/records.h"

namespace fileio {

int LoadPatPair(uint32_t pair);
// Whether the last load that failed did so because its pair lies past the end of the set, the
// normal end of a walk, rather than because the pair could not be placed or read.
bool LastLoadPastEnd();
// Where a copy of a pair (0: the FCR pair) lies whole in one file of the set, without positioning
// or tracing; 64-bit throughout. 0 when it does not, or the pair cannot be placed.
int LocatePairCopy(uint32_t pair, int copy, uint16_t* extent, LargeOffset* inExtent);
int WritePatPair(uint32_t pair);
// Whether a copy of the loaded PAT pair holds a page the engine wrote: a shadow copy it never
// wrote is all zero, or holds its header and entries that map no page.
bool PatCopyWasWritten(int copy);
int WriteFcrPair();

// Both copies of a control pair, F bytes each, copy 0 at the offset and copy 1 after it.
int ReadControlPair(PagePair& pair, LargeOffset offset);
int WriteControlPair(const PagePair& pair, LargeOffset offset);

}  // namespace fileio
