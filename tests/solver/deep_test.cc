// Trees at the parser's limits go through the passes and the whole-program analysis on the stack
// that the server gives its analysis threads: the solver's walks recurse only along the tree
// (its evaluation and typing never recurse on the host stack). Run in the sanitizer build, whose
// frames are the largest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/thread.h"
#include "parser/parser.h"
#include "support/deep_source.h"
#include "support/harness.h"
#include "transform/context.h"

namespace osk::testsupport {
namespace {

// Nested ifs, each with a condition known at compile time or not, around a statement; nested
// value blocks; a chain of prefix operators; chains stacked in parentheses.
std::string nestedIfs(std::string_view cond, int n) {
  return "con T = true\nfn f(c: bool) i32 {\n" + Repeat("if " + std::string(cond) + " {\n", n) +
         "return 1\n" + Repeat("}\n", n) + "return 0\n}\n";
}
std::string nestedBlocks(int n) {
  return "con x = " + Repeat("{ ", n) + "1" + Repeat(" }", n) + "\n";
}
// A returned else-if chain whose leaves fill a placeholder; a union narrowed after a then-branch
// that leaves through nested ifs with both branches leaving.
std::string elseIfChain(int n) {
  return "fn f(c: bool, x: ?u8) Optional(_) {\n  return if c { x }" +
         Repeat(" else if c { x }", n) + " else { x }\n}\n";
}
std::string nestedLeaving(int n) {
  return "struct A { a: i32 }\nstruct B { b: i32 }\nfn f(x: A | B, c: bool) {\n"
         "  if typeof x == A {\n" +
         Repeat("if c {\n", n) + "return\n" + Repeat("} else { return }\n", n) +
         "}\n  con y = x\n}\n";
}
std::string prefixes(int n) { return "con x = " + Repeat("-", n) + "1\n"; }
std::string stacked(int levels, int links) {
  std::string chain = Repeat(" + 1", links);
  std::string s = "con x = " + Repeat("(", levels) + "1";
  for (int i = 0; i < levels; ++i) s += chain + ")";
  return s + "\n";
}

TEST(Deep, TreesAtTheParserLimitsAreAnalysedOnTheAnalysisStack) {
  const int links = LargestClean([](int n) { return stacked(8, n); });
  const std::vector<std::string> programs = {
      nestedIfs("c", LargestClean([](int n) { return nestedIfs("c", n); })),
      nestedIfs("T", LargestClean([](int n) { return nestedIfs("T", n); })),
      nestedBlocks(LargestClean(nestedBlocks)),
      prefixes(LargestClean(prefixes)),
      stacked(8, links),
      elseIfChain(LargestClean(elseIfChain)),
      nestedLeaving(LargestClean(nestedLeaving)),
  };
  for (const std::string& src : programs) {
    Outcome o;
    auto ran = RunWithStack(kAnalysisStackBytes, [&] { o = Compile(src, "solver"); });
    ASSERT_TRUE(ran.has_value()) << ran.error().Message();
    ASSERT_NE(o.ctx, nullptr);
    EXPECT_FALSE(o.error.has_value());
    EXPECT_EQ(DiagLines(o), std::vector<std::string>{}) << src.substr(0, 80);
  }
}

}  // namespace
}  // namespace osk::testsupport
