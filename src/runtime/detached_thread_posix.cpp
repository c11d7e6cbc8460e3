#include <thread>
#include <utility>

#include "tui/detached_thread.h"

namespace tui {

void startDetachedThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

}  // namespace tui
