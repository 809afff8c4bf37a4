/*
 * Forks a child that times the work, measures its heap peak and sends the FirstRun through a pipe
 * as raw bytes. A failed pipe or fork, short read or bad exit leaves Ok false.
 */
#include "common/first_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "common/heap_count.h"

namespace osk::bench {

FirstRun RunInFreshChild(const std::function<double()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return {};
  }
  if (pid == 0) {
    close(fds[0]);
    const std::int64_t before = LiveBytes();
    ResetPeak();
    const auto t0 = std::chrono::steady_clock::now();
    const double value = work();
    const auto t1 = std::chrono::steady_clock::now();
    FirstRun r;
    r.Seconds = std::chrono::duration<double>(t1 - t0).count();
    r.PeakBytes = static_cast<double>(PeakBytes() - before);
    r.Value = value;
    r.Ok = true;
    const bool sent = write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    _exit(sent ? 0 : 1);
  }
  // The parent drops its write end before reading; otherwise a child that died without writing
  // would leave read blocked forever.
  close(fds[1]);
  FirstRun r;
  if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = {};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.Ok = false;
  return r;
}

}  // namespace osk::bench
