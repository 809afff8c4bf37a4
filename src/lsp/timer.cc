/*
 * Runs a one-shot timer as a thread that sleeps on a condition variable until a shared deadline
 * passes. Reset and Stop only change that deadline under the lock and wake the loop, which looks
 * at it again to choose between sleeping on and firing.
 */
#include "lsp/timer.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace osk::lsp {

namespace {

class ThreadTimer final : public Timer {
 public:
  explicit ThreadTimer(std::function<void()> callback)
      : callback_(std::move(callback)), thread_([this] { loop(); }) {}

  ~ThreadTimer() override {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
      deadline_.reset();
    }
    wake_.notify_all();
    // The join also waits for a callback under way, so the timer must not be destroyed from its
    // own callback.
    thread_.join();
  }

  void Reset(std::chrono::milliseconds delay) override {
    {
      std::lock_guard lock(mu_);
      // Only one deadline is kept: a 300 ms Reset at 0 and another at 200 fire once, at about 500.
      deadline_ = std::chrono::steady_clock::now() + delay;
    }
    wake_.notify_all();
  }

  void Stop() override {
    {
      std::lock_guard lock(mu_);
      deadline_.reset();
    }
    wake_.notify_all();
  }

  void Wait() override {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return !running_; });
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    while (!quit_) {
      if (!deadline_) {
        wake_.wait(lock);
      } else if (std::chrono::steady_clock::now() < *deadline_) {
        wake_.wait_until(lock, *deadline_);
      } else {
        // Cleared before the callback runs, so a Reset made by the callback sets a deadline that
        // survives it. The lock is dropped for the call because Reset takes it.
        deadline_.reset();
        running_ = true;
        lock.unlock();
        try {
          callback_();
        } catch (...) {  // nothing may leave the thread; the callbacks report their own failures
        }
        lock.lock();
        running_ = false;
        idle_.notify_all();
      }
    }
  }

  std::function<void()> callback_;
  std::mutex mu_;  // guards deadline_, running_ and quit_
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;  // none: not armed
  bool running_ = false;
  bool quit_ = false;
  std::thread thread_;  // last: starts once the fields above are made
};

}  // namespace

std::unique_ptr<Timer> NewThreadTimer(std::function<void()> callback) {
  return std::make_unique<ThreadTimer>(std::move(callback));
}

}  // namespace osk::lsp
