/*
 * Finds the places that share a declaration with the name under the cursor, and shapes them into
 * protocol locations or highlights. Both answers begin in RefsAtCursor, which turns line and
 * character into a byte offset, the offset into a node, and the node into its reference set.
 * ReferencesAt then maps each reference to a file and a range through LocationOfSpan, while
 * HighlightsAt keeps those of one document and marks writes. The Session methods fetch the
 * compiled program first and pass it on. Nothing is kept between calls: the line maps in TextLines
 * live for one ReferencesAt call.
 */
#include "lsp/references.h"

#include <map>
#include <set>
#include <utility>

#include "lsp/compiled.h"
#include "lsp/positions.h"
#include "lsp/session.h"
#include "transform/context.h"
#include "transform/queries.h"

namespace osk::lsp {

namespace {

// On an import declaration, the reference set of the declaration that the binding under the
// cursor imports without an alias; nullopt when the cursor is on no such binding.
std::optional<std::vector<query::Reference>> importBindingRefs(const Compiled& c,
                                                               const ast::ImportDecl& imp,
                                                               std::int64_t offset) {
  for (const ast::ImportBinding& b : imp.Bindings) {
    const token::Span s = b.Span;
    // Spans are half-open: a binding at bytes 10 to 14 is hit by offset 13, but not by 14.
    if (s.Start > offset || offset >= s.End) continue;
    // An alias is a name of its own, so the caller falls back to the reference set of the import
    // node.
    if (!b.Local.empty()) return std::nullopt;
    const ast::ValueDecl* d = transform::ResolveImportedValueDecl(c.Ctx(), &imp, b.Name);
    // The identity must lead back to this very node in the engine; otherwise the set looked up by
    // it could belong to something else.
    if (d == nullptr || d->NodeID() == 0 || c.Eng().Node(d->NodeID()) != d) return std::nullopt;
    return c.Eng().ReferenceSet(d->NodeID());
  }
  return std::nullopt;
}

}  // namespace

std::optional<CursorRefs> RefsAtCursor(const Compiled& c, const std::string& uri, const Docs& docs,
                                       std::int64_t line, std::int64_t character) {
  const std::string text = c.SourceForURI(uri, docs);
  CursorRefs out;
  out.Offset = OffsetAt(text, line, character);
  out.Node = c.NodeAt(uri, out.Offset);
  if (out.Node == nullptr) return std::nullopt;
  std::optional<std::vector<query::Reference>> refs;
  if (const auto* imp = ast::As<ast::ImportDecl>(out.Node))
    refs = importBindingRefs(c, *imp, out.Offset);
  // The import's answer wins when there is one; any other node, or an aliased binding, uses the
  // set of the node itself.
  out.Refs = refs ? std::move(*refs) : c.Eng().ReferenceSet(out.Node->NodeID());
  if (out.Refs.empty()) return std::nullopt;
  return out;
}

ast::NodeID DeclNodeID(const Compiled& c, const ast::Node* node) {
  const std::optional<transform::Symbol*> sym = c.Ctx().Symbols.Of.Find(node);
  // A missing entry and a null symbol count alike as having no symbol.
  if (!sym || *sym == nullptr) return node->NodeID();
  return (*sym)->Decl == nullptr ? 0 : (*sym)->Decl->NodeID();
}

std::string URIOfNode(const Compiled& c, ast::NodeID id) {
  if (id == 0) return {};
  const transform::Context& ctx = c.Ctx();
  // The lookup goes from identity to file, to path, to URI, and a gap at either map gives the
  // empty string.
  const auto f = ctx.FileByID.find(ast::FileOf(id));
  if (f == ctx.FileByID.end()) return {};
  const auto p = ctx.FilePaths.find(f->second);
  return p == ctx.FilePaths.end() ? std::string() : c.URIForPath(p->second);
}

// The reference returned points into maps_, and a later call with a new URI may move the elements,
// so use it before calling again. The search is linear over the files met so far.
const token::LineMap& TextLines::Of(const std::string& uri) {
  for (const auto& [u, m] : maps_) {
    if (u == uri) return m;
  }
  return maps_.emplace_back(uri, token::LineMap(c_.SourceForURI(uri, docs_))).second;
}

std::optional<Location> LocationOfSpan(const Compiled& c, ast::NodeID id, token::Span span,
                                       TextLines& lines) {
  if (c.Eng().Node(id) == nullptr) return std::nullopt;
  std::string uri = URIOfNode(c, id);
  if (uri.empty()) return std::nullopt;
  // The range is computed before the URI is moved into the result.
  const Range r = LSPRange(lines.Of(uri), span);
  return Location{std::move(uri), r};
}

std::optional<std::vector<Location>> ReferencesAt(const Compiled& c, const std::string& uri,
                                                  const Docs& docs, std::int64_t line,
                                                  std::int64_t character, bool includeDeclaration) {
  const std::optional<CursorRefs> at = RefsAtCursor(c, uri, docs, line, character);
  // nullopt means no name was found here; a name whose only place is its left-out declaration
  // gives an empty list instead.
  if (!at) return std::nullopt;
  const ast::NodeID decl = DeclNodeID(c, at->Node);
  TextLines lines(c, docs);
  std::vector<Location> out;
  // A node copied by a rewrite (the target of a compound assignment read again) stands at the
  // same place as its original: one place is listed once.
  std::set<std::pair<std::string, std::pair<std::int64_t, std::int64_t>>> seen;
  for (const query::Reference& r : at->Refs) {
    if (!includeDeclaration && r.ID == decl) continue;
    std::optional<Location> loc = LocationOfSpan(c, r.ID, r.Span, lines);
    // References without a location are dropped. The key copies the URI, so moving the location
    // out below does not disturb the set.
    if (!loc || !seen.insert({loc->URI, {r.Span.Start, r.Span.End}}).second) continue;
    out.push_back(std::move(*loc));
  }
  return out;
}

std::optional<std::vector<lsp::DocumentHighlight>> HighlightsAt(const Compiled& c,
                                                                const std::string& uri,
                                                                const Docs& docs, std::int64_t line,
                                                                std::int64_t character) {
  const std::optional<CursorRefs> at = RefsAtCursor(c, uri, docs, line, character);
  if (!at) return std::nullopt;
  const transform::Context& ctx = c.Ctx();
  const ast::File* doc = c.FileForURI(uri);
  // One line map is enough, since references outside this document are skipped before their spans
  // are converted.
  const token::LineMap lines(c.SourceForURI(uri, docs));
  std::vector<lsp::DocumentHighlight> out;
  // Of out by span, to merge a node copied by a rewrite into its original.
  std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> bySpan;
  for (const query::Reference& r : at->Refs) {
    if (c.Eng().Node(r.ID) == nullptr) continue;
    // Only places in this document; one in a file that cannot be named lies in none.
    const auto f = ctx.FileByID.find(ast::FileOf(r.ID));
    if (f == ctx.FileByID.end()) continue;
    // Files are compared by pointer when the program knows the document, and by URI only when it
    // does not.
    if (doc != nullptr ? f->second != doc : URIOfNode(c, r.ID) != uri) continue;
    const int kind = c.IsAssignTarget(r.ID) ? 3 : 2;
    // The map stores the index that the push_back below will fill. With out empty, a read at bytes
    // 5 to 6 gets index 0; a write at the same span then adds nothing and raises out[0] from kind
    // 2 to 3.
    const auto [it, added] = bySpan.try_emplace({r.Span.Start, r.Span.End}, out.size());
    if (!added) {
      // A write wins over its copy's read.
      if (kind > out[it->second].Kind) out[it->second].Kind = kind;
      continue;
    }
    out.push_back(lsp::DocumentHighlight{LSPRange(lines, r.Span), kind});
  }
  return out;
}

std::optional<std::vector<Location>> Session::References(const std::string& uri, const Docs& docs,
                                                         std::int64_t line, std::int64_t character,
                                                         bool includeDeclaration) {
  const Served s = Get(uri, docs);
  // Without a compiled program for the document there is nothing to search.
  if (s.C == nullptr) return std::nullopt;
  return ReferencesAt(*s.C, uri, docs, line, character, includeDeclaration);
}

std::optional<std::vector<lsp::DocumentHighlight>> Session::DocumentHighlight(
    const std::string& uri, const Docs& docs, std::int64_t line, std::int64_t character) {
  const Served s = Get(uri, docs);
  if (s.C == nullptr) return std::nullopt;
  return HighlightsAt(*s.C, uri, docs, line, character);
}

}  // namespace osk::lsp
