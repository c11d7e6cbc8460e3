#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "render/painter.h"
#include "terminal/testing/keys.h"

namespace tui {
namespace {

using namespace std::chrono_literals;

// A generous bound that only turns a wait that never ends into a failure.
constexpr auto kHangLimit = 30s;

// Counts events from other threads and lets the test wait for a count.
class Counter {
 public:
  void bump() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  bool waitFor(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangLimit, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

constexpr std::string_view kStart = "\x1b[?25l\x1b[?2004h";
constexpr std::string_view kEnd = "\x1b[2K\r\x1b[?2004l\x1b[?25h\x1b[?1002l\x1b[?1003l\x1b[?1006l";

// A terminal in memory: the test hands it what the key reader should read and
// looks at every byte the runtime wrote. Mode changes show up in the output
// as markers so their order against the bytes can be checked.
class FakeTerminal : public Terminal {
 public:
  plyfold::Error openError;
  std::optional<WindowSizeMsg> size;
  plyfold::Error sizeError;
  std::string failWritesOf;  // a write of bytes that hold this text fails and writes nothing

  void deliver(std::vector<Msg> messages) {
    {
      std::lock_guard lock(mutex_);
      inbox_.push_back(Item{std::move(messages), std::nullopt, {}});
    }
    changed_.notify_all();
  }
  // A read that returns with this job control event and no message.
  void deliverJobControl(JobControl job) {
    {
      std::lock_guard lock(mutex_);
      inbox_.push_back(Item{{}, std::nullopt, job});
    }
    changed_.notify_all();
  }
  void failRead(std::string error) {
    {
      std::lock_guard lock(mutex_);
      inbox_.push_back(Item{{}, std::move(error), {}});
    }
    changed_.notify_all();
  }
  void setAnswer(std::string answer) {
    answerText_ = std::move(answer);
    answer_.str(answerText_);
  }
  bool questionOnKeyDevice = false;
  std::string typedAhead;

  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }
  // Waits (bounded) until the output contains `text`.
  bool waitForOutput(std::string_view text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangLimit,
                             [&] { return output_.find(text) != std::string::npos; });
  }
  bool reading() {
    std::lock_guard lock(mutex_);
    return reading_;
  }
  // The output as it was when each read() began.
  std::vector<std::string> outputAtReads() {
    std::lock_guard lock(mutex_);
    return outputAtReads_;
  }
  int opens = 0, closes = 0;

  plyfold::Error open() override {
    if (openError) return openError;
    ++opens;
    return std::nullopt;
  }
  void close() override { ++closes; }
  plyfold::Error write(std::string_view bytes) override {
    {
      std::lock_guard lock(mutex_);
      if (!failWritesOf.empty() && bytes.find(failWritesOf) != std::string_view::npos) {
        return "error writing to standard output: broken pipe";
      }
      output_ += bytes;
    }
    changed_.notify_all();
    return std::nullopt;
  }
  plyfold::Error windowSize(std::optional<WindowSizeMsg>& out) override {
    std::lock_guard lock(mutex_);
    out = size;
    return sizeError;
  }
  void setSize(WindowSizeMsg next) {
    std::lock_guard lock(mutex_);
    size = next;
  }
  plyfold::Error read(std::vector<Msg>& messages) override {
    std::unique_lock lock(mutex_);
    outputAtReads_.push_back(output_);
    reading_ = true;
    changed_.wait(lock, [&] { return !inbox_.empty() || interrupted_; });
    reading_ = false;
    if (interrupted_) {
      interrupted_ = false;
      return std::nullopt;
    }
    Item item = std::move(inbox_.front());
    inbox_.pop_front();
    job_ = item.job;
    for (auto& m : item.messages) messages.push_back(std::move(m));
    return item.error;
  }
  void interruptRead() override {
    {
      std::lock_guard lock(mutex_);
      interrupted_ = true;
    }
    changed_.notify_all();
  }
  // Job control: the stop and a retake show up as markers; `retakes` says whether a continue
  // finds the terminal changed.
  bool retakes = true;
  JobControl takeJobControl() override {
    std::lock_guard lock(mutex_);
    return std::exchange(job_, {});
  }
  void stopProcess() override { write("<stopped>"); }
  plyfold::Error retake(bool& retaken) override {
    retaken = retakes;
    if (retaken) write("<retaken>");
    return std::nullopt;
  }
  plyfold::Error leaveRawMode() override {
    write("<line mode>");
    return std::nullopt;
  }
  plyfold::Error enterRawMode() override {
    write("<raw mode>");
    return std::nullopt;
  }
  std::istream& lineInput() override { return answerStream_; }
  std::ostream& lineOutput() override { return questionStream_; }
  bool questionReadsKeyDevice() override { return questionOnKeyDevice; }
  void setTypedAhead(std::string text) override {
    typedAhead = text;
    answer_.str(text + answerText_);
  }

 private:
  struct Item {
    std::vector<Msg> messages;
    plyfold::Error error;
    JobControl job;
  };
  JobControl job_;
  class ToOutput : public std::streambuf {
   public:
    explicit ToOutput(FakeTerminal& t) : t_(t) {}
    int_type overflow(int_type ch) override {
      char c = traits_type::to_char_type(ch);
      t_.write(std::string_view(&c, 1));
      return ch;
    }

   private:
    FakeTerminal& t_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> inbox_;
  bool interrupted_ = false;
  bool reading_ = false;
  std::vector<std::string> outputAtReads_;
  std::string output_;
  std::string answerText_;
  std::stringbuf answer_;
  std::istream answerStream_{&answer_};
  ToOutput toOutput_{*this};
  std::ostream questionStream_{&toOutput_};
};

using test_support::key;

std::string keyName(const Msg& msg) {
  auto* k = std::get_if<KeyMsg>(&msg);
  return k ? k->name() : "";
}

// A program that records the keys it sees, shows them as its frame, and
// quits on "q".
struct Recorder {
  std::vector<std::string> keys;
  std::vector<WindowSizeMsg> sizes;
  std::function<Cmd(const std::string&)> onKey = [](const std::string&) { return Cmd{}; };

  Program program(const Cmd& init = {}) {
    return Program{
        [init] { return init; },
        [this](const Msg& msg) -> Cmd {
          if (auto* size = std::get_if<WindowSizeMsg>(&msg)) sizes.push_back(*size);
          std::string name = keyName(msg);
          if (name.empty()) return {};
          keys.push_back(name);
          if (name == "q") return quit();
          return onKey(name);
        },
        [this] {
          std::string frame = "keys:";
          for (auto& k : keys) frame += " " + k;
          return frame;
        },
    };
  }
};

Program constantProgram(const std::string& frame, const Cmd& init = {}) {
  return Program{[init] { return init; },
                 [](const Msg& msg) { return keyName(msg) == "q" ? quit() : Cmd{}; },
                 [frame] { return frame; }};
}

std::string firstPaint(std::string_view frame) {
  return paintFrame(std::nullopt, frame, 0, 0, false);
}

TEST(Runtime, WritesStartSequenceFrameAndEndSequenceByteForByte) {
  auto terminal = std::make_shared<FakeTerminal>();
  Runtime runtime(terminal);
  EXPECT_EQ(runtime.run(constantProgram("hello\nworld", quit())), std::nullopt);
  EXPECT_EQ(terminal->output(),
            std::string(kStart) + firstPaint("hello\nworld") + std::string(kEnd));
  EXPECT_EQ(terminal->opens, 1);
  EXPECT_EQ(terminal->closes, 1);
}

// A key reader may change the terminal's input mode as it starts (the Windows console's does),
// so it starts only once the start sequence is out.
TEST(Runtime, KeyReaderStartsAfterTheStartSequence) {
  auto terminal = std::make_shared<FakeTerminal>();
  terminal->deliver({key("q")});
  Runtime runtime(terminal);
  EXPECT_EQ(runtime.run(constantProgram("form")), std::nullopt);
  const std::vector<std::string> reads = terminal->outputAtReads();
  ASSERT_FALSE(reads.empty());
  EXPECT_TRUE(reads.front().starts_with(kStart)) << reads.front();
}

TEST(Runtime, DeliversKeysInOrderAndPaintsTheFinalFrame) {
  auto terminal = std::make_shared<FakeTerminal>();
  Recorder recorder;
  terminal->deliver({key("a"), key("b")});
  terminal->deliver({key("q")});
  Runtime runtime(terminal);
  EXPECT_EQ(runtime.run(recorder.program()), std::nullopt);
  EXPECT_EQ(recorder.keys, (std::vector<std::string>{"a", "b", "q"}));
  std::string out = terminal->output();
  EXPECT_NE(out.find("keys: a b q"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with(kEnd));
}

TEST(Runtime, BatchStartsEveryCommandItHolds) {
  auto terminal = std::make_shared<FakeTerminal>();
  Recorder recorder;
  std::set<std::string> seen;
  recorder.onKey = [&](const std::string& name) -> Cmd {
    if (name == "go") {
      return batch({[] { return key("x"); }, Cmd{}, [] { return key("y"); }});
    }
    seen.insert(name);
    return seen.size() == 2 ? quit() : Cmd{};
  };
  terminal->deliver({key("go")});
  Runtime runtime(terminal);
  EXPECT_EQ(runtime.run(recorder.program()), std::nullopt);
  EXPECT_EQ(seen, (std::set<std::string>{"x", "y"}));
}

// Messages that leave the frame as it is paint nothing and wake nothing: the paint timer sleeps
// until a frame waits, so it reads the runtime's clock once per paint and never at rest. The
// next change is painted over the first frame as if nothing had come between.
TEST(Runtime, FrameAtRestWakesNothingAndIsPaintedOnce) {
  auto terminal = std::make_shared<FakeTerminal>();
  Counter paints, updates;
  std::atomic<int> clockReads{0};
  Runtime runtime(terminal, RuntimeOptions{.frameInterval = 1ms,
                                           .afterTick = [&] { paints.bump(); },
                                           .now =
                                               [&] {
                                                 ++clockReads;
                                                 return std::chrono::steady_clock::now();
                                               }});
  std::string frame = "same";
  Program program = constantProgram("");
  program.view = [&] { return frame; };
  program.update = [&](const Msg& msg) {
    updates.bump();
    if (keyName(msg) == "change") frame = "other";
    return keyName(msg) == "q" ? quit() : Cmd{};
  };
  // The driver always ends the run with "q", also after a failed wait, so a
  // failure ends the test instead of hanging it.
  std::thread driver([&] {
    EXPECT_TRUE(terminal->waitForOutput("same"));
    const int before = updates.count();
    for (int i = 0; i < 5; ++i) terminal->deliver({key("k")});
    EXPECT_TRUE(updates.waitFor(before + 5));
    EXPECT_TRUE(paints.waitFor(1));
    EXPECT_EQ(clockReads.load(), 1) << "the paint timer woke at rest";
    terminal->deliver({key("change")});
    EXPECT_TRUE(terminal->waitForOutput("other"));
    terminal->deliver({key("q")});
  });
  EXPECT_EQ(runtime.run(program), std::nullopt);
  driver.join();
  EXPECT_EQ(terminal->output(), std::string(kStart) + firstPaint("same") +
                                    paintFrame("same", "other", 0, 0, false) + std::string(kEnd));
  EXPECT_EQ(paints.count(), 2);
  EXPECT_EQ(clockReads.load(), 2);
}

// A stop signal gives the terminal back below the frame and stops; once continued, the
// terminal is taken again and the frame painted anew at the size the window has now. A
// continue that finds the terminal as the run left it changes nothing.
TEST(Runtime, StopGivesTheTerminalBackAndContinuePaintsTheFrameAnew) {
  auto terminal = std::make_shared<FakeTerminal>();
  terminal->size = WindowSizeMsg{80, 24};
  Recorder recorder;
  Runtime runtime(terminal);
  const std::string stopAndContinue = std::string(kStopSequence) + "<stopped><retaken>" +
                                      std::string(kStart) +
                                      paintFrame(std::nullopt, "keys:", 4, 24, true);
  std::thread driver([&] {
    EXPECT_TRUE(terminal->waitForOutput("keys:"));
    terminal->setSize(WindowSizeMsg{4, 24});
    terminal->deliverJobControl({.stopAsked = true});
    EXPECT_TRUE(terminal->waitForOutput(stopAndContinue));
    terminal->retakes = false;
    terminal->deliverJobControl({.continued = true});
    terminal->deliver({key("q")});
  });
  EXPECT_EQ(runtime.run(recorder.program()), std::nullopt);
  driver.join();
  const std::string out = terminal->output();
  const size_t stop = out.find(kStopSequence);
  ASSERT_NE(stop, std::string::npos) << out;
  EXPECT_EQ(out.substr(stop),
            stopAndContinue + paintFrame("keys:", "keys: q", 4, 24, false) + std::string(kEnd));
  ASSERT_EQ(recorder.sizes.size(), 2u);  // the size at start, then the one read after the stop
  EXPECT_EQ(recorder.sizes[1].width, 4);
}

TEST(Runtime, WindowSizeRepaintsTheWholeFrameCutToTheNewWidth) {
  auto terminal = std::make_shared<FakeTerminal>();
  terminal->size = WindowSizeMsg{80, 24};
  Recorder recorder;
  const std::string frame = "keys:";  // no key before the resize
  Runtime runtime(terminal);
  std::thread driver([&] {
    EXPECT_TRUE(terminal->waitForOutput(frame));
    terminal->deliver({WindowSizeMsg{3, 24}});
    EXPECT_TRUE(terminal->waitForOutput(paintFrame(frame, frame, 3, 24, true)));
    terminal->deliver({key("q")});
  });
  EXPECT_EQ(runtime.run(recorder.program()), std::nullopt);
  driver.join();
  ASSERT_EQ(recorder.sizes.size(), 2u);  // the size at start, then the resize
  EXPECT_EQ(recorder.sizes[0].width, 80);
  EXPECT_EQ(recorder.sizes[1].width, 3);
}

TEST(Runtime, ReaderFailureEndsTheRunWithItsErrorAndRestoresTheTerminal) {
  auto terminal = std::make_shared<FakeTerminal>();
  terminal->failRead("error reading input: read: input/output error");
  Runtime runtime(terminal);
  EXPECT_EQ(runtime.run(constantProgram("form")),
            plyfold::Error("error reading input: read: input/output error"));
  EXPECT_EQ(terminal->output(), std::string(kStart) + firstPaint("form") + std::string(kEnd));
  EXPECT_EQ(terminal->closes, 1);
}

TEST(Runtime, TerminalThatCannotBeTakenFailsTheRunWithoutWriting) {
  auto terminal = std::make_shared<FakeTerminal>();
  terminal->openError = "could not open the terminal: open /dev/tty: no such device or address";
  Runtime runtime(terminal);
  EXPECT_EQ(runtime.run(constantProgram("form", quit())), terminal->openError);
  EXPECT_EQ(terminal->output(), "");
}

TEST(Runtime, SuspendAsksInLineModeBelowTheFrameAndRepaintsItAfterwards) {
  auto terminal = std::make_shared<FakeTerminal>();
  terminal->setAnswer("y\nrest");
  Runtime runtime(terminal);
  std::string answer;
  bool readerStopped = false;
  Program program = constantProgram("form");
  program.update = [&](const Msg& msg) -> Cmd {
    if (keyName(msg) != "ask") return {};
    runtime.suspendWhile([&](std::istream& in, std::ostream& out) {
      readerStopped = !terminal->reading();
      out << "Sure? ";
      std::getline(in, answer);
    });
    return quit();
  };
  terminal->deliver({key("ask")});
  EXPECT_EQ(runtime.run(program), std::nullopt);
  EXPECT_TRUE(readerStopped);
  EXPECT_EQ(answer, "y");
  // The reader starts again only after the sequence that resumes the frame.
  for (const std::string& atRead : terminal->outputAtReads()) {
    if (atRead.find("<raw mode>") == std::string::npos) continue;
    EXPECT_NE(atRead.find("<raw mode>" + std::string(kStart)), std::string::npos) << atRead;
  }
  EXPECT_EQ(terminal->output(), std::string(kStart) + firstPaint("form") +
                                    "\r\n\x1b[?2004l\x1b[?25h<line mode>Sure? <raw mode>" +
                                    std::string(kStart) + firstPaint("form") + std::string(kEnd));
}

TEST(Runtime, CommandsStillRunningAtTheEndDoNotHoldItUp) {
  auto terminal = std::make_shared<FakeTerminal>();
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::future<void> finishedFuture = finished->get_future();
  Cmd slow = [released, finished] {
    released.wait();
    finished->set_value();
    return key("late");
  };
  Runtime runtime(terminal);
  // If the end waited for the slow command this would never return.
  EXPECT_EQ(runtime.run(constantProgram("form", batch({quit(), slow}))), std::nullopt);
  release->set_value();
  EXPECT_EQ(finishedFuture.wait_for(kHangLimit), std::future_status::ready);
}

TEST(Runtime, UnreadableWindowSizeEndsTheRunWithItsErrorAndRestoresTheTerminal) {
  auto terminal = std::make_shared<FakeTerminal>();
  terminal->size = WindowSizeMsg{80, 24};
  terminal->sizeError = "error getting the window size: inappropriate ioctl for device";
  Runtime runtime(terminal);
  EXPECT_EQ(runtime.run(constantProgram("form")), terminal->sizeError);
  EXPECT_EQ(terminal->output(), std::string(kStart) + firstPaint("form") + std::string(kEnd));
  EXPECT_EQ(terminal->closes, 1);
}

// A frame that cannot be written (standard output a pipe whose reader has gone) ends the run
// with the write's error; nothing more is written after it.
TEST(Runtime, FailedWriteOfAFrameEndsTheRun) {
  auto terminal = std::make_shared<FakeTerminal>();
  terminal->failWritesOf = "boom";
  Recorder recorder;
  Runtime runtime(terminal);
  std::thread driver([&] {
    ASSERT_TRUE(terminal->waitForOutput("keys:"));
    terminal->deliver({key("boom")});
  });
  EXPECT_EQ(runtime.run(recorder.program()),
            plyfold::Error("error writing to standard output: broken pipe"));
  driver.join();
  EXPECT_EQ(terminal->output(), std::string(kStart) + firstPaint("keys:"));
  EXPECT_EQ(terminal->closes, 1);
}

// The reader is stopped while a question is asked, so a resize meanwhile goes unseen: the
// frame after it must be painted at the width the window has now.
TEST(Runtime, ResumeReadsTheWindowSizeAgain) {
  auto terminal = std::make_shared<FakeTerminal>();
  terminal->size = WindowSizeMsg{80, 24};
  Runtime runtime(terminal);
  const std::string frame = "a line wider than the window";
  std::vector<int> widths;
  Program program = constantProgram(frame);
  program.update = [&](const Msg& msg) -> Cmd {
    if (auto* size = std::get_if<WindowSizeMsg>(&msg)) widths.push_back(size->width);
    if (keyName(msg) != "ask") return {};
    runtime.suspendWhile([&](std::istream&, std::ostream&) { terminal->setSize({6, 24}); });
    return quit();
  };
  std::thread driver([&] {
    ASSERT_TRUE(terminal->waitForOutput(frame));
    terminal->deliver({key("ask")});
  });
  EXPECT_EQ(runtime.run(program), std::nullopt);
  driver.join();
  const std::string out = terminal->output();
  const std::string resumed =
      "<raw mode>" + std::string(kStart) + paintFrame(std::nullopt, frame, 6, 24, true);
  EXPECT_NE(out.find(resumed), std::string::npos) << out;
  EXPECT_EQ(widths, (std::vector<int>{80, 6}));
}

// "enter", "y", "enter" typed in one burst: the reader has taken "y" and "enter" as keys
// when "enter" asks the question. Reading the same device, the question gets them as its
// line; reading another input, it does not, and they stay keys for the program.
TEST(Runtime, KeysReadAheadOfAQuestionOnTheKeyDeviceAreItsInput) {
  struct Case {
    bool questionOnKeyDevice;
    std::string answer;
    std::vector<std::string> keysAfter;
  };
  const Case cases[] = {
      {.questionOnKeyDevice = true, .answer = "y", .keysAfter = {}},
      {.questionOnKeyDevice = false, .answer = "", .keysAfter = {"y", "enter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.questionOnKeyDevice);
    auto terminal = std::make_shared<FakeTerminal>();
    terminal->questionOnKeyDevice = c.questionOnKeyDevice;
    Runtime runtime(terminal);
    std::string answer = "unasked";
    std::vector<std::string> keysAfter;
    Program program = constantProgram("form");
    program.update = [&](const Msg& msg) -> Cmd {
      const std::string name = keyName(msg);
      if (name == "ask") {
        runtime.suspendWhile([&](std::istream& in, std::ostream&) { std::getline(in, answer); });
        // Keys already waiting are handled before the quit message comes.
        return quit();
      }
      if (!name.empty()) keysAfter.push_back(name);
      return {};
    };
    terminal->deliver({key("ask"), KeyMsg::chars(U"y"), key("enter")});
    EXPECT_EQ(runtime.run(program), std::nullopt);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(keysAfter, c.keysAfter);
  }
}

}  // namespace
}  // namespace tui
