// The IR's own services: operator names, the pre-order walk and its child order, and the
// verifier's checks, on trees built by hand.
#include "transform/lir/lir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/arena.h"
#include "transform/intern/intern.h"
#include "transform/lir/verify.h"

namespace osk::lir {
namespace {

using intern::Index;

// Values that name no operator still give a string, "invalid". The casts probe with 0 and 19.
TEST(OpKind, String) {
  EXPECT_EQ(String(OpAdd), "add");
  EXPECT_EQ(String(OpGe), "ge");
  EXPECT_EQ(String(OpNot), "not");
  EXPECT_EQ(String(static_cast<OpKind>(0)), "invalid");
  EXPECT_EQ(String(static_cast<OpKind>(19)), "invalid");
}

// The count and the out-of-range probe belong together: a new kind raises the count and would turn
// 43 into a real kind, so both expectations change with it.
TEST(NodeKind, NamesAllFortyThree) {
  EXPECT_EQ(kNumNodeKinds, 43);
  EXPECT_EQ(KindName(NodeKind::Block), "Block");
  EXPECT_EQ(KindName(NodeKind::Recover), "Recover");
  EXPECT_EQ(KindName(static_cast<NodeKind>(43)), "Unknown");
}

// Holds one pool and one function that the tests build into. Its members are public because the
// case table in VerifyReportsBrokenFunctions reaches them through an IRTest&, and a derived test
// class may not touch protected members through a reference to its base.
class IRTest : public ::testing::Test {
 public:
  // i32 must be interned before one, since an integer value carries the index of its type.
  IRTest() {
    unit = pool->Intern(intern::TupleType{});
    i32 = pool->Intern(intern::PrimitiveType{intern::PrimI32, ""});
    boolT = pool->Intern(intern::PrimitiveType{intern::PrimBool, ""});
    one = pool->Intern(intern::IntValue{i32, "1"});
    yes = pool->Intern(intern::BoolValue{true});
    fn.Name = "f";
  }
  // Each call makes a fresh node, even for the same value, because the verifier rejects a node
  // that has two parents.
  Const* c(Index v, Index t) {
    auto* n = fn.New<Const>(t, 0);
    n->Value = v;
    return n;
  }
  // A default argument cannot name the member unit, so index 0 stands for "no type given" and is
  // replaced by unit here. A caller that passes a type, as the valued body case does, gets a block
  // of that type.
  Block* block(LabelID l, std::vector<Node*> stmts, Index t = {}) {
    auto* b = fn.New<Block>(static_cast<std::uint32_t>(t) == 0 ? unit : t, 0);
    b->Label = l;
    b->Stmts = std::move(stmts);
    return b;
  }
  Br* br(LabelID l) {
    auto* b = fn.New<Br>(unit, 0);
    b->Label = l;
    return b;
  }
  // Flattens the walk into kind names in visiting order, so that one vector comparison checks both
  // the order and which nodes are visited.
  std::vector<std::string> walked(Node* n) {
    std::vector<std::string> out;
    Walk(n, [&](Node* x) { out.emplace_back(KindName(x->kind)); });
    return out;
  }
  // Returns one message per problem found in fn as it stands now; an empty list means it is sound.
  std::vector<std::string> verify() { return Verify(fn, *pool); }

  // The pool stays the same while a test replaces fn, so the indices below remain valid for every
  // function built during that test.
  std::unique_ptr<intern::Pool> pool = intern::New();
  Index unit, i32, boolT, one, yes;
  Fn fn;
};

TEST_F(IRTest, WalkVisitsInPreOrderAndSkipsAbsentFields) {
  EXPECT_TRUE(walked(nullptr).empty());
  auto* let = fn.New<Let>(unit, 0);
  let->Init = c(one, i32);
  EXPECT_EQ(walked(block(kNoLabel, {let, br(LabelID{1})})),
            (std::vector<std::string>{"Block", "Let", "Const", "Br"}));

  // A Let without Init and an If without Else: the walk has to step over the null children instead
  // of handing them to the callback.
  auto* noInit = fn.New<Let>(unit, 0);
  auto* bareIf = fn.New<If>(unit, 0);
  bareIf->Cond = c(yes, boolT);
  bareIf->Then = block(kNoLabel, {noInit});
  EXPECT_EQ(walked(bareIf), (std::vector<std::string>{"If", "Const", "Block", "Let"}));
  EXPECT_EQ(walked(fn.New<Return>(unit, 0)), std::vector<std::string>{"Return"});

  // The callee comes before the arguments, and the arguments keep their list order.
  auto* ci = fn.New<CallIndirect>(i32, 0);
  ci->Callee = fn.New<Get>(i32, 0);
  ci->Args = {c(one, i32), fn.New<GlobalGet>(i32, 0)};
  EXPECT_EQ(walked(ci), (std::vector<std::string>{"CallIndirect", "Get", "Const", "GlobalGet"}));

  auto* sw = fn.New<Switch>(unit, 0);
  sw->Subject = fn.New<UnionTag>(i32, 0);
  lir::As<UnionTag>(sw->Subject)->Subject = fn.New<Get>(i32, 0);
  // The value in the first arm is an interned index, not a node, so it adds nothing to the walk.
  // The Const expected below is the Reason of the Panic.
  sw->Arms = {SwitchArm{{one}, fn.New<Panic>(unit, 0)},
              SwitchArm{{}, fn.New<DeferRunAll>(unit, 0)}};
  lir::As<Panic>(sw->Arms[0].Body)->Reason = c(one, i32);
  // The default is visited after the bodies of all arms, although it is a field of its own and not
  // part of Arms.
  sw->Default = br(LabelID{2});
  EXPECT_EQ(walked(sw), (std::vector<std::string>{"Switch", "UnionTag", "Get", "Panic", "Const",
                                                  "DeferRunAll", "Br"}));
  auto* noDefault = fn.New<Switch>(unit, 0);
  noDefault->Subject = c(one, i32);
  EXPECT_EQ(walked(noDefault), (std::vector<std::string>{"Switch", "Const"}));
}

// A walk that recursed would take one stack frame per level, 200000 here, and could overflow the
// stack. The pending nodes therefore have to be kept elsewhere.
TEST_F(IRTest, WalkOfADeepTreeUsesNoHostStack) {
  Node* n = c(one, i32);
  for (int i = 0; i < 200000; ++i) {
    auto* u = fn.New<UnOp>(i32, 0);
    u->Op = OpNeg;
    u->Operand = n;
    n = u;
  }
  std::size_t count = 0;
  Walk(n, [&](Node*) { ++count; });
  // The 200000 negations and the one constant at the bottom.
  EXPECT_EQ(count, 200001u);
}

// Nodes stay where they were made while the function grows over many chunks, and a moved
// function takes them along and leaves none behind.
TEST_F(IRTest, NodesKeepTheirPlaceAndMoveWithTheirFunction) {
  std::vector<Node*> stmts;
  for (int i = 0; i < 5000; ++i) stmts.push_back(c(one, i32));
  Block* b = block(kNoLabel, stmts);
  fn.Body = b;
  Fn moved(std::move(fn));
  // The 5000 constants and the block that lists them.
  EXPECT_EQ(moved.NodeCount(), 5001u);
  EXPECT_EQ(moved.Body, b);
  // These read fn after the move on purpose: the source must end with no nodes and a null Body,
  // not merely in some valid state.
  EXPECT_EQ(fn.NodeCount(), 0u);
  EXPECT_EQ(fn.Body, nullptr);
  EXPECT_EQ(walked(moved.Body).size(), 5001u);
  EXPECT_TRUE(Verify(moved, *pool).empty());
  // Moves back by assignment into the function emptied above, which covers the other move path.
  // The pointer b taken before both moves must still reach its node.
  fn = std::move(moved);
  EXPECT_EQ(fn.NodeCount(), 5001u);
  EXPECT_EQ(static_cast<Const*>(b->Stmts[4999])->Value, one);
  fn.New<Const>(i32, 0);  // a function moved into still makes nodes
  EXPECT_EQ(fn.NodeCount(), 5002u);
}

// Functions that share a store keep their nodes while any of them lives, whichever dies first,
// and a moved function takes its store along; each still counts its own nodes, the kinds it
// made and its calls.
TEST_F(IRTest, FunctionsSharingAStoreOutliveEachOther) {
  auto store = std::make_shared<Arena>();
  auto f = std::make_unique<Fn>("f", store);
  Fn g("g", store);
  // Drops the test's own reference, so that f and g alone keep the store alive. Otherwise the
  // checks after f.reset() would hold whatever the functions did.
  store.reset();
  auto* call = g.New<Call>(i32, 0);
  call->Target = std::string(100, 'x');  // a name that owns memory
  call->Args = {g.New<Const>(i32, 0)};
  // Made in the same store after the nodes of g, so the two functions' nodes share it while their
  // counts must not mix.
  for (int i = 0; i < 3000; ++i) f->New<Get>(i32, 0);
  f->Body = f->New<Block>(unit, 0);
  f->Body->Stmts.push_back(f->New<Call>(unit, 0));
  // 3000 Gets, the Block and the Call; the two nodes of g are not counted.
  EXPECT_EQ(f->NodeCount(), 3002u);
  EXPECT_EQ(f->Calls().size(), 1u);
  EXPECT_TRUE(f->Made(NodeKind::Get));
  // The store does hold a Const, but g made it.
  EXPECT_FALSE(f->Made(NodeKind::Const));
  // The function created first dies first, and then g moves. Its nodes, with the string and the
  // argument list in them, must survive both steps.
  f.reset();
  Fn moved(std::move(g));
  EXPECT_EQ(moved.NodeCount(), 2u);
  ASSERT_EQ(moved.Calls().size(), 1u);
  EXPECT_EQ(moved.Calls()[0], call);
  EXPECT_TRUE(moved.Made(NodeKind::Const));
  EXPECT_TRUE(g.Calls().empty());
  EXPECT_FALSE(g.Made(NodeKind::Call));
  EXPECT_EQ(call->Target, std::string(100, 'x'));
  EXPECT_EQ(call->Args[0]->kind, NodeKind::Const);
  moved.New<Const>(i32, 0);
  EXPECT_EQ(moved.NodeCount(), 3u);
}

// Calls are listed in creation order however many there are, with a store or without, and the
// nodes owning a name free it when their function dies (the sanitizer's leak check).
TEST_F(IRTest, CallsStayListedInOrderAsTheListGrows) {
  // The first round passes a null store, the second a shared one; the expectations are the same
  // for both.
  for (const bool stored : {false, true}) {
    SCOPED_TRACE(stored);
    Fn f("f", stored ? std::make_shared<Arena>() : nullptr);
    std::vector<Call*> made;
    for (int i = 0; i < 100; ++i) {
      made.push_back(f.New<Call>(i32, 0));
      made.back()->Target = "callee_with_a_long_name_" + std::to_string(i);
      // Puts another kind between the calls, so a list that took in every node would fail the
      // comparison.
      f.New<Get>(i32, 0);
    }
    const Fn moved(std::move(f));
    // With both ends given, std::equal compares the lengths as well, so a lost or extra call fails
    // too.
    EXPECT_TRUE(std::equal(made.begin(), made.end(), moved.Calls().begin(), moved.Calls().end()));
    EXPECT_EQ(moved.Calls()[99]->Target, "callee_with_a_long_name_99");
  }
}

// A node's lists grow in its function's memory, also once the function has moved; a list
// assigned to another function's node is copied there and outlives the first function; a node
// made outside any function keeps its lists on the heap.
TEST_F(IRTest, ListsLiveWithTheFunctionOfTheirNode) {
  auto* b = fn.New<Block>(unit, 0);
  b->Stmts = {c(one, i32)};
  Fn moved(std::move(fn));
  // Grows a list that began in fn after its node has gone to moved: 1 + 999 gives 1000 entries.
  for (int i = 0; i < 999; ++i) b->Stmts.push_back(moved.New<Get>(i32, 0));
  // From the list itself, which grows on the way.
  b->Stmts.insert(b->Stmts.begin() + 1, b->Stmts.begin(), b->Stmts.begin() + 2);
  // The list began Const, Get, Get. Inserting copies of its first two entries at index 1 gives
  // Const, Const, Get, Get, which the next lines check. Reading the source range after the list
  // had grown or shifted could give other entries.
  ASSERT_EQ(b->Stmts.size(), 1002u);
  EXPECT_EQ(b->Stmts[1], b->Stmts[0]);
  EXPECT_EQ(b->Stmts[2]->kind, NodeKind::Get);
  EXPECT_EQ(b->Stmts[3]->kind, NodeKind::Get);
  auto other = std::make_unique<Fn>("o", std::make_shared<Arena>());
  auto* ms = other->New<MakeStruct>(unit, 0);
  ms->Fields = b->Stmts;
  // Taken before the owner of b goes away. Afterwards the pointer is compared but not followed,
  // since its node is gone.
  const Node* last = b->Stmts.back();
  // Destroys the nodes made in fn, b among them, so the fields of ms must be a copy of their own.
  moved = Fn();
  ASSERT_EQ(ms->Fields.size(), 1002u);
  EXPECT_EQ(ms->Fields.back(), last);

  Block local;
  // Null entries are enough, as the list does not look at the nodes it points to.
  local.Stmts = std::vector<Node*>{nullptr, nullptr};
  for (int i = 0; i < 100; ++i) local.Stmts.push_back(nullptr);
  EXPECT_EQ(local.Stmts.size(), 102u);
}

TEST_F(IRTest, VerifyAcceptsASoundFunction) {
  // A loop that counts a parameter down: Block(L1){Loop(L2){Block{BrIf(n == 0 -> L1), Br L2}}}.
  fn.Slots = {SlotInfo{"n", i32}};
  fn.Params = {SlotID{0}};
  fn.Result = unit;
  // The Slot is left at its default, which has to be slot 0, the one slot declared above.
  auto* get = fn.New<Get>(i32, 0);
  // The comparison has type bool although its operands are i32.
  auto* eq = fn.New<BinOp>(boolT, 0);
  eq->Op = OpEq;
  eq->L = get;
  eq->R = c(pool->Intern(intern::IntValue{i32, "0"}), i32);
  auto* exit = fn.New<BrIf>(unit, 0);
  exit->Cond = eq;
  exit->Label = LabelID{1};
  auto* loop = fn.New<Loop>(unit, 0);
  loop->Label = LabelID{2};
  loop->Body = block(kNoLabel, {exit, br(LabelID{2})});
  fn.Body = block(kNoLabel, {block(LabelID{1}, {loop})});
  // Comparing with an empty list, rather than asking whether it is empty, prints the messages when
  // the check fails.
  EXPECT_EQ(verify(), std::vector<std::string>{});
}

TEST_F(IRTest, VerifyReportsBrokenFunctions) {
  // One broken function: how to build it and a message that must be among those reported.
  struct Case {
    std::string name;
    std::function<void(IRTest&)> build;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"branch outside its block",
       [](IRTest& t) {
         // The branch follows the block as a sibling. Label 1 exists in the function, but its
         // scope has ended.
         t.fn.Body = t.block(kNoLabel, {t.block(LabelID{1}, {}), t.br(LabelID{1})});
       },
       "f: Br to label 1, which no enclosing block or loop carries"},
      {"branch to label 0", [](IRTest& t) { t.fn.Body = t.block(kNoLabel, {t.br(kNoLabel)}); },
       "f: Br to label 0, which no enclosing block or loop carries"},
      {"shared node",
       [](IRTest& t) {
         // The same node becomes both operands of the addition.
         Node* k = t.c(t.one, t.i32);
         auto* add = t.fn.New<BinOp>(t.i32, 0);
         add->Op = OpAdd;
         add->L = k;
         add->R = k;
         auto* r = t.fn.New<Return>(t.unit, 0);
         r->Value = add;
         t.fn.Body = t.block(kNoLabel, {r});
       },
       "f: a Const has two parents"},
      {"slot out of range",
       [](IRTest& t) {
         auto* g = t.fn.New<Get>(t.i32, 0);
         // No slots are declared, hence "3 of 0".
         g->Slot = SlotID{3};
         t.fn.Body = t.block(kNoLabel, {g});
       },
       "f: Get names slot 3 of 0"},
      {"parameter out of range",
       [](IRTest& t) {
         t.fn.Params = {SlotID{0}};
         t.fn.Body = t.block(kNoLabel, {});
       },
       "f: parameter 0 is slot 0, out of range"},
      {"valued statement",
       [](IRTest& t) {
         // The slot is declared so that the type of the Set is what is wrong here.
         t.fn.Slots = {SlotInfo{"x", t.i32}};
         auto* s = t.fn.New<Set>(t.i32, 0);
         s->Value = t.c(t.one, t.i32);
         t.fn.Body = t.block(kNoLabel, {s});
       },
       "f: a Set not of the unit type"},
      {"recover outside a deferred body",
       [](IRTest& t) {
         t.fn.Slots = {SlotInfo{"e", t.i32}};
         auto* r = t.fn.New<Recover>(t.unit, 0);
         r->Body = t.block(kNoLabel, {});
         t.fn.Body = t.block(kNoLabel, {r});
       },
       "f: a Recover outside a deferred body"},
      {"label carried twice",
       [](IRTest& t) {
         // The two blocks are siblings, so neither label is in scope of the other; a label must
         // still be unique in the whole function.
         t.fn.Body = t.block(kNoLabel, {t.block(LabelID{1}, {}), t.block(LabelID{1}, {})});
       },
       "f: label 1 is carried twice"},
      {"absent operand",
       [](IRTest& t) {
         auto* b = t.fn.New<BinOp>(t.i32, 0);
         b->Op = OpAdd;
         // R stays null.
         b->L = t.c(t.one, t.i32);
         t.fn.Body = t.block(kNoLabel, {b});
       },
       "f: BinOp without R"},
      {"defer site out of range",
       [](IRTest& t) {
         auto* d = t.fn.New<DeferRegister>(t.unit, 0);
         d->Body = t.block(kNoLabel, {});
         t.fn.Body = t.block(kNoLabel, {d});
       },
       "f: defer site 0 of 0"},
      {"valued body", [](IRTest& t) { t.fn.Body = t.block(kNoLabel, {}, t.i32); },
       "f: the body is not of the unit type"},
  };
  for (const Case& c : cases) {
    // Starts every case from an empty function, so nodes, slots and parameters of the last one
    // cannot add messages.
    IRTest::fn = Fn("f");
    IRTest::fn.Result = unit;
    c.build(*this);
    const std::vector<std::string> got = verify();
    // Searches the list because one mistake may raise further messages; the failure text prints
    // them all.
    EXPECT_NE(std::find(got.begin(), got.end(), c.want), got.end())
        << c.name << ": got\n"
        << ::testing::PrintToString(got);
  }
}

TEST_F(IRTest, RecoverInsideADeferredBodyIsSound) {
  fn.Slots = {SlotInfo{"e", i32}};
  // Makes site 0 valid, which the table above reports as "0 of 0" when no site is declared.
  fn.DeferSites = 1;
  auto* r = fn.New<Recover>(unit, 0);
  r->Body = block(kNoLabel, {});
  auto* d = fn.New<DeferRegister>(unit, 0);
  d->Body = block(kNoLabel, {r});
  fn.Body = block(kNoLabel, {d, fn.New<DeferRunAll>(unit, 0)});
  EXPECT_EQ(verify(), std::vector<std::string>{});
}

}  // namespace
}  // namespace osk::lir
