// Single PAT entries and the second control pair of 8.x and later files. The repair calls none of
// them: they serve the page services' lookups, tools that change a page's entry or read the second
// control pair, and the tests (library orvane_services).
#pragma once

#include <cstdint>

#include "fileio/records.h"

namespace fileio {

extern PagePair secondControlPagePair;

// The PAT entry of a logical page, in the current copy of its pair (loaded as needed): its
// physical page, flags and, for a compressed file, its compressed size (1 otherwise).
int LookupPatEntry(uint32_t logicalPage, uint32_t* physicalPage, uint16_t* flags,
                   uint16_t* compressedSize);
// Changes that entry in the current copy and writes the pair back.
int UpdatePatEntry(uint32_t logicalPage, uint32_t physicalPage, uint16_t flags);
int LoadSecondControlPair();
int WriteSecondControlPair();

}  // namespace fileio
