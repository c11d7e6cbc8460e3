#include "concat/mount_points_linux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plyfold {
namespace {

// Lines as the kernel writes them: mount ID, parent ID, major:minor, root, mount point, options,
// optional fields, "-", type, source, super options; blanks, tabs, line feeds and backslashes in
// a path written as octal escapes.
TEST(MountTable, MountPointsAreTheFifthFieldWithEscapesUndone) {
  struct Case {
    const char* name;
    std::string table;
    std::vector<std::string> points;
  } const cases[] = {
      {"two lines",
       "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
       "45 22 0:40 / /proc rw,nosuid - proc proc rw\n",
       {"/", "/proc"}},
      {"escapes",
       "50 22 0:41 / /mnt/a\\040b rw - tmpfs tmpfs rw\n"
       "51 22 0:42 / /mnt/tab\\011and\\012line rw - tmpfs tmpfs rw\n"
       "52 22 0:43 / /mnt/back\\134slash rw - tmpfs tmpfs rw\n",
       {"/mnt/a b", "/mnt/tab\tand\nline", "/mnt/back\\slash"}},
      {"an escape at the end", "53 22 0:44 / /mnt/end\\040 rw - tmpfs t rw\n", {"/mnt/end "}},
      {"the root of a bind mount is not its mount point",
       "54 22 8:1 /srv/data /data rw - ext4 /dev/sda1 rw\n",
       {"/data"}},
      {"the last line without its line feed", "55 22 0:45 / /last rw - tmpfs t rw", {"/last"}},
      {"a line cut short gives nothing, the next one still counts",
       "56 22 0:46\n57 22 0:47 / /next rw - tmpfs t rw\n",
       {"/next"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mountPointsIn(c.table), c.points) << c.name;
  }
}

}  // namespace
}  // namespace plyfold
