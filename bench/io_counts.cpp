// Writing and reading the counts file of the preloaded counting library.
#include "bench/io_counts.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace bench {
namespace {

// Each entry pairs the name a counter has in the text with the CallCounts member it holds, so
// writing and reading share one table.
struct Field {
    const char* name;
    uint64_t CallCounts::*member;
};

// The order here is the order of the lines within each scope. Names must hold no whitespace and
// stay under 16 characters, because ReadCounts reads each word with %15s.
constexpr Field Fields[] = {
    {"open", &CallCounts::open},
    {"open_failed", &CallCounts::openFailed},
    {"seek", &CallCounts::seek},
    {"read", &CallCounts::read},
    {"write", &CallCounts::write},
    {"fsync", &CallCounts::fsync},
    {"close", &CallCounts::close},
    {"bytes_read", &CallCounts::bytesRead},
    {"bytes_written", &CallCounts::bytesWritten},
    {"hint", &CallCounts::hint},
    {"bytes_hinted", &CallCounts::bytesHinted},
};
// This is the number of counters per scope. With the two scopes, ReadCounts expects this many
// times two matched lines.
constexpr size_t FieldCount = sizeof Fields / sizeof Fields[0];

struct Scope {
    const char* name;
    CallCounts IoCounts::*member;
};

constexpr Scope Scopes[] = {{"files", &IoCounts::files}, {"stdout", &IoCounts::output}};

}  // namespace

// Scopes are written files first, one counter per line, e.g. "files open 12\n". Writing stops at
// the first line that does not wholly fit, so the returned length covers whole lines only, even
// though snprintf may leave a cut line after them.
size_t FormatCounts(const IoCounts& counts, char* text, size_t capacity) {
    size_t length = 0;
    for (const Scope& scope : Scopes) {
        for (const Field& field : Fields) {
            int put = snprintf(text + length, capacity - length, "%s %s %" PRIu64 "\n", scope.name,
                               field.name, (counts.*scope.member).*field.member);
            // A negative result is an encoding error. A result equal to the room left means the
            // line and its NUL did not fit, e.g. a 20-character line with 20 bytes left.
            if (put < 0 || size_t(put) >= capacity - length) {
                return length;
            }
            length += size_t(put);
        }
    }
    return length;
}

// *counts is reset only once the file opens, so a missing file leaves it as it was. Each parsed
// line is matched against every scope and counter name, and unknown names are ignored.
bool ReadCounts(const std::string& path, IoCounts* counts) {
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) {
        return false;
    }
    *counts = {};
    size_t found = 0;
    char scopeName[16], fieldName[16];
    uint64_t value = 0;
    // Reading stops at the first line that does not give all three fields, e.g. a non-numeric
    // value or end of file.
    while (fscanf(file, "%15s %15s %" SCNu64, scopeName, fieldName, &value) == 3) {
        for (const Scope& scope : Scopes) {
            for (const Field& field : Fields) {
                if (strcmp(scope.name, scopeName) == 0 && strcmp(field.name, fieldName) == 0) {
                    (counts->*scope.member).*field.member = value;
                    ++found;
                }
            }
        }
    }
    fclose(file);
    // True only when the matched lines number the two scopes times FieldCount.
    return found == FieldCount * (sizeof Scopes / sizeof Scopes[0]);
}

}  // namespace bench
