#include "lsp/rename.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "lsp/compiled.h"
#include "lsp/definition.h"
#include "lsp/positions.h"
#include "lsp/references.h"
#include "lsp/session.h"
#include "token/token.h"
#include "transform/context.h"
#include "transform/queries.h"
#include "transform/query/engine.h"

namespace osk::lsp {

namespace {

using transform::SymbolKind;

bool holds(token::Span s, std::int64_t offset) { return s.Start <= offset && offset < s.End; }

bool renamableKind(SymbolKind k) {
  switch (k) {
    case transform::SymDecl:
    case transform::SymGlobal:
    case transform::SymLocal:
    case transform::SymParam:
    case transform::SymImport:
    case transform::SymForVar:
      return true;
    default:
      return false;
  }
}

// A file of the program that was not loaded from a package.
bool projectFile(const transform::Context& ctx, ast::File* f) {
  return f != nullptr && !ctx.FilePackage.contains(f);
}

ast::File* fileOfID(const transform::Context& ctx, ast::NodeID id) {
  if (id == 0) return nullptr;
  const auto f = ctx.FileByID.find(ast::FileOf(id));
  return f == ctx.FileByID.end() ? nullptr : f->second;
}

// The symbol is one the server may rename: a name of the program's own code that is not
// imported under an alias (renaming the alias alone, or the whole import, would be a guess).
bool renamable(const Compiled& c, const NamedSymbol& s) {
  if (s.Decl == nullptr || s.Name == "_" || !renamableKind(s.Kind)) return false;
  if (!projectFile(c.Ctx(), c.Ctx().FileOfNode(s.Decl))) return false;
  if (ast::As<ast::ImportDecl>(s.Decl) != nullptr) {
    const transform::Symbol sym{.Name = s.Name, .Kind = s.Kind, .Decl = s.Decl};
    const ast::ImportBinding* b = ImportBindingOf(sym);
    if (b == nullptr || !b->Local.empty()) return false;
  }
  return true;
}

// The span of the name at the cursor: the node's own place in its reference set, else the
// declared name.
token::Span occurrenceSpan(const std::vector<query::Reference>& refs, const ast::Node* node,
                           const NamedSymbol& s) {
  for (const query::Reference& r : refs) {
    if (r.ID == node->NodeID()) return r.Span;
  }
  const token::Span declared = query::DeclNameSpan(s.Decl);
  if (declared != token::Span{}) return declared;
  return query::DeclNameSpan(node);
}

// The place of `name` at the start of span in the file's text, or nullopt when the text there
// is not the name.
std::optional<token::Span> nameAt(std::string_view text, std::int64_t start,
                                  std::string_view name) {
  const std::int64_t end = start + static_cast<std::int64_t>(name.size());
  if (start < 0 || end > static_cast<std::int64_t>(text.size())) return std::nullopt;
  if (text.substr(start, name.size()) != name) return std::nullopt;
  return token::Span{start, end};
}

bool identByte(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '_' || static_cast<unsigned char>(ch) >= 0x80;
}

// The edits of one rename, by URI, each place once.
class editList {
 public:
  editList(const Compiled& c, const Docs& docs, std::string_view newName)
      : c_(c), lines_(c, docs), newName_(newName) {}

  // Adds the edit of the place of `name` at a span of a project file; false when the file is no
  // project file or cannot be named, or the span does not begin with the name, which cancels
  // the rename. A span that holds more than the name (a binder with its type) is narrowed to it.
  bool add(ast::File* f, token::Span span, std::string_view name) {
    const transform::Context& ctx = c_.Ctx();
    if (!projectFile(ctx, f)) return false;
    const std::string_view text = textOf(f);
    const std::optional<token::Span> at = nameAt(text, span.Start, name);
    if (!at || span.End < at->End) return false;
    if (span.End > at->End && identByte(text[static_cast<std::size_t>(at->End)])) return false;
    span = *at;
    const auto p = ctx.FilePaths.find(f);
    if (p == ctx.FilePaths.end()) return false;
    const std::string uri = c_.URIForPath(p->second);
    if (uri.empty()) return false;
    if (!seen_.insert({uri, {span.Start, span.End}}).second) return true;
    edits_.Changes[uri].push_back(TextEdit{LSPRange(lines_.Of(uri), span), std::string(newName_)});
    return true;
  }

  std::optional<WorkspaceEdit> take() {
    if (edits_.Changes.empty()) return std::nullopt;
    for (auto& [uri, list] : edits_.Changes) {
      std::stable_sort(list.begin(), list.end(), [](const TextEdit& a, const TextEdit& b) {
        const Position& x = a.Range.Start;
        const Position& y = b.Range.Start;
        return x.Line != y.Line ? x.Line < y.Line : x.Character < y.Character;
      });
    }
    return std::move(edits_);
  }

 private:
  std::string_view textOf(ast::File* f) const {
    const auto s = c_.Ctx().Sources.find(f);
    return s == c_.Ctx().Sources.end() ? std::string_view() : std::string_view(s->second);
  }

  const Compiled& c_;
  TextLines lines_;
  std::string_view newName_;
  std::set<std::pair<std::string, std::pair<std::int64_t, std::int64_t>>> seen_;
  WorkspaceEdit edits_;
};

// The places that name a top-level declaration without being in its reference set, which a
// rename must follow or the program breaks: the imported name of a binding that imports it
// under an alias, and the export lists of the files that bind its name at top level (its own,
// and the importers of the name). False when one of them cannot be edited.
bool followOtherNames(const Compiled& c, const ast::ValueDecl& decl,
                      const std::vector<query::Reference>& refs, editList& edits) {
  const transform::Context& ctx = c.Ctx();
  const std::string_view name = decl.Name;
  std::set<ast::File*> binders;
  if (ast::File* own = ctx.FileOfNode(&decl)) {
    if (std::any_of(own->Decls.begin(), own->Decls.end(),
                    [&](ast::Decl d) { return d.get() == &decl; })) {
      binders.insert(own);
    }
  }
  for (const query::Reference& r : refs) {
    if (ast::As<ast::ImportDecl>(c.Eng().Node(r.ID)) != nullptr)
      binders.insert(fileOfID(ctx, r.ID));
  }
  for (ast::File* f : ctx.Files) {
    if (!projectFile(ctx, f)) continue;
    const bool binds = binders.contains(f);
    for (const ast::Decl d : f->Decls) {
      if (auto* imp = ast::As<ast::ImportDecl>(d)) {
        for (const ast::ImportBinding& b : imp->Bindings) {
          if (b.Local.empty() || b.Name != name) continue;
          if (transform::ResolveImportedValueDecl(ctx, imp, b.Name) != &decl) continue;
          if (!edits.add(f, b.Span, b.Name)) return false;
        }
      } else if (auto* ex = ast::As<ast::ExportListDecl>(d); ex != nullptr && binds) {
        for (const ast::ExportName& e : ex->Names) {
          if (e.Name != name) continue;
          if (!edits.add(f, e.Span, e.Name)) return false;
        }
      }
    }
  }
  return true;
}

}  // namespace

bool IsValidIdent(std::string_view name) {
  if (name.empty() || name == "_") return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char ch = name[i];
    const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
    const bool digit = ch >= '0' && ch <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return token::KeywordOrIdent(name) == token::Kind::Ident;
}

std::optional<NamedSymbol> SymbolUnder(const Compiled& c, ast::Node* node, std::int64_t offset) {
  const transform::Context& ctx = c.Ctx();
  if (const std::optional<transform::Symbol*> s = ctx.Symbols.Of.Find(node); s && *s != nullptr) {
    return NamedSymbol{(*s)->Name, (*s)->Kind, (*s)->Decl};
  }
  if (auto* imp = ast::As<ast::ImportDecl>(node)) {
    const ast::ImportBinding* under = nullptr;
    for (const ast::ImportBinding& b : imp->Bindings) {
      if (under == nullptr || holds(b.Span, offset)) under = &b;
      if (holds(b.Span, offset)) break;
    }
    if (under == nullptr) return std::nullopt;
    // Named as the import's own symbols are: by the name it imports.
    return NamedSymbol{under->Name, transform::SymImport, imp};
  }
  // A declaration: the symbol that its uses are bound to.
  if (node->NodeID() != 0) {
    for (const query::Reference& r : c.Eng().ReferenceSet(node->NodeID())) {
      if (r.ID == node->NodeID()) continue;
      const std::optional<transform::Symbol*> s = ctx.Symbols.Of.Find(c.Eng().Node(r.ID));
      if (s && *s != nullptr && (*s)->Decl == node)
        return NamedSymbol{(*s)->Name, (*s)->Kind, node};
    }
  }
  if (auto* v = ast::As<ast::ValueDecl>(node); v != nullptr && !v->Name.empty() && v->Name != "_") {
    return NamedSymbol{v->Name,
                       v->Kind == ast::DeclType ? transform::SymDecl : transform::SymGlobal, v};
  }
  return std::nullopt;
}

std::optional<lsp::Range> PrepareRenameAt(const Compiled& c, const std::string& uri,
                                          const Docs& docs, std::int64_t line,
                                          std::int64_t character) {
  const std::string text = c.SourceForURI(uri, docs);
  const std::int64_t offset = OffsetAt(text, line, character);
  ast::Node* node = c.NodeAt(uri, offset);
  if (node == nullptr) return std::nullopt;
  const std::optional<NamedSymbol> s = SymbolUnder(c, node, offset);
  if (!s || !renamable(c, *s)) return std::nullopt;
  const std::optional<CursorRefs> at = RefsAtCursor(c, uri, docs, line, character);
  const token::Span span =
      occurrenceSpan(at ? at->Refs : std::vector<query::Reference>{}, node, *s);
  return LSPRange(token::LineMap(text), span);
}

std::optional<WorkspaceEdit> RenameAt(const Compiled& c, const std::string& uri, const Docs& docs,
                                      std::int64_t line, std::int64_t character,
                                      std::string_view newName) {
  if (!IsValidIdent(newName)) return std::nullopt;
  const std::optional<CursorRefs> at = RefsAtCursor(c, uri, docs, line, character);
  if (!at) return std::nullopt;
  const std::optional<NamedSymbol> s = SymbolUnder(c, at->Node, at->Offset);
  if (!s || !renamable(c, *s)) return std::nullopt;
  // A set without the node itself belongs to a declaration around it, not to the name.
  const ast::NodeID self = at->Node->NodeID();
  if (std::none_of(at->Refs.begin(), at->Refs.end(),
                   [&](const query::Reference& r) { return r.ID == self; })) {
    return std::nullopt;
  }
  const transform::Context& ctx = c.Ctx();
  editList edits(c, docs, newName);
  for (const query::Reference& r : at->Refs) {
    const ast::Node* n = c.Eng().Node(r.ID);
    if (n == nullptr) continue;
    // An import reached with the span of the whole declaration binds the name under an alias.
    if (n->kind == ast::NodeKind::ImportDecl && r.Span == n->NodeSpan()) return std::nullopt;
    if (!edits.add(fileOfID(ctx, r.ID), r.Span, s->Name)) return std::nullopt;
  }
  // The declaration the set belongs to, when it is a value declaration.
  const ast::ValueDecl* decl = nullptr;
  for (const query::Reference& r : at->Refs) {
    if (auto* v = ast::As<ast::ValueDecl>(c.Eng().Node(r.ID))) decl = v;
  }
  if (decl != nullptr && !followOtherNames(c, *decl, at->Refs, edits)) return std::nullopt;
  return edits.take();
}

std::optional<lsp::Range> Session::PrepareRename(const std::string& uri, const Docs& docs,
                                                 std::int64_t line, std::int64_t character) {
  const Served s = Get(uri, docs);
  if (s.C == nullptr) return std::nullopt;
  return PrepareRenameAt(*s.C, uri, docs, line, character);
}

std::optional<WorkspaceEdit> Session::Rename(const std::string& uri, const Docs& docs,
                                             std::int64_t line, std::int64_t character,
                                             const std::string& newName) {
  // A new name that is no identifier is refused before any analysis.
  if (!IsValidIdent(newName)) return std::nullopt;
  const Served s = Get(uri, docs);
  if (s.C == nullptr) return std::nullopt;
  return RenameAt(*s.C, uri, docs, line, character, newName);
}

}  // namespace osk::lsp
