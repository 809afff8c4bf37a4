/*
 * Runs the language server protocol over one input and one output stream. Serve reads and decodes
 * messages one at a time and hands each to dispatch, which updates the open documents or asks the
 * analyzer and sends the reply. The document texts in docs_ are shared state guarded by mu_, and
 * requests work on a copy from snapshot. Replies and notifications meet in send, which takes mu_
 * for the write, so callers release the lock before sending. The loop ends on "exit", at end of
 * input or on a read error that cannot be passed over, and then shutdownAnalyze runs before the
 * server is destroyed.
 */
#include "lsp/server.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <utility>

#include "base/format.h"
#include "lsp/server_impl.h"
#include "lsp/workspace.h"

namespace osk::lsp {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// The only error reply of the protocol.
constexpr int kMethodNotFound = -32601;

// A write may take only part of the line: if 4 of 10 bytes go out, the loop tries again with the
// other 6. An error or a zero count drops the rest, since there is nowhere left to report it.
void writeStderr(std::string_view line) {
  while (!line.empty()) {
    const ssize_t put = ::write(2, line.data(), line.size());
    if (put <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(put));
  }
}

// Two values bind other code. Sync kind 1 asks the editor for the whole text on each change, which
// "textDocument/didChange" relies on. The token legend is read by position, "type" being 0 and
// "enumMember" 5, so reordering it changes the meaning of the numbers in semantic token replies.
ojson capabilities() {
  // nlohmann::json keeps object members sorted by name, as the capabilities are written.
  json c = {
      {"textDocumentSync", 1},
      {"hoverProvider", true},
      {"definitionProvider", true},
      {"referencesProvider", true},
      {"documentHighlightProvider", true},
      {"documentSymbolProvider", true},
      {"workspaceSymbolProvider", true},
      {"foldingRangeProvider", true},
      {"inlayHintProvider", true},
      {"renameProvider", {{"prepareProvider", true}}},
      {"signatureHelpProvider", {{"triggerCharacters", {"(", ","}}}},
      {"completionProvider", {{"triggerCharacters", {".", ",", "@", "/", "\"", "~", " ", "("}}}},
      {"codeActionProvider",
       {{"codeActionKinds", {"refactor.extract", "refactor.inline", "quickfix"}}}},
      {"semanticTokensProvider",
       {{"legend",
         {{"tokenTypes", {"type", "function", "parameter", "variable", "property", "enumMember"}},
          {"tokenModifiers", json::array()}}},
        {"full", true}}},
  };
  return ojson(c);
}

// The workspace root chosen at "initialize"; "" when the editor names none the server can use
// (only an absolute path of an existing directory serves as a root).
std::string workspaceRootPath(const InitializeParams& p) {
  std::string root;
  // The first source that is filled in decides: the root URI, then the first workspace folder,
  // then the plain path. A root URI that proves unusable gives "" and does not fall through to the
  // others.
  if (!p.RootURI.empty()) {
    root = URIToPath(p.RootURI);
  } else if (!p.WorkspaceFolders.empty() && !p.WorkspaceFolders.front().empty()) {
    root = URIToPath(p.WorkspaceFolders.front());
  } else {
    root = p.RootPath;
  }
  return UsableRoot(root).empty() ? std::string() : root;
}

template <class T>
ojson orNull(const std::optional<T>& v) {
  // Both arms are spelled as ojson so that an absent answer becomes a JSON null, which is a valid
  // result and not an error.
  return v ? ojson(*v) : ojson(nullptr);
}

const json& paramsOf(const RPCMessage& m) {
  // Static, because a reference to it is returned. Absent parameters thus reach the readers as a
  // JSON null.
  static const json none;
  return m.Params ? *m.Params : none;
}

}  // namespace

std::string CapabilitiesJSON() { return WriteJSON(capabilities()); }

// The analyzer is dereferenced here, so it must be set, and it must outlive the server. The
// default timer factory goes into the server's own options and leaves the caller's alone.
Server::Server(const Options& opts, Output& w) : opts_(opts), an_(*opts.Analyzer), w_(w) {
  const char* debug = std::getenv("OSK_DEBUG");
  // Any non-empty value switches debug logging on, even "0".
  debug_ = debug != nullptr && *debug != '\0';
  if (!opts_.Timers) opts_.Timers = NewThreadTimer;
}

Server::~Server() {
  std::unique_ptr<Timer> timer;
  {
    std::lock_guard lock(mu_);
    // The timer is only taken out under the lock and is destroyed after it is released. Joining
    // with mu_ held could wait forever on a callback that itself needs mu_, for instance to send.
    timer = std::move(timer_);
  }
  timer.reset();  // joins: a callback under way finishes while the rest of the server lives
}

void Server::log(std::string_view line) const {
  if (opts_.Log) {
    opts_.Log(line);
  } else {
    writeStderr(line);
  }
}

void Server::debugLog(std::string_view line) const {
  if (debug_) log(line);
}

// The copy lets an analysis run without holding mu_, on texts that cannot change under it.
Docs Server::snapshot() {
  std::lock_guard lock(mu_);
  return docs_;
}

void Server::send(const ojson& message) {
  std::string body;
  try {
    // The message is serialized before the lock is taken. If that throws, it is logged and
    // dropped, and the editor gets nothing for it.
    body = WriteJSON(message);
  } catch (const std::exception& e) {
    log(Sprintf("lsp: marshal: %v\n", {e.what()}));
    return;
  }
  std::expected<void, Error> written;
  {
    // The lock covers the whole framed message, so messages sent from different threads cannot mix
    // their bytes.
    std::lock_guard lock(mu_);
    written = WriteMessage(w_, body);
  }
  if (!written) log(Sprintf("lsp: write: %v\n", {written.error()}));
}

void Server::respond(const std::optional<json>& id, ojson result) {
  ojson m = ojson::object();
  // ojson keeps insertion order, so the members are added in alphabetical order here and in the
  // two functions below. A missing id is written as null.
  m["id"] = id ? ojson(*id) : ojson(nullptr);
  m["jsonrpc"] = "2.0";
  m["result"] = std::move(result);
  send(m);
}

void Server::respondError(const std::optional<json>& id, int code, std::string message) {
  ojson err = ojson::object();
  err["code"] = code;
  err["message"] = std::move(message);
  ojson m = ojson::object();
  m["error"] = std::move(err);
  m["id"] = id ? ojson(*id) : ojson(nullptr);
  m["jsonrpc"] = "2.0";
  send(m);
}

void Server::notify(std::string_view method, ojson params) {
  ojson m = ojson::object();
  m["jsonrpc"] = "2.0";
  m["method"] = method;
  m["params"] = std::move(params);
  send(m);
}

// Returns true only for "exit", which tells Serve to stop. The notifications and lifecycle
// messages are handled first and return early; what remains is treated as a request.
bool Server::dispatch(const RPCMessage& m) {
  const std::string& method = m.Method;
  const json& params = paramsOf(m);

  // Notifications and the lifecycle.
  if (method == "initialize") {
    const std::string root = workspaceRootPath(ReadInitializeParams(params));
    if (!root.empty()) {
      try {
        // A root that the analyzer refuses is only logged for debugging, and "initialize" is still
        // answered. With no usable root the call is not made at all.
        an_.SetWorkspaceRoot(root);
      } catch (const std::exception& e) {
        debugLog(Sprintf("lsp: %s: %v\n", {method, e.what()}));
      }
    }
    ojson result = ojson::object();
    result["capabilities"] = capabilities();
    result["serverInfo"] = ojson{{"name", "osk-language-server"}};
    respond(m.ID, std::move(result));
    return false;
  }
  if (method == "initialized" || method == "workspace/didChangeWatchedFiles") {
    // "initialize" starts no analysis itself; it begins with "initialized", after the root is set,
    // and is asked for again when watched files change.
    analyzeWorkspace();
    return false;
  }
  if (method == "shutdown") {
    // Only the reply is sent; the loop keeps reading until "exit" arrives.
    respond(m.ID, nullptr);
    return false;
  }
  if (method == "exit") return true;
  if (method == "textDocument/didOpen") {
    DidOpenParams p = ReadDidOpenParams(params);
    {
      std::lock_guard lock(mu_);
      // Only the text is moved out, so the URI is still intact for schedule, which is called once
      // the lock is released.
      docs_[p.TextDocument.URI] = std::move(p.TextDocument.Text);
    }
    schedule(p.TextDocument.URI);
    return false;
  }
  if (method == "textDocument/didChange") {
    DidChangeParams p = ReadDidChangeParams(params);
    // Each change carries the full text, so with several in one message only the last matters. An
    // empty list leaves the stored text as it is, but the document is still scheduled.
    if (!p.ContentChanges.empty()) {
      std::lock_guard lock(mu_);
      docs_[p.URI] = std::move(p.ContentChanges.back());
    }
    schedule(p.URI);
    return false;
  }
  if (method == "textDocument/didClose") {
    const DocParams p = ReadDocParams(params);
    {
      std::lock_guard lock(mu_);
      docs_.erase(p.URI);
      // The pending entry goes under the same lock as the text, so no other holder of mu_ sees one
      // without the other.
      pendingURIs_.erase(p.URI);
    }
    // An empty list makes the editor clear the diagnostics it still shows for the closed document.
    notify("textDocument/publishDiagnostics", PublishDiagnosticsParams{p.URI, {}});
    return false;
  }

  // Requests answered through the analyzer; a failure inside answers null.
  std::optional<ojson> result;
  // An exception in reading the parameters or in the analyzer becomes a null result, so the
  // request still gets its reply.
  try {
    if (method == "textDocument/hover") {
      const PosParams p = ReadPosParams(params);
      result = orNull(an_.Hover(p.URI, snapshot(), p.Position.Line, p.Position.Character));
    } else if (method == "textDocument/definition") {
      const PosParams p = ReadPosParams(params);
      result = orNull(an_.Definition(p.URI, snapshot(), p.Position.Line, p.Position.Character));
    } else if (method == "textDocument/references") {
      const ReferenceParams p = ReadReferenceParams(params);
      result = orNull(an_.References(p.URI, snapshot(), p.Position.Line, p.Position.Character,
                                     p.IncludeDeclaration));
    } else if (method == "textDocument/documentHighlight") {
      const PosParams p = ReadPosParams(params);
      result =
          orNull(an_.DocumentHighlight(p.URI, snapshot(), p.Position.Line, p.Position.Character));
    } else if (method == "textDocument/prepareRename") {
      const PosParams p = ReadPosParams(params);
      result = orNull(an_.PrepareRename(p.URI, snapshot(), p.Position.Line, p.Position.Character));
    } else if (method == "textDocument/rename") {
      const RenameParams p = ReadRenameParams(params);
      result =
          orNull(an_.Rename(p.URI, snapshot(), p.Position.Line, p.Position.Character, p.NewName));
    } else if (method == "textDocument/signatureHelp") {
      const PosParams p = ReadPosParams(params);
      result = orNull(an_.SignatureHelp(p.URI, snapshot(), p.Position.Line, p.Position.Character));
    } else if (method == "textDocument/completion") {
      const CompletionParams p = ReadCompletionParams(params);
      result = orNull(an_.Completion(p.URI, snapshot(), p.Position.Line, p.Position.Character));
    } else if (method == "textDocument/codeAction") {
      const CodeActionParams p = ReadCodeActionParams(params);
      result = orNull(an_.CodeActions(p.URI, snapshot(), p.Range, p.Diagnostics));
    } else if (method == "textDocument/inlayHint") {
      const InlayParams p = ReadInlayParams(params);
      result = orNull(an_.InlayHints(p.URI, snapshot(), p.Range));
    } else if (method == "textDocument/foldingRange") {
      result = orNull(an_.Folding(ReadDocParams(params).URI, snapshot()));
    } else if (method == "textDocument/documentSymbol") {
      result = orNull(an_.DocumentSymbols(ReadDocParams(params).URI, snapshot()));
    } else if (method == "textDocument/semanticTokens/full") {
      result = orNull(an_.SemanticTokens(ReadDocParams(params).URI, snapshot()));
    } else if (method == "workspace/symbol") {
      auto symbols = an_.WorkspaceSymbols(ReadWorkspaceSymbolParams(params).Query);
      // This request answers an empty array where the others answer null.
      result = symbols ? ojson(*symbols) : ojson::array();
    } else {
      // Only a message with an id expects a reply; an unknown notification is ignored.
      if (m.ID) respondError(m.ID, kMethodNotFound, "method not found: " + method);
      return false;
    }
  } catch (const std::exception& e) {
    debugLog(Sprintf("lsp: %s: %v\n", {method, e.what()}));
    result = nullptr;
  } catch (...) {
    debugLog(Sprintf("lsp: %s: unknown exception\n", {method}));
    result = nullptr;
  }
  // The result is set on every path that gets here: each known method assigns it, both handlers
  // set null, and the unknown method has returned.
  respond(m.ID, std::move(*result));
  return false;
}

void Serve(Input& in, Output& out, const Options& opts) {
  Server s(opts, out);
  // Installed before the first read, so status reports caused by any message reach the editor as
  // notifications.
  opts.Analyzer->SetStatusSink([&s](const StatusParams& p) { s.notify("osk/status", p); });
  BufferedReader r(in, kReadBuffer);
  for (;;) {
    auto body = ReadMessage(r);
    if (!body) {
      // End of input is a normal end and is not logged. After other errors reading goes on only
      // when the error is marked as skipped.
      if (body.error().Err.Is(ErrEOF)) break;
      s.log(Sprintf("lsp: read: %v\n", {body.error().Err}));
      if (body.error().Skipped) continue;
      break;
    }
    auto m = DecodeMessage(*body);
    if (!m) {
      s.log(Sprintf("lsp: bad json: %v\n", {m.error()}));
      // A body that does not decode is logged and passed over without a reply.
      continue;
    }
    try {
      // Failures outside the request block of dispatch, such as in reading a notification's
      // parameters, are caught below so that one message cannot end the loop.
      if (s.dispatch(*m)) break;
    } catch (const std::exception& e) {  // out of memory and the like: the message is lost
      s.debugLog(Sprintf("lsp: %s: %v\n", {m->Method, e.what()}));
    }
  }
  // Each way out of the loop leads here, while the server still exists.
  s.shutdownAnalyze();
}

}  // namespace osk::lsp
