#include "lsp/signature.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ast/ast.h"
#include "ast/tree.h"
#include "lsp/compiled.h"
#include "lsp/definition.h"
#include "lsp/positions.h"
#include "lsp/session.h"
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

// The name under which a callee is called: a member access's member, an identifier's name.
std::string_view calleeName(ast::Expr callee) {
  if (const auto* f = ast::As<ast::FieldExpr>(callee)) return f->Name;
  if (const auto* id = ast::As<ast::Ident>(callee)) return id->Name;
  return "";
}

// The declaration of the function that name resolution binds the callee to, directly or
// through an import; nullptr for anything else (a parameter holding a function, a method).
const ast::ValueDecl* calleeDecl(const transform::Context& ctx, ast::Expr callee) {
  if (!callee) return nullptr;
  const std::optional<transform::Symbol*> sym = ctx.Symbols.Of.Find(callee.get());
  if (!sym || *sym == nullptr || (*sym)->Decl == nullptr) return nullptr;
  const ast::ValueDecl* d = ast::As<ast::ValueDecl>((*sym)->Decl);
  if (d == nullptr) d = ImportedDecl(ctx, **sym);
  return d != nullptr && ast::As<ast::ArrowExpr>(d->Value) != nullptr ? d : nullptr;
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

std::optional<lsp::SignatureHelp> SignatureHelpAt(const Compiled& c, const std::string& uri,
                                                  const Docs& docs, std::int64_t line,
                                                  std::int64_t character) {
  const std::string text = c.SourceForURI(uri, docs);
  if (text.empty()) return std::nullopt;
  const std::int64_t offset = OffsetAt(text, line, character);
  ast::File* file = c.FileForURI(uri);
  if (file == nullptr) return std::nullopt;
  const ast::CallExpr* call = EnclosingCall(file, text, offset);
  if (call == nullptr) return std::nullopt;
  const ast::ValueDecl* decl = calleeDecl(c.Ctx(), call->Callee);
  if (decl == nullptr) return std::nullopt;
  const auto& arrow = *ast::As<ast::ArrowExpr>(decl->Value);
  const std::string_view name =
      arrow.DeclName.empty() ? calleeName(call->Callee) : arrow.DeclName.view();
  SignatureInformation info = BuildSignature(c.Ctx(), name, arrow, text);
  info.Documentation = std::string(decl->Doc);
  const int count = static_cast<int>(info.Parameters.size());
  lsp::SignatureHelp out;
  out.Signatures.push_back(std::move(info));
  out.ActiveParameter = ActiveParameter(text, CallArgsOpen(text, *call), offset, count);
  return out;
}

std::optional<lsp::SignatureHelp> Session::SignatureHelp(const std::string& uri, const Docs& docs,
                                                         std::int64_t line,
                                                         std::int64_t character) {
  const Served s = Get(uri, docs);
  if (s.C == nullptr) return std::nullopt;
  return SignatureHelpAt(*s.C, uri, docs, line, character);
}

}  // namespace osk::lsp
