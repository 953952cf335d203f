// Cold and warm repairs with and without the read-ahead advice, interleaved round by round so that
// whatever else the machine does falls on both alike, and the disk's floor measured between them.
#include "bench/cold_bench.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "bench/disk_floor.h"
#include "bench/process.h"
#include "bench/repair_bench.h"

namespace bench {
namespace {

constexpr uint64_t GiB = uint64_t(1) << 30;
constexpr double FloorTarget = 1.25;  // cold read-ahead within this factor of the depth-32 floor
constexpr double SpeedUpTarget = 10;  // and this many times faster than today's cold run
constexpr uint32_t FloorSeed = 14;    // the random order of the floor's reads, the same each run

ChildRun ColdRepair(const char* program, const BenchSet& set) {
    set.DropFromCache();
    return RepairWith(program, set);
}

// `program SET /A /D`: its standard output and error, after checking it repaired the set.
std::string TracedRepair(const char* program, const BenchSet& set) {
    ChildRun run =
        Run({program, set.BasePath(), "/A", "/D"}, set.Dir() + "/out", set.Dir() + "/err");
    if (run.status != 0 || set.DamagedCounter() != RepairedCounter) {
        Fail(std::string("a traced repair by ") + program + " did not repair " + set.BasePath());
    }
    set.PutDamageBack();
    return ReadWholeFile(set.Dir() + "/out") + "\n--- standard error ---\n" +
           ReadWholeFile(set.Dir() + "/err");
}

void MeasureColdRuns(const BenchSet& set, int rounds, ColdRow& row) {
    std::vector<ReadRequest> reads = set.PairReads();
    std::shuffle(reads.begin(), reads.end(), std::mt19937(FloorSeed));
    row.requests = reads.size();
    std::vector<double> today, readAhead, cpuToday, cpuReadAhead, depth1, depth32;
    for (int round = 0; round < rounds; ++round) {
        depth1.push_back(DirectReadSeconds(reads, 1));
        depth32.push_back(DirectReadSeconds(reads, FloorDepth));
        // Which loader goes first alternates, so neither always follows the floor's reads.
        bool todayFirst = round % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == todayFirst) {
                ChildRun run = ColdRepair(NoReadAheadPath, set);
                today.push_back(run.seconds);
                cpuToday.push_back(run.cpuSeconds);
            } else {
                ChildRun run = ColdRepair(OrvanePath, set);
                readAhead.push_back(run.seconds);
                cpuReadAhead.push_back(run.cpuSeconds);
            }
        }
    }
    row.coldToday = SpreadOf(today);
    row.coldReadAhead = SpreadOf(readAhead);
    row.coldCpuToday = SpreadOf(cpuToday);
    row.coldCpuReadAhead = SpreadOf(cpuReadAhead);
    row.floorDepth1 = SpreadOf(depth1);
    row.floorDepth32 = SpreadOf(depth32);
}

void MeasureWarmRuns(const BenchSet& set, ColdRow& row) {
    RepairWith(NoReadAheadPath, set);  // warm-up: the control pages come into the page cache
    RepairWith(OrvanePath, set);
    std::vector<double> today, readAhead, cpuToday, cpuReadAhead;
    for (int run = 0; run < WarmRunsEach; ++run) {
        ChildRun a = RepairWith(run % 2 == 0 ? NoReadAheadPath : OrvanePath, set);
        ChildRun b = RepairWith(run % 2 == 0 ? OrvanePath : NoReadAheadPath, set);
        const ChildRun& t = run % 2 == 0 ? a : b;
        const ChildRun& r = run % 2 == 0 ? b : a;
        today.push_back(t.seconds);
        cpuToday.push_back(t.cpuSeconds);
        readAhead.push_back(r.seconds);
        cpuReadAhead.push_back(r.cpuSeconds);
    }
    row.warmToday = SpreadOf(today);
    row.warmReadAhead = SpreadOf(readAhead);
    row.cpuToday = SpreadOf(cpuToday);
    row.cpuReadAhead = SpreadOf(cpuReadAhead);
}

double Ratio(const Spread& a, const Spread& b) {
    return a.median > 0 && b.median > 0 ? a.median / b.median : -1;
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

}  // namespace

Spread SpreadOf(std::vector<double> seconds) {
    Spread spread;
    seconds.erase(std::remove_if(seconds.begin(), seconds.end(), [](double s) { return s < 0; }),
                  seconds.end());
    if (!seconds.empty()) {
        std::sort(seconds.begin(), seconds.end());
        spread = {seconds[seconds.size() / 2], seconds.front(), seconds.back()};
    }
    return spread;
}

void PrintSpread(const Spread& spread) {
    if (spread.median < 0) {
        printf(" %8s %15s", "n/a", "");
        return;
    }
    char range[40];
    snprintf(range, sizeof range, "%.1f-%.1f", spread.fastest * 1e3, spread.slowest * 1e3);
    printf(" %8.1f %15s", spread.median * 1e3, range);
}

bool ColdRow::CountsHold() const {
    return SameCounts(countedToday, countedReadAhead) && countedToday.hint == 0 &&
           countedReadAhead.bytesHinted == ExpectedBytesHinted() && sameTrace;
}

ColdRow MeasureCold(const SetKind& kind, uint64_t sizeGiB, int rounds) {
    fprintf(stderr, "%s set of %llu GiB: building", kind.name, (unsigned long long)sizeGiB);
    BenchSet set(kind, sizeGiB * GiB);
    ColdRow row;
    row.set = kind.name;
    row.sizeGiB = sizeGiB;
    row.pairs = set.Pairs();
    row.fcrPageSize = set.FcrPageSize();
    fprintf(stderr, ", cold runs");
    MeasureColdRuns(set, rounds, row);
    fprintf(stderr, ", warm runs");
    MeasureWarmRuns(set, row);
    fprintf(stderr, ", counting\n");
    row.countedToday = CountRepair(NoReadAheadPath, set);
    row.countedReadAhead = CountRepair(OrvanePath, set);
    std::string traceToday = TracedRepair(NoReadAheadPath, set);
    std::string traceReadAhead = TracedRepair(OrvanePath, set);
    row.sameTrace = traceToday == traceReadAhead;
    row.traceBytes = traceReadAhead.size();
    return row;
}

bool PrintColdReport(const std::vector<ColdRow>& rows, int rounds) {
    printf(
        "orvane SET /A from a cold page cache (the set written back and dropped before every run), "
        "%d rounds: today's loader (read-ahead compiled out) and the read-ahead loader, "
        "interleaved; floor = the same pair reads made with O_DIRECT in random order, at depth 1 "
        "and %u; warm = %d runs each, interleaved; times in ms, median and range\n",
        rounds, FloorDepth, WarmRunsEach);
    printf(
        "%-5s %4s %6s %6s %8s %15s %8s %15s %7s %8s %15s %8s %15s %6s %8s %8s %8s %8s %6s %6s "
        "%6s %9s %3s\n",
        "set", "GiB", "pairs", "reads", "cold", "today range", "cold RA", "RA range", "speedup",
        "floor1", "floor1 range", "floor32", "floor32 range", "RA/fl", "warm", "warm RA", "cpu",
        "cpu RA", "seek", "read", "hints", "hint KiB", "/D");
    for (const ColdRow& row : rows) {
        printf("%-5s %4llu %6u %6zu", row.set.c_str(), (unsigned long long)row.sizeGiB, row.pairs,
               row.requests);
        PrintSpread(row.coldToday);
        PrintSpread(row.coldReadAhead);
        printf(" %6.1fx", Ratio(row.coldToday, row.coldReadAhead));
        PrintSpread(row.floorDepth1);
        PrintSpread(row.floorDepth32);
        double toFloor = Ratio(row.coldReadAhead, row.floorDepth32);
        if (toFloor < 0) {
            printf(" %6s", "n/a");
        } else {
            printf(" %6.2f", toFloor);
        }
        printf(" %8.2f %8.2f %8.2f %8.2f %6llu %6llu %6llu %9llu %3s\n", row.warmToday.median * 1e3,
               row.warmReadAhead.median * 1e3, row.cpuToday.median * 1e3,
               row.cpuReadAhead.median * 1e3, (unsigned long long)row.countedReadAhead.seek,
               (unsigned long long)row.countedReadAhead.read,
               (unsigned long long)row.countedReadAhead.hint,
               (unsigned long long)(row.countedReadAhead.bytesHinted / 1024),
               row.sameTrace ? "=" : "DIF");
    }
    printf("\ntargets, as measured on this machine:\n");
    bool counts = true;
    for (const ColdRow& row : rows) {
        double toFloor = Ratio(row.coldReadAhead, row.floorDepth32);
        double speedUp = Ratio(row.coldToday, row.coldReadAhead);
        char floorText[48] = "floor not measured (no O_DIRECT here)";
        if (toFloor > 0) {
            snprintf(floorText, sizeof floorText, "%.2fx the floor: %s", toFloor,
                     Verdict(toFloor <= FloorTarget));
        }
        printf("  %-4s %3llu GiB: cold %s; %.1fx faster than today: %s\n", row.set.c_str(),
               (unsigned long long)row.sizeGiB, floorText, speedUp,
               Verdict(speedUp >= SpeedUpTarget));
        printf("            cold processor time today %.1f ms, read-ahead %.1f ms (medians)\n",
               row.coldCpuToday.median * 1e3, row.coldCpuReadAhead.median * 1e3);
        printf(
            "            warm processor time today %.2f ms (%.2f-%.2f), read-ahead %.2f ms "
            "(%.2f-%.2f): %+.1f%%; warm wall time %+.1f%%\n",
            row.cpuToday.median * 1e3, row.cpuToday.fastest * 1e3, row.cpuToday.slowest * 1e3,
            row.cpuReadAhead.median * 1e3, row.cpuReadAhead.fastest * 1e3,
            row.cpuReadAhead.slowest * 1e3, (Ratio(row.cpuReadAhead, row.cpuToday) - 1) * 100,
            (Ratio(row.warmReadAhead, row.warmToday) - 1) * 100);
        const CallCounts &t = row.countedToday, &r = row.countedReadAhead;
        bool same = SameCounts(t, r);
        printf(
            "            open %llu seek %llu read %llu write %llu fsync %llu close %llu bytes read "
            "%llu: %s; hints %llu (today %llu) for %llu KiB, expected %llu KiB (2F for each "
            "pair after the first): %s; /D output (%llu bytes) %s\n",
            (unsigned long long)r.open, (unsigned long long)r.seek, (unsigned long long)r.read,
            (unsigned long long)r.write, (unsigned long long)r.fsync, (unsigned long long)r.close,
            (unsigned long long)r.bytesRead, same ? "the same in both" : "DIFFERENT",
            (unsigned long long)r.hint, (unsigned long long)t.hint,
            (unsigned long long)(r.bytesHinted / 1024),
            (unsigned long long)(row.ExpectedBytesHinted() / 1024),
            Verdict(t.hint == 0 && r.bytesHinted == row.ExpectedBytesHinted()),
            (unsigned long long)row.traceBytes,
            row.sameTrace ? "byte for byte the same" : "DIFFERENT");
        counts = counts && row.CountsHold();
    }
    return counts;
}

}  // namespace bench
