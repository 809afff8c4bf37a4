// Compile-time arithmetic on interned numbers, booleans and strings: wrapping integers, the
// cases the host leaves undefined, IEEE floats and their shortest text, the operator table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "comptime_util.h"
#include "program_util.h"
#include "transform/intern/intern.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {
namespace {

using testing::Program;

// Drives the analyzer's constant arithmetic without any source program: an empty main.osk supplies
// the context, literals are interned from text, an operation is applied to them, and show turns
// the result into one comparable string. The analyzer, the pool reference and the cached types all
// hang on the context that p owns, so p must stay the first member and the pool must come before
// the types interned in it. An Index from one Ops means nothing in the pool of another.
struct Ops {
  Program p{{{"main.osk", ""}}};
  Analyzer an{*p.ctx};
  intern::Pool& pool = p.ctx->Pool;
  Index i32 = pool.Intern(intern::PrimitiveType{intern::PrimI32, ""});
  Index i8 = pool.Intern(intern::PrimitiveType{intern::PrimI8, ""});
  Index f64 = pool.Intern(intern::PrimitiveType{intern::PrimF64, ""});
  Index f32 = pool.Intern(intern::PrimitiveType{intern::PrimF32, ""});

  // The text is interned as given, without a range or syntax check here, which lets a case build
  // operands such as 9223372036854775808 that exceed 64 signed bits. Leaving out the type means
  // i32.
  Index intLit(std::string lit, Index type = {}) {
    return pool.Intern(intern::IntValue{type == Index{} ? i32 : type, std::move(lit)});
  }
  Index floatLit(std::string lit) { return pool.Intern(intern::FloatValue{f64, std::move(lit)}); }
  Index str(std::string s) { return pool.Intern(intern::StringValue{std::move(s)}); }

  // A result as "<kind> <text>" ("none" for no result): "int 3", "float 1e+06", "bool true".
  std::string show(std::optional<Index> r) {
    // An operation without a result must stay distinct from one that yields a value of an
    // unexpected kind, which ends as "other".
    if (!r) return "none";
    const intern::Value& v = pool.Get(*r);
    if (const auto* i = v.As<intern::IntValue>()) {
      // The type is printed only when it is not the default i32, so a plain "int 5" also asserts
      // that the result is an i32.
      return "int " + i->Lit + (i->Type == i32 ? "" : " (" + intern::Format(pool, i->Type) + ")");
    }
    if (const auto* f = v.As<intern::FloatValue>()) {
      return "float " + f->Lit + (f->Type == f64 ? "" : " (" + intern::Format(pool, f->Type) + ")");
    }
    if (const auto* b = v.As<intern::BoolValue>()) return b->V ? "bool true" : "bool false";
    return "other";
  }
};

TEST(Arithmetic, Integers) {
  Ops o;
  struct Case {
    const char* method;
    const char* a;
    const char* b;
    const char* want;
  };
  // Division truncates toward zero and the remainder takes the dividend's sign: -7 is -3 * 2 + -1.
  // Sums and products wrap modulo 2^64, although the operands are typed i32: 9223372036854775807 *
  // 2 is 2^64 - 2, which reads as -2. The minimum divided by -1 would be 2^63, which wraps back to
  // the minimum; plain C++ signed division is undefined there.
  const Case cases[] = {
      {"@add", "2", "3", "int 5"},
      {"@sub", "2", "3", "int -1"},
      {"@mul", "-4", "3", "int -12"},
      {"@div", "7", "2", "int 3"},
      {"@div", "-7", "2", "int -3"},
      {"@rem", "-7", "2", "int -1"},
      {"@rem", "7", "-2", "int 1"},
      // Wrapping, and the cases the host leaves undefined.
      {"@add", "9223372036854775807", "1", "int -9223372036854775808"},
      {"@sub", "-9223372036854775808", "1", "int 9223372036854775807"},
      {"@mul", "9223372036854775807", "2", "int -2"},
      {"@div", "-9223372036854775808", "-1", "int -9223372036854775808"},
      {"@rem", "-9223372036854775808", "-1", "int 0"},
      {"@div", "1", "0", "none"},
      {"@rem", "1", "0", "none"},
      // Comparisons read numbers, not texts.
      {"@eq", "0x10", "16", "bool true"},
      {"@lt", "1", "2", "bool true"},
      {"@le", "2", "2", "bool true"},
      {"@lt", "-1", "-2", "bool false"},
      // Bit operations and shifts are not evaluated; a text that does not read has no number.
      {"@shl", "1", "70", "none"},
      {"@shr", "1", "-1", "none"},
      {"@band", "3", "1", "none"},
      {"@bor", "3", "1", "none"},
      {"@bxor", "3", "1", "none"},
      {"@add", "9223372036854775808", "1", "none"},
      {"@add", "1_000", "0b11", "int 1003"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(o.show(o.an.primBinary(c.method, o.intLit(c.a), o.intLit(c.b))), c.want)
        << c.a << " " << c.method << " " << c.b;
  }
  // Results keep the left operand's type and are never narrowed to its width.
  EXPECT_EQ(o.show(o.an.primBinary("@add", o.intLit("100", o.i8), o.intLit("100"))),
            "int 200 (i8)");
  // Mixed kinds have no result.
  EXPECT_EQ(o.show(o.an.primBinary("@add", o.intLit("1"), o.floatLit("1.5"))), "none");
  // Equality across kinds gives no result rather than false, even though both operands have the
  // same text.
  EXPECT_EQ(o.show(o.an.primBinary("@eq", o.intLit("1"), o.str("1"))), "none");

  // Comparing indices is enough because the pool gives equal records the same index; intVal must
  // therefore write exactly this decimal text. The minimum is the edge case, since its magnitude
  // has no positive counterpart in 64 signed bits.
  EXPECT_EQ(o.an.intVal(std::numeric_limits<std::int64_t>::min(), o.i32),
            o.intLit("-9223372036854775808"));
  // The sign stands before the base prefix, so the reader has to take it off before it looks for
  // 0x.
  EXPECT_EQ(o.an.intValue(o.intLit("-0x10")), -16);
  // This is 2^64 - 1: it would fit an unsigned 64-bit number, but it must be refused and not wrap
  // to -1.
  EXPECT_EQ(o.an.intValue(o.intLit("18446744073709551615")), std::nullopt);
  EXPECT_EQ(o.an.intValue(o.str("1")), std::nullopt);
}

TEST(Arithmetic, Floats) {
  Ops o;
  struct Case {
    const char* method;
    const char* a;
    const char* b;
    const char* want;
  };
  // A zero divisor of either sign gives no result, where IEEE division would give an infinity or
  // NaN. Overflow is treated differently: 1e+300 * 1e+300 does yield +Inf, and infinities and NaN
  // are accepted as operand texts. Underscores are skipped in reading, but trailing characters as
  // in 1.5x make the operand unreadable.
  const Case cases[] = {
      {"@add", "0.1", "0.2", "float 0.30000000000000004"},
      {"@mul", "1000000.0", "1.0", "float 1e+06"},
      {"@div", "1.0", "0.5", "float 2"},
      {"@div", "1.0", "0.0", "none"},
      {"@div", "1.0", "-0.0", "none"},
      {"@sub", "0.0", "0.0", "float 0"},
      {"@mul", "-1.0", "0.0", "float -0"},
      {"@rem", "5.0", "2.0", "none"},
      {"@mul", "1e+300", "1e+300", "float +Inf"},
      {"@sub", "-Inf", "1.0", "float -Inf"},
      {"@sub", "+Inf", "+Inf", "float NaN"},
      {"@div", "NaN", "2.0", "float NaN"},
      {"@div", "1.0", "NaN", "float NaN"},  // a NaN divisor divides
      {"@eq", "NaN", "NaN", "bool false"},
      {"@lt", "NaN", "1.0", "bool false"},
      {"@le", "1.0", "1.0", "bool true"},
      {"@eq", "1_0.5", "10.5", "bool true"},
      {"@add", "1.5x", "1.0", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(o.show(o.an.primBinary(c.method, o.floatLit(c.a), o.floatLit(c.b))), c.want)
        << c.a << " " << c.method << " " << c.b;
  }
  // The left operand's type is kept.
  const Index half = o.pool.Intern(intern::FloatValue{o.f32, "0.5"});
  // An f32 and an f64 operand do combine. 0.5, 0.25 and 0.75 are exact in both widths, so this
  // checks the kept type and says nothing about rounding to f32.
  EXPECT_EQ(o.show(o.an.primBinary("@add", half, o.floatLit("0.25"))), "float 0.75 (f32)");
}

TEST(Arithmetic, ShortestFloatText) {
  Ops o;
  // The rows sit on both sides of the switch to exponent form: 0.0001 and 123456 stay plain,
  // 0.00001 and 1234567 do not. Exponents carry a sign and at least two digits, and the mantissa
  // keeps as many digits as it needs to read back exactly.
  const std::pair<double, const char*> cases[] = {
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {123456.0, "123456"},
      {1234567.0, "1.234567e+06"},
      {100.0, "100"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-2.5e-7, "-2.5e-07"},
      {1e21, "1e+21"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [x, want] : cases) {
    const Index v = o.an.floatVal(o.f64, x);
    EXPECT_EQ(o.pool.Get(v).As<intern::FloatValue>()->Lit, want) << x;
    // Every text reads back as the same number.
    const auto back = o.an.primBinary("@add", v, o.floatLit("0.0"));
    // Adding 0.0 leaves other numbers unchanged, infinities included, so the sum must print the
    // same text. Zero has to be left out because -0.0 + 0.0 is 0, which would lose the sign of
    // "-0".
    if (!std::isnan(x) && x != 0) {
      EXPECT_EQ(o.show(back), std::string("float ") + want);
    }
  }
}

TEST(Arithmetic, BooleansStringsAndUnary) {
  Ops o;
  const Index t = o.an.boolVal(true);
  const Index f = o.an.boolVal(false);
  EXPECT_EQ(o.show(o.an.primBinary("@eq", t, f)), "bool false");
  // Booleans and strings have equality but no order, and strings are not joined by @add.
  EXPECT_EQ(o.show(o.an.primBinary("@lt", t, f)), "none");
  EXPECT_EQ(o.show(o.an.primBinary("@eq", o.str("a"), o.str("a"))), "bool true");
  EXPECT_EQ(o.show(o.an.primBinary("@lt", o.str("a"), o.str("b"))), "none");
  EXPECT_EQ(o.show(o.an.primBinary("@add", o.str("a"), o.str("b"))), "none");

  EXPECT_EQ(o.show(o.an.applyUnaryOp("@neg", o.intLit("5", o.i8))), "int -5 (i8)");
  EXPECT_EQ(o.show(o.an.applyUnaryOp("@neg", o.intLit("-5"))), "int 5");
  // As an operand of @add this text has no number, yet @neg must accept it: source code spells the
  // minimum as a minus applied to 2^63. Negating the minimum itself wraps back to the minimum.
  EXPECT_EQ(o.show(o.an.applyUnaryOp("@neg", o.intLit("9223372036854775808"))),
            "int -9223372036854775808");
  EXPECT_EQ(o.show(o.an.applyUnaryOp("@neg", o.intLit("-9223372036854775808"))),
            "int -9223372036854775808");
  // In these rows @neg works on integers alone and @not on booleans alone.
  EXPECT_EQ(o.show(o.an.applyUnaryOp("@neg", o.floatLit("1.5"))), "none");
  EXPECT_EQ(o.show(o.an.applyUnaryOp("@not", t)), "bool false");
  EXPECT_EQ(o.show(o.an.applyUnaryOp("@not", o.intLit("1"))), "none");
  EXPECT_EQ(o.show(o.an.applyUnaryOp("@neg", t)), "none");
}

TEST(Arithmetic, OperatorTable) {
  using token::Kind;
  struct Row {
    Kind op;
    std::string want;  // "method swap negate", or "none"
  };
  // a > b becomes b < a, and a >= b becomes b <= a instead of a negated a < b; with a NaN operand
  // the negation would turn false into true. The logical operators have no method because their
  // right operand may have to stay unevaluated.
  const Row rows[] = {
      {Kind::Plus, "@add"},        {Kind::Minus, "@sub"},    {Kind::Star, "@mul"},
      {Kind::Slash, "@div"},       {Kind::Percent, "@rem"},  {Kind::Eq, "@eq"},
      {Kind::NotEq, "@eq negate"}, {Kind::Lt, "@lt"},        {Kind::Gt, "@lt swap"},
      {Kind::LtEq, "@le"},         {Kind::GtEq, "@le swap"}, {Kind::Pipe, "@bor"},
      {Kind::Amp, "@band"},        {Kind::Caret, "@bxor"},   {Kind::Shl, "@shl"},
      {Kind::Shr, "@shr"},         {Kind::AmpAmp, "none"},   {Kind::PipePipe, "none"},
      {Kind::Bang, "none"},
  };
  for (const Row& r : rows) {
    const auto d = Analyzer::binaryOpDesugar(r.op);
    std::string got = "none";
    // The suffixes are appended in a fixed order, swap before negate, and the wanted strings must
    // follow it.
    if (d) got = std::string(d->method) + (d->swap ? " swap" : "") + (d->negate ? " negate" : "");
    EXPECT_EQ(got, r.want) << token::String(r.op);
  }
  EXPECT_EQ(Analyzer::unaryOpMethod(Kind::Minus), "@neg");
  EXPECT_EQ(Analyzer::unaryOpMethod(Kind::Bang), "@not");
  // A prefix star has no operator method; the program rows below show it building a pointer type.
  EXPECT_EQ(Analyzer::unaryOpMethod(Kind::Star), "");
}

}  // namespace
}  // namespace osk::solver

namespace osk::solver {
namespace {

using testing::Comptime;

// Operator expressions of whole programs: operands left first, swaps and negations, the logical
// operators' short cut, and operators on types.
TEST(Operators, OverPrograms) {
  struct Row {
    const char* expr;
    const char* want;
  };
  const Row rows[] = {
      {"7 / 2", "3"},
      {"-7 / 2", "-3"},
      {"-7 % 2", "-1"},
      {"7 % -2", "1"},
      {"9223372036854775807 + 1", "-9223372036854775808"},
      {"-9223372036854775808 / -1", "-9223372036854775808"},
      {"1 / 0", "<none>"},
      {"1 % 0", "<none>"},
      {"1 << 2", "<none>"},
      {"1.0 / 0.0", "<none>"},
      {"1.0 / 0.5", "2"},
      {"0.1 + 0.2", "0.30000000000000004"},
      {"1000000.0 * 1.0", "1e+06"},
      {"2 > 1", "true"},
      {"1 >= 2", "false"},
      {"1 != 1", "false"},
      {"0x10 == 16", "true"},
      {"1 + 1.5", "<none>"},
      {"\"a\" == \"a\"", "true"},
      {"\"a\" < \"b\"", "<none>"},
      {"true == false", "false"},
      {"false && 1 / 0 == 1", "false"},  // the right operand is not evaluated
      {"true || 1 / 0 == 1", "true"},
      {"true && 1", "<none>"},
      {"1 && true", "<none>"},
      {"true && false", "false"},
      {"-1.5", "<none>"},
      {"-5", "-5"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"!true", "false"},
      {"!1", "<none>"},
      {"i32 | bool", "type i32 | bool"},
      {"i32 | i32", "type i32"},
      {"1 | 2", "<none>"},
      {"*i32", "type *mut i32"},
      {"*5", "<none>"},
  };
  std::string src;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // Inside a function: earlier passes fold top-level constants themselves.
    const std::string n = std::to_string(i);
    // Row 0 becomes f0 returning 7 / 2, and v0 = f0(). The declared i32 is the same for each row,
    // so the expected booleans, floats and types also show that evaluation does not hold the
    // result to it.
    src +=
        "fn f" + n + "() i32 {\n  return " + rows[i].expr + "\n}\ncon v" + n + " = f" + n + "()\n";
  }
  // All rows share one program, so a row without a value must not keep the others from being
  // evaluated.
  Comptime c(src);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(c.value("v" + std::to_string(i)), rows[i].want) << rows[i].expr;
  }
}

// A literal's value is the pool's record of its text, whichever way the evaluation reaches it:
// a small number met again (the analyzer keeps those of 0 to 1023) and one past them too.
TEST(Operators, LiteralValuesAreTheirTextsRecords) {
  // 7 and 1024 appear twice to meet a literal again on both sides of the kept range, whose edge
  // lies between 1023 and 1024. The twenty nines exceed 64 bits and must still have a record,
  // since a record holds text, not a number.
  const char* lits[] = {"0",
                        "7",
                        "7",
                        "1023",
                        "1024",
                        "1024",
                        "123456789012345678",
                        "1234567890123456789",
                        "9223372036854775807",
                        "99999999999999999999",
                        "0x1F",
                        "007",
                        "0b101",
                        "1_000",
                        "'A'",
                        "'\\n'"};
  std::string src;
  for (std::size_t i = 0; i < std::size(lits); ++i)
    src += "con v" + std::to_string(i) + " = " + lits[i] + "\n";
  Comptime c(src);
  intern::Pool& pool = c.o.ctx->Pool;
  for (std::size_t i = 0; i < std::size(lits); ++i) {
    // The constant is evaluated first and its result dropped; the final check then asks the same
    // analyzer for the literal node directly.
    const std::string name = "v" + std::to_string(i);
    (void)c.value(name);
    ast::Expr lit = c.decl(name)->Value;
    std::string text;
    Index type = c.an->i32();
    if (auto* n = ast::As<ast::IntLit>(lit)) {
      text = std::string(n->Value);
    } else if (auto* ch = ast::As<ast::CharLit>(lit)) {
      // A character's record holds its number in decimal, so 'A' is expected as the text 65, with
      // the char type instead of i32.
      text = std::to_string(ch->Value);
      type = c.an->prim(intern::PrimChar);
    } else {
      // Records the failure and moves on, so the remaining literals are still checked.
      ADD_FAILURE() << lits[i] << " is no integer or char literal";
      continue;
    }
    EXPECT_EQ(c.an->Value(lit), pool.Intern(intern::IntValue{type, text})) << lits[i];
  }
}

}  // namespace
}  // namespace osk::solver
