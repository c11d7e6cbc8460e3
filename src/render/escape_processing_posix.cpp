#include "render/escape_processing.h"

namespace tui {

// Terminals here interpret escape sequences without being asked.
void enableEscapeProcessing() {}

}  // namespace tui
