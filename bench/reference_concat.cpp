// The first, simple design of the concatenation job, kept to check the fast one: it recurses
// through the tree, reads every matched file whole into memory, compacts it with the
// step-by-step whole-buffer compaction, and writes one header and one content per section
// straight to the file. The benchmark compares plyfold's output with this program's, byte for
// byte, before it times anything.
//
//   reference_concat DIR SUFFIX OUTPUT [-r]
//
// Failures are printed with the same texts as plyfold's, and end the program with status 1.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "concat/path.h"
#include "concat/testing/reference_compaction.h"

namespace {

struct Job {
  std::string suffix;
  bool compact = false;
  int out = -1;
  std::string outPath;
};

std::string reason(int error) {
  std::string text = strerrordesc_np(error);
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

[[noreturn]] void fail(const std::string& text) {
  std::printf("Error: %s\n", text.c_str());
  std::exit(1);
}

void writeAll(const Job& job, const std::string& bytes, const char* prefix) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(job.out, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      fail(std::string("error walking the directory: ") + prefix + ": write " + job.outPath + ": " +
           reason(errno));
    }
    done += static_cast<size_t>(n);
  }
}

void visitFile(const Job& job, const std::string& path, const std::string& name) {
  if (name.size() < job.suffix.size() ||
      name.compare(name.size() - job.suffix.size(), job.suffix.size(), job.suffix) != 0) {
    return;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail("error walking the directory: error reading file " + path + ": open " + path + ": " +
         reason(errno));
  }
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      fail("error walking the directory: error reading file " + path + ": read " + path + ": " +
           reason(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (job.compact) content = plyfold::reference::removeTabsAndSpaces(content);
  writeAll(job, "# " + path + "\n---\n", "error writing to output file");
  content += "\n\n";
  writeAll(job, content, "error writing file content to output file");
}

void walkDirectory(const Job& job, const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir) fail("error walking the directory: open " + path + ": " + reason(errno));
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string child = plyfold::joinPath(path, name, plyfold::PathStyle::kSlash);
    struct stat st;
    if (lstat(child.c_str(), &st) != 0) {
      fail("error walking the directory: lstat " + child + ": " + reason(errno));
    }
    if (S_ISDIR(st.st_mode)) {
      walkDirectory(job, child);
    } else {
      visitFile(job, child, name);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5 || (argc == 5 && std::string(argv[4]) != "-r")) {
    std::fprintf(stderr, "usage: reference_concat DIR SUFFIX OUTPUT [-r]\n");
    return 2;
  }
  Job job;
  const std::string root = argv[1];
  job.suffix = argv[2];
  job.outPath = argv[3];
  job.compact = argc == 5;
  job.out = open(job.outPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (job.out < 0) fail("error creating output file: open " + job.outPath + ": " + reason(errno));
  struct stat st;
  if (lstat(root.c_str(), &st) != 0) {
    fail("error walking the directory: lstat " + root + ": " + reason(errno));
  }
  if (S_ISDIR(st.st_mode)) {
    walkDirectory(job, root);
  } else {
    visitFile(job, root, std::string(plyfold::baseName(root, plyfold::PathStyle::kSlash)));
  }
  close(job.out);
  std::printf("File concatenation completed successfully!\n");
  return 0;
}
