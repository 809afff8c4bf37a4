// The types the write-back records for the `_` placeholders of annotations and return types,
// and the blocks it marks as holding a valued break.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/tree.h"
#include "transform/context.h"
#include "writeback_util.h"

namespace osk::solver {
namespace {

using testing::Written;

// Every hint as "<source line of the _>: <column> <type>", in source order.
std::vector<std::string> hints(const Written& w) {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  ast::File* f = testsupport::FileByKey(w.ctx(), "main.osk");
  const std::string& src = w.ctx().Sources.at(f);
  ast::EachNode(f, [&](ast::Node* n) {
    auto it = w.ctx().UnderscoreHintType.find(n->NodeID());
    if (it == w.ctx().UnderscoreHintType.end()) return;
    const auto start = static_cast<std::size_t>(n->Span.Start);
    const std::size_t lineStart = src.rfind('\n', start == 0 ? 0 : start - 1);
    const std::size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
    const std::string line = src.substr(from, src.find('\n', from) - from);
    rows.emplace_back(n->Span.Start,
                      line + " @" + std::to_string(start - from + 1) + " " + w.fmt(it->second));
  });
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> out;
  for (auto& [at, row] : rows) out.push_back(std::move(row));
  return out;
}

TEST(UnderscoreTypes, HintsFollowTheAnnotationIntoArraysTuplesPointersAndInstances) {
  Written w(R"(struct Point { x: i32 }
fn Pair(known T: type) type {
  return struct { first: T }
}
fn mk() Pair(_) {
  return Pair(i64){ first: 1 }
}
fn two() _ {
  return 2
}
fn main(p: *con Point) {
  con a: _ = 1 + 2
  con b: [2]_ = [2]u8[1, 2]
  con d: *con _ = p
  con e: i32 = 4
  con f = (x: u16) _ => x
  f(1)
  mk()
  two()
}
)");
  EXPECT_EQ(hints(w), (std::vector<std::string>{
                          "fn mk() Pair(_) { @14 i64",
                          "fn two() _ { @10 i32",
                          "  con a: _ = 1 + 2 @10 i32",
                          "  con b: [2]_ = [2]u8[1, 2] @13 u8",
                          "  con d: *con _ = p @15 Point",
                          "  con f = (x: u16) _ => x @20 u16",
                      }));
}

// A type the program cannot infer, put in as if inferred, to follow the descent alone.
void recordWithValueType(Written& w, ast::ValueDecl* decl, Index t) {
  w.ctx().NodeType.insert_or_assign(decl->Value->NodeID(), t);
  w.ctx().UnderscoreHintType.clear();
  w.a->recordUnderscoreTypes();
}

TEST(UnderscoreTypes, TuplesAreDescendedByPositionUnionsNot) {
  Written w(R"(fn main() {
  con c: (i32, _) = (1, true)
  con u: _ | bool = 1
}
)");
  intern::Pool& pool = w.ctx().Pool;
  const Index i32 = w.a->prim(intern::PrimI32);
  const Index boolean = w.a->prim(intern::PrimBool);
  recordWithValueType(w, w.find<ast::ValueDecl>("con c: (i32, _) = (1, true)"),
                      pool.Intern(intern::TupleType{pool.SeqIntern({i32, boolean})}));
  EXPECT_EQ(hints(w), (std::vector<std::string>{"  con c: (i32, _) = (1, true) @16 bool"}));
  recordWithValueType(w, w.find<ast::ValueDecl>("con u: _ | bool = 1"),
                      pool.Intern(intern::UnionType{pool.SeqIntern({i32, boolean})}));
  EXPECT_EQ(hints(w), (std::vector<std::string>{"  con c: (i32, _) = (1, true) @16 bool"}));
}

TEST(UnderscoreTypes, AnOptionalIsDescendedAsTheInstanceItIsWritten) {
  // `?_` stands for an instance of the well-known Optional: its argument takes the hint.
  Written w(R"(fn main() {
  con t: [2]?_ = [2]?i32[1, 2]
}
)");
  EXPECT_EQ(hints(w), (std::vector<std::string>{"  con t: [2]?_ = [2]?i32[1, 2] @14 i32"}));
}

TEST(UnderscoreTypes, WithoutTheValuesTypeTheAnnotationsOwnGivesTheHint) {
  Written w(R"(fn main() {
  con a: [2]_ = [2]u8[1, 2]
}
)");
  auto* decl = w.find<ast::ValueDecl>("con a: [2]_ = [2]u8[1, 2]");
  ASSERT_NE(decl, nullptr);
  w.ctx().NodeType.erase(decl->Value->NodeID());
  w.ctx().UnderscoreHintType.clear();
  w.a->recordUnderscoreTypes();
  EXPECT_EQ(hints(w), (std::vector<std::string>{"  con a: [2]_ = [2]u8[1, 2] @13 u8"}));
  // With neither, nothing.
  w.ctx().NodeType.erase(decl->Type->NodeID());
  w.ctx().UnderscoreHintType.clear();
  w.a->recordUnderscoreTypes();
  EXPECT_EQ(hints(w), std::vector<std::string>{});
}

TEST(UnderscoreTypes, OnlyAOneByteUnderscoreTakesAHint) {
  Written w(R"(fn main() {
  con a: _ = 1
}
)");
  auto* hole = w.find<ast::Ident>("_");
  ASSERT_NE(hole, nullptr);
  EXPECT_EQ(hints(w).size(), 1u);
  hole->Span.End += 1;  // as a synthesized placeholder spanning more than its name
  w.ctx().UnderscoreHintType.clear();
  w.a->recordUnderscoreTypes();
  EXPECT_TRUE(w.ctx().UnderscoreHintType.empty());
}

TEST(UnderscoreTypes, SitesGatheredInTheSharedWalkKeepTheOrderOfAWalkByNode) {
  // Decorators are walked first by the shared walk and last by a walk by node; the sites in
  // them, nested ones included, still come in the latter's order.
  Written w(R"(:<markStablePtr(() _ => {
  :<markStablePtr((y: i32) _ => y)
  con inner: _ = 1
  return 2
})
fn g() _ {
  con a: _ = 3
  return 4
}
fn main() {
  :<markStablePtr(() _ => 5)
  con b: _ = g()
  con c: i32 = (() _ => 6)()
}
)");
  // Only a site whose annotation holds a `_` is listed: the others record nothing.
  const auto holdsHole = [](ast::Type t) {
    bool found = false;
    if (t) {
      ast::EachNode(t.get(), [&](ast::Node* n) {
        if (const auto* id = ast::As<ast::Ident>(n); id != nullptr && id->Name == "_") found = true;
      });
    }
    return found;
  };
  std::vector<ast::Node*> byNode;
  for (ast::File* f : w.a->programFiles()) {
    ast::EachNode(f, [&](ast::Node* n) {
      const auto* d = ast::As<ast::ValueDecl>(n);
      const auto* arrow = ast::As<ast::ArrowExpr>(n);
      if ((d != nullptr && d->Value && holdsHole(d->Type)) ||
          (arrow != nullptr && holdsHole(arrow->Return)))
        byNode.push_back(n);
    });
  }
  EXPECT_EQ(byNode.size(), 8u);
  Analyzer::UnderscoreSiteList list;
  const std::vector<ast::File*> files = w.a->programFiles();
  Analyzer::walkSyntax(files, *Analyzer::underscoreSitesWalker(list));
  EXPECT_EQ(list.sites, byNode);

  // The hints come in the same order either way.
  std::vector<std::pair<ast::NodeID, Index>> written(w.ctx().UnderscoreHintType.begin(),
                                                     w.ctx().UnderscoreHintType.end());
  EXPECT_FALSE(written.empty());
  w.ctx().UnderscoreHintType.clear();
  w.a->recordUnderscoreTypes();
  std::vector<std::pair<ast::NodeID, Index>> again(w.ctx().UnderscoreHintType.begin(),
                                                   w.ctx().UnderscoreHintType.end());
  EXPECT_EQ(written, again);
}

// The marked blocks by their first source line, in source order.
std::vector<std::string> markedBlocks(const Written& w) {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (ast::Block* b : w.ctx().BlockHasValuedBreak) {
    const std::string t = w.text(b);
    rows.emplace_back(b->Span.Start, t.substr(0, t.find('\n')));
  }
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> out;
  for (auto& [at, row] : rows) out.push_back(std::move(row));
  return out;
}

TEST(ValuedBreaks, ABlockIsMarkedWhenAValuedBreakStandsAnywhereInsideOutsideClosures) {
  Written w(R"(fn f(c: bool) i64 {
  con v = #out {
    for c {
      if c { break 1 }
    }
    break 2
  }
  return v
}
fn plain(c: bool) {
  for c { break }
  for c { if c { break } }
}
fn h() i32 {
  con g = () i32 => {
    con w = #in { break 3 }
    return w
  }
  return g()
}
)");
  EXPECT_EQ(markedBlocks(w), (std::vector<std::string>{
                                 "{",            // f's body
                                 "#out {",       // the value block
                                 "{",            // the loop's body
                                 "{ break 1 }",  // the if's then-block
                                 "{",            // the closure's body, not h's
                                 "#in { break 3 }",
                             }));
}

}  // namespace
}  // namespace osk::solver
