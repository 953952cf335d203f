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

uint32_t pairCounters[2];
char title[80];

uint32_t highestPatPair;
std::set<uint32_t> pairsToChange;  // 0 stands for the FCR pair, however it was reached
bool undoFailed;                   // nothing more may be written
bool readFailed;                   // the walk ended on a pair that could not be placed or read
// A file of the set that another process opened for writing during the walk, which ended it,
// and the last pair the walk finished by then (0: the FCR pair).
platform::FileHandle writerFile = platform::InvalidHandle;
uint32_t lastPairDone;

// Whether the walk must end: a signal asked it to stop, or another process has opened a file of
// the set for writing.
bool Stopping() {
    if (writerFile == platform::InvalidHandle) {
        writerFile = platform::WriterNoticed();
    }
    return platform::StopSignal() != 0 || writerFile != platform::InvalidHandle;
}

// Asked just before a pair is written, after looking again at the files no lease guards.
bool MayWrite() {
    if (writerFile == platform::InvalidHandle) {
        writerFile = platform::LookForWriters();
    }
    return !Stopping();
}

void TakeCounters(const PagePair& pair) {
    for (int copy = 0; copy < 2; ++copy) {
        pairCounters[copy] = fileio::ReadU32(pair.image[copy] + fileio::fileFormat.usageOffset);
    }
}

// The automatic rule: copy 1 is made current wherever its counter is 0, but only where copy 1 is
// a page the engine wrote. A file written once keeps its shadow copies as the engine made them,
// counter 0 and no content; making one current would throw away the real control page.
// Pair 0 is the FCR pair.
int AutomaticChoice(uint32_t pair) {
    if (pairCounters[1] != 0) {
        return LeaveAlone;
    }
    printf("%s\n", title);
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
    return pairCounters[current] + UsageCounterStep;
}

// Gives the chosen copy the current copy's counter plus the step, in its image.
uint32_t RaiseCounter(PagePair& images, int chosen, int current) {
    uint32_t counter = NewCounter(current);
    pairCounters[chosen] = counter;
    fileio::WriteU32(images.image[chosen] + fileio::fileFormat.usageOffset, counter);
    return counter;
}

// Pair 0 is the FCR pair. With /U the pair is journalled first: a pair that could not be
// journalled is not written, and its report line, which says it is, is not printed.
void WriteJournalledPair(uint32_t pair, const char* report) {
    pairsToChange.insert(pair);
    if (UndoEnabled && !fileio::JournalPair(pair)) {
        printf("Sorry, unable to change at this time.\n");
        undoFailed = true;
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
        pairsToChange.insert(0);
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
        pairsToChange.insert(pair);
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

// The FCR stage; false when the operator ends the run there.
bool RepairFcrPair() {
    TakeCounters(fileio::fcrPagePair);
    snprintf(title, sizeof title, "File Control Record Pages: (%8.8lx/%8.8lx)",
             (unsigned long)pairCounters[0], (unsigned long)pairCounters[1]);
    int chosen;
    if (AutoFixEnabled) {
        chosen = AutomaticChoice(0);
    } else {
        // The viewer shows the PAT page pair, so the FCR copies are put there for it.
        for (int copy = 0; copy < 2; ++copy) {
            memcpy(fileio::patPagePair.image[copy], fileio::fcrPagePair.image[copy],
                   fileio::fileFormat.fcrPageSize);
        }
        chosen = viewer::ShowPair(fileio::fcrPagePair.active, title);
        if (chosen == viewer::StepBack || chosen == viewer::Stop) {
            Stopping();  // notes a writer that ended the key wait
            return false;
        }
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
    while (!undoFailed && !Stopping()) {
        if (!fileio::LoadPatPair(pair)) {
            readFailed = !fileio::LastLoadPastEnd();
            return;
        }
        highestPatPair = std::max(highestPatPair, pair);
        TakeCounters(fileio::patPagePair);
        snprintf(title, sizeof title, "Page Allocation Table Pair %d of %d: (%8.8lx/%8.8lx)",
                 int(pair), int(patPairCount), (unsigned long)pairCounters[0],
                 (unsigned long)pairCounters[1]);
        int chosen;
        if (AutoFixEnabled) {
            chosen = AutomaticChoice(pair);
        } else {
            chosen = viewer::ShowPair(fileio::patPagePair.active, title);
            if (chosen == viewer::Stop || (chosen == viewer::StepBack && pair == 0)) {
                Stopping();
                return;
            }
            if (chosen == viewer::StepBack) {
                --pair;
                continue;
            }
        }
        if (chosen != LeaveAlone && chosen != fileio::patPagePair.active) {
            RewritePat(pair, chosen);
        }
        if (writerFile == platform::InvalidHandle) {
            lastPairDone = pair;
        }
        ++pair;
    }
}

}  // namespace

void RepairPairs() {
    highestPatPair = 0;
    pairsToChange.clear();
    undoFailed = false;
    readFailed = false;
    writerFile = platform::InvalidHandle;
    lastPairDone = 0;
    uint32_t patPairCount = fileio::PatPairCountInFcr();
    if (!Stopping() && RepairFcrPair() && !undoFailed) {
        RepairPatPairs(patPairCount);
    }
    if (writerFile != platform::InvalidHandle) {
        fprintf(stderr,
                "File <%s> was opened for writing by another process during the run; stopped "
                "after PAT pair %lu.\n",
                fileio::SetFileName(writerFile), (unsigned long)lastPairDone);
    }
}

uint32_t PairsVisited() {
    return 1 + highestPatPair;
}

uint32_t PairsToChange() {
    return uint32_t(pairsToChange.size());
}

bool WalkReadFailed() {
    return readFailed;
}

void ResetState() {
    AutoFixEnabled = false;
    FileChanged = false;
    CheckOnly = false;
    UndoEnabled = false;
    RestoreRequested = false;
    highestPatPair = 0;
    pairsToChange.clear();
    undoFailed = false;
    readFailed = false;
    writerFile = platform::InvalidHandle;
    lastPairDone = 0;
    fileio::ResetState();
}

}  // namespace driver
