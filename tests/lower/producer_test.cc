// The producer's operations on types and nodes a program does not easily reach: literals
// without solved types, zero values, temporaries, i32 constants and the coercions between
// types built here.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/arena.h"
#include "generator/module/module.h"
#include "lower/lir_dump.h"
#include "lower/lower_util.h"
#include "transform/context.h"
#include "transform/lir/lir.h"
#include "transform/lower/lower_impl.h"

namespace osk::lowertest {
namespace {

using intern::Index;

// Drives a producer by hand, one operation at a time, on interned types and literal nodes made in
// the test instead of on parsed source. SetUp lowers an empty function to get a context, then
// builds the module, the error list and the producer on top of it. The tests intern their types in
// ctx->Pool, the pool the dumps are printed from, and compare the resulting node text. A failure
// can show in two places: a result whose ok is false, and a message kept in errs, which reasons()
// reads back.
class ProducerTest : public ::testing::Test {
 protected:
  // The order matters: the module is built from the context, and the producer is given both along
  // with declEmit and errs. If the context is null, the fatal assertion leaves SetUp and gtest
  // skips the test body, so nothing dereferences it.
  void SetUp() override {
    const OneFn one = LowerOne("export fn f() {}\n", "f");
    ctx = one.ctx;
    ASSERT_NE(ctx, nullptr);
    mod = std::make_unique<module::RuntimeModule>(module::Build(*ctx));
    declEmit = lower::declEmitOf(*mod);
    errs = std::make_unique<lower::lowerErrors>(*ctx);
    p = std::make_unique<lower::producer>(*ctx, *mod, declEmit, mod->Funcs.front(), *errs);
    // The producer needs a function to put slots in: the temporaries test finds its two slots in
    // this Fn, and genericWiden's Let takes s0 from it.
    p->fn = std::make_shared<lir::Fn>("f");
  }
  Index prim(intern::PrimKind k) { return ctx->Pool.Intern(intern::PrimitiveType{k, ""}); }
  // Tests ok before node, so a failed result and a successful one without a node give different
  // texts, "not ok" and "nothing".
  std::string dump(const lower::lowered& r) {
    if (!r.ok) return "not ok";
    return r.node == nullptr ? "nothing" : Dump(r.node, ctx->Pool);
  }
  // Gives an empty string while no error is recorded. Messages pile up over a test, one per line,
  // so a check at the end sees all earlier failures in order.
  std::string reasons() {
    const std::optional<Error> e = errs->err();
    return e ? e->Message() : "";
  }

  // Members are destroyed in reverse order, so the producer goes before the error list, module and
  // context it was built from. Keep this order when adding fields.
  std::shared_ptr<transform::Context> ctx;
  std::unique_ptr<module::RuntimeModule> mod;
  lower::declEmitMap declEmit;
  std::unique_ptr<lower::lowerErrors> errs;
  std::unique_ptr<lower::producer> p;
  Arena arena;
};

TEST_F(ProducerTest, LiteralsWithoutSolvedTypesTakeDefaults) {
  // Takes auto* so that literalConst receives the node's own literal type and not a common base.
  auto lit = [&](auto* n) { return dump(p->literalConst(n)); };
  auto* i = ast::NewNode<ast::IntLit>(arena);
  i->Value = "7";
  auto* fl = ast::NewNode<ast::FloatLit>(arena);
  fl->Value = "2.5";
  auto* ch = ast::NewNode<ast::CharLit>(arena);
  // The value is a code point, U+263A, and the dump prints it as the character itself between
  // quotes.
  ch->Value = 0x263A;
  auto* b = ast::NewNode<ast::BoolLit>(arena);
  b->Value = true;
  auto* s = ast::NewNode<ast::StringLit>(arena);
  s->Value = "hi";
  EXPECT_EQ(lit(i), "Const Value=7 : i32\n");
  EXPECT_EQ(lit(fl), "Const Value=2.5 : f64\n");
  EXPECT_EQ(lit(ch), "Const Value='\u263A' : char\n");
  EXPECT_EQ(lit(b), "Const Value=true : bool\n");
  // Unlike the four literals above, a string has no default type, so the result fails and the
  // reason is recorded.
  EXPECT_EQ(lit(s), "not ok");
  EXPECT_EQ(reasons(), "lower: cannot lower string literal without solved type (main.osk:1:1)");
  // A name that denotes a type, without a type of its own, is a value of type `type`.
  EXPECT_EQ(Dump(p->typeValueConst(i, prim(intern::PrimI64)), ctx->Pool),
            "Const Value=i64 : type\n");
}

TEST_F(ProducerTest, ZeroValues) {
  intern::Pool& pool = ctx->Pool;
  const Index i32 = prim(intern::PrimI32);
  const Index f64 = prim(intern::PrimF64);
  const Index boolT = prim(intern::PrimBool);
  const Index ptr = pool.Intern(intern::PointerType{i32, true});
  const Index pair = pool.Intern(intern::TupleType{pool.SeqIntern({i32, boolT})});
  intern::EnumType en;
  en.Origin.Mode = intern::OriginStructural;
  // An enum's zero is its first variant with every payload zeroed, here Some with an i32 0 and an
  // f64 0.
  en.Variants = {{"Some", {i32, f64}}, {"None", {}}};
  const Index enumT = pool.Intern(en);
  const Index unionT = pool.Intern(intern::UnionType{pool.SeqIntern({i32, boolT})});
  // One element without a zero makes the whole tuple fail, although its i32 alone would have one.
  const Index withUnion = pool.Intern(intern::TupleType{pool.SeqIntern({i32, unionT})});
  auto zero = [&](Index t) { return dump(p->zeroValue(t, nullptr)); };
  EXPECT_EQ(zero(i32), "Const Value=0 : i32\n");
  EXPECT_EQ(zero(f64), "Const Value=0 : f64\n");
  EXPECT_EQ(zero(boolT), "Const Value=false : bool\n");
  EXPECT_EQ(zero(ptr), "Const Value=0 : *con i32\n");
  EXPECT_EQ(zero(pair),
            "MakeStruct : (i32, bool)\n  Const Value=0 : i32\n  Const Value=false : bool\n");
  // Compares only the text before the first colon, which leaves out the printed enum type. The
  // next check looks for the two zero payloads.
  EXPECT_EQ(zero(enumT).substr(0, zero(enumT).find(':')), "MakeVariant TagIdx=0 ");
  EXPECT_NE(zero(enumT).find("  Const Value=0 : i32\n  Const Value=0 : f64\n"), std::string::npos);
  EXPECT_EQ(zero(unionT), "not ok");
  EXPECT_EQ(zero(withUnion), "not ok");
  EXPECT_EQ(zero(Index{}), "not ok");
  // The three failures above record no message. A caller of zeroValue learns of a missing zero
  // from ok alone and must report it itself.
  EXPECT_EQ(reasons(), "");
}

TEST_F(ProducerTest, TemporariesAndConstants) {
  const Index i32 = prim(intern::PrimI32);
  // temp gives back the Let that fills a new slot and a function that reads it. Each call of read1
  // makes a new Get on the same slot, so one temporary can be used at several places in a tree
  // without sharing a node.
  auto [let1, read1] = p->temp(p->cnst(i32, p->intConst(4), 0), i32);
  auto [let2, read2] = p->temp(p->cnst(i32, p->intConst(-4), 0), i32);
  EXPECT_NE(let1->Slot, let2->Slot);
  lir::Node* a = read1();
  lir::Node* b = read1();
  EXPECT_NE(a, b);
  EXPECT_EQ(lir::As<lir::Get>(a)->Slot, let1->Slot);
  // Equal constants are interned to one index, so they can be compared by index.
  EXPECT_EQ(p->intConst(12), p->intConst(12));
  EXPECT_EQ(intern::Format(ctx->Pool, p->intConst(-4)), "-4");
  // Two temporaries make two slots; the two reads of the first add none.
  EXPECT_EQ(p->fn->Slots.size(), 2u);
}

TEST_F(ProducerTest, CoercionsBetweenBuiltTypes) {
  intern::Pool& pool = ctx->Pool;
  const Index i32 = prim(intern::PrimI32);
  const Index boolT = prim(intern::PrimBool);
  lir::Node* n = p->cnst(i32, p->intConst(1), 0);
  // Equal types and an unknown target leave the very node.
  EXPECT_EQ(p->coerce(n, {}, i32, i32, false).node, n);
  EXPECT_EQ(p->coerce(n, {}, i32, Index{}, false).node, n);

  // Enums of one shape widen variant by variant; a missing payload fails.
  intern::EnumType from;
  from.Origin.Mode = intern::OriginStructural;
  from.Variants = {{"A", {i32}}, {"B", {}}};
  intern::EnumType to = from;
  // A's payload grows from i32 to i32 | bool, so widening has to wrap the value and cannot just
  // relabel the enum.
  to.Variants = {{"A", {pool.Intern(intern::UnionType{pool.SeqIntern({i32, boolT})})}}, {"B", {}}};
  intern::EnumType shortTo = from;
  shortTo.Variants = {{"A", {i32}}, {"B", {boolT}}};
  const Index fromT = pool.Intern(from), toT = pool.Intern(to), shortT = pool.Intern(shortTo);
  // An integer constant marked with the enum type is enough as input, because the checks look at
  // the shape built around it and nothing is run.
  lir::Node* v = p->cnst(fromT, p->intConst(0), 0);
  // The value goes into s0 first because it is read twice, for the tag and for the payload. Arm 0
  // takes out the i32, wraps it and rebuilds A; arm 1 rebuilds B, which has no payload to convert.
  EXPECT_EQ(dump(p->genericWiden(v, fromT, toT)),
            "Block : enum { A(i32 | bool); B }\n"
            "  Let Slot=s0\n"
            "    Const Value=0 : enum { A(i32); B }\n"
            "  Switch : enum { A(i32 | bool); B }\n"
            "    VariantTag : i32\n"
            "      Get Slot=s0 : enum { A(i32); B }\n"
            "    arm 0\n"
            "      MakeVariant TagIdx=0 : enum { A(i32 | bool); B }\n"
            "        UnionWrap MemberType=i32 : i32 | bool\n"
            "          VariantPayload TagIdx=0 Index=0 : i32\n"
            "            Get Slot=s0 : enum { A(i32); B }\n"
            "    arm 1\n"
            "      MakeVariant TagIdx=1 : enum { A(i32 | bool); B }\n");
  // B carries nothing in the source but a bool in the target, and there is no value to fill it
  // with.
  EXPECT_EQ(dump(p->genericWiden(v, fromT, shortT)), "not ok");
  EXPECT_EQ(dump(p->genericWiden(v, fromT, i32)), "not ok");

  // A struct copy needs every target field in the source.
  intern::StructType a, b;
  a.Origin.Mode = b.Origin.Mode = intern::OriginStructural;
  a.Fields = {{"x", true, i32}};
  b.Fields = {{"x", true, i32}, {"y", true, i32}};
  EXPECT_EQ(dump(p->structCopy(v, pool.Intern(a), pool.Intern(b))), "not ok");
  // One line per failed call, in call order: the short payload, the i32 target, then the missing
  // field y.
  EXPECT_EQ(reasons(),
            "lower: cannot lower generic widen with mismatched payload arity (main.osk:1:1)\n"
            "lower: cannot lower generic widen into non-generic slot (main.osk:1:1)\n"
            "lower: cannot lower struct copy without matching source field (main.osk:1:1)");
}

}  // namespace
}  // namespace osk::lowertest
