/*
 * Builds type hints in two walks over a file's tree: one for value declarations without an
 * annotation, one for underscore holes. Both keep only names that really stand in the text and
 * positions inside the requested range. Hints for holes follow all those for declarations, so the
 * list as a whole is not in source order. InlayHintsAt supplies the tree and the text, which must
 * belong together.
 */
#include "lsp/inlay.h"

#include <utility>

#include "ast/ast.h"
#include "ast/tree.h"
#include "lsp/compiled.h"
#include "lsp/decl_type.h"
#include "lsp/positions.h"
#include "token/token.h"
#include "transform/context.h"
#include "transform/query/engine.h"

namespace osk::lsp {
namespace {

bool posBefore(const Position& a, const Position& b) {
  return a.Line < b.Line || (a.Line == b.Line && a.Character < b.Character);
}

// A default range stands for the whole document. Otherwise both ends are included: a range from
// 2:0 to 4:0 still contains position 4:0.
bool rangeContains(const Range& r, const Position& p) {
  if (r == Range{}) return true;
  return !posBefore(p, r.Start) && !posBefore(r.End, p);
}

// A declaration whose value is a type or function literal shows its type in its own text.
bool literalValue(const ast::Node* v) {
  // The node must not be null; the caller tests d->Value first.
  switch (v->kind) {
    case ast::NodeKind::InterfaceExpr:
    case ast::NodeKind::StructExpr:
    case ast::NodeKind::ArrowExpr:
    case ast::NodeKind::EnumExpr:
      return true;
    default:
      return false;
  }
}

// Whether the text holds `name` at the span: the declarations and holes that rewrites make (the
// temporaries a template literal stands for) are written nowhere, and get no hint.
bool writtenAt(std::string_view text, ast::Span32 span, std::string_view name) {
  // The bounds are checked before substr, which throws when the start lies past the end of the
  // text. In "ab = 1" the span 0 to 2 matches the name "ab", while an empty span is rejected by s
  // < e.
  const std::int64_t s = span.Start, e = span.End;
  return 0 <= s && s < e && e <= static_cast<std::int64_t>(text.size()) &&
         text.substr(s, e - s) == name;
}

}  // namespace

std::vector<InlayHint> InlayHintsOf(const query::Engine& eng, ast::File* file, std::string text,
                                    const Range& range) {
  std::vector<InlayHint> hints;
  if (file == nullptr) return hints;
  const transform::Context& ctx = eng.Ctx();
  const token::LineMap lines = token::NewLineMap(std::move(text));
  // This view points into the text that the line map now owns, so it is valid only as long as
  // lines is.
  const std::string_view src = lines.Source();
  ast::EachNode(file, [&](ast::Node* n) {
    const auto* d = ast::As<ast::ValueDecl>(n);
    // The order of these tests matters: literalValue dereferences the value, so its presence is
    // checked before.
    if (d == nullptr || d->Type || !d->Value || d->Name.empty() || literalValue(d->Value.get()) ||
        !writtenAt(src, d->NameSpan, d->Name))
      return;
    // With no annotation present, this yields the type recorded for the value.
    const intern::Index t = TypeOfDecl(eng, d);
    if (t == intern::Index{}) return;
    // The hint sits right after the name, and its label begins with a colon so that it reads like
    // a written annotation.
    const Position at = LSPPosition(lines, d->NameSpan.End);
    if (rangeContains(range, at))
      hints.push_back(
          {.Position = at, .Label = ": " + intern::FormatSugar(ctx.Pool, t), .Kind = 1});
  });
  ast::EachNode(file, [&](ast::Node* n) {
    const auto* x = ast::As<ast::Ident>(n);
    if (x == nullptr || x->Name != "_" || !writtenAt(src, x->Span, "_")) return;
    // Types of holes come from a table in the context, keyed by node, and not from the engine. A
    // missing or zero entry gives no hint, and the label has no colon because the type stands for
    // the hole itself.
    const auto it = ctx.UnderscoreHintType.find(x->NodeID());
    if (it == ctx.UnderscoreHintType.end() || it->second == intern::Index{}) return;
    const Position at = LSPPosition(lines, x->Span.End);
    if (rangeContains(range, at))
      hints.push_back(
          {.Position = at, .Label = intern::FormatSugar(ctx.Pool, it->second), .Kind = 1});
  });
  return hints;
}

std::optional<std::vector<InlayHint>> InlayHintsAt(const Compiled& c, const std::string& uri,
                                                   const Docs& docs, const Range& range) {
  ast::File* file = c.FileForURI(uri);
  if (file == nullptr) return std::nullopt;
  std::string text = c.SourceForURI(uri, docs);
  // An empty text yields no answer at all, unlike a file without hints, which yields an empty
  // list.
  if (text.empty()) return std::nullopt;
  return InlayHintsOf(c.Eng(), file, std::move(text), range);
}

}  // namespace osk::lsp
