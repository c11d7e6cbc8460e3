#pragma once

// Starting a thread that nobody waits for: the runtime's commands and key reader.

#include <functional>

namespace tui {

// Runs `body` on a new thread of its own and returns at once. Throws std::system_error when no
// thread can be started, as std::thread does. On Windows the thread is a plain system thread:
// the C++ library's detached threads there (MinGW's POSIX-threads layer) can hand a new thread
// the bookkeeping of one that is ending, so the new one may start without its work or crash.
void startDetachedThread(std::function<void()> body);

}  // namespace tui
