// The guard's cost: each setting's repair and clean pass, timed in interleaved rounds.
#include "bench/guard_bench.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/cold_bench.h"
#include "bench/process.h"
#include "tests/support/fixture.h"

namespace bench {
namespace {

struct Setting {
    const char* name;
    bool reader;  // the benchmark holds the base file open for reading meanwhile
    bool otherUser;
    std::vector<double> repair, clean;
};

int ProcessCount() {
    int count = 0;
    DIR* processes = opendir("/proc");
    while (dirent* entry = processes ? readdir(processes) : nullptr) {
        count += isdigit(static_cast<unsigned char>(entry->d_name[0])) ? 1 : 0;
    }
    if (processes) {
        closedir(processes);
    }
    return count;
}

// One repair and its clean pass in the setting; false when either did not do its work.
bool RunSetting(Setting& setting, const std::string& dir) {
    fixture::WriteSet(fixture::AllCountersLost(GuardPairs), dir);
    std::string base = dir + "/data.dat";
    chmod(dir.c_str(), 0777);
    chmod(base.c_str(), 0666);
    int reader = setting.reader ? open(base.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    std::vector<std::string> words = {OrvanePath, base, "/A"};
    if (setting.otherUser) {
        words.insert(words.begin(),
                     {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    std::string out = dir + "/out", err = dir + "/err";
    ChildRun repair = Run(words, out, err);
    bool repaired =
        repair.status == 0 && ReadWholeFile(out).find("Pair 200 of") != std::string::npos;
    ChildRun clean = Run(words, out, err);
    bool cleanPass = clean.status == 0 && ReadWholeFile(out).empty();
    if (reader >= 0) {
        close(reader);
    }
    setting.repair.push_back(repair.seconds);
    setting.clean.push_back(clean.seconds);
    return repaired && cleanPass;
}

}  // namespace

bool MeasureGuard(int rounds) {
    Setting settings[] = {{"lease held", false, false, {}, {}},
                          {"no lease: root, a reader", true, false, {}, {}},
                          {"no lease: another user", false, true, {}, {}}};
    std::string dir = fixture::MakeTempDir();
    chmod(dir.c_str(), 0777);
    RemoveOnFailure(dir);
    bool done = true;
    for (int round = 0; round < rounds && done; ++round) {
        for (Setting& setting : settings) {
            done = done && RunSetting(setting, dir);
        }
    }
    fixture::RemoveDir(dir);
    printf(
        "Guard against other writers, open to close: /A rewriting all %u PAT pairs of a 7.x set,\n"
        "then its clean pass; %d rounds, settings interleaved; %d processes in /proc;\n"
        "times in ms, median and range\n\n",
        GuardPairs, rounds, ProcessCount());
    printf("%-26s %8s %15s %8s %15s %10s\n", "", "repair", "", "clean", "", "per write");
    for (const Setting& setting : settings) {
        Spread repair = SpreadOf(setting.repair), clean = SpreadOf(setting.clean);
        printf("%-26s", setting.name);
        PrintSpread(repair);
        PrintSpread(clean);
        printf(" %10.3f\n", (repair.median - clean.median) * 1e3 / GuardPairs);
    }
    if (!done) {
        printf("\na run did not do its work: nothing measured\n");
    }
    return done;
}

}  // namespace bench
