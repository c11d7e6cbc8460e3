// Shell completion: the program's answer to its hidden completion word, and the completion
// scripts of completions/ run by real bash, zsh and fish against the built program.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/expected_flags.h"
#include "support/pty_program.h"
#include "support/run_program.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kScripts = PLYFOLD_COMPLETIONS_DIR;

Lines splitLines(const std::string& text) {
  Lines lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Candidate names as a shell offers them: descriptions and a directory's trailing slash left
// out, each name once; sorted for a case whose order is the shell's.
Lines names(const Lines& offered, bool sorted) {
  Lines result;
  for (std::string name : offered) {
    name = name.substr(0, name.find('\t'));
    if (name.size() > 1 && name.back() == '/') name.pop_back();
    if (std::find(result.begin(), result.end(), name) == result.end()) result.push_back(name);
  }
  if (sorted) std::sort(result.begin(), result.end());
  return result;
}

// A tree with two suffixes, the less frequent one first in byte order, a file in a
// subdirectory, and the program on PATH as the shells look for it.
class CompletionTest : public ::testing::Test {
 protected:
  CompletionTest() {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.dart", "sub/e.dart"}) {
      tree.write(name, "x\n");
    }
  }

  e2e::RunOptions inTree() const {
    e2e::RunOptions options;
    options.cwd = tree.path();
    options.env["PATH"] = std::filesystem::path(e2e::programPath()).parent_path().string() + ":" +
                          std::getenv("PATH");
    return options;
  }

  e2e::TempDir tree;
};

// What each shell must offer for a command line typed up to the cursor. "-e ." rather than
// "-e ": fish shows names that begin with a dot only once a dot is typed, like hidden files.
// File names come in the shell's own order, which the shell sorts for display.
const struct ShellCase {
  std::string line;
  Lines want;
  bool anyOrder = false;
} kShellCases[] = {
    {.line = "plyfold --r", .want = {"--remove-spaces"}},
    {.line = "plyfold -",
     .want = {"-d", "--dir", "-e", "--ext", "-h", "--help", "-o", "--out", "-r",
              "--remove-spaces"}},
    {.line = "plyfold -d ", .want = {"sub"}},
    {.line = "plyfold -o ", .want = {"a.txt", "b.txt", "c.txt", "d.dart", "sub"}, .anyOrder = true},
    {.line = "plyfold -o s", .want = {"sub"}},
    {.line = "plyfold -e .", .want = {".txt", ".dart"}},
    {.line = "plyfold -d sub -e .", .want = {".dart"}},
    {.line = "plyfold -- -", .want = {}},
};

TEST_F(CompletionTest, ProgramAnswersWithoutTouchingTheTree) {
  const std::vector<std::string> cases[] = {
      {"__complete", "-e", ""},
      {"__complete", "-e", ".d", "-o", "all.txt", ""},
      {"__completeNoDesc", "-d", "/", "-e", ".dart", "-o", "all.txt", "-r"},
  };
  const std::string wants[] = {
      ".txt\t3 files\n.dart\t2 files\n:done\n",
      e2e::expectedFlagCompletions() + ":done\n",
      "-r\n:done\n",
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const e2e::RunResult result = e2e::runProgram(cases[i], inTree());
    EXPECT_EQ(result.out, wants[i]) << ::testing::PrintToString(cases[i]);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_FALSE(tree.exists("all.txt"));
  size_t entries = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 6u);  // the five files and sub
}

// bash: the function that `complete -p plyfold` names, called as bash calls it, with the
// words from bash-completion's own splitting of the line.
TEST_F(CompletionTest, Bash) {
  const std::string bash = e2e::findExecutable("bash");
  E2E_REQUIRE_PROGRAM(bash, "bash");
  const std::string loader = "/usr/share/bash-completion/bash_completion";
  const std::string withLoader = std::filesystem::exists(loader) ? loader : "";
  E2E_REQUIRE_PROGRAM(withLoader, "bash-completion");
  const std::string script = R"sh(
    . "$1"; . "$2"
    read -ra spec <<<"$(complete -p plyfold)"
    for i in "${!spec[@]}"; do [[ ${spec[i]} == -F ]] && function=${spec[i+1]}; done
    COMP_LINE=$3; COMP_POINT=${#3}
    read -ra COMP_WORDS <<<"$3"; [[ $3 == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    "$function" plyfold "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    for candidate in "${COMPREPLY[@]}"; do printf '%s\n' "$candidate"; done)sh";
  for (const ShellCase& c : kShellCases) {
    const e2e::RunResult result = e2e::runExecutable(
        bash,
        {"--norc", "--noprofile", "-c", script, "bash", loader, kScripts + "/plyfold.bash", c.line},
        inTree());
    EXPECT_EQ(names(splitLines(result.out), c.anyOrder), c.want) << c.line << "\n" << result.err;
    EXPECT_EQ(result.status, 0) << c.line;
  }
}

// fish: its own `complete -C`, which prints what the line would offer, with descriptions.
TEST_F(CompletionTest, Fish) {
  const std::string fish = e2e::findExecutable("fish");
  E2E_REQUIRE_PROGRAM(fish, "fish");
  for (const ShellCase& c : kShellCases) {
    const e2e::RunResult result =
        e2e::runExecutable(fish,
                           {"--no-config", "-c", "source $argv[1]; and complete -C $argv[2]",
                            kScripts + "/plyfold.fish", c.line},
                           inTree());
    EXPECT_EQ(names(splitLines(result.out), c.anyOrder), c.want) << c.line << "\n" << result.err;
    EXPECT_EQ(result.status, 0) << c.line;
  }
  const e2e::RunResult described =
      e2e::runExecutable(fish,
                         {"--no-config", "-c", "source $argv[1]; and complete -C $argv[2]",
                          kScripts + "/plyfold.fish", "plyfold -e ."},
                         inTree());
  EXPECT_EQ(described.out, ".txt\t3 files\n.dart\t2 files\n");
}

// zsh: an interactive zsh on a pseudo-terminal with the completion system loaded, the tab key
// typed after the line. A wrapper around compadd writes down every match that the completion
// adds, as zsh has matched it against the word, in the order added; ctrl+x then marks the end.
TEST_F(CompletionTest, Zsh) {
  const std::string zsh = e2e::findExecutable("zsh");
  E2E_REQUIRE_PROGRAM(zsh, "zsh");
  e2e::TempDir scratch;
  const std::string log = scratch.path() + "/matches";

  e2e::PtyOptions options;
  options.program = zsh;
  options.args = {"-f", "-i"};
  options.columns = 200;
  options.env = inTree().env;
  options.env["TERM"] = "xterm";
  e2e::PtyProgram shell(tree.path(), options);
  shell.type("fpath=(" + kScripts +
             " $fpath); autoload -Uz compinit; compinit -u -D\n"
             "zstyle ':completion:*' list-grouped false\n"
             "compadd() { if (( ${@[(I)-[OAD]*]} )); then builtin compadd \"$@\"; return; fi;"
             " local -a m; builtin compadd -O m \"$@\"; print -rl -- \"${m[@]}\" >>" +
             log +
             "; builtin compadd \"$@\"; }\n"
             "mark() { zle -M MARK$((6*7)) }; zle -N mark; bindkey '^X' mark\n"
             "print READY$((6*7))\n");
  ASSERT_TRUE(shell.waitFor("READY42", std::chrono::seconds(60))) << shell.output();

  for (const ShellCase& c : kShellCases) {
    std::filesystem::remove(log);
    shell.type(c.line + "\t\x18");
    ASSERT_TRUE(shell.waitFor("MARK42", std::chrono::seconds(30))) << c.line;
    shell.type("\x15");  // ctrl+u: clear the line for the next case
    std::ifstream matches(log);
    std::stringstream text;
    text << matches.rdbuf();
    EXPECT_EQ(names(splitLines(text.str()), c.anyOrder), c.want) << c.line;
  }
}

// A name in a tree that someone else made, completed as a user would: in a directory holding
// only that file, the line typed up to the cursor, then tab and enter. The shell must put the
// candidate on the line as a literal word: nothing runs (no file appears beside the name), and
// the program receives exactly the word it offered. "OUT" in the line is an output path
// outside the directory.
const struct HostileCase {
  std::string file;
  std::string line;
  Lines received;  // the program's arguments after the line ran
} kHostileCases[] = {
    {.file = "a.$(touch PWNED)",
     .line = "plyfold -o OUT -e .",
     .received = {"-o", "OUT", "-e", ".$(touch PWNED)"}},
    {.file = "a.`touch PWNED`",
     .line = "plyfold -o OUT -e .",
     .received = {"-o", "OUT", "-e", ".`touch PWNED`"}},
    {.file = "a.x;touch PWNED",
     .line = "plyfold -o OUT -e .",
     .received = {"-o", "OUT", "-e", ".x;touch PWNED"}},
    {.file = "a.x|touch PWNED",
     .line = "plyfold -o OUT -e .",
     .received = {"-o", "OUT", "-e", ".x|touch PWNED"}},
    {.file = "a.x&&touch PWNED&",
     .line = "plyfold -o OUT -e .",
     .received = {"-o", "OUT", "-e", ".x&&touch PWNED&"}},
    {.file = "a.x'y\"z", .line = "plyfold -o OUT -e .", .received = {"-o", "OUT", "-e", ".x'y\"z"}},
    {.file = "a.x y  z", .line = "plyfold -o OUT -e .", .received = {"-o", "OUT", "-e", ".x y  z"}},
    {.file = R"(a.x\y)", .line = "plyfold -o OUT -e .", .received = {"-o", "OUT", "-e", R"(.x\y)"}},
    {.file = "a.*", .line = "plyfold -o OUT -e .", .received = {"-o", "OUT", "-e", ".*"}},
    {.file = "a.[a]?", .line = "plyfold -o OUT -e .", .received = {"-o", "OUT", "-e", ".[a]?"}},
    // Typed after an opening quote, single or double, the candidate is completed inside it
    // and the quote closed: what a double quote would expand ($, `, \, !) is escaped there.
    {.file = "a.$(touch PWNED)",
     .line = "plyfold -o OUT -e '.",
     .received = {"-o", "OUT", "-e", ".$(touch PWNED)"}},
    {.file = "a.$(touch PWNED)",
     .line = "plyfold -o OUT -e \".",
     .received = {"-o", "OUT", "-e", ".$(touch PWNED)"}},
    {.file = "a.x'y\"z",
     .line = "plyfold -o OUT -e '.",
     .received = {"-o", "OUT", "-e", ".x'y\"z"}},
    {.file = "a.x'y\"z",
     .line = "plyfold -o OUT -e \".",
     .received = {"-o", "OUT", "-e", ".x'y\"z"}},
    {.file = "a.`touch PWNED`",
     .line = "plyfold -o OUT -e \".",
     .received = {"-o", "OUT", "-e", ".`touch PWNED`"}},
    {.file = R"(a.x\y)",
     .line = "plyfold -o OUT -e \".",
     .received = {"-o", "OUT", "-e", R"(.x\y)"}},
    {.file = R"(a.x!y)",
     .line = "plyfold -o OUT -e \".",
     .received = {"-o", "OUT", "-e", R"(.x!y)"}},
    {.file = "a.x y", .line = "plyfold -o OUT -e '.", .received = {"-o", "OUT", "-e", ".x y"}},
    // A suffix with a tab or a line break is not offered: the word stays as typed.
    {.file = "a.x\ty", .line = "plyfold -o OUT -e .", .received = {"-o", "OUT", "-e", "."}},
    {.file = "a.x\ny", .line = "plyfold -o OUT -e .", .received = {"-o", "OUT", "-e", "."}},
    // File names after -o come from the shell's own file completion.
    {.file = "-x$(touch PWNED)",
     .line = "plyfold -e .x -o ",
     .received = {"-e", ".x", "-o", "-x$(touch PWNED)"}},
    {.file = "~x;touch PWNED`touch PWNED2`",
     .line = "plyfold -e .x -o ",
     .received = {"-e", ".x", "-o", "~x;touch PWNED`touch PWNED2`"}},
    {.file = "-x$(touch PWNED)",
     .line = "plyfold -e .x -o '",
     .received = {"-e", ".x", "-o", "-x$(touch PWNED)"}},
    {.file = "-x$(touch PWNED)",
     .line = "plyfold -e .x -o \"",
     .received = {"-e", ".x", "-o", "-x$(touch PWNED)"}},
};

// A shell on a pseudo-terminal with the completion loaded as a user would have it.
struct ShellSetup {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::string setup;  // typed first
  std::string needs;  // a file the setup loads
};

std::vector<ShellSetup> interactiveShells() {
  const std::string bash = e2e::findExecutable("bash");
  const std::string loader = "/usr/share/bash-completion/bash_completion";
  return {
      {.name = "bash with bash-completion",
       .program = bash,
       .args = {"--norc", "--noprofile", "-i"},
       .setup = "PS1='$ '; . " + loader + "; . " + kScripts + "/plyfold.bash\n",
       .needs = loader},
      {.name = "bash alone",
       .program = bash,
       .args = {"--norc", "--noprofile", "-i"},
       .setup = "PS1='$ '; . " + kScripts + "/plyfold.bash\n",
       .needs = kScripts + "/plyfold.bash"},
      {.name = "zsh",
       .program = e2e::findExecutable("zsh"),
       .args = {"-f", "-i"},
       .setup = "fpath=(" + kScripts + " $fpath); autoload -Uz compinit; compinit -u -D\n",
       .needs = kScripts + "/_plyfold"},
      {.name = "fish",
       .program = e2e::findExecutable("fish"),
       .args = {"--no-config", "-i"},
       .setup = "source " + kScripts + "/plyfold.fish\n",
       .needs = kScripts + "/plyfold.fish"},
  };
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(CompletionHostileNames, TabAndEnterRunNothingAndPassTheLiteralWord) {
  e2e::TempDir scratch;
  // The program under a name of its own on PATH, writing down the arguments of every run
  // that is not a completion request.
  const std::string arguments = scratch.path() + "/arguments";
  scratch.write("bin/plyfold", "#!/bin/sh\ncase $1 in __complete*) ;; *) printf '%s\\n' \"$@\" >'" +
                                   arguments + "' ;; esac\nexec '" + e2e::programPath() +
                                   "' \"$@\"\n");
  std::filesystem::permissions(scratch.path() + "/bin/plyfold", std::filesystem::perms::owner_all);
  const std::string out = scratch.path() + "/out.txt";

  for (const ShellSetup& shell : interactiveShells()) {
    SCOPED_TRACE(shell.name);
    if (shell.program.empty() || !std::filesystem::exists(shell.needs)) {
      // Every one is installed under CI (tools/install-deps), where a missing one fails.
      if (std::getenv("CI") != nullptr) ADD_FAILURE() << shell.name << " is not installed";
      continue;
    }
    e2e::PtyOptions options;
    options.program = shell.program;
    options.args = shell.args;
    options.columns = 200;
    options.env["PATH"] = scratch.path() + "/bin:" + std::getenv("PATH");
    options.env["HOME"] = scratch.path();  // history and the like stay in the scratch space
    options.env["TERM"] = "xterm";
    e2e::PtyProgram session(scratch.path(), options);
    // The marker is printed in pieces, so the echo of the typed line never holds it, and it
    // holds a "=", which no temporary path does.
    const std::string marker = "printf '%s=%s\\n' end mark\n";
    session.type(shell.setup + marker);
    ASSERT_TRUE(session.waitFor("end=mark")) << session.output();

    for (const HostileCase& c : kHostileCases) {
      SCOPED_TRACE(::testing::PrintToString(c.file));
      e2e::TempDir tree;
      tree.write(c.file, "x\n");
      std::filesystem::remove(arguments);
      std::filesystem::remove(out);
      session.type("cd '" + tree.path() + "'\n" + replaceAll(c.line, "OUT", out) + "\t\r" + marker);
      ASSERT_TRUE(session.waitFor("end=mark")) << session.output();

      std::vector<std::string> inTree;
      for (const auto& entry : std::filesystem::directory_iterator(tree.path())) {
        inTree.push_back(entry.path().filename().string());
      }
      std::sort(inTree.begin(), inTree.end());
      EXPECT_EQ(inTree, Lines{c.file});
      Lines want;
      for (const std::string& word : c.received) want.push_back(word == "OUT" ? out : word);
      EXPECT_EQ(splitLines(readFile(arguments)), want);
      // The suffix chose the file: it arrived as the name holds it.
      if (c.received.back() != "." && c.line.ends_with("-e .")) {
        EXPECT_EQ(readFile(out), "# " + c.file + "\n---\nx\n\n\n");
      }
    }
  }
}

}  // namespace
