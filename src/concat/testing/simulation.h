#pragma once

// A seeded simulation of the whole job over the in-memory file system: from one number it makes
// a tree, the job's settings, a schedule of what the disk does (reads ahead that come late,
// writes behind that land late, entries that fail, a full device, a stop at some file) and runs
// the job, then checks what it did against an oracle written from the job's rules, not from its
// code: the walk's order by bytes, the sections, the compaction, the first failure's text, what
// the output holds then. The same seed gives the same world and the same trace, so a failing
// seed is a case to replay.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "concat/job.h"
#include "concat/testing/memory_file_system.h"
#include "concat/testing/reference_compaction.h"
#include "concat/testing/section.h"

namespace plyfold::simulation {

// splitmix64: small, fast, and the same on every system (unlike the standard distributions).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // 0 .. n-1
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  uint64_t state_;
};

// One entry of the generated tree, as the oracle sees it.
struct Entry {
  enum class Kind { kFile, kDirectory, kLinkToFile, kLinkToDirectory, kDanglingLink };
  Kind kind = Kind::kFile;
  std::string name;
  std::string content;                  // a file's
  std::string target;                   // a link's, from the top
  std::vector<Entry> children;          // a directory's, in listing order
  std::optional<std::string> failOpen;  // a file's opening fails with this cause
  std::optional<std::string> failRead;  // a file's reading fails with this cause...
  size_t readFailsAfter = 0;            // ... after this many bytes
  std::optional<std::string> failList;  // a directory's listing fails with this cause
  bool searchDenied = false;            // a directory listed but not searched
  bool slowToFetch = false;             // read ahead, not fetched when its turn comes
  bool kindUnknown = false;             // listed without a kind: the walk examines it
  bool stopWhenRead = false;            // the stop comes while the job reads it
  // Another program changes the file as the job first reads it: it grows by some bytes, or
  // shrinks to half. Its section is then one of the contents it had.
  enum class Change { kNone, kGrows, kShrinks };
  Change change = Change::kNone;
};

// What the job is asked and how it runs.
struct World {
  std::string root;  // "." or "src"
  std::string suffix;
  bool compact = false;
  bool outputInTree = false;      // the output, "out.txt", matches and lies in the walked tree
  bool hardLinkToOutput = false;  // with it, "o.txt" is a second name of the output
  Entry top;                      // the walked directory's entries (the top when root is ".")
  // Settings of the file system and the job.
  size_t readAheadWindow = 0;
  size_t readAheadSlot = 64;
  size_t readAheadLead = 0;
  bool listRegular = false;
  bool outputCanTruncate = true;
  bool writesBehind = false;
  bool writesBehindLandLate = false;
  bool writesBehindReachTheFileLate = false;
  std::optional<size_t> fullAt;
  size_t outputBuffer = 64;
  size_t readChunk = 7;
  bool stops = false;  // a file has stopWhenRead
  // Directories the walk holds open (the root among them), and another program's change of
  // the tree while the walk is below it: when the job first reads the file at moveWhenRead,
  // its directory and then the directory at moved (its grandparent's parent, below the top)
  // go elsewhere, and a link to a directory outside the tree takes the latter's place.
  size_t window = 48;
  std::string moveWhenRead, moved;
};

// What the oracle expects.
struct Expected {
  Error result;
  std::string output;
  std::vector<size_t> boundaries;  // the output's length after each section, from 0
  // A file whose read failed midway: its section's header, and the most its section could hold.
  std::string failedHeader;
  size_t failedSectionLength = 0;
  // Where each file's section starts, by path (for a failing file: where it would have).
  std::map<std::string, size_t> sectionStart;
};

inline std::string escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      static const char* const kHex = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

class Generator {
 public:
  explicit Generator(uint64_t seed) : random_(seed) {}

  World make() {
    World w;
    static const char* const kSuffixes[] = {".txt", "txt", ".t", ""};
    w.suffix = random_.pick(kSuffixes);
    // The output, out.txt at the top, lies in the walked tree when the walk starts there.
    w.outputInTree = random_.chance(25);
    w.root = w.outputInTree ? "." : "src";
    w.hardLinkToOutput = w.outputInTree && random_.chance(30);
    w.compact = random_.chance(40);
    static const size_t kWindows[] = {0, 0, 1, 3, 8};
    w.readAheadWindow = random_.pick(kWindows);
    static const size_t kSlots[] = {2, 8, 64, 300};
    w.readAheadSlot = random_.pick(kSlots);
    static const size_t kLeads[] = {0, 0, 1, 2};
    w.readAheadLead = random_.pick(kLeads);
    w.listRegular = w.readAheadWindow > 0 && random_.chance(80);
    w.outputCanTruncate = random_.chance(80);
    w.writesBehind = w.outputCanTruncate && random_.chance(40);
    w.writesBehindLandLate = w.writesBehind && random_.chance(50);
    w.writesBehindReachTheFileLate = w.writesBehindLandLate && random_.chance(50);
    static const size_t kBuffers[] = {1, 5, 64, 1000, size_t{1} << 20};
    w.outputBuffer = random_.pick(kBuffers);
    static const size_t kChunks[] = {1, 3, 7, 100, 65536};
    w.readChunk = random_.pick(kChunks);
    slot_ = w.readAheadSlot;
    w.top = directory("", 0);
    // One kind of trouble at most, so that the oracle knows which comes first.
    switch (random_.below(6)) {
      case 0:
        plantEntryFailure(w);
        break;
      case 1:
        w.fullAt = random_.below(400);
        break;
      case 2:
        w.stops = !changing_ && plantStop(w.top);
        break;
      case 3:
        plantMove(w);
        break;
      default:
        break;
    }
    return w;
  }

  static bool matchesSuffix(std::string_view name, std::string_view suffix) {
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  }

 private:
  // Names that sort differently by bytes than by letters, and bytes that are not UTF-8.
  std::string name() {
    static const char* const kStems[] = {"a",    "B", "a-b", "a.b", "z", "\xc3\xa9",
                                         "\xff", "1", "A",   "ab",  "b"};
    static const char* const kEnds[] = {".txt", ".txt", ".t", ".md", "", "txt"};
    return std::string(random_.pick(kStems)) + random_.pick(kEnds);
  }

  std::string content() {
    static const char* const kPieces[] = {"word", " ",     "\t",        "\n",
                                          "  ",   "x\r\n", "\xc2\xa0",  "\xe3\x80\x80",
                                          "\xff", "",      "# h\n---\n"};
    // Empty, one byte, a slot's size and one either side, or longer than the buffers.
    const size_t sizes[] = {
        0, 1, slot_ - 1, slot_, slot_ + 1, random_.below(40), random_.below(3000)};
    const size_t size = sizes[random_.below(std::size(sizes))];
    std::string out;
    while (out.size() < size) out += random_.pick(kPieces);
    out.resize(size);
    return out;
  }

  Entry directory(std::string name, int depth) {
    Entry d;
    d.kind = Entry::Kind::kDirectory;
    d.name = std::move(name);
    const size_t count = random_.below(depth == 0 ? 7 : 5);
    for (size_t i = 0; i < count; ++i) {
      std::string n = this->name();
      if (std::any_of(d.children.begin(), d.children.end(),
                      [&](const Entry& e) { return e.name == n; }) ||
          (depth == 0 && (n == "out.txt" || n == "o.txt"))) {
        continue;
      }
      const size_t kind = random_.below(10);
      if (kind < 2 && depth < 3) {
        d.children.push_back(directory(n, depth + 1));
      } else if (kind == 2) {
        Entry link;
        link.kind = Entry::Kind::kLinkToFile;
        link.name = n;
        d.children.push_back(link);  // the target is chosen once the tree is made
      } else if (kind == 3 && random_.chance(50)) {
        Entry link;
        link.kind = random_.chance(50) ? Entry::Kind::kLinkToDirectory : Entry::Kind::kDanglingLink;
        link.name = n;
        d.children.push_back(link);
      } else {
        Entry f;
        f.name = n;
        f.content = content();
        f.slowToFetch = random_.chance(20);
        f.kindUnknown = random_.chance(10);
        // Below the top, so that no link to a file reads it (links point into the top).
        if (!changing_ && depth > 0 && random_.chance(8)) {
          changing_ = true;
          f.change = random_.chance(50) ? Entry::Change::kGrows : Entry::Change::kShrinks;
        }
        d.children.push_back(f);
      }
    }
    return d;
  }

  void plantEntryFailure(World& w) {
    std::vector<Entry*> files, directories;
    collect(w.top, files, directories);
    if (!directories.empty() && random_.chance(30)) {
      Entry& d = *directories[random_.below(directories.size())];
      if (random_.chance(50)) {
        d.failList = "open " + d.name + ": permission denied";
      } else {
        d.searchDenied = true;
      }
      return;
    }
    if (files.empty()) return;
    Entry& f = *files[random_.below(files.size())];
    if (f.change != Entry::Change::kNone) return;  // its failure would depend on the change
    if (random_.chance(50) || f.content.empty()) {
      f.failOpen = "open " + f.name + ": permission denied";
    } else {
      f.failRead = "read " + f.name + ": input/output error";
      f.readFailsAfter = random_.below(f.content.size());
    }
  }

  // A file three levels down: its directory's grandparent is replaced as it is read.
  void plantMove(World& w) {
    if (w.root == ".") return;  // the moved directory and the link's target lie beside the root
    static const size_t kWindows[] = {2, 3, 48};
    w.window = random_.pick(kWindows);
    for (const Entry& x : w.top.children) {
      if (x.kind != Entry::Kind::kDirectory) continue;
      for (const Entry& y : x.children) {
        if (y.kind != Entry::Kind::kDirectory) continue;
        for (const Entry& z : y.children) {
          if (z.kind != Entry::Kind::kDirectory) continue;
          for (const Entry& f : z.children) {
            if (f.kind != Entry::Kind::kFile) continue;
            w.moveWhenRead = x.name + "/" + y.name + "/" + z.name + "/" + f.name;
            w.moved = x.name;
            return;
          }
        }
      }
    }
    // None deep enough: one is made, with files around it that come after it.
    Entry chain = directory("m", 3);
    Entry f;
    f.name = "f" + w.suffix;
    f.content = content();
    chain.children.push_back(f);
    for (const char* name : {"n", "o"}) {
      Entry up = directory(name, 2);
      up.children.push_back(std::move(chain));
      chain = std::move(up);
    }
    chain.name = "m";
    w.top.children.push_back(std::move(chain));
    w.moveWhenRead = "m/n/m/f" + w.suffix;
    w.moved = "m";
  }

  bool plantStop(Entry& top) {
    std::vector<Entry*> files, directories;
    collect(top, files, directories);
    if (files.empty()) return false;
    files[random_.below(files.size())]->stopWhenRead = true;
    return true;
  }

  static void collect(Entry& d, std::vector<Entry*>& files, std::vector<Entry*>& directories) {
    for (Entry& e : d.children) {
      if (e.kind == Entry::Kind::kFile) files.push_back(&e);
      if (e.kind == Entry::Kind::kDirectory) {
        directories.push_back(&e);
        collect(e, files, directories);
      }
    }
  }

  Random random_;
  size_t slot_ = 64;
  bool changing_ = false;  // one file of a world changes at most
};

// The content a changing file has once changed.
inline std::string changed(const Entry& e) {
  return e.change == Entry::Change::kGrows ? e.content + " grown\n"
                                           : e.content.substr(0, e.content.size() / 2);
}

// The job's rules applied to the world: walk order by bytes, a directory before its entries,
// links never descended and read through, the first failure ends the job.
class Oracle {
 public:
  explicit Oracle(const World& w) : w_(w) {}

  Expected run() {
    expected_.boundaries.push_back(0);
    const std::string prefix = w_.root == "." ? "" : w_.root + "/";
    if (w_.top.failList) return fail(*w_.top.failList);
    if (Error failure = walk(w_.top, prefix)) return fail(*failure);
    return std::move(expected_);
  }

 private:
  Expected fail(const std::string& cause) {
    expected_.result = wrapError("error walking the directory", cause);
    return std::move(expected_);
  }

  static std::vector<const Entry*> sorted(const Entry& d) {
    std::vector<const Entry*> out;
    for (const Entry& e : d.children) out.push_back(&e);
    std::sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) {
      return std::string_view(a->name) < std::string_view(b->name);
    });
    return out;
  }

  Error walk(const Entry& d, const std::string& prefix) {
    const std::vector<const Entry*> names = sorted(d);
    bool outputVisited = false, linkVisited = false;
    for (const Entry* e : names) {
      // The output, and its second name, sit among the top's names in byte order.
      if (!linkVisited && std::string_view("o.txt") < e->name) {
        linkVisited = true;
        if (Error failure = visitOutput(d, prefix, "o.txt", w_.hardLinkToOutput)) return failure;
      }
      if (!outputVisited && std::string_view("out.txt") < e->name) {
        outputVisited = true;
        if (Error failure = visitOutput(d, prefix, "out.txt", true)) return failure;
      }
      const std::string path = prefix + e->name;
      if (d.searchDenied) return "lstat " + path + ": permission denied";
      if (e->kind == Entry::Kind::kDirectory) {
        if (e->failList) return *e->failList;
        if (Error failure = walk(*e, path + "/")) return failure;
        continue;
      }
      if (!Generator::matchesSuffix(e->name, w_.suffix)) continue;
      if (Error failure = visitFile(*e, path)) return failure;
    }
    if (!linkVisited) {
      if (Error failure = visitOutput(d, prefix, "o.txt", w_.hardLinkToOutput)) return failure;
    }
    if (!outputVisited) return visitOutput(d, prefix, "out.txt", true);
    return std::nullopt;
  }

  // Its content is every byte written before its section.
  Error visitOutput(const Entry& d, const std::string& prefix, const char* name, bool there) {
    if (!there || !w_.outputInTree || &d != &w_.top) return std::nullopt;
    if (d.searchDenied) return "lstat " + prefix + name + ": permission denied";
    if (Generator::matchesSuffix(name, w_.suffix)) addSection(prefix + name, expected_.output);
    return std::nullopt;
  }

  Error visitFile(const Entry& e, const std::string& path) {
    expected_.sectionStart[path] = expected_.output.size();
    const auto readFailure = [&](const std::string& cause) {
      return wrapError("error reading file " + path, cause);
    };
    switch (e.kind) {
      case Entry::Kind::kLinkToDirectory:
        return readFailure("read " + path + ": is a directory");
      case Entry::Kind::kDanglingLink:
        return readFailure("open " + path + ": no such file or directory");
      case Entry::Kind::kLinkToFile:
        addSection(path, firstFile(w_.top)->content);
        return std::nullopt;
      default:
        break;
    }
    if (e.failOpen) return readFailure(*e.failOpen);
    if (e.failRead) {
      expected_.failedHeader = "# " + path + "\n---\n";
      expected_.failedSectionLength = expected_.failedHeader.size() + e.content.size() + 2;
      return readFailure(*e.failRead);
    }
    addSection(path, e.content);
    return std::nullopt;
  }

 public:
  // What links to files point at: the first plain file of the top.
  static const Entry* firstFile(const Entry& d) {
    for (const Entry& e : d.children) {
      if (e.kind == Entry::Kind::kFile && !e.failOpen && !e.failRead) return &e;
    }
    return nullptr;
  }

 private:
  void addSection(const std::string& path, const std::string& content) {
    expected_.sectionStart[path] = expected_.output.size();
    expected_.output +=
        section(path, w_.compact ? reference::removeTabsAndSpaces(content) : content);
    expected_.boundaries.push_back(expected_.output.size());
  }

  const World& w_;
  Expected expected_;
};

// Builds the world in the memory file system, runs the job, and returns the first check that
// failed (nullopt: all held). trace, when given, gets the world and what happened.
inline std::optional<std::string> runOne(uint64_t seed, std::string* trace = nullptr) {
  World w = Generator(seed).make();
  std::ostringstream log;
  const auto describe = [&](const Entry& d, const std::string& prefix, auto& self) -> void {
    for (const Entry& e : d.children) {
      log << "  " << prefix << escaped(e.name);
      switch (e.kind) {
        case Entry::Kind::kDirectory:
          log << "/";
          break;
        case Entry::Kind::kLinkToFile:
          log << " -> file";
          break;
        case Entry::Kind::kLinkToDirectory:
          log << " -> directory";
          break;
        case Entry::Kind::kDanglingLink:
          log << " -> nothing";
          break;
        case Entry::Kind::kFile:
          log << " (" << e.content.size() << " bytes)";
          break;
      }
      if (e.failOpen) log << " open fails";
      if (e.failRead) log << " read fails after " << e.readFailsAfter;
      if (e.failList) log << " listing fails";
      if (e.searchDenied) log << " not searchable";
      if (e.slowToFetch) log << " slow";
      if (e.kindUnknown) log << " unlisted kind";
      if (e.stopWhenRead) log << " stop when read";
      if (e.change == Entry::Change::kGrows) log << " grows when read";
      if (e.change == Entry::Change::kShrinks) log << " shrinks when read";
      log << "\n";
      if (e.kind == Entry::Kind::kDirectory) self(e, prefix + escaped(e.name) + "/", self);
    }
  };
  log << "seed " << seed << ": root " << w.root << ", suffix \"" << escaped(w.suffix) << "\""
      << (w.compact ? ", compacted" : "") << (w.outputInTree ? ", output in the tree" : "")
      << (w.hardLinkToOutput ? ", o.txt a second name of it" : "") << ", read ahead "
      << w.readAheadWindow << " (slot " << w.readAheadSlot << ", lead " << w.readAheadLead
      << (w.listRegular ? ", listed regular" : "") << "), buffer " << w.outputBuffer << ", chunk "
      << w.readChunk << (w.outputCanTruncate ? "" : ", pipe")
      << (w.writesBehind ? ", writes behind" : "") << (w.writesBehindLandLate ? " land late" : "")
      << (w.writesBehindReachTheFileLate ? " in the file" : "") << ", window " << w.window;
  if (!w.moved.empty()) {
    log << ", " << escaped(w.moved) << " replaced by a link when " << escaped(w.moveWhenRead)
        << " is read";
  }
  if (w.fullAt) log << ", full at " << *w.fullAt;
  log << "\n";
  describe(w.top, w.root == "." ? "" : w.root + "/", describe);

  memfs::MemoryFileSystem fs;
  fs.readAheadWindow = w.readAheadWindow;
  fs.readAheadSlot = w.readAheadSlot;
  fs.readAheadLead = w.readAheadLead;
  fs.listRegular = w.listRegular;
  fs.outputCanTruncate = w.outputCanTruncate;
  fs.outputWritesBehind = w.writesBehind;
  fs.writesBehindLandLate = w.writesBehindLandLate;
  fs.writesBehindReachTheFileLate = w.writesBehindReachTheFileLate;
  fs.fullAt = w.fullAt;
  volatile std::sig_atomic_t stop = 0;
  fs.readAheadStop.flag = &stop;
  fs.hangStop.flag = &stop;

  const std::string top = w.root == "." ? "" : w.root + "/";
  if (w.root != ".") fs.addDirectory(w.root);
  std::map<const memfs::MemoryNode*, std::string> pathOf;  // of each plain file
  bool moveHappened = false;
  if (!w.moved.empty()) {
    // Where the moved directory goes, and what a walk through the link would find.
    fs.addDirectory("away");
    const std::string y = w.moveWhenRead.substr(w.moved.size() + 1);
    fs.addFile("outside/" + y.substr(0, y.find('/')) + "/leak" + w.suffix, "OUTSIDE");
    fs.addFile("outside/leak" + w.suffix, "OUTSIDE");
  }
  const Entry* linked = Oracle::firstFile(w.top);
  const auto build = [&](const Entry& d, const std::string& at, auto& self) -> void {
    for (const Entry& e : d.children) {
      const std::string path = at + e.name;
      memfs::MemoryNode* node = nullptr;
      switch (e.kind) {
        case Entry::Kind::kDirectory:
          node = &fs.addDirectory(path);
          if (e.failList) node->failList = *e.failList;
          node->searchDenied = e.searchDenied;
          self(e, path + "/", self);
          break;
        case Entry::Kind::kFile:
          node = &fs.addFile(path, e.content);
          pathOf[node] = path;
          if (e.failOpen) node->failOpen = *e.failOpen;
          if (e.failRead) node->failRead = *e.failRead;
          node->readFailsAfter = e.readFailsAfter;
          node->slowToFetch = e.slowToFetch;
          if (e.stopWhenRead || e.change != Entry::Change::kNone || path == top + w.moveWhenRead) {
            const bool moves = path == top + w.moveWhenRead;
            node->onRead = [&, node, path, moves, done = false]() mutable {
              if (e.change != Entry::Change::kNone && !done) node->content = changed(e);
              if (moves && !done) {
                // The file's directory leaves its parent, so that ".." leads elsewhere.
                fs.move(path.substr(0, path.rfind('/')), "away");
                fs.move(top + w.moved, "away");
                fs.addLink(top + w.moved, "outside");
                moveHappened = true;
              }
              done = true;
              if (e.stopWhenRead) stop = 1;
            };
          }
          break;
        case Entry::Kind::kLinkToFile:
          node = &fs.addLink(path, linked ? top + linked->name : "nowhere");
          break;
        case Entry::Kind::kLinkToDirectory:
          node = &fs.addLink(path, w.root == "." ? "." : w.root);
          break;
        case Entry::Kind::kDanglingLink:
          node = &fs.addLink(path, "nowhere");
          break;
      }
      node->kindUnknown = e.kindUnknown;
    }
  };
  build(w.top, top, build);
  // A link to a file with no plain file to point at is dangling.
  if (!linked) {
    const auto dangle = [](Entry& d, auto& self) -> void {
      for (Entry& e : d.children) {
        if (e.kind == Entry::Kind::kLinkToFile) e.kind = Entry::Kind::kDanglingLink;
        if (e.kind == Entry::Kind::kDirectory) self(e, self);
      }
    };
    dangle(w.top, dangle);
  }
  if (w.top.failList) fs.find(w.root)->failList = *w.top.failList;
  const std::string output = "out.txt";
  if (w.hardLinkToOutput) {
    fs.addFile(output);
    fs.addHardLink("o.txt", output);
  }

  JobOptions options;
  options.walk.style = PathStyle::kSlash;
  options.walk.openDirectoryLimit = w.window;
  options.outputBuffer = w.outputBuffer;
  options.readChunk = w.readChunk;
  options.kernelCopyThreshold = 100;
  options.stop.flag = &stop;
  uint64_t now = 0;
  options.clock = [&now] { return now += 7; };

  const Expected expected = Oracle(w).run();
  // The output with the changing file's other content, if one changes.
  std::optional<Expected> otherwise;
  const auto withChange = [](Entry& d, auto& self) -> bool {
    for (Entry& e : d.children) {
      if (e.change != Entry::Change::kNone) {
        e.content = changed(e);
        return true;
      }
      if (e.kind == Entry::Kind::kDirectory && self(e, self)) return true;
    }
    return false;
  };
  World changedWorld = w;
  if (withChange(changedWorld.top, withChange)) otherwise = Oracle(changedWorld).run();
  // Nothing finished waits in memory while the job may wait for a disk: when it opens a file or
  // waits for the read-ahead, the output holds every section before that file's.
  std::optional<std::string> broken;
  const auto holdsAllBefore = [&](const Expected& e, const std::string& path,
                                  const std::string& content) {
    const auto start = e.sectionStart.find(path);
    return start == e.sectionStart.end() || (w.fullAt && *w.fullAt <= start->second) ||
           content == e.output.substr(0, start->second);
  };
  const auto mayWaitFor = [&](const std::string& path) {
    const auto start = expected.sectionStart.find(path);
    const memfs::MemoryNode* out = fs.find(output);
    if (broken || stop || start == expected.sectionStart.end() || !out) return;
    if (!holdsAllBefore(expected, path, out->content) &&
        !(otherwise && holdsAllBefore(*otherwise, path, out->content))) {
      broken = "finished sections waited in memory while " + escaped(path) + " was waited for (" +
               std::to_string(out->content.size()) + " of " + std::to_string(start->second) +
               " bytes out)";
    }
  };
  fs.onOpenFile = [&](std::string_view path) { mayWaitFor(std::string(path)); };
  fs.onReadAheadWaitFor = [&](const memfs::MemoryNode& file) {
    const auto path = pathOf.find(&file);
    if (path != pathOf.end()) mayWaitFor(path->second);
  };
  Error result;
  try {
    result = runConcatenation(fs, w.root, w.suffix, output, w.compact, options);
  } catch (const std::exception& e) {
    if (trace) *trace = log.str();
    return std::string("the job broke a rule of the file system: ") + e.what();
  }
  const std::string& written = fs.find(output)->content;
  log << "result: " << (result ? escaped(*result) : "success") << ", " << written.size()
      << " bytes\n";
  if (trace) *trace = log.str();

  if (fs.openDirectories() != 0) return "directories left open";
  if (broken) return broken;
  if (written.find("OUTSIDE") != std::string::npos) return "the walk left the tree";
  // What the job left, judged against one world's oracle.
  const auto judge = [&](const Expected& e) -> std::optional<std::string> {
    const bool isPrefix =
        e.output.compare(0, written.size(), written) == 0 && written.size() <= e.output.size();
    // Going back up through the link: the walk fails there, after whole sections.
    if (moveHappened &&
        result == wrapError("error walking the directory",
                            "open " + top + w.moved + ": too many levels of symbolic links")) {
      if (!isPrefix || std::find(e.boundaries.begin(), e.boundaries.end(), written.size()) ==
                           e.boundaries.end()) {
        return "a walk that met the link left no prefix of whole sections";
      }
      return std::nullopt;
    }
    // An output that cannot be cut back gets whole sections, but for one longer than the
    // buffer, which goes out as it comes: a stop or a failure may leave part of it.
    const auto endsWell = [&](size_t length) {
      for (size_t i = 0; i + 1 < e.boundaries.size(); ++i) {
        const size_t from = e.boundaries[i], to = e.boundaries[i + 1];
        if (length == from || length == to) return true;
        if (length > from && length < to) return !w.outputCanTruncate && to - from > w.outputBuffer;
      }
      return length == 0;
    };
    // A full device fails the write of its first byte that does not fit, before any failure
    // of a file met after the sections before that byte.
    if (w.fullAt && *w.fullAt < e.output.size()) {
      const size_t at = *w.fullAt;
      if (written != e.output.substr(0, at)) return "a full device left other bytes";
      size_t start = 0;
      for (size_t b : e.boundaries) {
        if (b <= at) start = b;
      }
      const size_t headerEnd = e.output.find("\n---\n", start) + 5;
      const Error want =
          wrapError("error walking the directory",
                    wrapError(at < headerEnd ? "error writing to output file"
                                             : "error writing file content to output file",
                              "write " + output + ": no space left on device"));
      if (result != want) return "a full device gave " + (result ? escaped(*result) : "success");
      return std::nullopt;
    }
    // A stop that came while the last file was read may find the job done.
    if (w.stops && stop && !(result == e.result && written == e.output)) {
      if (result != Error(kJobStopped)) return "a stop gave " + (result ? *result : "success");
      if (!isPrefix) return "a stop left no prefix of the sections";
      if (!endsWell(written.size())) return "a stop left part of a section";
      return std::nullopt;
    }
    if (result != e.result) {
      return "the result was " + (result ? escaped(*result) : "success") + ", not " +
             (e.result ? escaped(*e.result) : "success");
    }
    if (written == e.output) return std::nullopt;
    // The part of the failed file's section a pipe took.
    const std::string_view rest =
        std::string_view(written).substr(std::min(written.size(), e.output.size()));
    const std::string_view header = e.failedHeader;
    const bool partOfFailedSection =
        !w.outputCanTruncate && e.result && e.failedSectionLength > w.outputBuffer &&
        written.compare(0, e.output.size(), e.output) == 0 && rest.size() < e.failedSectionLength &&
        rest.substr(0, header.size()) == header.substr(0, rest.size());
    if (!partOfFailedSection) return "the output differs from the oracle's";
    return std::nullopt;
  };
  std::optional<std::string> verdict = judge(expected);
  // A file that changed while read gives one of the contents it had.
  if (verdict && otherwise && !judge(*otherwise)) return std::nullopt;
  return verdict;
}

}  // namespace plyfold::simulation
