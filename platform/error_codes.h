// Error numbers and their messages, shared by the run-time failure path and
// the engine's fatal-error report.
#ifndef PLATFORM_ERROR_CODES_H_
#define PLATFORM_ERROR_CODES_H_

#include <string_view>

namespace platform {

inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kNotEnoughMemory = 8;
// Another process holds a lock that was asked for.
inline constexpr int kLockTaken = 33;
inline constexpr int kDiskReadError = 100;
inline constexpr int kDiskWriteError = 101;
inline constexpr int kFileNotOpen = 103;

// The message of a system or run-time code ("File not found" for 2, "Disk
// write error" for 101, ...); empty for a code without one.
std::string_view RunTimeMessage(int code);

// Maps an errno value onto the numbering above.
int FromErrno(int err, int fallback);

}  // namespace platform

#endif  // PLATFORM_ERROR_CODES_H_
