// The pass and the function frame: when the pass lowers at all, how its failures become one
// error (each message once, with its position), and the slots and parameters a lowered
// function gets before its body.
#include "transform/lower/lower.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/tree.h"
#include "base/fs.h"
#include "lower/lower_util.h"
#include "parser/parser.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/lir/lir.h"
#include "transform/lower/lower_impl.h"

namespace osk::lowertest {
namespace {

// A diagnostic of warning severity: the compiler reports none, but lowering must pass them by.
class warning final : public transform::Diagnostic {
 public:
  const ast::File* DiagFile() const override { return nullptr; }
  token::Span DiagSpan() const override { return {}; }
  std::expected<std::string, Error> MarshalJSON() const override { return "{}"; }
  std::string Message() const override { return "a warning"; }
  std::string_view Op() const override { return "testWarning"; }
  const std::vector<transform::RelatedLocation>& Related() const override { return related_; }
  transform::Severity Severity() const override { return transform::SeverityWarning; }
  void ShiftSpan(std::int64_t) override {}
  void RetargetFile(const ast::File*) override {}
  void setDiagFile(const ast::File*) override {}
  std::unique_ptr<Diagnostic> Clone() const override { return std::make_unique<warning>(); }

 private:
  std::vector<transform::RelatedLocation> related_;
};

constexpr std::string_view kIdentity = "export fn f(a: i32) i32 {\n  return a\n}\n";

TEST(LowerPass, AnErrorDiagnosticClearsTheIR) {
  Lowering l = Lower(kIdentity);
  ASSERT_TRUE(l.error.empty()) << l.error;
  ASSERT_TRUE(l.ctx->LIR.has_value());
  EXPECT_EQ(l.Names(), std::vector<std::string>{"f"});
  // The same context with an error: a second run lowers nothing and keeps no earlier IR.
  l.ctx->Diag(transform::UndefinedName(transform::DiagBase{}, "x"));
  ASSERT_TRUE(lower::Run(*l.ctx).has_value());
  EXPECT_FALSE(l.ctx->LIR.has_value());

  const Lowering bad = Lower("export fn f(a: i32) i32 {\n  return b\n}\n");
  EXPECT_EQ(bad.error, "");
  EXPECT_EQ(bad.diags, std::vector<std::string>{"undefinedName: undefined name \"b\""});
  EXPECT_FALSE(bad.ctx->LIR.has_value());
}

TEST(LowerPass, WarningsDoNotStopIt) {
  Lowering l = Lower(kIdentity);
  ASSERT_TRUE(l.ctx != nullptr);
  l.ctx->Diag(warning());
  l.ctx->LIR.reset();
  ASSERT_TRUE(lower::Run(*l.ctx).has_value());
  ASSERT_TRUE(l.ctx->LIR.has_value());
  EXPECT_EQ(l.Run("f", {"4"}), "4");
}

TEST(LowerPass, EveryReasonOnceInOneErrorAndNoIR) {
  // g lowers; f, gen and h do not. A reason repeated at one place is listed once; the two
  // instances of gen share their arrow and so their messages.
  const std::string src =
      "import { sizeOf } from \"@intrinsics\"\n"
      "fn g(a: i32) i32 {\n  return a\n}\n"
      "fn gen(known n: i32, x: i32) i32 {\n  return sizeOf(x, g(x))\n}\n"
      "export fn f(a: i32) i32 {\n"
      "  con x = sizeOf(a, 1)\n"
      "  con y = sizeOf(a, 1)\n"
      "  return x + y\n"
      "}\n"
      "export fn h() i32 {\n  return gen(1, 2) + gen(3, 4)\n}\n";
  const Lowering l = Lower(src);
  EXPECT_FALSE(l.ctx->LIR.has_value());
  // Every reason points at the function: "fn" of its declaration. A statement that fails is
  // left out, so a later use of its name fails too.
  EXPECT_EQ(l.error,
            "lower: lower: cannot lower sizeOf with wrong arity (main.osk:5:1)\n"
            "lower: cannot lower return with unhandled value (main.osk:5:1)\n"
            "lower: cannot lower sizeOf with wrong arity (main.osk:8:1)\n"
            "lower: cannot lower binding with unhandled initializer (main.osk:8:1)\n"
            "lower: cannot lower ident denotation x (main.osk:8:1)\n"
            "lower: cannot lower return with unhandled value (main.osk:8:1)");
}

TEST(LowerPass, ACFunctionBodyHasNoPosition) {
  const Lowering l = Lower(
      "import { sizeOf } from \"@intrinsics\"\n"
      "c_fn total(n: i32) i32 {\n"
      "  return sizeOf(n, 1)\n"
      "}\n");
  EXPECT_EQ(l.error,
            "lower: lower: cannot lower sizeOf with wrong arity (?)\n"
            "lower: cannot lower return with unhandled value (?)");
}

TEST(LowerErrors, Positions) {
  parser::Result parsed = parser::Parse("con a = 1\ncon b = 2\n");
  auto ctx = transform::NewContext(parsed.File, std::make_shared<MapFS>(), std::move(parsed.Arena));
  ast::File* file = ctx->Entry;
  ASSERT_TRUE(ctx->RegisterFileID(file, "src/m.osk").has_value());
  ctx->EnsureNodeIDs();
  const ast::Node* b = file->Decls[1].get();
  auto messages = [&](const ast::Node* n) {
    lower::lowerErrors errs(*ctx);
    errs.add("thing", n);
    errs.add("thing", n);
    return errs.err()->Message();
  };
  EXPECT_EQ(messages(nullptr), "lower: cannot lower thing (?)");
  // Without a key path the file is main.osk; without a text the position is a byte offset.
  EXPECT_EQ(messages(b), "lower: cannot lower thing (main.osk:10)");
  ctx->FilePaths[file] = "src/m.osk";
  EXPECT_EQ(messages(b), "lower: cannot lower thing (src/m.osk:10)");
  ctx->Sources[file] = "con a = 1\ncon b = 2\n";
  EXPECT_EQ(messages(b), "lower: cannot lower thing (src/m.osk:2:1)");
  // An unstamped node belongs to no file.
  auto* loose = ast::NewNode<ast::Ident>(ctx->SynthArena());
  EXPECT_EQ(messages(loose), "lower: cannot lower thing (?)");

  lower::lowerErrors none(*ctx);
  EXPECT_FALSE(none.err().has_value());
}

TEST(Frame, KnownParametersLiveInBindingsNotSlots) {
  const OneFn g = LowerOne(
      "fn g(known b: i32, a: i32, c: bool) i32 {\n"
      "  if c {\n"
      "    return a\n"
      "  }\n"
      "  return a + b\n"
      "}\n"
      "export fn f(x: i32) i32 {\n  return g(2, x, true)\n}\n",
      "g__");
  EXPECT_EQ(g.errors, "");
  EXPECT_EQ(g.dump.substr(g.dump.find('\n') + 1),
            "  s0 a: i32\n"
            "  s1 c: bool\n"
            "Block\n"
            "  If\n"
            "    Get Slot=s1 : bool\n"
            "    Return\n"
            "      Get Slot=s0 : i32\n"
            "  Return\n"
            "    BinOp Op=add : i32\n"
            "      Get Slot=s0 : i32\n"
            "      Const Value=2 : i32\n");
  ASSERT_NE(g.fn, nullptr);
  EXPECT_EQ(g.fn->Params, (std::vector<lir::SlotID>{lir::SlotID{0}, lir::SlotID{1}}));
}

TEST(Frame, AFoldedInstanceReturnsItsConstant) {
  const OneFn three = LowerOne(
      "fn three(known n: i32) i32 {\n  return n + 1\n}\n"
      "export fn f() i32 {\n  return three(2)\n}\n",
      "three__");
  EXPECT_EQ(three.errors, "");
  EXPECT_EQ(three.dump.substr(three.dump.find('\n')),
            "\nBlock\n"
            "  Return\n"
            "    Const Value=3 : i32\n");
  ASSERT_NE(three.fn, nullptr);
  EXPECT_TRUE(three.fn->Params.empty());
  EXPECT_TRUE(three.fn->Slots.empty());
}

TEST(Frame, ReceiverAndClosureEnvironment) {
  const std::string src =
      "struct Point {\n  pub x: i32,\n}\n"
      "fn (_: Point) one() i32 {\n  return 1\n}\n"
      "fn (p: *con Point) get() i32 {\n  return p.x\n}\n"
      "export fn f(a: i32) i32 {\n"
      "  mut p = Point{ x: a }\n"
      "  con add = (x: i32) i32 => x + a\n"
      "  con twice = (x: i32) i32 => x * 2\n"
      "  return p.one() + p.get() + add(1) + twice(2)\n"
      "}\n";
  const OneFn one = LowerOne(src, "one__");
  EXPECT_EQ(one.errors, "");
  EXPECT_EQ(one.dump.substr(one.dump.find('\n') + 1),
            "  s0 _: Point\nBlock\n  Return\n    Const Value=1 : i32\n");
  const OneFn get = LowerOne(src, "get__");
  EXPECT_EQ(get.dump.substr(get.dump.find('\n') + 1),
            "  s0 p: *con Point\n"
            "Block\n"
            "  Return\n"
            "    FieldGet Field=0 : i32\n"
            "      Get Slot=s0 : *con Point\n");
  // A closure takes its environment first and reads its captures through it.
  const OneFn add = LowerOne(src, "closure_");
  EXPECT_EQ(add.errors, "");
  EXPECT_EQ(add.dump.substr(add.dump.find('\n') + 1),
            "  s0 env: *mut struct { a: i32 }\n"
            "  s1 x: i32\n"
            "Block\n"
            "  Return\n"
            "    BinOp Op=add : i32\n"
            "      Get Slot=s1 : i32\n"
            "      FieldGet Field=0 : i32\n"
            "        Get Slot=s0 : *mut struct { a: i32 }\n");
}

}  // namespace
}  // namespace osk::lowertest
