// How a test names a fault for the fault-injecting program (in ORVANE_FAULT): "write:3" fails the
// third write, "short-read:2" cuts the second read short, "crash-write:4" dies after the fourth.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/fault_injection.h"

namespace hardening {

using platform::faults::Effect;
using platform::faults::Operation;

inline constexpr Operation Operations[] = {Operation::Open,  Operation::Size,  Operation::Seek,
                                           Operation::Read,  Operation::Write, Operation::Flush,
                                           Operation::Close, Operation::Remove};

inline const char* OperationName(Operation operation) {
    switch (operation) {
        case Operation::Open:
            return "open";
        case Operation::Size:
            return "size";
        case Operation::Seek:
            return "seek";
        case Operation::Read:
            return "read";
        case Operation::Write:
            return "write";
        case Operation::Flush:
            return "flush";
        case Operation::Close:
            return "close";
        case Operation::Remove:
            return "remove";
    }
    return "";
}

struct Fault {
    Operation operation = Operation::Open;
    uint32_t n = 0;  // 0: none
    Effect effect = Effect::None;
};

inline std::string FaultText(const Fault& fault) {
    const char* prefix = fault.effect == Effect::Short   ? "short-"
                         : fault.effect == Effect::Crash ? "crash-"
                                                         : "";
    return prefix + std::string(OperationName(fault.operation)) + ":" + std::to_string(fault.n);
}

}  // namespace hardening
