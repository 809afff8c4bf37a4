/*
 * Turns a cursor position into the place where the thing under it is declared. DefinitionAt
 * converts the position to an offset, finds the node there and tries import, method, sugared type,
 * call and plain name in that order. Routes that reach a declaration end in DeclLocation, while an
 * import's path leads to the imported file as a whole. Session::Definition first picks the program
 * that serves the document.
 */
#include "lsp/definition.h"

#include "ast/ast.h"
#include "lsp/compiled.h"
#include "lsp/positions.h"
#include "lsp/references.h"
#include "lsp/session.h"
#include "token/token.h"
#include "transform/context.h"
#include "transform/queries.h"
#include "transform/query/engine.h"
#include "transform/symbols.h"

namespace osk::lsp {

namespace {

// Half-open test: a span from 5 to 8 holds 5, 6 and 7 but not 8, so the offset just past a name
// belongs to what follows it.
bool holds(token::Span s, std::int64_t offset) { return s.Start <= offset && offset < s.End; }

// The declaration a name's symbol stands for: through an import, the declaration it imports
// (the import declaration itself when that reaches nothing).
std::optional<Location> symbolDefinition(const Compiled& c, const ast::Node* n, const Docs& docs) {
  // The lookup can be empty or hold a null symbol, and a symbol can lack a declaration, so all
  // three are tested before use.
  const std::optional<transform::Symbol*> sym = c.Ctx().Symbols.Of.Find(n);
  if (!sym || *sym == nullptr || (*sym)->Decl == nullptr) return std::nullopt;
  const ast::Node* target = (*sym)->Decl;
  if (ast::As<ast::ImportDecl>((*sym)->Decl) != nullptr) {
    if (const ast::ValueDecl* d = ImportedDecl(c.Ctx(), **sym)) target = d;
  }
  return DeclLocation(c, target, docs);
}

// A member callee resolves only to its method target and a plain name through its symbol. Other
// callee forms, such as calling the result of a call, give no location.
std::optional<Location> calleeDefinition(const Compiled& c, const ast::CallExpr& call,
                                         const Docs& docs) {
  if (const auto* f = ast::As<ast::FieldExpr>(call.Callee)) {
    if (const ast::ValueDecl* d = c.MethodTargetOf(f)) return DeclLocation(c, d, docs);
    return std::nullopt;
  }
  if (ast::As<ast::Ident>(call.Callee) != nullptr)
    return symbolDefinition(c, call.Callee.get(), docs);
  return std::nullopt;
}

std::optional<Location> importDefinition(const Compiled& c, ast::ImportDecl& imp,
                                         std::int64_t offset, const Docs& docs) {
  const transform::Context& ctx = c.Ctx();
  // On the path the answer is the file, not a declaration, so the location carries the default
  // range. The file must be in both the import table and the path table, and its path must map to
  // a URI.
  if (holds(imp.PathSpan, offset)) {
    const auto f = ctx.Imports.find(&imp);
    if (f == ctx.Imports.end() || f->second == nullptr) return std::nullopt;
    const auto p = ctx.FilePaths.find(f->second);
    if (p == ctx.FilePaths.end()) return std::nullopt;
    std::string uri = c.URIForPath(p->second);
    if (uri.empty()) return std::nullopt;
    return Location{std::move(uri), Range{}};
  }
  // The binding under the cursor decides alone: if its name resolves to nothing, the search ends
  // without trying the others.
  for (const ast::ImportBinding& b : imp.Bindings) {
    if (!holds(b.Span, offset)) continue;
    if (const ast::ValueDecl* d = transform::ResolveImportedValueDecl(ctx, &imp, b.Name)) {
      return DeclLocation(c, d, docs);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

const ast::ValueDecl* ImportedDecl(const transform::Context& ctx, const transform::Symbol& sym) {
  const ast::ImportBinding* b = ImportBindingOf(sym);
  if (b == nullptr) return nullptr;
  // A binding was found, so sym.Decl is known to be an import here. The lookup takes the binding's
  // imported name, because the exporting file knows nothing of a local alias.
  return transform::ResolveImportedValueDecl(ctx, ast::As<ast::ImportDecl>(sym.Decl), b->Name);
}

const ast::ImportBinding* ImportBindingOf(const transform::Symbol& sym) {
  auto* imp = ast::As<ast::ImportDecl>(sym.Decl);
  if (imp == nullptr) return nullptr;
  // Imported names are searched through completely before local ones. With bindings "a as b" and
  // "b as c", a symbol named b gets the second binding, where a single mixed pass would have
  // stopped at the first. The returned pointer refers into the import's own list.
  for (const ast::ImportBinding& b : imp->Bindings) {
    if (b.Name == sym.Name) return &b;
  }
  for (const ast::ImportBinding& b : imp->Bindings) {
    if (ast::LocalName(b) == sym.Name) return &b;
  }
  return nullptr;
}

std::optional<Location> DeclLocation(const Compiled& c, const ast::Node* decl, const Docs& docs) {
  if (decl == nullptr) return std::nullopt;
  std::string uri = URIOfNode(c, decl->NodeID());
  if (uri.empty()) return std::nullopt;
  // Spans count from the start of the declaring file, so the line map is built from that file's
  // text and not from the document the request came from.
  const token::LineMap lines(c.SourceForURI(uri, docs));
  const Range r = LSPRange(lines, query::DeclNameSpan(decl));
  return Location{std::move(uri), r};
}

std::optional<Location> DefinitionAt(const Compiled& c, const std::string& uri, const Docs& docs,
                                     std::int64_t line, std::int64_t character) {
  const std::int64_t offset = OffsetAt(c.SourceForURI(uri, docs), line, character);
  ast::Node* n = c.NodeAt(uri, offset);
  if (n == nullptr) return std::nullopt;
  // One import node covers the path and all bindings, so the offset is passed on to tell them
  // apart.
  if (auto* imp = ast::As<ast::ImportDecl>(n)) return importDefinition(c, *imp, offset, docs);
  // A member with no method target does not end the search here; it goes on to the lookups below.
  if (const auto* f = ast::As<ast::FieldExpr>(n)) {
    if (const ast::ValueDecl* d = c.MethodTargetOf(f)) return DeclLocation(c, d, docs);
  }
  // Sugared type syntax (?T, E!T) leads to the declaration of the call it stands for.
  const token::Span span = n->NodeSpan();
  for (const auto& [id, sugar] : c.Ctx().SugarSpans) {
    if (sugar.Call != nullptr && sugar.Span == span) return calleeDefinition(c, *sugar.Call, docs);
  }
  if (const auto* call = ast::As<ast::CallExpr>(n)) return calleeDefinition(c, *call, docs);
  return symbolDefinition(c, n, docs);
}

// The session's operation: the program that serves the document, read under its lock.
std::optional<Location> Session::Definition(const std::string& uri, const Docs& docs,
                                            std::int64_t line, std::int64_t character) {
  // Keep s alive until the answer is computed, since the program is read through it.
  const Served s = Get(uri, docs);
  if (s.C == nullptr) return std::nullopt;
  return DefinitionAt(*s.C, uri, docs, line, character);
}

}  // namespace osk::lsp
