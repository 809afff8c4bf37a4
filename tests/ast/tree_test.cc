/*
 * Tests the operations that work on whole trees: visiting, ID stamping, cloning, shifting spans,
 * matching declarations between two lists and dumping as text. Several tests share the small tree
 * made by sampleFn and fileOf, and their expected IDs and dumps follow from its visiting order:
 * File, FnDecl, Param, Ident, Block, CallExpr, Ident. Decorators come after the body in that
 * order, whereas the visitor's Walk takes them first. Changing the sample tree or the field order
 * therefore changes expectations in more than one test.
 */
#include "ast/tree.h"

#include <gtest/gtest.h>

#include "ast/fields.h"
#include "base/error.h"

namespace osk::ast {
namespace {

template <class T>
T* mk(Arena& a, std::int64_t start = 0, std::int64_t end = 0) {
  return NewNode<T>(a, {start, end});
}

// The end is derived from the name's length: "T" at 8 spans 8..9, as the Dump test expects.
Ident* ident(Arena& a, std::string_view name, std::int64_t start = 0) {
  auto* id = mk<Ident>(a, start, start + static_cast<std::int64_t>(name.size()));
  id->Name = name;
  return id;
}

// fn f(x: T) {} with one decorator :<d()
FnDecl* sampleFn(Arena& a) {
  auto* fn = mk<FnDecl>(a, 0, 20);
  fn->Name = "f";
  fn->NameSpan = {3, 4};
  // A parameter is stored by value in its list, so this local is just the source of the copy. The
  // node in the tree is fn->Params[0], and that is the one that gets stamped.
  Param p;
  p.Span = {5, 9};
  p.Name = "x";
  p.NameSpan = {5, 6};
  p.Type = ident(a, "T", 8);
  std::vector<Param> params{p};
  fn->Params = MakeList(a, params);
  fn->Body = mk<Block>(a, 11, 13);
  auto* dec = mk<CallExpr>(a, 30, 33);
  dec->Callee = ident(a, "d", 30);
  std::vector<CallExpr*> decs{dec};
  fn->Decorators = MakeList(a, decs);
  return fn;
}

// The span 0..40 also covers the decorator at 30..33, which lies outside the function's own 0..20.
File* fileOf(Arena& a, std::vector<Decl> decls) {
  auto* f = mk<File>(a, 0, 40);
  f->Decls = MakeList(a, decls);
  return f;
}

// Reduces a tree to its kind names in visiting order, so one comparison checks both which nodes
// are met and when.
std::vector<std::string> kinds(Node* root) {
  std::vector<std::string> out;
  EachNode(root, [&](Node* n) { out.emplace_back(KindName(n->kind)); });
  return out;
}

TEST(IDGen, StampsAndOverflows) {
  IDGen g = NewIDGen(5);
  const NodeID first = g.Next();
  // The file number sits above a 24-bit local counter that starts at 1: for file 5 the first ID is
  // 83886080 + 1. An ID of 0 is thus left to mean "not stamped".
  EXPECT_EQ(first, (NodeID{5} << 24) + 1);
  EXPECT_EQ(FileOf(first), 5u);

  IDGen full(7);
  // Uses up 16777214 values, leaving exactly one, 16777215. Handing that one out must not carry
  // into the file bits.
  for (std::uint32_t i = 1; i < (1u << 24) - 1; ++i) full.Next();
  EXPECT_EQ(FileOf(full.Next()), 7u);  // the last counter value still works
  // The second round shows that a failed call leaves the generator exhausted: it throws again
  // instead of wrapping round to IDs already given out.
  for (int i = 0; i < 2; ++i) {
    try {
      full.Next();
      FAIL() << "no overflow";
    } catch (const FatalError& e) {
      EXPECT_STREQ(e.what(), "ast.IDGen: local counter overflows 24-bit limit for fileID 7");
    }
  }
}

TEST(Tree, EachNodeOrder) {
  Arena a;
  File* f = fileOf(a, {sampleFn(a)});
  EXPECT_EQ(kinds(f), (std::vector<std::string>{"File", "FnDecl", "Param", "Ident", "Block",
                                                "CallExpr", "Ident"}));
  // With a null root the callback must not run at all.
  EachNode(nullptr, [](Node*) { FAIL(); });

  // Records are not visited, but their nodes are.
  auto* lit = mk<StructLit>(a);
  lit->Type = ident(a, "P");
  auto* k = mk<ComputedName>(a);
  k->Operand = ident(a, "k");
  // One field has a plain name and a null key, the other a computed key. The null is skipped, and
  // a key is visited before its value.
  std::vector<StructLitField> fields{{{}, "x", {}, nullptr, mk<IntLit>(a)},
                                     {{}, "", {}, k, mk<IntLit>(a)}};
  lit->Fields = MakeList(a, fields);
  EXPECT_EQ(kinds(lit), (std::vector<std::string>{"StructLit", "Ident", "IntLit", "ComputedName",
                                                  "Ident", "IntLit"}));
  auto* sp = mk<StructPattern>(a);
  // Field "b" has no pattern of its own, so it adds nothing to the walk.
  std::vector<StructPatternField> pf{{"a", {}, mk<NamePattern>(a)}, {"b", {}, nullptr}};
  sp->Fields = MakeList(a, pf);
  EXPECT_EQ(kinds(sp), (std::vector<std::string>{"StructPattern", "NamePattern"}));
}

TEST(Tree, AssignIDsStampsOnlyNewNodes) {
  Arena a;
  FnDecl* fn = sampleFn(a);
  File* f = fileOf(a, {fn});
  IDGen g(3);
  AssignIDs(f, g);
  EXPECT_EQ(f->NodeID(), MakeNodeID(3, 1));
  EXPECT_EQ(fn->NodeID(), MakeNodeID(3, 2));
  EXPECT_EQ(fn->Params[0].NodeID(), MakeNodeID(3, 3));
  // The IDs between are 4 for the parameter's type and 5 for the body, so the decorator call gets
  // 6 and its callee 7.
  EXPECT_EQ(fn->Decorators[0]->NodeID(), MakeNodeID(3, 6));

  AssignIDs(f, g);  // nothing new
  // Local returns the last counter value handed out: still 7, one for each node of the sample
  // tree.
  EXPECT_EQ(g.Local(), 7u);

  // A clone starts with ID 0, so the next AssignIDs numbers the new body 8 and leaves its
  // neighbours' IDs as they are.
  fn->Body = CloneAs(a, As<Block>(fn->Body));
  EXPECT_EQ(fn->Body->NodeID(), 0u);
  AssignIDs(f, g);
  EXPECT_EQ(fn->Body->NodeID(), MakeNodeID(3, 8));
  EXPECT_EQ(fn->Params[0].NodeID(), MakeNodeID(3, 3));
}

// Counts a node's fields that can hold nodes, set or not.
struct nodeFieldCounter {
  // nodeFields calls one of the methods below for each field of a node, chosen by the field's
  // sort. The count depends on the node's type and not on its contents: null children and empty
  // lists count too.
  int n = 0;
  template <class T>
  void value(const char*, T&) {}
  void str(const char*, Str&) {}
  void span(const char*, Span32&) {}
  template <class H>
  void child(const char*, H&) {
    ++n;
  }
  template <class H>
  void list(const char*, List<H>&) {
    ++n;
  }
  void decorators(const char*, DecoratorList&) { ++n; }
  template <class T>
  void inlineNode(const char*, T&) {
    ++n;
  }
  template <class T>
  void inlineList(const char*, List<T>&) {
    ++n;
  }
  // A record is not a node, but it can hold some, as a StructLitField holds its value, so the list
  // counts.
  template <class R>
  void recordList(const char*, List<R>&) {
    ++n;
  }
  void strList(const char*, List<std::string_view>&) {}
};

TEST(Tree, ChildlessKindsHaveNoNodeField) {
  int childless = 0;
// Expands once for each node kind listed in nodes.def, so a new kind is checked against kChildless
// without a change here.
#define NODE(Name, Fam)                                                                         \
  {                                                                                             \
    Name x;                                                                                     \
    nodeFieldCounter c;                                                                         \
    detail::nodeFields(&x, c);                                                                  \
    EXPECT_EQ(detail::kChildless[static_cast<std::size_t>(NodeKind::Name)], c.n == 0) << #Name; \
    childless += c.n == 0;                                                                      \
  }
#define SKIP_RECORDS
#include "ast/nodes.def"
  EXPECT_TRUE(detail::kChildless[static_cast<std::size_t>(NodeKind::Ident)]);
  EXPECT_FALSE(detail::kChildless[static_cast<std::size_t>(NodeKind::StructPattern)]);
  // Guards against a table and a counter that agree merely because no kind comes out childless.
  EXPECT_GT(childless, 5);
}

// Stamping numbers every node in the walk's pre-order, leaves in every kind of place (a field,
// a list, an inline node's field, a record, a decorator) included.
TEST(Tree, AssignIDsFollowsTheWalkOrder) {
  Arena a;
  auto* lit = mk<StructLit>(a);
  lit->Type = ident(a, "P");
  // The second key is a bare Ident, a childless node reached through a record field.
  std::vector<StructLitField> fields{{{}, "x", {}, nullptr, mk<IntLit>(a)},
                                     {{}, "", {}, ident(a, "k"), mk<IntLit>(a)}};
  lit->Fields = MakeList(a, fields);
  auto* ret = mk<ReturnStmt>(a);
  ret->Value = lit;
  auto* body = mk<Block>(a);
  std::vector<Stmt> stmts{ret, mk<ContinueStmt>(a)};
  body->Stmts = MakeList(a, stmts);
  FnDecl* fn = sampleFn(a);
  // Replaces the sample's empty body before stamping, so the new nodes are numbered in their place
  // in the walk.
  fn->Body = body;
  File* f = fileOf(a, {fn});
  IDGen g(2);
  AssignIDs(f, g);
  std::uint32_t next = 1;
  EachNode(f, [&](Node* n) { EXPECT_EQ(n->NodeID(), MakeNodeID(2, next++)) << KindName(n->kind); });
  // The tree has 14 nodes: 4 down to the parameter's type, 8 from the body to the ContinueStmt,
  // and 2 for the decorator. `next` ends one past the last ID.
  EXPECT_EQ(next, 15u);
  EXPECT_EQ(g.Local(), 14u);
}

TEST(Tree, CloneIsDeepAndUnstamped) {
  Arena a;
  auto* loop = mk<ForInStmt>(a, 0, 30);
  loop->Label = "outer";
  loop->Binding.Name = "i";
  loop->Binding.Span = {5, 6};
  loop->Iter = ident(a, "xs", 10);
  loop->Body = mk<Block>(a, 13, 30);
  auto* ret = mk<ReturnStmt>(a, 15, 20);
  ret->Value = ident(a, "i", 22);
  std::vector<Stmt> stmts{ret};
  loop->Body->Stmts = MakeList(a, stmts);
  // Stamping the original first is what gives the later check for zero IDs its meaning.
  IDGen g(1);
  AssignIDs(loop, g);

  auto* c = CloneAs(a, loop);
  ASSERT_NE(c, loop);
  EXPECT_EQ(c->Label.data(), loop->Label.data());  // strings are shared
  EXPECT_NE(c->Iter.get(), loop->Iter.get());
  EXPECT_NE(c->Body, loop->Body);
  // The list's storage is copied as well as its nodes; otherwise replacing a statement in the
  // clone would change the original.
  EXPECT_NE(c->Body->Stmts.data, loop->Body->Stmts.data);
  EXPECT_NE(c->Body->Stmts[0].get(), ret);
  EXPECT_EQ(c->Binding.Name, "i");
  EXPECT_EQ(c->Binding.Span, (token::Span{5, 6}));
  int stamped = 0;
  EachNode(c, [&](Node* n) { stamped += n->NodeID() != 0; });
  EXPECT_EQ(stamped, 0);
  // Equal dumps show that kinds, scalars and spans survived. The original is stamped and the clone
  // is not, so this also relies on Dump leaving IDs out.
  EXPECT_EQ(Dump(c), Dump(loop));
  EXPECT_EQ(Clone(a, nullptr), nullptr);

  // Sharing is not reproduced: a node reachable twice becomes two nodes.
  auto* bin = mk<BinaryExpr>(a);
  Ident* shared = ident(a, "s");
  bin->LHS = shared;
  bin->RHS = shared;
  auto* bc = CloneAs(a, bin);
  EXPECT_NE(bc->LHS.get(), bc->RHS.get());
}

TEST(Tree, ShiftSpans) {
  Arena a;
  auto* fe = mk<FieldExpr>(a, 20, 25);
  fe->Subject = ident(a, "s", 20);
  fe->Name = "x";
  // An all-zero span stands for "not set" and must stay put, or a missing name would appear to
  // have a position.
  fe->NameSpan = {0, 0};
  ShiftSpans(fe, -10);
  EXPECT_EQ(fe->Span, (token::Span{10, 15}));
  EXPECT_EQ(fe->Subject->Span, (token::Span{10, 11}));
  EXPECT_EQ(fe->NameSpan, (token::Span{0, 0}));

  // Starting at 0 does not make a span unset: 0..7 moves to -10..-3, and negative offsets are kept
  // rather than clamped.
  auto* id = mk<Ident>(a, 0, 7);
  ShiftSpans(id, -10);
  EXPECT_EQ(id->Span, (token::Span{-10, -3}));
  // A zero shift and a null root both change nothing.
  ShiftSpans(id, 0);
  ShiftSpans(nullptr, 5);
  EXPECT_EQ(id->Span, (token::Span{-10, -3}));

  // A node shared by two parents moves once; record spans move with their owner.
  auto* bin = mk<BinaryExpr>(a, 100, 110);
  Ident* shared = ident(a, "s", 100);
  bin->LHS = shared;
  bin->RHS = shared;
  ShiftSpans(bin, 5);
  // Moving once per parent would give 110..111.
  EXPECT_EQ(shared->Span, (token::Span{105, 106}));

  auto* lit = mk<StructLit>(a, 50, 60);
  // Covers each span in a record, the field's and its name's, along with the node the record
  // holds.
  std::vector<StructLitField> fields{{{51, 55}, "x", {51, 52}, nullptr, ident(a, "v", 54)}};
  lit->Fields = MakeList(a, fields);
  auto* imp = mk<ImportDecl>(a, 0, 30);
  std::vector<ImportBinding> binds{{{9, 10}, "a", ""}};
  imp->Bindings = MakeList(a, binds);
  imp->PathSpan = {20, 25};
  auto* sp = mk<StructPattern>(a, 70, 80);
  // The null pattern leaves the record's own span as the one thing to move besides the node's.
  std::vector<StructPatternField> pf{{"f", {71, 72}, nullptr}};
  sp->Fields = MakeList(a, pf);
  ShiftSpans(lit, 1);
  ShiftSpans(imp, 1);
  ShiftSpans(sp, 1);
  EXPECT_EQ(lit->Fields[0].Span, (token::Span{52, 56}));
  EXPECT_EQ(lit->Fields[0].NameSpan, (token::Span{52, 53}));
  EXPECT_EQ(lit->Fields[0].Value->Span, (token::Span{55, 56}));
  EXPECT_EQ(imp->Bindings[0].Span, (token::Span{10, 11}));
  EXPECT_EQ(imp->PathSpan, (token::Span{21, 26}));
  EXPECT_EQ(sp->Fields[0].FieldSpan, (token::Span{72, 73}));
}

TEST(Tree, DeclMatchKey) {
  Arena a;
  auto* fn = mk<FnDecl>(a);
  fn->Name = "main";
  // The key is the kind's name, a zero byte and the declaration's name: 6 + 1 + 4 = 11. The
  // explicit length is needed because a std::string built from the literal alone would stop at the
  // zero byte.
  EXPECT_EQ(DeclMatchKey(fn), std::string("FnDecl\0main", 11));
  auto* vd = mk<ValueDecl>(a);
  // A kind that can have a name keeps the separator even when the name is empty: 9 + 1 = 10.
  EXPECT_EQ(DeclMatchKey(vd), std::string("ValueDecl\0", 10));
  auto* cs = mk<CStructDecl>(a);
  cs->Name = "S";
  EXPECT_EQ(DeclMatchKey(cs), std::string("CStructDecl\0S", 13));
  auto* fd = mk<ForDecl>(a);
  fd->VarName = "i";
  // VarName is a loop variable and not a declared name, so it stays out of the key.
  EXPECT_EQ(DeclMatchKey(fd), "ForDecl");
  EXPECT_EQ(DeclMatchKey(mk<IfDecl>(a)), "IfDecl");
  EXPECT_EQ(DeclMatchKey(mk<ImportDecl>(a)), "ImportDecl");
  EXPECT_EQ(DeclMatchKey(nullptr), "");
}

TEST(Tree, LCSPairs) {
  using P = std::vector<std::pair<int, int>>;
  // Each pair is an index into the first list and one into the second, rising in both: "c" is at 2
  // and at 1.
  EXPECT_EQ(LCSPairs({"a", "b", "c"}, {"a", "c"}), (P{{0, 0}, {2, 1}}));
  // Both "x" and "y" give a common subsequence of length 1. The expected pair fixes which one
  // wins, so a change to the tie-break shows up here.
  EXPECT_EQ(LCSPairs({"x", "y"}, {"y", "x"}), (P{{1, 0}}));
  EXPECT_EQ(LCSPairs({}, {"a"}), P{});
  // Repeated items pair with their earliest partners, and the last "b" stays unmatched.
  EXPECT_EQ(LCSPairs({"a", "b", "a"}, {"a", "b", "a", "b"}), (P{{0, 0}, {1, 1}, {2, 2}}));
}

TEST(Tree, Dump) {
  Arena a;
  File* f = fileOf(a, {sampleFn(a)});
  // Each level is indented by two spaces and labelled with the field's name, plus an index for
  // list elements. The root has no label.
  EXPECT_EQ(Dump(f), R"(File @0..40
  Decls[0]: FnDecl @0..20 Name="f" NameSpan=3..4
    Params[0]: Param @5..9 Name="x" NameSpan=5..6
      Type: Ident @8..9 Name="T"
    Body: Block @11..13
    Decorators[0]: CallExpr @30..33
      Callee: Ident @30..31 Name="d"
)");
  // The kind is checked first because As gives null for another kind, and that null must not be
  // dereferenced.
  EXPECT_EQ(Dump(f->Decls[0]->kind == NodeKind::FnDecl
                     ? As<FnDecl>(f->Decls[0])->Params[0].Type.get()
                     : nullptr,
                 {.spans = false}),
            "Ident Name=\"T\"\n");

  // Scalars print in field order, children after them, whatever their order in the node.
  auto* arrow = mk<ArrowExpr>(a);
  arrow->DeclName = "g";
  arrow->FnSyntax = true;
  arrow->Body = ident(a, "v");
  auto* field = mk<FieldExpr>(a);
  field->Name = "n";
  field->Subject = arrow;
  EXPECT_EQ(Dump(field, {.spans = false}), R"(FieldExpr Name="n"
  Subject: ArrowExpr DeclName="g" FnSyntax=true
    Body: Ident Name="v"
)");
}

}  // namespace
}  // namespace osk::ast
