#include <gtest/gtest.h>

#include <cerrno>

#include "base/system_error.h"

namespace plyfold {
namespace {

// The job's messages read "open a.txt: no such file or directory" in every locale.
TEST(SystemErrorTest, ReasonsInsideASentence) {
  EXPECT_EQ(systemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(systemErrorReason(ENOENT), "no such file or directory");
  EXPECT_EQ(failedOperation("open", "src/a.txt", EACCES), "open src/a.txt: permission denied");
  EXPECT_EQ(failedOperation("read", "b", "is a directory"), "read b: is a directory");
  EXPECT_FALSE(systemErrorText(99999).empty());
}

}  // namespace
}  // namespace plyfold
