#pragma once

// Test helper: a mouse message spelled out ("mouse press left 3,4 ctrl"), so tables of
// expected messages stay readable.

#include <string>

#include "terminal/message.h"

namespace tui::test_support {

inline std::string describeMouse(const MouseMsg& mouse) {
  static constexpr const char* kActions[] = {"press", "release", "motion"};
  static constexpr const char* kButtons[] = {"none",     "left",      "middle",    "right",
                                             "wheelup",  "wheeldown", "wheelleft", "wheelright",
                                             "backward", "forward",   "other"};
  std::string out = std::string("mouse ") + kActions[static_cast<int>(mouse.action)] + " " +
                    kButtons[static_cast<int>(mouse.button)] + " " + std::to_string(mouse.x) + "," +
                    std::to_string(mouse.y);
  if (mouse.ctrl) out += " ctrl";
  if (mouse.alt) out += " alt";
  if (mouse.shift) out += " shift";
  return out;
}

}  // namespace tui::test_support
