// The stop signals of direct mode, in a child process that runs a job which does not answer the
// stop: the first signal must reach the job as a stop (flag set, descriptor readable), and a
// second one, of the same kind or another, must end the process at once by that signal.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/stoppable_job.h"
#include "support/wait_for_end.h"

namespace plyfold {
namespace {

TEST(StoppableJob, FirstSignalStopsTheJobAndASecondEndsTheProcessAtOnce) {
  struct Case {
    int first, second;
  };
  const Case cases[] = {{.first = SIGINT, .second = SIGINT},
                        {.first = SIGTERM, .second = SIGINT},
                        {.first = SIGHUP, .second = SIGTERM},
                        {.first = SIGINT, .second = SIGQUIT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.first)) + " then " + strsignal(c.second));
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    std::fflush(nullptr);  // no copy of unwritten output in the child
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(report[0]);
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      struct sigaction byDefault {};
      byDefault.sa_handler = SIG_DFL;
      for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        sigaction(signal, &byDefault, nullptr);
      }
      runStoppableJob([&](const StopRequest& stop) -> Error {
        (void)!write(report[1], "r", 1);  // ready: the handlers are in place
        pollfd wake{stop.wakeDescriptor, POLLIN, 0};
        while (poll(&wake, 1, -1) != 1) {
        }
        (void)!write(report[1], stop.requested() ? "s" : "?", 1);
        for (;;) pause();  // a job that does not answer the stop
      });
      _exit(0);
    }
    close(report[1]);
    char seen = 0;
    ASSERT_EQ(read(report[0], &seen, 1), 1);
    ASSERT_EQ(seen, 'r');
    ASSERT_EQ(kill(pid, c.first), 0);
    ASSERT_EQ(read(report[0], &seen, 1), 1);
    EXPECT_EQ(seen, 's') << "the wake-up came without the flag";
    ASSERT_EQ(kill(pid, c.second), 0);
    const int status = e2e::waitForEnd(pid);
    close(report[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.second) << status;
  }
}

}  // namespace
}  // namespace plyfold
