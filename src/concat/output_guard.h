#pragma once

// One rule, one home: no bytes of the output become a section but the output's own, met under
// its own name in the walked tree, which holds every byte written before its section. The
// output may be reached under other names too (a hard link, another mount of it, a link put in
// an entry's place after the listing), and bytes read ahead or read blind do not say where they
// came from: the guard owns the output's identity and the lengths of it that tell such bytes
// apart, and answers each question the job asks about them. Its table test is
// output_guard_test.cpp; the job's tests and the simulation show it at work.

#include <cstdint>

#include "concat/file_system.h"
#include "concat/output_writer.h"

namespace plyfold {

class OutputGuard {
 public:
  OutputGuard(const FileIdentity& output, const OutputWriter& writer)
      : output_(output), writer_(writer) {}

  bool isTheOutput(const FileIdentity& file) const { return file == output_; }

  // Whether a listed entry may be read without being examined first (read ahead, or opened
  // blind): a regular file the file layer vouches for whose listed inode number is not the
  // output's (0 when the listing gives none). One with the output's number is examined, so that
  // its identity decides.
  bool mayReadUnexamined(EntryKind kind, uint64_t listedInode) const {
    return kind == EntryKind::kTrustedRegular && listedInode != output_.inode;
  }

  // The output's length to remember as a read ahead starts: what the file is known to hold.
  uint64_t lengthAtStart() const { return writer_.landed(); }
  // The most the file may hold by the time a read is seen back: all that was handed to it.
  uint64_t lengthNow() const { return writer_.written(); }

  // Whether content read ahead could be the output's own bytes: the disk read them at some
  // moment between the read's start and the moment it was seen back, so they would be as long
  // as the output was then, between those two lengths (a write behind may land meanwhile; the
  // output gets shorter only when the job takes back a section, and then nothing more is
  // written). Any other length is some other file's whole content.
  static bool couldBeTheOutput(uint64_t contentLength, uint64_t atStart, uint64_t whenSeenBack) {
    return contentLength >= atStart && contentLength <= whenSeenBack;
  }

  // Whether a short first read of a file opened blind holds its whole content. Every open comes
  // after the job wrote out what it had gathered, so the output then holds lengthNow() bytes: a
  // read of exactly that many may be the output, and the file is examined.
  bool trustsShortBlindRead(uint64_t length) const { return length != writer_.written(); }

  // How much of itself the output, met in the walk, gives its section: what came before it.
  uint64_t ownSectionLength() const { return writer_.size(); }

 private:
  const FileIdentity output_;
  const OutputWriter& writer_;
};

}  // namespace plyfold
