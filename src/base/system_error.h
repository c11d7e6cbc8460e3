#pragma once

// A system error as one line of text, the same way in every module.

#include <string>
#include <string_view>

namespace plyfold {

#if defined(_WIN32)
using SystemErrorCode = unsigned long;  // a DWORD from GetLastError
#else
using SystemErrorCode = int;  // an errno value
#endif

// The system's own wording for an error code, without its line break. On Linux it is not
// translated, whatever the locale; on Windows it is the system's message in UTF-8.
std::string systemErrorText(SystemErrorCode code);

// The wording as a reason inside a sentence. On Linux, "No such file or directory" becomes "no
// such file or directory" (a word in capitals keeps them); Windows' sentences stay as they are.
std::string systemErrorReason(SystemErrorCode code);

// "<operation> <path>: <reason>", the form of every failed file operation.
std::string failedOperation(std::string_view operation, std::string_view path,
                            std::string_view reason);
std::string failedOperation(std::string_view operation, std::string_view path,
                            SystemErrorCode code);

// The reason of an operation that a stop ended before or while it waited, as POSIX systems
// word EINTR, on every system.
inline constexpr char kInterrupted[] = "interrupted system call";

}  // namespace plyfold
