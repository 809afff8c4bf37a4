#pragma once
// Test doubles for the server's seams: timers fired by hand, a clock moved by hand.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "lsp/timer.h"

namespace osk::lsp::testing {

// Makes timers that never fire by themselves: Fire runs the callback on the calling thread when
// the timer is armed. Remembers every timer it made, also after its owner dropped it.
class FakeTimers {
 public:
  TimerFactory Factory() {
    return [this](std::function<void()> callback) -> std::unique_ptr<Timer> {
      auto state = std::make_shared<State>();
      state->callback = std::move(callback);
      std::lock_guard lock(mu_);
      made_.push_back(state);
      return std::make_unique<Fake>(state);
    };
  }

  std::size_t Made() {
    std::lock_guard lock(mu_);
    return made_.size();
  }
  // The delay of timer i when armed; nullopt when idle (or never made).
  std::optional<std::chrono::milliseconds> Armed(std::size_t i = 0) {
    auto s = get(i);
    if (s == nullptr) return std::nullopt;
    std::lock_guard lock(s->mu);
    return s->armed;
  }
  int Resets(std::size_t i = 0) {
    auto s = get(i);
    if (s == nullptr) return 0;
    std::lock_guard lock(s->mu);
    return s->resets;
  }
  // Fires timer i when it is armed and alive; tells whether it ran.
  bool Fire(std::size_t i = 0) {
    auto s = get(i);
    if (s == nullptr) return false;
    {
      std::lock_guard lock(s->mu);
      if (!s->armed || s->dead) return false;
      s->armed.reset();
    }
    s->callback();
    return true;
  }

 private:
  struct State {
    std::mutex mu;
    std::function<void()> callback;
    std::optional<std::chrono::milliseconds> armed;
    int resets = 0;
    bool dead = false;
  };
  class Fake final : public Timer {
   public:
    explicit Fake(std::shared_ptr<State> s) : s_(std::move(s)) {}
    ~Fake() override {
      std::lock_guard lock(s_->mu);
      s_->dead = true;
      s_->armed.reset();
    }
    void Reset(std::chrono::milliseconds delay) override {
      std::lock_guard lock(s_->mu);
      s_->armed = delay;
      ++s_->resets;
    }
    void Stop() override {
      std::lock_guard lock(s_->mu);
      s_->armed.reset();
    }
    void Wait() override {}

   private:
    std::shared_ptr<State> s_;
  };

  std::shared_ptr<State> get(std::size_t i) {
    std::lock_guard lock(mu_);
    return i < made_.size() ? made_[i] : nullptr;
  }

  std::mutex mu_;
  std::vector<std::shared_ptr<State>> made_;
};

class FakeClock {
 public:
  Clock Get() {
    return [this] { return now_; };
  }
  void Advance(std::chrono::milliseconds d) { now_ += d; }

 private:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

}  // namespace osk::lsp::testing
