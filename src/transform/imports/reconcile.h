#pragma once
// An edited project file's new text put into a context that was analysed before (the
// incremental update). ReconcileFile pairs the new top-level declarations with the old ones and
// carries every unchanged one over as the old node itself (grafted: same nodes, same
// identities, spans moved to the new text); only changed and added declarations are new, and
// an edit this pairing does not handle declines. ReloadFile replaces the whole tree.
// RevalidateImporters checks again the names other project files import from a file.
//
// Both keep every replaced tree's nodes (the context owns them for its life) and the text they
// view. Neither elaborates, resolves nor cleans tables: the update does that afterwards.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "base/error.h"
#include "base/fs.h"
#include "parser/parser.h"
#include "token/token.h"
#include "transform/context_fwd.h"

namespace osk::imports {

// The file loaded under key path `path`, or nullptr.
ast::File* LoadedFile(const transform::Context& ctx, std::string_view path);

// What a successful reconcile did.
struct ReconcileResult {
  ast::File* File = nullptr;        // the new tree, now in the context
  ast::File* OldFile = nullptr;     // the tree it replaced
  std::vector<ast::Decl> Edited;    // new declarations paired with a changed old one
  std::vector<ast::Decl> Replaced;  // their old partners, in the same order
  std::vector<ast::Decl> Added;     // new declarations without a partner, in order
  std::vector<ast::Decl> Removed;   // old declarations without a partner: empty on success
  bool ShapeChanged = false;        // some declaration was added
  // The old declarations carried over unchanged, in declaration order. Their spans are already
  // moved to the new text.
  struct Graft {
    ast::Decl Decl;
    std::int64_t Delta = 0;  // its start in the new text minus its start in the old one
    token::Span Span;        // in the new text, its decorators included
  };
  std::vector<Graft> Grafted;
};

// Reconciles the file of key path `path` with its new text. nullopt when it declines: the path
// names no project file, the new text has a syntax error, a top-level `if` or `for` or a
// computed name stands in either text, a type or con binding (not a function) changed or was
// added, a declaration was removed or renamed, a changed function's parameters or result
// changed where same-file callers depend on them, an added declaration could change how the
// file's other declarations read a name, or nothing pairs. A decline changes nothing, except
// when the import loader fails at the end: the new tree is then in place and the caller reloads
// the file.
std::optional<ReconcileResult> ReconcileFile(transform::Context& ctx, std::string_view path,
                                             const SharedText& text);
// The same for a text the caller parsed already (ParseInPlace over `text`, into an arena the
// caller keeps until this returns): what the new tree keeps of `parsed` is copied out.
std::optional<ReconcileResult> ReconcileFile(transform::Context& ctx, std::string_view path,
                                             const SharedText& text, ast::File* parsed,
                                             const std::vector<parser::Diagnostic>& diags);

// What a reload gives back.
struct Reloaded {
  ast::File* File = nullptr;  // the new tree; none when the path names no loaded file
  std::vector<parser::Diagnostic> ParseDiags;  // the new text's, not recorded in the context
  std::optional<Error> Err;
};

// Replaces the tree of `path` by a parse of its new text: the file keeps its identity and
// generator (new identities continue after the old ones), its package, and every table that
// names it by tree (Files, paths, sources, Entry, CoreFile, Imports); its imports are loaded
// again. Errors: "reload <path>: not a loaded file"; a file-identity collision or an import
// loader error (the new tree is then in place).
Reloaded ReloadFile(transform::Context& ctx, std::string_view path, const SharedText& text);

// Reports again, for every project file that imports `file`, the imported names `file` does not
// export: the earlier unknownImportMember reports of each such import are dropped first.
void RevalidateImporters(transform::Context& ctx, ast::File* file);

}  // namespace osk::imports
