// The undo file, written a pair at a time before the pair, and read back to restore. Its text:
//   ORVANE undo file
//   base file data.dat, 3145728 bytes
//   PAT pair 4, copy 1: extent 1 offset 4096 length 4096 file data.^01
//   old <every byte of the copy as it was, in hex>
//   new at 6: 15010000 (was 00000000)        or: new unchanged
// The copy's bytes as they will be are the old bytes with the "new" span put in. A record that
// a crash cut short at the end of the file is of a pair not yet written, and is passed over.
#include "fileio/undo_journal.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "fileio/file_set.h"
#include "fileio/geometry.h"
#include "fileio/positioned_io.h"
#include "fileio/records.h"

namespace fileio {

namespace {

constexpr const char* Title = "ORVANE undo file";
constexpr uint32_t FileNotFound = 2;  // ENOENT and ERROR_FILE_NOT_FOUND alike

// One copy of a pair as the journal saw it before the pair was written.
struct UndoRecord {
    uint16_t extent;
    int64_t offset;                // in the extent's file
    std::vector<uint8_t> before;   // the whole copy
    uint32_t spanStart = 0;        // where the written bytes differ from those before
    std::vector<uint8_t> spanNew;  // empty when they do not differ

    std::vector<uint8_t> After() const {
        std::vector<uint8_t> after = before;
        std::copy(spanNew.begin(), spanNew.end(), after.begin() + spanStart);
        return after;
    }
};

struct Journal {
    std::string basePath;
    std::string name;
    platform::FileHandle handle = platform::InvalidHandle;
    uint32_t records = 0;
    bool failed = false;
};
Journal journal;

std::vector<UndoRecord> loaded;
std::vector<bool> restoreLoaded;  // per loaded record: its copy holds the new bytes
std::string loadedBase;

uint8_t diskBytes[ImageCapacity];

void AppendHex(std::string& text, const uint8_t* bytes, size_t count) {
    static const char Digits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        text += Digits[bytes[i] >> 4];
        text += Digits[bytes[i] & 0xF];
    }
}

std::string Printed(const char* format, auto... values) {
    char text[MaxPathLength + 160];
    snprintf(text, sizeof text, format, values...);
    return text;
}

// Reads a whole copy from one extent's file; a copy that runs past its file is not read.
bool ReadCopy(uint16_t extent, int64_t offset, uint8_t* bytes, uint32_t length) {
    uint32_t got = 0;
    return extent < fileSet.extentCount &&
           platform::SeekFromStart(fileSet.extentHandles[extent], offset) &&
           platform::ReadBytes(fileSet.extentHandles[extent], bytes, length, &got) && got == length;
}

// The record of one copy: what and where, its bytes on disk, and those that will differ.
void AppendRecord(std::string& text, uint32_t pair, int copy, uint16_t extent, LargeOffset inExtent,
                  const uint8_t* after) {
    const uint32_t length = fileFormat.fcrPageSize;
    char file[MaxPathLength];
    ExtentFileName(journal.basePath.c_str(), extent, file);
    text += pair == 0 ? Printed("FCR pair, copy %d: ", copy)
                      : Printed("PAT pair %" PRIu32 ", copy %d: ", pair, copy);
    text += Printed("extent %u offset %lld length %" PRIu32 " file %s\nold ", unsigned(extent),
                    (long long)inExtent, length, file);
    AppendHex(text, diskBytes, length);
    uint32_t first = 0, end = length;
    while (first < length && diskBytes[first] == after[first]) {
        ++first;
    }
    while (end > first && diskBytes[end - 1] == after[end - 1]) {
        --end;
    }
    if (first == end) {
        text += "\nnew unchanged\n";
        return;
    }
    // A changed counter is shown whole, though some of its bytes may stay as they were.
    const uint32_t counter = fileFormat.usageOffset;
    if (first >= counter && end <= counter + 4) {
        first = counter;
        end = counter + 4;
    }
    text += Printed("\nnew at %" PRIu32 ": ", first);
    AppendHex(text, after + first, end - first);
    text += " (was ";
    AppendHex(text, diskBytes + first, end - first);
    text += ")\n";
}

int JournalFailed(const char* what) {
    fprintf(stderr, "Failed to %s undo file <%s>. Nothing more will be written to the file set.\n",
            what, journal.name.c_str());
    journal.failed = true;
    return 0;
}

bool CreateJournal(std::string& text) {
    platform::SystemError error;
    journal.handle = platform::CreateNew(journal.name.c_str(), &error);
    if (journal.handle == platform::InvalidHandle) {
        fprintf(stderr,
                "Failed to create undo file <%s>, Status Code %lu, %sNothing more will be written "
                "to the file set.\n",
                journal.name.c_str(), (unsigned long)error.code, error.text);
        journal.failed = true;
        return false;
    }
    text = std::string(Title) + "\n" +
           Printed("base file %s, %lld bytes\n", journal.basePath.c_str(),
                   (long long)fileSet.extentSizes[0]);
    return true;
}

// --- Reading the undo file back ---------------------------------------------------------------

bool ReadWholeFile(const std::string& name, std::string& text) {
    platform::SystemError error;
    platform::FileHandle handle =
        platform::OpenExisting(name.c_str(), platform::Access::Read, platform::Share::Read, &error);
    if (handle == platform::InvalidHandle) {
        return false;
    }
    bool ok = platform::SeekFromStart(handle, 0);
    char chunk[65536];
    uint32_t got = 0;
    while (ok && (ok = platform::ReadBytes(handle, chunk, sizeof chunk, &got)) && got > 0) {
        text.append(chunk, got);
    }
    platform::CloseFile(handle, &error);  // only read: nothing to flush
    return ok;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool ParseHex(const std::string& hex, std::vector<uint8_t>& bytes) {
    if (hex.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(uint8_t(high << 4 | low));
    }
    return true;
}

bool ParseRecord(const std::string& where, const std::string& old, const std::string& change,
                 UndoRecord& record) {
    size_t colon = where.find(": extent ");
    unsigned extent;
    long long offset;
    unsigned length;
    if (colon == std::string::npos ||
        sscanf(where.c_str() + colon, ": extent %u offset %lld length %u", &extent, &offset,
               &length) != 3 ||
        extent >= MaxExtents || offset < 0 || length == 0 || length > ImageCapacity ||
        old.compare(0, 4, "old ") != 0 || !ParseHex(old.substr(4), record.before) ||
        record.before.size() != length) {
        return false;
    }
    record.extent = uint16_t(extent);
    record.offset = offset;
    if (change == "new unchanged") {
        return true;
    }
    unsigned start;
    int end = 0;
    if (sscanf(change.c_str(), "new at %u: %n", &start, &end) != 1 || end == 0) {
        return false;
    }
    size_t hexEnd = change.find(' ', size_t(end));
    record.spanStart = start;
    return ParseHex(change.substr(size_t(end), hexEnd - size_t(end)), record.spanNew) &&
           !record.spanNew.empty() && start + record.spanNew.size() <= length;
}

// The lines of the text; a last line without its line end is left out, as a crash cut it short.
std::vector<std::string> WholeLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// The first byte of a copy that holds neither the old nor the new value, or else the first that
// is not the new value: where an operator should look.
size_t FirstStrangeByte(const uint8_t* bytes, const std::vector<uint8_t>& before,
                        const std::vector<uint8_t>& after) {
    for (size_t i = 0; i < before.size(); ++i) {
        if (bytes[i] != before[i] && bytes[i] != after[i]) {
            return i;
        }
    }
    size_t i = 0;
    while (i < after.size() && bytes[i] == after[i]) {
        ++i;
    }
    return i;
}

// Names the file and the offset of a copy that stops the restore.
void ReportPlace(const char* format, const UndoRecord& record, size_t at) {
    char file[MaxPathLength];
    ExtentFileName(loadedBase.c_str(), record.extent, file);
    fprintf(stderr, format, UndoFileName(loadedBase.c_str()).c_str(), file,
            (long long)(record.offset + at));
}

}  // namespace

std::string UndoFileName(const char* basePath) {
    return std::string(basePath) + ".orvane-undo";
}

bool UndoFileExists(const char* basePath) {
    platform::SystemError error;
    platform::FileHandle handle = platform::OpenExisting(
        UndoFileName(basePath).c_str(), platform::Access::Read, platform::Share::All, &error);
    if (handle != platform::InvalidHandle) {
        platform::CloseFile(handle, &error);  // only read: nothing to flush
        return true;
    }
    return error.code != FileNotFound;
}

void BeginUndoJournal(const char* basePath) {
    journal = {};
    journal.basePath = basePath;
    journal.name = UndoFileName(basePath);
}

int JournalPair(uint32_t pair) {
    if (journal.failed) {
        return 0;
    }
    const PagePair& images = pair == 0 ? fcrPagePair : patPagePair;
    const LargeOffset at = UntracedPatPairOffset(pair);  // placed without a trace line
    std::string text;
    if (journal.handle == platform::InvalidHandle && !CreateJournal(text)) {
        return 0;
    }
    for (int copy = 0; copy < 2; ++copy) {
        LargeOffset offset = at + copy * LargeOffset(fileFormat.fcrPageSize);
        uint16_t extent;
        LargeOffset inExtent;
        if (!LocateLogical(offset, &extent, &inExtent) ||
            !ReadCopy(extent, inExtent, diskBytes, fileFormat.fcrPageSize)) {
            return JournalFailed("read the pair for the");
        }
        AppendRecord(text, pair, copy, extent, inExtent, images.image[copy]);
    }
    uint32_t put = 0;
    if (!platform::WriteBytes(journal.handle, text.data(), uint32_t(text.size()), &put) ||
        !platform::FlushFile(journal.handle)) {
        return JournalFailed("write");
    }
    ++journal.records;
    return 1;
}

bool EndUndoJournal() {
    if (journal.handle == platform::InvalidHandle) {
        return false;
    }
    // Every record was flushed when it was written; the close has nothing left to lose.
    platform::SystemError error;
    platform::CloseFile(journal.handle, &error);
    journal.handle = platform::InvalidHandle;
    if (journal.records == 0) {
        RemoveUndoFile(journal.basePath.c_str());
    }
    return journal.records > 0;
}

void ResetUndoJournal() {
    if (journal.handle != platform::InvalidHandle) {
        platform::SystemError error;
        platform::CloseFile(journal.handle, &error);  // records were flushed as they were written
    }
    journal = {};
    loaded.clear();
    restoreLoaded.clear();
    loadedBase.clear();
}

int LoadUndoFile(const char* basePath) {
    loaded.clear();
    loadedBase = basePath;
    std::string name = UndoFileName(basePath);
    std::string text;
    if (!ReadWholeFile(name, text)) {
        fprintf(stderr, "Undo file <%s> cannot be read. Nothing was written.\n", name.c_str());
        return 0;
    }
    std::vector<std::string> lines = WholeLines(text);
    size_t line = 0;
    if (lines.size() >= 2 && lines[0] == Title && lines[1].compare(0, 10, "base file ") == 0) {
        // Whole records only: one a crash cut short is of a pair that was not written.
        for (line = 2; line + 3 <= lines.size(); line += 3) {
            UndoRecord record;
            if (!ParseRecord(lines[line], lines[line + 1], lines[line + 2], record)) {
                break;
            }
            loaded.push_back(std::move(record));
        }
    }
    if (line < 2 || line + 3 <= lines.size()) {
        fprintf(stderr, "Undo file <%s> is not in order at line %u. Nothing was written.\n",
                name.c_str(), unsigned(line + 1));
        return 0;
    }
    return 1;
}

int CheckUndoRecords(uint32_t* toRestore) {
    *toRestore = 0;
    restoreLoaded.assign(loaded.size(), false);
    // What each place holds once the newer records are undone: a pair may be written twice.
    std::map<std::pair<uint16_t, int64_t>, std::vector<uint8_t>> undone;
    for (size_t i = loaded.size(); i-- > 0;) {
        const UndoRecord& record = loaded[i];
        const uint32_t length = uint32_t(record.before.size());
        auto place = std::make_pair(record.extent, record.offset);
        auto earlier = undone.find(place);
        if (earlier != undone.end() && earlier->second.size() == length) {
            memcpy(diskBytes, earlier->second.data(), length);
        } else if (!ReadCopy(record.extent, record.offset, diskBytes, length)) {
            ReportPlace(
                "Cannot restore from <%s>: %s at offset %lld cannot be read. Nothing was "
                "written.\n",
                record, 0);
            return 0;
        }
        std::vector<uint8_t> after = record.After();
        if (!record.spanNew.empty() && memcmp(diskBytes, after.data(), length) == 0) {
            restoreLoaded[i] = true;
            ++*toRestore;
        } else if (memcmp(diskBytes, record.before.data(), length) != 0) {
            ReportPlace(
                "Cannot restore from <%s>: %s at offset %lld holds neither the bytes from "
                "before the run nor those it wrote. Nothing was written.\n",
                record, FirstStrangeByte(diskBytes, record.before, after));
            return 0;
        }
        undone[place] = record.before;
    }
    return 1;
}

int RestoreUndoRecords() {
    bool written[MaxExtents] = {};
    for (size_t i = loaded.size(); i-- > 0;) {
        if (!restoreLoaded[i]) {
            continue;
        }
        const UndoRecord& record = loaded[i];
        platform::FileHandle handle = fileSet.extentHandles[record.extent];
        const uint8_t* old = record.before.data() + record.spanStart;
        uint32_t put = 0;
        written[record.extent] = true;
        if (!platform::SeekFromStart(handle, record.offset + record.spanStart) ||
            !platform::WriteBytes(handle, old, uint32_t(record.spanNew.size()), &put)) {
            ReportPlace(
                "Failed to restore from <%s>: %s at offset %lld could not be written. The "
                "undo file is kept; run /R again.\n",
                record, record.spanStart);
            return 0;
        }
    }
    for (const UndoRecord& record : loaded) {
        if (written[record.extent] && !platform::FlushFile(fileSet.extentHandles[record.extent])) {
            ReportPlace(
                "Failed to restore from <%s>: %s could not be flushed after offset %lld. "
                "The undo file is kept; run /R again.\n",
                record, 0);
            return 0;
        }
        written[record.extent] = false;
    }
    return 1;
}

int RemoveUndoFile(const char* basePath) {
    platform::SystemError error;
    std::string name = UndoFileName(basePath);
    if (!platform::RemoveFile(name.c_str(), &error)) {
        fprintf(stderr, "Failed to remove undo file <%s>, Status Code %lu, %s", name.c_str(),
                (unsigned long)error.code, error.text);
        return 0;
    }
    return 1;
}

}  // namespace fileio
