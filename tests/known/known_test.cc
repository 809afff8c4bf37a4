// The compile-time reducer: values and types from syntax, integer wrap-around and faults.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "base/format.h"
#include "parser/parser.h"
#include "transform/context.h"
#include "transform/diag.h"
#include "transform/intern/intern.h"
#include "transform/known/known.h"

namespace osk::known {
namespace {

using intern::Index;

// The prefixes are 8 and 9 bytes long; Fixture stores that length so diagnostics can be given
// relative to the expression.
constexpr std::string_view kExprPrefix = "con v = ";
constexpr std::string_view kTypePrefix = "type v = ";

// One parsed `con v = <expr>` (or `type v = <type>`) in a context of its own, with a reducer
// whose base frame binds i32, bool, four = 4 and n = the string "n".
struct Fixture {
  explicit Fixture(std::string_view expr, std::string_view prefix = kExprPrefix)
      : at(prefix.size()) {
    auto parsed = parser::Parse(std::string(prefix) + std::string(expr));
    // The streamed text is evaluated only when the expectation fails, so Diagnostics[0] is read
    // only if there is at least one.
    EXPECT_TRUE(parsed.Diagnostics.empty()) << expr << ": " << parsed.Diagnostics[0].Message;
    file = parsed.File;
    ctx = transform::NewContext(file, nullptr, std::move(parsed.Arena));
    red = std::make_unique<Reducer>(*ctx);
    // Opens the base frame that the binds below fill. Frames pushes its own second frame on top of
    // this one.
    red->PushEnv();
    red->Bind("i32", pool().Intern(intern::PrimitiveType{intern::PrimI32, {}}));
    red->Bind("bool", pool().Intern(intern::PrimitiveType{intern::PrimBool, {}}));
    // An IntValue holds its number as text, which is why a literal that is merely read keeps its
    // spelling ("0x10") while a computed one comes out in decimal.
    red->Bind("four", pool().Intern(intern::IntValue{i32(), "4"}));
    red->Bind("n", pool().Intern(intern::StringValue{"n"}));
  }

  intern::Pool& pool() { return ctx->Pool; }
  Index i32() { return pool().Intern(intern::PrimitiveType{intern::PrimI32, {}}); }
  // Works for both prefixes, since `con` and `type` declarations are both read as a ValueDecl.
  // Each call yields the same node, so a test can reduce it and then look it up by address in
  // KnownValues.
  ast::Expr expr() { return ast::As<ast::ValueDecl>(file->Decls[0])->Value; }

  // The value as printed, an IntValue with its type, or "fail".
  std::string render(std::optional<Index> v) {
    if (!v) return "fail";
    // Sequences are rendered here element by element, so that each integer inside shows its type
    // too: `_[1, four]` gives "[1 i32, 4 i32]".
    if (const auto* seq = pool().Get(*v).As<intern::SeqValue>()) {
      std::string out = "[";
      for (const Index e : pool().SeqGet(seq->Elements))
        out += (out.size() > 1 ? ", " : "") + render(e);
      return out + "]";
    }
    std::string out = intern::Format(pool(), *v);
    if (const auto* iv = pool().Get(*v).As<intern::IntValue>())
      out += " " + intern::Format(pool(), iv->Type);
    return out;
  }
  // "code: message @start..end" per diagnostic, offsets relative to the expression.
  std::string diags() {
    std::string out;
    for (const auto& d : ctx->Diagnostics) {
      if (!out.empty()) out += "\n";
      // For "1 / 0" after the 8-byte prefix the span is 8..13 in the parsed text and prints as
      // @0..5.
      out += Sprintf("%s: %s @%d..%d",
                     {d->Op(), d->Message(), d->DiagSpan().Start - at, d->DiagSpan().End - at});
    }
    return out;
  }

  std::int64_t at = 0;  // where the expression starts
  ast::File* file = nullptr;
  decltype(transform::NewContext(nullptr, nullptr)) ctx;
  // Declared after ctx and so destroyed before it, because the reducer is built on *ctx.
  std::unique_ptr<Reducer> red;
};

struct Case {
  const char* expr;
  const char* value;
  // The empty default is an expectation too: such a case must leave no diagnostics, even when its
  // value is "fail".
  const char* diags = "";
};

// Builds a new Fixture per case, so diagnostics and bindings cannot leak between cases. Reduce has
// to run before diags(), which reads what the reduction reported.
void check(const Case& c, std::string_view prefix = kExprPrefix) {
  SCOPED_TRACE(c.expr);
  Fixture f(c.expr, prefix);
  EXPECT_EQ(f.render(f.red->Reduce(f.expr())), c.value);
  EXPECT_EQ(f.diags(), c.diags);
}

TEST(Reducer, LiteralsAndNames) {
  const Case cases[] = {
      {"0x10", "0x10 i32"},
      {"1_000", "1_000 i32"},
      {"true", "true"},
      {R"("a\tb")", R"("a\tb")"},
      {"_[1, four]", "[1 i32, 4 i32]"},
      {"[2]i32[1, four]", "[1 i32, 4 i32]"},
      {"_[]", "[]"},
      {"_[1, nope]", "fail"},
      {"four", "4 i32"},
      {"nope", "fail"},
      {"1.5", "fail"},
      {"'c'", "fail"},
      {"(1, 2)", "fail"},
      {"f(1)", "fail"},
      {"a.b", "fail"},
  };
  for (const Case& c : cases) check(c);
}

// Arithmetic wraps at 64 bits even though the type printed is i32: 4294967296 squared is 2^64,
// which gives 0. Division truncates toward zero, so -7 / 2 is -3. The literal -9223372036854775808
// fails because the minus is applied to 9223372036854775808, one above the int64 maximum. In `1 +
// 1 / (four - 4)` the span 4..17 covers only the division and stops before the closing
// parenthesis, which belongs to no node.
TEST(Reducer, IntegerArithmeticWraps) {
  const Case cases[] = {
      {"1 + 2", "3 i32"},
      {"0x10 + 0", "16 i32"},
      {"9223372036854775807 + 1", "-9223372036854775808 i32"},
      {"0 - 9223372036854775807 - 2", "9223372036854775807 i32"},
      {"4294967296 * 4294967296", "0 i32"},
      {"7 / -2", "-3 i32"},
      {"-7 / 2", "-3 i32"},
      {"(0 - 9223372036854775807 - 1) / -1", "-9223372036854775808 i32"},
      {"-four", "-4 i32"},
      {"- -9223372036854775807", "9223372036854775807 i32"},
      {"1 / 0", "fail",
       "knownImpureExpr: expression is not valid in a known context: division by zero at known time @0..5"},
      {"1 + 1 / (four - 4)", "fail",
       "knownImpureExpr: expression is not valid in a known context: division by zero at known time @4..17"},
      {"-9223372036854775808", "fail",
       "knownImpureExpr: expression is not valid in a known context: operand not representable as int64 @0..20"},
      {"99999999999999999999 + 1", "fail"},
      {"5 % 0", "fail"},
      {"5 % -1", "fail"},
      {"1 << 70", "fail"},
      {"1 >> -1", "fail"},
      {"1 & 1", "fail"},
      {"1.5 + 1", "fail"},
      {"1 < 2", "true"},
      {"-1 < 1", "true"},
      {"2 >= 2", "true"},
      {"0x10 == 16", "true"},
      {"1 != 1", "false"},
  };
  for (const Case& c : cases) check(c);
}

// Strings support == and != here but not <, and operands of different types do not compare. `n !=
// "n"` is false because the base frame binds n to that very string.
TEST(Reducer, BooleansAndStrings) {
  const Case cases[] = {
      {"true && false", "false"},
      {"false || true", "true"},
      {"!true", "false"},
      {"true == false", "false"},
      {"true & false", "fail"},
      {R"("ab" == "ab")", "true"},
      {R"(n != "n")", "false"},
      {R"("a" < "b")", "fail"},
      {R"("a" == 1)", "fail"},
      {"!1", "fail"},
      {"&four", "fail"},
      // No operator short-circuits: the right side is reduced, and fails.
      {"false && nope", "fail"},
  };
  for (const Case& c : cases) check(c);
}

// An array length goes through the reducer as well, so `[four + 1]i32` becomes `[5]i32`. A length
// that cannot be reduced does not fail the type but prints as -1, whereas an unknown element or
// field type does fail it.
TEST(Reducer, TypeSyntax) {
  const Case cases[] = {
      {"*mut i32", "*mut i32"},
      {"*mut (i32, bool)", "*mut (i32, bool)"},
      {"(i32, bool)", "(i32, bool)"},
      {"()", "()"},
      {"*con i32", "*con i32"},
      {"*c_ptr i32", "*c_ptr i32"},
      {"[*mut]bool", "[*mut]bool"},
      {"[3]i32", "[3]i32"},
      {"[four + 1]i32", "[5]i32"},
      {"[unknown]i32", "[-1]i32"},
      {"[_]i32", "[0]i32"},
      {"[3]nope", "fail"},
      {"struct { a: i32, pub b: bool }", "struct { a: i32; b: bool }"},
      {"struct { a: nope }", "fail"},
      {"enum { A(i32), B }", "enum { A(i32); B }"},
      {"?i32", "fail"},
      {"i32 | bool", "fail"},
      {"fn(i32) bool", "fail"},
  };
  for (const Case& c : cases) check(c, kTypePrefix);
  // Unary `*` in expression position makes a pointer of a type, never of a value.
  check({"*i32", "*mut i32"});
  // `four` reduces to a value rather than a type, so there is nothing to point to.
  check({"*four", "fail"});
}

TEST(Reducer, ArrayLengthExpression) {
  // `n` is bound, but to a string, so it reduces without giving a length. `[0 - 1]i32` does
  // compute a number, yet that number is -1, the same as the marker for an unresolved length, and
  // is treated alike.
  for (const char* src : {"[3]i32", "[n]i32", "[_]i32", "[-1]i32", "[0 - 1]i32"}) {
    SCOPED_TRACE(src);
    Fixture f(src, kTypePrefix);
    const auto v = f.red->Reduce(f.expr());
    // ASSERT leaves the test on failure, so *v below is never read from an empty optional.
    ASSERT_TRUE(v);
    const auto* at = f.pool().Get(*v).As<intern::ArrayType>();
    ASSERT_NE(at, nullptr);
    auto* syntax = ast::As<ast::ArrayType>(f.expr());
    // A length that is not a number (or is -1) stays with the type as its expression.
    EXPECT_EQ(at->LenExpr.get(), at->Len == -1 ? syntax->Length.get() : nullptr);
    if (std::string_view(src) == "[3]i32") {
      EXPECT_EQ(at->Len, 3);
    }
    if (std::string_view(src) == "[n]i32" || std::string_view(src) == "[0 - 1]i32") {
      EXPECT_EQ(at->Len, -1);
      EXPECT_TRUE(at->LenExpr);
    }
    if (std::string_view(src) == "[_]i32") {
      EXPECT_EQ(at->Len, 0);
    }
  }
}

TEST(Reducer, StructuralTypesIntern) {
  Fixture f("struct { a: i32 }");
  const auto first = f.red->Reduce(f.expr());
  // Reducing the same syntax again must give the same index, meaning that structurally equal types
  // share one pool entry.
  const auto second = f.red->Reduce(f.expr());
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  const auto* st = f.pool().Get(*first).As<intern::StructType>();
  EXPECT_EQ(st->Origin.Mode, intern::OriginStructural);
  EXPECT_TRUE(st->Origin.Structural);
}

TEST(Reducer, RecordsEveryReducedOperand) {
  Fixture f("(1 + 2) * four");
  ASSERT_TRUE(f.red->Reduce(f.expr()));
  // The product, the sum, both literals, the name (the parentheses make no node).
  EXPECT_EQ(f.ctx->KnownValues.size(), 5u);
  EXPECT_EQ(f.render(f.ctx->KnownValues.at(f.expr().get())), "12 i32");

  // A second fixture starts with an empty KnownValues. The left operand is recorded before the
  // right one fails, and the failure does not remove it; neither `nope` nor the sum gets an entry.
  Fixture g("1 + nope");
  EXPECT_FALSE(g.red->Reduce(g.expr()));
  EXPECT_EQ(g.ctx->KnownValues.size(), 1u);  // the literal only
}

// Operator-method calls are synthesized, never written: the test renames a parsed call.
struct MethodCase {
  const char* call;  // `subject.name(args)` with name standing for "@name"
  const char* value;
  const char* diags = "";
};

// Renaming the callee does not move any span: the division by zero in `four.div(0)` is reported at
// 0..11, the length of the text as parsed, without the "@".
TEST(Reducer, OperatorMethodCalls) {
  const MethodCase cases[] = {
      {"four.add(1)", "5 i32"},
      {"four.sub(5)", "-1 i32"},
      {"four.mul(four)", "16 i32"},
      {"four.div(-1)", "-4 i32"},
      {"four.eq(4)", "true"},
      {"four.lt(4)", "false"},
      {"four.le(4)", "true"},
      {"four.neg()", "-4 i32"},
      {"four.div(0)", "fail",
       "knownImpureExpr: expression is not valid in a known context: division by zero at known time @0..11"},
      {"four.neg(1)", "fail"},
      {"four.add()", "fail"},
      {"four.add(1, 2)", "fail"},
      {"true.neg()", "fail"},
      {"n.add(1)", "fail"},
      // An unknown method fails before its subject is reduced.
      {"nope.rem(1)", "fail"},
  };
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.call);
    Fixture f(c.call);
    auto* call = ast::As<ast::CallExpr>(f.expr());
    ASSERT_NE(call, nullptr);
    auto* callee = ast::As<ast::FieldExpr>(call->Callee);
    // The joined string is a temporary that ends with this statement, so the node gets its name
    // from the context's arena instead.
    callee->Name = f.ctx->SynthArena().Str("@" + std::string(callee->Name));
    EXPECT_EQ(f.render(f.red->Reduce(f.expr())), c.value);
    EXPECT_EQ(f.diags(), c.diags);
  }
}

// The failed result alone would not show whether the subject was reduced first. Since a reduced
// name is recorded in KnownValues, an empty map shows that `four` was never visited.
TEST(Reducer, UnknownMethodLeavesSubjectUnreduced) {
  Fixture f("four.rem(1)");
  auto* callee = ast::As<ast::FieldExpr>(ast::As<ast::CallExpr>(f.expr())->Callee);
  // A string literal lives for the whole program, so no arena is needed here.
  callee->Name = "@rem";
  EXPECT_FALSE(f.red->Reduce(f.expr()));
  EXPECT_TRUE(f.ctx->KnownValues.empty());
}

TEST(Reducer, Frames) {
  Fixture f("x");
  auto one = f.pool().Intern(intern::IntValue{f.i32(), "1"});
  auto two = f.pool().Intern(intern::IntValue{f.i32(), "2"});
  f.red->Bind("x", one);
  // From here on x has two bindings, 1 in the base frame and 2 in the new one, and the inner one
  // hides the outer.
  f.red->PushEnv();
  f.red->BindName("x", two);
  EXPECT_EQ(f.render(f.red->Reduce(f.expr())), "2 i32");
  f.red->PopEnv();
  // The same node was just reduced to 2, so Reduce must look the name up afresh rather than reuse
  // the earlier result.
  EXPECT_EQ(f.render(f.red->Reduce(f.expr())), "1 i32");
  EXPECT_TRUE(f.red->IsNameBinding("x"));  // the name set outlives the frame
  // `four` was bound with Bind, which does not enter the name set; only BindName put x there.
  EXPECT_FALSE(f.red->IsNameBinding("four"));
  // The pushed frame is gone by now, so this reaches the base frame.
  f.red->Bind("x", two);  // replaces the base frame's value
  EXPECT_EQ(f.red->LookupEnv("x"), two);
  EXPECT_FALSE(f.red->LookupEnv("y"));
  EXPECT_EQ(f.diags(), "");
}

}  // namespace
}  // namespace osk::known
