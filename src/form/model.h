#pragma once

// The interactive form's state (model) and its three operations: Init and
// Update (form behaviour over time) and View (the screen text).

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "form/styles.h"
#include "runtime/textfield.h"
#include "terminal/message.h"

namespace plyfold {

// The side effects a submit needs, passed in so Update can be driven by tests.
struct FormServices {
  // Asks before the root directory "/" is read; true goes on.
  std::function<bool()> confirmRootDirectory;
  // Runs the job: dir, fileType, outputFile, removeSpaces.
  std::function<Error(const std::string&, const std::string&, const std::string&, bool)>
      concatenateFiles;
  // The local date and time now, for the default output name.
  std::function<std::tm()> localTime;
};

struct model {
  static constexpr int kFieldCount = 3;

  std::array<tui::TextField, kFieldCount> inputs;  // directory, extension, output
  std::int64_t currentInput = 0;                   // 0..2 a field; 3 the toggle position
  Error err;                                       // the job's error, if it failed
  bool done = false;                               // the job has run
  bool removeSpaces = false;                       // "Remove extra spaces" is on
  // Update has asked the runtime to quit (esc, ctrl+c, a submit or a declined
  // confirmation): keys that arrive before the run ends are ignored, so keys
  // typed while the job ran cannot start it a second time.
  bool quitRequested = false;

  // Shared, read-only after start-up; not part of the form's own state.
  const SharedStyles* styles = nullptr;
  std::shared_ptr<FormServices> services;

  tui::Cmd Init() const;
  std::pair<model, tui::Cmd> Update(const tui::Msg& msg) const;
  std::string View() const;
};

// Hands a message to the three fields in order and combines their commands.
tui::Cmd updateInputs(model& m, const tui::Msg& msg);

// The form's first state: three empty fields, the directory field focused.
model initialModel(const SharedStyles& styles, std::shared_ptr<FormServices> services);

}  // namespace plyfold
