// Child processes of the benchmark: started through the runner, which times them and takes their
// peak resident size, optionally with the counting library preloaded.
#include "bench/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "tests/support/fixture.h"

namespace bench {

// These paths come from ORVANE_BENCH_* macros defined when the benchmark is built.
const char* const OrvanePath = ORVANE_BENCH_ORVANE;
const char* const NoReadAheadPath = ORVANE_BENCH_ORVANE_NO_READ_AHEAD;
const char* const CountingPreload = ORVANE_BENCH_COUNTING_PRELOAD;
const char* const PreloadProbePath = ORVANE_BENCH_PRELOAD_PROBE;
const char* const RunnerPath = ORVANE_BENCH_RUNNER;

namespace {

// The environment of a run: this process's, with the counts file named when asked for.
std::vector<std::string> ChildEnvironment(const std::string& countsPath) {
    // An inherited counts variable is dropped, so an uncounted run writes no counts to a file
    // named by this process's environment, and a counted run gets exactly one such entry.
    std::vector<std::string> variables;
    std::string countsPrefix = std::string(CountsVariable) + "=";
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!std::string_view(*variable).starts_with(countsPrefix)) {
            variables.push_back(*variable);
        }
    }
    if (!countsPath.empty()) {
        variables.push_back(countsPrefix + countsPath);
    }
    return variables;
}

// The pointers point into the strings in words, so words must outlive the result and must not
// change. The trailing null ends the array, as posix_spawn needs for both argv and envp.
std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// words and environment are taken by value so the strings their pointers refer to live until
// posix_spawn returns. The output files are created or truncated with mode 0644.
pid_t Spawn(std::vector<std::string> words, std::vector<std::string> environment,
            const std::string& outPath, const std::string& errPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv = Pointers(words), envp = Pointers(environment);
    pid_t child = -1;
    // argv[0] is taken as a path and not looked up in PATH. posix_spawn returns an error number
    // instead of setting errno, hence strerror(failed).
    int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        Fail("cannot start " + words[0] + ": " + strerror(failed));
    }
    return child;
}

// The program runs under the small runner, which times it and takes its peak resident size.
ChildRun RunWith(const std::vector<std::string>& words, const std::string& outPath,
                 const std::string& errPath, const std::string& countsPath) {
    // The runner's own arguments are the result path, then the library to preload or "-" for none,
    // and then the program's words.
    std::string resultPath = outPath + ".run";
    std::vector<std::string> runner = {RunnerPath, resultPath,
                                       countsPath.empty() ? "-" : CountingPreload};
    runner.insert(runner.end(), words.begin(), words.end());
    pid_t child = Spawn(runner, ChildEnvironment(countsPath), outPath, errPath);
    int status = 0;
    // This checks only the runner's own exit. The program's status comes back in the result file
    // as run.status.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Fail("the runner could not run " + words[0]);
    }
    ChildRun run;
    FILE* result = fopen(resultPath.c_str(), "r");
    // The result holds the exit status, wall seconds, processor seconds and peak resident KiB. A
    // missing file or fewer than four fields fails the benchmark.
    int fields = result ? fscanf(result, "%d %lf %lf %ld", &run.status, &run.seconds,
                                 &run.cpuSeconds, &run.peakRssKiB)
                        : 0;
    if (result) {
        fclose(result);
    }
    if (fields != 4) {
        Fail("no result from the runner in " + resultPath);
    }
    return run;
}

}  // namespace

ChildRun Run(const std::vector<std::string>& argv, const std::string& outPath,
             const std::string& errPath) {
    return RunWith(argv, outPath, errPath, "");
}

ChildRun RunCounted(const std::vector<std::string>& argv, const std::string& outPath,
                    const std::string& errPath, const std::string& countsPath, IoCounts* counts) {
    ChildRun run = RunWith(argv, outPath, errPath, countsPath);
    // The counts file written when the child exits must hold every count in both scopes, or the
    // run fails.
    if (!ReadCounts(countsPath, counts)) {
        Fail("no call counts from " + argv[0] + " in " + countsPath);
    }
    return run;
}

// Replaces any LD_PRELOAD already set instead of adding to it, and changes this process's own
// environment, so every program exec'd afterwards is affected.
void PreloadCounting(const std::string& countsPath) {
    setenv("LD_PRELOAD", CountingPreload, 1);
    setenv(CountsVariable, countsPath.c_str(), 1);
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

namespace {
// The directories that Fail removes before it exits.
std::vector<std::string> dirsToRemove;
}  // namespace

void RemoveOnFailure(const std::string& dir) {
    dirsToRemove.push_back(dir);
}

void KeepOnFailure(const std::string& dir) {
    // std::erase removes every equal entry, so one call undoes repeated RemoveOnFailure calls for
    // the same directory.
    std::erase(dirsToRemove, dir);
}

// stdout is flushed before the message, so table lines already printed come ahead of the error
// when both streams go to the same place.
void Fail(const std::string& what) {
    for (const std::string& dir : dirsToRemove) {
        fixture::RemoveDir(dir);
    }
    fflush(stdout);
    fprintf(stderr, "orvane_bench: %s\n", what.c_str());
    exit(1);
}

}  // namespace bench
