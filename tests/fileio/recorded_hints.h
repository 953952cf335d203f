// Test double of the platform's read-ahead advice: every call is recorded instead of made.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/file_api.h"

struct RecordedHint {
    platform::FileHandle handle;
    int64_t offset;
    uint32_t length;
    friend bool operator==(const RecordedHint&, const RecordedHint&) = default;
    friend std::ostream& operator<<(std::ostream& out, const RecordedHint& hint) {
        return out << "{handle " << hint.handle << ", offset " << hint.offset << ", length "
                   << hint.length << "}";
    }
};

// The calls since the last clear, in order.
std::vector<RecordedHint>& RecordedHints();
