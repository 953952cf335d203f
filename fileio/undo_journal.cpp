// The undo file, written a pair at a time before the pair, and read back a record at a time to
// restore. Its text (lines end in CR LF on Windows, LF elsewhere; the reader takes both):
//   ORVANE undo file, format 2
//   base file data.dat
//   size 15773696 bytes, version 0800, class 8.x to 9.4x, page size 4096, control page 4096
//   record 1: PAT pair 4, counters 00000007 00000000 -> 00000007 00000115
//   copy 0: extent 0 offset 15769600 length 4096 file data.dat
//   old <every byte of the copy as it was, in hex>
//   new unchanged
//   copy 1: extent 0 offset 15773696 length 4096 file data.dat
//   old <...>
//   new at 6: 15010000 (was 00000000)
//   end of record 1, crc32 1a2b3c4d
//   end of run, records 1
// The checksum is the CRC-32 of the record's lines from "record" on, each ended by "\n". The
// header is flushed when the file is made and each record before its pair is written, so a crash
// can cut only the last record, whose pair was then never written; its first line says where it
// was and which counters the disk must still hold.
#include "fileio/undo_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "fileio/bytes.h"
#include "fileio/file_set.h"
#include "fileio/format_class.h"
#include "fileio/page_pairs.h"
#include "fileio/records.h"

namespace fileio {

namespace {

constexpr const char* Title = "ORVANE undo file, format 2";
constexpr std::string_view EndOfRun = "end of run, records ";
#ifdef _WIN32
constexpr const char* LineEnd = "\r\n";
#else
constexpr const char* LineEnd = "\n";
#endif
// The longest line an undo file has: the old bytes of the largest control page.
constexpr size_t LongestLine = 4 + 2 * ImageCapacity;

struct Journal {
    std::string basePath;
    std::string name;
    platform::FileHandle handle = platform::InvalidHandle;
    uint32_t records = 0;
    bool failed = false;
};
Journal journal;

// One copy of the set as the records of the checked undo file take it through the run: the
// counters it held in turn, the first being the one from before, and the counter on disk now.
struct Place {
    std::vector<uint32_t> chain;
    uint8_t disk[4];
};
using PlaceKey = std::pair<uint16_t, int64_t>;  // extent, offset in it
std::map<PlaceKey, Place> places;
std::string checkedBase;

uint8_t diskBytes[ImageCapacity];

std::string Printed(const char* format, auto... values) {
    char text[MaxPathLength + 160];
    snprintf(text, sizeof text, format, values...);
    return text;
}

void AppendHex(std::string& text, const uint8_t* bytes, size_t count) {
    static const char Digits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        text += Digits[bytes[i] >> 4];
        text += Digits[bytes[i] & 0xF];
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The bytes of the leading whole pairs of hex digits; *all: every character was taken.
std::vector<uint8_t> ParseHex(std::string_view hex, bool* all) {
    std::vector<uint8_t> bytes;
    size_t i = 0;
    for (; i + 1 < hex.size(); i += 2) {
        int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) {
            break;
        }
        bytes.push_back(uint8_t(high << 4 | low));
    }
    *all = i == hex.size();
    return bytes;
}

uint32_t Crc32(uint32_t crc, std::string_view text) {
    crc = ~crc;
    for (unsigned char c : text) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit) {
            crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

// The last part of a path: the name of the file in its folder.
std::string_view FinalComponent(std::string_view path) {
#ifdef _WIN32
    size_t cut = path.find_last_of("/\\:");
#else
    size_t cut = path.rfind('/');
#endif
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Windows names a file the same in either case.
bool SameName(std::string_view a, std::string_view b) {
#ifdef _WIN32
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
#else
    return a == b;
#endif
}

// What /R compares with the set as it is then: it cannot change through a repair.
std::string SetFacts() {
    return Printed("size %lld bytes, version %04x, class %s, page size %u, control page %u",
                   (long long)fileSet.extentSizes[0], unsigned(fileFormat.version), Format().name,
                   unsigned(fileFormat.pageSize), unsigned(fileFormat.fcrPageSize));
}

// A record's first line: which pair, and each copy's counter before and after, so that a record
// cut short still says where it was and what the disk must hold.
std::string RecordTitle(uint32_t number, uint32_t pair, const uint32_t before[2],
                        const uint32_t after[2]) {
    std::string which = pair == 0 ? "FCR pair" : Printed("PAT pair %lu", (unsigned long)pair);
    return Printed("record %lu: %s, counters %08lx %08lx -> %08lx %08lx", (unsigned long)number,
                   which.c_str(), (unsigned long)before[0], (unsigned long)before[1],
                   (unsigned long)after[0], (unsigned long)after[1]);
}

std::string CopyLine(const char* basePath, int copy, uint16_t extent, LargeOffset inExtent) {
    char file[MaxPathLength];
    ExtentFileName(basePath, extent, file);
    return Printed("copy %d: extent %u offset %lld length %u file %s", copy, unsigned(extent),
                   (long long)inExtent, unsigned(fileFormat.fcrPageSize),
                   std::string(FinalComponent(file)).c_str());
}

// Reads a whole copy from one extent's file.
bool ReadCopy(uint16_t extent, int64_t offset, uint8_t* bytes) {
    const uint32_t length = fileFormat.fcrPageSize;
    uint32_t got = 0;
    return platform::SeekFromStart(fileSet.extentHandles[extent], offset) &&
           platform::ReadBytes(fileSet.extentHandles[extent], bytes, length, &got) && got == length;
}

bool InCounter(size_t i) {
    return i >= fileFormat.usageOffset && i < fileFormat.usageOffset + 4;
}

// --- Writing ----------------------------------------------------------------------------------

int JournalFailed(const char* what) {
    fprintf(stderr, "Failed to %s undo file <%s>. Nothing more will be written to the file set.\n",
            what, journal.name.c_str());
    journal.failed = true;
    return 0;
}

// Writes text to the undo file and flushes it; 0, with the system's reason, on failure.
int WriteDurably(const std::string& text) {
    uint32_t put = 0;
    if (platform::WriteBytes(journal.handle, text.data(), uint32_t(text.size()), &put) &&
        platform::FlushFile(journal.handle)) {
        return 1;
    }
    platform::SystemError error;
    platform::LastError(&error);
    fprintf(stderr,
            "Failed to write undo file <%s>, Status Code %lu, %sNothing more will be written to "
            "the file set.\n",
            journal.name.c_str(), (unsigned long)error.code, error.text);
    journal.failed = true;
    return 0;
}

// Makes the undo file with its header, flushed before any record follows it.
bool CreateJournal() {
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
    return WriteDurably(std::string(Title) + LineEnd + "base file " +
                        std::string(FinalComponent(journal.basePath)) + LineEnd + SetFacts() +
                        LineEnd);
}

// The three lines of one copy; false when the write would change more than its counter.
bool AppendCopy(std::string& lines, int copy, uint16_t extent, LargeOffset inExtent,
                const uint8_t* after) {
    const uint32_t length = fileFormat.fcrPageSize;
    for (uint32_t i = 0; i < length; ++i) {
        if (!InCounter(i) && diskBytes[i] != after[i]) {
            return false;
        }
    }
    lines += CopyLine(journal.basePath.c_str(), copy, extent, inExtent) + "\nold ";
    AppendHex(lines, diskBytes, length);
    const uint32_t counter = fileFormat.usageOffset;
    if (memcmp(diskBytes + counter, after + counter, 4) == 0) {
        lines += "\nnew unchanged\n";
        return true;
    }
    lines += Printed("\nnew at %lu: ", (unsigned long)counter);
    AppendHex(lines, after + counter, 4);
    lines += " (was ";
    AppendHex(lines, diskBytes + counter, 4);
    lines += ")\n";
    return true;
}

// "\n" line ends as the system writes them.
std::string WithLineEnds(const std::string& lines) {
    std::string text;
    for (char c : lines) {
        if (c == '\n') {
            text += LineEnd;
        } else {
            text += c;
        }
    }
    return text;
}

// --- Reading back ------------------------------------------------------------------------------

// The undo file a line at a time, never more than the longest line an undo file has.
class LineReader {
public:
    enum Result { Whole, Cut, End, TooLong, Failed };

    explicit LineReader(platform::FileHandle handle) : handle_(handle) {}

    // The next line without its line end. Cut: the file ends inside it; End: after the last.
    Result Next(std::string& line) {
        line.clear();
        ++number_;
        for (;;) {
            if (at_ == size_) {
                at_ = 0;
                if (!platform::ReadBytes(handle_, chunk_, sizeof chunk_, &size_)) {
                    size_ = 0;
                    return Failed;
                }
                if (size_ == 0) {
                    return line.empty() ? End : Cut;
                }
            }
            const char* start = chunk_ + at_;
            const void* newline = memchr(start, '\n', size_ - at_);
            size_t take = newline ? size_t(static_cast<const char*>(newline) - start) : size_ - at_;
            if (line.size() + take > LongestLine + 1) {
                return TooLong;
            }
            line.append(start, take);
            at_ += uint32_t(take);
            if (newline) {
                ++at_;
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                return Whole;
            }
        }
    }

    unsigned long long Number() const { return number_; }

private:
    platform::FileHandle handle_;
    char chunk_[65536];
    uint32_t at_ = 0, size_ = 0;
    unsigned long long number_ = 0;
};

// One copy of a record as far as the undo file holds it.
struct CopyRecord {
    uint16_t extent = 0;
    int64_t offset = 0;
    std::vector<uint8_t> old;  // every byte, or those before the cut
};

struct PairRecord {
    uint32_t number = 0;
    uint32_t pair = 0;
    uint32_t before[2] = {};  // each copy's counter, as its first line gives them
    uint32_t after[2] = {};
    CopyRecord copies[2];
    uint32_t crc = 0;
};

// A decimal number of 32 bits, or 2^32 for anything else.
uint64_t Decimal32(std::string_view digits) {
    uint64_t value = digits.empty() || digits.size() > 10 ? 0x100000000 : 0;
    for (char c : digits) {
        value = c >= '0' && c <= '9' ? value * 10 + uint64_t(c - '0') : 0x100000000;
    }
    return value > 0xFFFFFFFF ? 0x100000000 : value;
}

// Eight hex digits as a 32-bit value; anything else gives 0, which the caller's check of the
// whole line refuses.
uint32_t Hex32(std::string_view digits) {
    bool all = false;
    std::vector<uint8_t> bytes = ParseHex(digits, &all);
    return all && bytes.size() == 4 ? uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 |
                                          uint32_t(bytes[2]) << 8 | bytes[3]
                                    : 0;
}

const char* const NotAsOnDisk =
    "Cannot restore from <%s>: %s at offset %lld holds neither the bytes from before the run nor "
    "those it wrote. Nothing was written.\n";

// Names the file and offset of a copy that stops the restore.
int RefusePlace(const char* format, uint16_t extent, int64_t at) {
    char file[MaxPathLength];
    ExtentFileName(checkedBase.c_str(), extent, file);
    fprintf(stderr, format, UndoFileName(checkedBase.c_str()).c_str(), file, (long long)at);
    return 0;
}

// Reads and checks one undo file against the open set, a line at a time.
class UndoReader {
public:
    UndoReader(platform::FileHandle handle, const char* basePath, UndoCheck* check)
        : lines_(handle), basePath_(basePath), check_(check) {}

    int Read() {
        switch (Header()) {
            case Got::Whole:
                return Records();
            case Got::CutShort:
                return 1;  // made, but no record was written: nothing to restore
            default:
                return 0;
        }
    }

private:
    enum class Got { Whole, CutShort, Refused };

    int Refuse(const std::string& what) {
        fprintf(stderr, "Cannot restore from <%s>: line %llu %s. Nothing was written.\n",
                UndoFileName(basePath_).c_str(), lines_.Number(), what.c_str());
        return 0;
    }

    int Unreadable(LineReader::Result result) {
        if (result == LineReader::TooLong) {
            return Refuse("is longer than any line of an undo file");
        }
        platform::SystemError error;
        platform::LastError(&error);
        fprintf(stderr, "Undo file <%s> cannot be read, Status Code %lu, %sNothing was written.\n",
                UndoFileName(basePath_).c_str(), (unsigned long)error.code, error.text);
        return 0;
    }

    // The next line of a record: Whole, CutShort where the file ends, Refused where it cannot be
    // read.
    Got Next() {
        LineReader::Result result = lines_.Next(line_);
        if (result == LineReader::Whole) {
            return Got::Whole;
        }
        if (result == LineReader::End || result == LineReader::Cut) {
            return Got::CutShort;
        }
        Unreadable(result);
        return Got::Refused;
    }

    Got Refused(const std::string& what) {
        Refuse(what);
        return Got::Refused;
    }

    // The title, the base file and the set's facts, each as the set has them now.
    Got Header() {
        const std::string_view base = FinalComponent(basePath_);
        for (int i = 0; i < 3; ++i) {
            Got got = Next();
            if (got == Got::CutShort && i == 0 && !std::string_view(Title).starts_with(line_)) {
                return Refused("is not the title of an undo file this program reads");
            }
            if (got != Got::Whole) {
                return got;
            }
            if (i == 0 && line_ != Title) {
                return Refused("is not the title of an undo file this program reads");
            }
            if (i == 1 && !(line_.starts_with("base file ") && SameName(line_.substr(10), base))) {
                return Refused("names another base file than " + std::string(base));
            }
            if (i == 2 && line_ != SetFacts()) {
                return Refused("describes another set: this one has " + SetFacts());
            }
        }
        return Got::Whole;
    }

    int Records() {
        for (;;) {
            Got got = Next();
            if (got != Got::Whole) {
                return got == Got::CutShort ? Finish() : 0;
            }
            if (line_.starts_with(EndOfRun)) {
                return EndOfRunLine();
            }
            PairRecord record;
            if (!RecordStart(record)) {
                return 0;
            }
            got = ReadRecord(record);
            if (got == Got::Refused || !Apply(record, got == Got::Whole)) {
                return 0;
            }
            if (got == Got::CutShort) {
                return Finish();
            }
            ++check_->records;
        }
    }

    // "record N: FCR pair, counters ..." or "record N: PAT pair P, counters ...", N counting
    // from 1, P a pair the set has.
    bool RecordStart(PairRecord& record) {
        record.number = check_->records + 1;
        const std::string head = Printed("record %lu: ", (unsigned long)record.number);
        const std::string_view text(line_);
        const size_t counters = text.find(", counters ");
        uint64_t pair = 0x100000000;
        if (text.starts_with(head) && counters != text.npos && text.size() == counters + 49) {
            std::string_view which = text.substr(head.size(), counters - head.size());
            pair = which == "FCR pair"              ? 0
                   : which.starts_with("PAT pair ") ? Decimal32(which.substr(9))
                                                    : pair;
            std::string_view values = text.substr(counters + 11);
            record.before[0] = Hex32(values.substr(0, 8));
            record.before[1] = Hex32(values.substr(9, 8));
            record.after[0] = Hex32(values.substr(21, 8));
            record.after[1] = Hex32(values.substr(30, 8));
        }
        if (pair > 0xFFFFFFFF ||
            line_ != RecordTitle(record.number, uint32_t(pair), record.before, record.after)) {
            return Refuse("is not the start of record " + std::to_string(record.number));
        }
        record.pair = uint32_t(pair);
        for (int copy = 0; copy < 2; ++copy) {
            CopyRecord& copied = record.copies[copy];
            if (!LocatePairCopy(record.pair, copy, &copied.extent, &copied.offset)) {
                return Refuse("names a pair this set does not have");
            }
        }
        record.crc = Crc32(0, line_ + "\n");
        return true;
    }

    // The rest of a record, up to and with its end line.
    Got ReadRecord(PairRecord& record) {
        for (int copy = 0; copy < 2; ++copy) {
            Got got = ReadCopyLines(record, copy);
            if (got != Got::Whole) {
                return got;
            }
        }
        Got got = Next();
        if (got != Got::Whole) {
            return got;
        }
        const std::string end = Printed("end of record %lu, crc32 ", (unsigned long)record.number);
        if (line_ == end + Printed("%08lx", (unsigned long)record.crc)) {
            return Got::Whole;
        }
        return Refused(line_.starts_with(end) ? "holds a checksum that does not match the record"
                                              : "is not the end of the record");
    }

    Got ReadCopyLines(PairRecord& record, int copy) {
        CopyRecord& copied = record.copies[copy];
        const std::string which = "copy " + std::to_string(copy);
        Got got = Next();
        if (got != Got::Whole) {
            return got;
        }
        if (!SameName(line_, CopyLine(basePath_, copy, copied.extent, copied.offset))) {
            return Refused("is not where " + which + " of the pair lies in this set");
        }
        record.crc = Crc32(record.crc, line_ + "\n");
        got = Next();
        bool whole = false;
        if (line_.starts_with("old ")) {
            copied.old = ParseHex(std::string_view(line_).substr(4), &whole);
        }
        if (got != Got::Whole) {
            return got;
        }
        const uint32_t counter = fileFormat.usageOffset;
        if (!whole || copied.old.size() != fileFormat.fcrPageSize) {
            return Refused("does not hold every byte of " + which + " as it was");
        }
        if (ReadU32(copied.old.data() + counter) != record.before[copy]) {
            return Refused("does not hold the counter the record's first line gives " + which);
        }
        record.crc = Crc32(record.crc, line_ + "\n");
        got = Next();
        if (got != Got::Whole) {
            return got;
        }
        if (!ParseNew(record, copy)) {
            return Got::Refused;
        }
        record.crc = Crc32(record.crc, line_ + "\n");
        return Got::Whole;
    }

    // "new unchanged", or "new at U: NNNNNNNN (was OOOOOOOO)" with U the counter's offset, OOOOOOOO
    // the counter in the old bytes, and both as the record's first line gives them.
    bool ParseNew(const PairRecord& record, int copy) {
        const uint32_t counter = fileFormat.usageOffset;
        const std::string_view text(line_);
        const std::string at = Printed("new at %lu: ", (unsigned long)counter);
        bool newWhole = text == "new unchanged", wasWhole = newWhole;
        std::vector<uint8_t> after, was;
        if (text.size() == at.size() + 23 && text.starts_with(at) && text.ends_with(")") &&
            text.substr(at.size() + 8, 6) == " (was ") {
            after = ParseHex(text.substr(at.size(), 8), &newWhole);
            was = ParseHex(text.substr(at.size() + 14, 8), &wasWhole);
        }
        if (!newWhole || !wasWhole) {
            return Refuse("changes more than the usage counter");
        }
        const uint8_t* old = record.copies[copy].old.data() + counter;
        if (!was.empty() && memcmp(was.data(), old, 4) != 0) {
            return Refuse("gives a counter it was that the old bytes do not hold");
        }
        if ((after.empty() ? ReadU32(old) : ReadU32(after.data())) != record.after[copy]) {
            return Refuse("does not give the counter the record's first line gives copy " +
                          std::to_string(copy));
        }
        return true;
    }

    // Checks both copies against the disk and adds them to their chains. A record cut short is
    // of a pair never written: the disk must hold its counters from before, and what the record
    // has of its old bytes.
    bool Apply(const PairRecord& record, bool whole) {
        for (int copy = 0; copy < 2; ++copy) {
            if (!ApplyCopy(record, copy, whole)) {
                return false;
            }
        }
        return true;
    }

    bool ApplyCopy(const PairRecord& record, int copy, bool whole) {
        const CopyRecord& copied = record.copies[copy];
        if (!ReadCopy(copied.extent, copied.offset, diskBytes)) {
            return RefusePlace(
                "Cannot restore from <%s>: %s at offset %lld cannot be read. Nothing was "
                "written.\n",
                copied.extent, copied.offset);
        }
        for (size_t i = 0; i < copied.old.size(); ++i) {
            if (!InCounter(i) && diskBytes[i] != copied.old[i]) {
                return RefusePlace(NotAsOnDisk, copied.extent, copied.offset + int64_t(i));
            }
        }
        auto [entry, added] = places.try_emplace(PlaceKey{copied.extent, copied.offset});
        Place& place = entry->second;
        if (added) {
            memcpy(place.disk, diskBytes + fileFormat.usageOffset, 4);
            place.chain.push_back(record.before[copy]);
        } else if (place.chain.back() != record.before[copy]) {
            fprintf(stderr,
                    "Cannot restore from <%s>: record %lu does not follow the record before it "
                    "of the same copy. Nothing was written.\n",
                    UndoFileName(basePath_).c_str(), (unsigned long)record.number);
            return false;
        }
        if (whole && record.after[copy] != record.before[copy]) {
            place.chain.push_back(record.after[copy]);
        }
        return true;
    }

    // "end of run, records N", the last line.
    int EndOfRunLine() {
        if (line_ != std::string(EndOfRun) + std::to_string(check_->records)) {
            return Refuse("does not end the run after its " + std::to_string(check_->records) +
                          " records");
        }
        std::string rest;
        if (lines_.Next(rest) != LineReader::End) {
            return Refuse("follows the end of the run");
        }
        check_->ended = true;
        return Finish();
    }

    // Every copy's counter must be one its chain gave it, byte by byte: a restore cut short may
    // have put back part of a counter. Those not at their first value are to be restored.
    int Finish() {
        const uint32_t counter = fileFormat.usageOffset;
        for (const auto& [key, place] : places) {
            for (uint32_t i = 0; i < 4; ++i) {
                bool onChain = false;
                for (uint32_t value : place.chain) {
                    onChain = onChain || uint8_t(value >> (8 * i)) == place.disk[i];
                }
                if (!onChain) {
                    return RefusePlace(NotAsOnDisk, key.first, key.second + counter + i);
                }
            }
            if (ReadU32(place.disk) != place.chain.front()) {
                ++check_->toRestore;
            }
        }
        return 1;
    }

    LineReader lines_;
    const char* basePath_;
    UndoCheck* check_;
    std::string line_;
};

// Whether the undo file ends with the end line of its run. One that cannot be opened is being
// written (Windows keeps others out of it then) or cannot be read: no end line either way.
bool UndoFileEnded(const char* basePath) {
    platform::SystemError error;
    platform::FileHandle handle = platform::OpenExisting(
        UndoFileName(basePath).c_str(), platform::Access::Read, platform::Share::All, &error);
    if (handle == platform::InvalidHandle) {
        return false;
    }
    char tail[64];
    int64_t size = 0;
    uint32_t got = 0;
    bool read = platform::FileSize(handle, &size, &error) &&
                platform::SeekFromStart(handle, size > int64_t(sizeof tail) ? size - 64 : 0) &&
                platform::ReadBytes(handle, tail, sizeof tail, &got);
    platform::CloseFile(handle, &error);  // only read: nothing to flush
    std::string_view text(tail, read ? got : 0);
    if (!text.ends_with("\n")) {
        return false;
    }
    text.remove_suffix(text.ends_with("\r\n") ? 2 : 1);
    size_t start = text.rfind('\n');
    return text.substr(start == std::string_view::npos ? 0 : start + 1).starts_with(EndOfRun);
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
    return !error.missing;
}

bool UndoCanRecordName(const char* basePath) {
    for (const char* c = basePath; *c != '\0'; ++c) {
        if (uint8_t(*c) < 0x20 || *c == 0x7F) {
            return false;
        }
    }
    return true;
}

std::string RestoreCommand(const char* basePath) {
    std::string_view name(basePath);
#ifdef _WIN32
    // cmd.exe: a name with a space or one of its own characters goes in double quotes, which a
    // Windows name cannot hold.
    bool plain = !name.empty() && name.find_first_of(" &()[]{}^=;!'+,`~%") == name.npos;
    std::string quoted = plain ? std::string(name) : "\"" + std::string(name) + "\"";
#else
    // A POSIX shell: single quotes, each quote in the name closed, escaped and opened again.
    bool plain = !name.empty() && name.find_first_not_of(
                                      "abcdefghijklmnopqrstuvwxyz"
                                      "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789_./:@%+,=-") == name.npos;
    std::string quoted = plain ? std::string(name) : "'";
    for (char c : plain ? std::string_view() : name) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    quoted += plain ? "" : "'";
#endif
    return "orvane " + quoted + " /R";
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
    const uint32_t counter = fileFormat.usageOffset;
    uint32_t before[2], after[2];
    std::string copies;
    for (int copy = 0; copy < 2; ++copy) {
        uint16_t extent;
        LargeOffset inExtent;
        if (!LocatePairCopy(pair, copy, &extent, &inExtent) ||
            !ReadCopy(extent, inExtent, diskBytes)) {
            return JournalFailed("read the pair for the");
        }
        if (!AppendCopy(copies, copy, extent, inExtent, images.image[copy])) {
            fprintf(stderr,
                    "Failed to record the pair in undo file <%s>: on disk it differs from what "
                    "was read in more than its usage counter. Nothing more will be written to the "
                    "file set.\n",
                    journal.name.c_str());
            journal.failed = true;
            return 0;
        }
        before[copy] = ReadU32(diskBytes + counter);
        after[copy] = ReadU32(images.image[copy] + counter);
    }
    const uint32_t number = journal.records + 1;
    std::string lines = RecordTitle(number, pair, before, after) + "\n" + copies;
    std::string text = WithLineEnds(lines) +
                       Printed("end of record %lu, crc32 %08lx", (unsigned long)number,
                               (unsigned long)Crc32(0, lines)) +
                       LineEnd;
    if ((journal.handle == platform::InvalidHandle && !CreateJournal()) || !WriteDurably(text)) {
        return 0;
    }
    ++journal.records;
    return 1;
}

bool EndUndoJournal() {
    if (journal.handle == platform::InvalidHandle) {
        return false;
    }
    // After a failed write the file may end inside a record: nothing more goes after it.
    if (journal.records > 0 && !journal.failed) {
        WriteDurably(std::string(EndOfRun) + std::to_string(journal.records) + LineEnd);
    }
    platform::SystemError error;
    platform::CloseFile(journal.handle, &error);  // every line was flushed as it was written
    journal.handle = platform::InvalidHandle;
    if (journal.records == 0) {
        RemoveUndoFile(journal.basePath.c_str());
    }
    return journal.records > 0;
}

bool UndoRunInProgress(const char* basePath) {
    platform::SystemError error;
    platform::FileHandle handle =
        platform::OpenExisting(basePath, platform::Access::Read, platform::Share::None, &error);
    if (handle != platform::InvalidHandle) {
        platform::CloseFile(handle, &error);  // only read: nothing to flush
        return false;
    }
    return error.inUse && UndoFileExists(basePath) && !UndoFileEnded(basePath);
}

int CheckUndoFile(const char* basePath, UndoCheck* check) {
    *check = {};
    places.clear();
    checkedBase = basePath;
    std::string name = UndoFileName(basePath);
    platform::SystemError error;
    platform::FileHandle handle =
        platform::OpenExisting(name.c_str(), platform::Access::Read, platform::Share::Read, &error);
    if (handle == platform::InvalidHandle) {
        fprintf(stderr, "Undo file <%s> cannot be read, Status Code %lu, %sNothing was written.\n",
                name.c_str(), (unsigned long)error.code, error.text);
        return 0;
    }
    int result = UndoReader(handle, basePath, check).Read();
    platform::CloseFile(handle, &error);  // only read: nothing to flush
    return result;
}

int RestoreUndoRecords() {
    const uint32_t counter = fileFormat.usageOffset;
    for (const auto& [key, place] : places) {
        if (ReadU32(place.disk) == place.chain.front()) {
            continue;
        }
        uint8_t before[4];
        WriteU32(before, place.chain.front());
        platform::FileHandle handle = fileSet.extentHandles[key.first];
        uint32_t put = 0;
        if (!platform::SeekFromStart(handle, key.second + counter) ||
            !platform::WriteBytes(handle, before, 4, &put)) {
            return RefusePlace(
                "Failed to restore from <%s>: %s at offset %lld could not be written. The "
                "undo file is kept; run /R again.\n",
                key.first, key.second + counter);
        }
    }
    // Every file, written now or not: a restore cut short before may have written it.
    for (uint16_t k = 0; k < fileSet.extentCount; ++k) {
        if (!platform::FlushFile(fileSet.extentHandles[k])) {
            char file[MaxPathLength];
            ExtentFileName(checkedBase.c_str(), k, file);
            fprintf(stderr,
                    "Failed to restore from <%s>: %s could not be flushed. The undo file is kept; "
                    "run /R again.\n",
                    UndoFileName(checkedBase.c_str()).c_str(), file);
            return 0;
        }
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

void ResetUndoJournal() {
    if (journal.handle != platform::InvalidHandle) {
        platform::SystemError error;
        platform::CloseFile(journal.handle, &error);  // records were flushed as they were written
    }
    journal = {};
    places.clear();
    checkedBase.clear();
}

}  // namespace fileio
