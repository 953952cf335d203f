// The undo journal: before a control pair is written, each copy's bytes as they are on disk and
// as they will be go to a plain-text undo file beside the base file; a restore puts them back.
#pragma once

#include <cstdint>
#include <string>

namespace fileio {

// The undo file of a set: the base file's path plus ".orvane-undo".
std::string UndoFileName(const char* basePath);

// Whether the undo file is there: anything by its name that opens or fails other than as missing.
bool UndoFileExists(const char* basePath);

// Starts the journal of a run on the set opened from basePath. The undo file is made with the
// first record, so a run that writes nothing leaves none.
void BeginUndoJournal(const char* basePath);

// Records pair n (0: the FCR pair, from the FCR images; else the PAT images) before it is
// written, flushed to stable storage. 0, with a message, when that could not be done.
int JournalPair(uint32_t pair);

// Closes the undo file, removing it when it holds no record. Whether an undo file was left.
bool EndUndoJournal();

// Reads the undo file of basePath. 0, with a message, when it cannot be read or parsed.
int LoadUndoFile(const char* basePath);

// Checks every loaded record against the open set, newest first: a copy that holds the bytes the
// run wrote is to be restored, one that holds the bytes from before is skipped. 0, with a message
// naming the file and offset, when a copy holds neither; *toRestore counts the copies to restore.
int CheckUndoRecords(uint32_t* toRestore);

// Puts back the bytes from before, newest record first, and flushes every file written. 0, with
// a message, when a write or flush fails.
int RestoreUndoRecords();

// Removes the undo file. 0, with a message, on failure.
int RemoveUndoFile(const char* basePath);

// Forgets the journal and the loaded undo file, closing an undo file left open as it is.
void ResetUndoJournal();

}  // namespace fileio
