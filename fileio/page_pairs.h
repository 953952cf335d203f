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
int WriteFcrPair();
int LookupPatEntry(uint32_t logicalPage, uint32_t* physicalPage, uint16_t* flags,
                   uint16_t* compressedSize);
int UpdatePatEntry(uint32_t logicalPage, uint32_t physicalPage, uint16_t flags);
int LoadSecondControlPair();
int WriteSecondControlPair();

}  // namespace fileio
