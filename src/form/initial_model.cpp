#include <utility>

#include "form/model.h"

namespace plyfold {
namespace {

constexpr int kFieldCharLimit = 256;
constexpr int kPlaceholderColor = 240;

constexpr const char* kPlaceholders[model::kFieldCount] = {
    "Directory (e.g., ., default is current directory)",
    "File extension (e.g., .dart)",
    "Output file (optional, default is output_<timestamp>.txt)",
};

}  // namespace

model initialModel(const SharedStyles& styles, std::shared_ptr<FormServices> services) {
  model m;
  m.styles = &styles;
  m.services = std::move(services);
  for (int i = 0; i < model::kFieldCount; ++i) {
    tui::TextField& field = m.inputs[i];
    field.prompt = "> ";
    field.placeholder = kPlaceholders[i];
    field.charLimit = kFieldCharLimit;
    field.placeholderStyle = tui::Style().foreground(kPlaceholderColor);
    field.cursorStyle = tui::Style().reverse();
  }
  // The directory field starts focused but keeps its plain prompt and text
  // styles until the focus comes back to it. The blinking is started by Init,
  // so the focus command is not needed here.
  (void)m.inputs[0].focus();
  return m;
}

}  // namespace plyfold
