// Printing the benchmark's table and the targets it is held to.
#include "bench/report.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace bench {
namespace {

// The repair target applies to the largest set of each kind, and the memory target to the highest
// peak of any row.
constexpr double RepairTargetSeconds = 0.2;
constexpr long RssTargetKiB = 4 * 1024;
// Example: marginal costs of 0.50 and 0.70 us per pair meet the target, since 0.70 <= 0.50 × 1.5 =
// 0.75.
constexpr double LinearSpread = 1.5;  // marginal costs per pair that agree within this factor

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

// A target that the sizes asked for cannot show.
constexpr const char* NotMeasured = "n/a";

// The widths in the second format must match those in PrintRow, so that each heading sits above
// its column.
void PrintHeader() {
    printf(
        "orvane SET /A: 4096-byte pages, one damaged PAT pair near the end; wall time is the "
        "median of %d runs after a warm-up\n",
        TimedRuns);
    printf(
        "%-5s %4s %5s %6s %9s %13s %7s %8s %7s %7s %4s %6s %6s %5s %5s %5s %10s %11s %11s %10s "
        "%10s\n",
        "set", "GiB", "files", "pairs", "median ms", "range ms", "cpu ms", "cold ms", "us/pair",
        "RSS KiB", "open", "seek", "read", "write", "fsync", "close", "calls/pair", "bytes read",
        "minimum", "seq read s", "seq/repair");
}

void PrintRow(const RepairRow& row) {
    char range[32];
    // The wall-time range of the timed runs in milliseconds, e.g. a fastest 0.1234 s and slowest
    // 0.15 s give "123.40-150.00".
    snprintf(range, sizeof range, "%.2f-%.2f", row.fastestSeconds * 1e3, row.slowestSeconds * 1e3);
    const CallCounts& c = row.counted;
    // us/pair divides the median wall time by the pairs. seq/repair is the sequential read over
    // the median repair, e.g. 12.0 s over 0.05 s prints "240x".
    printf(
        "%-5s %4llu %5u %6u %9.2f %13s %7.2f %8.1f %7.2f %7ld %4llu %6llu %6llu %5llu %5llu %5llu "
        "%10.2f "
        "%11llu %11llu %10.2f %9.0fx\n",
        row.set.c_str(), (unsigned long long)row.sizeGiB, row.files, row.pairs,
        row.medianSeconds * 1e3, range, row.medianCpuSeconds * 1e3, row.coldSeconds * 1e3,
        row.medianSeconds * 1e6 / row.pairs, row.peakRssKiB, (unsigned long long)c.open,
        (unsigned long long)c.seek, (unsigned long long)c.read, (unsigned long long)c.write,
        (unsigned long long)c.fsync, (unsigned long long)c.close, row.CallsPerPair(),
        (unsigned long long)c.bytesRead, (unsigned long long)row.minimum.bytesRead,
        row.sequentialSeconds, row.sequentialSeconds / row.medianSeconds);
}

// Every count that differs from the minimum, with the minimum beside it.
void PrintExcess(const RepairRow& row) {
    struct Pair {
        const char* name;
        uint64_t counted, minimum;
    };
    const CallCounts &c = row.counted, &m = row.minimum;
    // These nine are the counts SameCounts compares; hints and hinted bytes are left out.
    const Pair pairs[] = {{"open", c.open, m.open},
                          {"failed open", c.openFailed, m.openFailed},
                          {"seek", c.seek, m.seek},
                          {"read", c.read, m.read},
                          {"write", c.write, m.write},
                          {"fsync", c.fsync, m.fsync},
                          {"close", c.close, m.close},
                          {"bytes read", c.bytesRead, m.bytesRead},
                          {"bytes written", c.bytesWritten, m.bytesWritten}};
    for (const Pair& pair : pairs) {
        if (pair.counted != pair.minimum) {
            printf("  %s %llu GiB: %s %llu, minimum %llu\n", row.set.c_str(),
                   (unsigned long long)row.sizeGiB, pair.name, (unsigned long long)pair.counted,
                   (unsigned long long)pair.minimum);
        }
    }
}

// The rows of one kind of set, in the order of their sizes.
std::vector<const RepairRow*> RowsOf(const std::vector<RepairRow>& rows, const std::string& set) {
    std::vector<const RepairRow*> found;
    for (const RepairRow& row : rows) {
        if (row.set == set) {
            found.push_back(&row);
        }
    }
    // Sorting by size makes back() the largest row and lets PrintLinearTarget take differences
    // between neighbouring sizes, whatever order main built the rows in.
    std::sort(found.begin(), found.end(),
              [](const RepairRow* a, const RepairRow* b) { return a->sizeGiB < b->sizeGiB; });
    return found;
}

// Each kind of set appears once, in the order of its first row.
std::vector<std::string> SetNames(const std::vector<RepairRow>& rows) {
    std::vector<std::string> names;
    for (const RepairRow& row : rows) {
        if (std::find(names.begin(), names.end(), row.set) == names.end()) {
            names.push_back(row.set);
        }
    }
    return names;
}

// Only the largest row of each kind counts. The line says n/a unless every kind's largest row is
// 64 GiB or more, e.g. --sizes 1,8 prints n/a, while its figures still follow.
void PrintTimeTarget(const std::vector<RepairRow>& rows) {
    bool met = true, measured = true;
    std::string figures;
    for (const std::string& name : SetNames(rows)) {
        // Never empty, since every name in SetNames comes from a row.
        const RepairRow& largest = *RowsOf(rows, name).back();
        measured = measured && largest.sizeGiB >= 64;
        met = met && largest.medianSeconds < RepairTargetSeconds;
        char figure[64];
        snprintf(figure, sizeof figure, "%s%s %llu GiB %.3f s", figures.empty() ? "" : ", ",
                 name.c_str(), (unsigned long long)largest.sizeGiB, largest.medianSeconds);
        figures += figure;
    }
    printf("  64 GiB set repaired in under 0.2 s:    %-6s %s\n",
           measured ? Verdict(met) : NotMeasured, figures.c_str());
}

// Only the calls-per-pair and bytes-read results are returned. The all-at-minimum and memory
// verdicts are printed but do not change the exit status.
bool PrintCountTargets(const std::vector<RepairRow>& rows) {
    bool fourPerPair = true, bytesAtMinimum = true, allAtMinimum = true;
    long peakRss = 0;
    for (const RepairRow& row : rows) {
        // The exact comparison works because CallsPerPair divides whole numbers: counts equal to
        // the minimum leave 4 × pairs over pairs, exactly 4.0.
        fourPerPair = fourPerPair && row.CallsPerPair() == 4.0;
        bytesAtMinimum = bytesAtMinimum && row.counted.bytesRead == row.minimum.bytesRead;
        allAtMinimum = allAtMinimum && row.AtMinimum();
        peakRss = std::max(peakRss, row.peakRssKiB);
    }
    printf("  system calls per PAT pair exactly 4:   %-6s %s\n", Verdict(fourPerPair),
           fourPerPair ? "4 in every row (2 positionings, 2 reads of F bytes)" : "see calls/pair");
    printf("  bytes read equal to the minimum:       %-6s %s\n", Verdict(bytesAtMinimum),
           "minimum = 16384 + F for the FCR loader, 2F per PAT pair");
    printf("  every count at its minimum:            %-6s %s\n", Verdict(allAtMinimum),
           "opens, seeks, reads, writes, fsyncs, closes, bytes");
    for (const RepairRow& row : rows) {
        PrintExcess(row);
    }
    printf("  peak resident memory under 4 MiB:      %-6s at most %ld KiB\n",
           Verdict(peakRss < RssTargetKiB), peakRss);
    return fourPerPair && bytesAtMinimum;
}

// Marginal processor time per pair between consecutive sizes of one kind of set, from the
// fastest runs: other work on the machine only ever adds time, and adds least to these.
void PrintLinearTarget(const std::vector<RepairRow>& rows) {
    bool met = true, measured = true;
    std::string figures;
    for (const std::string& name : SetNames(rows)) {
        std::vector<const RepairRow*> sized = RowsOf(rows, name);
        // A single kind with only one size makes the whole line n/a.
        measured = measured && sized.size() > 1;
        // low starts far above any real cost, so the first marginal replaces it.
        double low = 1e300, high = 0;
        figures += (figures.empty() ? " " : "; ") + name;
        for (size_t i = 1; i < sized.size(); ++i) {
            // Example: fastest processor times of 0.010 s at 1000 pairs and 0.018 s at 9000 pairs
            // give 0.008 × 1e6 / 8000 = 1.00 us per pair.
            double marginal = (sized[i]->fastestCpuSeconds - sized[i - 1]->fastestCpuSeconds) *
                              1e6 / (sized[i]->pairs - sized[i - 1]->pairs);
            low = std::min(low, marginal);
            high = std::max(high, marginal);
            char figure[64];
            snprintf(figure, sizeof figure, " %llu-%llu GiB %.2f us",
                     (unsigned long long)sized[i - 1]->sizeGiB,
                     (unsigned long long)sized[i]->sizeGiB, marginal);
            figures += figure;
        }
        // low > 0 fails the target when a larger size's fastest processor time did not grow.
        met = met && low > 0 && high <= low * LinearSpread;
    }
    printf("  cost linear in the PAT pairs:          %-6s %s\n",
           measured ? Verdict(met) : NotMeasured,
           measured ? ("marginal processor time per pair, fastest runs:" + figures).c_str()
                    : "needs two sizes or more");
}

bool PrintViewer(const ViewerResult& v) {
    // Each screen must take exactly one write to standard output, and there must be one screen per
    // key plus the first screen, e.g. 10 keys give 11 screens and 11 writes.
    bool oneWrite = v.counts.output.write == v.screens;
    // Every byte the terminal received must have come through the counted writes.
    bool allCounted = v.counts.output.bytesWritten == v.outputBytes;
    bool everyKeyDrew = v.screens == v.keys + 1;
    printf(
        "\nviewer (orvane SET on a pseudo-terminal, 1 GiB 8.x set): %u keys, %u screens, %llu "
        "writes to standard output = %.2f per screen: %s\n",
        v.keys, v.screens, (unsigned long long)v.counts.output.write, v.WritesPerScreen(),
        Verdict(oneWrite && everyKeyDrew));
    printf(
        "  standard output holds %llu bytes, %llu of them written by the counted writes: %s; "
        "%llu reads and %llu positionings of the set for %u pairs shown, and %llu read-ahead "
        "hints\n",
        (unsigned long long)v.outputBytes, (unsigned long long)v.counts.output.bytesWritten,
        allCounted ? "all" : "NOT ALL", (unsigned long long)v.counts.files.read,
        (unsigned long long)v.counts.files.seek, v.pairsShown,
        (unsigned long long)v.counts.files.hint);
    return oneWrite && allCounted && everyKeyDrew;
}

bool PrintPreload(const PreloadResult& p) {
    // Only reads made after opening count, since p.opening's reads are taken off. There must be
    // exactly two per page, e.g. 100 pages give 200 reads.
    bool twoReads = p.counts.read - p.opening.read == 2ull * p.pagesRead;
    printf(
        "\nPreloadPageHeaders (1 GiB 8.x set, in process): %u pages in %.3f s = %.2f us per "
        "page; %.2f reads and %.2f positionings per page: %s; peak RSS %ld KiB\n",
        p.pagesRead, p.seconds, p.seconds * 1e6 / p.pagesRead, p.ReadsPerPage(), p.SeeksPerPage(),
        Verdict(twoReads), p.peakRssKiB);
    return twoReads;
}

}  // namespace

// The exit status depends on the count, viewer and preload checks. The time and linear targets are
// printed only.
bool PrintReport(const std::vector<RepairRow>& rows, const ServicesResult& services) {
    PrintHeader();
    for (const RepairRow& row : rows) {
        PrintRow(row);
    }
    printf("\ntargets, as measured on this machine:\n");
    PrintTimeTarget(rows);
    // PrintCountTargets prints its lines between the time and linear targets, so the call order
    // sets the order of the lines.
    bool counts = PrintCountTargets(rows);
    PrintLinearTarget(rows);
    bool viewer = PrintViewer(services.viewer);
    bool preload = PrintPreload(services.preload);
    return counts && viewer && preload;
}

}  // namespace bench
