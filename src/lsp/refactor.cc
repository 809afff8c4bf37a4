// Extract variable, extract function and inline variable over the document's syntax tree, its
// symbols and the recorded types. Each test that fails ends in no action of that kind.
#include "lsp/refactor.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "ast/tree.h"
#include "lsp/codeaction_impl.h"
#include "lsp/compiled.h"
#include "lsp/decl_type.h"
#include "lsp/positions.h"
#include "lsp/rename.h"
#include "transform/context.h"
#include "transform/query/engine.h"

namespace osk::lsp {
namespace {

constexpr std::string_view kFreshBase = "extracted";
constexpr std::string_view kRenameCommand = "osk.renameAfterExtract";

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool allBlank(std::string_view s) { return std::all_of(s.begin(), s.end(), isBlank); }

bool within(token::Span inner, token::Span outer) {
  return outer.Start <= inner.Start && inner.End <= outer.End;
}

std::int64_t spanLen(token::Span s) { return s.End - s.Start; }

// The run of blanks and tabs that starts the line holding the offset.
std::string_view indentationAt(std::string_view text, std::int64_t offset) {
  const std::size_t from = static_cast<std::size_t>(lineStart(text, offset));
  std::size_t to = from;
  while (to < text.size() && isBlank(text[to])) ++to;
  return text.substr(from, to - from);
}

// What the refactorings of one request read: the document's file, its source in the program
// (which the tree's spans index) and the selection.
class Refactorer {
 public:
  explicit Refactorer(const ActionRequest& req)
      : req_(req), ctx_(req.C.Ctx()), eng_(req.C.Eng()), source_(sourceOf(req)) {}

  std::optional<CodeAction> extractVariable() const;
  std::optional<CodeAction> extractFunction() const;
  std::optional<CodeAction> inlineVariable() const;

 private:
  static std::string_view sourceOf(const ActionRequest& req) {
    const auto s = req.C.Ctx().Sources.find(req.File);
    return s == req.C.Ctx().Sources.end() ? std::string_view() : s->second.str();
  }

  // The block of the file with the shortest non-empty span that holds the offset; the first in
  // pre-order among equals.
  ast::Block* enclosingBlock(std::int64_t offset) const {
    ast::Block* best = nullptr;
    ast::EachNode(req_.File, [&](ast::Node* n) {
      auto* b = ast::As<ast::Block>(n);
      if (b == nullptr || b->Span.Start >= b->Span.End || offset < b->Span.Start ||
          offset >= b->Span.End) {
        return;
      }
      if (best == nullptr || spanLen(b->Span) < spanLen(best->Span)) best = b;
    });
    return best;
  }

  // The expression, other than a plain name, whose span is exactly the selection; the last in
  // pre-order when several are.
  ast::Node* selectedExpr() const {
    ast::Node* found = nullptr;
    ast::EachNode(req_.File, [&](ast::Node* n) {
      if ((ast::FamiliesOf(n->kind) & ast::kFamExpr) == 0 || n->kind == ast::NodeKind::Ident)
        return;
      if (n->Span.Start == req_.Start && n->Span.End == req_.End) found = n;
    });
    return found;
  }

  std::set<std::string, std::less<>> visibleNames(std::int64_t offset) const {
    std::set<std::string, std::less<>> out;
    if (const transform::Scope* scope = eng_.ScopeAt(req_.File, offset)) {
      for (const transform::Symbol* s : scope->VisibleNames()) out.emplace(s->Name);
    }
    return out;
  }

  transform::Symbol* symbolOf(const ast::Node* n) const {
    const std::optional<transform::Symbol*> s = ctx_.Symbols.Of.Find(n);
    return s ? *s : nullptr;
  }

  // Whether a declaring node lies in the document's file within the span.
  bool declaredWithin(const ast::Node* decl, token::Span span) const {
    return decl != nullptr && ctx_.FileOfNode(decl) == req_.File && within(decl->NodeSpan(), span);
  }

  // The declared type of a declaring node as source text: its recorded type, else (for a value
  // declaration) the type of its annotation or value; "" when none was recorded.
  std::string typeText(const ast::Node* decl) const {
    intern::Index t = eng_.TypeOf(decl);
    if (t == intern::Index{}) t = TypeOfDecl(eng_, decl);
    return t == intern::Index{} ? std::string() : intern::FormatSugar(ctx_.Pool, t);
  }

  Range rangeOf(token::Span s) const { return LSPRange(req_.Lines, s); }

  bool hasValue(const ast::Node* expr) const {
    const intern::Index t = eng_.TypeOf(expr);
    if (t == intern::Index{}) return false;
    const auto* p = ctx_.Pool.Get(t).As<intern::PrimitiveType>();
    return p == nullptr || p->Kind != intern::PrimVoid;
  }

  const ActionRequest& req_;
  const transform::Context& ctx_;
  query::Engine& eng_;
  std::string_view source_;
};

// Whether the expression is evaluated only on some paths through the statement (or later, or
// more than once): the right operand of `&&` or `||`, the default of a catch, the expression
// body of a switch arm, the body of a function literal, the condition of a loop, the else branch
// of an `if`. Taking it out in front of the statement would change when it runs.
bool conditionallyEvaluated(ast::Node* stmt, const ast::Node* expr) {
  const token::Span e = expr->NodeSpan();
  bool conditional = false;
  const auto in = [&](ast::Node* part) {
    if (part != nullptr && within(e, part->NodeSpan())) conditional = true;
  };
  ast::EachNode(stmt, [&](ast::Node* n) {
    if (n == expr || conditional) return;
    switch (n->kind) {
      case ast::NodeKind::BinaryExpr: {
        const auto* b = static_cast<ast::BinaryExpr*>(n);
        if (b->Op == token::Kind::AmpAmp || b->Op == token::Kind::PipePipe) in(b->RHS.get());
        break;
      }
      case ast::NodeKind::CatchExpr:
        in(static_cast<ast::CatchExpr*>(n)->Default.get());
        break;
      case ast::NodeKind::Arm: {
        ast::Node* body = static_cast<ast::Arm*>(n)->Body.get();
        if (ast::As<ast::ExprStmt>(body) != nullptr) in(body);
        break;
      }
      case ast::NodeKind::ArrowExpr:
        in(static_cast<ast::ArrowExpr*>(n)->Body.get());
        break;
      case ast::NodeKind::ForStmt:
        in(static_cast<ast::ForStmt*>(n)->Cond.get());
        break;
      case ast::NodeKind::IfStmt:
        in(static_cast<ast::IfStmt*>(n)->Else.get());
        break;
      default:
        break;
    }
  });
  return conditional;
}

std::optional<CodeAction> Refactorer::extractVariable() const {
  if (req_.Start >= req_.End) return std::nullopt;
  ast::Node* expr = selectedExpr();
  ast::Block* block = enclosingBlock(req_.Start);
  if (expr == nullptr || block == nullptr) return std::nullopt;
  ast::Node* stmt = nullptr;
  for (ast::Stmt s : block->Stmts) {
    if (s && within(expr->NodeSpan(), s->NodeSpan())) {
      stmt = s.get();
      break;
    }
  }
  if (stmt == nullptr || stmt->kind == ast::NodeKind::DeferStmt) return std::nullopt;
  // An expression that is its whole statement (an `if` or `switch` statement, a call whose
  // result is dropped) has no value to keep: taking it into a constant would break it.
  if (stmt->NodeSpan() == expr->NodeSpan()) return std::nullopt;
  if (conditionallyEvaluated(stmt, expr)) return std::nullopt;
  // A constant needs a value: an expression without one (an `if` without `else` standing as a
  // statement, a call of a function returning nothing) stays where it is.
  if (!hasValue(expr)) return std::nullopt;
  // The new constant goes on a line of its own before the statement's line, so that line must
  // begin with the statement.
  const std::string_view text = req_.Text;
  const std::int64_t at = lineStart(text, stmt->Span.Start);
  if (!allBlank(text.substr(at, stmt->Span.Start - at))) return std::nullopt;
  if (expr->Span.End > static_cast<std::int64_t>(source_.size())) return std::nullopt;

  const std::string name = FreshName(kFreshBase, visibleNames(req_.Start));
  const std::string_view value = source_.substr(expr->Span.Start, spanLen(expr->NodeSpan()));
  std::string decl = std::string(indentationAt(text, at));
  decl += "con " + name + " = " + std::string(value) + "\n";
  Position rename = LSPPosition(req_.Lines, expr->Span.Start);
  rename.Line += std::count(decl.begin(), decl.end(), '\n');
  const Position insertAt = LSPPosition(req_.Lines, at);

  CodeAction a;
  a.Title = "Extract variable: " + name;
  a.Kind = "refactor.extract";
  a.Edit = documentEdit(
      req_, {{{insertAt, insertAt}, std::move(decl)}, {rangeOf(expr->NodeSpan()), name}});
  a.Command = Command{"Rename extracted variable", std::string(kRenameCommand), {req_.URI, rename}};
  return a;
}

std::optional<CodeAction> Refactorer::extractFunction() const {
  if (req_.Start >= req_.End) return std::nullopt;
  ast::Block* block = enclosingBlock(req_.Start);
  if (block == nullptr) return std::nullopt;
  std::vector<ast::Node*> stmts;
  for (ast::Stmt s : block->Stmts) {
    if (s && req_.Start <= s->Span.Start && s->Span.End <= req_.End) stmts.push_back(s.get());
  }
  if (stmts.empty()) return std::nullopt;
  const token::Span sel{stmts.front()->Span.Start, stmts.back()->Span.End};
  if (block->ValueBlock && !block->Stmts.empty() &&
      stmts.back() == block->Stmts[block->Stmts.size() - 1].get()) {
    return std::nullopt;
  }

  // Control that leaves the selection, or needs the enclosing function's frame, stays there.
  bool leaves = false;
  for (ast::Node* s : stmts) {
    ast::EachNode(s, [&](ast::Node* n) {
      switch (n->kind) {
        case ast::NodeKind::RecoverStmt:
        case ast::NodeKind::DeferStmt:
        case ast::NodeKind::ReturnStmt:
        case ast::NodeKind::ContinueStmt:
        case ast::NodeKind::BreakStmt:
          leaves = true;
          break;
        case ast::NodeKind::CatchExpr:
          if (static_cast<ast::CatchExpr*>(n)->Form == ast::CPropagate) leaves = true;
          break;
        default:
          break;
      }
    });
  }
  if (leaves) return std::nullopt;

  // A name declared in the selection and used after it would be lost.
  bool usedAfter = false;
  ast::EachNode(req_.File, [&](ast::Node* n) {
    if (usedAfter || n->kind != ast::NodeKind::Ident || n->Span.Start < sel.End) return;
    const transform::Symbol* s = symbolOf(n);
    if (s != nullptr && declaredWithin(s->Decl, sel)) usedAfter = true;
  });
  if (usedAfter) return std::nullopt;

  // An assignment to a binding declared outside would change a copy in the new function.
  bool assignsOutside = false;
  for (ast::Node* s : stmts) {
    ast::EachNode(s, [&](ast::Node* n) {
      const auto* assign = ast::As<ast::AssignStmt>(n);
      if (assign == nullptr || !assign->LHS) return;
      ast::Node* leftmost = nullptr;
      ast::EachNode(assign->LHS.get(), [&](ast::Node* m) {
        if (m->kind == ast::NodeKind::Ident &&
            (leftmost == nullptr || m->Span.Start < leftmost->Span.Start)) {
          leftmost = m;
        }
      });
      const transform::Symbol* sym = symbolOf(leftmost);
      if (sym == nullptr) return;
      const bool binding = sym->Kind == transform::SymGlobal || sym->Kind == transform::SymLocal ||
                           sym->Kind == transform::SymParam;
      if (binding && !declaredWithin(sym->Decl, sel)) assignsOutside = true;
    });
  }
  if (assignsOutside) return std::nullopt;

  // The parameters: every outer local, parameter or loop variable the selection reads, once, in
  // order of first use.
  std::vector<std::pair<std::string, std::string>> params;  // name, type text
  std::set<std::string, std::less<>> taken;
  for (ast::Node* s : stmts) {
    ast::EachNode(s, [&](ast::Node* n) {
      if (n->kind != ast::NodeKind::Ident) return;
      const transform::Symbol* sym = symbolOf(n);
      if (sym == nullptr || declaredWithin(sym->Decl, sel)) return;
      if (sym->Kind != transform::SymLocal && sym->Kind != transform::SymParam &&
          sym->Kind != transform::SymForVar) {
        return;
      }
      if (!taken.emplace(sym->Name).second) return;
      std::string t = typeText(sym->Decl);
      // A parameter's type is recorded on its annotation; a loop variable's only where it is
      // used, and the argument passed is that use.
      if (const auto* p = ast::As<ast::Param>(sym->Decl); t.empty() && p != nullptr && p->Type) {
        t = typeText(p->Type.get());
      }
      if (t.empty()) t = typeText(n);
      params.emplace_back(std::string(sym->Name), std::move(t));
    });
  }

  const ast::ValueDecl* top = nullptr;
  for (ast::Decl d : req_.File->Decls) {
    auto* vd = ast::As<ast::ValueDecl>(d);
    if (vd == nullptr || !within(block->NodeSpan(), vd->NodeSpan())) continue;
    if (top == nullptr || spanLen(vd->NodeSpan()) < spanLen(top->NodeSpan())) top = vd;
  }
  if (top == nullptr) return std::nullopt;
  if (const auto* arrow = ast::As<ast::ArrowExpr>(top->Value)) {
    if (!arrow->RecvTypeParams.empty()) return std::nullopt;
    for (const ast::Param& p : arrow->Params) {
      const auto* t = ast::As<ast::Ident>(p.Type);
      if (p.Known && t != nullptr && t->Name == "type") return std::nullopt;
    }
  }

  const std::string name = FreshName(kFreshBase, visibleNames(req_.Start));
  std::string paramList;
  std::string args;
  for (const auto& [n, t] : params) {
    if (t.empty()) return std::nullopt;
    paramList += (paramList.empty() ? "" : ", ") + n + ": " + t;
    args += (args.empty() ? "" : ", ") + n;
  }
  if (sel.End > static_cast<std::int64_t>(source_.size())) return std::nullopt;
  const std::string body =
      IndentBlock(source_.substr(sel.Start, spanLen(sel)), indentationAt(req_.Text, sel.Start));
  const Position after = LSPPosition(req_.Lines, top->Span.End);

  CodeAction a;
  a.Title = "Extract function: " + name;
  a.Kind = "refactor.extract";
  a.Edit = documentEdit(
      req_, {{{after, after}, "\nfn " + name + "(" + paramList + ") {\n" + body + "\n}\n"},
             {rangeOf(sel), name + "(" + args + ")"}});
  a.Command = Command{"Rename extracted function",
                      std::string(kRenameCommand),
                      {req_.URI, LSPPosition(req_.Lines, sel.Start)}};
  return a;
}

std::optional<CodeAction> Refactorer::inlineVariable() const {
  ast::Node* node = req_.C.NodeAt(req_.URI, req_.Start);
  if (node == nullptr) return std::nullopt;
  const std::optional<NamedSymbol> sym = SymbolUnder(req_.C, node, req_.Start);
  if (!sym) return std::nullopt;
  const auto* decl = ast::As<ast::ValueDecl>(sym->Decl);
  if (decl == nullptr || decl->Kind != ast::DeclCon || !decl->Value || decl->Pattern) {
    return std::nullopt;
  }
  // An exported constant may have users beyond this program; one of another file would be
  // edited through this document's text.
  if (decl->Exported || ctx_.FileOfNode(decl) != req_.File ||
      ctx_.FilePackage.find(req_.File) != ctx_.FilePackage.end()) {
    return std::nullopt;
  }
  const std::vector<query::Reference> refs = eng_.ReferenceSet(decl->NodeID());
  if (refs.size() != 2) return std::nullopt;
  const query::Reference* use = nullptr;
  bool hasDecl = false;
  for (const query::Reference& r : refs) {
    if (r.ID == decl->NodeID()) {
      hasDecl = true;
    } else {
      use = &r;
    }
  }
  if (!hasDecl || use == nullptr || req_.C.IsAssignTarget(use->ID)) return std::nullopt;
  const ast::Node* useNode = eng_.Node(use->ID);
  if (useNode == nullptr || ctx_.FileOfNode(useNode) != req_.File) return std::nullopt;
  const token::Span value = decl->Value->NodeSpan();
  if (value.End > static_cast<std::int64_t>(source_.size())) return std::nullopt;

  // The declaration goes with its whole line, which must hold nothing else (a comment after it
  // may go with it).
  const std::string_view text = req_.Text;
  const std::int64_t from = lineStart(text, decl->Span.Start);
  if (!allBlank(text.substr(from, decl->Span.Start - from))) return std::nullopt;
  std::size_t nl = text.find('\n', static_cast<std::size_t>(decl->Span.End));
  std::string_view rest = text.substr(
      decl->Span.End, nl == std::string_view::npos ? std::string_view::npos : nl - decl->Span.End);
  while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
  if (!rest.empty() && !rest.starts_with("//")) return std::nullopt;
  const std::int64_t to = nl == std::string_view::npos ? static_cast<std::int64_t>(text.size())
                                                       : static_cast<std::int64_t>(nl) + 1;
  if (use->Span.End > from && use->Span.Start < to) return std::nullopt;

  const std::string replacement =
      "(" + std::string(source_.substr(value.Start, spanLen(value))) + ")";
  std::vector<TextEdit> edits;
  for (const query::Reference& r : refs) {
    if (r.ID == decl->NodeID()) {
      edits.push_back({rangeOf({from, to}), ""});
    } else {
      edits.push_back({rangeOf(r.Span), replacement});
    }
  }
  CodeAction a;
  a.Title = "Inline variable: " + std::string(decl->Name);
  a.Kind = "refactor.inline";
  a.Edit = documentEdit(req_, std::move(edits));
  return a;
}

}  // namespace

std::string FreshName(std::string_view base, const std::set<std::string, std::less<>>& taken) {
  if (!taken.contains(base)) return std::string(base);
  for (std::size_t i = 1;; ++i) {
    std::string name = std::string(base) + std::to_string(i);
    if (!taken.contains(name)) return name;
  }
}

std::string IndentBlock(std::string_view text, std::string_view indent) {
  const std::size_t nl = text.find('\n');
  const std::string_view first = text.substr(0, nl);
  const bool blank = std::all_of(first.begin(), first.end(), isSpace);
  return blank ? std::string(text) : std::string(indent) + std::string(text);
}

std::vector<CodeAction> refactorActions(const ActionRequest& req) {
  std::vector<CodeAction> out;
  if (req.C.Ctx().FilePackage.find(req.File) != req.C.Ctx().FilePackage.end()) return out;
  const Refactorer r(req);
  if (auto a = r.extractVariable()) out.push_back(std::move(*a));
  if (auto a = r.extractFunction()) out.push_back(std::move(*a));
  if (auto a = r.inlineVariable()) out.push_back(std::move(*a));
  return out;
}

}  // namespace osk::lsp
