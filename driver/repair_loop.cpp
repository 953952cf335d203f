// Walks the FCR pair and the PAT pairs, decides which copy of each is current, and rewrites the
// chosen copy's usage counter where the decision differs from the copy that is current now.
#include "driver/repair_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "driver/switches.h"
#include "fileio/bytes.h"
#include "fileio/fcr.h"
#include "fileio/file_set.h"
#include "fileio/page_pairs.h"
#include "fileio/records.h"
#include "fileio/undo_journal.h"
#include "platform/console_api.h"
#include "platform/file_api.h"
#include "viewer/show_pair.h"

namespace driver {

bool AutoFixEnabled = false;
bool FileChanged = false;
bool CheckOnly = false;
bool UndoEnabled = false;

namespace {

using fileio::PagePair;

constexpr uint32_t UsageCounterStep = 270;
constexpr int LeaveAlone = -1;

// The walk over one set's pairs: the pair being decided, the counts, and why the walk ended.
// RepairPairs starts it afresh.
struct Walk {
    uint32_t pairCounters[2] = {};  // of the pair being decided, copy 0 and copy 1
    char title[80] = {};
    uint32_t highestPatPair = 0;
    std::set<uint32_t> pairsToChange;  // 0 stands for the FCR pair, however it was reached
    bool undoFailed = false;           // nothing more may be written
    bool readFailed = false;           // the walk ended on a pair that could not be placed or read
    // A file of the set that another process opened for writing during the walk, which ended it,
    // and the last pair the walk finished by then (0: the FCR pair).
    platform::FileHandle writerFile = platform::InvalidHandle;
    uint32_t lastPairDone = 0;
};
Walk walk;

// Whether the walk must end: a signal asked it to stop, or another process has opened a file of
// the set for writing.
bool Stopping() {
    if (walk.writerFile == platform::InvalidHandle) {
        walk.writerFile = platform::WriterNoticed();
    }
    return platform::StopSignal() != 0 || walk.writerFile != platform::InvalidHandle;
}

// Asked just before a pair is written, after looking again at the files no lease guards.
bool MayWrite() {
    if (walk.writerFile == platform::InvalidHandle) {
        walk.writerFile = platform::LookForWriters();
    }
    return !Stopping();
}

void TakeCounters(const PagePair& pair) {
    for (int copy = 0; copy < 2; ++copy) {
        walk.pairCounters[copy] =
            fileio::ReadU32(pair.image[copy] + fileio::fileFormat.usageOffset);
    }
}

// The automatic rule: copy 1 is made current wherever its counter is 0, but only where copy 1 is
// a page the engine wrote. A file written once keeps its shadow copies as the engine made them,
// counter 0 and no content; making one current would throw away the real control page.
// Pair 0 is the FCR pair.
int AutomaticChoice(uint32_t pair) {
    if (walk.pairCounters[1] != 0) {
        return LeaveAlone;
    }
    printf("%s\n", walk.title);
    const bool fcr = pair == 0;
    const int active = fcr ? fileio::fcrPagePair.active : fileio::patPagePair.active;
    if (active == 1 || (fcr ? fileio::FcrCopyWasWritten(1) : fileio::PatCopyWasWritten(1))) {
        return 1;
    }
    if (fcr) {
        printf("FCR: copy 1 was never written; left as it is.\n");
    } else {
        printf("PAT Pair %d: copy 1 was never written; left as it is.\n", int(pair));
    }
    return LeaveAlone;
}

uint32_t NewCounter(int current) {
    return walk.pairCounters[current] + UsageCounterStep;
}

// Gives the chosen copy the current copy's counter plus the step, in its image.
uint32_t RaiseCounter(PagePair& images, int chosen, int current) {
    uint32_t counter = NewCounter(current);
    walk.pairCounters[chosen] = counter;
    fileio::WriteU32(images.image[chosen] + fileio::fileFormat.usageOffset, counter);
    return counter;
}

// Pair 0 is the FCR pair. With /U the pair is journalled first: a pair that could not be
// journalled is not written, and its report line, which says it is, is not printed.
void WriteJournalledPair(uint32_t pair, const char* report) {
    walk.pairsToChange.insert(pair);
    if (UndoEnabled && !fileio::JournalPair(pair)) {
        printf("Sorry, unable to change at this time.\n");
        walk.undoFailed = true;
        return;
    }
    printf("%s", report);
    if (!(pair == 0 ? fileio::WriteFcrPair() : fileio::WritePatPair(pair))) {
        printf("Sorry, unable to change at this time.\n");
    }
    FileChanged = true;
}

// A writer that opened a file of the set since the last look keeps the pair unwritten, reported
// as a failed write; one that opens while it is written waits until it is done.
void WritePair(uint32_t pair, const char* report) {
    if (!platform::BeginWrite()) {
        printf("%sSorry, unable to change at this time.\n", report);
        FileChanged = true;
        return;
    }
    WriteJournalledPair(pair, report);
    platform::EndWrite();
}

void RewriteFcr(int chosen, int current) {
    if (CheckOnly) {
        printf("Would write %lx to FCR %d\n", (unsigned long)NewCounter(current), chosen);
        walk.pairsToChange.insert(0);
        return;
    }
    if (!MayWrite()) {
        return;
    }
    uint32_t counter = RaiseCounter(fileio::fcrPagePair, chosen, current);
    char report[80];
    snprintf(report, sizeof report, "Writing %lx to FCR %d\n", (unsigned long)counter, chosen);
    WritePair(0, report);
}

// Pair 0 is the FCR pair reached by stepping back, and is written as the FCR pair.
void RewritePat(uint32_t pair, int chosen) {
    int current = fileio::patPagePair.active;
    if (pair == 0) {
        RewriteFcr(chosen, current);
        return;
    }
    if (CheckOnly) {
        printf("Would write %lx to PAT %d in PAT Pair %d\n", (unsigned long)NewCounter(current),
               chosen, int(pair));
        walk.pairsToChange.insert(pair);
        return;
    }
    if (!MayWrite()) {
        return;
    }
    uint32_t counter = RaiseCounter(fileio::patPagePair, chosen, current);
    char report[80];
    snprintf(report, sizeof report, "Writing %lx to PAT %d in PAT Pair %d\n",
             (unsigned long)counter, chosen, int(pair));
    WritePair(pair, report);
}

// The decision on the pair on show, whose current copy is `active`: the automatic rule's with /A
// (which never steps back or stops), else the operator's in the viewer. Pair 0 is the FCR pair.
int Decide(uint32_t pair, int active) {
    return AutoFixEnabled ? AutomaticChoice(pair) : viewer::ShowPair(active, walk.title);
}

// The FCR stage; false when the operator ends the run there.
bool RepairFcrPair() {
    TakeCounters(fileio::fcrPagePair);
    snprintf(walk.title, sizeof walk.title, "File Control Record Pages: (%8.8lx/%8.8lx)",
             (unsigned long)walk.pairCounters[0], (unsigned long)walk.pairCounters[1]);
    if (!AutoFixEnabled) {
        // The viewer shows the PAT page pair, so the FCR copies are put there for it.
        for (int copy = 0; copy < 2; ++copy) {
            memcpy(fileio::patPagePair.image[copy], fileio::fcrPagePair.image[copy],
                   fileio::fileFormat.fcrPageSize);
        }
    }
    const int chosen = Decide(0, fileio::fcrPagePair.active);
    if (chosen == viewer::StepBack || chosen == viewer::Stop) {
        Stopping();  // notes a writer that ended the key wait
        return false;
    }
    if (chosen != LeaveAlone && chosen != fileio::fcrPagePair.active) {
        RewriteFcr(chosen, fileio::fcrPagePair.active);
    }
    return true;
}

void RepairPatPairs(uint32_t patPairCount) {
    uint32_t pair = 1;
    // A signal that asks to stop, or another writer, ends the walk between pairs, never inside
    // a rewrite.
    while (!walk.undoFailed && !Stopping()) {
        if (!fileio::LoadPatPair(pair)) {
            walk.readFailed = !fileio::LastLoadPastEnd();
            return;
        }
        walk.highestPatPair = std::max(walk.highestPatPair, pair);
        TakeCounters(fileio::patPagePair);
        snprintf(walk.title, sizeof walk.title,
                 "Page Allocation Table Pair %d of %d: (%8.8lx/%8.8lx)", int(pair),
                 int(patPairCount), (unsigned long)walk.pairCounters[0],
                 (unsigned long)walk.pairCounters[1]);
        const int chosen = Decide(pair, fileio::patPagePair.active);
        if (chosen == viewer::Stop || (chosen == viewer::StepBack && pair == 0)) {
            Stopping();
            return;
        }
        if (chosen == viewer::StepBack) {
            --pair;
            continue;
        }
        if (chosen != LeaveAlone && chosen != fileio::patPagePair.active) {
            RewritePat(pair, chosen);
        }
        if (walk.writerFile == platform::InvalidHandle) {
            walk.lastPairDone = pair;
        }
        ++pair;
    }
}

}  // namespace

void RepairPairs() {
    walk = {};
    uint32_t patPairCount = fileio::PatPairCountInFcr();
    if (!Stopping() && RepairFcrPair() && !walk.undoFailed) {
        RepairPatPairs(patPairCount);
    }
    if (walk.writerFile != platform::InvalidHandle) {
        fprintf(stderr,
                "File <%s> was opened for writing by another process during the run; stopped "
                "after PAT pair %lu.\n",
                fileio::SetFileName(walk.writerFile), (unsigned long)walk.lastPairDone);
    }
}

uint32_t PairsVisited() {
    return 1 + walk.highestPatPair;
}

uint32_t PairsToChange() {
    return uint32_t(walk.pairsToChange.size());
}

bool WalkReadFailed() {
    return walk.readFailed;
}

void ResetState() {
    AutoFixEnabled = false;
    FileChanged = false;
    CheckOnly = false;
    UndoEnabled = false;
    RestoreRequested = false;
    walk = {};
    fileio::ResetState();
}

}  // namespace driver
