#include "cli/completion.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "base/escape.h"
#include "cli/root_command.h"
#include "concat/path.h"
#include "flags/command.h"

namespace plyfold {
namespace {

constexpr std::string_view kWithDescriptions = "__complete";
constexpr std::string_view kWithoutDescriptions = "__completeNoDesc";

// What the words before the cursor say about the word under it.
struct TypedSoFar {
  std::string dir;                        // the last directory given, "" when none was
  const flags::Flag* awaiting = nullptr;  // a text flag that still wants its value
  bool flagsEnded = false;                // "--" was typed: every later word is positional
};

// Reads the words as the parser would, without failing: a word the parser would refuse
// tells nothing and is passed over.
TypedSoFar readTypedWords(const flags::FlagSet& flags, const std::vector<std::string>& words) {
  TypedSoFar typed;
  size_t i = 0;
  // A text flag takes its value from the same word, else from the next one; with no next
  // word, the word under the cursor is its value.
  auto take = [&](const flags::Flag& flag, std::optional<std::string> value) {
    if (!value) {
      if (i + 1 >= words.size()) {
        typed.awaiting = &flag;
        return;
      }
      value = words[++i];
    }
    if (flag.name == "dir") typed.dir = *value;
  };

  for (; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      typed.flagsEnded = true;
      return typed;
    }
    if (word.size() < 2 || word[0] != '-') continue;
    if (word[1] == '-') {
      const std::string body = word.substr(2);
      const size_t equals = body.find('=');
      const flags::Flag* flag = flags.find(body.substr(0, equals));
      if (flag == nullptr || flag->isBoolean()) continue;
      take(*flag,
           equals == std::string::npos ? std::nullopt : std::optional(body.substr(equals + 1)));
      continue;
    }
    for (size_t at = 1; at < word.size(); ++at) {
      const flags::Flag* flag = flags.findShorthand(word[at]);
      if (flag == nullptr) break;
      if (word.size() - at > 2 && word[at + 1] == '=') {
        if (!flag->isBoolean()) take(*flag, word.substr(at + 2));
        break;
      }
      if (flag->isBoolean()) continue;
      take(*flag, at + 1 < word.size() ? std::optional(word.substr(at + 1)) : std::nullopt);
      break;
    }
  }
  return typed;
}

// The text from a name's last dot on ("a.tar.gz" gives ".gz"), when something follows the dot
// and the text can be offered as it is. A suffix with a control character (a line break
// cannot even stand on one line of the reply), a character that reorders what the shell shows
// or a byte that is not UTF-8 is left out: a shell would show it as something else, or not at
// all, and the user would pick a word that they cannot read.
std::optional<std::string_view> nameSuffix(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  const std::string_view suffix = name.substr(dot);
  if (hasUnshowableCharacters(suffix)) return std::nullopt;
  return suffix;
}

// Counts the suffixes of the file names below root, breadth first so that the top of the
// tree counts before its depths, looking at entryLimit entries at most. Hidden directories
// (.git and the like) hold tools' data, not the tree's own files, and are not entered.
std::map<std::string, size_t, std::less<>> countSuffixes(FileSystem& fs, const std::string& root,
                                                         size_t entryLimit) {
  std::map<std::string, size_t, std::less<>> counts;
  auto count = [&](std::string_view name) {
    if (const auto suffix = nameSuffix(name)) ++counts[std::string(*suffix)];
  };

  // As the job does, a link at the root is followed only when the root ends in a separator.
  const PathStyle style = nativePathStyle();
  const bool followRoot = endsWithSeparator(root, style);
  bool isDirectory = false;
  if (fs.examineRoot(root, followRoot, isDirectory)) return counts;
  if (!isDirectory) {
    count(baseName(root, style));
    return counts;
  }

  // Directories below the root are opened by path, joined with "/", which every system the
  // program runs on takes as a separator. A directory is read only as far as the budget of
  // entries still reaches, so a directory of a million entries costs what a small one does;
  // its names come in the system's order then, sorted only among those read.
  std::deque<std::string> pending{root};
  size_t seen = 0;
  bool follow = followRoot;  // for the root only
  Listing listing;
  while (!pending.empty() && seen < entryLimit) {
    const std::string path = std::move(pending.front());
    pending.pop_front();
    DirectoryHandle handle = 0;
    const Error opened = fs.openDirectory(kWorkingDirectory, path, path, follow, handle);
    follow = false;
    if (opened) continue;
    listing.clear();
    if (!fs.listDirectoryStart(handle, path, entryLimit - seen, listing)) {
      listing.sortByName();
      for (size_t i = 0; i < listing.size() && seen < entryLimit; ++i, ++seen) {
        const std::string_view name = listing.name(i);
        bool childIsDirectory = listing.kind(i) == EntryKind::kDirectory;
        if (listing.kind(i) == EntryKind::kUnknown &&
            fs.examineEntry(handle, name, joinPath(path, name, PathStyle::kSlash),
                            childIsDirectory)) {
          continue;
        }
        if (!childIsDirectory) {
          count(name);
        } else if (!name.starts_with('.')) {
          pending.push_back(joinPath(path, name, PathStyle::kSlash));
        }
      }
    }
    fs.closeDirectory(handle);
  }
  return counts;
}

struct Candidate {
  std::string text;
  std::string description;
};

std::vector<Candidate> suffixCandidates(FileSystem& fs, const std::string& dir,
                                        std::string_view partial, size_t entryLimit) {
  std::vector<std::pair<std::string, size_t>> found;
  for (const auto& [suffix, files] : countSuffixes(fs, dir.empty() ? "." : dir, entryLimit)) {
    if (suffix.starts_with(partial)) found.emplace_back(suffix, files);
  }
  // Most frequent first; the map gave byte order, which the stable sort keeps among equals.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<Candidate> candidates;
  for (const auto& [suffix, files] : found) {
    candidates.push_back({suffix, std::to_string(files) + (files == 1 ? " file" : " files")});
  }
  return candidates;
}

// Every flag name that starts with partial, in the help's order, the short name first.
std::vector<Candidate> flagCandidates(const flags::FlagSet& flags, std::string_view partial) {
  std::vector<const flags::Flag*> sorted;
  for (const flags::Flag& flag : flags.all()) sorted.push_back(&flag);
  std::sort(sorted.begin(), sorted.end(),
            [](const flags::Flag* a, const flags::Flag* b) { return a->name < b->name; });
  std::vector<Candidate> candidates;
  for (const flags::Flag* flag : sorted) {
    std::string names[2];
    if (flag->shorthand != '\0') names[0] = std::string("-") + flag->shorthand;
    names[1] = "--" + flag->name;
    for (const std::string& name : names) {
      if (!name.empty() && name.starts_with(partial)) {
        candidates.push_back({name, flag->description});
      }
    }
  }
  return candidates;
}

}  // namespace

bool isCompletionRequest(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == kWithDescriptions || args[0] == kWithoutDescriptions);
}

std::string completionReply(const std::vector<std::string>& args, FileSystem& fs,
                            size_t entryLimit) {
  const bool describe = args.at(0) == kWithDescriptions;
  // The words between the request and the partial word; a request without one completes "".
  const std::vector<std::string> words(args.begin() + 1,
                                       args.size() > 1 ? args.end() - 1 : args.end());
  const std::string partial = args.size() > 1 ? args.back() : "";

  // The variables the flags write to are never touched: the words are only read.
  bool unusedHelp = false;
  const flags::FlagSet flags = flags::flagsWithHelp(rootCmd, &unusedHelp);
  const TypedSoFar typed = readTypedWords(flags, words);

  std::vector<Candidate> candidates;
  std::string directive = ":done";
  if (typed.flagsEnded) {
    // Positional words mean nothing to the program: nothing to offer.
  } else if (typed.awaiting != nullptr && typed.awaiting->name == "dir") {
    directive = ":dirs";
  } else if (typed.awaiting != nullptr && typed.awaiting->name == "out") {
    directive = ":files";
  } else if (typed.awaiting != nullptr && typed.awaiting->name == "ext") {
    candidates = suffixCandidates(fs, typed.dir, partial, entryLimit);
  } else if (typed.awaiting == nullptr) {
    candidates = flagCandidates(flags, partial);
  }

  std::string reply;
  for (const Candidate& candidate : candidates) {
    reply += candidate.text;
    if (describe && !candidate.description.empty()) reply += "\t" + candidate.description;
    reply += "\n";
  }
  return reply + directive + "\n";
}

}  // namespace plyfold
