// The manual page as groff and man render it, and `cmake --install`: what it puts where, and
// that each shell and man find the installed files where they look.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string kBuild = PLYFOLD_BUILD_DIR;
const std::string kManual = kBuild + "/plyfold.1";

// Leading and trailing blanks removed from every line.
std::vector<std::string> trimmedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    const size_t start = line.find_first_not_of(' ');
    const size_t end = line.find_last_not_of(' ');
    lines.push_back(start == std::string::npos ? "" : line.substr(start, end - start + 1));
  }
  return lines;
}

// man on a wide page in the C locale, so no line is broken or hyphenated and "-" stays "-".
e2e::RunResult renderWithMan(const std::vector<std::string>& args) {
  e2e::RunOptions options;
  options.env = {{"MANWIDTH", "200"}, {"LC_ALL", "C"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}};
  return e2e::runExecutable(e2e::findExecutable("man"), args, options);
}

TEST(ManualPage, RendersWithoutWarnings) {
  const std::string groff = e2e::findExecutable("groff");
  E2E_REQUIRE_PROGRAM(groff, "groff");
  const e2e::RunResult checked =
      e2e::runExecutable(groff, {"-man", "-Tutf8", "-ww", "-z", kManual});
  EXPECT_EQ(checked.err, "");
  EXPECT_EQ(checked.status, 0);

  E2E_REQUIRE_PROGRAM(e2e::findExecutable("man"), "man");
  const e2e::RunResult page = renderWithMan({"--warnings", "-l", kManual});
  EXPECT_EQ(page.err, "");
  EXPECT_EQ(page.status, 0);
  const std::vector<std::string> lines = trimmedLines(page.out);
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "THE FORM",
                              "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES", "SEE ALSO"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), section), lines.end()) << section;
  }
  EXPECT_NE(page.out.find("plyfold " PLYFOLD_VERSION), std::string::npos) << page.out;
}

// Every row of the program's help ("  -d, --dir string      Directory ...") is in OPTIONS:
// the flag's names on one line, its description on the next; and OPTIONS lists no other flag.
TEST(ManualPage, OptionsAreTheHelpsFlags) {
  E2E_REQUIRE_PROGRAM(e2e::findExecutable("man"), "man");
  const e2e::RunResult help = e2e::runProgram({"-h"});
  const std::string rows = help.out.substr(help.out.find("Flags:\n") + 7);
  const e2e::RunResult page = renderWithMan({"-l", kManual});
  const std::vector<std::string> lines = trimmedLines(page.out);
  const auto options = std::find(lines.begin(), lines.end(), "OPTIONS");
  ASSERT_NE(options, lines.end()) << page.out;

  size_t flagsInHelp = 0;
  for (const std::string& row : trimmedLines(rows)) {
    const size_t gap = row.find("   ");
    ASSERT_NE(gap, std::string::npos) << row;
    const std::string names = row.substr(0, gap);
    const std::string description = row.substr(row.find_first_not_of(' ', gap));
    const auto at = std::find(options, lines.end(), names);
    ASSERT_NE(at, lines.end()) << names << "\n" << page.out;
    ASSERT_NE(at + 1, lines.end());
    EXPECT_EQ(*(at + 1), description) << names;
    ++flagsInHelp;
  }
  const size_t flagsInManual = std::count_if(options, lines.end(), [](const std::string& line) {
    return line.starts_with("-") && line.find(", --") != std::string::npos;
  });
  EXPECT_EQ(flagsInManual, flagsInHelp);
}

class InstallTest : public ::testing::Test {
 protected:
  // Installs the build below the scratch directory with DESTDIR, as a package build would.
  e2e::RunResult install(const std::string& prefix) {
    e2e::RunOptions options;
    options.env["DESTDIR"] = destdir.path();
    return e2e::runExecutable(CMAKE_COMMAND, {"--install", kBuild, "--prefix", prefix}, options);
  }

  std::set<std::string> installedFiles() const {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(destdir.path())) {
      if (!entry.is_directory()) files.insert(fs::relative(entry.path(), destdir.path()).string());
    }
    return files;
  }

  e2e::TempDir destdir;
};

TEST_F(InstallTest, PutsTheProgramManualAndCompletionsBelowThePrefix) {
  const e2e::RunResult result = install("/opt/plyfold");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(installedFiles(), (std::set<std::string>{
                                  "opt/plyfold/bin/plyfold",
                                  "opt/plyfold/share/man/man1/plyfold.1",
                                  "opt/plyfold/share/bash-completion/completions/plyfold",
                                  "opt/plyfold/share/zsh/site-functions/_plyfold",
                                  "opt/plyfold/share/fish/vendor_completions.d/plyfold.fish",
                              }));
  const e2e::RunResult help =
      e2e::runExecutable(destdir.path() + "/opt/plyfold/bin/plyfold", {"-h"});
  EXPECT_EQ(help.out, e2e::runProgram({"-h"}).out);
  EXPECT_EQ(help.status, 0);
}

// Each consumer is pointed at the installed share directory the way a system points it at
// its own, and must find plyfold's file there by itself.
TEST_F(InstallTest, EachShellAndManFindTheirFile) {
  ASSERT_EQ(install("/usr/local").status, 0);
  const std::string share = destdir.path() + "/usr/local/share";
  e2e::RunOptions options;
  options.env["XDG_DATA_DIRS"] = share;
  options.env["LC_ALL"] = "C";
  options.env["PATH"] = destdir.path() + "/usr/local/bin:" + std::getenv("PATH");

  const std::string bash = e2e::findExecutable("bash");
  E2E_REQUIRE_PROGRAM(bash, "bash");
  // bash-completion loads a command's script on first use from XDG_DATA_DIRS.
  const e2e::RunResult bashFound = e2e::runExecutable(
      bash,
      {"--norc", "--noprofile", "-c",
       ". /usr/share/bash-completion/bash_completion; _completion_loader plyfold; "
       "complete -p plyfold"},
      options);
  EXPECT_EQ(bashFound.out, "complete -F _plyfold plyfold\n") << bashFound.err;

  const std::string zsh = e2e::findExecutable("zsh");
  E2E_REQUIRE_PROGRAM(zsh, "zsh");
  const e2e::RunResult zshFound =
      e2e::runExecutable(zsh,
                         {"-f", "-c",
                          "fpath=(" + share +
                              "/zsh/site-functions $fpath); autoload -Uz compinit; compinit -u -D; "
                              "print -r -- $_comps[plyfold]"},
                         options);
  EXPECT_EQ(zshFound.out, "_plyfold\n") << zshFound.err;

  const std::string fish = e2e::findExecutable("fish");
  E2E_REQUIRE_PROGRAM(fish, "fish");
  // fish reads vendor completions from XDG_DATA_DIRS when the command is first completed;
  // its start-up files set that up, so they run, with an empty home of the test's own.
  e2e::TempDir home;
  e2e::RunOptions fishOptions = options;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    fishOptions.env[name] = home.path();
  }
  const e2e::RunResult fishFound =
      e2e::runExecutable(fish, {"-c", "complete -C 'plyfold --remove-sp'"}, fishOptions);
  EXPECT_EQ(fishFound.out, "--remove-spaces\tRemove all tabs and extra spaces from the content\n")
      << fishFound.err;

  E2E_REQUIRE_PROGRAM(e2e::findExecutable("man"), "man");
  const e2e::RunResult manFound = renderWithMan({"-M", share + "/man", "plyfold"});
  EXPECT_EQ(manFound.status, 0) << manFound.err;
  EXPECT_NE(manFound.out.find("plyfold - gather the files"), std::string::npos) << manFound.out;
}

}  // namespace
