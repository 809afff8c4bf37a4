#pragma once
// One analysed program as the editor features see it: the driver's result with its context, the
// position index over it, the assignment targets, and the mapping between the context's file
// paths and document URIs as they were when the analysis began. A Compiled is never changed
// after it is made, but the context it holds is: the next incremental update of its program
// changes it in place, so it is read only under the session's analysis lock.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "ast/ast.h"
#include "driver/diagnostics.h"
#include "driver/driver.h"
#include "lsp/workspace.h"
#include "transform/context_fwd.h"
#include "transform/query/engine.h"

namespace osk::lsp {

// One program of the workspace.
struct ProgramSpec {
  std::string Entry;  // tree path of the entry file; identifies the program
  transform::EntryKind Kind = transform::EntryLibrary;
  std::string ManifestDir;  // "." for the top of the tree; "" for a standalone file
  friend bool operator==(const ProgramSpec&, const ProgramSpec&) = default;
};

// A package file's context path split into package name, version and file; nullopt for a path
// that is not "name:version:file".
std::optional<std::tuple<std::string, std::string, std::string>> SplitPackagePath(
    std::string_view p);

struct Compiled {
  ProgramSpec Spec;
  std::string Root;                             // the usable workspace root; "" when none
  std::map<std::string, std::string> DocURIOf;  // tree path -> URI of the open document
  driver::Result Res;
  // The context's file paths when the analysis ended, sorted: the program's files.
  std::vector<std::string> Paths;

  transform::Context& Ctx() const { return *Res.Ctx; }
  // The position index, built on the first question: after an edit the program is analysed
  // again, and indexing every node would delay its diagnostics for features not yet asked.
  query::Engine& Eng() const;
  bool HasPath(std::string_view p) const;
  // Whether the node is the left-hand side of an assignment. The table behind it is built on the
  // first question, not after every edit.
  bool IsAssignTarget(ast::NodeID id) const;
  // The program's diagnostics resolved to files, lines and columns, on the first question (the
  // status count and the publication both read them).
  const std::vector<driver::ResolvedDiag>& Resolved() const;

  // The document URI of a tree path: the open document's own URI when the path came from one,
  // else the percent-encoded file URI under the root; "" for "".
  std::string URIOf(std::string_view p) const;
  // The document URI of any path of the context: a package file's maps through its package
  // directory; other paths through URIOf; "" when it cannot be named.
  std::string URIForPath(std::string_view p) const;
  // The file of the context that a document URI names, or nullptr.
  ast::File* FileForURI(std::string_view uri) const;
  // The text of a document: the open document's, else the program's source of its file, else "".
  std::string SourceForURI(std::string_view uri, const DocMap& docs) const;
  // The node under a byte offset of a document: the smallest node of its file holding the
  // offset, a declaring node counted by its name span when the offset lies in that; the index's
  // answer over every file when the URI names no file of the program.
  ast::Node* NodeAt(std::string_view uri, std::int64_t offset) const;
  // The value declaration behind a node's symbol, also through an import; nullptr otherwise.
  ast::ValueDecl* DeclBehind(const ast::Node* n) const;
  // The declaration that the call of a member access reaches (its instance, or the declaration
  // a computed callee names); nullptr when none is recorded.
  ast::ValueDecl* MethodTargetOf(const ast::FieldExpr* member) const;

 private:
  mutable std::shared_ptr<query::Engine> eng_;
  mutable std::optional<std::unordered_set<ast::NodeID>> assignTargets_;
  mutable std::optional<std::vector<driver::ResolvedDiag>> resolved_;
};

// Whether a top-level declaration may hold a node at the offset: its span holds it (end
// included), or a decorator's (written before the declaration's own span), or it has no span.
// Every other node lies within its declaration's span, so a search of the declarations that may
// hold an offset finds what a walk of the whole file finds.
bool MayHoldOffset(ast::Node* decl, std::int64_t offset);

// A diagnostic severity as the protocol numbers it (1 error, 2 warning, 3 information, 4 hint).
int ProtocolSeverity(int severity);

// A compiled program over a driver result, with its position index (built on first use).
// `unstampedIn`: the files whose trees may hold nodes without an identity (those an update in
// place analysed again); nullptr for every file.
std::shared_ptr<const Compiled> NewCompiled(
    driver::Result res, ProgramSpec spec, std::string root,
    std::map<std::string, std::string> docURIOf,
    const std::unordered_set<ast::FileID>* unstampedIn = nullptr);

}  // namespace osk::lsp
