// Trees at the parser's limits go through the validate pass on the stack that the server gives
// its analysis threads: the return checks recurse along the statement nesting and the checkers
// ride the shared tree walker. Run in the sanitizer build, whose frames are the largest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/thread.h"
#include "parser/parser.h"
#include "support/deep_source.h"
#include "support/harness.h"
#include "transform/context.h"

namespace osk::validate {
namespace {

using testsupport::Compile;
using testsupport::DiagLines;
using testsupport::LargestClean;
using testsupport::Outcome;
using testsupport::Repeat;

// Nested ifs around a return, with a known or unknown condition; nested loops each left by a
// break after a nested function literal; an else-if chain without final else as a value.
std::string nestedIfs(std::string_view cond, int n) {
  return "con T = true\nfn f(c: bool) i32 {\n" + Repeat("if " + std::string(cond) + " {\n", n) +
         "return 1\n" + Repeat("}\n", n) + "return 0\n}\n";
}
std::string nestedLoops(int n) {
  return "fn f() {\n" + Repeat("for {\ncon g = () => {\n}\n", n) + Repeat("break\n}\n", n) + "}\n";
}
std::string elseIfChain(int n) {
  return "fn f(c: bool) {\n  con x = if c { 1 }" + Repeat(" else if c { 1 }", n) + "\n}\n";
}

TEST(Deep, TreesAtTheParserLimitsAreValidatedOnTheAnalysisStack) {
  struct Case {
    std::string program;
    std::vector<std::string> codes;  // the codes reported, in order
  };
  const std::vector<Case> cases = {
      {nestedIfs("c", LargestClean([](int n) { return nestedIfs("c", n); })), {}},
      {nestedIfs("T", LargestClean([](int n) { return nestedIfs("T", n); })), {}},
      {nestedLoops(LargestClean(nestedLoops)), {}},
      // Only the innermost `if` of the chain lacks an else.
      {elseIfChain(LargestClean(elseIfChain)), {"ifExprNeedsElse"}},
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
