// The form's behaviour over time: the start of blinking, the form keys
// (focus moves, the option, quit, submit) and handing everything else to the
// text fields.

#include <cstdio>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "form/model.h"

namespace plyfold {
namespace {

// "output_YYYYMMDD_HHMMSS.txt" for the given local time.
std::string defaultOutputName(const std::tm& time) {
  char text[64];
  std::snprintf(text, sizeof text, "output_%04d%02d%02d_%02d%02d%02d.txt", time.tm_year + 1900,
                time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
  return text;
}

// Moves the focus one step (wrapping through the toggle position) and gives
// every field its focus and styles for the new position.
tui::Cmd moveFocus(model& m, int step) {
  m.currentInput += step;
  if (m.currentInput > model::kFieldCount) m.currentInput = 0;
  if (m.currentInput < 0) m.currentInput = model::kFieldCount;
  std::vector<tui::Cmd> commands;
  for (int i = 0; i < model::kFieldCount; ++i) {
    tui::TextField& field = m.inputs[i];
    if (i == m.currentInput) {
      commands.push_back(field.focus());
      field.promptStyle = m.styles->focusedStyle;
      field.textStyle = m.styles->focusedStyle;
    } else {
      field.blur();
      field.promptStyle = m.styles->noStyle;
      field.textStyle = m.styles->noStyle;
    }
  }
  return tui::batch(std::move(commands));
}

// Runs the job with the fields' values and the defaults, inside this Update.
tui::Cmd submit(model& m) {
  m.quitRequested = true;
  const std::string typedDir = m.inputs[0].value();
  const std::string dir = typedDir.empty() ? std::string(".") : typedDir;
  if (dir == "/" && !m.services->confirmRootDirectory()) return tui::quit();
  const std::string typedOutput = m.inputs[2].value();
  const std::string outputFile =
      typedOutput.empty() ? defaultOutputName(m.services->localTime()) : typedOutput;
  const std::string fileType = m.inputs[1].value();
  m.err = m.services->concatenateFiles(dir, fileType, outputFile, m.removeSpaces);
  m.done = true;
  return tui::quit();
}

}  // namespace

tui::Cmd model::Init() const { return tui::TextField::initialBlink(); }

std::pair<model, tui::Cmd> model::Update(const tui::Msg& msg) const {
  model m = *this;
  const auto* key = std::get_if<tui::KeyMsg>(&msg);
  if (!key) {
    tui::Cmd command = updateInputs(m, msg);
    return {std::move(m), std::move(command)};
  }
  if (m.quitRequested) return {std::move(m), tui::Cmd{}};

  const std::string name = key->name();
  const bool atToggle = m.currentInput == kFieldCount;
  tui::Cmd command;
  if (name == " ") {
    if (atToggle) m.removeSpaces = !m.removeSpaces;
  } else if (name == "esc" || name == "ctrl+c") {
    m.quitRequested = true;
    command = tui::quit();
  } else if (name == "tab" || name == "down") {
    command = moveFocus(m, 1);
  } else if (name == "enter") {
    command = atToggle ? submit(m) : moveFocus(m, 1);
  } else if (name == "up" || name == "shift+tab") {
    command = moveFocus(m, -1);
  } else {
    command = updateInputs(m, msg);
  }
  return {std::move(m), std::move(command)};
}

tui::Cmd updateInputs(model& m, const tui::Msg& msg) {
  std::vector<tui::Cmd> commands;
  for (auto& field : m.inputs) {
    auto [next, command] = field.update(msg);
    field = std::move(next);
    commands.push_back(std::move(command));
  }
  return tui::batch(std::move(commands));
}

}  // namespace plyfold
