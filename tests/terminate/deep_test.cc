// Statements nested as deep as the parser allows are judged on the stack the server gives its
// analysis threads: the oracle recurses only along the statement nesting, and the break search
// only along the tree. Run in the sanitizer build, whose frames are the largest.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/thread.h"
#include "parse.h"
#include "parser/parser.h"
#include "transform/terminate/terminate.h"

namespace osk::terminate {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

bool parsesClean(const std::string& body) {
  return parser::Parse("fn f() {\n" + body + "\n}\n").Diagnostics.empty();
}

// The largest n for which body(n) parses without a diagnostic.
template <class F>
int largestClean(F body) {
  int lo = 0, hi = 1;
  while (parsesClean(body(hi))) lo = hi, hi *= 2;
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    (parsesClean(body(mid)) ? lo : hi) = mid;
  }
  return lo;
}

struct Shape {
  std::string (*body)(int n);
  bool plain;
  bool hooked;  // a condition written T known true
};

std::string ifElse(int n) {
  return repeat("if c {\n", n) + "return\n" + repeat("} else {\npanic \"no\"\n}\n", n);
}
std::string knownIfs(int n) { return repeat("if T {\n", n) + "return\n" + repeat("}\n", n); }
std::string loopsLeftByLabel(int n) {
  return "#top for {\n" + repeat("for {\n", n) + "break #top\n" + repeat("}\n", n + 1);
}
std::string loopsLeftInside(int n) {
  return "for {\n" + repeat("for x in xs {\n", n) + "break\n" + repeat("}\n", n + 1);
}
std::string switches(int n) { return repeat("switch x {\n_: ", n) + "return" + repeat(",\n}", n); }
std::string blocks(int n) { return repeat("{ ", n) + "return" + repeat(" }", n); }
// A break buried in the deepest expression the parser builds still leaves the loop.
std::string buriedBreak(int n) {
  return "for {\ncon v = " + repeat("#b { ", n) + "1" + repeat(" }", n) +
         "\ncon w = () => { break }\n" + "if c {\nbreak\n}\n}";
}

TEST(Deep, StatementsAtTheParserLimitsOnTheAnalysisStack) {
  const Shape shapes[] = {
      {ifElse, true, true},          {knownIfs, false, true}, {loopsLeftByLabel, false, false},
      {loopsLeftInside, true, true}, {switches, true, true},  {blocks, true, true},
      {buriedBreak, false, false},
  };
  const auto hook = [](const ast::IfStmt* s) -> std::optional<bool> {
    if (const auto* id = ast::As<ast::Ident>(s->Cond); id != nullptr && id->Name == "T") {
      return true;
    }
    return std::nullopt;
  };
  for (const Shape& shape : shapes) {
    const int n = largestClean(shape.body);
    ASSERT_GT(n, 100);
    const std::string body = shape.body(n);
    auto ran = RunWithStack(kAnalysisStackBytes, [&] {
      testing::ParsedBody p(body);
      ASSERT_NE(p.body, nullptr);
      EXPECT_EQ(Terminator().Terminates(p.body), shape.plain) << body.substr(0, 40);
      EXPECT_EQ(Terminator(nullptr, hook).Terminates(p.body), shape.hooked) << body.substr(0, 40);
    });
    ASSERT_TRUE(ran.has_value()) << ran.error().Message();
  }
}

}  // namespace
}  // namespace osk::terminate
