// orvane_bench [--sizes 1,8,64]: repairs of sparse 8.x, 9.50 and 6.x file sets of the given
// logical sizes in GiB, timed and counted, then the viewer and the page-header preload.
// orvane_bench --cold [--sizes 8,64] [--rounds 5]: the cold table, today's loader beside the
// read-ahead loader and the disk's floor.
// orvane_bench --guard [--rounds 9]: the guard against other writers, with and without a lease.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/cold_bench.h"
#include "bench/guard_bench.h"
#include "bench/report.h"

namespace {

// Exits with status 2, which sets a usage error apart from the status 1 that Fail or a failed
// report gives.
[[noreturn]] void Usage() {
    fprintf(stderr,
            "Usage: orvane_bench [--sizes GiB,GiB,...]   (default 1,8,64)\n"
            "       orvane_bench --cold [--sizes GiB,...] [--rounds N]   (default 8,64 and %d)\n"
            "       orvane_bench --guard [--rounds N]   (default %d)\n",
            bench::DefaultColdRounds, bench::DefaultGuardRounds);
    exit(2);
}

// Parses decimal sizes separated by commas, e.g. "1,8,64" gives {1, 8, 64}. An empty entry, a
// zero, or any character after a number other than a comma ends the program through Usage. A
// trailing comma ends the loop with the sizes read so far, and an empty list returns no sizes.
std::vector<uint64_t> ParseSizes(const char* list) {
    std::vector<uint64_t> sizes;
    for (const char* at = list; *at != '\0';) {
        char* end = nullptr;
        unsigned long long size = strtoull(at, &end, 10);
        if (end == at || size == 0 || (*end != ',' && *end != '\0')) {
            Usage();
        }
        sizes.push_back(size);
        at = *end == ',' ? end + 1 : end;
    }
    return sizes;
}

struct Options {
    bool cold = false;
    bool guard = false;
    std::vector<uint64_t> sizes;
    // Starts at the cold default. roundsGiven lets main put the guard default in its place when
    // --guard comes without --rounds.
    int rounds = bench::DefaultColdRounds;
    bool roundsGiven = false;
};

// Flags may come in any order and may repeat, and the last --sizes or --rounds wins. A --sizes or
// --rounds with no following word falls to Usage. The default sizes are chosen only after every
// argument has been seen, so --cold may come before or after --sizes.
Options OptionsFrom(int argc, char** argv) {
    Options options;
    for (int at = 1; at < argc; ++at) {
        if (strcmp(argv[at], "--cold") == 0) {
            options.cold = true;
        } else if (strcmp(argv[at], "--guard") == 0) {
            options.guard = true;
        } else if (strcmp(argv[at], "--sizes") == 0 && at + 1 < argc) {
            options.sizes = ParseSizes(argv[++at]);
        } else if (strcmp(argv[at], "--rounds") == 0 && at + 1 < argc) {
            // atoi gives 0 for a non-numeric word, which the check below rejects.
            options.rounds = atoi(argv[++at]);
            options.roundsGiven = true;
            if (options.rounds <= 0) {
                Usage();
            }
        } else {
            Usage();
        }
    }
    // Also reached when --sizes is followed by an empty word.
    if (options.sizes.empty()) {
        options.sizes =
            options.cold ? std::vector<uint64_t>{8, 64} : std::vector<uint64_t>{1, 8, 64};
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = OptionsFrom(argc, argv);
    // --guard is checked first, so it takes precedence over --cold, and --sizes has no effect on
    // it.
    if (options.guard) {
        return bench::MeasureGuard(options.roundsGiven ? options.rounds : bench::DefaultGuardRounds)
                   ? 0
                   : 1;
    }
    if (options.cold) {
        std::vector<bench::ColdRow> rows;
        // Rows go by kind, then by size in the order given.
        for (const bench::SetKind& kind : {bench::V8Set, bench::V950Set, bench::V6Set}) {
            for (uint64_t size : options.sizes) {
                rows.push_back(bench::MeasureCold(kind, size, options.rounds));
            }
        }
        return bench::PrintColdReport(rows, options.rounds) ? 0 : 1;
    }
    // The sizes keep the order given on the command line; the report sorts each kind's rows by
    // size itself.
    std::vector<bench::RepairRow> rows;
    for (const bench::SetKind& kind : {bench::V8Set, bench::V950Set, bench::V6Set}) {
        for (uint64_t size : options.sizes) {
            rows.push_back(bench::MeasureRepair(kind, size));
        }
    }
    // MeasureServices takes no sizes and runs once, after every repair row.
    bench::ServicesResult services = bench::MeasureServices();
    // The exit status is 0 only when the targets PrintReport checks all hold.
    return bench::PrintReport(rows, services) ? 0 : 1;
}
