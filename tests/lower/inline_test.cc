// Inlining and devirtualisation: inlined programs compute what the uninlined ones compute, the
// shape of a splice, which callees are eligible, and the calls that stay calls.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "generator/module/module.h"
#include "lower/lir_dump.h"
#include "lower/lower_util.h"
#include "transform/context.h"
#include "transform/lir/lir.h"
#include "transform/lower/inline_impl.h"
#include "transform/lower/lower_impl.h"

namespace osk::lowertest {
namespace {

// Stands ahead of the sources that use markInline marks. The closing newline lets the next section
// header, main.osk, begin on a line of its own.
const char* const kManifest = "// --- package.oskpac\nname: \"app\"\nhasInlineMarkers: true\n";

// Whether any function of l still calls a function whose emit name starts with prefix.
bool callsLeft(const Lowering& l, std::string_view prefix) {
  // Looks through the functions of the lowering in turn, not just the exported one, so a call left
  // inside another callee counts too. Indirect calls are not counted; indirectCallsIn looks for
  // those.
  bool found = false;
  for (const std::string& n : l.Names()) {
    lir::Walk(const_cast<lir::Fn*>(l.Fn(n))->Body, [&](lir::Node* x) {
      // The match is on a prefix, so a target that carries a suffix after the source name still
      // counts. A test must therefore pick callee names that are not prefixes of unrelated
      // functions.
      if (const auto* c = lir::As<lir::Call>(x); c != nullptr && c->Target.starts_with(prefix)) {
        found = true;
      }
    });
  }
  return found;
}

// Looks at the body of this one function; the bodies of the functions it calls are not entered.
bool indirectCallsIn(const lir::Fn* fn) {
  bool found = false;
  lir::Walk(fn->Body,
            [&](lir::Node* x) { found = found || x->kind == lir::NodeKind::CallIndirect; });
  return found;
}

// Each program run uninlined, with the pass's budget and with the aggressive one: every run
// gives the same result.
TEST(Inlining, InlinedProgramsComputeWhatTheUninlinedCompute) {
  // By hand, the first program gives for f(2, 5): sq(2) = 4, pick(true, 2, 5) = 2 and sq(5) - 1 =
  // 24, together 30. For f(7, -1) it is 49 - 1 + 0 = 48. In the marked chain, 24 is halved three
  // times to 3 and plus 1 gives 4, while 12 reaches half(3) and panics. The last program gives 4 *
  // 3 + 4 * 4 = 28.
  const std::vector<Case> cases = {
      {"small helpers nested in arguments",
       "fn sq(x: i32) i32 {\n  return x * x\n}\n"
       "fn add3(a: i32, b: i32, c: i32) i32 {\n  return a + b + c\n}\n"
       "fn pick(c: bool, a: i32, b: i32) i32 {\n  if c {\n    return a\n  }\n  return b\n}\n"
       "export fn f(a: i32, b: i32) i32 {\n"
       "  return add3(sq(a), pick(a < b, a, b), sq(b) - 1)\n"
       "}\n",
       "f",
       {{{"2", "5"}, "30"}, {{"7", "-1"}, "48"}}},
      {"discarded results still computed, through a pointer",
       "fn bump(p: *mut i32) i32 {\n  *p = *p + 1\n  return *p\n}\n"
       "export fn f(a: i32) i32 {\n  mut n = a\n  bump(&n)\n  bump(&n)\n  return n\n}\n",
       "f",
       {{{"3"}, "5"}}},
      {"a marked chain with a panic collapses into its caller",
       std::string(kManifest) +
           "// --- main.osk\n"
           ":<markInline()\nfn half(x: i32) i32 {\n  if x % 2 != 0 {\n    panic(\"odd\")\n  }\n"
           "  return x / 2\n}\n"
           ":<markInline()\nfn quarter(x: i32) i32 {\n  return half(half(x))\n}\n"
           ":<markInline()\nfn eighth(x: i32) i32 {\n  return half(quarter(x))\n}\n"
           "export fn f(a: i32) i32 {\n  return eighth(a) + 1\n}\n",
       "f",
       {{{"24"}, "4"}, {{"12"}, "panic: \"odd\""}}},
      {"a capture-free closure literal and an interface value made in the caller",
       "interface Shape {\n  fn area() i32,\n}\n"
       "struct Sq {\n  pub s: i32,\n}\n"
       "fn (q: Sq) area() i32 {\n  return q.s * q.s\n}\n"
       "export fn f(a: i32) i32 {\n"
       "  con g = (x: i32) i32 => x * 3\n"
       "  con q = Sq{ s: a }\n"
       "  con s: Shape = &q\n"
       "  return g(a) + s.area()\n"
       "}\n",
       "f",
       {{{"4"}, "28"}, {{"-1"}, "-2"}}},
  };
  // The trace names the program and then the budget, so a failure tells which of the three
  // lowerings differs. The wanted text is the same for the three, which is what ties them to each
  // other.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty budget lowers without inlining and gives the reference run. 12 and 48 are the two
    // budgets the devirtualisation test also uses, where 48 additionally turns indirect calls into
    // direct ones.
    for (const std::optional<std::int64_t> budget :
         {std::optional<std::int64_t>{}, std::optional<std::int64_t>{12},
          std::optional<std::int64_t>{48}}) {
      SCOPED_TRACE(budget ? std::to_string(*budget) : "uninlined");
      const Lowering l = LowerInlined(c.source, budget);
      // A fatal assertion, since a program that failed to lower has no function to run and the
      // comparisons below would only add noise.
      ASSERT_TRUE(l.error.empty()) << l.error;
      ASSERT_TRUE(l.diags.empty()) << ::testing::PrintToString(l.diags);
      for (const lowertest::Run& r : c.runs) {
        EXPECT_EQ(l.Run(c.fn, r.args), r.want) << l.Dump(c.fn);
      }
    }
  }
}

// Uses plain Lower, with no budget given, so the inlining seen here is what ordinary lowering
// does. Three callees are marked; sq is not, and has to qualify by its size.
TEST(Inlining, EveryMarkedFunctionIsSplicedAndThePassInlines) {
  const Lowering l = Lower(std::string(kManifest) +
                           "// --- main.osk\n"
                           ":<markInline()\nfn half(x: i32) i32 {\n  if x % 2 != 0 {\n"
                           "    panic(\"odd\")\n  }\n  return x / 2\n}\n"
                           ":<markInline()\nfn quarter(x: i32) i32 {\n  return half(half(x))\n}\n"
                           ":<markInline()\nfn eighth(x: i32) i32 {\n  return half(quarter(x))\n}\n"
                           "fn sq(x: i32) i32 {\n  return x * x\n}\n"
                           "export fn f(a: i32) i32 {\n  return eighth(a) + sq(a)\n}\n");
  ASSERT_TRUE(l.error.empty()) << l.error;
  ASSERT_TRUE(l.diags.empty()) << ::testing::PrintToString(l.diags);
  for (const char* callee : {"half", "quarter", "eighth", "sq"}) {
    // The search covers quarter and eighth as well as f, so the calls between the marked functions
    // must be gone too, not merely those in the exported caller.
    EXPECT_FALSE(callsLeft(l, callee)) << callee;
  }
  // 8 halved three times is 1, and sq(8) is 64, so the sum is 65.
  EXPECT_EQ(l.Run("f", {"8"}), "65");
}

// Pins the exact tree of two splices in one caller: bump as a statement whose value nobody reads,
// and sq inside an addition.
TEST(Inlining, ASplicedCallIsLetsTheExitBlockAndTheResult) {
  const Lowering l = Lower(
      "fn sq(x: i32) i32 {\n  return x * x\n}\n"
      "fn bump(p: *mut i32) i32 {\n  *p = *p + 1\n  return *p\n}\n"
      "export fn f(a: i32) i32 {\n  mut n = a\n  bump(&n)\n  return sq(n) + 1\n}\n");
  // In the text below s0 is the parameter a and s1 is n. The first splice takes s2 for bump's p
  // and s3 for its unread value; the second takes s4 for sq's x and s5 for the result. Binding x
  // to s4 first means the argument is evaluated once although the body reads it twice. Each splice
  // has an exit label of its own, L1 and L2.
  ASSERT_TRUE(l.error.empty()) << l.error;
  // The discarded call keeps its value through a Let at the return; the used one reads its
  // result slot after the exit block.
  EXPECT_EQ(BodyOf(l.Dump("f")),
            "Block\n"
            "  Let Slot=s1\n"
            "    Get Slot=s0 : i32\n"
            "  Block\n"
            "    Let Slot=s2\n"
            "      AddrOf : *mut i32\n"
            "        Get Slot=s1 : i32\n"
            "    Block Label=L1\n"
            "      Block\n"
            "        Store\n"
            "          Get Slot=s2 : *mut i32\n"
            "          BinOp Op=add : i32\n"
            "            Load : i32\n"
            "              Get Slot=s2 : *mut i32\n"
            "            Const Value=1 : i32\n"
            "        Block\n"
            "          Let Slot=s3\n"
            "            Load : i32\n"
            "              Get Slot=s2 : *mut i32\n"
            "          Br Label=L1\n"
            "  Return\n"
            "    BinOp Op=add : i32\n"
            "      Block : i32\n"
            "        Let Slot=s4\n"
            "          Get Slot=s1 : i32\n"
            "        Block Label=L2\n"
            "          Block\n"
            "            Block\n"
            "              Set Slot=s5\n"
            "                BinOp Op=mul : i32\n"
            "                  Get Slot=s4 : i32\n"
            "                  Get Slot=s4 : i32\n"
            "              Br Label=L2\n"
            "        Get Slot=s5 : i32\n"
            "      Const Value=1 : i32\n");
}

// Hand-made functions in the LIR of a lowered program, inlined with ApplyInlining.
class handMade : public ::testing::Test {
 protected:
  // Tests that loop over cases call this again by hand. It replaces the whole lowering, so
  // functions added or rewritten in the round before are gone, and the type indices are interned
  // anew because they belong to the pool of the new context.
  void SetUp() override {
    l_ = Lower("export fn f() i32 {\n  return 1\n}\n");
    ASSERT_TRUE(l_.error.empty()) << l_.error;
    ctx_ = l_.ctx.get();
    i32_ = ctx_->Pool.Intern(intern::PrimitiveType{intern::PrimI32, ""});
    i64_ = ctx_->Pool.Intern(intern::PrimitiveType{intern::PrimI64, ""});
    bool_ = ctx_->Pool.Intern(intern::PrimitiveType{intern::PrimBool, ""});
    unit_ = ctx_->Pool.Intern(intern::TupleType{intern::SeqIndex{}});
  }

  // Adds a function whose parameters take slots 0 to n - 1 in order, so parameter i is read as
  // slot i. The body starts as an empty Block that the test fills. A function already stored under
  // the name is replaced.
  lir::Fn& add(const std::string& name, std::vector<intern::Index> params, intern::Index result) {
    auto fn = std::make_shared<lir::Fn>(name);
    for (std::size_t i = 0; i < params.size(); ++i) {
      fn->Slots.push_back({"p" + std::to_string(i), params[i]});
      fn->Params.push_back(lir::SlotID{static_cast<std::int64_t>(i)});
    }
    fn->Result = result;
    fn->Body = fn->New<lir::Block>(unit_, 0);
    // Taken before the pointer is moved into the map. The function lives on the heap and the map
    // keeps it alive, so the reference stays good until the entry is replaced or SetUp drops the
    // lowering.
    lir::Fn& out = *fn;
    (*ctx_->LIR)[name] = std::move(fn);
    return out;
  }
  // Nodes are made through the function they will hang in, so build each with the same fn as the
  // tree it joins. The test of outlines relies on this: making a node is what shows that a body
  // has changed.
  template <class T>
  T* mk(lir::Fn& fn, intern::Index ty) {
    return fn.New<T>(ty, 0);
  }
  // Takes the type from the slot table, so the read and its slot cannot disagree. The slot must
  // exist already.
  lir::Get* get(lir::Fn& fn, std::int64_t slot) {
    auto* g = mk<lir::Get>(fn, fn.Slots[static_cast<std::size_t>(slot)].Type);
    g->Slot = lir::SlotID{slot};
    return g;
  }
  // The Return node itself is of the unit type; the type of the value stays on v.
  lir::Return* ret(lir::Fn& fn, lir::Node* v) {
    auto* r = mk<lir::Return>(fn, unit_);
    r->Value = v;
    return r;
  }
  // The callee is known by name alone and need not exist yet. ty is what the caller expects back.
  // Discarded and CABI keep their defaults; tests that need them set them on the returned node.
  lir::Call* call(lir::Fn& fn, const std::string& target, std::vector<lir::Node*> args,
                  intern::Index ty) {
    auto* c = mk<lir::Call>(fn, ty);
    c->Target = target;
    c->Args = std::move(args);
    return c;
  }
  // A callee of one i32 parameter whose body is Block{Return{m negations of the parameter}}:
  // m + 3 nodes.
  lir::Fn& negations(const std::string& name, int m) {
    // Wraps the node made so far once per round, giving a chain. With m = 2 the body is Block,
    // Return, Neg, Neg, Get: five nodes. An even m returns the argument itself and an odd m its
    // negation.
    lir::Fn& fn = add(name, {i32_}, i32_);
    lir::Node* v = get(fn, 0);
    for (int i = 0; i < m; ++i) {
      auto* u = mk<lir::UnOp>(fn, i32_);
      u->Op = lir::OpNeg;
      u->Operand = v;
      v = u;
    }
    fn.Body->Stmts.push_back(ret(fn, v));
    return fn;
  }
  // Looks the function up by name at each call, so after ApplyInlining it shows the rewritten
  // body.
  std::string dump(const std::string& name) { return DumpFn(*l_.Fn(name), ctx_->Pool); }

  // Owns the context. ctx_ and the type indices below are views into it and go stale as soon as l_
  // is assigned, which is why SetUp sets them together.
  Lowering l_;
  transform::Context* ctx_ = nullptr;
  intern::Index i32_{}, i64_{}, bool_{}, unit_{};
};

// The sizes come from negations: 0, 9 and 10 negations plus three nodes make 3, 12 and 13.
TEST_F(handMade, TheBudgetCountsEveryNodeOfTheBody) {
  const lir::Fn& three = negations("three", 0);
  const lir::Fn& twelve = negations("twelve", 9);
  const lir::Fn& thirteen = negations("thirteen", 10);
  struct row {
    const lir::Fn* fn;
    bool marked;
    std::int64_t budget;
    bool want;
  };
  // The limit is inclusive: 3 nodes pass a budget of 3 and fail one of 2. The last two rows differ
  // in the mark alone, which lets 13 nodes through a budget of 12.
  for (const row& r : std::vector<row>{{&three, false, 3, true},
                                       {&three, false, 2, false},
                                       {&twelve, false, 12, true},
                                       {&thirteen, false, 12, false},
                                       {&thirteen, true, 12, true}}) {
    EXPECT_EQ(lower::eligibleInlineBudget(r.fn, r.marked, &ctx_->Pool, r.budget), r.want)
        << r.fn->Name << " " << r.budget;
  }
  // Through ApplyInlining, a budget of 0 or below is 12.
  for (const std::int64_t budget : {std::int64_t{0}, std::int64_t{-3}, std::int64_t{12}}) {
    // Needed in each round because ApplyInlining rewrites caller in place; without it the second
    // budget would meet a body already spliced.
    SetUp();
    negations("twelve", 9);
    negations("thirteen", 10);
    lir::Fn& caller = add("caller", {i32_}, i32_);
    auto* sum = mk<lir::BinOp>(caller, i32_);
    sum->Op = lir::OpAdd;
    sum->L = call(caller, "twelve", {get(caller, 0)}, i32_);
    sum->R = call(caller, "thirteen", {get(caller, 0)}, i32_);
    caller.Body->Stmts.push_back(ret(caller, sum));
    lower::ApplyInlining(ctx_, nullptr, budget);
    const std::string d = dump("caller");
    // One callee on each side of the limit: if the budgets 0 and -3 were taken literally, twelve
    // would stay a call as well.
    EXPECT_EQ(d.find("Target=twelve"), std::string::npos) << d;
    EXPECT_NE(d.find("Target=thirteen"), std::string::npos) << d;
    // twelve negates 9 times and gives -5, thirteen negates 10 times and gives 5, so the sum is 0.
    EXPECT_EQ(l_.Run("caller", {"5"}), "0");
  }
}

// Inlining reads what it needs of a body from the outline made when the body was finished,
// and looks at the body again once nodes were made for it since: a callee grown past the budget
// is refused, and a call added to an outlined caller is spliced with the one it had.
TEST_F(handMade, AnOutlineServesOnlyTheBodyItWasMadeOf) {
  // Three nodes at first, which just fits the budget of 3 checked after the outline is made.
  lir::Fn& callee = negations("callee", 0);
  lower::outlineBody(callee);
  EXPECT_TRUE(lower::eligibleInlineBudget(&callee, false, &ctx_->Pool, 3));
  auto* r = lir::As<lir::Return>(callee.Body->Stmts[0]);
  // This node is made for callee after its outline, and brings the body to four nodes. An answer
  // taken from the old outline would still say that the body fits.
  auto* neg = mk<lir::UnOp>(callee, i32_);
  neg->Op = lir::OpNeg;
  neg->Operand = r->Value;
  r->Value = neg;
  EXPECT_FALSE(lower::eligibleInlineBudget(&callee, false, &ctx_->Pool, 3));

  lir::Fn& caller = add("caller", {i32_}, i32_);
  lir::Call* first = call(caller, "callee", {get(caller, 0)}, i32_);
  // Marks the call as a statement whose value is not used. The second call, added after the
  // outline, is used by the Return, so the test covers both forms of splice.
  first->Discarded = true;
  caller.Body->Stmts.push_back(first);
  lower::outlineBody(caller);
  caller.Body->Stmts.push_back(ret(caller, call(caller, "callee", {get(caller, 0)}, i32_)));
  // One pass must remove both calls. If it trusted the outline of caller, it would know of the
  // first alone and the name callee would remain in the dump.
  lower::ApplyInlining(ctx_, nullptr, 12);
  EXPECT_EQ(dump("caller").find("Target=callee"), std::string::npos) << dump("caller");
}

TEST_F(handMade, SplicedLabelsGoAboveTheCallersAndTheExitFollows) {
  lir::Fn& leaf = add("leaf", {i32_}, i32_);
  auto* inner = mk<lir::Block>(leaf, unit_);
  // The same label number that caller uses for its own block, so a splice that copied labels
  // unchanged would put two blocks labelled 1 into one function.
  inner->Label = lir::LabelID{1};
  // Holds the comparison p0 < 0, the condition of the branch below.
  auto* neg = mk<lir::BinOp>(leaf, bool_);
  neg->Op = lir::OpLt;
  neg->L = get(leaf, 0);
  auto* zero = mk<lir::Const>(leaf, i32_);
  zero->Value = ctx_->Pool.InternInt(i32_, 0);
  neg->R = zero;
  auto* brIf = mk<lir::BrIf>(leaf, unit_);
  brIf->Cond = neg;
  brIf->Label = lir::LabelID{1};
  inner->Stmts.push_back(brIf);
  leaf.Body->Stmts = {inner, ret(leaf, get(leaf, 0))};

  lir::Fn& caller = add("caller", {i32_}, i32_);
  auto* own = mk<lir::Block>(caller, unit_);
  // The caller's highest label is 1. The leaf's label 1 therefore becomes 2 in the copy, and the
  // exit block of the splice gets 3.
  own->Label = lir::LabelID{1};
  auto* br = mk<lir::Br>(caller, unit_);
  br->Label = lir::LabelID{1};
  own->Stmts.push_back(br);
  caller.Body->Stmts = {own, ret(caller, call(caller, "leaf", {get(caller, 0)}, i32_))};
  lower::ApplyInlining(ctx_, nullptr, 12);
  EXPECT_EQ(BodyOf(dump("caller")),
            "Block\n"
            "  Block Label=L1\n"
            "    Br Label=L1\n"
            "  Return\n"
            "    Block : i32\n"
            "      Let Slot=s1\n"
            "        Get Slot=s0 : i32\n"
            "      Block Label=L3\n"
            "        Block\n"
            "          Block Label=L2\n"
            "            BrIf Label=L2\n"
            "              BinOp Op=lt : bool\n"
            "                Get Slot=s1 : i32\n"
            "                Const Value=0 : i32\n"
            "          Block\n"
            "            Set Slot=s2\n"
            "              Get Slot=s1 : i32\n"
            "            Br Label=L3\n"
            "      Get Slot=s2 : i32\n");
  // -4 is below 0, so the renumbered branch to L2 is taken. It must leave just the inner block,
  // after which the result slot is set and read back as -4.
  EXPECT_EQ(l_.Run("caller", {"-4"}), "-4");
}

TEST_F(handMade, CallsThatStayCalls) {
  // Differing argument types are bound only where no layout is involved.
  enum shape { i32, i64, pair, widePair };
  struct row {
    std::string name;
    shape param, arg;
    bool cabi;
    bool spliced;
  };
  // Each row changes one thing about a callee that would otherwise be spliced. An i32 argument for
  // an i64 parameter is still bound; a pair of i32 for a pair of i64 is not, and neither is a call
  // marked CABI.
  for (const row& r : std::vector<row>{{"the same tuple type", pair, pair, false, true},
                                       {"scalars of two widths", i64, i32, false, true},
                                       {"two tuple types", pair, widePair, false, false},
                                       {"a C call", i32, i32, true, false}}) {
    SCOPED_TRACE(r.name);
    // A fresh program per row, since the functions are added under the same two names and caller
    // is rewritten by the pass.
    SetUp();
    intern::Pool& pool = ctx_->Pool;
    // Indexed by the values of shape, so the order here must follow that enum: i32, i64, pair,
    // widePair. The tuples are interned inside the loop because SetUp has just replaced the pool.
    const intern::Index types[] = {i32_, i64_,
                                   pool.Intern(intern::TupleType{pool.SeqIntern({i32_, i32_})}),
                                   pool.Intern(intern::TupleType{pool.SeqIntern({i64_, i64_})})};
    // The callee ignores its parameter and returns 1, a body of three nodes, so its size cannot be
    // the reason for a refusal.
    lir::Fn& callee = add("callee", {types[r.param]}, i32_);
    auto* one = mk<lir::Const>(callee, i32_);
    one->Value = pool.InternInt(i32_, 1);
    callee.Body->Stmts.push_back(ret(callee, one));
    lir::Fn& caller = add("caller", {types[r.arg]}, i32_);
    lir::Call* c = call(caller, "callee", {get(caller, 0)}, i32_);
    c->CABI = r.cabi;
    caller.Body->Stmts.push_back(ret(caller, c));
    lower::ApplyInlining(ctx_, nullptr, 12);
    EXPECT_EQ(dump("caller").find("Target=callee") == std::string::npos, r.spliced)
        << dump("caller");
  }
}

TEST_F(handMade, AUsedCallOfACalleeThatReturnsNoValueStaysACall) {
  // Its body falls off the end: a splice would have no result slot to read.
  add("callee", {}, i32_);
  // The call sits inside a Return, so its value is needed. As a discarded statement the same
  // callee would not raise the question of a result.
  lir::Fn& caller = add("caller", {}, i32_);
  caller.Body->Stmts.push_back(ret(caller, call(caller, "callee", {}, i32_)));
  lower::ApplyInlining(ctx_, nullptr, 12);
  EXPECT_NE(dump("caller").find("Target=callee"), std::string::npos) << dump("caller");
}

TEST_F(handMade, WitnessReferencesNameTheirTargets) {
  // A method absent from LIR keeps its name; one taking a scalar receiver by value gets a thunk
  // whose call may panic, since no declaration tells otherwise.
  lir::Fn& byValue = add("byValue", {i32_, i64_}, i32_);
  // Reads slot 0, the receiver, whose type i32 makes this the by-value case.
  byValue.Body->Stmts.push_back(ret(byValue, get(byValue, 0)));
  lir::Fn& user = add("user", {}, unit_);
  auto* ref = mk<lir::WitnessRef>(user, unit_);
  // The targets are filled in at the same positions, so the order of these two names is the order
  // expected in SlotTargets.
  ref->Methods = {"nowhere", "byValue"};
  user.Body->Stmts.push_back(ref);
  lower::synthesizeReceiverThunks(*ctx_, module::Build(*ctx_));
  EXPECT_EQ(ref->SlotTargets, (std::vector<std::string>{"nowhere", "byValue.ifacethunk"}));
  // The thunk takes the receiver as a pointer, loads the i32 from it, and passes the second
  // argument on as it came.
  EXPECT_EQ(dump("byValue.ifacethunk"),
            "fn byValue.ifacethunk(s0, s1) i32\n"
            "  s0 recv: *con i32\n"
            "  s1 p1: i64\n"
            "Block\n"
            "  Return\n"
            "    Call Target=byValue CanPanic : i32\n"
            "      Load : i32\n"
            "        Get Slot=s0 : *con i32\n"
            "      Get Slot=s1 : i64\n");
}

TEST_F(handMade, MissingArgumentsGetLetsWithoutInitialiser) {
  // Two parameters, while the call below gives one argument, and the body returns the second: the
  // result shows what the unbound parameter holds.
  lir::Fn& callee = add("callee", {i32_, i32_}, i32_);
  callee.Body->Stmts.push_back(ret(callee, get(callee, 1)));
  lir::Fn& caller = add("caller", {i32_}, i32_);
  caller.Body->Stmts.push_back(ret(caller, call(caller, "callee", {get(caller, 0)}, i32_)));
  lower::ApplyInlining(ctx_, nullptr, 12);
  // s1 is bound to the argument as usual. s2 still gets a Let, without a child, because the copied
  // body reads it; s3 carries the result out of the exit block.
  EXPECT_EQ(BodyOf(dump("caller")),
            "Block\n"
            "  Return\n"
            "    Block : i32\n"
            "      Let Slot=s1\n"
            "        Get Slot=s0 : i32\n"
            "      Let Slot=s2\n"
            "      Block Label=L1\n"
            "        Block\n"
            "          Block\n"
            "            Set Slot=s3\n"
            "              Get Slot=s2 : i32\n"
            "            Br Label=L1\n"
            "      Get Slot=s3 : i32\n");
  // The evaluator gives a slot whose Let has no initialiser the zero of its type, so the 9 passed
  // for the first parameter has no effect.
  EXPECT_EQ(l_.Run("caller", {"9"}), "0");
}

TEST(Devirtualisation, IndirectCallsBecomeDirectInAggressiveModeOnly) {
  const std::string src =
      "interface Shape {\n  fn area() i32,\n}\n"
      "struct Sq {\n  pub s: i32,\n}\n"
      "fn (q: Sq) area() i32 {\n  return q.s * q.s\n}\n"
      "export fn viaClosure(a: i32) i32 {\n  con g = (x: i32) i32 => x * 3\n  return g(a)\n}\n"
      "export fn viaInterface(a: i32) i32 {\n"
      "  con q = Sq{ s: a }\n  con s: Shape = &q\n  return s.area()\n}\n";
  // 12 is the ordinary budget and 48 the aggressive one. The programs and wanted results are the
  // same for both; the shape of the calls differs.
  for (const std::int64_t budget : {std::int64_t{12}, std::int64_t{48}}) {
    const Lowering l = LowerInlined(src, budget);
    ASSERT_TRUE(l.error.empty()) << l.error;
    for (const char* fn : {"viaClosure", "viaInterface"}) {
      // One check for both directions: at 12 the comparison is true and an indirect call must
      // still be there, at 48 it is false and none may be left.
      EXPECT_EQ(indirectCallsIn(l.Fn(fn)), budget < 48) << fn << "\n" << l.Dump(fn);
    }
    // 5 * 3 = 15 through the closure and 5 * 5 = 25 through the interface, whether or not the
    // calls were made direct.
    EXPECT_EQ(l.Run("viaClosure", {"5"}), "15");
    EXPECT_EQ(l.Run("viaInterface", {"5"}), "25");
  }
}

}  // namespace
}  // namespace osk::lowertest
