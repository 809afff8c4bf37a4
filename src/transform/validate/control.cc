// Control-flow checks: an else-less `if` where a value is needed, and `break` / `continue`
// without a target they may leave. The first reads the walk's path; the second keeps a stack
// that mirrors the walk, so it relies on the walk pairing every Pre with its Post.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/validate/validate_impl.h"

namespace osk::validate {
namespace {

using transform::Context;

class ifExprChecker final : public pathChecker {
 public:
  explicit ifExprChecker(Context& ctx) : ctx_(ctx) {}

  bool Pre(ast::Node* n) override {
    if (auto* s = ast::As<ast::IfStmt>(n);
        s != nullptr && !s->Else && !knownTrue(s) && valuePosition(s, std::ssize(*path_) - 1)) {
      ctx_.Diag(transform::IfExprNeedsElse(transform::DiagBase{s->Span}));
    }
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  bool knownTrue(const ast::IfStmt* s) const {
    if (s->NodeID() == 0) return false;
    auto it = ctx_.KnownConds.find(s->NodeID());
    return it != ctx_.KnownConds.end() && it->second;
  }

  // Whether the node, whose parent is the path's entry i, stands where a value is needed. An
  // `else if` inherits the position of its chain.
  bool valuePosition(const ast::Node* n, std::ptrdiff_t i) const {
    for (; i >= 0; --i) {
      const ast::Node* enc = (*path_)[static_cast<std::size_t>(i)];
      switch (enc->kind) {
        case ast::NodeKind::Block:
        case ast::NodeKind::ExprStmt:
        case ast::NodeKind::BlockStmt:
        case ast::NodeKind::DeferStmt:
        case ast::NodeKind::RecoverStmt:
        case ast::NodeKind::Arm:
          return false;
        case ast::NodeKind::IfStmt: {
          const auto* s = static_cast<const ast::IfStmt*>(enc);
          if (s->Else.get() != n) return true;
          n = enc;
          continue;
        }
        case ast::NodeKind::ArrowExpr: {
          const auto* a = static_cast<const ast::ArrowExpr*>(enc);
          if (a->Body.get() == n) return !declaresNoResult(ctx_, a->Return);
          return true;
        }
        default:
          return true;
      }
    }
    return false;
  }

  Context& ctx_;
};

struct jumpTarget {
  std::string_view label;  // without the '#'; empty when the construct has none
  bool isLoop = false;
  bool valued = false;  // a value block: only a valued `break` leaves it
};

class loopJumpChecker final : public Checker {
 public:
  explicit loopJumpChecker(Context& ctx) : ctx_(ctx) {}

  bool Pre(ast::Node* n) override {
    switch (n->kind) {
      case ast::NodeKind::ForStmt:
        targets_.push_back({static_cast<ast::ForStmt*>(n)->Label, true, false});
        break;
      case ast::NodeKind::ForInStmt:
        targets_.push_back({static_cast<ast::ForInStmt*>(n)->Label, true, false});
        break;
      case ast::NodeKind::Block:
        if (auto* b = static_cast<ast::Block*>(n); b->ValueBlock) {
          targets_.push_back({b->Label, false, true});
        }
        break;
      case ast::NodeKind::BlockStmt:
        targets_.push_back({static_cast<ast::BlockStmt*>(n)->Label, false, false});
        break;
      case ast::NodeKind::DeferStmt:
      case ast::NodeKind::RecoverStmt:
      case ast::NodeKind::ArrowExpr:
        // No jump inside reaches a target outside.
        saved_.push_back(std::move(targets_));
        targets_.clear();
        break;
      case ast::NodeKind::ContinueStmt: {
        auto* c = static_cast<ast::ContinueStmt*>(n);
        check(c->Span, "continue", c->Label);
        break;
      }
      case ast::NodeKind::BreakStmt: {
        auto* b = static_cast<ast::BreakStmt*>(n);
        if (b->Value) {
          checkValued(b);
        } else {
          check(b->Span, "break", b->Label);
        }
        break;
      }
      default:
        break;
    }
    return true;
  }

  void Post(ast::Node* n) override {
    switch (n->kind) {
      case ast::NodeKind::ForStmt:
      case ast::NodeKind::ForInStmt:
      case ast::NodeKind::BlockStmt:
        targets_.pop_back();
        break;
      case ast::NodeKind::Block:
        if (static_cast<ast::Block*>(n)->ValueBlock) targets_.pop_back();
        break;
      case ast::NodeKind::DeferStmt:
      case ast::NodeKind::RecoverStmt:
      case ast::NodeKind::ArrowExpr:
        targets_ = std::move(saved_.back());
        saved_.pop_back();
        break;
      default:
        break;
    }
  }

 private:
  // A plain jump may leave a loop, or (a `break`) any block statement; never a value block.
  void check(token::Span span, std::string_view word, std::string_view label) {
    const bool isBreak = word == "break";
    for (const jumpTarget& t : targets_) {
      if (t.valued || !(t.isLoop || isBreak)) continue;
      if (label.empty() || t.label == label) return;
    }
    ctx_.Diag(transform::LoopJumpOutsideLoop(transform::DiagBase{span}, std::string(word),
                                             std::string(label)));
  }

  void checkValued(const ast::BreakStmt* b) {
    for (const jumpTarget& t : targets_) {
      if (t.valued && (b->Label.empty() || t.label == b->Label)) return;
    }
    ctx_.Diag(transform::BreakValueTarget(transform::DiagBase{b->Span}, std::string(b->Label)));
  }

  Context& ctx_;
  std::vector<jumpTarget> targets_;
  std::vector<std::vector<jumpTarget>> saved_;  // the targets outside each enclosing function
                                                // literal, defer or recover body
};

}  // namespace

std::unique_ptr<Checker> newIfExprChecker(Context& ctx, ast::File*) {
  return std::make_unique<ifExprChecker>(ctx);
}

std::unique_ptr<Checker> newLoopJumpChecker(Context& ctx, ast::File*) {
  return std::make_unique<loopJumpChecker>(ctx);
}

}  // namespace osk::validate
