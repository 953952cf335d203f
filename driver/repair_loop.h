// The pair repair loop: the FCR pair, then every PAT pair, decided by the operator or by /A.
//
// The driver's module-level state, where it lives and who writes it; ResetState puts all of it
// back, and the file-access layer's too:
//   AutoFixEnabled, CheckOnly, UndoEnabled   repair_loop.cpp  the /A, /N and /U switches
//   RestoreRequested                         switches.cpp     the /R switch
//   FileChanged                              repair_loop.cpp  RepairPairs; main clears it before
//                                                             each set
//   walk                                     repair_loop.cpp  RepairPairs: the pair being decided
//                                                             (pairCounters, title), the walk's
//                                                             counts (highestPatPair,
//                                                             pairsToChange), why it ended
//                                                             (undoFailed, readFailed,
//                                                             writerFile) and the last pair
//                                                             done by then (lastPairDone)
// The switch table (switches.cpp) is constant.
#pragma once

#include <cstdint>

namespace driver {

extern bool AutoFixEnabled;
extern bool FileChanged;
extern bool CheckOnly;    // /N: rewrites are reported as they would be, and nothing is written
extern bool UndoEnabled;  // /U: each pair is journalled before it is written

// Walks the pairs of the open set. The pairs visited (the FCR pair and each PAT pair, once) and
// those that were or would be rewritten (once each) are counted.
void RepairPairs();
uint32_t PairsVisited();
uint32_t PairsToChange();

// Whether the walk ended on a pair that could not be placed or read, rather than past the end
// of the set.
bool WalkReadFailed();

// Puts the driver's switches and counts, and the file-access layer's state, back to how a
// process starts.
void ResetState();

}  // namespace driver
