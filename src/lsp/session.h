#pragma once
// The session: the server's only Analyzer. It keeps the workspace root, the latest copy of the
// open documents, the programs found in the workspace and one cached analysis per program, which
// it brings up to date on demand (only programs whose own files changed, or whose last analysis
// failed, are analysed again; discovery runs again only when some workspace file changed).
//
// Locks, always in this order: analysisMu_, stateMu_, then the status tracker's own lock, then
// the server's writer lock (reached through the status sink). analysisMu_ is held by whoever
// analyses programs or reads a program's analysed state: a feature gets its program from Get
// together with the held lock and releases it once its whole reply is built, so no feature reads
// a context while an update changes it. stateMu_ is released while a program compiles, so
// SetWorkspaceRoot and the readers of the documents are never held up by a compile.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/target.h"
#include "lsp/analyzer.h"
#include "lsp/compiled.h"
#include "lsp/programs.h"
#include "lsp/protocol.h"
#include "lsp/status.h"
#include "lsp/workspace.h"

namespace osk::lsp {

// The content digest: SHA-256 over each (path, text) pair in ascending order of path, each as the
// path's bytes, a zero byte, the text's bytes, a zero byte; 64 lower-case hexadecimal digits.
std::string HashStrings(const FileTexts& files);

class Session : public Analyzer {
 public:
  // A compiled program handed to a feature, with the analysis lock it must hold until its reply
  // is built (also when there is no program).
  struct Served {
    std::unique_lock<std::mutex> Lock;
    std::shared_ptr<const Compiled> C;  // nullptr: no program serves the document
  };

  Session(CompileEnv env, std::unique_ptr<StatusTracker> status);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The operations of the Analyzer.
  std::optional<std::vector<CodeAction>> CodeActions(
      const std::string& uri, const Docs& docs, const lsp::Range& range,
      const std::vector<Diagnostic>& diagnostics) override;
  std::optional<CompletionList> Completion(const std::string& uri, const Docs& docs,
                                           std::int64_t line, std::int64_t character) override;
  std::optional<Location> Definition(const std::string& uri, const Docs& docs, std::int64_t line,
                                     std::int64_t character) override;
  std::vector<PublishDiagnosticsParams> Diagnostics(const std::string& uri,
                                                    const Docs& docs) override;
  std::optional<std::vector<lsp::DocumentHighlight>> DocumentHighlight(
      const std::string& uri, const Docs& docs, std::int64_t line, std::int64_t character) override;
  std::optional<std::vector<DocumentSymbol>> DocumentSymbols(const std::string& uri,
                                                             const Docs& docs) override;
  std::optional<std::vector<FoldingRange>> Folding(const std::string& uri,
                                                   const Docs& docs) override;
  std::optional<lsp::Hover> Hover(const std::string& uri, const Docs& docs, std::int64_t line,
                                  std::int64_t character) override;
  std::optional<std::vector<InlayHint>> InlayHints(const std::string& uri, const Docs& docs,
                                                   const lsp::Range& range) override;
  std::optional<lsp::Range> PrepareRename(const std::string& uri, const Docs& docs,
                                          std::int64_t line, std::int64_t character) override;
  std::optional<std::vector<Location>> References(const std::string& uri, const Docs& docs,
                                                  std::int64_t line, std::int64_t character,
                                                  bool includeDeclaration) override;
  std::optional<WorkspaceEdit> Rename(const std::string& uri, const Docs& docs, std::int64_t line,
                                      std::int64_t character, const std::string& newName) override;
  std::optional<lsp::SemanticTokens> SemanticTokens(const std::string& uri,
                                                    const Docs& docs) override;
  void SetStatusSink(StatusSink sink) override;
  void SetWorkspaceRoot(const std::string& path) override;
  std::optional<lsp::SignatureHelp> SignatureHelp(const std::string& uri, const Docs& docs,
                                                  std::int64_t line,
                                                  std::int64_t character) override;
  std::optional<std::vector<SymbolInformation>> WorkspaceSymbols(const std::string& query) override;

  // The up-to-date compiled program that serves the document (stale programs are analysed
  // first), with the analysis lock held. Every feature calls it exactly once.
  Served Get(const std::string& uri, const Docs& docs);

  // The documents of the latest request or analysis, and the workspace root as set.
  Docs OpenDocs();
  std::string WorkspaceRoot();

  // The program list as of the last analysis (discovered programs, then ad-hoc ones).
  std::vector<ProgramSpec> Programs();

 private:
  struct Snapshot {
    WorkspaceTree tree;
    FileTexts files;  // every file of the tree, manifests included
  };

  void rememberDocs(const Docs& docs);
  std::string rootLocked() const;  // the usable root; "" when none
  Snapshot snapshotLocked(const Docs& docs) const;
  std::string relOfLocked(const std::string& uri, const Docs& docs) const;
  // Brings every program up to date; needs analysisMu_, and stateMu_ through `state`, which it
  // releases while a program compiles. Gives the tree it used.
  WorkspaceTree ensure(const Docs& docs, std::unique_lock<std::mutex>& state,
                       std::optional<Snapshot> snap = std::nullopt);
  // The digest of a program's files: over their paths and the digests of their texts.
  std::string filesHash(const Solution& sol, const FileTexts& files) const;
  // The digest of one file's text, kept while the text stays the same.
  const std::string& textDigestLocked(const std::string& p, const SharedText& text) const;
  // The digest of the workspace files, kept while their texts stay the same.
  std::string digestLocked(const FileTexts& files);
  std::shared_ptr<const Compiled> tryServeLocked(const std::string& uri, const Docs& docs,
                                                 const Snapshot& snap);
  std::shared_ptr<Solution> ownerLocked(const std::string& rel);
  std::shared_ptr<const Compiled> pickLocked(const std::string& uri, const Docs& docs,
                                             const WorkspaceTree& tree);
  std::vector<StatusTracker::Listed> listedLocked() const;
  int errDiagCount(const Solution& sol) const;
  // The document URI of a program's entry path when no compiled program is at hand.
  std::string toDocURI(const std::string& p, const std::string& docURI,
                       const WorkspaceTree& tree) const;

  const CompileEnv env_;

  // The programs' analysed state (their contexts and indexes); taken before stateMu_.
  std::mutex analysisMu_;
  // The session's own fields below.
  mutable std::mutex stateMu_;
  std::string root_;  // as set at "initialize"; used only when absolute and a directory
  Docs lastDoc_;
  std::string discoHash_;        // digest of the workspace files at the last discovery; "" before
  SourceFactsCache discoFacts_;  // what the last discovery parsed
  // The workspace files last digested and their digest: a request that finds the same texts
  // compares them instead of digesting them again.
  FileTexts digestedFiles_;
  std::string digested_;
  // Path -> the text last digested there and its digest.
  mutable std::map<std::string, std::pair<SharedText, std::string>> textDigests_;
  std::vector<ProgramSpec> programs_;  // discovered (by entry), then ad-hoc ones as added
  std::map<std::string, std::shared_ptr<Solution>> solutions_;  // by entry
  // URIs whose last published list was not empty; none before the first Diagnostics.
  std::optional<std::set<std::string>> published_;

  std::unique_ptr<StatusTracker> status_;  // has its own lock, taken after stateMu_
};

// The session with a status tracker of its own, as the server's analyzer.
std::unique_ptr<Analyzer> NewAnalyzer(std::string pkgRoot, driver::Target target);

}  // namespace osk::lsp
