#pragma once

// The local date and time now, for the default output file name.

#include <ctime>

namespace plyfold {

std::tm localTimeNow();

}  // namespace plyfold
