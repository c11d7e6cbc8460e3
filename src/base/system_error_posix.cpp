/*
 * Finds the wording of an errno value and lowers its first letter for use inside a sentence.
 */
#include <cstring>

#include "base/system_error.h"

namespace plyfold {

std::string systemErrorText(SystemErrorCode code) {
#if defined(__GLIBC__)
  const char* text = strerrordesc_np(code);
#else
  const char* text = std::strerror(code);
#endif
  // strerrordesc_np returns null for an unknown code, so 99999 becomes "error 99999".
  return text ? text : "error " + std::to_string(code);
}

std::string systemErrorReason(SystemErrorCode code) {
  std::string text = systemErrorText(code);
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace plyfold
