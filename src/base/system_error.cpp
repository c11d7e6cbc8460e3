/*
 * Joins operation, path and reason into one line; the overload taking a code looks up its reason
 * first.
 */
#include "base/system_error.h"

namespace plyfold {

std::string failedOperation(std::string_view operation, std::string_view path,
                            std::string_view reason) {
  std::string text;
  // The 3 counts the space, the colon and the second space.
  text.reserve(operation.size() + path.size() + reason.size() + 3);
  text += operation;
  text += ' ';
  text += path;
  text += ": ";
  text += reason;
  return text;
}

std::string failedOperation(std::string_view operation, std::string_view path,
                            SystemErrorCode code) {
  return failedOperation(operation, path, systemErrorReason(code));
}

}  // namespace plyfold
