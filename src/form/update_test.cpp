/*
 * Drives the form's state machine without a terminal: named keys go through Update one at a time,
 * and the resulting state, the last command and the calls made to fake services are compared with
 * expectations. Most behaviour sits in a table whose rows each start from a new form; separate
 * tests cover the start of blinking, the command a focus move returns, and messages that are not
 * keys. Since Update returns a new state instead of changing the old one, each step has to carry
 * the returned model forward. No runtime runs here, so a command has an effect only where a test
 * calls it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "form/model.h"
#include "runtime/blink.h"
#include "terminal/testing/keys.h"

namespace plyfold {
namespace {

// The member order matters: table rows and the fake job fill this by position as directory,
// extension, output name, option.
struct JobCall {
  std::string dir, fileType, outputFile;
  bool removeSpaces;
  bool operator==(const JobCall&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in JobCall's namespace;
// without it a failed comparison would print the raw bytes.
void PrintTo(const JobCall& c, std::ostream* os) {
  *os << "{\"" << c.dir << "\", \"" << c.fileType << "\", \"" << c.outputFile << "\", "
      << c.removeSpaces << "}";
}

// Services that record what the submit asked for.
struct FakeServices {
  // Declines by default, so a row that expects a job on "/" has to set the answer to true.
  bool confirmAnswer = false;
  Error jobResult;
  int confirmCalls = 0;
  std::vector<JobCall> jobs;

  // The callbacks capture this object by pointer, and every copy of the model shares them. The
  // FakeServices must therefore outlive the models, which is why tests declare it first, and it
  // must not be moved once make() has been called.
  std::shared_ptr<FormServices> make() {
    auto services = std::make_shared<FormServices>();
    services->confirmRootDirectory = [this] {
      ++confirmCalls;
      return confirmAnswer;
    };
    services->concatenateFiles = [this](const std::string& dir, const std::string& fileType,
                                        const std::string& outputFile, bool removeSpaces) {
      // The call is recorded before the result is returned, so a job that fails still shows up in
      // the list.
      jobs.push_back({dir, fileType, outputFile, removeSpaces});
      return jobResult;
    };
    // A fixed clock makes the default output name predictable. tm_year counts from 1900 and tm_mon
    // from 0, so month 11 is December.
    services->localTime = [] {
      std::tm t{};
      t.tm_year = 2026 - 1900;
      t.tm_mon = 11;
      t.tm_mday = 16;
      t.tm_hour = 9;
      t.tm_min = 30;
      t.tm_sec = 5;
      return t;
    };
    return services;
  }
};

using tui::test_support::key;

// A form whose fields' blink periods run out at once, so a command can be run
// to see what it is without waiting for the clock.
model testModel(const SharedStyles& styles, FakeServices& services) {
  model m = initialModel(styles, services.make());
  for (auto& field : m.inputs) {
    // Ignores the requested duration and answers at once, reporting whether the period ran out
    // (true) or had been cancelled (false).
    field.blinkTimer = [](tui::BlinkPeriod& period, std::chrono::milliseconds) {
      return !period.canceled();
    };
  }
  return m;
}

// What a command is, told by the message it yields.
enum class CommandKind { None, Quit, Blink, Other };

// Finds the kind by running the command, so it must not be given one that waits on a real timer;
// testModel's fields do not. An empty command counts as None and is never called. A cancelled
// blink period still counts as Blink, because only the origin of the command matters here.
CommandKind kindOf(const tui::Cmd& command) {
  if (!command) return CommandKind::None;
  const tui::Msg msg = command();
  if (std::holds_alternative<tui::QuitMsg>(msg)) return CommandKind::Quit;
  if (std::holds_alternative<tui::BlinkMsg>(msg) ||
      std::holds_alternative<tui::BlinkCanceledMsg>(msg)) {
    return CommandKind::Blink;
  }
  return CommandKind::Other;
}

std::ostream& operator<<(std::ostream& os, CommandKind kind) {
  // Indexed by the enumerator's value, so the order must match CommandKind.
  const char* names[] = {"none", "quit", "blink", "other"};
  return os << names[static_cast<int>(kind)];
}

// Rows use designated initializers, which must follow the declaration order of these members; a
// new member needs a default if existing rows are to stay as they are.
struct UpdateCase {
  const char* title;
  std::vector<std::string> keys;
  // Expected after the keys:
  std::int64_t position;
  // The kind of the last key's command only; those of earlier keys are dropped without being run.
  CommandKind command;
  bool stylesSet = true;  // a focus move has given every field its styles
  std::vector<std::string> values = {"", "", ""};
  bool removeSpaces = false;
  std::vector<JobCall> jobs = {};
  bool done = false;
  Error err = std::nullopt;
  // Setup:
  bool confirmAnswer = false;
  // What the fake job returns; a row that sets it expects the same text in err, since submit
  // stores the result unchanged.
  Error jobResult = std::nullopt;
  int confirmCalls = 0;
};

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.title; }

// The fake clock's 2026-12-16 09:30:05 put through the default name format. It must be defined
// above kCases, whose rows copy it during static initialization, which runs from top to bottom.
const std::string kDefaultOutput = "output_20261216_093005.txt";

// Keys that type 257 letters into each field in turn.
std::vector<std::string> typedPastTheLimit() {
  std::vector<std::string> keys;
  for (const char* letter : {"a", "b", "c"}) {
    // One letter more than the limit of 256, so the last one has to be refused.
    keys.insert(keys.end(), 257, letter);
    keys.push_back("tab");
  }
  // Drops the tab after the third field, so the run ends at position 2 on a refused letter; with
  // it the focus would end on the toggle at 3.
  keys.pop_back();
  return keys;
}

// Positions run 0, 1, 2 for the fields and 3 for the toggle, wrapping at both ends: "up" from 0
// gives -1, which becomes 3, and "down" from 3 gives 4, which becomes 0. So "up", "enter" is the
// shortest way to submit. Rows on ignored keys add keys after the quit and expect None, because
// the last key must yield no command. A plain space is handled by the form itself, while "alt+ "
// has another name and falls through to the fields.
const UpdateCase kCases[] = {
    {.title = "start", .keys = {}, .position = 0, .command = CommandKind::None, .stylesSet = false},
    {.title = "down then up gives the first field focusedStyle",
     .keys = {"down", "up"},
     .position = 0,
     .command = CommandKind::Blink},
    {.title = "tab moves on", .keys = {"tab"}, .position = 1, .command = CommandKind::Blink},
    {.title = "up at the first field goes to the toggle",
     .keys = {"up"},
     .position = 3,
     .command = CommandKind::None},
    {.title = "shift+tab at the toggle goes to the output field",
     .keys = {"up", "shift+tab"},
     .position = 2,
     .command = CommandKind::Blink},
    {.title = "tab at the toggle goes to the first field",
     .keys = {"up", "tab"},
     .position = 0,
     .command = CommandKind::Blink},
    {.title = "down cycles through all positions",
     .keys = {"down", "down", "down", "down"},
     .position = 0,
     .command = CommandKind::Blink},
    {.title = "enter at an empty field moves on",
     .keys = {"enter"},
     .position = 1,
     .command = CommandKind::Blink},
    {.title = "enter at the output field moves to the toggle",
     .keys = {"enter", "enter", "enter"},
     .position = 3,
     .command = CommandKind::None},
    {.title = "space at a field changes nothing",
     .keys = {" "},
     .position = 0,
     .command = CommandKind::None,
     .stylesSet = false},
    {.title = "alt+space reaches the field",
     .keys = {"alt+ "},
     .position = 0,
     .command = CommandKind::Blink,
     .stylesSet = false,
     .values = {" ", "", ""}},
    {.title = "space at the toggle flips the option",
     .keys = {"up", " "},
     .position = 3,
     .command = CommandKind::None,
     .removeSpaces = true},
    {.title = "a second space flips it back",
     .keys = {"up", " ", " "},
     .position = 3,
     .command = CommandKind::None},
    {.title = "letters at the toggle change nothing",
     .keys = {"up", "x", "y"},
     .position = 3,
     .command = CommandKind::None},
    {.title = "letters at a field are typed",
     .keys = {"a", "b"},
     .position = 0,
     .command = CommandKind::Blink,
     .stylesSet = false,
     .values = {"ab", "", ""}},
    {.title = "editing keys reach the field",
     .keys = {"a", "b", "alt+ ", "c", "ctrl+w"},
     .position = 0,
     .command = CommandKind::Blink,
     .stylesSet = false,
     .values = {"ab ", "", ""}},
    {.title = "each field takes at most 256 characters",
     .keys = typedPastTheLimit(),
     .position = 2,
     .command = CommandKind::None,
     .values = {std::string(256, 'a'), std::string(256, 'b'), std::string(256, 'c')}},
    {.title = "esc quits",
     .keys = {"esc"},
     .position = 0,
     .command = CommandKind::Quit,
     .stylesSet = false},
    {.title = "ctrl+c quits",
     .keys = {"down", "ctrl+c"},
     .position = 1,
     .command = CommandKind::Quit},
    {.title = "submit with empty fields uses the defaults",
     .keys = {"up", "enter"},
     .position = 3,
     .command = CommandKind::Quit,
     .jobs = {{".", "", kDefaultOutput, false}},
     .done = true},
    {.title = "submit uses the values as typed",
     .keys = {"s", "r", "c", "tab", ".", "h", "tab", "o", "u", "t", "tab", " ", "enter"},
     .position = 3,
     .command = CommandKind::Quit,
     .values = {"src", ".h", "out"},
     .removeSpaces = true,
     .jobs = {{"src", ".h", "out", true}},
     .done = true},
    {.title = "root declined runs no job",
     .keys = {"/", "up", "enter"},
     .position = 3,
     .command = CommandKind::Quit,
     .values = {"/", "", ""},
     .confirmCalls = 1},
    {.title = "root confirmed runs the job on /",
     .keys = {"/", "up", "enter"},
     .position = 3,
     .command = CommandKind::Quit,
     .values = {"/", "", ""},
     .jobs = {{"/", "", kDefaultOutput, false}},
     .done = true,
     .confirmAnswer = true,
     .confirmCalls = 1},
    {.title = "only exactly / is asked about",
     .keys = {"/", "/", "up", "enter"},
     .position = 3,
     .command = CommandKind::Quit,
     .values = {"//", "", ""},
     .jobs = {{"//", "", kDefaultOutput, false}},
     .done = true},
    {.title = "a job error is kept with done",
     .keys = {"up", "enter"},
     .position = 3,
     .command = CommandKind::Quit,
     .jobs = {{".", "", kDefaultOutput, false}},
     .done = true,
     .err = "error creating output file: open out: permission denied",
     .jobResult = "error creating output file: open out: permission denied"},
    {.title = "keys after a submit are ignored",
     .keys = {"up", "enter", "enter", " ", "tab"},
     .position = 3,
     .command = CommandKind::None,
     .jobs = {{".", "", kDefaultOutput, false}},
     .done = true},
    {.title = "keys after esc are ignored",
     .keys = {"up", "esc", "enter"},
     .position = 3,
     .command = CommandKind::None},
    {.title = "keys after a declined root question are ignored",
     .keys = {"/", "up", "enter", "enter"},
     .position = 3,
     .command = CommandKind::None,
     .values = {"/", "", ""},
     .confirmCalls = 1},
};

class UpdateTable : public testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateTable, KeysGiveTheExpectedState) {
  const UpdateCase& c = GetParam();
  // A given profile keeps the result independent of the environment and the terminal.
  SharedStyles styles = makeSharedStyles(tui::ColorProfile::Ansi256);
  FakeServices services;
  services.confirmAnswer = c.confirmAnswer;
  services.jobResult = c.jobResult;
  model m = testModel(styles, services);

  tui::Cmd last;
  for (const auto& name : c.keys) {
    // A quit command is not acted on here, so later keys still reach Update; that is how the rows
    // on ignored keys test quitRequested.
    auto [next, command] = m.Update(key(name));
    m = std::move(next);
    last = std::move(command);
  }

  EXPECT_EQ(m.currentInput, c.position);
  for (int i = 0; i < model::kFieldCount; ++i) {
    SCOPED_TRACE("field " + std::to_string(i));
    EXPECT_EQ(m.inputs[i].value(), c.values[i]);
    // At position 3 this expects every field to be blurred, as no index equals it.
    EXPECT_EQ(m.inputs[i].focused(), i == c.position);
    // The first field starts focused but unstyled, so until a focus move even the focused field is
    // expected to have noStyle.
    const tui::Style& expected =
        c.stylesSet && i == c.position ? styles.focusedStyle : styles.noStyle;
    EXPECT_EQ(m.inputs[i].promptStyle, expected);
    EXPECT_EQ(m.inputs[i].textStyle, expected);
  }
  EXPECT_EQ(m.removeSpaces, c.removeSpaces);
  // Compares the number of calls as well as their arguments, so a job started twice fails the row.
  EXPECT_EQ(services.jobs, c.jobs);
  EXPECT_EQ(services.confirmCalls, c.confirmCalls);
  EXPECT_EQ(m.done, c.done);
  EXPECT_EQ(m.err, c.err);

  EXPECT_EQ(kindOf(last), c.command);
}

INSTANTIATE_TEST_SUITE_P(Form, UpdateTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<UpdateCase>& row) {
                           // Test names may hold only letters, digits and underscores, so other
                           // characters become '_': "ctrl+c quits" gives "ctrl_c_quits". Titles
                           // must still differ after this, as GoogleTest rejects duplicate names.
                           // The cast is needed because isalnum is undefined for negative char
                           // values.
                           std::string name;
                           for (char ch : std::string(row.param.title)) {
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

TEST(Update, InitStartsTheBlinkingOfTheFocusedField) {
  SharedStyles styles = makeSharedStyles(tui::ColorProfile::Ansi256);
  FakeServices services;
  model m = initialModel(styles, services.make());
  tui::Cmd init = m.Init();
  ASSERT_TRUE(init);
  // Runs the command by hand, as the runtime would, to get the message that is then given to
  // Update.
  tui::Msg msg = init();
  ASSERT_TRUE(std::holds_alternative<tui::InitialBlinkMsg>(msg));
  // Passed on by Update, it starts the first blink period of the directory field.
  int tagBefore = m.inputs[0].blinkTag();
  auto [next, command] = m.Update(msg);
  // A new period raises the field's tag by one. The returned command is only checked for presence:
  // this form keeps its real timer, so running it could wait.
  EXPECT_EQ(next.inputs[0].blinkTag(), tagBefore + 1);
  EXPECT_TRUE(command);
}

TEST(Update, FocusCommandIsTheFocusedFieldsBlinkPeriod) {
  SharedStyles styles = makeSharedStyles(tui::ColorProfile::Ansi256);
  FakeServices services;
  model m = testModel(styles, services);
  auto [next, command] = m.Update(key("tab"));
  ASSERT_TRUE(command);
  tui::Msg msg = command();
  auto* blink = std::get_if<tui::BlinkMsg>(&msg);
  ASSERT_NE(blink, nullptr);
  // The tag ties the message to field 1, where the tab moved the focus. It is read from the
  // returned model, since the one Update was called on is unchanged.
  EXPECT_EQ(blink->tag, next.inputs[1].blinkTag());
  EXPECT_TRUE(next.inputs[1].cursorShown());
}

TEST(Update, OtherMessagesGoToTheFocusedFieldOnly) {
  SharedStyles styles = makeSharedStyles(tui::ColorProfile::Ansi256);
  FakeServices services;
  model m = initialModel(styles, services.make());
  // A paste is not a KeyMsg, so Update skips the key handling and offers it to all three fields;
  // the focused directory field takes it.
  auto [pasted, ignored] = m.Update(tui::PasteMsg{"xyz", std::nullopt});
  EXPECT_EQ(pasted.inputs[0].value(), "xyz");
  // At the toggle position no field takes it, also after a submit.
  auto [atToggle, ignored2] = pasted.Update(key("up"));
  auto [after, ignored3] = atToggle.Update(tui::PasteMsg{"abc", std::nullopt});
  for (const auto& field : after.inputs) EXPECT_NE(field.value(), "abc");
}

}  // namespace
}  // namespace plyfold
