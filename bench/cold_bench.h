// The cold table: `orvane SET /A` from a cold page cache with today's loader (the read-ahead advice
// compiled out) and with the read-ahead loader, interleaved, beside the disk's floor for the same
// reads measured in the same run; warm runs of both; and the two runs' calls and /D output
// compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_set.h"
#include "bench/io_counts.h"

namespace bench {

inline constexpr int DefaultColdRounds = 5;
inline constexpr int WarmRunsEach = 9;
inline constexpr uint32_t FloorDepth = 32;

// Median and range of some timings, in seconds; negative when not measured.
struct Spread {
    double median = -1;
    double fastest = -1;
    double slowest = -1;
};

// The spread of the timings that were measured (not negative).
Spread SpreadOf(std::vector<double> seconds);

// " median range" in milliseconds, or n/a.
void PrintSpread(const Spread& spread);

struct ColdRow {
    std::string set;
    uint64_t sizeGiB = 0;
    uint32_t pairs = 0;
    uint32_t fcrPageSize = 0;
    size_t requests = 0;  // direct reads the floor makes: one per pair, two where a pair straddles
    Spread coldToday, coldReadAhead;
    Spread coldCpuToday, coldCpuReadAhead;  // processor time of the cold runs
    Spread floorDepth1, floorDepth32;       // the same reads, O_DIRECT, in random order
    Spread warmToday, warmReadAhead;
    Spread cpuToday, cpuReadAhead;  // processor time of the warm runs
    CallCounts countedToday, countedReadAhead;
    bool sameTrace = false;  // `/A /D`: every byte of standard output and error the same
    uint64_t traceBytes = 0;

    // The advice the read-ahead loader must give: every pair after the first, 2F each, once.
    uint64_t ExpectedBytesHinted() const { return uint64_t(pairs - 1) * 2 * fcrPageSize; }
    bool CountsHold() const;
};

ColdRow MeasureCold(const SetKind& kind, uint64_t sizeGiB, int rounds);

// Prints the table and its targets; false when a count or the /D output differs (times only
// report).
bool PrintColdReport(const std::vector<ColdRow>& rows, int rounds);

}  // namespace bench
