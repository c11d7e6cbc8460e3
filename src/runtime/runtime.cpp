#include "runtime/runtime.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <variant>
#include <vector>

#include "render/painter.h"
#include "runtime/detached_thread.h"

namespace tui {
namespace {

// The quit command is known by its type, so the loop knows that the run is ending before the
// quit message comes.
bool isQuitCommand(const Cmd& command) {
  static const std::type_info& quitType = quit().target_type();
  return command && command.target_type() == quitType;
}

}  // namespace

// A failure of the key reader or of taking the terminal back: ends the run.
struct RunFailure {
  std::string text;
};

// Job control, from the key reader: a stop signal came, or the process was continued.
struct StopAsked {};
struct Continued {};

// Messages for the loop. Shared with the key reader and the command threads,
// which may outlive the run: after close() everything pushed is dropped.
class Runtime::EventQueue {
 public:
  using Event = std::variant<Msg, RunFailure, StopAsked, Continued>;

  void push(Event event) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      events_.push_back(std::move(event));
    }
    ready_.notify_one();
  }

  // All at once: the loop never sees only a part of them.
  void pushAll(std::vector<Msg>& messages) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      for (auto& message : messages) events_.push_back(std::move(message));
    }
    ready_.notify_one();
  }

  Event pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !events_.empty(); });
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    events_.clear();
  }

  // Removes the stop requests waiting; true when there was one.
  bool takeStopAsked() {
    std::lock_guard lock(mutex_);
    const auto stops = std::erase_if(
        events_, [](const Event& event) { return std::holds_alternative<StopAsked>(event); });
    return stops > 0;
  }

  // Removes the key messages waiting, in order; the other events stay.
  std::vector<KeyMsg> takeKeys() {
    std::lock_guard lock(mutex_);
    std::vector<KeyMsg> keys;
    std::deque<Event> rest;
    for (Event& event : events_) {
      auto* msg = std::get_if<Msg>(&event);
      if (auto* key = msg ? std::get_if<KeyMsg>(msg) : nullptr) {
        keys.push_back(std::move(*key));
      } else {
        rest.push_back(std::move(event));
      }
    }
    events_ = std::move(rest);
    return keys;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Event> events_;
  bool closed_ = false;
};

// Lets the loop stop one key reader and wait a bounded time for it.
struct Runtime::ReaderControl {
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finishedChanged;
  bool finished = false;
};

struct Runtime::State {
  bool running = false;
  std::shared_ptr<EventQueue> queue;
  std::shared_ptr<ReaderControl> reader;
  plyfold::Error failure;     // set inside update (by suspendWhile); ends the run
  bool quitStarted = false;   // update returned the quit command: the run is ending
  bool stopAfterEnd = false;  // a stop came once the run was ending: taken after its end

  // Shared with the paint timer, under frameMutex.
  std::mutex frameMutex;
  std::condition_variable timerWake;
  bool stopTimer = false;
  std::string frame;
  bool hasFrame = false;  // View has given a frame: a tick before that paints nothing
  std::optional<std::string> lastPainted;  // nullopt: next paint starts a new frame
  bool repaintAll = false;
  int width = 0;  // 0: unknown
  int height = 0;
  bool suspended = false;
  bool outputFailed = false;  // a write failed: nothing more is written
  std::thread timer;
};

Runtime::Runtime(std::shared_ptr<Terminal> terminal, RuntimeOptions options)
    : terminal_(std::move(terminal)),
      options_(std::move(options)),
      state_(std::make_unique<State>()) {}

Runtime::~Runtime() = default;

plyfold::Error Runtime::run(const Program& program) {
  if (plyfold::Error error = takeTerminal()) return error;
  startPaintTimer();
  startCommand(program.init());
  // The size is known before the first frame can be painted, so it is cut to the window.
  plyfold::Error failure = pushWindowSize();
  setFrame(program.view());
  if (!failure) {
    startReader();
    failure = runMessageLoop(program);
  }
  giveTerminalBack(program);
  return failure;
}

plyfold::Error Runtime::takeTerminal() {
  if (plyfold::Error error = terminal_->open()) return error;
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.running = true;
  s.queue = std::make_shared<EventQueue>();
  if (plyfold::Error error = terminal_->write(kStartSequence)) {
    terminal_->close();
    s.queue->close();
    s.running = false;
    return error;
  }
  return std::nullopt;
}

plyfold::Error Runtime::runMessageLoop(const Program& program) {
  State& s = *state_;
  for (;;) {
    auto event = s.queue->pop();
    if (auto* runFailure = std::get_if<RunFailure>(&event)) return runFailure->text;
    // A stop that came while the update that ends the run was busy (a long job) would paint
    // its last frame whole, which the end cuts to all but its last line: the run ends first.
    if (std::holds_alternative<StopAsked>(event) && s.quitStarted) {
      s.stopAfterEnd = true;
      continue;
    }
    if (std::holds_alternative<StopAsked>(event)) stopProcess();
    if (std::holds_alternative<StopAsked>(event) || std::holds_alternative<Continued>(event)) {
      if (plyfold::Error error = takeTerminalBack()) return error;
      continue;
    }
    Msg& msg = std::get<Msg>(event);
    if (std::holds_alternative<QuitMsg>(msg)) return std::nullopt;
    if (auto* batch = std::get_if<BatchMsg>(&msg)) {
      for (auto& command : batch->commands) startCommand(std::move(command));
      continue;
    }
    if (auto* size = std::get_if<WindowSizeMsg>(&msg)) takeWindowSize(*size);
    terminal_->setLoopBusy(true);
    Cmd command = program.update(msg);
    terminal_->setLoopBusy(false);
    if (isQuitCommand(command)) s.quitStarted = true;
    startCommand(std::move(command));
    setFrame(program.view());
    if (s.failure) return std::move(s.failure);
  }
}

void Runtime::giveTerminalBack(const Program& program) {
  State& s = *state_;
  setFrame(program.view());
  stopReader();
  stopPaintTimer();
  bool stopAsked = s.queue->takeStopAsked();
  stopAsked = terminal_->takeJobControl().stopAsked || stopAsked || s.stopAfterEnd;
  {
    // Failures while giving the terminal back are ignored: it may be gone.
    std::lock_guard lock(s.frameMutex);
    s.suspended = false;
    paintIfChangedLocked();
    writeLocked(kEndSequence);
  }
  // The terminal is as the end leaves it; once continued, the process goes on to its exit.
  if (stopAsked) terminal_->stopProcess();
  terminal_->close();
  s.queue->close();
  s.running = false;
}

void Runtime::stopProcess() {
  State& s = *state_;
  {
    std::lock_guard lock(s.frameMutex);
    paintIfChangedLocked();
    s.suspended = true;
    writeLocked(kStopSequence);
  }
  terminal_->stopProcess();
}

plyfold::Error Runtime::takeTerminalBack() {
  bool retaken = false;
  plyfold::Error error = terminal_->retake(retaken);
  if (!error && !retaken) return std::nullopt;
  return resumePainting(std::move(error));
}

plyfold::Error Runtime::resumePainting(plyfold::Error error) {
  State& s = *state_;
  // A resize meanwhile went unseen: the size is read before painting resumes, so the first
  // paint is already at the size the window has now.
  if (!error) error = pushWindowSize();
  {
    // The resume sequence and the fresh start in one step: the paint timer may run meanwhile
    // (after a stop it did not see, such as SIGSTOP), and a paint between the two (a cursor
    // blink) would draw over the old frame in place instead of anew below.
    std::lock_guard lock(s.frameMutex);
    if (!error) error = writeLocked(kResumeSequence);
    s.lastPainted.reset();
    s.suspended = false;
  }
  s.timerWake.notify_all();
  return error;
}

void Runtime::takeWindowSize(const WindowSizeMsg& size) {
  {
    std::lock_guard lock(state_->frameMutex);
    state_->width = size.width;
    state_->height = size.height;
    state_->repaintAll = true;
  }
  state_->timerWake.notify_all();
}

void Runtime::suspendWhile(const std::function<void(std::istream&, std::ostream&)>& work) {
  State& s = *state_;
  if (!s.running) {
    work(terminal_->lineInput(), terminal_->lineOutput());
    return;
  }
  stopReader();
  // Keys typed in one burst with the one that asked ("enter", "y", "enter")
  // were read as keys already: when the question reads the same device, they
  // are its input, as if they had been typed after the prompt.
  if (terminal_->questionReadsKeyDevice()) {
    terminal_->setTypedAhead(lineTextOf(s.queue->takeKeys()));
  }
  plyfold::Error error;
  {
    std::lock_guard lock(s.frameMutex);
    error = paintIfChangedLocked();
    s.suspended = true;
    if (!error) error = writeLocked(kSuspendSequence);
  }
  if (!error) error = terminal_->leaveRawMode();
  if (!error) {
    work(terminal_->lineInput(), terminal_->lineOutput());
    error = terminal_->enterRawMode();
  }
  error = resumePainting(std::move(error));
  startReader();
  if (error && !s.failure) s.failure = std::move(error);
}

plyfold::Error Runtime::pushWindowSize() {
  std::optional<WindowSizeMsg> size;
  if (plyfold::Error error = terminal_->windowSize(size)) return error;
  if (!size) return std::nullopt;
  takeWindowSize(*size);
  state_->queue->push(Msg{*size});
  return std::nullopt;
}

void Runtime::startCommand(Cmd command) {
  if (!command) return;
  auto queue = state_->queue;
  try {
    startDetachedThread([queue, command = std::move(command)] { queue->push(command()); });
  } catch (const std::system_error& error) {
    queue->push(RunFailure{std::string("error starting a command: ") + error.what()});
  }
}

void Runtime::startReader() {
  auto control = std::make_shared<ReaderControl>();
  state_->reader = control;
  // The reader owns what it uses, so a reader that does not stop in time can
  // be left behind safely.
  startDetachedThread([terminal = terminal_, queue = state_->queue, control] {
    std::vector<Msg> messages;
    while (!control->stop.load()) {
      messages.clear();
      plyfold::Error error = terminal->read(messages);
      // The keys of one read arrive together, so keys typed in one burst
      // with one that asks a question are all there to answer it.
      queue->pushAll(messages);
      const Terminal::JobControl job = terminal->takeJobControl();
      if (job.stopAsked) queue->push(StopAsked{});
      if (job.continued) queue->push(Continued{});
      if (error) {
        queue->push(RunFailure{*error});
        break;
      }
    }
    {
      std::lock_guard lock(control->mutex);
      control->finished = true;
    }
    control->finishedChanged.notify_all();
  });
}

void Runtime::stopReader() {
  auto control = std::move(state_->reader);
  if (!control) return;
  control->stop.store(true);
  terminal_->interruptRead();
  std::unique_lock lock(control->mutex);
  control->finishedChanged.wait_for(lock, options_.readerStopTimeout,
                                    [&] { return control->finished; });
}

void Runtime::startPaintTimer() {
  State& s = *state_;
  s.timer = std::thread([this, &s] {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(s.frameMutex);
    std::optional<Clock::time_point> lastPaint;
    for (;;) {
      // Asleep until there is something to paint: a form at rest wakes nothing.
      s.timerWake.wait(lock, [&] { return s.stopTimer || paintWaitingLocked(); });
      if (s.stopTimer) return;
      // At most one paint per frame interval: a change soon after a paint waits for its end.
      if (lastPaint && s.timerWake.wait_until(lock, *lastPaint + options_.frameInterval,
                                              [&] { return s.stopTimer; })) {
        return;
      }
      if (plyfold::Error error = paintIfChangedLocked()) s.queue->push(RunFailure{*error});
      lastPaint = options_.now();
      if (options_.afterTick) options_.afterTick();
    }
  });
}

void Runtime::stopPaintTimer() {
  State& s = *state_;
  {
    std::lock_guard lock(s.frameMutex);
    s.stopTimer = true;
  }
  s.timerWake.notify_all();
  if (s.timer.joinable()) s.timer.join();
}

void Runtime::setFrame(std::string frame) {
  {
    std::lock_guard lock(state_->frameMutex);
    state_->frame = std::move(frame);
    state_->hasFrame = true;
  }
  state_->timerWake.notify_all();
}

bool Runtime::paintWaitingLocked() const {
  const State& s = *state_;
  if (s.suspended || !s.hasFrame) return false;
  return s.repaintAll || !s.lastPainted || *s.lastPainted != s.frame;
}

plyfold::Error Runtime::paintIfChangedLocked() {
  State& s = *state_;
  if (!paintWaitingLocked()) return std::nullopt;
  std::optional<std::string_view> previous;
  if (s.lastPainted) previous = *s.lastPainted;
  plyfold::Error error =
      writeLocked(paintFrame(previous, s.frame, s.width, s.height, s.repaintAll));
  s.lastPainted = s.frame;
  s.repaintAll = false;
  return error;
}

plyfold::Error Runtime::writeLocked(std::string_view bytes) {
  State& s = *state_;
  if (s.outputFailed) return std::nullopt;  // already reported once
  plyfold::Error error = terminal_->write(bytes);
  if (error) s.outputFailed = true;
  return error;
}

}  // namespace tui
