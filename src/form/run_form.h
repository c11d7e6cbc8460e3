#pragma once

// Runs the interactive form on the terminal until it quits.

#include <functional>
#include <istream>
#include <ostream>

#include "base/error.h"
#include "form/styles.h"

namespace plyfold {

// Asks the root-directory question on the given streams; true confirms.
using ConfirmRoot = std::function<bool(std::istream& in, std::ostream& out)>;

// Returns an error only when the terminal run itself fails; a failed job or a
// declined confirmation inside the form is not an error of the run.
Error runForm(const SharedStyles& styles, const ConfirmRoot& confirmRootDirectory);

}  // namespace plyfold
