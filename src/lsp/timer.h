#pragma once
// A resettable one-shot timer whose callback runs on a thread of the timer's own, the only kind
// of thread the server starts besides its main one. Callbacks of one timer run one at a time, in
// firing order: a firing that comes while the callback is still running waits for it. The
// destructor stops the timer and joins its thread, so whatever the callback touches must outlive
// the timer (declare the timer last, or reset it first). Tests put in timers they fire by hand.
#include <chrono>
#include <functional>
#include <memory>

namespace osk::lsp {

class Timer {
 public:
  virtual ~Timer() = default;
  // Arms the timer to fire once after `delay`; an armed timer starts counting again, one that
  // fired or was stopped is armed anew. May be called from the callback itself.
  virtual void Reset(std::chrono::milliseconds delay) = 0;
  // Disarms it: it fires no more until the next Reset. A callback under way goes on.
  virtual void Stop() = 0;
  // Returns once no callback is running. Never call it from the callback.
  virtual void Wait() = 0;
};

// Makes a timer, not armed, that runs `callback` when it fires.
using TimerFactory = std::function<std::unique_ptr<Timer>(std::function<void()> callback)>;

// The real timers: one thread per timer, started when the timer is made.
std::unique_ptr<Timer> NewThreadTimer(std::function<void()> callback);

// The monotonic clock; tests put in one they move by hand.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

}  // namespace osk::lsp
