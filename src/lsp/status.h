#pragma once
// The status tracker: the state of every program of the workspace ("queued", "solving", "ok",
// "error"), how long its last analysis took and how many diagnostics it left, handed as a
// snapshot to a sink (the server sends it as "osk/status"). The session drives it; a 300 ms
// timer of its own repeats the snapshot while any program is being analysed.
//
// Locks: the tracker's lock guards everything here and is never held while the sink runs, and no
// other lock is taken under it. The destructor stops and joins the repeat timer first.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lsp/protocol.h"
#include "lsp/timer.h"

namespace osk::lsp {

// The delay between two repeats of the snapshot while a program is being analysed.
inline constexpr std::chrono::milliseconds kStatusRepeat{300};

class StatusTracker {
 public:
  // One program of the session's list, with what its cached solution holds.
  struct Listed {
    std::string Entry;
    bool HasSolution = false;
    bool Failed = false;    // the solution holds an error
    bool Compiled = false;  // the solution holds an analysed program
  };

  // The real clock and timers by default.
  StatusTracker();
  StatusTracker(Clock clock, TimerFactory timers);
  ~StatusTracker();
  StatusTracker(const StatusTracker&) = delete;
  StatusTracker& operator=(const StatusTracker&) = delete;

  // Installs the sink, or removes it when empty. Removing waits until a call of the old sink that
  // is under way has returned, so nothing reaches it afterwards.
  void SetSink(StatusSink sink);
  // Brings the tracked set in line with the session's program list (a program already tracked
  // keeps its state) and emits.
  void SyncPrograms(const std::vector<Listed>& programs);
  // The program starts its analysis; emits, and arms the repeat timer when none is armed.
  void SetSolving(const std::string& entry);
  // The program's analysis ended after `ms` milliseconds leaving `errDiags` diagnostics. A failure
  // or the last busy program finishing emits at once; any other finish arms the repeat timer.
  void SetDone(const std::string& entry, bool failed, std::int64_t ms, int errDiags);

  // The current snapshot, without emitting (for tests and diagnostics of the tracker itself).
  StatusParams Snapshot();

 private:
  struct ProgramState {
    std::string State;
    std::int64_t Ms = 0;
    int ErrDiags = 0;
    std::optional<std::chrono::steady_clock::time_point> SolveStart;
  };

  StatusParams snapshotLocked() const;
  int busyLocked() const;
  void armLocked();
  void onTimer();
  // Takes the snapshot and the sink under the lock, then calls the sink outside it.
  void emit(std::unique_lock<std::mutex>& lock);
  void callSink(std::unique_lock<std::mutex>& lock, const StatusParams& params);

  Clock clock_;
  TimerFactory timers_;
  std::mutex mu_;                     // guards everything below
  std::condition_variable sinkIdle_;  // signalled when a sink call returns
  StatusSink sink_;
  int sinkCalls_ = 0;  // sink calls under way
  std::map<std::string, ProgramState> programs_;
  bool armed_ = false;
  std::unique_ptr<Timer> timer_;  // made at the first arming; last, so it dies first
};

}  // namespace osk::lsp
