// The fault-injection switch of test builds: one chosen call of the file interface fails as the
// system would make it fail, one transfer comes up short, or a write ends the process. Only
// orvane_platform_faulty has it.
#pragma once

#include <cstdint>

namespace platform::faults {

enum class Operation { Open, Size, Seek, Read, Write, Flush, Close, Remove };
inline constexpr int OperationCount = 8;

// What a call does. Short: a read delivers half the bytes asked for, as one that meets the end
// of the file; a write moves one byte and then fails, as on a disk that has just filled up.
// Every other operation fails for Short as for Fail. A flush is one asked for, or the one a close
// makes of a file written to (the backend's own record says which); a failed flush or close is
// reported after the real one has been done, a failed removal leaves the file in place.
// Crash: a write is made whole, then the process ends at once with CrashStatus, as if it had
// died there. Creating a file counts as an open.
enum class Effect { None, Fail, Short, Crash };
inline constexpr int CrashStatus = 99;

// The error code a failed call reports: an I/O error.
uint32_t InjectedErrorCode();

// Sets every count to 0; then the n-th call of the operation (counted from 1) takes the effect.
void Arm(Operation operation, uint32_t n, Effect effect);

// Sets every count to 0 and arms nothing.
void Reset();

// Calls of the operation since the last Arm or Reset.
uint32_t Calls(Operation operation);

}  // namespace platform::faults
