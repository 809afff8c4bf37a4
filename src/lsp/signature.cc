#include "lsp/signature.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ast/ast.h"
#include "ast/tree.h"
#include "transform/context.h"
#include "transform/intern/intern.h"

namespace osk::lsp {

namespace {

// The source text of the file that holds the node, or `fallback` when the context has none.
std::string_view textOfNode(const transform::Context& ctx, const ast::Node* n,
                            std::string_view fallback) {
  if (ast::File* f = ctx.FileOfNode(n)) {
    if (auto it = ctx.Sources.find(f); it != ctx.Sources.end()) return it->second;
  }
  return fallback;
}

intern::Index recordedType(const transform::Context& ctx, const ast::Node* n) {
  if (n == nullptr || n->NodeID() == 0) return intern::IndexUnresolved;
  auto it = ctx.NodeType.find(n->NodeID());
  return it == ctx.NodeType.end() ? intern::IndexUnresolved : it->second;
}

// The type of type syntax as a user writes it: the recorded type, else its source text. The
// primitive `type` recorded for a name that denotes no known type (a generic parameter, an
// undefined name) is no answer: it is the type of the name, not the type it stands for.
std::string typeText(const transform::Context& ctx, ast::Type t, std::string_view text) {
  if (!t) return "";
  if (const intern::Index rec = recordedType(ctx, t.get()); rec != intern::IndexUnresolved) {
    const auto* prim = ctx.Pool.Get(rec).As<intern::PrimitiveType>();
    if (prim == nullptr || prim->Kind != intern::PrimType)
      return intern::FormatSugar(ctx.Pool, rec);
  }
  const token::Span s = t->NodeSpan();
  if (s.Start < 0 || s.Start >= s.End || s.End > static_cast<std::int64_t>(text.size())) return "";
  return std::string(text.substr(s.Start, s.End - s.Start));
}

std::string paramLabel(const transform::Context& ctx, const ast::Param& p, std::string_view text) {
  std::string label = p.Known ? "known " : "";
  label += p.Name.empty() ? std::string_view("_") : p.Name.view();
  if (std::string ty = typeText(ctx, p.Type, text); !ty.empty()) label += ": " + ty;
  return label;
}

}  // namespace

SignatureInformation BuildSignature(const transform::Context& ctx, std::string_view name,
                                    const ast::ArrowExpr& arrow, std::string_view text) {
  // The spans of the arrow's type syntax index its own file's text, which may not be `text`.
  const std::string_view src = textOfNode(ctx, &arrow, text);
  SignatureInformation info;
  info.Label = std::string(name) + "(";
  bool first = true;
  for (const ast::Param& p : arrow.Params) {
    if (p.Implicit) continue;
    std::string label = paramLabel(ctx, p, src);
    if (!first) info.Label += ", ";
    first = false;
    info.Label += label;
    info.Parameters.push_back(ParameterInformation{std::move(label)});
  }
  info.Label += ")";
  if (arrow.Return && !intern::IsUnit(&ctx.Pool, recordedType(ctx, arrow.Return.get()))) {
    if (std::string ret = typeText(ctx, arrow.Return, src); !ret.empty()) info.Label += " " + ret;
  }
  return info;
}

std::int64_t CallArgsOpen(std::string_view text, const ast::CallExpr& call) {
  const std::int64_t from = call.Callee ? call.Callee->NodeSpan().End : call.NodeSpan().Start;
  if (from < 0 || from >= static_cast<std::int64_t>(text.size())) return -1;
  const std::size_t at = text.find('(', static_cast<std::size_t>(from));
  return at == std::string_view::npos ? -1 : static_cast<std::int64_t>(at);
}

ast::CallExpr* EnclosingCall(ast::File* file, std::string_view text, std::int64_t offset) {
  ast::CallExpr* best = nullptr;
  std::int64_t bestWidth = 0;
  ast::EachNode(file, [&](ast::Node* n) {
    auto* call = ast::As<ast::CallExpr>(n);
    if (call == nullptr) return;
    const token::Span s = call->NodeSpan();
    // The cheap test first: most calls do not reach the cursor.
    if (s.Start >= offset || s.End < offset) return;
    const std::int64_t width = s.End - s.Start;
    if (best != nullptr && width >= bestWidth) return;
    const std::int64_t open = CallArgsOpen(text, *call);
    if (open == -1 || open >= offset) return;
    best = call;
    bestWidth = width;
  });
  return best;
}

int ActiveParameter(std::string_view text, std::int64_t open, std::int64_t offset, int count) {
  if (open < 0 || open >= static_cast<std::int64_t>(text.size())) return 0;
  const std::int64_t end = std::min<std::int64_t>(offset, static_cast<std::int64_t>(text.size()));
  int depth = 0;
  int commas = 0;
  for (std::int64_t i = open + 1; i < end; ++i) {
    switch (text[static_cast<std::size_t>(i)]) {
      case '(':
      case '[':
      case '{':
        ++depth;
        break;
      case ')':
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      case ',':
        if (depth == 0) ++commas;
        break;
      default:
        break;
    }
  }
  if (count >= 1 && commas >= count) return count - 1;
  return commas;
}

}  // namespace osk::lsp
