#pragma once
// Not interface: the server record shared by the loop (server.cc) and the debounced analysis
// (debounce.cc).
//
// Threads and locks: the loop's thread handles every message; the debounce timer's thread runs
// flush; the status tracker's thread (inside the analyzer) sends status through send. mu_ guards
// docs_, pendingURIs_, timer_ and every write to the output; it is never held while the analyzer
// runs, so the analyzer's locks are always taken without it (and it may be taken inside them).
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lsp/server.h"

namespace osk::lsp {

class Server {
 public:
  Server(const Options& opts, Output& w);
  // Stops and joins the debounce timer before the state its callback touches goes.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Handles one message; true only for "exit".
  bool dispatch(const RPCMessage& m);

  // Debounced analysis.
  void schedule(const std::string& uri);
  void onTimer();
  void flush();
  void analyze(const std::string& uri);
  void analyzeWorkspace();
  void shutdownAnalyze();

  // Sending; callable from any thread.
  void respond(const std::optional<nlohmann::json>& id, nlohmann::ordered_json result);
  void respondError(const std::optional<nlohmann::json>& id, int code, std::string message);
  void notify(std::string_view method, nlohmann::ordered_json params);
  void send(const nlohmann::ordered_json& message);

  // A copy of the open documents, taken under mu_.
  Docs snapshot();
  // One line for standard error (with its line feed).
  void log(std::string_view line) const;
  // Only when OSK_DEBUG is set and not empty.
  void debugLog(std::string_view line) const;

 private:
  // Publishes the lists that Diagnostics gives for uri.
  void publishDiagnostics(const std::string& uri, const Docs& docs);

  Options opts_;
  Analyzer& an_;
  bool debug_ = false;
  std::mutex mu_;  // the server lock: guards docs_, pendingURIs_, timer_ and writes to w_
  Output& w_;
  Docs docs_;
  std::set<std::string> pendingURIs_;
  std::unique_ptr<Timer> timer_;  // absent until the first schedule; last, so it dies first
};

}  // namespace osk::lsp
