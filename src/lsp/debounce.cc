// The debounced analysis of edits: the server record's schedule, flush and analyze, the
// immediate whole-workspace analysis and the final flush at shutdown.
#include <chrono>
#include <exception>
#include <vector>

#include "base/format.h"
#include "lsp/server_impl.h"

namespace osk::lsp {

// A delay below 1 ms means no debouncing: the analysis runs before this call returns. Otherwise
// every call restarts the one shared timer, so with a delay of 200, edits at 0 ms and 150 ms lead
// to a single flush at about 350 ms.
void Server::schedule(const std::string& uri) {
  if (opts_.DebounceMs < 1) {
    analyze(uri);
    return;
  }
  std::lock_guard lock(mu_);
  pendingURIs_.insert(uri);
  if (timer_ == nullptr) timer_ = opts_.Timers([this] { onTimer(); });
  timer_->Reset(std::chrono::milliseconds(opts_.DebounceMs));
}

void Server::onTimer() { flush(); }

void Server::flush() {
  std::vector<std::string> uris;
  {
    // Copying and clearing under one lock keeps a URI that is scheduled during the analysis for
    // the next flush. The analysis itself runs after the lock is released, so it does not hold up
    // schedule.
    std::lock_guard lock(mu_);
    if (pendingURIs_.empty()) return;
    uris.assign(pendingURIs_.begin(), pendingURIs_.end());
    pendingURIs_.clear();
  }
  for (const std::string& uri : uris) analyze(uri);
}

void Server::analyze(const std::string& uri) { publishDiagnostics(uri, snapshot()); }

void Server::analyzeWorkspace() {
  const Docs docs = snapshot();
  publishDiagnostics(docs.empty() ? std::string() : docs.begin()->first, docs);  // smallest URI
}

void Server::publishDiagnostics(const std::string& uri, const Docs& docs) {
  std::vector<PublishDiagnosticsParams> lists;
  // If the analysis throws, no list is sent and those sent earlier stand.
  try {
    lists = an_.Diagnostics(uri, docs);
  } catch (const std::exception& e) {
    debugLog(Sprintf("lsp: diagnostics: %v\n", {e.what()}));
    return;
  } catch (...) {
    debugLog("lsp: diagnostics: unknown exception\n");
    return;
  }
  for (const PublishDiagnosticsParams& p : lists) notify("textDocument/publishDiagnostics", p);
}

// The order matters: stop the timer, wait for a running callback, flush what is still pending, and
// detach the status sink last, after the final analysis.
void Server::shutdownAnalyze() {
  Timer* timer = nullptr;
  {
    std::lock_guard lock(mu_);
    if (timer_ != nullptr) {
      timer_->Stop();
      timer = timer_.get();
    }
  }
  // Outside mu_: the callback under way takes it.
  if (timer != nullptr) timer->Wait();
  flush();
  an_.SetStatusSink(nullptr);
}

}  // namespace osk::lsp
