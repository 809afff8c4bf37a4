#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "ast/tree.h"
#include "base/fs.h"
#include "transform/context.h"
#include "tree_builder.h"

namespace osk::transform {
namespace {

class ContextTest : public ::testing::Test {
 public:
  testing::TreeBuilder tb;
  ast::File* entry = tb.file();
  std::shared_ptr<const FS> fsys = std::make_shared<MapFS>();
  std::shared_ptr<Context> ctx = NewContext(entry, fsys);
};

TEST_F(ContextTest, FreshContext) {
  EXPECT_EQ(ctx->Entry, entry);
  EXPECT_EQ(ctx->Files, (std::vector<ast::File*>{entry}));
  EXPECT_EQ(ctx->Fsys, fsys);
  EXPECT_TRUE(ctx->FilePaths.empty());
  EXPECT_EQ(ctx->Target.OS, "wasm");
  EXPECT_EQ(ctx->Target.Arch, "wasm32");
  EXPECT_EQ(ctx->EntryKind, EntryProgram);
  EXPECT_EQ(ctx->IDs.File(), 0u);
  EXPECT_TRUE(ctx->Diagnostics.empty());
  EXPECT_EQ(ctx->BuiltinScope, nullptr);
  EXPECT_EQ(ctx->CNamespace, nullptr);
  EXPECT_EQ(ctx->Sizer, nullptr);
  EXPECT_FALSE(ctx->Manifest.has_value());
  EXPECT_EQ(ctx->Root, "");
  EXPECT_EQ(ctx->Pool.Len(), 0u);
  EXPECT_TRUE(ctx->ReachableFns.empty());
  EXPECT_TRUE(ctx->CatchSubst.empty());
  EXPECT_EQ(ctx->errorTable, nullptr);
  // The entry is not registered yet.
  EXPECT_TRUE(ctx->FileIDs.empty());
  EXPECT_EQ(entry->NodeID(), 0u);
}

// The solver and lowering keep their state here through these bases, and get their own types
// back with a checked cast.
struct Analyzer : SolverState {
  int steps = 7;
};
struct OtherState : SolverState {};
struct Deps : QueryGraph {};
struct Fn : LoweredFn {
  explicit Fn(std::string n) : name(std::move(n)) {}
  std::string name;
};

TEST_F(ContextTest, HandlesKeepTheirTypes) {
  EXPECT_EQ(ctx->SolverHandle, nullptr);
  EXPECT_EQ(ctx->QueryDeps, nullptr);
  EXPECT_FALSE(ctx->LIR.has_value());

  ctx->SolverHandle = std::make_shared<Analyzer>();
  ctx->QueryDeps = std::make_shared<Deps>();
  ctx->LIR.emplace();
  (*ctx->LIR)["main"] = std::make_shared<Fn>("main");
  ASSERT_NE(dynamic_cast<Analyzer*>(ctx->SolverHandle.get()), nullptr);
  EXPECT_EQ(dynamic_cast<Analyzer*>(ctx->SolverHandle.get())->steps, 7);
  EXPECT_NE(dynamic_cast<Deps*>(ctx->QueryDeps.get()), nullptr);
  EXPECT_EQ(dynamic_cast<Fn*>(ctx->LIR->at("main").get())->name, "main");

  // A state of another kind is no analyzer: the reader sees none rather than casting blindly.
  ctx->SolverHandle = std::make_shared<OtherState>();
  EXPECT_EQ(dynamic_cast<Analyzer*>(ctx->SolverHandle.get()), nullptr);
}

TEST(WellKnownDecls, RefNamesTheSixSlots) {
  WellKnownDecls wk;
  EXPECT_EQ(wk.Ref("Optional"), &wk.Optional);
  EXPECT_EQ(wk.Ref("Result"), &wk.Result);
  EXPECT_EQ(wk.Ref("Array"), &wk.Array);
  EXPECT_EQ(wk.Ref("Range"), &wk.Range);
  EXPECT_EQ(wk.Ref("Writer"), &wk.Writer);
  EXPECT_EQ(wk.Ref("Template"), &wk.Template);
  EXPECT_EQ(wk.Ref("optional"), nullptr);
  EXPECT_EQ(wk.Ref(""), nullptr);
}

TEST_F(ContextTest, ClosuresKeepFirstOwnerAndCaptureNamesOnce) {
  auto* arrow = tb.node<ast::ArrowExpr>();
  EXPECT_EQ(ctx->Closure(arrow), nullptr);
  ctx->SetClosureOwner(arrow, tb.decl("ignored"));  // no entry yet: nothing happens
  EXPECT_EQ(ctx->Closure(arrow), nullptr);

  ClosureInfo& info = ctx->RecordClosure(arrow);
  EXPECT_EQ(info.Arrow, arrow);
  EXPECT_EQ(&ctx->RecordClosure(arrow), &info);
  ast::ValueDecl* first = tb.decl("first");
  ctx->SetClosureOwner(arrow, first);
  ctx->SetClosureOwner(arrow, tb.decl("second"));
  EXPECT_EQ(ctx->Closure(arrow)->Owner.get(), first);

  auto* binder = tb.node<ast::BindPattern>();
  Symbol* x = ctx->NewSymbol(Symbol{.Name = "x", .Kind = SymLocal, .Decl = binder});
  EXPECT_TRUE(info.AddCapture("x", x, token::Span{4, 5}));
  EXPECT_FALSE(info.AddCapture("x", x, token::Span{9, 10}));
  ASSERT_EQ(info.Captures.size(), 1u);
  EXPECT_EQ(info.Captures[0].Decl, binder);
  EXPECT_EQ(info.Captures[0].Sym, x);
  EXPECT_EQ(info.Captures[0].Span, (token::Span{4, 5}));
  EXPECT_EQ(info.Captures[0].Type, intern::IndexUnresolved);
}

class WitnessTest : public ContextTest {
 public:
  intern::Index i32 = ctx->Pool.Intern(intern::PrimitiveType{intern::PrimI32, ""});
  intern::Index iface =
      ctx->Pool.Intern(intern::InterfaceType{{intern::OriginDeclared, tb.decl("Shape")}, {}});

  // A struct type declared by its own declaration named `name`.
  intern::Index declaredStruct(std::string_view name) {
    return ctx->Pool.Intern(intern::StructType{{intern::OriginDeclared, tb.decl(name)}, {}});
  }
  Witness* interfaceWitness(intern::Index recv, ast::ValueDecl* method) {
    Witness w;
    w.Subject = iface;
    w.Selector = recv;
    w.Slots.push_back(WitnessSlot{WitnessSlotMethod, method, recv, {}, "area", {}, nullptr});
    return ctx->NewWitness(std::move(w));
  }
};

TEST_F(WitnessTest, PrintedKey) {
  ast::ValueDecl* m = tb.decl("area");
  m->Identity.ID = 42;
  Witness w;
  w.Subject = iface;
  w.Slots.push_back(WitnessSlot{WitnessSlotMethod, m, i32, {}, "area", {}, nullptr});
  w.Slots.push_back(
      WitnessSlot{WitnessSlotMethod, m, i32, ctx->Pool.SeqIntern({i32, i32}), "f", {}, nullptr});
  w.Slots.push_back(WitnessSlot{WitnessSlotValue, nullptr, {}, {}, "x", i32, nullptr});
  const WitnessKey key = w.Key(ctx->Pool);
  EXPECT_EQ(key.Subject, "Shape");
  EXPECT_EQ(key.Slots, "42/i32/;42/i32/i32,i32;v:i32/;");
}

TEST_F(WitnessTest, TableKeepsAlikePrintingTypesApart) {
  ast::ValueDecl* method = tb.decl("area");
  // Two distinct struct types that both print as Foo.
  const intern::Index fooA = declaredStruct("Foo");
  const intern::Index fooB = declaredStruct("Foo");
  ASSERT_NE(fooA, fooB);
  Witness* a = interfaceWitness(fooA, method);
  Witness* b = interfaceWitness(fooB, method);
  ASSERT_EQ(a->Key(ctx->Pool), b->Key(ctx->Pool));

  ctx->FileInterfaceWitness(a);
  ctx->FileInterfaceWitness(b);
  ASSERT_EQ(ctx->WitnessTables.size(), 2u);
  EXPECT_EQ(ctx->WitnessTables.at(a->TableKey()), a);
  EXPECT_EQ(ctx->WitnessTables.at(b->TableKey()), b);

  // An equal witness replaces the earlier one.
  Witness* again = interfaceWitness(fooA, method);
  ctx->FileInterfaceWitness(again);
  EXPECT_EQ(ctx->WitnessTables.size(), 2u);
  EXPECT_EQ(ctx->WitnessTables.at(a->TableKey()), again);

  // Closure witnesses are never filed there.
  Witness* closure =
      ctx->NewWitness(Witness{.Kind = WitnessClosure, .Subject = iface, .Selector = fooA});
  ctx->FileInterfaceWitness(closure);
  EXPECT_EQ(ctx->WitnessTables.size(), 2u);
}

TEST_F(ContextTest, MonomorphKeyIdentity) {
  ast::ValueDecl* d = tb.decl("id");
  const intern::Index i32 = ctx->Pool.Intern(intern::PrimitiveType{intern::PrimI32, ""});
  const intern::SeqIndex args = ctx->Pool.SeqIntern({i32});
  MonomorphInstance* inst = ctx->NewInstance();
  inst->Decl = d;
  inst->Args = args;
  ctx->Monomorphs[MonomorphKey{d, {}, args}] = inst;
  EXPECT_EQ(ctx->Monomorphs.at(MonomorphKey{d, {}, ctx->Pool.SeqIntern({i32})}), inst);
  EXPECT_FALSE(ctx->Monomorphs.contains(MonomorphKey{d, i32, args}));
  EXPECT_FALSE(ctx->Monomorphs.contains(MonomorphKey{d, {}, {}}));
  EXPECT_FALSE(ctx->Monomorphs.contains(MonomorphKey{tb.decl("id"), {}, args}));
  // Instances keep their address while more are made.
  for (int i = 0; i < 100; ++i) ctx->NewInstance();
  EXPECT_EQ(inst->Decl, d);
}

class FixedOracle : public LayoutOracle {
 public:
  std::uint32_t AlignOf(const intern::Pool&, intern::Index) const override { return 3; }
  std::uint32_t SizeOf(const intern::Pool&, intern::Index) const override { return 123; }
};

TEST_F(ContextTest, SizesFollowTheTarget) {
  const intern::Index iw = ctx->Pool.Intern(intern::PrimitiveType{intern::PrimIW, ""});
  const intern::Index opaque = ctx->Pool.Intern(intern::COpaqueType{"FILE"});
  EXPECT_EQ(ValueSize(nullptr, iw), 0u);
  EXPECT_EQ(ValueAlign(nullptr, iw), 1u);

  struct Case {
    std::string arch;
    std::uint32_t size;
  };
  const Case cases[] = {{"wasm32", 4}, {"arm32", 4}, {"x86-32", 4},   {"", 4},
                        {"x86-64", 8}, {"arm64", 8}, {"risc-v-64", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arch);
    ctx->Target.Arch = c.arch;
    EXPECT_EQ(ValueSize(ctx.get(), iw), c.size);
    EXPECT_EQ(ValueAlign(ctx.get(), iw), c.size);
    EXPECT_EQ(CheckedValueSize(ctx.get(), iw), c.size);
  }
  auto opaqueSize = CheckedValueSize(ctx.get(), opaque);
  ASSERT_FALSE(opaqueSize);
  EXPECT_TRUE(opaqueSize.error().Is(intern::ErrOpaqueNoSize));

  // An installed oracle answers instead of the defaults.
  ctx->Sizer = std::make_shared<FixedOracle>();
  EXPECT_EQ(ValueSize(ctx.get(), iw), 123u);
  EXPECT_EQ(ValueAlign(ctx.get(), iw), 3u);
  EXPECT_EQ(CheckedValueSize(ctx.get(), iw), 123u);
}

// The node- and NodeID-keyed tables must not be declared as plain fields.
static_assert(detail::keyedBy<std::unordered_map<ast::CallExpr*, int>>::value);
static_assert(detail::keyedBy<std::unordered_set<ast::NodeID>>::value);
static_assert(detail::keyedBy<std::map<ast::Node*, int>>::value);
static_assert(!detail::keyedBy<std::unordered_map<intern::Index, int>>::value);
static_assert(!detail::keyedBy<std::unordered_map<Symbol*, int>>::value);

// Clearing: every keyed table of the list gets one entry of the code to clear and one of the code
// that stays, through the same list the context is generated from; every field of policy Reset
// gets an entry too.

namespace clean = detail::clean;

class Filler {
 public:
  // Identities for the keys of the code to clear and of the code that stays.
  Filler(testing::TreeBuilder& tb, std::function<ast::NodeID()> clearID,
         std::function<ast::NodeID()> keepID)
      : tb_(tb), clearID_(std::move(clearID)), keepID_(std::move(keepID)) {}

  // Two new keys of a node type: one of the code to clear, one of the code that stays.
  template <class K>
  std::pair<K*, K*> nodes() {
    K* a = make<K>();
    K* b = make<K>();
    a->Identity.ID = ids().first;
    b->Identity.ID = keep_.back();
    byNode.Nodes.insert(a);
    return {a, b};
  }
  std::pair<ast::NodeID, ast::NodeID> ids() {
    const ast::NodeID a = clearID_();
    byNode.IDs.insert(a);
    keep_.push_back(keepID_());
    return {a, keep_.back()};
  }
  std::pair<MonomorphKey, MonomorphKey> insts() {
    auto [a, b] = nodes<ast::ValueDecl>();
    return {MonomorphKey{a}, MonomorphKey{b}};
  }
  template <class T>
  void field(T& t, clean::Reset) {
    if constexpr (requires { t.emplace(); }) {
      t.emplace();
    } else if constexpr (requires { typename T::value_type; }) {
      t.emplace(typename T::value_type{});
    } else {
      t = std::make_shared<typename T::element_type>();
    }
  }
  template <class T, class Policy>
  void field(T&, Policy) {}

  bool kept(ast::NodeID id) const {
    return std::find(keep_.begin(), keep_.end(), id) != keep_.end();
  }

  ClearSet byNode;                           // the keys to clear, one by one
  std::map<const void*, std::size_t> sizes;  // of every keyed table once filled
  // The keys of each table of runs: the one to clear, the one that stays.
  std::map<const void*, std::pair<const ast::Node*, const ast::Node*>> runKeys;

 private:
  template <class K>
  K* make() {
    if constexpr (std::is_same_v<K, ast::Node>) {
      return tb_.ident("n");
    } else {
      return tb_.node<K>();
    }
  }

  testing::TreeBuilder& tb_;
  std::function<ast::NodeID()> clearID_;
  std::function<ast::NodeID()> keepID_;
  std::vector<ast::NodeID> keep_;
};

#define PART(P)                                        \
  [[maybe_unused]] void fillPart(P& part, Filler& f) { \
    (void)part;                                        \
    (void)f;
#define END_PART }
#define FIELD(Name, Policy, ...) f.field(part.Name, clean::Policy{});
#define NESTED(Name, P) fillPart(part.Name, f);
#define FILL(Name, make, add)               \
  {                                         \
    auto [a, b] = f.make();                 \
    part.Name.add(a);                       \
    part.Name.add(b);                       \
    f.sizes[&part.Name] = part.Name.size(); \
  }
#define NODE_MAP(Name, Key, Policy, ...) FILL(Name, template nodes<ast::Key>, try_emplace)
#define RUN_NODE_MAP(Name, Key, Policy, ...)    \
  {                                             \
    auto [a, b] = f.template nodes<ast::Key>(); \
    part.Name.Set(a, {});                       \
    part.Name.Set(b, {});                       \
    f.sizes[&part.Name] = part.Name.size();     \
    f.runKeys[&part.Name] = {a, b};             \
  }
#define NODE_SET(Name, Key, Policy) FILL(Name, template nodes<ast::Key>, insert)
#define ID_MAP(Name, Policy, ...) FILL(Name, ids, try_emplace)
#define ID_SET(Name, Policy) FILL(Name, ids, insert)
#define INST_MAP(Name, Policy, ...) FILL(Name, insts, try_emplace)
#define INST_SET(Name, Policy) FILL(Name, insts, insert)
#include "transform/context_tables.def"
#undef FILL

// After a clear, by policy: Entries keeps exactly the entry of the code that stays, Reset is
// empty, Grows and Registration keep everything.
template <class E>
ast::NodeID idOfEntry(const E& e) {
  if constexpr (requires { e.first; }) {
    return idOfEntry(e.first);
  } else if constexpr (std::is_same_v<E, MonomorphKey>) {
    return e.Decl->NodeID();
  } else if constexpr (std::is_pointer_v<E>) {
    return e->NodeID();
  } else {
    return e;
  }
}
template <class Table>
void expectAfterClear(const char* name, const Table& t, const Filler& f, clean::Entries) {
  SCOPED_TRACE(name);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_TRUE(f.kept(idOfEntry(*t.begin())));
}
template <class Table>
void expectAfterClear(const char* name, const Table& t, const Filler& f, clean::Answers) {
  expectAfterClear(name, t, f, clean::Entries{});
}
template <class Table>
void expectAfterClear(const char* name, const Table& t, const Filler&, clean::Reset) {
  SCOPED_TRACE(name);
  if constexpr (requires { t.empty(); }) {
    EXPECT_TRUE(t.empty());
  } else {
    EXPECT_EQ(t, nullptr);
  }
}
// A clear that names no files empties the tables of policy Reached whole.
template <class Table>
void expectAfterClear(const char* name, const Table& t, const Filler& f, clean::Reached) {
  expectAfterClear(name, t, f, clean::Reset{});
}
template <class Table, class Policy>
void expectAfterClear(const char* name, const Table& t, const Filler& f, Policy) {
  SCOPED_TRACE(name);
  EXPECT_EQ(t.size(), f.sizes.at(&t));
}
template <class K, class V, class Policy>
void expectRunsAfterClear(const char* name, const NodeRunMap<K, V>& t, const Filler& f, Policy) {
  SCOPED_TRACE(name);
  const auto [cleared, kept] = f.runKeys.at(&t);
  const bool entries = std::is_same_v<Policy, clean::Entries>;
  const bool reset = std::is_same_v<Policy, clean::Reset>;
  EXPECT_EQ(t.size(), reset ? 0u : entries ? 1u : 2u);
  EXPECT_EQ(t.contains(static_cast<const K*>(cleared)), !reset && !entries);
  EXPECT_EQ(t.contains(static_cast<const K*>(kept)), !reset);
}
template <class Policy>
void expectRunsAfterClear(const char* name, const NodeSymbolMap& t, const Filler& f, Policy) {
  SCOPED_TRACE(name);
  const auto [cleared, kept] = f.runKeys.at(&t);
  const bool entries = std::is_same_v<Policy, clean::Entries>;
  const bool reset = std::is_same_v<Policy, clean::Reset>;
  EXPECT_EQ(t.size(), reset ? 0u : entries ? 1u : 2u);
  EXPECT_EQ(t.contains(cleared), !reset && !entries);
  EXPECT_EQ(t.contains(kept), !reset);
}
// Only the fields of policy Reset were filled.
template <class T, class Policy>
void expectFieldAfterClear(const char* name, const T& t, const Filler& f, Policy policy) {
  if constexpr (std::is_same_v<Policy, clean::Reset>) expectAfterClear(name, t, f, policy);
}

#define PART(P)                                                     \
  [[maybe_unused]] void checkPart(const P& part, const Filler& f) { \
    (void)part;                                                     \
    (void)f;
#define END_PART }
#define FIELD(Name, Policy, ...) expectFieldAfterClear(#Name, part.Name, f, clean::Policy{});
#define NESTED(Name, P) checkPart(part.Name, f);
#define NODE_MAP(Name, Key, Policy, ...) expectAfterClear(#Name, part.Name, f, clean::Policy{});
#define RUN_NODE_MAP(Name, Key, Policy, ...) \
  expectRunsAfterClear(#Name, part.Name, f, clean::Policy{});
#define NODE_SET(Name, Key, Policy) expectAfterClear(#Name, part.Name, f, clean::Policy{});
#define ID_MAP(Name, Policy, ...) expectAfterClear(#Name, part.Name, f, clean::Policy{});
#define ID_SET(Name, Policy) expectAfterClear(#Name, part.Name, f, clean::Policy{});
#define INST_MAP(Name, Policy, ...) expectAfterClear(#Name, part.Name, f, clean::Policy{});
#define INST_SET(Name, Policy) expectAfterClear(#Name, part.Name, f, clean::Policy{});
#include "transform/context_tables.def"

// After a clear of the files of the code to clear: the tables of policy Reached keep exactly the
// entry of the code that stays.
template <class Table, class Policy>
void expectAfterFilesClear(const char* name, const Table& t, const Filler& f, Policy) {
  if constexpr (std::is_same_v<Policy, clean::Reached>) {
    expectAfterClear(name, t, f, clean::Entries{});
  }
}
#define PART(P)                                                          \
  [[maybe_unused]] void checkFilesPart(const P& part, const Filler& f) { \
    (void)part;                                                          \
    (void)f;
#define END_PART }
#define NESTED(Name, P) checkFilesPart(part.Name, f);
#define NODE_MAP(Name, Key, Policy, ...) \
  expectAfterFilesClear(#Name, part.Name, f, clean::Policy{});
#define NODE_SET(Name, Key, Policy) expectAfterFilesClear(#Name, part.Name, f, clean::Policy{});
#define ID_MAP(Name, Policy, ...) expectAfterFilesClear(#Name, part.Name, f, clean::Policy{});
#define ID_SET(Name, Policy) expectAfterFilesClear(#Name, part.Name, f, clean::Policy{});
#include "transform/context_tables.def"

class ClearTest : public ContextTest {
 public:
  ast::File* treeA = tb.file();
  ast::File* treeB = tb.file();
  MonomorphInstance* inst = nullptr;

  void SetUp() override {
    ASSERT_TRUE(ctx->RegisterFileID(treeA, "a.osk"));
    ASSERT_TRUE(ctx->RegisterFileID(treeB, "b.osk"));
  }
  void fillAll(Filler& f) {
    fillPart(static_cast<Inputs&>(*ctx), f);
    fillPart(static_cast<NameResolution&>(*ctx), f);
    fillPart(static_cast<Types&>(*ctx), f);
    fillPart(static_cast<LoweringPlan&>(*ctx), f);
    fillPart(static_cast<Overlays&>(*ctx), f);
    fillPart(static_cast<ContextFields&>(*ctx), f);
    inst = ctx->NewInstance();
    fillPart(static_cast<InstanceFields&>(*inst), f);
    fillPart(static_cast<Overlays&>(*inst), f);
  }
  void checkAll(const Filler& f) {
    checkPart(static_cast<const Inputs&>(*ctx), f);
    checkPart(static_cast<const NameResolution&>(*ctx), f);
    checkPart(static_cast<const Types&>(*ctx), f);
    checkPart(static_cast<const LoweringPlan&>(*ctx), f);
    checkPart(static_cast<const Overlays&>(*ctx), f);
    checkPart(static_cast<const ContextFields&>(*ctx), f);
    checkPart(static_cast<const InstanceFields&>(*inst), f);
    checkPart(static_cast<const Overlays&>(*inst), f);
  }
};

TEST_F(ClearTest, ClearsEveryTableByNodeAndID) {
  Filler f(
      tb, [&] { return ctx->fileGenFor(treeA).Next(); },
      [&] { return ctx->fileGenFor(treeB).Next(); });
  fillAll(f);
  ClearEntries(*ctx, f.byNode);
  checkAll(f);
}

// A clear of some files: the per-node facts the solver makes again lose the entries of those
// files only, at the context and in every instance.
TEST_F(ClearTest, ClearsTheReachedFilesOnly) {
  Filler f(
      tb, [&] { return ctx->fileGenFor(treeA).Next(); },
      [&] { return ctx->fileGenFor(treeB).Next(); });
  fillAll(f);
  ClearEntries(*ctx, ClearSet{.Files = {{ctx->FileIDs.at(treeA)}}});
  checkFilesPart(static_cast<const Overlays&>(*ctx), f);
  checkFilesPart(static_cast<const LoweringPlan&>(*ctx), f);
  checkFilesPart(static_cast<const Overlays&>(*inst), f);
}

// The witness records that no table names after a clear are freed; those still named stay.
TEST_F(ClearTest, FreesTheWitnessesNoTableNames) {
  const ast::NodeID cleared = ctx->fileGenFor(treeA).Next();
  const ast::NodeID kept = ctx->fileGenFor(treeB).Next();
  MonomorphInstance* in = ctx->NewInstance();
  ctx->Witnesses[cleared] = ctx->NewWitness({});
  Witness* const stays = ctx->NewWitness({});
  ctx->Witnesses[kept] = stays;
  in->Witnesses[kept] = stays;
  in->Witnesses[cleared] = ctx->NewWitness({});
  ctx->NewWitness({});  // named by no table
  const std::size_t before = ctx->BytesHeld();
  ClearEntries(*ctx, ClearSet{.Files = {{ctx->FileIDs.at(treeA)}}});
  EXPECT_EQ(before - ctx->BytesHeld(), 3 * sizeof(Witness));
  EXPECT_EQ(ctx->Witnesses.size(), 1u);
  EXPECT_EQ(ctx->Witnesses.at(kept), stays);
  EXPECT_EQ(in->Witnesses.size(), 1u);
  ClearEntries(*ctx, ClearSet{});  // every file
  EXPECT_EQ(before - ctx->BytesHeld(), 4 * sizeof(Witness));
}

TEST_F(ClearTest, ClearsEveryTableByOldTreeAndKeepsTheNewTrees) {
  // Identities that file A handed out to its old tree; then a reload registers a new tree of the
  // same file (same file ID), whose identities come after them.
  const ast::NodeID first = ctx->fileGenFor(treeA).Next();
  for (int i = 0; i < 999; ++i) ctx->fileGenFor(treeA).Next();
  ast::File* reloaded = tb.file();
  ASSERT_TRUE(ctx->RegisterFileID(reloaded, "a.osk"));
  ASSERT_EQ(ctx->FileIDs.at(reloaded), ctx->FileIDs.at(treeA));

  ast::NodeID old = first;
  Filler f(
      tb, [&] { return old++; }, [&] { return ctx->fileGenFor(reloaded).Next(); });
  fillAll(f);
  ASSERT_LT(old, first + 1000);
  ClearEntries(*ctx, ClearSet{.OldTrees = {treeA}});
  checkAll(f);
}

TEST_F(ClearTest, ReloadedFileKeepsTheNewTreesEntries) {
  // A file loaded, analysed, then reloaded: the old tree's nodes (one replaced by a pass before
  // the reload, one never stamped) have entries, and so do the new tree's.
  ast::File* lib = tb.file({tb.decl("x", tb.intLit("1"))});
  ctx->Files.push_back(lib);
  ctx->FilePaths[lib] = "lib.osk";
  ctx->EnsureNodeIDs();
  auto* oldDecl = ast::As<ast::ValueDecl>(lib->Decls[0]);
  ast::Ident* replaced = tb.ident("r");
  ctx->AssignIDsAnchored(replaced, oldDecl);
  ast::Ident* unstamped = tb.ident("u");
  tb.setDecls(lib, {oldDecl, tb.decl("u", unstamped)});
  ctx->PinnedBuiltinRefs.insert(oldDecl->NodeID());
  ctx->PinnedBuiltinRefs.insert(replaced->NodeID());
  ctx->KnownValues[replaced] = intern::Index{1};
  ctx->KnownValues[unstamped] = intern::Index{1};
  ctx->AddressTaken.insert(oldDecl);

  ast::File* reloaded = tb.file({tb.decl("x", tb.intLit("2"))});
  ASSERT_TRUE(ctx->RegisterFileID(reloaded, "lib.osk"));
  ctx->Files.back() = reloaded;
  ctx->FilePaths.erase(lib);
  ctx->FilePaths[reloaded] = "lib.osk";
  ctx->EnsureNodeIDs();
  auto* newDecl = ast::As<ast::ValueDecl>(reloaded->Decls[0]);
  ASSERT_EQ(ast::FileOf(newDecl->NodeID()), ast::FileOf(oldDecl->NodeID()));
  ctx->PinnedBuiltinRefs.insert(newDecl->NodeID());
  ctx->KnownValues[newDecl->Value.get()] = intern::Index{2};
  ctx->AddressTaken.insert(newDecl);
  // Another file's entries are no business of this clear.
  ctx->PinnedBuiltinRefs.insert(entry->NodeID());

  ClearEntries(*ctx, ClearSet{.OldTrees = {lib}});
  EXPECT_EQ(ctx->PinnedBuiltinRefs,
            (std::unordered_set<ast::NodeID>{newDecl->NodeID(), entry->NodeID()}));
  EXPECT_EQ(ctx->KnownValues, (std::unordered_map<ast::Node*, intern::Index>{
                                  {newDecl->Value.get(), intern::Index{2}}}));
  EXPECT_EQ(ctx->AddressTaken, (std::unordered_set<ast::ValueDecl*>{newDecl}));
  // Registration stays as the reload left it.
  EXPECT_EQ(ctx->FileByID.at(ast::FileOf(newDecl->NodeID())), reloaded);
  EXPECT_TRUE(ctx->FileGens.contains(lib));
  EXPECT_EQ(ctx->FilePaths.at(reloaded), "lib.osk");
}

TEST_F(ClearTest, RunTableKeepsNodesSetBeforeTheyHadAnIdentity) {
  NodeRunMap<ast::Node, Scope*>& t = ctx->Symbols.CastScopeAt;
  Scope* first = ctx->NewScope(nullptr);
  Scope* second = ctx->NewScope(nullptr);
  ast::Ident* late = tb.ident("late");
  ast::Ident* stamped = tb.ident("stamped");
  ast::Ident* never = tb.ident("never");
  ast::Ident* kept = tb.ident("kept");
  stamped->Identity.ID = ctx->fileGenFor(treeA).Next();
  kept->Identity.ID = ctx->fileGenFor(treeB).Next();
  t.Set(late, first);
  t.Set(stamped, first);
  t.Set(kept, second);
  late->Identity.ID = ctx->fileGenFor(treeA).Next();
  never->Identity.ID = ctx->fileGenFor(treeA).Next();
  EXPECT_EQ(t.Find(late), first);
  EXPECT_FALSE(t.contains(never));
  t.Set(late, second);
  EXPECT_EQ(t.Find(late), second);
  EXPECT_EQ(t.size(), 3u);

  // The old tree's range covers the entries set before and after the identity was given.
  ClearEntries(*ctx, ClearSet{.OldTrees = {treeA}});
  EXPECT_FALSE(t.contains(late));
  EXPECT_FALSE(t.contains(stamped));
  EXPECT_EQ(t.Find(kept), second);
  EXPECT_EQ(t.size(), 1u);
}

// Past the few nodes its address filter was made for, the table still finds every node set
// before it had an identity, and drops that entry when the node is set again by identity.
TEST_F(ClearTest, RunTableKeepsManyNodesSetBeforeTheyHadAnIdentity) {
  NodeRunMap<ast::Node, Scope*>& t = ctx->Symbols.CastScopeAt;
  Scope* first = ctx->NewScope(nullptr);
  Scope* second = ctx->NewScope(nullptr);
  // Across the filter's growth at 1,025 and 4,097 nodes.
  constexpr std::size_t kNodes = 5000;
  std::vector<ast::Ident*> late;
  for (std::size_t i = 0; i < kNodes; ++i) {
    late.push_back(tb.ident("late"));
    t.Set(late.back(), first);
  }
  ASSERT_EQ(t.size(), kNodes);
  for (ast::Ident* n : late) n->Identity.ID = ctx->fileGenFor(treeA).Next();
  for (std::size_t i = 0; i < kNodes; i += 2) t.Set(late[i], second);
  EXPECT_EQ(t.size(), kNodes);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < kNodes; ++i) wrong += t.Find(late[i]) != (i % 2 ? first : second);
  EXPECT_EQ(wrong, 0u);
  for (std::size_t i = 0; i < kNodes; i += 3) t.erase(late[i]);
  EXPECT_EQ(t.size(), kNodes - (kNodes + 2) / 3);
  EXPECT_FALSE(t.contains(late[0]));
  EXPECT_FALSE(t.contains(late[3]));
  EXPECT_EQ(t.Find(late[1]), first);
  EXPECT_EQ(t.Find(late[kNodes - 1]), first);
}

// Symbols of the context's store are kept by number, any other symbol (and a node without an
// identity) by address: each is found as set, whichever way it was kept before, and a clear
// erases both kinds.
TEST_F(ClearTest, SymbolTableKeepsStoreAndOtherSymbols) {
  NodeSymbolMap& t = ctx->Symbols.Of;
  Symbol* own = ctx->NewSymbol(Symbol{.Name = "own"});
  Symbol* narrowed = ctx->Store().NewNarrowedSymbol(*own, {});
  Symbol elsewhere{.Name = "elsewhere"};
  ast::Ident* late = tb.ident("late");        // set before it had an identity
  ast::Ident* foreign = tb.ident("foreign");  // a symbol from elsewhere, then the store's
  ast::Ident* none = tb.ident("none");        // holds no symbol
  ast::Ident* below = tb.ident("below");      // stamped before the others, set after them
  ast::Ident* kept = tb.ident("kept");
  below->Identity.ID = ctx->fileGenFor(treeA).Next();
  foreign->Identity.ID = ctx->fileGenFor(treeA).Next();
  none->Identity.ID = ctx->fileGenFor(treeA).Next();
  kept->Identity.ID = ctx->fileGenFor(treeB).Next();
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.find(late), t.end());
  t.Set(late, own);
  t[foreign] = &elsewhere;
  t[none] = nullptr;
  t[below] = narrowed;
  t[kept] = own;
  late->Identity.ID = ctx->fileGenFor(treeA).Next();
  EXPECT_EQ(t.at(late), own);
  EXPECT_EQ(t.find(foreign)->second, &elsewhere);
  ASSERT_NE(t.find(none), t.end());
  EXPECT_EQ(t.find(none)->second, nullptr);
  EXPECT_EQ(t.at(below), narrowed);
  EXPECT_EQ(t.size(), 5u);
  EXPECT_THROW((void)t.at(tb.ident("absent")), std::out_of_range);

  t[foreign] = own;
  t[late] = &elsewhere;
  EXPECT_EQ(t.at(foreign), own);
  EXPECT_EQ(t.at(late), &elsewhere);
  EXPECT_EQ(t.size(), 5u);
  t.erase(none);
  EXPECT_FALSE(t.contains(none));
  EXPECT_EQ(t.size(), 4u);

  ClearEntries(*ctx, ClearSet{.OldTrees = {treeA}});
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.at(kept), own);
  for (const ast::Ident* n : {late, foreign, below}) EXPECT_FALSE(t.contains(n));
}

TEST_F(ClearTest, ClearsFewKeysFromBigTables) {
  std::vector<ast::Ident*> exprs;
  std::vector<ast::ValueDecl*> decls;
  for (int i = 0; i < 5; ++i) {
    exprs.push_back(tb.ident("e"));
    decls.push_back(tb.decl("d"));
    ctx->KnownValues[exprs.back()] = intern::Index{1};
    ctx->AddressTaken.insert(decls.back());
    ctx->SugarSpans[static_cast<ast::NodeID>(i + 1)] = SugarInfo{};
  }
  // A node of another type than a table's keys never matches there.
  ClearEntries(*ctx, ClearSet{.Nodes = {exprs[1], decls[3]}, .IDs = {2}});
  EXPECT_EQ(ctx->KnownValues.size(), 4u);
  EXPECT_FALSE(ctx->KnownValues.contains(exprs[1]));
  EXPECT_EQ(ctx->AddressTaken.size(), 4u);
  EXPECT_FALSE(ctx->AddressTaken.contains(decls[3]));
  EXPECT_EQ(ctx->SugarSpans.size(), 4u);
  EXPECT_FALSE(ctx->SugarSpans.contains(2));
}

// The nodes whose questions are asked again lose what the solver recorded for them (policy
// Answers), at the context and in every instance, and nothing that resolution recorded; what
// each solve makes again over the whole program (policy Reset) is emptied.
TEST_F(ClearTest, AnsweredNodesLeaveOnlyTheSolversTables) {
  ast::File* lib = tb.file({tb.decl("x", tb.intLit("1")), tb.decl("y", tb.intLit("2"))});
  ctx->Files.push_back(lib);
  ctx->FilePaths[lib] = "lib.osk";
  ctx->EnsureNodeIDs();
  ast::Node* x = ast::As<ast::ValueDecl>(lib->Decls[0])->Value.get();
  ast::Node* y = ast::As<ast::ValueDecl>(lib->Decls[1])->Value.get();
  MonomorphInstance* in = ctx->NewInstance();
  for (ast::Node* n : {x, y}) {
    ctx->KnownValues[n] = intern::Index{1};
    ctx->BareVariant.insert(n);
    ctx->Symbols.Of[n] = nullptr;
    ctx->NodeType[n->NodeID()] = intern::Index{1};
    in->KnownIdents[n->NodeID()] = intern::Index{1};
  }
  ClearEntries(*ctx, ClearSet{.Answered = {x->NodeID()}});
  EXPECT_EQ(ctx->KnownValues,
            (std::unordered_map<ast::Node*, intern::Index>{{y, intern::Index{1}}}));
  EXPECT_EQ(ctx->BareVariant, (std::unordered_set<ast::Node*>{y}));
  EXPECT_TRUE(ctx->Symbols.Of.contains(x));
  EXPECT_TRUE(ctx->NodeType.empty());
  EXPECT_EQ(in->KnownIdents.size(), 2u);
}

}  // namespace
}  // namespace osk::transform
