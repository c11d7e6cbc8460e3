// Ctrl+C, Ctrl+Break and closing the console window reach a console program as control
// events, which the system hands to a handler on a thread of its own. Left to the system's
// default handler, each ends the process at once, possibly in the middle of a section; here
// the first one tells the job to stop at the next section boundary instead, and once the job
// has returned the process ends with the status the default handler gives (an interrupted
// program's, STATUS_CONTROL_C_EXIT), so the caller sees the run as interrupted.

#include <windows.h>

#include "cli/stoppable_job.h"

namespace plyfold {

namespace {

// STATUS_CONTROL_C_EXIT: how the system's default handler ends a program on a control event.
constexpr UINT kInterruptedStatus = 0xC000013A;

// After a close, log-off or shut-down event the system ends the process once the handler
// returns, or about five seconds after the event, whichever comes first. The job gets most of
// that time to reach a section boundary.
constexpr DWORD kCloseGraceMs = 4000;

// Set by the control handler and read by the job between sections and between pieces of a
// content. Global because the system calls the handler without a context; a single aligned
// store of a volatile, which the job's thread sees at its next check.
volatile std::sig_atomic_t stopRequested = 0;
// Manual-reset; set once the job has returned and the process goes on without it.
HANDLE jobReturned = nullptr;

[[noreturn]] void endInterrupted() { ExitProcess(kInterruptedStatus); }

BOOL WINAPI onControlEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // A second interrupt ends the process at once, for a job that does not get to a
      // boundary (an output nobody drains, a read that does not return).
      if (stopRequested != 0) endInterrupted();
      stopRequested = 1;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this returns: hold it until the job has
      // stopped, whose thread then ends the process itself, or the grace time is over.
      stopRequested = 1;
      WaitForSingleObject(jobReturned, kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

Error runStoppableJob(const std::function<Error(const StopRequest& stop)>& job) {
  stopRequested = 0;
  // Without the event a close handler does not wait: the close then ends the process as it
  // would without the handler.
  jobReturned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Where Ctrl+C is ignored (a process group started that way) the system does not call the
  // handler for it, so it stays ignored; Ctrl+Break and a close still stop the job.
  const bool handling = SetConsoleCtrlHandler(onControlEvent, TRUE) != FALSE;

  Error result = job(StopRequest{.flag = &stopRequested, .wakeDescriptor = -1});

  // A close handler still waiting is ended with the process.
  if (stopRequested != 0) endInterrupted();
  if (jobReturned) SetEvent(jobReturned);
  // The removal waits for a handler that is running, so an event that came after the job's
  // last look at the flag has set it by now, and still ends the run as interrupted.
  if (handling) SetConsoleCtrlHandler(onControlEvent, FALSE);
  if (stopRequested != 0) endInterrupted();
  if (jobReturned) CloseHandle(jobReturned);
  jobReturned = nullptr;
  return result;
}

}  // namespace plyfold
