// Trees at the parser's limits go through every recursive tree service on the stack that the
// server gives its analysis threads. Run in the sanitizer build, whose frames are the largest.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ast/tree.h"
#include "base/arena.h"
#include "base/thread.h"
#include "parser/parser.h"
#include "support/deep_source.h"
#include "transform/context.h"
#include "visitor/visitor.h"

namespace osk::transform {
namespace {

using testsupport::LargestClean;
using testsupport::ParsesClean;

// Nesting of several kinds (blocks, struct literals, prefix operators) around one chain of binary
// operators; every level nests the tree one deeper.
std::string nested(int blocks, int literals, int prefixes, int links) {
  std::string s = "fn f() {\n";
  for (int i = 0; i < blocks; ++i) s += "if c {\n";
  s += "x = ";
  for (int i = 0; i < literals; ++i) s += "S{a: ";
  s += std::string(static_cast<std::size_t>(prefixes), '-');
  s += "(a";
  for (int i = 0; i < links; ++i) s += " + a";
  s += ")";
  s += std::string(static_cast<std::size_t>(literals), '}');
  s += "\n";
  for (int i = 0; i < blocks; ++i) s += "}\n";
  return s + "}\n";
}

// Chains stacked in parentheses: each level's chain of `links` links stands on the closed chain of
// the level inside it, and `last` more links stand on the outermost one.
std::string stacked(int levels, int links, int last) {
  std::string chain;
  for (int i = 0; i < links; ++i) chain += " + a";
  std::string s = "con x = " + std::string(static_cast<std::size_t>(levels), '(') + "a";
  for (int i = 0; i < levels; ++i) s += chain + ")";
  for (int i = 0; i < last; ++i) s += " + a";
  return s + "\n";
}

int height(ast::Node* root) {
  // Measured on the analysis stack too: this is itself a recursive walk.
  struct Height : visitor::Visitor {
    int depth = 0, max = 0;
    bool Pre(ast::Node*) override {
      max = std::max(max, ++depth);
      return true;
    }
    void Post(ast::Node*) override { --depth; }
  } h;
  visitor::Walk(h, root);
  return h.max;
}

// Parses src (which must parse cleanly) and runs every recursive tree service over the tree on
// the analysis stack; the tree's height comes back.
int runServices(const std::string& src) {
  parser::Result parsed = parser::Parse(src);
  EXPECT_TRUE(parsed.Diagnostics.empty());
  ast::File* tree = parsed.File;
  std::shared_ptr<Context> ctx = NewContext(tree, nullptr, std::move(parsed.Arena));
  ctx->FilePaths[tree] = "deep.osk";

  int depth = 0;
  auto ran = RunWithStack(kAnalysisStackBytes, [&] {
    depth = height(tree);

    ctx->EnsureNodeIDs();  // AssignIDs
    int nodes = 0;
    ast::EachNode(tree, [&](ast::Node*) { ++nodes; });
    ast::Node* copy = ast::Clone(ctx->SynthArena(), tree);
    ctx->AssignIDsAnchored(copy, tree);
    ast::ShiftSpans(copy, 7);
    ast::ShiftSpans(copy, -7);
    EXPECT_EQ(ast::Dump(copy), ast::Dump(tree));
    EXPECT_EQ(height(copy), depth);

    std::vector<std::string> keys;
    for (ast::Decl d : tree->Decls) keys.push_back(ast::DeclMatchKey(d));
    EXPECT_EQ(ast::LCSPairs(keys, keys).size(), keys.size());

    // The copy was stamped in the tree's file, which the tree still holds: both go.
    ctx->NodeType[copy->NodeID()] = intern::Index{1};
    ctx->KnownValues[copy] = intern::Index{1};
    ClearEntries(*ctx, ClearSet{.OldTrees = {tree}});
    EXPECT_TRUE(ctx->NodeType.empty());
    EXPECT_TRUE(ctx->KnownValues.empty());
    int copied = 0;
    ast::EachNode(copy, [&](ast::Node*) { ++copied; });
    EXPECT_EQ(copied, nodes);
  });
  EXPECT_TRUE(ran.has_value()) << ran.error().Message();
  return depth;
}

TEST(StackDepth, TreeAtTheParserLimitsPassesEveryServiceOnTheAnalysisStack) {
  // Some nesting of each kind, the longest chain inside it (a literal's brace is a link of a
  // postfix chain too), then as much prefix nesting as the nesting limit leaves.
  const int blocks = 40, literals = 40;
  const int links = LargestClean([&](int n) { return nested(blocks, literals, 0, n); });
  const int prefixes = LargestClean([&](int n) { return nested(blocks, literals, n, links); });
  ASSERT_FALSE(ParsesClean(nested(blocks, literals, prefixes + 1, links)));
  ASSERT_FALSE(ParsesClean(nested(blocks, literals, prefixes, links + 1)));
  EXPECT_GE(runServices(nested(blocks, literals, prefixes, links)),
            links + prefixes + 2 * blocks + literals);
}

TEST(StackDepth, TallestStackedTreePassesEveryServiceOnTheAnalysisStack) {
  // Closed chains stacked on one another are as tall as the parser lets any tree grow: the
  // longest chain per level for a few levels, then as many links on top as still fit.
  const int levels = 8;
  const int links = LargestClean([&](int n) { return stacked(levels, n, 0); });
  const int last = LargestClean([&](int n) { return stacked(levels, links, n); });
  ASSERT_FALSE(ParsesClean(stacked(levels, links, last + 1)));
  const int depth = runServices(stacked(levels, links, last));
  EXPECT_LE(depth, parser::kMaxTreeHeight);
  EXPECT_GE(depth, parser::kMaxTreeHeight - 40);
}

}  // namespace
}  // namespace osk::transform
