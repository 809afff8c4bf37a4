// Trees at the parser's limits go through the validate pass on the stack that the server gives
// its analysis threads: the return checks recurse along the statement nesting and the checkers
// ride the shared tree walker. Run in the sanitizer build, whose frames are the largest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/thread.h"
#include "parser/parser.h"
#include "support/harness.h"
#include "transform/context.h"

namespace osk::validate {
namespace {

using testsupport::Compile;
using testsupport::DiagLines;
using testsupport::Outcome;

bool parsesClean(const std::string& src) { return parser::Parse(src).Diagnostics.empty(); }

// The largest n for which source(n) parses without a diagnostic.
template <class F>
int largestClean(F source) {
  int lo = 0, hi = 1;
  while (parsesClean(source(hi))) lo = hi, hi *= 2;
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    (parsesClean(source(mid)) ? lo : hi) = mid;
  }
  return lo;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Nested ifs around a return, with a known or unknown condition; nested loops each left by a
// break after a nested function literal; an else-if chain without final else as a value.
std::string nestedIfs(std::string_view cond, int n) {
  return "con T = true\nfn f(c: bool) i32 {\n" + repeat("if " + std::string(cond) + " {\n", n) +
         "return 1\n" + repeat("}\n", n) + "return 0\n}\n";
}
std::string nestedLoops(int n) {
  return "fn f() {\n" + repeat("for {\ncon g = () => {\n}\n", n) + repeat("break\n}\n", n) + "}\n";
}
std::string elseIfChain(int n) {
  return "fn f(c: bool) {\n  con x = if c { 1 }" + repeat(" else if c { 1 }", n) + "\n}\n";
}

TEST(Deep, TreesAtTheParserLimitsAreValidatedOnTheAnalysisStack) {
  struct Case {
    std::string program;
    std::vector<std::string> codes;  // the codes reported, in order
  };
  const std::vector<Case> cases = {
      {nestedIfs("c", largestClean([](int n) { return nestedIfs("c", n); })), {}},
      {nestedIfs("T", largestClean([](int n) { return nestedIfs("T", n); })), {}},
      {nestedLoops(largestClean(nestedLoops)), {}},
      // Only the innermost `if` of the chain lacks an else.
      {elseIfChain(largestClean(elseIfChain)), {"ifExprNeedsElse"}},
  };
  for (const Case& c : cases) {
    Outcome o;
    auto ran = RunWithStack(kAnalysisStackBytes, [&] { o = Compile(c.program, "validate"); });
    ASSERT_TRUE(ran.has_value()) << ran.error().Message();
    ASSERT_NE(o.ctx, nullptr);
    std::vector<std::string> codes;
    for (const std::string& l : DiagLines(o)) {
      const std::size_t sp = l.find(' ');
      if (!l.starts_with(" ")) codes.push_back(l.substr(sp + 1, l.find(':', sp) - sp - 1));
    }
    EXPECT_EQ(codes, c.codes) << c.program.substr(0, 80);
  }
}

}  // namespace
}  // namespace osk::validate
