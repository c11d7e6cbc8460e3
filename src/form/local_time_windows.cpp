/*
 * Turns the current time into local calendar fields through localtime_s.
 */
#include <time.h>

#include "form/local_time.h"

namespace plyfold {

std::tm localTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  return local;
}

}  // namespace plyfold
