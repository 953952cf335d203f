// The cost of the guard against other writers, open to close, in three settings side by side.
#pragma once

#include <cstdint>

namespace bench {

inline constexpr int DefaultGuardRounds = 9;
inline constexpr uint32_t GuardPairs = 200;

// Times an automatic repair that rewrites every PAT pair of a set, and the clean pass after it:
// with the write lease held; without one as root, because a reader holds the base file, so that
// every write is preceded by a look through /proc; and as another user, who may take no lease.
// Rounds interleave the settings. Prints the table; false when a run did not do its work.
bool MeasureGuard(int rounds);

}  // namespace bench
