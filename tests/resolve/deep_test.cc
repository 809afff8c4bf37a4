// Trees at the parser's limits (nesting and chain length) resolve within a bounded stack, and
// statement lists that nest scopes without nesting syntax do not recurse at all.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <memory>
#include <string>

#include "parser/parser.h"
#include "resolve/fixture.h"
#include "transform/context.h"

namespace osk::resolve::testing {
namespace {

// The stack the passes get here. The resolver's own walk goes round a loop along chains; the
// variant collection, like the earlier passes, uses the shared tree walker, which recurses
// along them.
constexpr std::size_t kStack = 8 << 20;

void onThread(std::size_t stack, const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack);
  pthread_t t;
  auto trampoline = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, trampoline, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct DeepCase {
  const char* name;
  std::string (*src)(int n);  // the program nested or chained n times
};

bool parsesCleanly(const std::string& src) { return parser::Parse(src).Diagnostics.empty(); }

// The largest n (up to a bound beyond every limit) at which the program still parses without
// a diagnostic: the tree at the parser's limit.
int limitOf(const DeepCase& c) {
  int lo = 1, hi = 5000;
  EXPECT_TRUE(parsesCleanly(c.src(lo))) << c.name;
  EXPECT_FALSE(parsesCleanly(c.src(hi))) << c.name;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    (parsesCleanly(c.src(mid)) ? lo : hi) = mid;
  }
  return lo;
}

class Deep : public ::testing::TestWithParam<DeepCase> {};

// At the limit every name resolves; beyond it the parser cuts the tree and reports, and what is
// left resolves as well.
TEST_P(Deep, ResolvesWithinTheStack) {
  const int n = limitOf(GetParam());
  for (int depth : {n, n + 1}) {
    std::unique_ptr<Resolved> f;
    onThread(kStack, [&] { f = std::make_unique<Resolved>(GetParam().src(depth)); });
    ASSERT_NE(f, nullptr);
    if (depth > n) continue;
    EXPECT_EQ(f->Diags(), "");
    const std::vector<ast::Ident*> uses = f->Idents("p");
    EXPECT_FALSE(uses.empty());
    for (std::size_t i = 0; i < uses.size(); ++i)
      ASSERT_TRUE(f->ctx().Symbols.Of.contains(uses[i])) << "use " << i;
  }
}

std::string nest(std::string_view open, std::string_view mid, std::string_view close, int n) {
  return repeat(open, n) + std::string(mid) + repeat(close, n);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Deep,
    ::testing::Values(
        DeepCase{"Blocks",
                 [](int n) { return "fn f(p: i32) { " + nest("{ ", "p", " }", n) + " }\n"; }},
        DeepCase{"Closures",
                 [](int n) { return "fn f(p: i32) { con g = " + repeat("() => ", n) + "p }\n"; }},
        DeepCase{"Calls",
                 [](int n) { return "fn f(p: i32) { " + nest("f(", "p", ", p)", n) + " }\n"; }},
        DeepCase{"BinaryChain",
                 [](int n) { return "fn f(p: i32) i32 { return " + repeat("p + ", n) + "p }\n"; }},
        DeepCase{"RightNestedChain",
                 [](int n) {
                   return "fn f(p: bool) { con x = " + nest("p && (", "p", ")", n) + " }\n";
                 }},
        DeepCase{"PostfixChain",
                 [](int n) { return "fn f(p: i32) { p" + repeat(".x(p)[p]", n) + " }\n"; }},
        DeepCase{
            "PointerStars",
            [](int n) { return "fn f(p: type) { con x: " + repeat("*con ", n) + "p = 0 }\n"; }},
        DeepCase{"ElseIfChain",
                 [](int n) {
                   return "fn f(p: i32) { if p == 0 { }" + repeat(" else if p == 1 { p }", n) +
                          " }\n";
                 }},
        DeepCase{"ElseIfChainOnAMutable",
                 [](int n) {
                   return "fn f(q: i32) { mut p = q\n  if p == 0 { }" +
                          repeat(" else if p == 1 { p }", n) + " }\n";
                 }},
        DeepCase{"ClosuresAroundAChain",
                 [](int n) {
                   return "fn f(p: i32) { con g = " + repeat("() => ", 150) + repeat("p + ", n) +
                          "p }\n";
                 }},
        DeepCase{"BlocksAroundAPostfixChain",
                 [](int n) {
                   return "fn f(p: i32) { " + nest("{ ", "p" + repeat(".x", n), " }", 150) + " }\n";
                 }},
        DeepCase{"Switches",
                 [](int n) {
                   return "fn f(p: i32) { " + nest("switch p { _: ", "p", " }", n) + " }\n";
                 }},
        DeepCase{"IfBindings",
                 [](int n) {
                   return "fn f(p: ?i32) { " + nest("if Some(p) = p { ", "p", " }", n) + " }\n";
                 }},
        DeepCase{"StructTypes",
                 [](int n) {
                   return "con p = 1\ncon T = " + nest("struct { x: ", "p", " }", n) + "\n";
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Every narrowing test opens a scope for the rest of its block; a long list of them nests
// scopes, not calls.
TEST(Deep, ManyNarrowingStatements) {
  std::unique_ptr<Resolved> f;
  onThread(kStack, [&] {
    f = std::make_unique<Resolved>("fn f(p: i32) {\n" + repeat("  if p == 1 { return }\n", 20000) +
                                   "  p\n}\n");
  });
  const transform::Symbol* last = f->ctx().Symbols.Of.at(f->Ident("p", 20000));
  EXPECT_EQ(last->Narrow().After.get(), f->Nth<ast::IfStmt>(19999));
}

}  // namespace
}  // namespace osk::resolve::testing
