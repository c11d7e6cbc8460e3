#include "form/styles.h"

namespace plyfold {

// Temporary: no colours until the renderer and the profile choice land.
SharedStyles makeSharedStyles() {
  SharedStyles s;
  s.focusedButton = "[ Submit ]";
  s.blurredButton = "[ Submit ]";
  return s;
}

}  // namespace plyfold
