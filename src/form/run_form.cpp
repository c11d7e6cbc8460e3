#include "form/run_form.h"

#include <memory>

#include "concat/concatenate.h"
#include "form/local_time.h"
#include "form/model.h"
#include "runtime/runtime.h"
#include "terminal/terminal.h"

namespace plyfold {

Error runForm(const SharedStyles& styles, const ConfirmRoot& confirmRootDirectory) {
  tui::Runtime runtime(tui::systemTerminal());

  auto services = std::make_shared<FormServices>();
  // The question is asked from inside Update: the runtime gives the terminal
  // back in line mode for it and takes it again afterwards.
  services->confirmRootDirectory = [&runtime, &confirmRootDirectory] {
    bool confirmed = false;
    runtime.suspendWhile([&](std::istream& in, std::ostream& out) {
      confirmed = confirmRootDirectory(in, out);
      out.flush();
    });
    return confirmed;
  };
  services->concatenateFiles = concatenateFiles;
  services->localTime = localTimeNow;

  model state = initialModel(styles, services);
  return runtime.run(tui::programFor(state));
}

}  // namespace plyfold
