#pragma once
// The protocol loop: reads framed JSON-RPC messages, handles them one at a time in arrival order
// on the calling thread, answers requests through the Analyzer and writes replies and
// notifications framed to the output, every frame whole under the server lock. Edits are
// analysed after a quiet delay on the debounce timer's thread. Nothing that arrives stops the
// loop but the end of input, a framing error or "exit"; a failing or throwing request answers
// null. Reports on standard error only its fixed "lsp: ..." lines.
#include <functional>
#include <string_view>

#include "lsp/analyzer.h"
#include "lsp/jsonrpc.h"
#include "lsp/timer.h"

namespace osk::lsp {

// The delay between the last edit and its analysis that the executable uses.
inline constexpr int kDebounceMs = 250;

struct Options {
  lsp::Analyzer* Analyzer = nullptr;     // answers every request; must be set, not owned
  int DebounceMs = kDebounceMs;          // below 1: every edit is analysed before the next message
  TimerFactory Timers = NewThreadTimer;  // the debounce timer (tests fire their own)
  // Receives each line meant for standard error, with its line feed; empty: standard error.
  std::function<void(std::string_view)> Log;
};

// Runs the server until input ends or fails or "exit" arrives, then analyses and publishes what
// is still pending, removes the status sink and returns. Starts no thread of its own.
void Serve(Input& in, Output& out, const Options& opts);

// The capabilities announced at "initialize", as written (members sorted by name).
std::string CapabilitiesJSON();

}  // namespace osk::lsp
