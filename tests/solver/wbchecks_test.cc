// The write-back's checks over whole programs. Each file of wbchecks_data/ is a program with the
// diagnostics of the write-back checks (expressions, calls, flow coercions, C interop and
// declarations) written under the offending text; the fixture renders them by position, so
// the order in which the checks run on one node is shown here from the report order instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ast/tree.h"
#include "support/harness.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/intern/intern.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/solver.h"

namespace osk::testsupport {
namespace {

TEST(WritebackChecks, Fixtures) {
  CheckFixtureDir(SourceDir() + "/tests/solver/wbchecks_data", "solver");
}

// The diagnostics of the run that start at a place of main.osk ("line:" or "line:column+"),
// notes included, in report order.
std::vector<std::string> reportedAt(const Outcome& o, const std::string& at) {
  std::vector<std::string> out;
  bool inside = false;
  for (const std::string& line : DiagLines(o)) {
    if (line.starts_with("  = ")) {
      if (inside) out.push_back(line);
      continue;
    }
    inside = line.starts_with("main.osk:" + at);
    if (inside) out.push_back(line);
  }
  return out;
}

TEST(WritebackChecks, SeveralChecksOnOneNodeReportInTheWalksOrder) {
  // A call: the flow into the annotated binding, then the argument count; the known-argument
  // checks go parameter by parameter, the runtime-argument check before the type check; an
  // opaque value before the count of a C call.
  const Outcome o = Compile(R"(import { c } from "@c"
c_struct FILE
c_fn make() c.FILE
fn two(x: i32, y: i32) i32 { return x + y }
fn pairK(known a: i32, known b: i32) i32 { return a + b }
fn f() {
  mut m = 1
  mut s: [*con]u8 = two(1)
  mut k = pairK(m, true)
  mut v = c.make(1)
}
)",
                            "solver");
  ASSERT_NE(o.ctx, nullptr);
  EXPECT_EQ(reportedAt(o, "8:21+"),
            (std::vector<std::string>{
                "main.osk:8:21+6 notAssignable: cannot assign i32 to [*con]u8",
                "  = expected type declared here @ main.osk:8:10+8",
                "main.osk:8:21+6 arityMismatch: \"two\" expects 2 argument(s), got 1",
                "  = function defined here @ main.osk:4:4+3",
            }));
  EXPECT_EQ(reportedAt(o, "9:"),
            (std::vector<std::string>{
                "main.osk:9:17+1 nonKnownArgToKnownParam: argument to known parameter \"a\" is "
                "not known at compile time",
                "main.osk:9:20+4 knownArgTypeMismatch: known argument \"b\" has type bool, "
                "expected i32",
            }));
  EXPECT_EQ(reportedAt(o, "10:11+"),
            (std::vector<std::string>{
                "main.osk:10:11+9 cOpaqueByValue: c.FILE is or contains an opaque c_struct: it "
                "has no size and can only be used behind a pointer",
                "main.osk:10:11+9 arityMismatch: \"make\" expects 0 argument(s), got 1",
                "  = function defined here @ main.osk:3:1+18",
            }));
}

// The first node of main.osk of kind T whose source text is text.
template <class T>
T* nodeOf(const Outcome& o, std::string_view text) {
  ast::File* f = FileByKey(*o.ctx, "main.osk");
  const std::string& src = o.ctx->Sources.at(f);
  T* found = nullptr;
  ast::EachNode(f, [&](ast::Node* n) {
    auto* t = ast::As<T>(n);
    if (found != nullptr || t == nullptr) return;
    const auto s = static_cast<std::size_t>(n->Span.Start);
    if (src.substr(s, static_cast<std::size_t>(n->Span.End) - s) == text) found = t;
  });
  EXPECT_NE(found, nullptr) << text;
  return found;
}

TEST(WritebackChecks, CallArgumentsOfAnInstanceTakeItsParameterTypes) {
  // A union parameter of an instance wraps an argument of one of its members; leading known
  // parameters the call leaves to inference shift the argument positions.
  const Outcome o = Compile(R"(type IB = i32 | bool
fn wrapK(known n: i32, x: IB) i32 { return n }
fn idK(known T: type, x: T) T { return x }
fn f() {
  mut a = wrapK(1, 3)
  mut b = idK(true)
}
)",
                            "solver");
  ASSERT_NE(o.ctx, nullptr);
  solver::Analyzer* a = solver::AnalyzerOf(*o.ctx);
  ASSERT_NE(a, nullptr);
  const intern::Pool& pool = o.ctx->Pool;
  auto* wrap = nodeOf<ast::CallExpr>(o, "wrapK(1, 3)");
  auto* id = nodeOf<ast::CallExpr>(o, "idK(true)");
  ASSERT_TRUE(wrap != nullptr && id != nullptr);

  const auto p = a->callArgSubstParamType(wrap, 1);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(intern::Format(pool, *p), "i32 | bool");
  EXPECT_TRUE(a->callArgUnionWraps(wrap->Args[1]));
  EXPECT_FALSE(a->callArgUnionWraps(wrap->Args[0]));  // a known i32 parameter wraps nothing

  const auto q = a->callArgSubstParamType(id, 0);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(intern::Format(pool, *q), "bool");
  EXPECT_FALSE(a->callArgSubstParamType(id, 1).has_value());
}

TEST(WritebackChecks, StructLiteralsRecordTheDefaultsOfOmittedFields) {
  const Outcome o = Compile(R"(struct P {
  x: i32,
  y: i32 = 7,
  z: bool = true,
}
fn f() {
  mut a = P{ x: 1, z: false }
  mut b = P{ x: 1 }
}
)",
                            "solver");
  ASSERT_NE(o.ctx, nullptr);
  EXPECT_EQ(DiagLines(o), std::vector<std::string>{});
  auto* one = nodeOf<ast::StructLit>(o, "P{ x: 1, z: false }");
  auto* two = nodeOf<ast::StructLit>(o, "P{ x: 1 }");
  ASSERT_TRUE(one != nullptr && two != nullptr);
  const auto names = [&](ast::StructLit* lit) {
    std::vector<std::string> out;
    auto it = o.ctx->StructLitDefaults.find(lit);
    if (it == o.ctx->StructLitDefaults.end()) return out;
    for (const auto& [name, e] : it->second) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(one), (std::vector<std::string>{"y"}));
  EXPECT_EQ(names(two), (std::vector<std::string>{"y", "z"}));
}

TEST(WritebackChecks, NotAssignableNamesThePlaceItFlowsInto) {
  // The context word of each place a value flows into, with the argument position and the
  // field name where the message shows them.
  const Outcome o = Compile(R"(struct P { x: i32 }
struct D { n: i32 = "d" }
type IB = i32 | bool
fn take(a: i32, b: i32) i32 { return a }
fn wrapK(known k: i32, x: IB) i32 { return k }
fn f(s: [*con]u8, n: i32) i32 {
  mut u = wrapK(1, 3)
  mut v = wrapK(1, s)
  con a: i32 = s
  mut b = P{ x: s }
  mut d: i32 = 0
  d = s
  mut e = take(1, s)
  mut g = !n
  mut h = n + s
  return s
}
)",
                            "solver");
  ASSERT_NE(o.ctx, nullptr);
  std::vector<std::string> got;
  for (const transform::Diagnostic* d : o.ctx->Diagnostics) {
    const auto* na = dynamic_cast<const transform::NotAssignable*>(d);
    if (na == nullptr) continue;
    got.push_back(na->Context + " " + std::to_string(na->ArgIndex) + " " + na->FieldName + " " +
                  na->From + " -> " + na->To);
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "arg 1  [*con]u8 -> i32",
                     "arg 1  [*con]u8 -> i32 | bool",  // a union wraps only its members
                     "assign 0  [*con]u8 -> i32",
                     "field 0 n [*con]u8 -> i32",
                     "field 0 n [*con]u8 -> i32",  // the flow and the field default check
                     "field 0 x [*con]u8 -> i32",
                     "init 0  [*con]u8 -> i32",
                     "operand 0  [*con]u8 -> i32",
                     "operand 0  i32 -> bool",
                     "return 0  [*con]u8 -> i32",
                 }));
}

}  // namespace
}  // namespace osk::testsupport
