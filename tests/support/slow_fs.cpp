// slow_fs: a small read-only FUSE file system for the end-to-end tests, whose chosen requests
// take as long as a hung network mount's would.
//
//   slow_fs [--notify-fd=N] [--tree=FILE] MOUNTPOINT [ENTRY...]
//
// The tree is made of entries, one per argument after the mount point or one per line of FILE
// (blank lines and lines starting with '#' are skipped):
//
//   file PATH [content=BYTES] [read=DELAY] [lookup=DELAY] [direct_io]
//   dir  PATH [list=DELAY] [lookup=DELAY]
//
// PATH is below the mount's root ("." is the root itself, for its listing); directories on a
// file's way are made as needed. PATH and BYTES are percent-encoded where they hold a blank, a
// '%' or any byte that is not printable ("a%20b%0A"). DELAY is seconds ("30", "0.5") or
// "forever", which lasts until the file system ends. read= delays every read of the file, list=
// the first batch of each listing, lookup= each lookup of the name. direct_io serves the file
// without the page cache: a read then is one request that the kernel waits out, whatever
// signal the reader gets, where a page-cache read gives way to a fatal one.
//
// On descriptor N (--notify-fd) it writes one line when a delayed request arrives, "read
// PATH", "list PATH" or "lookup PATH", one when it is answered, "answered read PATH" and so on,
// and "ready" once the kernel has started the file system, so a test waits for the events
// themselves instead of sleeping. Each line is one write(), whole even from several threads.
//
// It runs in the foreground. Each delayed request holds one thread while it waits, and another
// thread is started first when none is left to take requests, so a slow read never holds up
// the others. SIGTERM, SIGINT or SIGHUP ends it: waiting requests are answered at once, the
// mount is taken away (lazily: a reader still inside lets go later) and it exits with 0. It
// ends the same way when someone else unmounts it. Exit status 3: mounting was refused (no
// /dev/fuse, no permission); 2: a bad command line.
//
// Replies tell the kernel to keep names and attributes for an hour, so each delayed lookup is
// met once; listings are plain (no READDIRPLUS), so listing a directory looks up nothing.

#define FUSE_USE_VERSION 34

#include <errno.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kForever = std::numeric_limits<double>::infinity();
constexpr double kCacheSeconds = 3600;

struct Node {
  std::string path;  // below the root; "." for the root
  bool directory = true;
  std::string content;
  std::map<std::string, fuse_ino_t> children;  // by name
  std::optional<double> readDelay, listDelay, lookupDelay;
  bool directIo = false;
};

// The tree, indexed by inode number: the root is number 1 (FUSE_ROOT_ID), so index 0 is unused.
std::vector<Node> nodes(2);

int notifyFd = -1;
struct fuse_session* session = nullptr;

// Shared by the threads that take requests.
std::mutex lock;
std::condition_variable ended;  // notified once `ending` is set
bool ending = false;
int idleReaders = 0;  // threads waiting for the next request
std::vector<std::thread> readers;
int stopPipe[2] = {-1, -1};  // readable once the file system is to end

void notify(const std::string& line) {
  if (notifyFd < 0) return;
  const std::string whole = line + "\n";
  (void)!write(notifyFd, whole.data(), whole.size());
}

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "slow_fs: %s\nusage: slow_fs [--notify-fd=N] [--tree=FILE] MOUNTPOINT [ENTRY...]\n",
               problem.c_str());
  std::exit(2);
}

std::string percentDecoded(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      usage("a '%' without two hex digits in " + text);
    }
    bytes.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

double delayOf(const std::string& text) {
  if (text == "forever") return kForever;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !(seconds >= 0)) usage("bad delay: " + text);
  return seconds;
}

// The node at path, made with the directories on its way when missing.
fuse_ino_t nodeAt(const std::string& path, bool directory) {
  if (path == ".") {
    if (!directory) usage("the root is a directory");
    return FUSE_ROOT_ID;
  }
  fuse_ino_t at = FUSE_ROOT_ID;
  std::string walked;
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string name = path.substr(start, slash - start);
    if (name.empty() || name == "." || name == "..") usage("bad path: " + path);
    walked += (walked.empty() ? "" : "/") + name;
    const bool last = slash == path.size();
    if (!nodes[at].directory) usage("a file on the way to " + path);
    auto found = nodes[at].children.find(name);
    if (found == nodes[at].children.end()) {
      Node node;
      node.path = walked;
      node.directory = !last || directory;
      nodes.push_back(std::move(node));
      found = nodes[at].children.emplace(name, nodes.size() - 1).first;
    } else if (last && nodes[found->second].directory != directory) {
      usage("given both as a file and as a directory: " + path);
    }
    at = found->second;
    start = slash + 1;
  }
  return at;
}

void addEntry(const std::string& line) {
  std::istringstream words(line);
  std::string kind, path;
  if (!(words >> kind >> path) || (kind != "file" && kind != "dir")) usage("bad entry: " + line);
  const bool directory = kind == "dir";
  Node& node = nodes[nodeAt(percentDecoded(path), directory)];
  for (std::string word; words >> word;) {
    const size_t equals = word.find('=');
    const std::string key = word.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
    if (key == "lookup" && equals != std::string::npos) {
      node.lookupDelay = delayOf(value);
    } else if (directory && key == "list" && equals != std::string::npos) {
      node.listDelay = delayOf(value);
    } else if (!directory && key == "read" && equals != std::string::npos) {
      node.readDelay = delayOf(value);
    } else if (!directory && key == "content" && equals != std::string::npos) {
      node.content = percentDecoded(value);
    } else if (!directory && word == "direct_io") {
      node.directIo = true;
    } else {
      usage("bad option " + word + " in: " + line);
    }
  }
}

void startReader();

// Holds a request for `seconds` (or until the file system ends), the events told before and
// after. Another thread takes requests meanwhile when none is idle.
void delay(const char* what, const Node& node, double seconds) {
  notify(std::string(what) + " " + node.path);
  {
    std::unique_lock<std::mutex> held(lock);
    if (idleReaders == 0 && !ending) startReader();
    if (std::isinf(seconds)) {
      ended.wait(held, [] { return ending; });
    } else {
      ended.wait_for(held, std::chrono::duration<double>(seconds), [] { return ending; });
    }
  }
  notify(std::string("answered ") + what + " " + node.path);
}

Node* nodeOf(fuse_ino_t ino) { return ino > 0 && ino < nodes.size() ? &nodes[ino] : nullptr; }

struct stat attributesOf(fuse_ino_t ino) {
  const Node& node = nodes[ino];
  struct stat attributes {};
  attributes.st_ino = ino;
  attributes.st_mode = node.directory ? S_IFDIR | 0755 : S_IFREG | 0644;
  attributes.st_nlink = node.directory ? 2 : 1;
  attributes.st_uid = getuid();
  attributes.st_gid = getgid();
  attributes.st_size = static_cast<off_t>(node.content.size());
  attributes.st_blksize = 4096;
  attributes.st_blocks = (attributes.st_size + 511) / 512;
  return attributes;
}

void onInit(void*, struct fuse_conn_info* connection) {
  // Plain listings: a listing that also looked names up would answer the lookups it holds.
  connection->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
  notify("ready");
}

void onLookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  const Node* directory = nodeOf(parent);
  if (!directory || !directory->directory) {
    fuse_reply_err(request, ENOTDIR);
    return;
  }
  const auto found = directory->children.find(name);
  if (found == directory->children.end()) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  const Node& node = nodes[found->second];
  if (node.lookupDelay) delay("lookup", node, *node.lookupDelay);
  struct fuse_entry_param entry {};
  entry.ino = found->second;
  entry.attr = attributesOf(found->second);
  entry.attr_timeout = kCacheSeconds;
  entry.entry_timeout = kCacheSeconds;
  fuse_reply_entry(request, &entry);
}

void onGetattr(fuse_req_t request, fuse_ino_t ino, struct fuse_file_info*) {
  if (!nodeOf(ino)) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  const struct stat attributes = attributesOf(ino);
  fuse_reply_attr(request, &attributes, kCacheSeconds);
}

void onOpen(fuse_req_t request, fuse_ino_t ino, struct fuse_file_info* file) {
  const Node* node = nodeOf(ino);
  if (!node) {
    fuse_reply_err(request, ENOENT);
  } else if (node->directory) {
    fuse_reply_err(request, EISDIR);
  } else if ((file->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(request, EROFS);
  } else {
    file->direct_io = node->directIo;
    fuse_reply_open(request, file);
  }
}

void onRead(fuse_req_t request, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info*) {
  const Node& node = nodes[ino];
  if (node.readDelay) delay("read", node, *node.readDelay);
  const size_t from = std::min(node.content.size(), static_cast<size_t>(offset));
  fuse_reply_buf(request, node.content.data() + from, std::min(size, node.content.size() - from));
}

void onOpendir(fuse_req_t request, fuse_ino_t ino, struct fuse_file_info* file) {
  const Node* node = nodeOf(ino);
  if (!node) {
    fuse_reply_err(request, ENOENT);
  } else if (!node->directory) {
    fuse_reply_err(request, ENOTDIR);
  } else {
    fuse_reply_open(request, file);
  }
}

// The listing: ".", "..", then the children by name; an entry's offset is its place plus one.
void onReaddir(fuse_req_t request, fuse_ino_t ino, size_t size, off_t offset,
               struct fuse_file_info*) {
  const Node& node = nodes[ino];
  if (offset == 0 && node.listDelay) delay("list", node, *node.listDelay);
  std::vector<std::pair<std::string, fuse_ino_t>> entries = {{".", ino}, {"..", FUSE_ROOT_ID}};
  for (const auto& child : node.children) entries.push_back(child);
  std::string buffer(size, '\0');
  size_t used = 0;
  for (size_t i = static_cast<size_t>(offset); i < entries.size(); ++i) {
    struct stat attributes {};
    attributes.st_ino = entries[i].second;
    attributes.st_mode = nodes[entries[i].second].directory ? S_IFDIR : S_IFREG;
    const size_t length =
        fuse_add_direntry(request, buffer.data() + used, size - used, entries[i].first.c_str(),
                          &attributes, static_cast<off_t>(i + 1));
    if (length > size - used) break;
    used += length;
  }
  fuse_reply_buf(request, buffer.data(), used);
}

const struct fuse_lowlevel_ops kOperations = [] {
  struct fuse_lowlevel_ops operations {};
  operations.init = onInit;
  operations.lookup = onLookup;
  operations.getattr = onGetattr;
  operations.open = onOpen;
  operations.read = onRead;
  operations.opendir = onOpendir;
  operations.readdir = onReaddir;
  return operations;
}();

// Sets `ending` and wakes every waiting request and every idle thread.
void endAll() {
  {
    std::lock_guard<std::mutex> held(lock);
    ending = true;
  }
  ended.notify_all();
  const char byte = 1;
  (void)!write(stopPipe[1], &byte, 1);
}

// Takes requests until the file system ends. The device is non-blocking and polled together
// with the stop pipe, so an idle thread hears the end at once.
void takeRequests() {
  struct fuse_buf buffer {};
  for (;;) {
    struct pollfd ready[2] = {{fuse_session_fd(session), POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
    if (poll(ready, 2, -1) < 0 && errno != EINTR) break;
    if (ready[1].revents) break;
    if (!ready[0].revents) continue;
    {
      std::lock_guard<std::mutex> held(lock);
      --idleReaders;
    }
    const int received = fuse_session_receive_buf(session, &buffer);
    if (received > 0) fuse_session_process_buf(session, &buffer);
    {
      std::lock_guard<std::mutex> held(lock);
      ++idleReaders;
    }
    // Nothing, or a failure other than a request another thread took first: the kernel has
    // ended the file system (unmounted, or its connection aborted).
    if (received == 0 || (received < 0 && received != -EAGAIN && received != -EINTR)) break;
  }
  std::free(buffer.mem);
  endAll();
}

// Called with `lock` held.
void startReader() {
  ++idleReaders;
  readers.emplace_back(takeRequests);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mountPoint;
  std::vector<std::string> entries;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--notify-fd=", 0) == 0) {
      notifyFd = std::atoi(argument.c_str() + 12);
    } else if (argument.rfind("--tree=", 0) == 0) {
      std::ifstream tree(argument.substr(7));
      if (!tree) usage("cannot read " + argument.substr(7));
      for (std::string line; std::getline(tree, line);) {
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] != '#') entries.push_back(line);
      }
    } else if (mountPoint.empty()) {
      mountPoint = argument;
    } else {
      entries.push_back(argument);
    }
  }
  if (mountPoint.empty()) usage("no mount point");
  nodes[FUSE_ROOT_ID].path = ".";
  for (const std::string& entry : entries) addEntry(entry);

  // The ending signals are taken by one thread of their own; every other thread blocks them.
  // SIGUSR1 only wakes that thread for the end.
  sigset_t endingSignals;
  sigemptyset(&endingSignals);
  for (int number : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&endingSignals, number);
  pthread_sigmask(SIG_BLOCK, &endingSignals, nullptr);
  if (pipe(stopPipe) != 0) return 1;

  const char* fuseArguments[] = {argv[0], "-o", "fsname=slow_fs,subtype=slow_fs"};
  struct fuse_args arguments = FUSE_ARGS_INIT(3, const_cast<char**>(fuseArguments));
  session = fuse_session_new(&arguments, &kOperations, sizeof kOperations, nullptr);
  fuse_opt_free_args(&arguments);
  if (!session) return 1;
  if (fuse_session_mount(session, mountPoint.c_str()) != 0) {
    fuse_session_destroy(session);
    return 3;
  }
  const int device = fuse_session_fd(session);
  fcntl(device, F_SETFL, fcntl(device, F_GETFL) | O_NONBLOCK);

  std::thread signals([endingSignals] {
    int number = 0;
    sigwait(&endingSignals, &number);
    endAll();
  });

  {
    std::lock_guard<std::mutex> held(lock);
    startReader();
  }
  // Threads are only added while one of them runs; once all have ended none is added.
  for (size_t joined = 0;; ++joined) {
    std::thread next;
    {
      std::lock_guard<std::mutex> held(lock);
      if (joined == readers.size()) break;
      next = std::move(readers[joined]);
    }
    next.join();
  }
  // The signal thread is still waiting when the kernel ended the file system.
  pthread_kill(signals.native_handle(), SIGUSR1);
  signals.join();
  fuse_session_unmount(session);
  fuse_session_destroy(session);
  return 0;
}
