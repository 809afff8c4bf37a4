#pragma once
// The seam between the protocol loop and the session: every request and every analysis the
// server needs goes through one Analyzer. The loop calls it from its own thread (requests,
// "initialize", whole-workspace analyses) and Diagnostics also from the debounce timer's thread;
// the implementation makes that safe. The loop never holds its own lock while it calls in.
//
// Every document operation gets `docs`, a private copy of the open documents taken for that one
// call, and positions exactly as received (0-based lines, UTF-16 characters). nullopt means
// "none": the loop answers it as null (an absent list too, except for WorkspaceSymbols).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lsp/protocol.h"

namespace osk::lsp {

class Analyzer {
 public:
  virtual ~Analyzer() = default;

  // In slot order.
  virtual std::optional<std::vector<CodeAction>> CodeActions(
      const std::string& uri, const Docs& docs, const lsp::Range& range,
      const std::vector<Diagnostic>& diagnostics) = 0;
  virtual std::optional<CompletionList> Completion(const std::string& uri, const Docs& docs,
                                                   std::int64_t line, std::int64_t character) = 0;
  virtual std::optional<Location> Definition(const std::string& uri, const Docs& docs,
                                             std::int64_t line, std::int64_t character) = 0;
  // One entry per document whose list is to be published now; uri may be empty (the whole
  // workspace with no document open).
  virtual std::vector<PublishDiagnosticsParams> Diagnostics(const std::string& uri,
                                                            const Docs& docs) = 0;
  virtual std::optional<std::vector<lsp::DocumentHighlight>> DocumentHighlight(
      const std::string& uri, const Docs& docs, std::int64_t line, std::int64_t character) = 0;
  virtual std::optional<std::vector<DocumentSymbol>> DocumentSymbols(const std::string& uri,
                                                                     const Docs& docs) = 0;
  virtual std::optional<std::vector<FoldingRange>> Folding(const std::string& uri,
                                                           const Docs& docs) = 0;
  virtual std::optional<lsp::Hover> Hover(const std::string& uri, const Docs& docs,
                                          std::int64_t line, std::int64_t character) = 0;
  virtual std::optional<std::vector<InlayHint>> InlayHints(const std::string& uri, const Docs& docs,
                                                           const lsp::Range& range) = 0;
  virtual std::optional<lsp::Range> PrepareRename(const std::string& uri, const Docs& docs,
                                                  std::int64_t line, std::int64_t character) = 0;
  virtual std::optional<std::vector<Location>> References(const std::string& uri, const Docs& docs,
                                                          std::int64_t line, std::int64_t character,
                                                          bool includeDeclaration) = 0;
  virtual std::optional<WorkspaceEdit> Rename(const std::string& uri, const Docs& docs,
                                              std::int64_t line, std::int64_t character,
                                              const std::string& newName) = 0;
  virtual std::optional<lsp::SemanticTokens> SemanticTokens(const std::string& uri,
                                                            const Docs& docs) = 0;
  // Installs the function that receives each status snapshot; an empty one removes it, and then
  // returns only once a call of the old sink that is under way has returned.
  virtual void SetStatusSink(StatusSink sink) = 0;
  // The workspace root directory; set at "initialize" when the editor names one.
  virtual void SetWorkspaceRoot(const std::string& path) = 0;
  virtual std::optional<lsp::SignatureHelp> SignatureHelp(const std::string& uri, const Docs& docs,
                                                          std::int64_t line,
                                                          std::int64_t character) = 0;
  // Takes no snapshot: works on the documents the analyzer saw last.
  virtual std::optional<std::vector<SymbolInformation>> WorkspaceSymbols(
      const std::string& query) = 0;
};

}  // namespace osk::lsp
