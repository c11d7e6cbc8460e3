#pragma once

// The simulation's worlds on a real disk: the tree made in a scratch directory, the job run
// through the system's file layer (and its io_uring read-ahead where the kernel allows) in a
// process of its own, and what it left checked against the same oracle. Entries cannot be made
// to fail here (root reads every file) and no device fills up; what a disk can be made to do
// comes from a plan the seed chooses beside the world:
//   - a second process changes the world's changing file (it grows or shrinks) while the job
//     runs, and may swap a listed file for a FIFO, a link to standard input or to a file
//     outside the tree, or remove it;
//   - one stop (the job's stop flag set from another thread) or one kill (SIGKILL of the job's
//     process), each at a moment the plan names: some microseconds into the job, or as the walk
//     opens its K-th directory;
//   - the tree on a slow device (slow_fs, a FUSE file system whose reads take a while) where
//     the machine can mount one.
// The machine's timing decides where in the job such a moment falls, so the outcome is judged
// against every outcome the job's rules allow for the plan: the oracle of each world the
// changes can make (a file read before or after it changed, a shrinking file cut while read,
// a swapped file read, refused or gone), exact after a run, a prefix ending at a section
// boundary after a stop, any prefix after a kill; nothing from outside the tree, no directory
// left open.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "concat/file_system.h"
#include "concat/testing/child_process.h"
#include "concat/testing/simulation.h"
#include "concat/testing/slow_device.h"
#ifdef __linux__
#include "concat/uring_read_ahead.h"
#endif

namespace plyfold::simulation {

// A moment while the job runs.
struct Moment {
  enum class Kind { kAfterMicroseconds, kAtDirectory, kAfterListing, kAtOutputBytes };
  Kind kind = Kind::kAfterMicroseconds;
  // Microseconds from the job's start, which directory the walk opens or has just listed, or how
  // many bytes the job has handed to the output (with the write that reaches them).
  size_t count = 0;

  std::string text() const {
    switch (kind) {
      case Kind::kAfterMicroseconds:
        return "after " + std::to_string(count) + " us";
      case Kind::kAtDirectory:
        return "as the walk opens directory number " + std::to_string(count);
      case Kind::kAfterListing:
        return "once the walk has listed directory number " + std::to_string(count);
      case Kind::kAtOutputBytes:
        break;
    }
    return "once " + std::to_string(count) + " bytes are handed to the output";
  }
  // Whether the job has come to it: a directory as it is opened, bytes once reached.
  bool reached(Kind at, size_t value) const {
    return kind == at && (kind == Kind::kAtOutputBytes ? value >= count : value == count);
  }
};

// What happens to a world on disk besides the job.
struct DiskPlan {
  bool slowDevice = false;
  double slowReads = 0;       // seconds each read of a slow file takes there
  bool slowListings = false;  // each listing there takes 2 ms
  bool directoryLinksLeadOutside = false;
  // The world's changing file (below the top), and when the second process changes it.
  std::string changing;
  Entry::Change change = Entry::Change::kNone;
  Moment changeAt;
  enum class Swap { kNone, kFifo, kLinkToStandardInput, kLinkOutside, kRemove };
  Swap swap = Swap::kNone;
  std::string swapped;  // a matched plain file below the top
  Moment swapAt;
  enum class End { kRuns, kStop, kKill };
  End end = End::kRuns;
  Moment endAt;
  // The read-ahead engine fetches stepwise from the start, as on a cold disk.
  bool stepwise = false;
};

namespace disk {

// The content a link outside the tree leads to; it may be read through the link.
inline constexpr char kLinkedContent[] = "linked from elsewhere\n";

inline void withoutFaults(Entry& d) {
  d.failOpen.reset();
  d.failRead.reset();
  d.failList.reset();
  d.searchDenied = false;
  d.stopWhenRead = false;
  for (Entry& e : d.children) withoutFaults(e);
}

// Which directory the walk lists as number n (from 1, the top) is `directory` (below the top,
// ending in '/'): the walk goes depth first, names in byte order.
inline size_t listingOf(const Entry& top, const std::string& directory) {
  size_t n = 0;
  const auto visit = [&](const Entry& d, const std::string& at, auto& self) -> bool {
    ++n;
    if (at == directory) return true;
    std::vector<const Entry*> names;
    for (const Entry& e : d.children) names.push_back(&e);
    std::sort(names.begin(), names.end(),
              [](const Entry* a, const Entry* b) { return a->name < b->name; });
    for (const Entry* e : names) {
      if (e->kind == Entry::Kind::kDirectory && self(*e, at + e->name + "/", self)) return true;
    }
    return false;
  };
  visit(top, "", visit);
  return n;
}

inline DiskPlan makePlan(uint64_t seed, World& w) {
  Random random(seed ^ 0xd1b54a32d192ed03ULL);
  DiskPlan p;
  size_t directories = 1;
  bool links = false;
  std::vector<std::string> swappable;
  forEachEntry(w.top, "", 0, [&](Entry& e, const std::string& path, int depth) {
    directories += e.kind == Entry::Kind::kDirectory;
    links |= e.kind != Entry::Kind::kDirectory && e.kind != Entry::Kind::kFile;
    if (e.change != Entry::Change::kNone) {
      p.changing = path;
      p.change = e.change;
    } else if (e.kind == Entry::Kind::kFile && depth > 0 &&
               Generator::matchesSuffix(e.name, w.suffix)) {
      swappable.push_back(path);  // below the top, so that no link to a file reads it
    }
  });
  const size_t outputSize = Oracle(w).run().output.size();
  const auto moment = [&] {
    Moment m;
    switch (random.below(4)) {
      case 0:
        m.kind = Moment::Kind::kAtDirectory;
        m.count = 1 + random.below(directories + 1);
        break;
      case 2:
        m.kind = Moment::Kind::kAfterListing;
        m.count = 1 + random.below(directories);
        break;
      case 1:
        m.kind = Moment::Kind::kAtOutputBytes;
        m.count = 1 + random.below(outputSize + 1);
        break;
      default:
        static const size_t kSpans[] = {50, 200, 1000, 5000};
        m.count = random.below(random.pick(kSpans));
        break;
    }
    return m;
  };
  p.directoryLinksLeadOutside = random.chance(50);
  // slow_fs serves plain files and directories, read only.
  p.slowDevice = w.root != "." && !links && random.chance(35);
  static const double kReads[] = {0.001, 0.005, 0.02};
  p.slowReads = random.pick(kReads);
  p.slowListings = random.chance(50);
  if (p.slowDevice) {
    p.changing.clear();
    p.change = Entry::Change::kNone;
  } else {
    if (!p.changing.empty()) p.changeAt = moment();
    if (!swappable.empty() && random.chance(40)) {
      static const DiskPlan::Swap kSwaps[] = {
          DiskPlan::Swap::kFifo, DiskPlan::Swap::kLinkToStandardInput, DiskPlan::Swap::kLinkOutside,
          DiskPlan::Swap::kRemove};
      p.swap = random.pick(kSwaps);
      p.swapped = swappable[random.below(swappable.size())];
      p.swapAt = moment();
      // Often right after its directory was listed, before anything of it is opened: the
      // listing then shows a plain file that is something else when the job opens it.
      if (random.chance(50)) {
        p.swapAt.kind = Moment::Kind::kAfterListing;
        p.swapAt.count = listingOf(w.top, p.swapped.substr(0, p.swapped.rfind('/') + 1));
      }
    }
  }
  static const DiskPlan::End kEnds[] = {DiskPlan::End::kRuns, DiskPlan::End::kRuns,
                                        DiskPlan::End::kStop, DiskPlan::End::kKill};
  p.end = random.pick(kEnds);
  p.endAt = moment();
  p.stepwise = random.chance(50);  // drawn last, so that older seeds keep the rest of their plan
  return p;
}

// One world the plan's changes can make, and the oracle's output for it.
struct Outcome {
  std::string label;
  Expected expected;
};

// Every outcome the job's rules allow for the plan: the changing file as it was or as changed,
// times the swapped file as it was, swapped, or gone (before its directory was listed, or after:
// then examining it fails as the walk's steps would).
inline std::vector<Outcome> outcomesOf(const World& w, const DiskPlan& plan) {
  std::vector<std::pair<std::string, World>> changed = {{"", w}};
  if (!plan.changing.empty()) {
    World c = w;
    Entry* e = entryAt(c.top, plan.changing);
    e->content = simulation::changed(*e);
    changed.emplace_back("changed", std::move(c));
  }
  const std::string top = w.root == "." ? "" : w.root + "/";
  std::vector<Outcome> out;
  for (const auto& [label, world] : changed) {
    out.push_back({label.empty() ? "as made" : label, Oracle(world).run()});
    if (plan.swap == DiskPlan::Swap::kNone) continue;
    World swapped = world;
    Entry* parent = nullptr;
    Entry* f = entryAt(swapped.top, plan.swapped, &parent);
    const std::string prefix = label.empty() ? "" : label + ", ";
    const std::string path = top + plan.swapped;
    switch (plan.swap) {
      case DiskPlan::Swap::kFifo:
      case DiskPlan::Swap::kLinkToStandardInput:
        f->failOpen = "read " + path + ": not a regular file";
        out.push_back({prefix + "swapped file refused", Oracle(swapped).run()});
        break;
      case DiskPlan::Swap::kLinkOutside:
        f->content = kLinkedContent;
        out.push_back({prefix + "swapped file read through the link", Oracle(swapped).run()});
        break;
      case DiskPlan::Swap::kRemove: {
        f->failOpen = "gone";
        Expected gone = Oracle(swapped).run();
        gone.result = wrapError("error walking the directory",
                                "lstat " + path + ": no such file or directory");
        out.push_back({prefix + "file gone after the listing", std::move(gone)});
        parent->children.erase(parent->children.begin() + (f - parent->children.data()));
        out.push_back({prefix + "file gone before the listing", Oracle(swapped).run()});
        break;
      }
      case DiskPlan::Swap::kNone:
        break;
    }
  }
  return out;
}

// A file that shrinks while the job reads it gives the bytes it had up to where the read was
// when the cut came: a prefix of the old content no shorter than the new one. The candidates
// for the prefix's length are found where the written output shows them.
inline std::vector<Outcome> cutWhileRead(const World& w, const DiskPlan& plan,
                                         const std::vector<Outcome>& outcomes,
                                         const std::string& written) {
  std::vector<Outcome> out;
  if (plan.change != Entry::Change::kShrinks) return out;
  const std::string top = w.root == "." ? "" : w.root + "/";
  const std::string path = top + plan.changing;
  World world = w;
  Entry* e = entryAt(world.top, plan.changing);
  const std::string old = e->content;
  const size_t shortest = simulation::changed(*e).size();
  for (const Outcome& o : outcomes) {
    if (o.label.rfind("changed", 0) == 0) continue;
    const auto start = o.expected.sectionStart.find(path);
    if (start == o.expected.sectionStart.end()) continue;
    const size_t contentStart = start->second + path.size() + 7;
    if (written.size() <= contentStart ||
        written.compare(0, contentStart, o.expected.output, 0, contentStart) != 0) {
      continue;
    }
    const std::string_view rest = std::string_view(written).substr(contentStart);
    for (size_t length = shortest + 1; length < old.size() && out.size() < 64; ++length) {
      const std::string prefix = old.substr(0, length);
      const std::string section =
          (w.compact ? reference::removeTabsAndSpaces(prefix) : prefix) + "\n\n";
      const size_t n = std::min(section.size(), rest.size());
      if (rest.compare(0, n, section, 0, n) != 0) continue;
      // The same world as the outcome's, with the cut content.
      World cut = w;
      entryAt(cut.top, plan.changing)->content = prefix;
      if (plan.swap != DiskPlan::Swap::kNone && o.label != "as made") {
        for (const Outcome& base : outcomesOf(cut, plan)) {
          if (base.label == o.label) {
            out.push_back({"cut at " + std::to_string(length) + ", " + o.label, base.expected});
          }
        }
      } else {
        out.push_back({"cut at " + std::to_string(length), Oracle(cut).run()});
      }
    }
  }
  return out;
}

// What the job's process left.
struct Ran {
  bool finished = false;  // it told its result (not killed before)
  bool killed = false;    // by the plan's kill
  Error result;
  bool stopSet = false;
  std::string leaks;  // descriptors it left open
  bool hung = false;
  std::string written;
};

inline std::optional<std::string> judge(const Ran& ran, const std::vector<Outcome>& outcomes) {
  const std::string& written = ran.written;
  if (ran.hung) return "the job did not end within 30 s";
  if (!ran.leaks.empty()) return ran.leaks;
  if (written.find("OUTSIDE") != std::string::npos) return "the walk left the tree";
  const auto isPrefix = [&](const Expected& e) {
    return written.size() <= e.output.size() && e.output.compare(0, written.size(), written) == 0;
  };
  const auto atBoundary = [&](const Expected& e) {
    return std::find(e.boundaries.begin(), e.boundaries.end(), written.size()) !=
           e.boundaries.end();
  };
  if (!ran.finished && !ran.killed) return "the job's process ended without telling its result";
  // Killed: the bytes that reached the disk are a prefix of what the job would have written.
  if (!ran.finished) {
    for (const Outcome& o : outcomes) {
      if (isPrefix(o.expected)) return std::nullopt;
    }
    return "a kill left bytes that are no prefix of the sections";
  }
  for (const Outcome& o : outcomes) {
    if (ran.result == o.expected.result && written == o.expected.output) return std::nullopt;
  }
  const auto resultText = [](const Error& e) { return e ? escaped(*e) : std::string("success"); };
  // A stop that came after the job was done leaves its whole outcome, checked above.
  if (ran.stopSet && ran.result == Error(kJobStopped)) {
    for (const Outcome& o : outcomes) {
      if (isPrefix(o.expected) && atBoundary(o.expected)) return std::nullopt;
    }
    for (const Outcome& o : outcomes) {
      if (isPrefix(o.expected)) return "a stop left part of a section";
    }
    return "a stop left no prefix of the sections";
  }
  for (const Outcome& o : outcomes) {
    if (ran.result == o.expected.result) return "the output differs from the oracle's";
  }
  return "the result was " + resultText(ran.result) + ", not " +
         resultText(outcomes.front().expected.result) +
         (outcomes.size() > 1 ? " (nor that of another outcome the changes allow)" : "");
}

// The world as the in-memory trace shows it, with what the disk makes of it.
inline std::string describe(const World& w, const DiskPlan& plan, uint64_t seed) {
  std::ostringstream log;
  log << "seed " << seed << " on disk: root " << w.root << ", suffix \"" << escaped(w.suffix)
      << "\"" << (w.compact ? ", compacted" : "") << (w.outputInTree ? ", output in the tree" : "")
      << (w.hardLinkToOutput ? ", o.txt a second name of it" : "") << ", buffer " << w.outputBuffer
      << ", chunk " << w.readChunk << ", window " << w.window << "\n";
  const std::string top = w.root == "." ? "" : w.root + "/";
  forEachEntry(w.top, "", 0, [&](const Entry& e, const std::string& path, int depth) {
    log << "  " << std::string(static_cast<size_t>(depth) * 2, ' ') << escaped(top + path);
    if (e.kind == Entry::Kind::kLinkToDirectory) {
      log << (plan.directoryLinksLeadOutside ? " -> directory outside" : " -> the top");
    } else {
      log << kindText(e);
    }
    if (e.slowToFetch && plan.slowDevice) log << " slow";
    log << "\n";
  });
  static const char* const kSwaps[] = {"", "a FIFO", "a link to /dev/stdin",
                                       "a link to a file outside the tree", "nothing (removed)"};
  log << "plan: " << (plan.slowDevice ? "on a slow device (reads of slow files " : "on the disk");
  if (plan.slowDevice) {
    log << plan.slowReads << " s" << (plan.slowListings ? ", listings 2 ms" : "") << ")";
  }
  if (!plan.changing.empty()) {
    log << "; a second process makes " << escaped(top + plan.changing)
        << (plan.change == Entry::Change::kGrows ? " grow " : " shrink ") << plan.changeAt.text();
  }
  if (plan.swap != DiskPlan::Swap::kNone) {
    log << "; a second process swaps " << escaped(top + plan.swapped) << " for "
        << kSwaps[static_cast<int>(plan.swap)] << " " << plan.swapAt.text();
  }
  if (plan.end == DiskPlan::End::kStop) log << "; the job is stopped " << plan.endAt.text();
  if (plan.end == DiskPlan::End::kKill) log << "; the job is killed " << plan.endAt.text();
  if (plan.stepwise) log << "; files read ahead stepwise";
  log << "\n";
  return log.str();
}

// Pipes made for one world, each end closed by every process that does not use it.
class Pipes {
 public:
  struct Pipe {
    int read = -1, write = -1;
  };
  ~Pipes() { closeAllBut({}); }
  Pipe make() {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      all_.push_back(ends[0]);
      all_.push_back(ends[1]);
    }
    return {ends[0], ends[1]};
  }
  void closeAllBut(const std::vector<int>& keep) {
    for (int& fd : all_) {
      if (fd >= 0 && std::find(keep.begin(), keep.end(), fd) == keep.end()) {
        ::close(fd);
        fd = -1;
      }
    }
  }

 private:
  std::vector<int> all_;
};

inline bool writeByte(int fd) {
  const char byte = 1;
  return ::write(fd, &byte, 1) == 1;
}
inline bool readByte(int fd) {
  char byte;
  ssize_t n;
  do {
    n = ::read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

inline std::vector<int> openDescriptors() {
  std::vector<int> out;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return out;
  for (const dirent* e; (e = ::readdir(d)) != nullptr;) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != ::dirfd(d)) out.push_back(fd);
  }
  ::closedir(d);
  return out;
}

// What the second process does, at its moment.
struct Action {
  Action(Moment moment, std::function<bool()> what) : at(moment), act(std::move(what)) {}
  Moment at;
  std::function<bool()> act;
  Pipes::Pipe go, ack;  // the job's process says when; the action says it landed
  pid_t pid = -1;
};

// Passes every call on to the job's output, counting the bytes handed to it, those handed to
// its write behind too.
class WatchedOutput final : public OutputFile {
 public:
  using Hook = std::function<void(Moment::Kind, size_t)>;
  WatchedOutput(std::unique_ptr<OutputFile> inner, Hook& hook)
      : inner_(std::move(inner)), hook_(hook) {}

  // The system's write behind into the output inside, for a job whose output is a WatchedOutput.
  static std::unique_ptr<WriteBehind> makeSystemWriteBehind(OutputFile& output) {
    auto& watched = dynamic_cast<WatchedOutput&>(output);
    std::unique_ptr<WriteBehind> inner = plyfold::makeSystemWriteBehind(*watched.inner_);
    if (!inner) return nullptr;
    return std::make_unique<Behind>(std::move(inner), watched);
  }

  FileIdentity identity() const override { return inner_->identity(); }
  bool canTruncate() const override { return inner_->canTruncate(); }
  long write(const char* data, size_t size, std::string& failure) override {
    const long n = inner_->write(data, size, failure);
    if (n > 0) handed(static_cast<size_t>(n));
    return n;
  }
  Error truncate(uint64_t length) override { return inner_->truncate(length); }
  CopyOutcome copyFrom(InputFile& input, uint64_t expected) override {
    const CopyOutcome outcome = inner_->copyFrom(input, expected);
    if (outcome.copied > 0) handed(static_cast<size_t>(outcome.copied));
    return outcome;
  }

 private:
  class Behind final : public WriteBehind {
   public:
    Behind(std::unique_ptr<WriteBehind> inner, WatchedOutput& output)
        : inner_(std::move(inner)), output_(output) {}
    bool start(const char* data, size_t size) override {
      const bool started = inner_->start(data, size);
      if (started) output_.handed(size);  // the kill may come while the write is under way
      return started;
    }
    bool finished() override { return inner_->finished(); }
    long finish(std::string& failure) override { return inner_->finish(failure); }

   private:
    std::unique_ptr<WriteBehind> inner_;
    WatchedOutput& output_;
  };

  void handed(size_t n) {
    total_ += n;
    hook_(Moment::Kind::kAtOutputBytes, total_);
  }
  std::unique_ptr<OutputFile> inner_;
  Hook& hook_;
  size_t total_ = 0;
};

// Watches the walk's directory opens and the job's output for the plan's moments.
class Watched final : public ForwardingFileSystem {
 public:
  Watched(FileSystem& inner, WatchedOutput::Hook hook)
      : ForwardingFileSystem(inner), hook_(std::move(hook)) {}
  Error createOutput(const std::string& path, std::unique_ptr<OutputFile>& out) override {
    Error failure = inner_.createOutput(path, out);
    if (out) out = std::make_unique<WatchedOutput>(std::move(out), hook_);
    return failure;
  }
  Error openDirectory(DirectoryHandle parent, std::string_view name, std::string_view path,
                      bool followLink, DirectoryHandle& out) override {
    hook_(Moment::Kind::kAtDirectory, ++opened_);
    return inner_.openDirectory(parent, name, path, followLink, out);
  }
  Error listDirectory(DirectoryHandle directory, std::string_view path, Listing& out) override {
    Error failure = inner_.listDirectory(directory, path, out);
    hook_(Moment::Kind::kAfterListing, ++listed_);
    return failure;
  }

 private:
  WatchedOutput::Hook hook_;
  size_t opened_ = 0;
  size_t listed_ = 0;
};

// The job's process: runs the job in home, tells the actions and the parent the plan's moments,
// stops itself when the plan says, and tells its result on `result`. Never returns.
[[noreturn]] inline void runJob(const World& w, const DiskPlan& plan, const std::string& home,
                                std::vector<Action>& actions, Pipes::Pipe killNotice,
                                Pipes::Pipe result, Pipes::Pipe input, Pipes& pipes) {
  std::vector<int> keep = {killNotice.write, result.write, input.read};
  for (const Action& a : actions) {
    keep.push_back(a.go.write);
    keep.push_back(a.ack.read);
  }
  pipes.closeAllBut(keep);
  ::signal(SIGPIPE, SIG_IGN);  // a second process may be over when told of its moment
  // Standard input is a pipe that holds bytes, as when a caller pipes into the program: a link
  // to it must be refused, not read as a short file.
  ::dup2(input.read, 0);
  if (::chdir(home.c_str()) != 0) ::_exit(3);
  const std::vector<int> before = openDescriptors();

  volatile std::sig_atomic_t stop = 0;
  int wake[2] = {-1, -1};
  if (::pipe2(wake, O_CLOEXEC) != 0) ::_exit(3);
  std::mutex lock;
  std::condition_variable woken;
  bool triggered = false, over = false, set = false;
  std::thread stopper;
  if (plan.end == DiskPlan::End::kStop) {
    stopper = std::thread([&] {
      std::unique_lock<std::mutex> held(lock);
      const bool now = plan.endAt.kind == Moment::Kind::kAfterMicroseconds
                           ? !woken.wait_for(held, std::chrono::microseconds(plan.endAt.count),
                                             [&] { return over; })
                           : (woken.wait(held, [&] { return triggered || over; }), triggered);
      if (now) {
        stop = 1;
        writeByte(wake[1]);
      }
      set = true;
      woken.notify_all();
    });
  }
  // Each moment comes once.
  std::vector<bool> came(actions.size() + 1, false);
  const auto at = [&](size_t which, const Moment& m, Moment::Kind kind, size_t value) {
    if (came[which] || !m.reached(kind, value)) return false;
    came[which] = true;
    return true;
  };
  {
    StopRequest request;
    request.flag = &stop;
    request.wakeDescriptor = wake[0];
    std::unique_ptr<FileSystem> system = makeSystemFileSystem(request);
    Watched fs(*system, [&](Moment::Kind kind, size_t value) {
      for (size_t i = 0; i < actions.size(); ++i) {
        Action& a = actions[i];
        if (at(i, a.at, kind, value) && writeByte(a.go.write)) readByte(a.ack.read);
      }
      const bool now =
          plan.end != DiskPlan::End::kRuns && at(actions.size(), plan.endAt, kind, value);
      // The job goes on once the other thread has set the flag, so the stop comes at the
      // moment itself.
      if (now && plan.end == DiskPlan::End::kStop) {
        std::unique_lock<std::mutex> held(lock);
        triggered = true;
        woken.notify_all();
        woken.wait(held, [&] { return set; });
      }
      if (now && plan.end == DiskPlan::End::kKill) {
        writeByte(killNotice.write);
        for (;;) ::pause();
      }
    });
    JobOptions options;
    options.walk.style = PathStyle::kSlash;
    options.walk.openDirectoryLimit = w.window;
    options.outputBuffer = w.outputBuffer;
    options.readChunk = w.readChunk;
    options.kernelCopyThreshold = 100;  // so that small trees are copied in the kernel too
    options.stop = request;
    options.readAhead = [&request, &plan] {
#ifdef __linux__
      if (plan.stepwise) {
        UringReadAheadOptions engine;
        engine.stopDescriptor = request.wakeDescriptor;
        engine.stepwise = true;
        return makeUringReadAhead(engine);
      }
#endif
      return makeSystemReadAhead(request);
    };
    options.writeBehind = WatchedOutput::makeSystemWriteBehind;
    // The job starts: the moments counted in microseconds begin.
    for (Action& a : actions) {
      if (a.at.kind == Moment::Kind::kAfterMicroseconds) writeByte(a.go.write);
    }
    if (plan.end == DiskPlan::End::kKill && plan.endAt.kind == Moment::Kind::kAfterMicroseconds) {
      writeByte(killNotice.write);
    }
    const Error outcome = runConcatenation(fs, w.root, w.suffix, "out.txt", w.compact, options);
    {
      std::lock_guard<std::mutex> held(lock);
      over = true;
      woken.notify_all();
    }
    if (stopper.joinable()) stopper.join();
    std::string told = (outcome ? "F" + *outcome : "S") + "\n" + (stop ? "1" : "0") + "\n";
    system.reset();
    ::close(wake[0]);
    ::close(wake[1]);
    size_t directories = 0;
    std::string others;
    for (int fd : openDescriptors()) {
      if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
      struct stat st;
      if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ++directories;
      } else {
        char target[512] = {};
        (void)!::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target,
                          sizeof target - 1);
        others += std::string(others.empty() ? "" : ", ") + target;
      }
    }
    if (directories > 0) told += "directories left open";
    if (!others.empty())
      told += (directories > 0 ? "; " : "") + ("descriptors left open: " + others);
    told += "\nEND";
    (void)!::write(result.write, told.data(), told.size());
  }
  ::_exit(0);
}

// Reads until the end, or nothing more within the limit (false).
inline bool readAll(int fd, std::string& out, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const std::optional<ssize_t> n = readBefore(fd, out, deadline);
    if (!n) return false;
    if (*n <= 0) return true;
  }
}

// Waits for a child at most `limit`, killing it then; its exit status, or -1.
inline int reap(pid_t pid, std::chrono::milliseconds limit, int* waitStatus = nullptr) {
  const std::optional<int> status = reapWithin(pid, limit);
  if (!status) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  if (waitStatus) *waitStatus = *status;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

}  // namespace disk

// Where the worlds on disk are made and what the machine can do there.
struct DiskSettings {
  DiskSettings(std::string scratchDirectory, std::string slowFsProgram)
      : scratch(std::move(scratchDirectory)), slowFs(std::move(slowFsProgram)) {}
  std::string scratch;
  std::string slowFs;  // the slow_fs program, "" where it was not built
  // Filled in by the runs: worlds run on a slow device, and why one could not be made.
  size_t slowWorlds = 0;
  std::string slowDeviceMissing;
};

// Runs the seed's world in scratch/<seed> (made and removed here); the first check that
// failed, or nullopt.
inline std::optional<std::string> runOnDisk(uint64_t seed, DiskSettings& settings,
                                            std::string* trace = nullptr) {
  using namespace disk;
  // The in-memory schedule's events are not made on a disk: the plan below has its own.
  World w = Generator(seed, /*withSchedule=*/false).make();
  withoutFaults(w.top);
  w.fullAt.reset();
  w.stops = false;
  // A link to a file with no plain file at the top to point at is dangling.
  if (!linkedFile(w.top)) {
    forEachEntry(w.top, "", 0, [](Entry& e, const std::string&, int) {
      if (e.kind == Entry::Kind::kLinkToFile) e.kind = Entry::Kind::kDanglingLink;
    });
  }
  DiskPlan plan = makePlan(seed, w);
  const std::string& scratch = settings.scratch;
  const std::string home = scratch + "/" + std::to_string(seed);
  const std::string away = scratch + "/" + std::to_string(seed) + ".outside";
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  std::filesystem::remove_all(away, ignored);
  std::filesystem::create_directories(home + "/" + w.root);
  // Outside the tree: what links to directories may lead to, which the walk never enters, and
  // the file a swapped link leads to, which is read through it.
  std::filesystem::create_directories(away + "/outside/d");
  std::ofstream(away + "/outside/leak" + w.suffix) << "OUTSIDE";
  std::ofstream(away + "/outside/d/leak" + w.suffix) << "OUTSIDE";
  std::ofstream(away + "/linked.txt") << kLinkedContent;
  const std::string top = w.root == "." ? home + "/" : home + "/" + w.root + "/";
  const Entry* linked = linkedFile(w.top);
  bool made = true;
  std::vector<std::string> slowEntries;
  std::optional<SlowDevice> slow;
  const bool slowWanted = plan.slowDevice;
  if (plan.slowDevice && settings.slowDeviceMissing.empty()) {
    std::ostringstream delay;
    delay << plan.slowReads;
    slowEntries.push_back("dir ." + std::string(plan.slowListings ? " list=0.002" : ""));
    forEachEntry(w.top, "", 0, [&](Entry& e, const std::string& path, int) {
      if (e.kind == Entry::Kind::kDirectory) {
        slowEntries.push_back("dir " + SlowDevice::encoded(path) +
                              (plan.slowListings ? " list=0.002" : ""));
      } else {
        slowEntries.push_back("file " + SlowDevice::encoded(path) +
                              " content=" + SlowDevice::encoded(e.content) +
                              (e.slowToFetch ? " read=" + delay.str() : ""));
      }
    });
    slow.emplace(settings.slowFs, top.substr(0, top.size() - 1), slowEntries);
    if (slow->state() == SlowDevice::State::kRefused) {
      settings.slowDeviceMissing = slow->problem();
      slow.reset();
    } else if (slow->state() == SlowDevice::State::kFailed) {
      if (trace) *trace = describe(w, plan, seed);
      return "the slow device could not be made: " + slow->problem();
    } else {
      ++settings.slowWorlds;
    }
  }
  plan.slowDevice = slow.has_value();
  if (!slow) {
    const auto build = [&](Entry& d, const std::string& at, auto& self) -> void {
      for (Entry& e : d.children) {
        const std::string path = at + e.name;
        switch (e.kind) {
          case Entry::Kind::kDirectory:
            made &= ::mkdir(path.c_str(), 0755) == 0;
            self(e, path + "/", self);
            break;
          case Entry::Kind::kFile: {
            std::ofstream(path, std::ios::binary) << e.content;
            break;
          }
          case Entry::Kind::kLinkToFile:
            made &= ::symlink((top + linked->name).c_str(), path.c_str()) == 0;
            break;
          case Entry::Kind::kLinkToDirectory:
            made &= ::symlink(
                        plan.directoryLinksLeadOutside ? (away + "/outside").c_str() : top.c_str(),
                        path.c_str()) == 0;
            break;
          case Entry::Kind::kDanglingLink:
            made &= ::symlink("/nonexistent/plyfold", path.c_str()) == 0;
            break;
          case Entry::Kind::kSpecial:
            made &= ::mkfifo(path.c_str(), 0644) == 0;
            break;
        }
      }
    };
    build(w.top, top, build);
  }
  if (w.hardLinkToOutput) {
    std::ofstream(home + "/out.txt") << "";
    made &= ::link((home + "/out.txt").c_str(), (home + "/o.txt").c_str()) == 0;
  }
  std::string log = describe(w, plan, seed);
  if (slowWanted && !plan.slowDevice) log += "(no slow device here: on the disk)\n";
  if (trace) *trace = log;
  if (!made) return "the tree could not be made in " + home;

  // The second process's changes, each a process of its own at its own moment.
  Pipes pipes;
  std::vector<Action> actions;
  std::vector<std::string> actionNames;
  if (!plan.changing.empty()) {
    Entry* e = entryAt(w.top, plan.changing);
    const std::string path = top + plan.changing;
    const std::string now = simulation::changed(*e);
    const std::string old = e->content;
    const bool grows = plan.change == Entry::Change::kGrows;
    actions.emplace_back(plan.changeAt, [path, now, old, grows] {
      if (!grows) return ::truncate(path.c_str(), now.size()) == 0;
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      const std::string tail = now.substr(old.size());
      const bool wrote =
          fd >= 0 && ::write(fd, tail.data(), tail.size()) == static_cast<ssize_t>(tail.size());
      if (fd >= 0) ::close(fd);
      return wrote;
    });
    actionNames.push_back(grows ? "the growth" : "the cut");
  }
  if (plan.swap != DiskPlan::Swap::kNone) {
    const std::string path = top + plan.swapped;
    const std::string staged = away + "/swap";  // beside the tree, so no listing meets it first
    const DiskPlan::Swap swap = plan.swap;
    const std::string target = away + "/linked.txt";
    actions.emplace_back(plan.swapAt, [path, staged, swap, target] {
      switch (swap) {
        case DiskPlan::Swap::kRemove:
          return ::unlink(path.c_str()) == 0;
        case DiskPlan::Swap::kFifo:
          if (::mkfifo(staged.c_str(), 0644) != 0) return false;
          break;
        case DiskPlan::Swap::kLinkToStandardInput:
          if (::symlink("/dev/stdin", staged.c_str()) != 0) return false;
          break;
        case DiskPlan::Swap::kLinkOutside:
          if (::symlink(target.c_str(), staged.c_str()) != 0) return false;
          break;
        case DiskPlan::Swap::kNone:
          return true;
      }
      return ::rename(staged.c_str(), path.c_str()) == 0;
    });
    actionNames.push_back("the swap");
  }
  for (Action& a : actions) {
    a.go = pipes.make();
    a.ack = pipes.make();
  }
  const Pipes::Pipe killNotice = pipes.make();
  const Pipes::Pipe result = pipes.make();
  const Pipes::Pipe input = pipes.make();
  const std::string callersInput = "the caller's own input\n";
  (void)!::write(input.write, callersInput.data(), callersInput.size());
  std::fflush(nullptr);
  for (Action& a : actions) {
    a.pid = ::fork();
    if (a.pid == 0) {
      pipes.closeAllBut({a.go.read, a.ack.write});
      ::signal(SIGPIPE, SIG_IGN);            // the job may be over when the change has landed
      if (!readByte(a.go.read)) ::_exit(1);  // the job ended before the moment came
      if (a.at.kind == Moment::Kind::kAfterMicroseconds) {
        std::this_thread::sleep_for(std::chrono::microseconds(a.at.count));
      }
      const bool landed = a.act();
      writeByte(a.ack.write);
      ::_exit(landed ? 0 : 2);
    }
  }
  const pid_t job = ::fork();
  if (job == 0) runJob(w, plan, home, actions, killNotice, result, input, pipes);
  pipes.closeAllBut({killNotice.read, result.read});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  Ran ran;
  if (plan.end == DiskPlan::End::kKill) {
    pollfd ready{killNotice.read, POLLIN, 0};
    if (::poll(&ready, 1, 30000) == 1 && readByte(killNotice.read)) {
      if (plan.endAt.kind == Moment::Kind::kAfterMicroseconds) {
        std::this_thread::sleep_for(std::chrono::microseconds(plan.endAt.count));
      }
      ran.killed = ::kill(job, SIGKILL) == 0;
    }
  }
  std::string told;
  ran.hung = !readAll(result.read, told, deadline);
  int waitStatus = 0;
  const int jobStatus = reap(job, std::chrono::seconds(ran.hung ? 0 : 30), &waitStatus);
  // Ended by the kill, not by something of its own before it.
  ran.killed &= WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == SIGKILL;
  std::string happened;
  for (size_t i = 0; i < actions.size(); ++i) {
    const int status = reap(actions[i].pid, std::chrono::seconds(10));
    happened += "; " + actionNames[i] +
                (status == 0   ? " landed"
                 : status == 1 ? " never came"
                               : " failed");
  }
  pipes.closeAllBut({});
  slow.reset();
  // A world's output is a few hundred KiB at most; a job that writes without end is cut short.
  constexpr size_t kLongestOutput = size_t{64} << 20;
  bool tooLong = false;
  {
    std::ifstream in(home + "/out.txt", std::ios::binary);
    char buffer[65536];
    while (!tooLong && in.read(buffer, sizeof buffer).gcount() > 0) {
      ran.written.append(buffer, static_cast<size_t>(in.gcount()));
      tooLong = ran.written.size() > kLongestOutput;
    }
  }
  std::filesystem::remove_all(home, ignored);
  std::filesystem::remove_all(away, ignored);

  // The job's own words: its result, whether the stop was set, what it left open.
  ran.finished = told.size() >= 4 && told.compare(told.size() - 4, 4, "\nEND") == 0;
  if (ran.finished) {
    std::istringstream lines(told);
    std::string first, stopLine, leaks;
    std::getline(lines, first);
    std::getline(lines, stopLine);
    std::getline(lines, leaks);
    if (first[0] == 'F') ran.result = first.substr(1);
    ran.stopSet = stopLine == "1";
    if (leaks != "END") ran.leaks = leaks;
  }
  log += "happened: " +
         std::string(!ran.finished
                         ? (ran.killed ? "the job was killed" : "the job ended without a word")
                     : ran.stopSet ? "the stop was set"
                                   : "the job ran to its end") +
         (jobStatus < 0 && !ran.killed && !ran.hung ? " (by a signal)" : "") + happened + "\n";
  if (ran.finished) {
    log += "result: " + (ran.result ? escaped(*ran.result) : std::string("success")) + ", ";
  }
  log += std::to_string(ran.written.size()) + " bytes\n";
  if (trace) *trace = log;

  if (tooLong) return "the output grew past 64 MiB";
  std::vector<Outcome> outcomes = outcomesOf(w, plan);
  std::optional<std::string> verdict = judge(ran, outcomes);
  if (verdict) {
    const std::vector<Outcome> cut = cutWhileRead(w, plan, outcomes, ran.written);
    if (!cut.empty() && !judge(ran, cut)) return std::nullopt;
    if (trace) {
      *trace += "allowed outcomes:";
      for (const Outcome& o : outcomes) {
        *trace += " [" + o.label + ": " + std::to_string(o.expected.output.size()) + " bytes, " +
                  (o.expected.result ? escaped(*o.expected.result) : std::string("success")) + "]";
      }
      *trace += "\n";
    }
  }
  return verdict;
}

// With a scratch directory alone (slow_fs looked for beside the running program).
inline std::optional<std::string> runOnDisk(uint64_t seed, const std::string& scratch,
                                            std::string* trace = nullptr) {
  DiskSettings settings{scratch, SlowDevice::besideThisProgram()};
  return runOnDisk(seed, settings, trace);
}

}  // namespace plyfold::simulation
