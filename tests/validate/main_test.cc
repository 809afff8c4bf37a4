// The signature of a program's `main`, the order of the pass body's reports, and what the
// checks read from tables that fixtures cannot set up yet.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.h"
#include "ast/tree.h"
#include "pipeline/pipeline.h"
#include "support/harness.h"
#include "transform/context.h"
#include "transform/validate/validate.h"

namespace osk::validate {
namespace {

using testsupport::Compile;
using testsupport::DiagLines;
using testsupport::Outcome;

// The diagnostics of the run whose lines contain `code`.
std::vector<std::string> linesWith(const Outcome& o, std::string_view code) {
  std::vector<std::string> out;
  for (const std::string& l : DiagLines(o)) {
    if (l.find(code) != std::string::npos) out.push_back(l);
  }
  return out;
}

constexpr std::string_view kMainMessage =
    "mainSignature: main must be `fn main() !u8` — return Ok(code) for the exit status, or let "
    "an error propagate to the host";

TEST(MainSignature, Cases) {
  struct Case {
    std::string_view program;
    std::string_view at;  // the location of the report; empty for none
  };
  const Case cases[] = {
      {"fn main() !u8 {\n  return Ok(0)\n}\n", ""},
      {"fn main() {\n}\n", "main.osk:1:4+4"},
      {"fn main() u8 {\n  return 0\n}\n", "main.osk:1:4+4"},
      {"fn main(n: i32) !u8 {\n  return Ok(0)\n}\n", "main.osk:1:4+4"},
      {"fn main() ?u8 {\n  return Some(0)\n}\n", "main.osk:1:4+4"},
      {"fn main() !i32 {\n  return Ok(0)\n}\n", "main.osk:1:4+4"},
      // A name the program does not declare becomes an implicit type parameter.
      {"fn main() Nope {\n}\n", "main.osk:1:4+4"},
      // Only a function without receiver counts; a `main` bound to a value is passed over.
      {"con main = 1\n", ""},
  };
  for (const Case& c : cases) {
    Outcome o = Compile(c.program, "validate");
    ASSERT_NE(o.ctx, nullptr);
    std::vector<std::string> want;
    if (!c.at.empty()) want.push_back(std::string(c.at) + " " + std::string(kMainMessage));
    EXPECT_EQ(linesWith(o, "mainSignature"), want) << o.rendered;
  }
}

TEST(MainSignature, OnlyTheFirstMainIsChecked) {
  Outcome o = Compile("fn main() !u8 {\n  return Ok(0)\n}\nfn main() {\n}\n", "validate");
  EXPECT_EQ(linesWith(o, "mainSignature"), std::vector<std::string>{}) << o.rendered;
  o = Compile("fn main() {\n}\nfn main() !u8 {\n  return Ok(0)\n}\n", "validate");
  EXPECT_EQ(linesWith(o, "mainSignature").size(), 1u) << o.rendered;
}

TEST(MainSignature, LibraryEntryIsNotChecked) {
  Outcome o = Compile("fn main(n: i32) {\n}\n", "solver");
  ASSERT_NE(o.ctx, nullptr);
  o.ctx->EntryKind = transform::EntryLibrary;
  ASSERT_TRUE(Pass()->Run(*o.ctx));
  EXPECT_EQ(linesWith(o, "mainSignature"), std::vector<std::string>{});
}

TEST(MainSignature, UnresolvedReturnTypeIsNotJudged) {
  Outcome o = Compile("fn main() u8 {\n  return 0\n}\n", "solver");
  ASSERT_NE(o.ctx, nullptr);
  auto* main = ast::As<ast::ValueDecl>(o.ctx->Entry->Decls[0]);
  ASSERT_NE(main, nullptr);
  o.ctx->NodeType.erase(ast::As<ast::ArrowExpr>(main->Value)->Return->NodeID());
  ASSERT_TRUE(Pass()->Run(*o.ctx));
  EXPECT_EQ(linesWith(o, "mainSignature"), std::vector<std::string>{});
}

TEST(MainSignature, NoCorePreludeNoCheck) {
  Outcome o = Compile("fn main(n: i32) {\n}\n// --- options\nstdlib: none\n", "validate");
  ASSERT_NE(o.ctx, nullptr);
  EXPECT_EQ(linesWith(o, "mainSignature"), std::vector<std::string>{}) << o.rendered;
}

TEST(ReportOrder, ReturnsThenMainThenTheWalkInCheckerOrder) {
  // Per function: unreachable code, bare returns, the missing return. At one place, the by-value
  // parameter's checker reports before the compound-place checker; the driver keeps the first.
  Outcome o = Compile(R"(struct P {
  xs: [4]i32,
}
fn idx() i32 {
  return 0
}
fn main() {
  if true {
  }
}
fn h(b: bool) i32 {
  if b {
    return
  }
  return 1
  return
}
fn g(p: P) i32 {
  p.xs[idx()] += 1
}
)",
                      "validate");
  std::vector<std::string> codes;
  for (const std::string& l : DiagLines(o)) {
    if (!l.starts_with(" ")) codes.push_back(l.substr(0, l.find(':', l.find(' '))));
  }
  const std::vector<std::string> want = {
      "main.osk:16:3+6 unreachableCode",
      "main.osk:13:5+6 bareReturnInTypedFn",
      "main.osk:16:3+6 bareReturnInTypedFn",
      "main.osk:18:4+1 missingReturn",
      "main.osk:7:4+4 mainSignature",
      "main.osk:19:3+11 paramFieldAssign",
      "main.osk:19:3+11 compoundEffectfulPlace",
  };
  EXPECT_EQ(codes, want) << o.rendered;
}

TEST(CompoundPlace, OperatorMethodCallIsPassedOver) {
  // A compound assignment the solver replaced by an operator-method call evaluates its place
  // once: the stand-in entry below is what that replacement records.
  Outcome o = Compile(
      "fn idx() i32 {\n  return 0\n}\nfn f() {\n  mut xs = [2]i32[1, 2]\n"
      "  xs[idx()] += 1\n}\n",
      "solver");
  ASSERT_NE(o.ctx, nullptr);
  ast::AssignStmt* assign = nullptr;
  ast::EachNode(o.ctx->Entry, [&](ast::Node* n) {
    if (auto* a = ast::As<ast::AssignStmt>(n)) assign = a;
  });
  ASSERT_NE(assign, nullptr);
  o.ctx->CompoundCallSubst[assign] = nullptr;
  ASSERT_TRUE(Pass()->Run(*o.ctx));
  EXPECT_EQ(linesWith(o, "compoundEffectfulPlace"), std::vector<std::string>{});
}

}  // namespace
}  // namespace osk::validate
