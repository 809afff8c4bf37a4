// The per-file walk of the validate pass: the checkers' Pre and Post stay paired, a checker that
// declines a node is muted below it while the others walk on, dead subtrees reach no checker, and
// the walk's own traversal meets the nodes as the shared visitor does.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "ast/tree.h"
#include "support/harness.h"
#include "transform/context.h"
#include "transform/validate/validate_impl.h"
#include "visitor/visitor.h"

namespace osk::validate {
namespace {

// Records "+Kind" at Pre and "-Kind" at Post; declines nodes of one kind.
class recorder final : public Checker {
 public:
  recorder(std::vector<std::string>* log, ast::NodeKind decline) : log_(log), decline_(decline) {}
  bool Pre(ast::Node* n) override {
    log_->push_back("+" + std::string(ast::KindName(n->kind)));
    return n->kind != decline_;
  }
  void Post(ast::Node* n) override { log_->push_back("-" + std::string(ast::KindName(n->kind))); }

 private:
  std::vector<std::string>* log_;
  ast::NodeKind decline_;
};

// Whether every "+K" has its "-K" in stack order.
bool paired(const std::vector<std::string>& log) {
  std::vector<std::string> stack;
  for (const std::string& e : log) {
    if (e[0] == '+') {
      stack.push_back(e.substr(1));
    } else {
      if (stack.empty() || stack.back() != e.substr(1)) return false;
      stack.pop_back();
    }
  }
  return stack.empty();
}

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// The first node of a kind in the entry file, in walk order.
ast::Node* firstOf(ast::File* f, ast::NodeKind k) {
  ast::Node* found = nullptr;
  ast::EachNode(f, [&](ast::Node* n) {
    if (found == nullptr && n->kind == k) found = n;
  });
  return found;
}

struct walked {
  std::vector<std::string> a, b;  // the logs of the two checkers
};

// Walks the entry of `src` with two recorders: the first declines `decline`, the second nothing.
// direct: by multiChecker::Walk instead of the shared visitor.
walked walk(std::string_view src, ast::NodeKind decline, ast::NodeKind deadKind,
            bool direct = false) {
  testsupport::Outcome o = testsupport::Compile(src, "solver");
  walked w;
  if (o.ctx == nullptr) return w;
  ast::File* f = o.ctx->Entry;
  NodeSet<ast::NodeID> dead;
  if (ast::Node* d = firstOf(f, deadKind)) dead.insert(d->NodeID());
  std::vector<std::unique_ptr<Checker>> cs;
  cs.push_back(std::make_unique<recorder>(&w.a, decline));
  cs.push_back(std::make_unique<recorder>(&w.b, ast::NodeKind::BadDecl));
  const deadNodes filtered(&dead);
  multiChecker m(std::move(cs), &filtered);
  if (direct) {
    m.Walk(f);
  } else {
    visitor::Walk(m, f);
  }
  return w;
}

TEST(Walk, DecliningCheckerIsMutedBelowTheNodeOthersWalkOn) {
  walked w =
      walk("fn f() {\n  return 1 + 2\n}\n", ast::NodeKind::ReturnStmt, ast::NodeKind::BadDecl);
  EXPECT_TRUE(paired(w.a)) << join(w.a);
  EXPECT_TRUE(paired(w.b)) << join(w.b);
  // The first checker gets the return's Post at once and nothing below it.
  EXPECT_NE(join(w.a).find("+ReturnStmt -ReturnStmt -Block"), std::string::npos) << join(w.a);
  EXPECT_NE(join(w.b).find("+ReturnStmt +BinaryExpr +IntLit -IntLit"), std::string::npos)
      << join(w.b);
}

TEST(Walk, DeadSubtreeReachesNoChecker) {
  walked w = walk("fn f() {\n  return 1 + 2\n  con x = 3\n}\n", ast::NodeKind::BadDecl,
                  ast::NodeKind::ReturnStmt);
  EXPECT_TRUE(paired(w.a)) << join(w.a);
  EXPECT_TRUE(paired(w.b)) << join(w.b);
  for (const auto& log : {w.a, w.b}) {
    const std::string s = join(log);
    EXPECT_EQ(s.find("ReturnStmt"), std::string::npos) << s;
    EXPECT_EQ(s.find("BinaryExpr"), std::string::npos) << s;
    EXPECT_NE(s.find("+ValueDecl"), std::string::npos) << s;  // the statement after it is walked
  }
}

// The walk's own traversal calls the checkers as the shared visitor's does: decorators first,
// a declined node's subtree muted for its checker alone, dead subtrees skipped.
TEST(Walk, OwnTraversalMatchesTheVisitor) {
  using K = ast::NodeKind;
  const struct {
    std::string_view src;
    K decline, dead;
  } cases[] = {
      {"fn f() {\n  return 1 + 2\n}\n", K::ReturnStmt, K::BadDecl},
      {"fn f() {\n  return 1 + 2\n  con x = 3\n}\n", K::BadDecl, K::ReturnStmt},
      {":<inline()\nfn a() { }\n\n:<markStablePtr(1)\nmut m = 1\n", K::CallExpr, K::BadDecl},
  };
  for (const auto& c : cases) {
    const walked shared = walk(c.src, c.decline, c.dead);
    const walked own = walk(c.src, c.decline, c.dead, true);
    EXPECT_FALSE(shared.b.empty()) << c.src;
    EXPECT_EQ(join(own.a), join(shared.a)) << c.src;
    EXPECT_EQ(join(own.b), join(shared.b)) << c.src;
  }
}

// Leaves at which no checker is called are stepped over without entering them: the checkers see
// what the shared visitor's walk shows them, and a dead leaf still tells the return collector that
// its typed body was not gone through whole.
TEST(Walk, QuietLeavesAreSteppedOverAndTheirDeathTold) {
  using K = ast::NodeKind;
  const struct {
    K dead;
    bool whole;  // the body is gone through whole
  } cases[] = {
      {K::BadDecl, true},
      {K::IntLit, false},
      {K::Ident, true},  // the parameter's type: outside the body
      {K::ReturnStmt, false},
  };
  for (const auto& c : cases) {
    testsupport::Outcome o =
        testsupport::Compile("fn f(a: i32) i32 {\n  con b = a * 2\n  return 1 + b\n}\n", "solver");
    ASSERT_NE(o.ctx, nullptr);
    ast::File* f = o.ctx->Entry;
    NodeSet<ast::NodeID> dead;
    if (ast::Node* d = firstOf(f, c.dead)) dead.insert(d->NodeID());
    const deadNodes filtered(&dead);
    const KindSet kinds[] = {kindsOf({K::BinaryExpr, K::ReturnStmt}), kindsOf({K::ValueDecl}),
                             bareReturnCollector::kinds()};
    const auto run = [&](bool direct, walked& w, fnBodies& fns) {
      ast::File* files[] = {f};
      fns = topLevelFns(*o.ctx, files);
      std::vector<std::unique_ptr<Checker>> cs;
      cs.push_back(std::make_unique<recorder>(&w.a, K::BadDecl));
      cs.push_back(std::make_unique<recorder>(&w.b, K::BadDecl));
      auto collect = std::make_unique<bareReturnCollector>(fns[0]);
      bareReturnCollector* collector = collect.get();
      cs.push_back(std::move(collect));
      multiChecker m(std::move(cs), &filtered, kinds);
      m.OnSkip(collector);
      if (direct) {
        m.Walk(f);
      } else {
        visitor::Walk(m, f);
      }
    };
    walked shared, own;
    fnBodies sharedFns, ownFns;
    run(false, shared, sharedFns);
    run(true, own, ownFns);
    EXPECT_EQ(join(own.a), join(shared.a)) << KindName(c.dead);
    EXPECT_EQ(join(own.b), join(shared.b)) << KindName(c.dead);
    ASSERT_EQ(ownFns[0].size(), 1u);
    EXPECT_EQ(ownFns[0][0].walked, c.whole) << KindName(c.dead);
    EXPECT_EQ(sharedFns[0][0].walked, c.whole) << KindName(c.dead);
  }
}

// Each checker's bit at the kinds it is called at, every kind for one past the kinds given; none
// for no checker, and the last of the most a walk takes.
TEST(Walk, KindMasksHoldEachCheckerAtItsKinds) {
  using K = ast::NodeKind;
  const auto at = [](const multiChecker::KindMasks& m, K k) {
    return m[static_cast<std::size_t>(k)];
  };
  const KindSet kinds[] = {kindsOf({K::BinaryExpr}), kindsOf({K::BinaryExpr, K::Ident})};
  const multiChecker::KindMasks m = multiChecker::Masks(3, kinds);
  EXPECT_EQ(at(m, K::BinaryExpr), 0b111u);
  EXPECT_EQ(at(m, K::Ident), 0b110u);
  EXPECT_EQ(at(m, K::Block), 0b100u);
  for (const std::uint64_t bits : multiChecker::Masks(0, {})) EXPECT_EQ(bits, 0u);
  for (const std::uint64_t bits : multiChecker::Masks(64, {})) EXPECT_EQ(bits, ~std::uint64_t{0});
}

}  // namespace
}  // namespace osk::validate
