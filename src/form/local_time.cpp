#include "form/local_time.h"

#include <time.h>

namespace plyfold {

std::tm localTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // The thread-safe forms of localtime: POSIX's and the Microsoft C runtime's, arguments swapped.
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

}  // namespace plyfold
