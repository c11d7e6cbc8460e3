#include "cli/confirm_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "cli/testing/pipe.h"
#include "cli/unbuffered_input.h"

namespace plyfold {
namespace {

const std::string kPrompt =
    "Warning: You're about to concatenate files from the root directory. Are you sure? (y/N): ";

struct AnswerCase {
  std::string input;
  bool confirmed;
  std::string left;  // what a later reader still gets
};

const AnswerCase kAnswers[] = {
    {"y\n", true, ""},
    {"Y\nnext", true, "next"},
    {"y", true, ""},  // the input ends instead of the line
    {"  y more words\nnext\n", true, "next\n"},
    {"\ty\r\nnext", true, "next"},
    {"\r y\n", true, ""},
    {"\xc2\xa0y\xe3\x80\x80more\n", true, ""},  // no-break space and ideographic space are blanks
    {"y\xc2\x85", true, ""},
    {"", false, ""},
    {"\n", false, ""},
    {"\nY\n", false, "Y\n"},  // the empty first line is the answer
    {"  \t \r\nnext", false, "next"},
    {"yes\n", false, ""},
    {"n\nREST", false, "REST"},
    {"N\n", false, ""},
    {"yy\n", false, ""},
    {"y,\n", false, ""},
    {"\xc3\xbf\n", false, ""},  // y with diaeresis
    {"\xffy\n", false, ""},     // a byte that is not UTF-8 is part of the word
};

TEST(ConfirmRootDirectory, OnlyAFirstWordOfYConfirmsAndOnlyTheAnswerLineIsRead) {
  for (const AnswerCase& c : kAnswers) {
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(confirmRootDirectory(in, out), c.confirmed) << c.input;
    EXPECT_EQ(out.str(), c.confirmed ? kPrompt : kPrompt + "Operation cancelled.\n") << c.input;
    in.clear();
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.left) << c.input;
  }
}

// Through the unbuffered reader the rest stays in the descriptor itself, where
// the next program sharing it finds it.
TEST(ConfirmRootDirectory, LeavesTheRestInTheDescriptorThroughUnbufferedInput) {
  for (const AnswerCase& c : kAnswers) {
    int fds[2];
    ASSERT_EQ(openTestPipe(fds), 0);
    ASSERT_EQ(write(fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    close(fds[1]);
    {
      UnbufferedInput buffer(fds[0]);
      std::istream in(&buffer);
      std::ostringstream out;
      EXPECT_EQ(confirmRootDirectory(in, out), c.confirmed) << c.input;
    }
    std::string left;
    char chunk[64];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) left.append(chunk, n);
    close(fds[0]);
    EXPECT_EQ(left, c.left) << c.input;
  }
}

TEST(UnbufferedInput, ReadsToTheEndAndTreatsABadDescriptorAsTheEnd) {
  int fds[2];
  ASSERT_EQ(openTestPipe(fds), 0);
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  close(fds[1]);
  UnbufferedInput buffer(fds[0]);
  std::istream in(&buffer);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ab");
  close(fds[0]);

  UnbufferedInput closed(-1);
  std::istream none(&closed);
  EXPECT_EQ(none.get(), std::istream::traits_type::eof());
}

}  // namespace
}  // namespace plyfold
