#pragma once

// The form's shared styles and pre-rendered buttons, made once at start-up
// (before the command line is looked at, in every mode) and only read after.

#include <string>

#include "render/style.h"

namespace plyfold {

struct SharedStyles {
  tui::Renderer renderer{tui::ColorProfile::NoColor};
  tui::Style focusedStyle;
  tui::Style blurredStyle;
  tui::Style noStyle;
  tui::Style helpStyle;
  std::string focusedButton;
  std::string blurredButton;
};

// Makes the styles in their fixed order; making focusedButton is the run's
// first styled output, which chooses the colour profile for the whole run.
SharedStyles makeSharedStyles();

// The same values for a given colour profile, without looking at the
// environment or the terminal (and without touching the console's mode).
SharedStyles makeSharedStyles(tui::ColorProfile profile);

}  // namespace plyfold
