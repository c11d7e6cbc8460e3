#include "cli/run.h"

#include <signal.h>

#include <functional>

#include "cli/action.h"
#include "cli/completion.h"
#include "cli/confirm_root.h"
#include "cli/stoppable_job.h"
#include "cli/unbuffered_input.h"
#include "concat/concatenate.h"
#include "form/run_form.h"

namespace plyfold {

namespace {

// Runs job with a write past the largest file the process may write (ulimit -f) failing with
// EFBIG instead of ending the process by SIGXFSZ without a word: direct mode's job then reports
// it, as it reports a full disk. (The form's terminal handling takes that signal itself.)
Error withFileSizeLimitAsFailure(const std::function<Error()>& job) {
#ifdef SIGXFSZ
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous {};
  const bool ignored = sigaction(SIGXFSZ, &ignore, &previous) == 0;
  Error result = job();
  if (ignored) sigaction(SIGXFSZ, &previous, nullptr);
  return result;
#else
  // No such signal (Windows): a write past a limit fails by itself.
  return job();
#endif
}

}  // namespace

int runPlyfold(const std::vector<std::string>& args, const SharedStyles& styles, MessageStream& out,
               MessageStream& err) {
  if (isCompletionRequest(args)) {
    // Candidates for the shell to read, not a message: names go out as they are.
    out << completionReply(args, *makeSystemFileSystem());
    return 0;
  }

  UnbufferedInput standardInputBuffer(0);
  std::istream standardInput(&standardInputBuffer);

  ActionServices services;
  services.confirmRootDirectory = [&] { return confirmRootDirectory(standardInput, out); };
  // Direct mode's job; the form runs its own, under the terminal runtime's signal handling.
  services.concatenateFiles = [](const std::string& dir, const std::string& fileType,
                                 const std::string& outputFile, bool removeSpaces) {
    return withFileSizeLimitAsFailure([&] {
      return runStoppableJob([&](const StopRequest& stop) {
        return concatenateFilesWithStop(dir, fileType, outputFile, removeSpaces, stop);
      });
    });
  };
  services.runForm = [&] { return runForm(styles, confirmRootDirectory); };
  return executeRootCmd(args, out, err, services);
}

}  // namespace plyfold
