#pragma once

// The command line run against the real console, job and form.

#include <string>
#include <vector>

#include "base/message_stream.h"
#include "form/styles.h"

namespace plyfold {

// Parses args (the process arguments after the program name) and runs the
// help, the flag-error report or the action, with messages on `out` and `err`
// (the process's standard streams), the concatenation job and the interactive
// form. The root confirmation reads standard input unbuffered, so nothing
// after the answer line is taken from it. A completion request
// (cli/completion.h) is answered on `out` instead, before any parsing. Returns
// the exit status.
int runPlyfold(const std::vector<std::string>& args, const SharedStyles& styles, MessageStream& out,
               MessageStream& err);

}  // namespace plyfold
