// Blocks that hold a break with a value, which lowering gives a result slot.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

// A break with a value marks every block that encloses it, out to the nearest enclosing
// function literal, whatever loop or label the break leaves.
class ValuedBreakFinder : public Analyzer::SyntaxWalker {
 public:
  // Records into the context, or lists in out.
  explicit ValuedBreakFinder(transform::Context* ctx, std::vector<ast::Block*>* out = nullptr)
      : ctx_(ctx), out_(out) {}

  Kinds Wants() const override {
    return Kinds::Of({ast::NodeKind::Block, ast::NodeKind::ArrowExpr, ast::NodeKind::BreakStmt},
                     {ast::NodeKind::Block, ast::NodeKind::ArrowExpr});
  }
  void Pre(ast::Node* n) override {
    switch (n->kind) {
      case ast::NodeKind::Block:
        open_.push_back({static_cast<ast::Block*>(n), seen_++, false});
        break;
      case ast::NodeKind::ArrowExpr:
        open_.push_back({});  // blocks outside a function literal hold none of its breaks
        break;
      case ast::NodeKind::BreakStmt:
        if (static_cast<ast::BreakStmt*>(n)->Value) mark();
        break;
      default:
        break;
    }
  }
  void Post(ast::Node* n) override {
    if (n->kind == ast::NodeKind::Block || n->kind == ast::NodeKind::ArrowExpr) open_.pop_back();
  }
  // Recorded in the order the blocks begin.
  void Finish() override {
    std::sort(marked_.begin(), marked_.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [order, block] : marked_) {
      if (out_ != nullptr) {
        out_->push_back(block);
      } else {
        ctx_->BlockHasValuedBreak.insert(block);
      }
    }
  }

 private:
  struct Open {
    ast::Block* block = nullptr;  // none: a function literal
    std::size_t order = 0;
    bool marked = false;
  };

  // A marked block's enclosing blocks are marked already: the marking stops there.
  void mark() {
    for (auto it = open_.rbegin(); it != open_.rend() && it->block != nullptr && !it->marked;
         ++it) {
      it->marked = true;
      marked_.emplace_back(it->order, it->block);
    }
  }

  transform::Context* ctx_;
  std::vector<ast::Block*>* out_;
  std::vector<Open> open_;
  std::size_t seen_ = 0;                                     // blocks met, every file's included
  std::vector<std::pair<std::size_t, ast::Block*>> marked_;  // by their place in the walk
};

}  // namespace

std::unique_ptr<Analyzer::SyntaxWalker> Analyzer::valuedBreakWalker() {
  return std::make_unique<ValuedBreakFinder>(ctx);
}

std::unique_ptr<Analyzer::SyntaxWalker> Analyzer::valuedBreakWalker(std::vector<ast::Block*>& out) {
  return std::make_unique<ValuedBreakFinder>(nullptr, &out);
}

void Analyzer::recordValuedBreaks() { walkSyntax(programFiles(), *valuedBreakWalker()); }

}  // namespace osk::solver
