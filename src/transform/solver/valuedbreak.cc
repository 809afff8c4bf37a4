// Blocks that hold a break with a value, which lowering gives a result slot.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "visitor/visitor.h"

namespace osk::solver {

namespace {

// One walk over a file: a break with a value marks every block that encloses it, out to the
// nearest enclosing function literal, whatever loop or label the break leaves.
class ValuedBreakFinder : public visitor::Visitor {
 public:
  // The marked blocks, by their place in the walk.
  std::vector<std::pair<std::size_t, ast::Block*>> marked;

  bool Pre(ast::Node* n) override {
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
    return true;
  }
  void Post(ast::Node* n) override {
    if (n->kind == ast::NodeKind::Block || n->kind == ast::NodeKind::ArrowExpr) open_.pop_back();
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
      marked.emplace_back(it->order, it->block);
    }
  }

  std::vector<Open> open_;
  std::size_t seen_ = 0;
};

}  // namespace

void Analyzer::recordValuedBreaks() {
  for (ast::File* f : programFiles()) {
    ValuedBreakFinder v;
    visitor::Walk(v, f);
    // Recorded in the order the blocks begin.
    std::sort(v.marked.begin(), v.marked.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [order, block] : v.marked) ctx->BlockHasValuedBreak.insert(block);
  }
}

}  // namespace osk::solver
