#include <time.h>

#include "form/local_time.h"

namespace plyfold {

std::tm localTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace plyfold
