// Missing returns, bare returns in typed functions and unreachable code, over every top-level
// function after the checker walk, which gathers the bare returns on its way. Termination is the
// terminate package's judgement: missing returns count only the taken branch of an `if` whose
// condition the solver knows, unreachable code does not (the solver has already marked the
// statements such a branch cuts off as dead).
#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/terminate/terminate.h"
#include "transform/validate/validate_impl.h"

namespace osk::validate {
namespace {

using transform::Context;

// Reports `return` without a value; function literals inside have returns of their own. For a
// body the checker walk did not go through whole.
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

void checkReturnsInFn(Context& ctx, const deadNodes& dead, const fnBody& fn) {
  returnsChecker rc(ctx, dead);
  rc.flagUnreachable(fn.body);
  if (!fn.typed) return;
  if (fn.walked) {
    for (const ast::ReturnStmt* r : fn.bare)
      ctx.Diag(transform::BareReturnInTypedFn(transform::DiagBase{r->Span}));
  } else {
    bareReturnChecker bare(ctx);
    visitor::Walk(bare, fn.body);
  }
  if (rc.withKnown().Terminates(ast::Stmt(fn.body))) return;
  ctx.Diag(transform::MissingReturn(
      transform::DiagBase{fn.decl->NameSpan,
                          {transform::Note(fn.arrow->Return->Span, "return type declared here")}},
      std::string(fn.decl->Name)));
}

}  // namespace

fnBodies topLevelFns(const Context& ctx, std::span<ast::File* const> files) {
  fnBodies out(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i] == nullptr) continue;
    for (ast::Decl d : files[i]->Decls) {
      auto* vd = ast::As<ast::ValueDecl>(d);
      if (vd == nullptr || vd->Kind != ast::DeclType) continue;
      auto* arrow = ast::As<ast::ArrowExpr>(vd->Value);
      if (arrow == nullptr) continue;
      if (auto* body = ast::As<ast::Block>(arrow->Body))
        out[i].push_back(fnBody{vd, arrow, body, !declaresNoResult(ctx, arrow->Return)});
    }
  }
  return out;
}

bareReturnCollector::bareReturnCollector(std::vector<fnBody>& fns) : fns_(fns) {
  for (std::size_t i = 0; i < fns_.size(); ++i) {
    if (fns_[i].typed) byBody_.emplace_back(fns_[i].body, i);
  }
  std::ranges::sort(byBody_);
}

KindSet bareReturnCollector::kinds() {
  return kindsOf({ast::NodeKind::Block, ast::NodeKind::ArrowExpr, ast::NodeKind::ReturnStmt});
}

bool bareReturnCollector::Pre(ast::Node* n) {
  switch (n->kind) {
    case ast::NodeKind::Block:
      // Typed bodies are few among blocks, and only blocks outside them are looked up.
      if (active_ == nullptr) {
        const auto it = std::ranges::lower_bound(byBody_, n, std::less<>{},
                                                 [](const auto& e) { return e.first; });
        if (it != byBody_.end() && it->first == n) {
          active_ = &fns_[it->second];
          active_->bare.clear();
          whole_ = true;
        }
      }
      return true;
    case ast::NodeKind::ArrowExpr:
      return active_ == nullptr;  // a nested function literal's returns are its own
    case ast::NodeKind::ReturnStmt:
      if (auto* r = static_cast<ast::ReturnStmt*>(n); active_ != nullptr && !r->Value)
        active_->bare.push_back(r);
      return true;
    default:
      return true;
  }
}

void bareReturnCollector::Post(ast::Node* n) {
  if (active_ != nullptr && n == active_->body) {
    active_->walked = whole_;
    active_ = nullptr;
  }
}

void bareReturnCollector::Skipped(const ast::Node*) {
  if (active_ != nullptr) whole_ = false;
}

void checkReturns(Context& ctx, std::span<ast::File* const> files, const fnBodies& fns) {
  const deadNodes dead(&ctx.DeadNodes);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i] == nullptr) continue;
    ctx.WithFile(files[i], [&] {
      for (const fnBody& fn : fns[i]) checkReturnsInFn(ctx, dead, fn);
    });
  }
}

}  // namespace osk::validate
