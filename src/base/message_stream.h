#pragma once

// The program's messages for people (the outcome lines, the help, the flag-error report, the
// root question, the launch notice) and the standard streams they go to.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace plyfold {

// A stream of messages that knows whether a terminal shows it. Text from outside the program
// (names from the walked tree, arguments) is shown escaped on a terminal (base/escape.h),
// where its control characters would act; a pipe or a file gets its bytes unchanged, so that
// scripts reading the messages see the names as they are.
class MessageStream : public std::ostream {
 public:
  MessageStream(std::streambuf* sink, bool terminal) : std::ostream(sink), terminal_(terminal) {}

  bool isTerminal() const { return terminal_; }
  // `text` from outside the program as this stream shows it.
  std::string shown(std::string_view text) const;

 private:
  bool terminal_;
};

enum class StandardStream { kOutput, kError };

// Writes to one of the process's standard streams, unbuffered, so messages on the two streams
// keep their order. On a Windows console the UTF-8 text is converted to UTF-16 and written with
// WriteConsoleW, which the console shows right whatever its code page; anywhere else (a pipe, a
// file, a POSIX terminal) the bytes go out unchanged.
class StandardStreamWriter : public std::streambuf {
 public:
  explicit StandardStreamWriter(StandardStream stream);
  ~StandardStreamWriter() override;
  StandardStreamWriter(const StandardStreamWriter&) = delete;
  StandardStreamWriter& operator=(const StandardStreamWriter&) = delete;

  // A terminal, or on Windows a console.
  bool isTerminal() const { return terminal_; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;

 private:
  // False when the stream takes no more (its reader is gone); the stream then sets badbit.
  bool write(std::string_view bytes);

  void* handle_ = nullptr;  // the stream's handle on Windows
  int fd_ = -1;             // its descriptor elsewhere
  bool terminal_ = false;
  // On a console: the start of a UTF-8 sequence that one write cut short, waiting for the rest.
  std::string pending_;
};

// The length of the part of `bytes` that ends on a boundary between UTF-8 sequences: all of
// it, less an unfinished but so far valid sequence at its end, which the next write completes.
// Bytes that cannot begin or continue a sequence count as whole, so nothing waits for ever.
std::size_t completeUtf8Length(std::string_view bytes);

// A standard stream of the process as a MessageStream.
class StandardMessages {
 public:
  explicit StandardMessages(StandardStream stream)
      : writer_(stream), stream_(&writer_, writer_.isTerminal()) {}
  MessageStream& stream() { return stream_; }

 private:
  StandardStreamWriter writer_;
  MessageStream stream_;
};

}  // namespace plyfold
