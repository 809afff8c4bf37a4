/*
 * Stands in for real analysis behind the Analyzer interface, so that a test can see what the
 * protocol layer asked for. An operation formats its arguments and hands them to one private
 * recorder, which appends a line to the log and then throws if the test named that operation. The
 * prepared answer is looked at only after that, so a throwing operation is still logged but
 * answers nothing. Installing the status sink is the exception: it writes its own log line and
 * stores the callback, which the test can later trigger with a snapshot.
 */
#pragma once
// An Analyzer for the protocol tests: records every call as a line of text, answers what the
// test put in (none by default), and throws for the operations the test names.
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/format.h"
#include "lsp/analyzer.h"

namespace osk::lsp::testing {

// One mutex guards the call log and the sink, so these may be used from the test's thread while
// the server calls in from another. The public answer fields and throwIn are read without it, so
// set them before calls can arrive.
class FakeAnalyzer final : public Analyzer {
 public:
  // Answers; nullopt answers none.
  std::optional<lsp::Hover> hover;
  // nullopt and an empty vector are different answers here and in the next two fields: the first
  // is no answer, the second a result with nothing in it.
  std::optional<std::vector<FoldingRange>> folding;
  std::optional<std::vector<SymbolInformation>> workspaceSymbols;
  std::optional<std::vector<Location>> references;
  // Gives the lists Diagnostics returns; by default one empty list for the uri when not empty.
  std::function<std::vector<PublishDiagnosticsParams>(const std::string&, const Docs&)> diagnostics;
  // Entries must match the operation string passed to call, such as "Hover" or "InlayHints".
  // "SetStatusSink" has no effect, since that method does not go through call.
  std::set<std::string> throwIn;  // operation names that throw

  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Reads and clears under one lock, so a call recorded by another thread lands either in this
  // result or in the next one and is not lost between the two steps.
  std::vector<std::string> TakeCalls() {
    std::lock_guard lock(mu_);
    return std::exchange(calls_, {});
  }
  // Sends a status snapshot through the installed sink, as the session does.
  void Report(const StatusParams& p) {
    // The sink is copied under the lock and run after its release. A sink that calls back into
    // this object would otherwise block on mu_, which is not recursive.
    StatusSink sink;
    {
      std::lock_guard lock(mu_);
      sink = sink_;
    }
    if (sink) sink(p);
  }
  bool HasSink() {
    std::lock_guard lock(mu_);
    return static_cast<bool>(sink_);
  }

  std::optional<std::vector<CodeAction>> CodeActions(
      const std::string& uri, const Docs& docs, const lsp::Range& range,
      const std::vector<Diagnostic>& diags) override {
    call("CodeActions", uri, docs,
         Sprintf("%d:%d-%d:%d diags=%d", {range.Start.Line, range.Start.Character, range.End.Line,
                                          range.End.Character, diags.size()}));
    return std::nullopt;
  }
  std::optional<CompletionList> Completion(const std::string& uri, const Docs& docs,
                                           std::int64_t line, std::int64_t ch) override {
    call("Completion", uri, docs, pos(line, ch));
    return std::nullopt;
  }
  std::optional<Location> Definition(const std::string& uri, const Docs& docs, std::int64_t line,
                                     std::int64_t ch) override {
    call("Definition", uri, docs, pos(line, ch));
    return std::nullopt;
  }
  std::vector<PublishDiagnosticsParams> Diagnostics(const std::string& uri,
                                                    const Docs& docs) override {
    call("Diagnostics", uri, docs, "");
    // The test's function takes precedence, also for an empty URI. Without it an empty URI yields
    // no lists at all, and another URI yields one list with no diagnostics.
    if (diagnostics) return diagnostics(uri, docs);
    if (uri.empty()) return {};
    return {PublishDiagnosticsParams{uri, {}}};
  }
  std::optional<std::vector<lsp::DocumentHighlight>> DocumentHighlight(const std::string& uri,
                                                                       const Docs& docs,
                                                                       std::int64_t line,
                                                                       std::int64_t ch) override {
    call("DocumentHighlight", uri, docs, pos(line, ch));
    return std::nullopt;
  }
  std::optional<std::vector<DocumentSymbol>> DocumentSymbols(const std::string& uri,
                                                             const Docs& docs) override {
    call("DocumentSymbols", uri, docs, "");
    return std::nullopt;
  }
  std::optional<std::vector<FoldingRange>> Folding(const std::string& uri,
                                                   const Docs& docs) override {
    call("Folding", uri, docs, "");
    return folding;
  }
  std::optional<lsp::Hover> Hover(const std::string& uri, const Docs& docs, std::int64_t line,
                                  std::int64_t ch) override {
    call("Hover", uri, docs, pos(line, ch));
    return hover;
  }
  std::optional<std::vector<InlayHint>> InlayHints(const std::string& uri, const Docs& docs,
                                                   const lsp::Range& range) override {
    call("InlayHints", uri, docs,
         Sprintf("%d:%d-%d:%d",
                 {range.Start.Line, range.Start.Character, range.End.Line, range.End.Character}));
    return std::nullopt;
  }
  std::optional<lsp::Range> PrepareRename(const std::string& uri, const Docs& docs,
                                          std::int64_t line, std::int64_t ch) override {
    call("PrepareRename", uri, docs, pos(line, ch));
    return std::nullopt;
  }
  std::optional<std::vector<Location>> References(const std::string& uri, const Docs& docs,
                                                  std::int64_t line, std::int64_t ch,
                                                  bool includeDeclaration) override {
    call("References", uri, docs, pos(line, ch) + (includeDeclaration ? " decl" : ""));
    return references;
  }
  std::optional<WorkspaceEdit> Rename(const std::string& uri, const Docs& docs, std::int64_t line,
                                      std::int64_t ch, const std::string& newName) override {
    call("Rename", uri, docs, pos(line, ch) + " " + newName);
    return std::nullopt;
  }
  std::optional<lsp::SemanticTokens> SemanticTokens(const std::string& uri,
                                                    const Docs& docs) override {
    call("SemanticTokens", uri, docs, "");
    return std::nullopt;
  }
  void SetStatusSink(StatusSink sink) override {
    // Logs directly and not through call, so the log line and the new sink become visible under
    // the same lock.
    std::lock_guard lock(mu_);
    // Has to test sink before the next line moves it away. An empty sink uninstalls the old one
    // and is logged as "SetStatusSink none".
    calls_.push_back(sink ? "SetStatusSink" : "SetStatusSink none");
    sink_ = std::move(sink);
  }
  void SetWorkspaceRoot(const std::string& path) override {
    // The path takes the place of the URI, and the empty Docs leaves out the docs part, giving
    // "SetWorkspaceRoot /w".
    call("SetWorkspaceRoot", path, {}, "");
  }
  std::optional<lsp::SignatureHelp> SignatureHelp(const std::string& uri, const Docs& docs,
                                                  std::int64_t line, std::int64_t ch) override {
    call("SignatureHelp", uri, docs, pos(line, ch));
    return std::nullopt;
  }
  std::optional<std::vector<SymbolInformation>> WorkspaceSymbols(
      const std::string& query) override {
    // The query stands where other operations have the URI, so an empty query logs the operation
    // name with a trailing space.
    call("WorkspaceSymbols", query, {}, "");
    return workspaceSymbols;
  }

 private:
  // Numbers are logged as received, without a shift to counting from 1.
  static std::string pos(std::int64_t line, std::int64_t ch) {
    return Sprintf("%d:%d", {line, ch});
  }

  // "Hover file:///a 1:2 docs={file:///a=text}"
  void call(const char* op, const std::string& subject, const Docs& docs, const std::string& more) {
    std::string line = std::string(op) + " " + subject;
    if (!more.empty()) line += " " + more;
    if (!docs.empty()) {
      line += " docs={";
      bool first = true;
      // Documents appear in the iteration order of Docs with their full text, so an expected line
      // has to contain the whole text, newlines included.
      for (const auto& [uri, text] : docs) {
        line += (first ? "" : ",") + uri + "=" + text;
        first = false;
      }
      line += "}";
    }
    {
      // The lock covers the append alone and is released before the throw below, which comes last
      // so that the failing call is in the log too.
      std::lock_guard lock(mu_);
      calls_.push_back(line);
    }
    if (throwIn.contains(op)) throw std::runtime_error(std::string(op) + " broke");
  }

  std::mutex mu_;
  std::vector<std::string> calls_;
  StatusSink sink_;
};

}  // namespace osk::lsp::testing
