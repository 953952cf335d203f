// The shadowed page pairs in memory: loading, choosing the current copy, writing back.
#pragma once

#include <cstdint>

#include "fileio/records.h"

namespace fileio {

int LoadPatPair(uint32_t pair);
int WritePatPair(uint32_t pair);
// Whether a copy of the loaded PAT pair holds a page the engine wrote: a shadow copy it never
// wrote is all zero, or holds its header and entries that map no page.
bool PatCopyWasWritten(int copy);
int WriteFcrPair();

// Both copies of a control pair, F bytes each, copy 0 at the offset and copy 1 after it.
int ReadControlPair(PagePair& pair, LargeOffset offset);
int WriteControlPair(const PagePair& pair, LargeOffset offset);

}  // namespace fileio
