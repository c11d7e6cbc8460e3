#pragma once

// Shell completion through a hidden first word. The completion scripts in completions/ run
//
//   plyfold __complete WORD... PARTIAL
//   plyfold __completeNoDesc WORD... PARTIAL
//
// where the WORDs are the words typed after the program's name and before the one under the
// cursor, and PARTIAL is the word under the cursor as typed so far (possibly empty). The reply,
// on standard output, is zero or more candidates, one per line, each "candidate" or
// "candidate<TAB>description" (never a description after __completeNoDesc), and then one last
// line that tells the script what to do next:
//
//   :done   offer the candidates above and nothing else (none above: offer nothing)
//   :files  offer the shell's own file names that start with PARTIAL
//   :dirs   offer the shell's own directory names that start with PARTIAL
//
// The status is 0 and nothing on disk is changed. The word is answered only as the very first
// argument, where the scripts put it; anywhere else it stays an ordinary positional argument.
//
// What is offered: the flag names, short and long, that start with PARTIAL, with their help
// texts (outside a flag's value, after an empty PARTIAL too, since a positional word means
// nothing to the program); directories after -d/--dir; file names after -o/--out; after
// -e/--ext the name suffixes found below the directory given so far ("." when none is),
// most frequent first. After "--" and for values written with "=" nothing is offered.
//
// A candidate is offered as the plain word the program wants to receive; the scripts quote it
// for their shell, so that no character of a name from the tree ($(...), backticks, ";", "|",
// quotes, blanks, glob characters) ever acts on the command line. A suffix holding a control
// character (a line break among them), a character that reorders the line or a byte that is
// not UTF-8 is never offered.

#include <cstddef>
#include <string>
#include <vector>

#include "concat/file_system.h"

namespace plyfold {

// True when args (the process arguments after the program's name) ask for completion.
bool isCompletionRequest(const std::vector<std::string>& args);

// How many directory entries the suffix survey reads, at most, so that a completion in a huge
// tree or a huge directory still answers at once.
inline constexpr std::size_t kSuffixSurveyEntryLimit = 5000;

// The reply to a completion request (args as for isCompletionRequest). The directory is
// only listed, through fs, and only to find suffixes.
std::string completionReply(const std::vector<std::string>& args, FileSystem& fs,
                            std::size_t entryLimit = kSuffixSurveyEntryLimit);

}  // namespace plyfold
