/*
 * Keeps one record per program in a map and reports the whole map as a snapshot. Public calls
 * change the map under the lock, then hand that lock through emit to callSink, which drops it
 * around the sink call. The repeat timer comes in through onTimer on its own thread and reaches
 * the sink the same way.
 */
#include "lsp/status.h"

#include <utility>

namespace osk::lsp {

namespace {

constexpr const char* kQueued = "queued";
constexpr const char* kSolving = "solving";
constexpr const char* kOk = "ok";
constexpr const char* kError = "error";

}  // namespace

StatusTracker::StatusTracker()
    : StatusTracker([] { return std::chrono::steady_clock::now(); }, NewThreadTimer) {}

StatusTracker::StatusTracker(Clock clock, TimerFactory timers)
    : clock_(std::move(clock)), timers_(std::move(timers)) {}

StatusTracker::~StatusTracker() {
  {
    // Clearing the sink first keeps a callback still waiting for the lock from reporting. The lock
    // is released before the join because onTimer needs it to finish; joining under it would
    // deadlock.
    std::lock_guard lock(mu_);
    sink_ = nullptr;
  }
  timer_.reset();  // stops and joins before the state its callback reads goes
}

void StatusTracker::SetSink(StatusSink sink) {
  std::unique_lock lock(mu_);
  sink_ = std::move(sink);
  // Waits for the calls callSink has counted, with the lock released meanwhile. Called from inside
  // the sink this would never return, as that call is itself counted.
  sinkIdle_.wait(lock, [this] { return sinkCalls_ == 0; });
}

void StatusTracker::SyncPrograms(const std::vector<Listed>& programs) {
  std::unique_lock lock(mu_);
  std::map<std::string, ProgramState> next;
  // Building a fresh map drops the programs that left the list.
  for (const Listed& p : programs) {
    if (auto it = programs_.find(p.Entry); it != programs_.end()) {
      next.insert_or_assign(p.Entry, it->second);
      continue;
    }
    ProgramState s;
    if (p.HasSolution && p.Failed) {
      s.State = kError;
    } else if (p.HasSolution && p.Compiled) {
      s.State = kOk;
    } else {
      s.State = kQueued;
    }
    next.emplace(p.Entry, std::move(s));
  }
  programs_ = std::move(next);
  emit(lock);
}

void StatusTracker::SetSolving(const std::string& entry) {
  std::unique_lock lock(mu_);
  ProgramState& s = programs_[entry];
  s.State = kSolving;
  s.SolveStart = clock_();
  // The repeats start with the analysis, so a lone long analysis shows its time growing too.
  if (!armed_) armLocked();
  emit(lock);
}

void StatusTracker::SetDone(const std::string& entry, bool failed, std::int64_t ms, int errDiags) {
  std::unique_lock lock(mu_);
  ProgramState& s = programs_[entry];
  s.State = failed ? kError : kOk;
  s.Ms = ms;
  s.ErrDiags = errDiags;
  s.SolveStart.reset();
  // With two programs solving, the first success still finds one busy and is not sent at once; the
  // next snapshot carries it. Queued programs count as busy too.
  if (failed || busyLocked() == 0) {
    emit(lock);
    return;
  }
  if (!armed_) armLocked();
}

StatusParams StatusTracker::Snapshot() {
  std::lock_guard lock(mu_);
  return snapshotLocked();
}

StatusParams StatusTracker::snapshotLocked() const {
  StatusParams out;
  out.Busy = busyLocked();
  const auto now = clock_();
  for (const auto& [entry, s] : programs_) {  // std::map: by entry
    ProgramStatus p{entry, s.State, s.Ms, s.ErrDiags};
    if (s.State == kSolving && s.SolveStart) {
      p.Ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *s.SolveStart).count();
    }
    out.Programs.push_back(std::move(p));
  }
  return out;
}

int StatusTracker::busyLocked() const {
  int n = 0;
  for (const auto& [entry, s] : programs_) {
    if (s.State == kQueued || s.State == kSolving) ++n;
  }
  return n;
}

void StatusTracker::armLocked() {
  if (timer_ == nullptr) timer_ = timers_([this] { onTimer(); });
  timer_->Reset(kStatusRepeat);
  armed_ = true;
}

void StatusTracker::onTimer() {
  std::unique_lock lock(mu_);
  // The timer fires once per arming, so the flag falls here. Only a solving program arms it again;
  // queued ones alone do not.
  armed_ = false;
  StatusParams params = snapshotLocked();
  for (const auto& [entry, s] : programs_) {
    if (s.State == kSolving) {
      armLocked();
      break;
    }
  }
  callSink(lock, params);
}

void StatusTracker::emit(std::unique_lock<std::mutex>& lock) {
  StatusParams params = snapshotLocked();
  callSink(lock, params);
}

void StatusTracker::callSink(std::unique_lock<std::mutex>& lock, const StatusParams& params) {
  if (!sink_) return;
  StatusSink sink = sink_;  // a copy: SetSink may replace it while this call runs
  // Counted before the lock is dropped, so SetSink cannot see zero while the copied sink is about
  // to run.
  ++sinkCalls_;
  lock.unlock();
  sink(params);
  lock.lock();
  if (--sinkCalls_ == 0) sinkIdle_.notify_all();
}

}  // namespace osk::lsp
