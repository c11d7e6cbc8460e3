#include "form/styles.h"

#include <functional>

#include "render/color_profile.h"
#include "render/escape_processing.h"

namespace plyfold {
namespace {

constexpr int kFocusedColor = 205;
constexpr int kBlurredColor = 240;
constexpr int kHelpColor = 241;

// Makes the values in their fixed order. `firstStyledRender` runs just before
// focusedButton is rendered, the run's first styled output, and yields the
// profile that every later rendering uses.
SharedStyles makeInOrder(const std::function<tui::ColorProfile()>& firstStyledRender) {
  SharedStyles s;
  s.focusedStyle = tui::Style().foreground(kFocusedColor);
  s.blurredStyle = tui::Style().foreground(kBlurredColor);
  s.noStyle = tui::Style();
  s.renderer = tui::Renderer(firstStyledRender());
  s.focusedButton = s.renderer.render(s.focusedStyle, "[ Submit ]");
  s.blurredButton = "[ " + s.renderer.render(s.blurredStyle, "Submit") + " ]";
  s.helpStyle = tui::Style().foreground(kHelpColor);
  return s;
}

}  // namespace

SharedStyles makeSharedStyles() {
  return makeInOrder([] {
    const tui::ColorProfile profile =
        tui::chooseColorProfile(tui::processEnvironment(), tui::gatherTerminalFacts());
    tui::enableEscapeProcessing();
    return profile;
  });
}

SharedStyles makeSharedStyles(tui::ColorProfile profile) {
  return makeInOrder([profile] { return profile; });
}

}  // namespace plyfold
