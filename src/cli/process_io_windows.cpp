#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include "base/utf.h"
#include "cli/process_io.h"

namespace plyfold {

std::vector<std::string> commandLineArguments(int argc, char* argv[]) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    // Without the wide command line, the C runtime's split is the best there is.
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
  }
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) {
    arguments.push_back(
        utf16ToUtf8(reinterpret_cast<const char16_t*>(wide[i]), LoneSurrogates::kKeep));
  }
  LocalFree(wide);
  return arguments;
}

}  // namespace plyfold
