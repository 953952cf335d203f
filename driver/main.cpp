// Entry point: command line, opening the file set, the version check, the repair loop, closing;
// and the check-only run over several sets, the undo file, and the restore from it.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "driver/help.h"
#include "driver/repair_loop.h"
#include "driver/switches.h"
#include "fileio/file_set.h"
#include "fileio/format_class.h"
#include "fileio/records.h"
#include "fileio/undo_journal.h"
#include "platform/console_api.h"
#include "platform/file_names.h"

namespace {

// Exit statuses of a check-only run; the highest over its file sets.
constexpr int NothingToChange = 0;
constexpr int WouldChange = 4;
constexpr int NotChecked = 8;

void PrintUsage() {
    printf("Using %s\r\n\r\n", fileio::IoLayerVersion);
    fprintf(stderr, "    This utility corrects corrupted PAT Usage Counters in Btrieve Files.\n");
    fprintf(stderr, "    See the accompanying README.TXT file for more information.\n\n");
    fprintf(stderr, "Usage: ORVANE <FileName> [/A]\n");
    fprintf(stderr, "    <FileName> is file to process.\n");
    fprintf(stderr,
            "    /A automatically fixes ORVANE Bug occurrences (Use with extreme caution).\n\n");
}

// The repair of one set; with /U, every pair is journalled before it is written. The set is
// opened first, so that a run in progress is reported as in use, not by its undo file.
void RepairSet(const char* file) {
    if (driver::UndoEnabled && !fileio::UndoCanRecordName(file)) {
        fprintf(stderr,
                "An undo file cannot name <%s>: its name holds a control character. Nothing was "
                "written.\n",
                file);
        return;
    }
    if (!fileio::OpenFileSetReadWrite(file)) {
        return;
    }
    if (driver::UndoEnabled && fileio::UndoFileExists(file)) {
        fileio::CloseFileSet();
        fprintf(stderr,
                "Undo file <%s> already exists: restore it with /R, or move it away. Nothing was "
                "written.\n",
                fileio::UndoFileName(file).c_str());
        return;
    }
    if (!fileio::Era().hasPat) {
        printf("File Version is Pre-6.x. There is no PAT to fix!\n");
        fileio::CloseFileSet();
        return;
    }
    if (driver::UndoEnabled) {
        fileio::BeginUndoJournal(file);
    }
    driver::RepairPairs();
    // The undo file's end line goes out while the set is still held.
    bool undoFileLeft = driver::UndoEnabled && fileio::EndUndoJournal();
    fileio::CloseFileSet();
    if (driver::FileChanged) {
        printf("\n\nYou have changed all or part of your Btrieve file.\n");
        printf("Rebuild the file immediately to avoid further corruption.\n\n");
    }
    if (undoFileLeft) {
        printf("Undo file %s written; restore with: %s\n", fileio::UndoFileName(file).c_str(),
               fileio::RestoreCommand(file).c_str());
    }
}

// The check-only run of one set, read-only and shared with any writer.
int CheckSet(const char* file) {
    if (!fileio::OpenFileSetReadShared(file)) {
        fileio::CloseFileSetQuietly();
        return NotChecked;
    }
    if (!fileio::Era().hasPat) {
        printf("File Version is Pre-6.x. There is no PAT to fix!\n");
        fileio::CloseFileSet();
        return NotChecked;
    }
    driver::RepairPairs();
    bool whole = !fileio::fileSet.openFailed && !driver::WalkReadFailed();
    fileio::CloseFileSet();
    if (!whole) {
        fprintf(stderr,
                "Not all of %s could be checked: a file of the set could not be opened or read. "
                "Nothing was written.\n",
                file);
        return NotChecked;
    }
    printf("Checked %lu pairs of %s: %lu would be changed. Nothing was written.\n",
           (unsigned long)driver::PairsVisited(), file, (unsigned long)driver::PairsToChange());
    return driver::PairsToChange() > 0 ? WouldChange : NothingToChange;
}

const char* Counters(uint32_t count) {
    return count == 1 ? "counter" : "counters";
}

// What a restore did or would do, and its status.
int ReportRestore(const char* file, const fileio::UndoCheck& check, bool restored, bool removed) {
    std::string undoFile = fileio::UndoFileName(file);
    if (check.records > 0 && !check.ended) {
        fprintf(stderr,
                "Undo file <%s> has no end line: the run that wrote it did not finish it.\n",
                undoFile.c_str());
    }
    uint32_t count = check.toRestore;
    if (driver::CheckOnly) {
        printf("Would restore %lu %s of %s from <%s>. Nothing was written.\n", (unsigned long)count,
               Counters(count), file, undoFile.c_str());
        return count > 0 ? WouldChange : NothingToChange;
    }
    if (removed && check.records == 0) {
        printf("Nothing to restore: undo file <%s> holds no record; it was removed.\n",
               undoFile.c_str());
    } else if (restored) {
        printf("Restored %lu %s of %s from <%s>.\n", (unsigned long)count, Counters(count), file,
               undoFile.c_str());
    }
    return removed ? NothingToChange : NotChecked;
}

// Puts back what the run recorded in the set's undo file, or with /N says what it would. The
// set is held from before the undo file is read until it is removed, and flushed before that.
int RestoreSet(const char* file) {
    std::string undoFile = fileio::UndoFileName(file);
    if (fileio::UndoRunInProgress(file)) {
        fprintf(stderr,
                "Undo file <%s> is still being written: the run that records it has not ended. "
                "Nothing was written.\n",
                undoFile.c_str());
        return NotChecked;
    }
    if (!fileio::OpenFileSet(file, driver::CheckOnly ? fileio::ReadShared : fileio::ReadWrite)) {
        fileio::CloseFileSetQuietly();
        return NotChecked;
    }
    if (!fileio::UndoFileExists(file)) {
        fileio::CloseFileSet();
        printf("Nothing to restore: there is no undo file <%s>.\n", undoFile.c_str());
        return NothingToChange;
    }
    fileio::UndoCheck check;
    bool checked = fileio::CheckUndoFile(file, &check);
    bool restored = checked && !driver::CheckOnly && fileio::RestoreUndoRecords();
    bool removed = restored && fileio::RemoveUndoFile(file);
    fileio::CloseFileSet();
    return checked ? ReportRestore(file, check, restored, removed) : NotChecked;
}

void ReportNoMatch(const char* pattern) {
    fprintf(stderr, "No file matches <%s>.\n", pattern);
}

// With /N every argument that is not a switch names a set, or on Windows a set per file that it
// matches; a pattern that matches nothing is a set that could not be checked.
int CheckSets(int argc, char** argv) {
    int status = -1;
    for (int i = 1; i < argc && !platform::StopSignal(); ++i) {
        if (driver::IsSwitch(argv[i])) {
            continue;
        }
        std::vector<std::string> files = platform::FilesNamedBy(argv[i]);
        if (files.empty()) {
            ReportNoMatch(argv[i]);
            status = std::max(status, NotChecked);
        }
        for (size_t f = 0; f < files.size() && !platform::StopSignal(); ++f) {
            const char* file = files[f].c_str();
            status = std::max({status, NothingToChange,
                               driver::RestoreRequested ? RestoreSet(file) : CheckSet(file)});
        }
    }
    if (status < 0) {
        PrintUsage();
        return 1;
    }
    return status;
}

// The one set a repair or a restore works on: the first argument, or on Windows the one file
// that it matches. None, after a message, when a pattern matches none or several.
std::optional<std::string> OneSet(const char* argument) {
    if (driver::IsSwitch(argument)) {
        return argument;  // opened as a name, as ever
    }
    std::vector<std::string> files = platform::FilesNamedBy(argument);
    if (files.size() == 1) {
        return files.front();
    }
    if (files.empty()) {
        ReportNoMatch(argument);
    } else {
        fprintf(stderr,
                "<%s> matches %lu files, but a run without /N takes one set. Nothing was "
                "written.\n",
                argument, (unsigned long)files.size());
    }
    return std::nullopt;
}

// The run from the command line to the closing lines; its exit status.
int Run(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage();
        return 1;
    }
    if (driver::AnswerInfoRequest(argv[1])) {
        return 0;
    }
    driver::FileChanged = false;
    for (int i = 1; i < argc; ++i) {
        driver::ScanSwitch(argv[i]);
    }
    if (driver::CheckOnly) {
        return CheckSets(argc, argv);
    }
    std::optional<std::string> file = OneSet(argv[1]);
    if (file && driver::RestoreRequested) {
        return RestoreSet(file->c_str());
    }
    if (file) {
        RepairSet(file->c_str());
    }
    return 0;
}

}  // namespace

// A signal that asked the run to stop ends it only once the files are closed and the closing
// lines are out, as the signal would have ended it.
int main(int argc, char** argv) {
    platform::StartRun();
    int status = Run(argc, argv);
    platform::EndByStopSignal();
    return status;
}
