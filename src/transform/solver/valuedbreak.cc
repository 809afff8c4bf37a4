// Blocks that hold a break with a value, which lowering gives a result slot.
#include "ast/ast.h"
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "visitor/visitor.h"

namespace osk::solver {

namespace {

// Finds a break with a value outside nested function literals, whatever loop or label it
// leaves; stops entering anything once one is found.
class ValuedBreakScan : public visitor::Visitor {
 public:
  explicit ValuedBreakScan(bool& found) : found_(found) {}

  bool Pre(ast::Node* n) override {
    if (found_) return false;
    if (const auto* b = ast::As<ast::BreakStmt>(n); b != nullptr && b->Value) {
      found_ = true;
      return false;
    }
    return n->kind != ast::NodeKind::ArrowExpr;
  }
  void Post(ast::Node*) override {}

 private:
  bool& found_;
};

// Scans every block on its own, so an enclosing block of a marked block is marked too.
class BlockValuedBreakFinder : public visitor::Visitor {
 public:
  explicit BlockValuedBreakFinder(Analyzer& a) : a_(a) {}

  bool Pre(ast::Node* n) override {
    if (auto* block = ast::As<ast::Block>(n)) {
      bool found = false;
      ValuedBreakScan scan(found);
      visitor::Walk(scan, block);
      if (found) a_.ctx->BlockHasValuedBreak.insert(block);
    }
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  Analyzer& a_;
};

}  // namespace

void Analyzer::recordValuedBreaks() {
  for (ast::File* f : programFiles()) {
    BlockValuedBreakFinder v(*this);
    visitor::Walk(v, f);
  }
}

}  // namespace osk::solver
