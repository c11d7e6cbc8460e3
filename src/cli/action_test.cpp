/*
 * Drives runAction and executeRootCmd with fake services, so no directory is read and no form
 * opens. A Recorder supplies the answers and logs the calls, string streams catch the output, and
 * the tests compare these with what they expect. The RunAction tests pass Options directly; the
 * ExecuteRootCmd tests start from command-line words and so go through the parsing of rootCmd as
 * well.
 */
#include "cli/action.h"

#include <gtest/gtest.h>

#include "base/testing/string_messages.h"
#include "cli/root_command.h"

namespace plyfold {

// Lets googletest print Options readably when a check fails. It is found by argument-dependent
// lookup, so it must stay in the namespace of Options and outside the unnamed one below.
void PrintTo(const Options& o, std::ostream* os) {
  *os << "{" << o.dir << "|" << o.fileType << "|" << o.outputFile << "|" << o.removeSpaces << "}";
}

namespace {

// Records what the action asked of the world.
struct Recorder {
  bool confirmAnswer = true;
  // Empty means success; a test sets text here to make the job fail.
  Error jobError;
  Error formError;

  int confirmCalls = 0;
  int formCalls = 0;
  std::vector<Options> jobs;
  // The counters alone could not show that the confirmation came before the job or the form.
  std::vector<std::string> events;  // order of the calls

  // The lambdas hold `this`, so the Recorder must outlive the services it returns. They read the
  // answers when called, not when built.
  ActionServices services() {
    ActionServices s;
    s.confirmRootDirectory = [this] {
      ++confirmCalls;
      events.push_back("confirm");
      return confirmAnswer;
    };
    s.concatenateFiles = [this](const std::string& d, const std::string& t, const std::string& o,
                                bool r) {
      // Stored in the field order of Options, so that jobs compare directly with the expected
      // rows.
      jobs.push_back({d, t, o, r});
      events.push_back("job");
      return jobError;
    };
    s.runForm = [this] {
      ++formCalls;
      events.push_back("form");
      return formError;
    };
    return s;
  }
};

// Must match the success line of runAction to the byte, line break included.
const std::string kDone = "File concatenation completed successfully!\n";

// The job needs both a file type and an output file; a row with only one of them expects the form.
// An empty directory is expected to reach the job as ".".
TEST(RunAction, ChoosesTheModeAndAsksOnlyForTheExactRoot) {
  const struct {
    Options options;
    std::vector<std::string> events;
    std::vector<Options> jobs;
  } cases[] = {
      {{"", ".dart", "all.txt", false}, {"job"}, {{".", ".dart", "all.txt", false}}},
      {{"src", ".dart", "all.txt", true}, {"job"}, {{"src", ".dart", "all.txt", true}}},
      {{"/", ".dart", "all.txt", false}, {"confirm", "job"}, {{"/", ".dart", "all.txt", false}}},
      {{"/", "", "", false}, {"confirm", "form"}, {}},
      {{"", ".dart", "", false}, {"form"}, {}},
      {{"src", "", "all.txt", true}, {"form"}, {}},
      {{"", "", "", false}, {"form"}, {}},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    StringMessages out;
    // The options are passed by value, so turning "" into "." leaves the row as written for the
    // failure message.
    const int status = runAction(c.options, recorder.services(), out);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(recorder.events, c.events) << ::testing::PrintToString(c.options);
    EXPECT_EQ(recorder.jobs, c.jobs);
    EXPECT_EQ(out.str(), c.jobs.empty() ? "" : kDone);
  }
  // Near misses of "/". They carry a file type and an output file, so the run goes to the fake job
  // without a question.
  for (std::string notRoot : {"//", "\\", "C:\\", "/.", " /", "./"}) {
    Recorder recorder;
    StringMessages out;
    runAction({notRoot, ".x", "o", false}, recorder.services(), out);
    EXPECT_EQ(recorder.confirmCalls, 0) << notRoot;
  }
}

TEST(RunAction, DeclinedRootEndsWithStatusZeroAndNothingElse) {
  // One row for each mode, since the question is asked before the mode is chosen and a refusal
  // must stop both.
  for (const Options& options :
       {Options{"/", ".dart", "all.txt", false}, Options{"/", "", "", false}}) {
    Recorder recorder;
    recorder.confirmAnswer = false;
    StringMessages out;
    EXPECT_EQ(runAction(options, recorder.services(), out), 0);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"confirm"});
    EXPECT_EQ(out.str(), "");
  }
}

TEST(RunAction, ReportsJobAndRunErrorsWithStatusOne) {
  Recorder job;
  job.jobError = "error creating output file: open /x/y: no such file or directory";
  StringMessages jobOut;
  EXPECT_EQ(runAction({".", ".txt", "/x/y", false}, job.services(), jobOut), 1);
  EXPECT_EQ(jobOut.str(),
            "Error: error creating output file: open /x/y: no such file or directory\n");

  Recorder form;
  form.formError = "no terminal";
  StringMessages formOut;
  // Empty options choose the form, so this status comes from the failed form run.
  EXPECT_EQ(runAction({}, form.services(), formOut), 1);
  EXPECT_EQ(formOut.str(), "Error: no terminal\n");
}

// A name from the tree reaches a terminal as plain text, and a pipe byte for byte.
TEST(RunAction, ErrorLineEscapesNamesOnATerminalOnly) {
  // One Recorder serves both runs, so the two streams receive the same error text and differ only
  // in how they show it.
  Recorder recorder;
  recorder.jobError =
      "error reading file t/a\x1b]0;X\a\r\n.txt: open t/a\x1b]0;X\a\r\n.txt: denied";
  StringMessages terminal(true);
  StringMessages pipe(false);
  EXPECT_EQ(runAction({"t", ".txt", "o", false}, recorder.services(), terminal), 1);
  EXPECT_EQ(runAction({"t", ".txt", "o", false}, recorder.services(), pipe), 1);
  EXPECT_EQ(terminal.str(),
            R"(Error: error reading file t/a\x1b]0;X\a\r\n.txt: open t/a\x1b]0;X\a\r\n.txt: denied)"
            "\n");
  // The pipe must carry the raw escape and line-break bytes, unlike the terminal above.
  EXPECT_EQ(pipe.str(), "Error: " + *recorder.jobError + "\n");
}

// The command line through to the action, with the job and form faked.
TEST(ExecuteRootCmd, HandsTheParsedOptionsToTheAction) {
  // Some rows turn on how a value is taken. In "-r false" the flag takes no value, so "false" is
  // an ignored positional word and spaces are still removed. "--dir --ext .dart" makes "--ext" the
  // directory and leaves the file type empty, hence the form. "-d=" gives the directory "=", while
  // "--dir=" gives an empty one, which becomes ".". A repeated flag keeps its last value.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> events;
    std::vector<Options> jobs;
  } cases[] = {
      {{"-e", ".dart", "-o", "all.txt"}, {"job"}, {{".", ".dart", "all.txt", false}}},
      {{"x", "-e", ".dart", "-o", "all.txt", "y"}, {"job"}, {{".", ".dart", "all.txt", false}}},
      {{"--dir=", "-e", ".d", "-o", "a"}, {"job"}, {{".", ".d", "a", false}}},
      {{"-rd", "src", "-e", ".d", "-o", "a"}, {"job"}, {{"src", ".d", "a", true}}},
      {{"-dsrc", "-e=.d", "-oa"}, {"job"}, {{"src", ".d", "a", false}}},
      {{"-d=", "-e", ".d", "-o", "a"}, {"job"}, {{"=", ".d", "a", false}}},
      {{"-r=false", "-e", ".d", "-o", "a"}, {"job"}, {{".", ".d", "a", false}}},
      {{"-r", "false", "-e", ".d", "-o", "a"}, {"job"}, {{".", ".d", "a", true}}},
      {{"--ext", ".txt", "--ext", ".dart", "-o", "a"}, {"job"}, {{".", ".dart", "a", false}}},
      {{"--remove-spaces", "--help=false", "-e", ".d", "-o", "a"},
       {"job"},
       {{".", ".d", "a", true}}},
      {{"-d", "/", "-e", ".d", "-o", "a"}, {"confirm", "job"}, {{"/", ".d", "a", false}}},
      {{"--dir", "--ext", ".dart", "-o", "all.txt"}, {"form"}, {}},
      {{"-d", "/"}, {"confirm", "form"}, {}},
      {{"help"}, {"form"}, {}},
      {{"completion"}, {"form"}, {}},
      {{"__complete"}, {"form"}, {}},
      {{"--", "-h"}, {"form"}, {}},
      {{"-e", ".dart", "-o", ""}, {"form"}, {}},
      {{"-h", "-e", ".dart", "-o", "all.txt"}, {}, {}},
      {{"-rh"}, {}, {}},
      {{"--foo", "-e", ".d", "-o", "a"}, {}, {}},
  };
  // The order of rows matters too: "help" directly follows "-d /" and expects no confirmation, so
  // a directory kept from the earlier run would fail it.
  for (const auto& c : cases) {
    Recorder recorder;
    StringMessages out, err;
    // The status is not compared here. A row without events means only that the run ended before
    // the action, through help or a flag error.
    executeRootCmd(c.args, out, err, recorder.services());
    EXPECT_EQ(recorder.events, c.events) << ::testing::PrintToString(c.args);
    EXPECT_EQ(recorder.jobs, c.jobs) << ::testing::PrintToString(c.args);
  }
}

TEST(ExecuteRootCmd, FlagErrorGoesToBothStreamsHelpToOutput) {
  Recorder recorder;
  StringMessages out, err;
  // "-h" comes first, yet the unknown flag wins: status 1 and no help on `out`. Flag names are
  // case-sensitive, so "--Dir" is not "--dir".
  EXPECT_EQ(executeRootCmd({"-h", "--Dir", "x"}, out, err, recorder.services()), 1);
  EXPECT_EQ(out.str(), "unknown flag: --Dir\n");
  EXPECT_TRUE(err.str().starts_with("Error: unknown flag: --Dir\nUsage:\n  plyfold [flags]\n"))
      << err.str();

  StringMessages helpOut, helpErr;
  EXPECT_EQ(executeRootCmd({"--help"}, helpOut, helpErr, recorder.services()), 0);
  EXPECT_TRUE(helpOut.str().starts_with("Plyfold is a CLI application")) << helpOut.str();
  EXPECT_EQ(helpErr.str(), "");
  // Covers both runs above, which share this Recorder: neither may reach a service.
  EXPECT_TRUE(recorder.events.empty());
}

TEST(ExecuteRootCmd, FlagErrorEscapesTheArgumentOnEachTerminalStream) {
  // Holds a real escape byte, which a terminal would act on if it were printed raw.
  const std::string flag = "--\x1b[2Jx";
  for (const bool terminal : {true, false}) {
    Recorder recorder;
    StringMessages out(terminal), err(terminal);
    EXPECT_EQ(executeRootCmd({flag}, out, err, recorder.services()), 1);
    // On a terminal the escape byte is expected as the four characters \x1b; otherwise the
    // argument stays unchanged.
    const std::string message = "unknown flag: " + (terminal ? R"(--\x1b[2Jx)" : flag);
    EXPECT_EQ(out.str(), message + "\n") << terminal;
    // This report is written by flags::execute, not by executeRootCmd, so the escaping is checked
    // separately for each stream.
    EXPECT_TRUE(err.str().starts_with("Error: " + message + "\nUsage:\n")) << err.str();
  }
}

}  // namespace
}  // namespace plyfold
