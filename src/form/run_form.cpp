#include "form/run_form.h"

namespace plyfold {

// Temporary until the terminal runtime lands.
Error runForm(const SharedStyles&, const ConfirmRoot&) {
  return std::string("interactive mode is not available in this build");
}

}  // namespace plyfold
