/*
 * Passes the body to a system thread as a heap copy, owned by that thread once CreateThread
 * succeeds.
 */
#include <windows.h>

#include <memory>
#include <system_error>
#include <utility>

#include "runtime/detached_thread.h"

namespace tui {
namespace {

DWORD WINAPI runBody(void* parameter) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
  (*body)();
  return 0;
}

}  // namespace

void startDetachedThread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  const HANDLE thread = CreateThread(nullptr, 0, runBody, owned.get(), 0, nullptr);
  // No thread took the body, so `owned` still frees it.
  if (thread == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateThread");
  }
  owned.release();  // the thread deletes it
  // Closing the handle does not end the thread.
  CloseHandle(thread);
}

}  // namespace tui
