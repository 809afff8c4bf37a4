/*
 * Checks the basic layer of the AST: which families a node kind belongs to, the typed handles
 * built on them, the compact spans and strings, enumeration names and the small query helpers.
 * Each test builds its nodes by hand in a local arena through mk and ident, setting just the
 * fields it needs and leaving the rest at their defaults. Kind counts and node sizes are pinned as
 * exact numbers, so adding a kind or a field can require new ones here.
 */
#include "ast/ast.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"

namespace osk::ast {
namespace {

template <class T>
T* mk(Arena& a, std::int64_t start = 0, std::int64_t end = 0) {
  return NewNode<T>(a, {start, end});
}

// The node refers to the caller's characters and does not copy them, so `name` must outlive it;
// the string literals passed here do.
Ident* ident(Arena& a, std::string_view name) {
  auto* id = mk<Ident>(a);
  id->Name = name;
  return id;
}

TEST(Ast, KindsAndFamilies) {
  EXPECT_EQ(kNumNodeKinds, 83);
  EXPECT_EQ(KindName(NodeKind::FnDecl), "FnDecl");
  EXPECT_EQ(KindName(NodeKind::TuplePattern), "TuplePattern");

  // `families` is a bit mask. A kind may be in several families, or in none, as File and Param
  // are.
  struct Case {
    NodeKind kind;
    unsigned families;
  };
  const Case cases[] = {
      {NodeKind::File, 0},
      {NodeKind::Param, 0},
      {NodeKind::ValueDecl, kFamDecl | kFamStmt},
      {NodeKind::FnDecl, kFamDecl | kFamStmt},
      {NodeKind::ImportDecl, kFamDecl},
      {NodeKind::Block, kFamStmt | kFamExpr},
      {NodeKind::IfStmt, kFamStmt | kFamExpr},
      {NodeKind::SwitchStmt, kFamStmt | kFamExpr},
      {NodeKind::ForStmt, kFamStmt},
      {NodeKind::ArrowExpr, kFamExpr},
      {NodeKind::Ident, kFamExpr | kFamType},
      {NodeKind::BadType, kFamExpr | kFamType},
      {NodeKind::BindPattern, kFamPattern},
  };
  for (const auto& c : cases) EXPECT_EQ(FamiliesOf(c.kind), c.families) << KindName(c.kind);

  // One counter per family bit, in the order expression, type, declaration, pattern, statement.
  // The totals add up to 106, more than the 83 kinds, because a kind in two families is counted
  // twice.
  int counts[5] = {};
  for (int k = 0; k < kNumNodeKinds; ++k) {
    const unsigned f = FamiliesOf(static_cast<NodeKind>(k));
    for (int b = 0; b < 5; ++b) counts[b] += (f >> b) & 1;
  }
  EXPECT_EQ(counts[0], 43);  // expressions: 14 + 26 + Block, IfStmt, SwitchStmt
  EXPECT_EQ(counts[1], 26);  // types
  EXPECT_EQ(counts[2], 13);  // declarations
  EXPECT_EQ(counts[3], 8);   // patterns
  EXPECT_EQ(counts[4], 16);  // statements: 14 + ValueDecl, FnDecl
}

TEST(Ast, HandlesCheckFamilies) {
  Arena a;
  Ident* id = ident(a, "x");
  Expr e = id;
  Type t = id;
  Expr fromType = t;  // every type is an expression
  EXPECT_EQ(e.get(), id);
  EXPECT_EQ(fromType, e);
  // Of is the checked conversion: a node of another family, or null, gives an empty handle instead
  // of an error.
  EXPECT_FALSE(Decl::Of(id));
  EXPECT_FALSE(Pattern::Of(nullptr));
  auto* arrow = mk<ArrowExpr>(a);
  EXPECT_TRUE(Expr::Of(arrow));
  EXPECT_FALSE(Type::Of(arrow));
  auto* vd = mk<ValueDecl>(a);
  EXPECT_TRUE(Stmt::Of(vd));
  // As matches the exact kind, not the family: a ValueDecl held in a Decl handle comes back as
  // itself, and asking for FnDecl gives null.
  EXPECT_EQ(As<ValueDecl>(Decl(vd)), vd);
  EXPECT_EQ(As<FnDecl>(Decl(vd)), nullptr);
  EXPECT_EQ(As<Ident>(nullptr), nullptr);
}

TEST(Ast, NodeSpanIsStoredSpan) {
  Arena a;
  auto* b = mk<BinaryExpr>(a, 7, 9);
  b->LHS = ident(a, "x");
  // The child's span is made wider than its parent's, so a NodeSpan computed from the children
  // would give 0..100 and fail.
  b->LHS->Span = {0, 100};
  EXPECT_EQ(b->NodeSpan(), (token::Span{7, 9}));
  EXPECT_EQ(b->NodeID(), 0u);
}

// Node spans are kept in 32 bits but read as the 64-bit offsets of token spans: arithmetic on
// them is done in 64 bits, and a span shifted before the text's start keeps its sign.
TEST(Ast, CompactSpansReadAsTokenSpans) {
  // The last case sits at the top of the signed 32-bit range: End + End is 4294967294, which
  // overflows unless the operands are widened first.
  const token::Span cases[] = {{0, 0}, {7, 9}, {-10, -3}, {0x7FFFFFFE, 0x7FFFFFFF}};
  for (const token::Span& c : cases) {
    Span32 s = c;
    EXPECT_EQ(token::Span(s), c);
    EXPECT_TRUE(s == c);
    EXPECT_EQ(s.Start - s.End, c.Start - c.End);
    EXPECT_EQ(s.End + s.End, c.End + c.End);
    Span32 moved = s;
    // Both compound operators are used with the same effect: 7..9 becomes -13..-11.
    moved.Start -= 20;
    moved.End += -20;
    EXPECT_EQ(token::Span(moved), (token::Span{c.Start - 20, c.End - 20}));
  }
  // A 24-byte header: an operator defined first fills the padding after the kind.
  EXPECT_EQ(sizeof(UnaryExpr), 32u);
  // Two 8-byte operands after the 24-byte header make 40, and the single operand of UnaryExpr
  // makes 32.
  EXPECT_EQ(sizeof(BinaryExpr), 40u);
}

// The tree's strings keep a string_view in 12 bytes: they read back exactly and compare as views,
// and a node's string fills the padding after its head.
TEST(Ast, CompactStringsReadAsViews) {
  const std::string onHeap(300, 'q');
  const char onStack[] = "name";
  // The views cover null data, empty but non-null data, static, stack and heap addresses, a length
  // that does not fit in one byte, and "namf", which differs from "name" in its last letter alone.
  const std::string_view cases[] = {{}, "", "x", onStack, onHeap, "namf"};
  for (const std::string_view c : cases) {
    const Str s(c);
    const std::string_view v = s;
    // Comparing pointers shows that the characters are not copied and that a null view stays null.
    EXPECT_EQ(v.data(), c.data());
    EXPECT_EQ(v.size(), c.size());
    EXPECT_EQ(s.empty(), c.empty());
    EXPECT_TRUE(s == c && c == s && s == std::string(c));
    EXPECT_EQ(s <=> std::string_view("name"), c <=> "name");
    EXPECT_EQ(s.starts_with("na"), c.starts_with("na"));
    // substr(1) on an empty string_view throws std::out_of_range, so empty cases start at 0.
    const std::size_t from = c.empty() ? 0 : 1;
    EXPECT_EQ(s.substr(from), c.substr(from));
    Str copy;
    copy = s;
    EXPECT_TRUE(copy == s);
  }
  const Str none;
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_EQ(Sprintf("%q", {Str("a")}), "\"a\"");

  struct Size {
    std::size_t got, want;
  };
  // Ident shows the packing: 20 bytes of header before its padding plus a 12-byte Str is 32.
  // Starting the string at byte 24 would give 36, rounded up to 40.
  const Size sizes[] = {{sizeof(Str), 12},       {sizeof(Ident), 32},     {sizeof(IntLit), 32},
                        {sizeof(StringLit), 32}, {sizeof(FieldExpr), 56}, {sizeof(Block), 48},
                        {sizeof(Param), 64},     {sizeof(AssignStmt), 40}};
  for (const Size& z : sizes) EXPECT_EQ(z.got, z.want);
}

TEST(Ast, EnumerationNames) {
  EXPECT_EQ(String(DeclType), "DeclType");
  EXPECT_EQ(String(DeclMut), "DeclMut");
  // Values outside the enumeration, negative ones included, print as the type's name and a
  // question mark.
  EXPECT_EQ(String(static_cast<DeclKind>(3)), "DeclKind?");
  EXPECT_EQ(String(CBlock), "CBlock");
  EXPECT_EQ(String(static_cast<CatchForm>(-1)), "CatchForm?");
}

TEST(Ast, Queries) {
  Arena a;
  EXPECT_EQ(DeclName(nullptr), "");

  auto* as = mk<AssignStmt>(a);
  // An operator left unset and a plain `=` are both not compound; for a compound assignment Op
  // holds the arithmetic operator itself.
  EXPECT_FALSE(Compound(as));
  as->Op = token::Kind::Assign;
  EXPECT_FALSE(Compound(as));
  as->Op = token::Kind::Plus;
  EXPECT_TRUE(Compound(as));

  auto intLit = [&](std::string_view v) {
    auto* n = mk<IntLit>(a);
    n->Value = v;
    return n;
  };
  auto strLit = [&](std::string_view v) {
    auto* n = mk<StringLit>(a);
    n->Value = v;
    return n;
  };
  // `members` is gone when the lambda returns, so the list has to live in the arena.
  auto unionOf = [&](std::vector<Type> members) {
    auto* u = mk<UnionType>(a);
    u->Members = MakeList(a, members);
    return u;
  };
  // Integer and string literals qualify. One character literal, named type or null member is
  // enough to fail the union, and an empty union passes because no member fails.
  EXPECT_TRUE(LiteralUnion(unionOf({intLit("1"), intLit("2"), strLit("x")})));
  EXPECT_FALSE(LiteralUnion(unionOf({intLit("1"), mk<CharLit>(a)})));
  EXPECT_FALSE(LiteralUnion(unionOf({intLit("1"), ident(a, "T")})));
  EXPECT_FALSE(LiteralUnion(unionOf({intLit("1"), nullptr})));
  EXPECT_TRUE(LiteralUnion(unionOf({})));

  EXPECT_EQ(LocalName(ImportBinding{{}, "a", ""}), "a");
  EXPECT_EQ(LocalName(ImportBinding{{}, "a", "b"}), "b");

  auto* tof = mk<TypeOfExpr>(a);
  Ident* x = ident(a, "x");
  tof->Operand = x;
  EXPECT_EQ(TypeSwitchOperand(tof), (std::pair<Expr, bool>{x, true}));
  EXPECT_EQ(TypeSwitchOperand(x), (std::pair<Expr, bool>{nullptr, false}));
  // A TypeOfExpr without an operand is not taken for a type switch.
  EXPECT_EQ(TypeSwitchOperand(mk<TypeOfExpr>(a)).second, false);

  auto call = [&](Expr callee, int nargs) {
    auto* c = mk<CallExpr>(a);
    c->Callee = callee;
    // The vector repeats one handle, so all the arguments are the same IntLit node.
    std::vector<Expr> args(static_cast<std::size_t>(nargs), Expr(intLit("1")));
    c->Args = MakeList(a, args);
    return c;
  };
  auto* field = mk<FieldExpr>(a);
  field->Subject = ident(a, "m");
  field->Name = "markInline";
  CallExpr* first = call(ident(a, "markInline"), 0);
  CallExpr* second = call(ident(a, "markInline"), 1);
  // The order matters: `m.markInline` comes first and has to be passed over because its callee is
  // not a bare identifier, then the earlier of two equal names wins.
  std::vector<CallExpr*> decs{call(field, 0), first, second};
  const DecoratorList list = MakeList(a, decs);
  EXPECT_EQ(DecoratorNamed(list, "markInline"), first);
  EXPECT_EQ(DecoratorNamed(list, "markBuiltIn"), nullptr);
  std::vector<CallExpr*> onlyField{decs[0]};
  EXPECT_EQ(DecoratorNamed(MakeList(a, onlyField), "markInline"), nullptr);

  auto* arm = mk<Arm>(a);
  auto* p1 = mk<NamePattern>(a);
  auto* p2 = mk<NamePattern>(a);
  auto* p3 = mk<NamePattern>(a);
  arm->Pattern = p1;
  std::vector<Pattern> alts{p2, p3};
  arm->Alts = MakeList(a, alts);
  EXPECT_EQ(Patterns(arm), (std::vector<Pattern>{p1, p2, p3}));

  auto* lit = mk<StructLit>(a);
  // The flag tells a missing type from a named one; "_" counts as a name like others.
  EXPECT_EQ(TypeName(lit), (std::pair<std::string_view, bool>{"", false}));
  lit->Type = ident(a, "_");
  EXPECT_EQ(TypeName(lit), (std::pair<std::string_view, bool>{"_", true}));
}

}  // namespace
}  // namespace osk::ast
