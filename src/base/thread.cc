/*
 * A Job on the caller's stack takes the function and its argument to a new thread and brings any
 * exception back. The join makes the caller wait, so the Job outlives its use and needs no lock.
 */
#include "base/thread.h"

#include <pthread.h>

#include <exception>
#include <system_error>

#include "base/format.h"

namespace osk::detail {
namespace {

struct Job {
  void (*body)(void*);
  void* arg;
  std::exception_ptr thrown;
};

void* runJob(void* p) {
  auto* job = static_cast<Job*>(p);
  try {
    job->body(job->arg);
  } catch (...) {
    // An exception leaving a thread's start function would end the process, so it is kept for the
    // rethrow after the join.
    job->thrown = std::current_exception();
  }
  return nullptr;
}

Error threadError(std::size_t stackBytes, int code) {
  return Errorf("start a thread with a %d-byte stack: %s",
                {stackBytes, std::system_category().message(code)});
}

}  // namespace

std::expected<void, Error> runOnNewThread(std::size_t stackBytes, void (*body)(void*), void* arg) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    return std::unexpected(threadError(stackBytes, rc));
  Job job{body, arg, nullptr};
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, stackBytes);
  if (rc == 0) rc = pthread_create(&thread, &attr, runJob, &job);
  pthread_attr_destroy(&attr);
  // No thread exists on this path, so there is nothing to join.
  if (rc != 0) return std::unexpected(threadError(stackBytes, rc));
  pthread_join(thread, nullptr);
  if (job.thrown) std::rethrow_exception(job.thrown);
  return {};
}

}  // namespace osk::detail
