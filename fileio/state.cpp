// The reset of the layer's module-level state (listed in records.h) to how a process starts.
#include <cstring>

#include "fileio/file_set.h"
#include "fileio/records.h"
#include "fileio/undo_journal.h"

namespace fileio {

void ResetState() {
    TraceEnabled = false;  // first: closing the set would trace
    CloseFileSet();
    fileSet = ClosedFileSet();
    fileFormat = {};
    std::memset(&fcrPagePair, 0, sizeof fcrPagePair);
    std::memset(&patPagePair, 0, sizeof patPagePair);
    ResetUndoJournal();
}

}  // namespace fileio
