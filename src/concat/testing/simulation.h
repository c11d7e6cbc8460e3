#pragma once

// A seeded simulation of the whole job over the in-memory file system: from one number it makes
// a tree, the job's settings, a schedule of what the disk does (reads ahead that come late,
// writes behind that land late, entries that fail, a full device, a stop at some file) and runs
// the job, then checks what it did against an oracle written from the job's rules, not from its
// code: the walk's order by bytes, the sections, the compaction, the first failure's text, what
// the output holds then, and what it holds at every moment (what a kill would leave). The same
// seed gives the same world and the same trace, so a failing seed is a case to replay; shrink()
// then looks for a smaller world that fails the same way.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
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
  // kSpecial: a FIFO or a device, which only ever takes a listed file's place while the job runs.
  enum class Kind { kFile, kDirectory, kLinkToFile, kLinkToDirectory, kDanglingLink, kSpecial };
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
  uint64_t seed = 0;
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
  // The schedule's other events, drawn from a stream of their own so that the worlds above stay
  // what they were for seeds kept as regressions. Reads ahead come back after up to
  // completionSpread of the engine's later calls, each drawn from scheduleSeed (so in another
  // order than they were started), and givenUpPercent of them are given up by the engine.
  uint64_t scheduleSeed = 0;
  size_t completionSpread = 0;
  unsigned givenUpPercent = 0;
  // When the job first reads the file at swapWhenRead, another program puts a FIFO or a link to
  // the first file of the top in the place of the listed file at swapped (paths from the top).
  std::string swapWhenRead, swapped;
  Entry::Kind swappedFor = Entry::Kind::kSpecial;
  // The stop comes as the job's call of this number begins, counted from 1 among its calls of
  // stopAtOperation (of all calls to the file layer, its engine and the output when empty).
  std::optional<size_t> stopAtStep;
  std::string stopAtOperation;
};

// What the oracle expects.
struct Expected {
  Error result;
  std::string output;
  std::vector<size_t> boundaries;  // the output's length after each section, from 0
  // A file whose read failed midway: its section's header, and the most its section could hold.
  std::string failedHeader;
  size_t failedSectionLength = 0;
  std::string failedSection;  // all of it, had the read not failed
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

// Calls f(entry, its path below the top, its depth) for every entry, a directory before its own.
template <typename E, typename F>
void forEachEntry(E& d, const std::string& at, int depth, const F& f) {
  for (E& e : d.children) {
    f(e, at + e.name, depth);
    if (e.kind == Entry::Kind::kDirectory) forEachEntry(e, at + e.name + "/", depth + 1, f);
  }
}

// The entry at path (below the top), or null; parent, when given, gets its directory.
template <typename E>
E* entryAt(E& top, const std::string& path, E** parent = nullptr) {
  E* at = &top;
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    const std::string name = path.substr(start, slash - start);
    const auto it = std::find_if(at->children.begin(), at->children.end(),
                                 [&](const Entry& e) { return e.name == name; });
    if (it == at->children.end()) return nullptr;
    if (slash == std::string::npos) {
      if (parent) *parent = at;
      return &*it;
    }
    at = &*it;
    start = slash + 1;
  }
}

// How an entry's kind shows in a trace, after its path.
inline std::string kindText(const Entry& e) {
  switch (e.kind) {
    case Entry::Kind::kDirectory:
      return "/";
    case Entry::Kind::kLinkToFile:
      return " -> file";
    case Entry::Kind::kLinkToDirectory:
      return " -> directory";
    case Entry::Kind::kDanglingLink:
      return " -> nothing";
    case Entry::Kind::kSpecial:
      return " (a FIFO)";
    case Entry::Kind::kFile:
      break;
  }
  return " (" + std::to_string(e.content.size()) + " bytes)";
}

// What links to files point at: the first plain file of the top that can be read.
inline const Entry* linkedFile(const Entry& top) {
  for (const Entry& e : top.children) {
    if (e.kind == Entry::Kind::kFile && !e.failOpen && !e.failRead) return &e;
  }
  return nullptr;
}

class Generator {
 public:
  // withSchedule: the schedule's later events too (see World::scheduleSeed).
  explicit Generator(uint64_t seed, bool withSchedule = true)
      : seed_(seed), withSchedule_(withSchedule), random_(seed) {}

  World make() {
    World w;
    w.seed = seed_;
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
    bool troubled = true;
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
        troubled = false;
        break;
    }
    if (withSchedule_) planSchedule(w, troubled);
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

  void planSchedule(World& w, bool troubled) {
    Random schedule(seed_ * 0x2545f4914f6cdd1dULL + 0x7f4a7c15);
    w.scheduleSeed = schedule.next();
    if (w.readAheadWindow > 0) {
      static const size_t kSpreads[] = {0, 1, 3, 8};
      w.completionSpread = schedule.pick(kSpreads);
      static const unsigned kGivenUp[] = {0, 0, 10, 50};
      w.givenUpPercent = schedule.pick(kGivenUp);
    }
    // A directory after the output's names: the walk writes out what it read ahead before it
    // opens the directory, and the output may be read back meanwhile.
    if (w.outputInTree && schedule.chance(50)) {
      Entry d;
      d.kind = Entry::Kind::kDirectory;
      d.name = "p";
      Entry f;
      f.name = "f" + w.suffix;
      f.content = "after";
      d.children.push_back(f);
      w.top.children.push_back(d);
    }
    if (troubled || changing_) return;
    if (schedule.chance(40)) {
      const Entry* linked = linkedFile(w.top);
      std::vector<std::string> files;
      forEachEntry(w.top, "", 0, [&](const Entry& e, const std::string& path, int) {
        if (e.kind == Entry::Kind::kFile && !e.kindUnknown && &e != linked) files.push_back(path);
      });
      if (files.size() < 2) return;
      w.swapped = files[schedule.below(files.size())];
      do {
        w.swapWhenRead = files[schedule.below(files.size())];
      } while (w.swapWhenRead == w.swapped);
      w.swappedFor =
          linked && schedule.chance(50) ? Entry::Kind::kLinkToFile : Entry::Kind::kSpecial;
    } else if (schedule.chance(50)) {
      static const char* const kOperations[] = {
          "", "", "take what was read ahead", "open directory", "write output", "read file"};
      w.stopAtOperation = schedule.pick(kOperations);
      w.stopAtStep = 1 + schedule.below(w.stopAtOperation.empty() ? 80 : 12);
    }
  }

 private:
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

  const uint64_t seed_;
  const bool withSchedule_;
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
      case Entry::Kind::kSpecial:
        return readFailure("read " + path + ": not a regular file");
      case Entry::Kind::kLinkToFile:
        addSection(path, linkedFile(w_.top)->content);
        return std::nullopt;
      default:
        break;
    }
    if (e.failOpen) return readFailure(*e.failOpen);
    if (e.failRead) {
      expected_.failedHeader = "# " + path + "\n---\n";
      expected_.failedSectionLength = expected_.failedHeader.size() + e.content.size() + 2;
      expected_.failedSection =
          section(path, w_.compact ? reference::removeTabsAndSpaces(e.content) : e.content);
      return readFailure(*e.failRead);
    }
    addSection(path, e.content);
    return std::nullopt;
  }

  void addSection(const std::string& path, const std::string& content) {
    expected_.sectionStart[path] = expected_.output.size();
    expected_.output +=
        section(path, w_.compact ? reference::removeTabsAndSpaces(content) : content);
    expected_.boundaries.push_back(expected_.output.size());
  }

  const World& w_;
  Expected expected_;
};

// The world as a trace shows it: its settings, its schedule and its tree, one entry a line.
inline std::string describe(const World& w) {
  std::ostringstream log;
  const auto entries = [&](const Entry& d, const std::string& prefix, auto& self) -> void {
    for (const Entry& e : d.children) {
      log << "  " << prefix << escaped(e.name) << kindText(e);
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
  log << "seed " << w.seed << ": root " << w.root << ", suffix \"" << escaped(w.suffix) << "\""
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
  if (w.completionSpread > 0) {
    log << ", reads ahead back after up to " << w.completionSpread << " calls (" << w.scheduleSeed
        << ")";
  }
  if (w.givenUpPercent > 0) log << ", " << w.givenUpPercent << "% given up";
  if (!w.swapped.empty()) {
    log << ", " << escaped(w.swapped) << " made "
        << (w.swappedFor == Entry::Kind::kSpecial ? "a FIFO" : "a link to a file") << " when "
        << escaped(w.swapWhenRead) << " is read";
  }
  if (w.stopAtStep) {
    log << ", stop at call " << *w.stopAtStep;
    if (!w.stopAtOperation.empty()) log << " to " << w.stopAtOperation;
  }
  log << "\n";
  entries(w.top, w.root == "." ? "" : w.root + "/", entries);
  return log.str();
}

// Builds the world in the memory file system, runs the job, and returns the first check that
// failed (nullopt: all held). trace, when given, gets the world and what happened.
inline std::optional<std::string> runWorld(World w, std::string* trace = nullptr) {
  // A world made smaller may have lost what its events name, or made the swapped file the one
  // that links point at: those events then do not happen.
  if (!w.moved.empty() && !entryAt(w.top, w.moveWhenRead)) {
    w.moved.clear();
    w.moveWhenRead.clear();
  }
  if (!w.swapped.empty() &&
      (!entryAt(w.top, w.swapped) || entryAt(w.top, w.swapped) == linkedFile(w.top))) {
    w.swapped.clear();
    w.swapWhenRead.clear();
  }
  if (!linkedFile(w.top)) w.swappedFor = Entry::Kind::kSpecial;
  std::ostringstream log;
  log << describe(w);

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
  Random schedule(w.scheduleSeed);
  if (w.completionSpread > 0) {
    fs.readAheadDelay = [&] { return schedule.below(w.completionSpread + 1); };
  }
  if (w.givenUpPercent > 0) {
    fs.readAheadGivesUp = [&] { return schedule.chance(w.givenUpPercent); };
  }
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
  std::vector<std::unique_ptr<memfs::MemoryNode>> detached;  // the swapped file, still open
  const Entry* linked = linkedFile(w.top);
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
        case Entry::Kind::kSpecial:
        case Entry::Kind::kFile: {
          node = &fs.addFile(path, e.content);
          if (e.kind == Entry::Kind::kSpecial) node->type = memfs::MemoryNode::Type::kSpecial;
          pathOf[node] = path;
          if (e.failOpen) node->failOpen = *e.failOpen;
          if (e.failRead) node->failRead = *e.failRead;
          node->readFailsAfter = e.readFailsAfter;
          node->slowToFetch = e.slowToFetch;
          const bool moves = path == top + w.moveWhenRead;
          const bool swaps = path == top + w.swapWhenRead;
          if (e.stopWhenRead || e.change != Entry::Change::kNone || moves || swaps) {
            node->onRead = [&, node, path, moves, swaps, done = false]() mutable {
              if (e.change != Entry::Change::kNone && !done) node->content = changed(e);
              if (moves && !done) {
                // The file's directory leaves its parent, so that ".." leads elsewhere.
                fs.move(path.substr(0, path.rfind('/')), "away");
                fs.move(top + w.moved, "away");
                fs.addLink(top + w.moved, "outside");
                moveHappened = true;
              }
              if (swaps && !done) {
                // The listed file goes (a reader of it keeps reading it).
                detached.push_back(fs.detach(top + w.swapped));
                if (w.swappedFor == Entry::Kind::kLinkToFile) {
                  fs.addLink(top + w.swapped, top + linked->name);
                } else {
                  fs.addFile(top + w.swapped).type = memfs::MemoryNode::Type::kSpecial;
                }
              }
              done = true;
              if (e.stopWhenRead) stop = 1;
            };
          }
          break;
        }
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

  // What the oracle expects of the world as made and, where another program changes it while
  // the job runs, of each world that change may leave to the job.
  std::vector<Expected> outcomes{Oracle(w).run()};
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
  if (World changedWorld = w; withChange(changedWorld.top, withChange)) {
    outcomes.push_back(Oracle(changedWorld).run());
  }
  if (!w.swapped.empty()) {
    World swappedWorld = w;
    Entry& e = *entryAt(swappedWorld.top, w.swapped);
    e.kind = w.swappedFor;
    e.content.clear();
    outcomes.push_back(Oracle(swappedWorld).run());
  }
  const Expected& expected = outcomes.front();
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
    if (std::none_of(outcomes.begin(), outcomes.end(),
                     [&](const Expected& e) { return holdsAllBefore(e, path, out->content); })) {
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
  // A kill may come at any moment: the disk then holds the start of the sections, the part of
  // one being written (a failing file's too) the most past them. Compacting into a file that can
  // be cut back, the job may write white space that it takes back once the content goes on (a
  // full device may cut such a character short).
  const bool mayTakeBack = w.compact && w.outputCanTruncate;
  const auto startsRun = [&](const Expected& e, std::string_view content) {
    const std::string whole = e.output + e.failedSection;
    const size_t same = static_cast<size_t>(
        std::mismatch(content.begin(), content.end(), whole.begin(), whole.end()).first -
        content.begin());
    std::string_view rest = content.substr(same);
    if (!mayTakeBack) return rest.empty();
    for (size_t back = 1; back <= std::min<size_t>(3, rest.size()); ++back) {
      const auto lead = static_cast<unsigned char>(rest[rest.size() - back]);
      if ((lead & 0xc0) == 0x80) continue;
      const size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
      if (length > back) rest.remove_suffix(back);
      break;
    }
    for (reference::Decoded d = reference::decodeLast(rest);
         !rest.empty() && isUnicodeSpace(d.codePoint); d = reference::decodeLast(rest)) {
      rest.remove_suffix(d.length);
    }
    return rest.empty();
  };
  fs.onOutputChanged = [&](std::string_view content) {
    if (broken) return;
    if (std::none_of(outcomes.begin(), outcomes.end(),
                     [&](const Expected& e) { return startsRun(e, content); })) {
      broken = "a kill after " + std::to_string(content.size()) +
               " bytes out would leave bytes that start no section's run";
    }
  };
  // A stop is answered at the job's next check: after it the job begins one more file at most
  // (the one that check comes after), taken whole from the engine or opened; none once the
  // engine said the job is to stop.
  size_t steps = 0;
  std::set<const memfs::MemoryNode*> begunAfterTheStop;
  fs.onStep = [&](std::string_view operation) {
    if (!w.stopAtStep || (!w.stopAtOperation.empty() && operation != w.stopAtOperation)) return;
    if (++steps == *w.stopAtStep) stop = 1;
  };
  bool begunAfterTheEngineStopped = false;
  fs.onFileBegun = [&](const memfs::MemoryNode& file) {
    if (stop) begunAfterTheStop.insert(&file);
    if (fs.readAheadSaidStopped) begunAfterTheEngineStopped = true;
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
  if (fs.readAheadSlotsNotGivenBack > 0) return "read-ahead slots not given back";
  if (begunAfterTheEngineStopped) return "the job began a file after the engine said stop";
  if (begunAfterTheStop.size() > 1) {
    return "the job began " + std::to_string(begunAfterTheStop.size()) + " files after its stop";
  }
  if (broken) return broken;
  if (written.find("OUTSIDE") != std::string::npos) return "the walk left the tree";
  const bool stopped = (w.stops || w.stopAtStep) && stop;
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
    // of a file met after the sections before that byte. White space the compaction would
    // take back may fill it first.
    const bool filledByWhiteSpace = mayTakeBack && w.fullAt && written.size() == *w.fullAt &&
                                    written != e.output.substr(0, *w.fullAt);
    if (w.fullAt && (*w.fullAt < e.output.size() || filledByWhiteSpace)) {
      const size_t at = *w.fullAt;
      if (filledByWhiteSpace ? !startsRun(e, written) : written != e.output.substr(0, at)) {
        return "a full device left other bytes";
      }
      size_t start = 0;
      for (size_t b : e.boundaries) {
        if (b <= at) start = b;
      }
      const size_t headerEnd = e.output.find("\n---\n", start) + 5;
      const Error want = wrapError("error walking the directory",
                                   wrapError(at < headerEnd && !filledByWhiteSpace
                                                 ? "error writing to output file"
                                                 : "error writing file content to output file",
                                             "write " + output + ": no space left on device"));
      if (result != want) return "a full device gave " + (result ? escaped(*result) : "success");
      return std::nullopt;
    }
    // A stop that came while the last file was read may find the job done.
    if (stopped && !(result == e.result && written == e.output)) {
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
  // A file that changed while the job ran gives one of the outcomes its changes allow.
  if (verdict && std::any_of(outcomes.begin() + 1, outcomes.end(),
                             [&](const Expected& e) { return !judge(e); })) {
    return std::nullopt;
  }
  return verdict;
}

// The world of the seed, run and checked (see runWorld). withSchedule: see Generator.
inline std::optional<std::string> runOne(uint64_t seed, std::string* trace = nullptr,
                                         bool withSchedule = true) {
  return runWorld(Generator(seed, withSchedule).make(), trace);
}

// A smaller world that fails the same check as w, found by taking entries out, halving files
// and setting the job's settings and the schedule back to their plainest, one at a time while
// the failure stays; w itself when nothing smaller fails so.
inline World shrink(World w, const std::string& failure) {
  const auto checkOf = [](const std::string& text) { return text.substr(0, text.find(" (")); };
  const auto failsAlike = [&](const World& candidate) {
    const std::optional<std::string> f = runWorld(candidate);
    return f && checkOf(*f) == checkOf(failure);
  };
  // Each way to make the world smaller, as a change of a copy: false when it changes nothing.
  std::vector<std::function<bool(World&)>> simpler = {
      [](World& c) { return std::exchange(c.compact, false); },
      [](World& c) {
        return std::exchange(c.readAheadWindow, 0) != 0 && (c.listRegular = false, true);
      },
      [](World& c) { return std::exchange(c.outputBuffer, size_t{1} << 20) != size_t{1} << 20; },
      [](World& c) { return std::exchange(c.readChunk, 65536) != 65536; },
      [](World& c) {
        return std::exchange(c.writesBehind, false) &&
               (c.writesBehindLandLate = c.writesBehindReachTheFileLate = false, true);
      },
      [](World& c) { return std::exchange(c.completionSpread, 0) != 0; },
      [](World& c) { return std::exchange(c.givenUpPercent, 0) != 0; },
      [](World& c) { return std::exchange(c.window, 48) != 48; },
  };
  std::vector<std::string> all;
  forEachEntry(w.top, "", 0,
               [&](const Entry&, const std::string& path, int) { all.push_back(path); });
  for (const std::string& path : all) {
    simpler.emplace_back([=](World& c) {
      Entry* d = nullptr;
      const Entry* e = entryAt(c.top, path, &d);
      if (!e) return false;
      d->children.erase(d->children.begin() + (e - d->children.data()));
      return true;
    });
    simpler.emplace_back([=](World& c) {
      Entry* e = entryAt(c.top, path);
      if (!e || e->kind != Entry::Kind::kFile || e->content.size() < 2 || e->failRead) {
        return false;
      }
      e->content.resize(e->content.size() / 2);
      return true;
    });
  }
  for (bool progress = true; progress;) {
    progress = false;
    for (const auto& change : simpler) {
      World candidate = w;
      if (change(candidate) && failsAlike(candidate)) {
        w = std::move(candidate);
        progress = true;
      }
    }
  }
  return w;
}

}  // namespace plyfold::simulation
