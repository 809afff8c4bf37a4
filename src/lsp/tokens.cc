#include "lsp/tokens.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "ast/ast.h"
#include "ast/tree.h"
#include "lsp/compiled.h"
#include "lsp/definition.h"
#include "lsp/positions.h"
#include "lsp/session.h"
#include "token/token.h"
#include "transform/context.h"

namespace osk::lsp {

namespace {

using transform::Symbol;

TokenType classifyDecl(const ast::ValueDecl& d) {
  const ast::Node* v = d.Value.get();
  if (v != nullptr) {
    switch (v->kind) {
      case ast::NodeKind::InterfaceExpr:
      case ast::NodeKind::StructExpr:
      case ast::NodeKind::EnumExpr:
        return TokType;
      case ast::NodeKind::ArrowExpr: {
        // A function that computes a type reads as one.
        auto* ret = ast::As<ast::Ident>(static_cast<const ast::ArrowExpr*>(v)->Return);
        return ret != nullptr && ret->Name == "type" ? TokType : TokFunction;
      }
      default:
        break;
    }
  }
  return d.Kind == ast::DeclType ? TokType : TokVariable;
}

std::optional<TokenType> classifyIdent(const transform::Context& ctx, ast::Ident* id) {
  if (ctx.BareVariant.contains(id)) return TokEnumMember;
  const std::optional<Symbol*> found = ctx.Symbols.Of.Find(id);
  if (!found || *found == nullptr) return std::nullopt;
  const Symbol& s = **found;
  switch (s.Kind) {
    case transform::SymDecl:
    case transform::SymPrimType:
      if (auto* d = ast::As<ast::ValueDecl>(s.Decl)) return classifyDecl(*d);
      return TokType;
    case transform::SymGlobal:
    case transform::SymLocal:
    case transform::SymForVar:
    case transform::SymTarget:
    case transform::SymRecoverReason:
      return TokVariable;
    case transform::SymParam:
      return TokParameter;
    case transform::SymImport:
      if (const ast::ValueDecl* d = ImportedDecl(ctx, s)) return classifyDecl(*d);
      return TokVariable;
    case transform::SymCFn:
    case transform::SymCFnBody:
      return TokFunction;
    case transform::SymCType:
      return TokType;
    default:  // the C namespace, intrinsics and the rest get no colour
      return std::nullopt;
  }
}

// The declaration a call reaches: the instance the analysis chose, else the declaration a
// computed callee names.
const ast::ValueDecl* callTarget(const transform::Context& ctx, ast::CallExpr* call) {
  if (auto it = ctx.CallTargets.find(call); it != ctx.CallTargets.end()) {
    if (it->second != nullptr && it->second->Decl != nullptr) return it->second->Decl;
  }
  if (auto it = ctx.DynCallee.find(call); it != ctx.DynCallee.end()) return it->second;
  return nullptr;
}

// The value declaration an identifier names, directly or through an import.
const ast::ValueDecl* declOfIdent(const transform::Context& ctx, ast::Expr e) {
  auto* id = ast::As<ast::Ident>(e);
  if (id == nullptr) return nullptr;
  const std::optional<Symbol*> found = ctx.Symbols.Of.Find(id);
  if (!found || *found == nullptr) return nullptr;
  if (auto* d = ast::As<ast::ValueDecl>((*found)->Decl)) return d;
  if (ast::As<ast::ImportDecl>((*found)->Decl) != nullptr) return ImportedDecl(ctx, **found);
  return nullptr;
}

// The calls of a file by their callee: a member access is coloured as a function when a call
// through it reaches one. Built once per file, so that each access costs a lookup, not a scan.
using CallsByCallee = std::unordered_map<const ast::Node*, ast::CallExpr*>;

std::optional<TokenType> classifyFieldName(const transform::Context& ctx, ast::FieldExpr* f,
                                           const CallsByCallee& calls) {
  if (f->Name.empty()) return std::nullopt;
  if (ctx.BareVariant.contains(f)) return TokEnumMember;
  if (auto it = calls.find(f); it != calls.end() && callTarget(ctx, it->second) != nullptr) {
    return TokFunction;
  }
  if (const ast::ValueDecl* d = declOfIdent(ctx, f->Subject)) {
    if (ast::As<ast::EnumExpr>(d->Value) != nullptr) return TokEnumMember;
  }
  return TokProperty;
}

// The span holds the name in text. A node that a rewrite made may carry a span of other text
// (the calls a template literal expands into stand at its holes and at the literal itself),
// which gets no token.
bool spelledAt(token::Span s, std::string_view name, std::string_view text) {
  return s.Start >= 0 && s.End <= static_cast<std::int64_t>(text.size()) && s.Start <= s.End &&
         text.substr(s.Start, s.End - s.Start) == name;
}

class collector {
 public:
  explicit collector(std::string_view text) : lines_(std::string(text)) {}

  void add(token::Span s, TokenType t) {
    if (s.Start < 0 || s.End < s.Start) return;
    const token::LineCol a = lines_.Position(s.Start);
    const token::LineCol b = lines_.Position(s.End);
    if (a.Line != b.Line) return;  // tokens never cross lines
    const std::int64_t col = UTF16Column(lines_, s.Start);
    const std::int64_t end = UTF16Column(lines_, s.End);
    if (col >= end) return;
    toks_.push_back(SemTok{static_cast<std::uint32_t>(a.Line - 1), static_cast<std::uint32_t>(col),
                           static_cast<std::uint32_t>(end - col), t});
  }

  std::vector<SemTok> take() {
    std::stable_sort(toks_.begin(), toks_.end(), [](const SemTok& x, const SemTok& y) {
      return x.Line != y.Line ? x.Line < y.Line : x.Col < y.Col;
    });
    // A node copied by a rewrite (the target of a compound assignment, read again) stands where
    // its original does: the same token twice would overlap itself, which clients need not take.
    toks_.erase(std::unique(toks_.begin(), toks_.end()), toks_.end());
    return std::move(toks_);
  }

 private:
  token::LineMap lines_;
  std::vector<SemTok> toks_;
};

}  // namespace

std::vector<SemTok> FileTokens(const transform::Context& ctx, ast::File* file,
                               std::string_view text) {
  CallsByCallee calls;
  ast::EachNode(file, [&](ast::Node* n) {
    if (auto* call = ast::As<ast::CallExpr>(n); call != nullptr && call->Callee) {
      calls.try_emplace(call->Callee.get(), call);
    }
  });
  collector out(text);
  ast::EachNode(file, [&](ast::Node* n) {
    switch (n->kind) {
      case ast::NodeKind::Ident: {
        auto* id = static_cast<ast::Ident*>(n);
        if (!spelledAt(id->NodeSpan(), id->Name, text)) return;
        if (std::optional<TokenType> t = classifyIdent(ctx, id)) out.add(id->NodeSpan(), *t);
        return;
      }
      case ast::NodeKind::FieldExpr: {
        auto* f = static_cast<ast::FieldExpr*>(n);
        if (!spelledAt(f->NameSpan, f->Name, text)) return;
        if (std::optional<TokenType> t = classifyFieldName(ctx, f, calls)) out.add(f->NameSpan, *t);
        return;
      }
      case ast::NodeKind::StructLit:
        for (const ast::StructLitField& field : static_cast<ast::StructLit*>(n)->Fields) {
          if (!field.Name.empty() && spelledAt(field.NameSpan, field.Name, text)) {
            out.add(field.NameSpan, TokProperty);
          }
        }
        return;
      case ast::NodeKind::CallExpr: {
        auto* call = static_cast<ast::CallExpr*>(n);
        if (!ctx.BareVariant.contains(call)) return;
        auto* callee = ast::As<ast::Ident>(call->Callee);
        if (callee != nullptr && spelledAt(callee->NodeSpan(), callee->Name, text))
          out.add(callee->NodeSpan(), TokEnumMember);
        return;
      }
      default:
        return;
    }
  });
  return out.take();
}

std::vector<std::uint32_t> EncodeTokens(const std::vector<SemTok>& toks) {
  std::vector<std::uint32_t> data;
  data.reserve(toks.size() * 5);
  std::uint32_t line = 0;
  std::uint32_t col = 0;
  for (const SemTok& t : toks) {
    data.push_back(t.Line - line);
    data.push_back(t.Line == line ? t.Col - col : t.Col);
    data.push_back(t.Length);
    data.push_back(t.Type);
    data.push_back(0);
    line = t.Line;
    col = t.Col;
  }
  return data;
}

lsp::SemanticTokens SemanticTokensOf(const Compiled& c, const std::string& uri, const Docs& docs) {
  ast::File* file = c.FileForURI(uri);
  if (file == nullptr) return {};
  const std::string text = c.SourceForURI(uri, docs);
  if (text.empty()) return {};
  return lsp::SemanticTokens{EncodeTokens(FileTokens(c.Ctx(), file, text))};
}

std::optional<lsp::SemanticTokens> Session::SemanticTokens(const std::string& uri,
                                                           const Docs& docs) {
  const Served s = Get(uri, docs);
  if (s.C == nullptr) return lsp::SemanticTokens{};
  return SemanticTokensOf(*s.C, uri, docs);
}

}  // namespace osk::lsp
