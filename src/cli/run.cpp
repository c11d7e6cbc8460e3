#include "cli/run.h"

#include <iostream>

#include "cli/action.h"
#include "cli/completion.h"
#include "cli/confirm_root.h"
#include "cli/unbuffered_input.h"
#include "concat/concatenate.h"
#include "form/run_form.h"

namespace plyfold {

int runPlyfold(const std::vector<std::string>& args, const SharedStyles& styles) {
  if (isCompletionRequest(args)) {
    std::cout << completionReply(args, *makeSystemFileSystem());
    return 0;
  }

  UnbufferedInput standardInputBuffer(0);
  std::istream standardInput(&standardInputBuffer);

  ActionServices services;
  services.confirmRootDirectory = [&] { return confirmRootDirectory(standardInput, std::cout); };
  services.concatenateFiles = concatenateFiles;
  services.runForm = [&] { return runForm(styles, confirmRootDirectory); };
  return executeRootCmd(args, std::cout, std::cerr, services);
}

}  // namespace plyfold
