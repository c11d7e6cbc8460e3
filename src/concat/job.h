#pragma once

// The concatenation job over any file system: creates the output, walks the tree and writes a
// section "# <path>\n---\n<content>\n\n" for every file whose name ends in the suffix.
// concatenateFiles() runs it on the system's file layer; tests run it on an in-memory one.
//
// The job's rules, each with the one place that owns it and the tests that pin it (the seeded
// simulation, concat/testing/simulation.h, checks them all over generated trees and schedules):
// - Sections in walk order: names by bytes, a directory before its entries, links never
//   entered. walk.cpp, Walker; WalkTest.DepthFirstWithEachDirectorysNamesInByteOrder.
// - Failures come as if every entry had been examined in turn; the first ends the job. walk.cpp,
//   SkippedExamination; WalkTest.ListedKindsStandInForExaminations,
//   JobTest.FailuresAndWhatTheyLeaveInTheOutput.
// - No bytes of the output become a section but its own, which holds what came before it.
//   output_guard.h, OutputGuard; OutputGuard.*, JobTest.OutputInsideTheTreeIsReadAsWrittenSoFar,
//   JobTest.OutputUnderAnotherNameIsNotWrittenFromWhatWasReadAhead.
// - A content is as long as its file was when opened. job.cpp, ContentReader;
//   JobTest.ContentIsAsLongAsTheFileWasWhenOpened.
// - Listed regular files of trusted file systems are read blind, and whatever took such a file's
//   place is refused. The file layer's openListedFile, job.cpp ContentReader; ListedFileTest.*.
// - Files read ahead come back in walk order, `lead` of them in flight. read_ahead_queue.h,
//   ReadAheadQueue, and the engine; ReadAheadQueueTest.*, UringReadAheadTest.*.
// - A directory stays open while files of it wait. walk.h, DirectoryPins;
//   ReadAheadQueueTest.FullAtTheLeadAndDirectoriesHeldWhileTheirFilesWait.
// - Nothing finished waits in memory while the job may wait: the finished sections are written
//   before a file is waited for or opened in turn, before a directory (with the files read
//   ahead whose content is back), and all of them before a wait that may last for ever.
//   job.cpp, SectionWriter (writeOldest, writeFile, beforeWaiting);
//   JobTest.FinishedSectionsNeverWaitInMemoryWhileTheJobWaits,
//   JobTest.WaitsThatMayHangBeginWithEveryEarlierSectionWritten.
// - The write before a directory goes on behind its wait. output_writer.h, startWritingOut, and
//   the writer's own WriteBehind; WriteBehindTest.*.
// - Finished sections reach the file within longestWait. OutputWriter::flushStale.
// - An output that cannot be cut back gets whole sections, and no white space taken back later.
//   output_writer.h; JobTest.SectionThatFitsReachesAPipeWhole,
//   JobTest.TrailingWhiteSpaceIsNeverWrittenToAnOutputThatCannotBeCutBack.
// - Large contents are copied in the kernel. job.cpp copyPlain, the file layer's copyFrom;
//   DiskTest.LargeFiles.
// - A stop ends the job at the next check between entries or pieces and at once in every wait,
//   leaving the finished sections only. job.cpp checkpoint and keepCopying, the engine's and the
//   file layer's waits; JobTest.StopsAtASectionBoundary, Signals.*, HungMount.*.
//
// Words used throughout: a file read ahead is *fetched* once its read came back and *seen back*
// once the job knows it; bytes *written* were handed to the output file, of which those
// *landed* are known to be in it (a write behind may be under way between the two); a
// directory is *pinned* while files of it wait; sections are *stale* once they waited
// longestWait in the buffer; a file read *in turn* is opened and read when its turn comes,
// not ahead; the engine *gives up* a file it will not wait for, leaving it to the job.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "concat/file_system.h"
#include "concat/stop_request.h"
#include "concat/walk.h"

namespace plyfold {

struct JobOptions {
  WalkOptions walk;
  // Sections are gathered in a buffer of this size and written in one call.
  size_t outputBuffer = size_t{256} << 10;
  // Contents are read in pieces of this size when they do not go straight into the buffer.
  size_t readChunk = size_t{64} << 10;
  // Plain contents at least this large are copied by the kernel, file to file.
  uint64_t kernelCopyThreshold = uint64_t{32} << 10;
  // Finished sections wait in the buffer at most about this long (milliseconds), so that
  // whoever reads the output while the job runs sees them.
  uint64_t longestWait = 100;
  // Milliseconds on a clock that only goes forward (the system's monotonic one when empty).
  std::function<uint64_t()> clock;
  // Stops the job (requested by a signal handler): at the next section boundary, or at once
  // where the job waits, taking back the section it had begun.
  StopRequest stop;
  // Makes the engine that reads files of the file layer ahead (makeSystemReadAhead() for the
  // system's), once the output is open; empty, or null made: each file is read in turn.
  std::function<std::unique_ptr<ReadAhead>()> readAhead;
  // Makes the way to write the output behind the job's waits for directories
  // (makeSystemWriteBehind for the system's), at the first such wait; empty, or null made:
  // every write of the output is an ordinary one.
  std::function<std::unique_ptr<WriteBehind>(OutputFile&)> writeBehind;
};

// What the job returns when the stop was requested while it ran.
inline constexpr char kJobStopped[] = "stopped";

// The output file holds the sections in walk order when the job returns, on success and on
// failure alike (a section whose content could not be read is taken back whole). A job told to
// stop leaves every section it finished and none it had begun (an output that cannot be cut
// back keeps what it already took), and returns kJobStopped. Before every wait that may last (a
// file the read-ahead has not fetched yet, a file opened and read in turn, a directory opened
// and listed) the finished sections are written out, so none waits in memory meanwhile.
Error runConcatenation(FileSystem& fs, const std::string& dir, const std::string& fileType,
                       const std::string& outputFile, bool removeSpaces,
                       const JobOptions& options = {});

}  // namespace plyfold
