/*
 * Hands the body to a std::thread and detaches it immediately.
 */
#include <thread>
#include <utility>

#include "runtime/detached_thread.h"

namespace tui {

void startDetachedThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

}  // namespace tui
