// Missing returns, bare returns in typed functions and unreachable code, over every top-level
// function before the checker walk. Termination is the terminate package's judgement: missing
// returns count only the taken branch of an `if` whose condition the solver knows, unreachable
// code does not (the solver has already marked the statements such a branch cuts off as dead).
#include <optional>
#include <vector>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/terminate/terminate.h"
#include "transform/validate/validate_impl.h"

namespace osk::validate {
namespace {

using transform::Context;

// Reports `return` without a value; function literals inside have returns of their own.
class bareReturnChecker final : public visitor::Visitor {
 public:
  explicit bareReturnChecker(Context& ctx) : ctx_(ctx) {}

  bool Pre(ast::Node* n) override {
    if (n->kind == ast::NodeKind::ArrowExpr) return false;
    if (auto* r = ast::As<ast::ReturnStmt>(n); r != nullptr && !r->Value) {
      ctx_.Diag(transform::BareReturnInTypedFn(transform::DiagBase{r->Span}));
    }
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  Context& ctx_;
};

class returnsChecker {
 public:
  returnsChecker(Context& ctx, const deadNodes& dead)
      : ctx_(ctx),
        dead_(dead),
        withKnown_(&ctx,
                   [&ctx](const ast::IfStmt* s) -> std::optional<bool> {
                     if (s->NodeID() == 0) return std::nullopt;
                     auto it = ctx.KnownConds.find(s->NodeID());
                     if (it == ctx.KnownConds.end()) return std::nullopt;
                     return it->second;
                   }),
        plain_(&ctx) {}

  const terminate::Terminator& withKnown() const { return withKnown_; }

  // One report per block, at the first statement after one that cannot complete. Recursion
  // follows the statement nesting, which the parser bounds.
  void flagUnreachable(ast::Block* b) {
    if (b == nullptr) return;
    for (std::size_t i = 0; i < b->Stmts.size(); ++i) {
      // The statements of a block lie apart in memory, each after the nodes below it; asking
      // for the next ones early overlaps their misses with the work on this one.
      if (i + 2 < b->Stmts.size()) __builtin_prefetch(b->Stmts[i + 2].get());
      ast::Stmt s = b->Stmts[i];
      if (!dead_.contains(s.get())) descend(s);
      if (plain_.Terminates(s) && i + 1 < b->Stmts.size()) {
        ctx_.Diag(transform::UnreachableCode(transform::DiagBase{b->Stmts[i + 1]->Span}));
        return;
      }
    }
  }

 private:
  void descend(ast::Stmt s) {
    if (auto* is = ast::As<ast::IfStmt>(s)) {
      if (!dead_.contains(is->Then)) flagUnreachable(is->Then);
      if (auto* eb = ast::As<ast::Block>(is->Else); eb != nullptr && !dead_.contains(eb)) {
        flagUnreachable(eb);
      } else if (auto* ei = ast::As<ast::IfStmt>(is->Else); ei != nullptr && !dead_.contains(ei)) {
        flagUnreachable(ei->Then);  // the else branch of an `else if` is not entered
      }
    } else if (auto* f = ast::As<ast::ForStmt>(s)) {
      flagUnreachable(f->Body);
    } else if (auto* fi = ast::As<ast::ForInStmt>(s)) {
      flagUnreachable(fi->Body);
    } else if (auto* blk = ast::As<ast::Block>(s)) {
      flagUnreachable(blk);
    } else if (auto* sw = ast::As<ast::SwitchStmt>(s)) {
      for (ast::Arm& arm : sw->Arms) flagUnreachable(ast::As<ast::Block>(arm.Body));
    }
  }

  Context& ctx_;
  const deadNodes& dead_;
  terminate::Terminator withKnown_;  // for missing returns
  terminate::Terminator plain_;      // for unreachable code
};

void checkReturnsInFn(Context& ctx, const deadNodes& dead, ast::ValueDecl* decl,
                      ast::ArrowExpr* arrow, ast::Block* body) {
  returnsChecker rc(ctx, dead);
  rc.flagUnreachable(body);
  if (declaresNoResult(arrow->Return)) return;
  bareReturnChecker bare(ctx);
  visitor::Walk(bare, body);
  if (rc.withKnown().Terminates(ast::Stmt(body))) return;
  ctx.Diag(transform::MissingReturn(
      transform::DiagBase{decl->NameSpan,
                          {transform::Note(arrow->Return->Span, "return type declared here")}},
      std::string(decl->Name)));
}

}  // namespace

void checkReturns(Context& ctx) {
  const std::vector<ast::File*> files = ctx.Files;
  const deadNodes dead(&ctx.DeadNodes);
  for (ast::File* f : files) {
    if (f == nullptr) continue;
    ctx.WithFile(f, [&] {
      for (ast::Decl d : f->Decls) {
        auto* vd = ast::As<ast::ValueDecl>(d);
        if (vd == nullptr || vd->Kind != ast::DeclType) continue;
        auto* arrow = ast::As<ast::ArrowExpr>(vd->Value);
        if (arrow == nullptr) continue;
        if (auto* body = ast::As<ast::Block>(arrow->Body))
          checkReturnsInFn(ctx, dead, vd, arrow, body);
      }
    });
  }
}

}  // namespace osk::validate
