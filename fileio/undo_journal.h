// The undo journal: before a control pair is written, each copy's bytes as they are on disk and
// the counter it will get go to a plain-text undo file beside the base file; a restore puts the
// counters back after checking every record against the set.
#pragma once

#include <cstdint>
#include <string>

namespace fileio {

// The undo file of a set: the base file's path plus ".orvane-undo".
std::string UndoFileName(const char* basePath);

// Whether the undo file is there: anything by its name that opens or fails other than as missing.
bool UndoFileExists(const char* basePath);

// Whether an undo file can name the base file as it is: a control character cannot be kept in
// a line of text.
bool UndoCanRecordName(const char* basePath);

// The command that restores the set, its name quoted for the shell where it needs it.
std::string RestoreCommand(const char* basePath);

// Starts the journal of a run on the set opened from basePath. The undo file is made, with its
// header, at the first record, so a run that writes nothing leaves none.
void BeginUndoJournal(const char* basePath);

// Records pair n (0: the FCR pair, from the FCR images; else the PAT images) before it is
// written, flushed to stable storage. 0, with a message, when that could not be done.
int JournalPair(uint32_t pair);

// Writes the end line and closes the undo file, removing it when it holds no record. Whether an
// undo file was left.
bool EndUndoJournal();

// Whether a run still writes the undo file: another process holds the set, and the undo file
// has no end line.
bool UndoRunInProgress(const char* basePath);

struct UndoCheck {
    uint32_t records = 0;    // whole records
    uint32_t toRestore = 0;  // copies whose counter is not the one from before the run
    bool ended = false;      // the recording run wrote its end line
};

// Reads the undo file of the open set a record at a time and checks every record: the header
// against the set, each record's checksum, its place against the set's geometry, its change
// against its own old bytes, and the disk against each copy's chain of records. A last record
// cut short is taken only while the disk holds its old bytes. 0, with a message, on a refusal.
int CheckUndoFile(const char* basePath, UndoCheck* check);

// Puts back every counter the check found changed, then flushes every file of the set. 0, with
// a message, when a write or flush fails.
int RestoreUndoRecords();

// Removes the undo file. 0, with a message, on failure.
int RemoveUndoFile(const char* basePath);

// Forgets the journal and the checked undo file, closing an undo file left open as it is.
void ResetUndoJournal();

}  // namespace fileio
