#include "lsp/hover.h"

#include <string_view>

#include "ast/ast.h"
#include "ast/tree.h"
#include "lsp/compiled.h"
#include "lsp/decl_type.h"
#include "lsp/positions.h"
#include "lsp/signature.h"
#include "token/token.h"
#include "transform/context.h"
#include "transform/query/engine.h"

namespace osk::lsp {
namespace {

std::string codeBlock(std::string_view content) {
  return "```osk\n" + std::string(content) + "\n```";
}

// The code block, then the documentation after a rule when there is any.
std::string withDoc(std::string_view content, std::string_view doc) {
  std::string s = codeBlock(content);
  if (!doc.empty()) s += "\n\n---\n\n" + std::string(doc);
  return s;
}

lsp::Hover markdown(std::string value, const Range& range) {
  return lsp::Hover{.Contents = {.Kind = "markdown", .Value = std::move(value)}, .Range = range};
}

// A function's header: "fn " for one written in the fn form, then its signature.
std::string header(const transform::Context& ctx, std::string_view name,
                   const ast::ArrowExpr& arrow, std::string_view text) {
  std::string h = arrow.FnSyntax ? "fn " : "";
  return h + BuildSignature(ctx, name, arrow, text).Label;
}

// What a sugared type stands for, when the node is one as written.
std::optional<lsp::Hover> sugarHover(const Compiled& c, const ast::Node* n,
                                     const token::LineMap& lines) {
  const transform::Context& ctx = c.Ctx();
  const ast::FileID file = ast::FileOf(n->NodeID());
  for (const auto& [id, info] : ctx.SugarSpans) {
    // Spans are offsets within their own file: a record of another file never answers.
    if (ast::FileOf(id) != file || info.Span != n->NodeSpan()) continue;
    std::string text;
    if (info.Kind == transform::SugarOptional) {
      text = "optional type — `?T`";
    } else if (info.Kind == transform::SugarResult) {
      text = info.HasErrorSet ? "error union — `E!T` (E error set, T success)"
                              : "error union — `!T` (inferred error set, T success)";
    } else {
      return std::nullopt;
    }
    if (info.Call != nullptr) {
      if (const intern::Index t = c.Eng().TypeOf(info.Call); t != intern::Index{})
        text += "\n\n" + codeBlock(intern::FormatSugar(ctx.Pool, t));
    }
    return markdown(std::move(text), LSPRange(lines, info.Span));
  }
  return std::nullopt;
}

}  // namespace

std::optional<lsp::Hover> HoverAt(const Compiled& c, const std::string& uri, const Docs& docs,
                                  std::int64_t line, std::int64_t character) {
  // The line map holds the one copy of the text.
  const token::LineMap lines = token::NewLineMap(c.SourceForURI(uri, docs));
  const std::string& text = lines.Source();
  const std::int64_t offset = OffsetAt(text, line, character);
  ast::Node* n = c.NodeAt(uri, offset);
  if (n == nullptr) return std::nullopt;
  const transform::Context& ctx = c.Ctx();
  if (auto sugar = sugarHover(c, n, lines)) return sugar;

  if (const auto* fe = ast::As<ast::FieldExpr>(n)) {
    if (const ast::ValueDecl* m = c.MethodTargetOf(fe)) {
      if (const auto* arrow = ast::As<ast::ArrowExpr>(m->Value))
        return markdown(withDoc(header(ctx, m->Name, *arrow, text), m->Doc),
                        LSPRange(lines, fe->NameSpan));
    }
  }

  intern::Index t = c.Eng().TypeOf(n);
  if (t == intern::Index{}) t = TypeOfDecl(c.Eng(), n);
  if (t == intern::Index{}) return std::nullopt;
  const Range range = LSPRange(lines, n->NodeSpan());
  // A declaration's own name stands for the declaration: its header and documentation.
  const ast::ValueDecl* d = c.DeclBehind(n);
  if (d == nullptr) d = ast::As<ast::ValueDecl>(n);
  if (d != nullptr) {
    if (const auto* arrow = ast::As<ast::ArrowExpr>(d->Value))
      return markdown(withDoc(header(ctx, d->Name, *arrow, text), d->Doc), range);
  }
  return markdown(withDoc(intern::FormatSugar(ctx.Pool, t), d == nullptr ? "" : d->Doc), range);
}

}  // namespace osk::lsp
