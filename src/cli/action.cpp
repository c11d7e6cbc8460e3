#include "cli/action.h"

#include "cli/root_command.h"
#include "flags/command.h"

namespace plyfold {

int runAction(Options options, const ActionServices& services, MessageStream& out) {
  // An empty directory means the current one (appended: assigning "." trips a false g++ 12
  // -Wrestrict warning).
  if (options.dir.empty()) options.dir.push_back('.');
  // Only the exact text "/" is the root: "//", "\" and "C:\" are not asked about.
  if (options.dir == "/" && !services.confirmRootDirectory()) return 0;

  if (!options.fileType.empty() && !options.outputFile.empty()) {
    if (const Error error = services.concatenateFiles(options.dir, options.fileType,
                                                      options.outputFile, options.removeSpaces)) {
      out << "Error: " << out.shown(*error) << "\n";
      return 1;
    }
    out << "File concatenation completed successfully!\n";
    return 0;
  }

  if (const Error error = services.runForm()) {
    out << "Error: " << out.shown(*error) << "\n";
    return 1;
  }
  return 0;
}

int executeRootCmd(const std::vector<std::string>& args, MessageStream& out, MessageStream& err,
                   const ActionServices& services) {
  const flags::Execution execution = flags::execute(rootCmd, args, out, err);
  switch (execution.outcome) {
    case flags::Execution::Outcome::FlagError:
      err.flush();
      out << out.shown(execution.message) << "\n";
      return 1;
    case flags::Execution::Outcome::HelpShown:
      return 0;
    case flags::Execution::Outcome::Run:
      break;
  }
  // Positional arguments are accepted and ignored.
  return runAction({dir, fileType, outputFile, removeSpaces}, services, out);
}

}  // namespace plyfold
