#include <gtest/gtest.h>

#include <map>
#include <memory>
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
  EXPECT_TRUE(ctx->LIR.empty());

  ctx->SolverHandle = std::make_shared<Analyzer>();
  ctx->QueryDeps = std::make_shared<Deps>();
  ctx->LIR["main"] = std::make_shared<Fn>("main");
  ASSERT_NE(dynamic_cast<Analyzer*>(ctx->SolverHandle.get()), nullptr);
  EXPECT_EQ(dynamic_cast<Analyzer*>(ctx->SolverHandle.get())->steps, 7);
  EXPECT_NE(dynamic_cast<Deps*>(ctx->QueryDeps.get()), nullptr);
  EXPECT_EQ(dynamic_cast<Fn*>(ctx->LIR.at("main").get())->name, "main");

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
  intern::Index iface = ctx->Pool.Intern(intern::InterfaceType{{intern::OriginDeclared, tb.decl("Shape")}, {}});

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
  w.Slots.push_back(WitnessSlot{WitnessSlotMethod, m, i32, ctx->Pool.SeqIntern({i32, i32}), "f", {}, nullptr});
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
  Witness* closure = ctx->NewWitness(Witness{.Kind = WitnessClosure, .Subject = iface, .Selector = fooA});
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
  const Case cases[] = {{"wasm32", 4}, {"arm32", 4}, {"x86-32", 4}, {"", 4},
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

// Clearing: every table of the list gets one entry of the code to clear (file A) and one of the
// code that stays (file B), through the same list the context is generated from.

constexpr ast::FileID kFileA = 101;
constexpr ast::FileID kFileB = 202;

class Filler {
 public:
  explicit Filler(testing::TreeBuilder& tb) : tb_(tb) {}

  // Two new keys of a node type, stamped in file A and file B.
  template <class K>
  std::pair<K*, K*> nodes() {
    return {stamp(make<K>(), kFileA), stamp(make<K>(), kFileB)};
  }
  std::pair<ast::NodeID, ast::NodeID> ids() { return {next(kFileA), next(kFileB)}; }
  std::pair<MonomorphKey, MonomorphKey> insts() {
    auto [a, b] = nodes<ast::ValueDecl>();
    return {MonomorphKey{a}, MonomorphKey{b}};
  }

  ClearSet byNode;  // the file-A keys, one by one

 private:
  template <class K>
  K* make() {
    if constexpr (std::is_same_v<K, ast::Node>) {
      return tb_.ident("n");
    } else {
      return tb_.node<K>();
    }
  }
  template <class K>
  K* stamp(K* n, ast::FileID f) {
    n->Identity.ID = next(f);
    if (f == kFileA) byNode.Nodes.insert(n);
    return n;
  }
  ast::NodeID next(ast::FileID f) {
    const ast::NodeID id = ast::MakeNodeID(f, ++counter_);
    if (f == kFileA) byNode.IDs.insert(id);
    return id;
  }

  testing::TreeBuilder& tb_;
  std::uint32_t counter_ = 0;
};

#define PART(P)                                         \
  [[maybe_unused]] void fillPart(P& part, Filler& f) { \
    (void)part;                                         \
    (void)f;
#define END_PART }
#define NESTED(Name, P) fillPart(part.Name, f);
#define NODE_MAP(Name, Key, ...)          \
  {                                       \
    auto [a, b] = f.nodes<ast::Key>();    \
    part.Name.try_emplace(a);             \
    part.Name.try_emplace(b);             \
  }
#define NODE_SET(Name, Key)               \
  {                                       \
    auto [a, b] = f.nodes<ast::Key>();    \
    part.Name.insert(a);                  \
    part.Name.insert(b);                  \
  }
#define ID_MAP(Name, ...)      \
  {                            \
    auto [a, b] = f.ids();     \
    part.Name.try_emplace(a);  \
    part.Name.try_emplace(b);  \
  }
#define ID_SET(Name)           \
  {                            \
    auto [a, b] = f.ids();     \
    part.Name.insert(a);       \
    part.Name.insert(b);       \
  }
#define ID_MAP_KEEP(Name, ...) ID_MAP(Name, __VA_ARGS__)
#define ID_SET_KEEP(Name) ID_SET(Name)
#define INST_MAP(Name, ...)    \
  {                            \
    auto [a, b] = f.insts();   \
    part.Name.try_emplace(a);  \
    part.Name.try_emplace(b);  \
  }
#define INST_SET(Name)         \
  {                            \
    auto [a, b] = f.insts();   \
    part.Name.insert(a);       \
    part.Name.insert(b);       \
  }
#include "transform/context_tables.def"

// After a clear: a cleared table holds exactly its file-B entry, a kept one both entries.
template <class E>
ast::FileID fileOfEntry(const E& e) {
  if constexpr (requires { e.first; }) {
    return fileOfEntry(e.first);
  } else if constexpr (std::is_same_v<E, MonomorphKey>) {
    return ast::FileOf(e.Decl->NodeID());
  } else if constexpr (std::is_pointer_v<E>) {
    return ast::FileOf(e->NodeID());
  } else {
    return ast::FileOf(e);
  }
}
template <class Table>
void expectCleared(const char* name, const Table& t) {
  SCOPED_TRACE(name);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(fileOfEntry(*t.begin()), kFileB);
}
template <class Table>
void expectKept(const char* name, const Table& t) {
  SCOPED_TRACE(name);
  EXPECT_EQ(t.size(), 2u);
}

#define PART(P) \
  [[maybe_unused]] void checkPart(const P& part) { \
    (void)part;
#define END_PART }
#define NESTED(Name, P) checkPart(part.Name);
#define NODE_MAP(Name, Key, ...) expectCleared(#Name, part.Name);
#define NODE_SET(Name, Key) expectCleared(#Name, part.Name);
#define ID_MAP(Name, ...) expectCleared(#Name, part.Name);
#define ID_SET(Name) expectCleared(#Name, part.Name);
#define ID_MAP_KEEP(Name, ...) expectKept(#Name, part.Name);
#define ID_SET_KEEP(Name) expectKept(#Name, part.Name);
#define INST_MAP(Name, ...) expectCleared(#Name, part.Name);
#define INST_SET(Name) expectCleared(#Name, part.Name);
#include "transform/context_tables.def"

class ClearTest : public ContextTest {
 public:
  Filler filler{tb};
  MonomorphInstance* inst = nullptr;

  void fillAll() {
    fillPart(static_cast<Inputs&>(*ctx), filler);
    fillPart(static_cast<NameResolution&>(*ctx), filler);
    fillPart(static_cast<Types&>(*ctx), filler);
    fillPart(static_cast<LoweringPlan&>(*ctx), filler);
    fillPart(static_cast<Overlays&>(*ctx), filler);
    fillPart(static_cast<ContextFields&>(*ctx), filler);
    inst = ctx->NewInstance();
    fillPart(static_cast<InstanceFields&>(*inst), filler);
    fillPart(static_cast<Overlays&>(*inst), filler);
    ctx->errorTable = std::make_shared<ErrorTable>();
  }
  void checkAll() {
    checkPart(static_cast<const Inputs&>(*ctx));
    checkPart(static_cast<const NameResolution&>(*ctx));
    checkPart(static_cast<const Types&>(*ctx));
    checkPart(static_cast<const LoweringPlan&>(*ctx));
    checkPart(static_cast<const Overlays&>(*ctx));
    checkPart(static_cast<const ContextFields&>(*ctx));
    checkPart(static_cast<const InstanceFields&>(*inst));
    checkPart(static_cast<const Overlays&>(*inst));
    EXPECT_EQ(ctx->errorTable, nullptr);
  }
};

TEST_F(ClearTest, ClearsEveryKeyedTableByNodeAndID) {
  fillAll();
  ClearEntries(*ctx, filler.byNode);
  checkAll();
}

TEST_F(ClearTest, ClearsEveryKeyedTableByFile) {
  fillAll();
  ClearEntries(*ctx, ClearSet{.Files = {kFileA}});
  checkAll();
}

TEST_F(ClearTest, ClearsFewKeysFromBigTables) {
  std::vector<ast::Ident*> exprs;
  std::vector<ast::ValueDecl*> decls;
  for (int i = 0; i < 5; ++i) {
    exprs.push_back(tb.ident("e"));
    decls.push_back(tb.decl("d"));
    ctx->KnownValues[exprs.back()] = intern::Index{1};
    ctx->ReachableFns.insert(decls.back());
    ctx->NodeType[static_cast<ast::NodeID>(i + 1)] = intern::Index{1};
  }
  // A node of another type than a table's keys never matches there.
  ClearEntries(*ctx, ClearSet{.Nodes = {exprs[1], decls[3]}, .IDs = {2}});
  EXPECT_EQ(ctx->KnownValues.size(), 4u);
  EXPECT_FALSE(ctx->KnownValues.contains(exprs[1]));
  EXPECT_EQ(ctx->ReachableFns.size(), 4u);
  EXPECT_FALSE(ctx->ReachableFns.contains(decls[3]));
  EXPECT_EQ(ctx->NodeType.size(), 4u);
  EXPECT_FALSE(ctx->NodeType.contains(2));
}

TEST_F(ClearTest, LeavesRegistrationAndOtherTablesAlone) {
  ast::File* lib = tb.file();
  ctx->Files.push_back(lib);
  ctx->FilePaths[entry] = "main.osk";
  ctx->FilePaths[lib] = "lib.osk";
  ctx->EnsureNodeIDs();
  const ast::FileID libID = ast::FileOf(lib->NodeID());
  const ast::NodeID next = ctx->fileGenFor(lib).Local();
  const intern::Index t = ctx->Pool.Intern(intern::PrimitiveType{intern::PrimI32, ""});
  ctx->FieldDefaults[t]["x"] = tb.ident("d");

  ClearEntries(*ctx, ClearSet{.Files = {libID}});
  EXPECT_FALSE(ctx->FilePaths.contains(lib));
  EXPECT_FALSE(ctx->FileGens.contains(lib));
  EXPECT_EQ(ctx->FileByID.at(libID), lib);
  EXPECT_EQ(ctx->FilePaths.at(entry), "main.osk");
  EXPECT_TRUE(ctx->FileGens.contains(entry));
  EXPECT_EQ(ctx->FieldDefaults.size(), 1u);

  // Registered again (as a reload would), the file keeps its identity counter.
  ast::File* reloaded = tb.file();
  ASSERT_TRUE(ctx->RegisterFileID(reloaded, "lib.osk"));
  EXPECT_EQ(ctx->fileGenFor(reloaded).Local(), next);
}

}  // namespace
}  // namespace osk::transform
