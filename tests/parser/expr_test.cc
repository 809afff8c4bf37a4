// Expression operators, atoms and postfix chains.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ast/tree.h"
#include "parse_util.h"
#include "parser/parser_impl.h"

namespace osk::parser {
namespace {

using testutil::Expr;
using testutil::Parse;

using testutil::Case;

// Checks how expressions parse. Most tests run a table of sources, trees and errors through check
// in expression mode, so a dump starts at the expression itself. When an expression ends early,
// the tokens left over are reported as top-level errors, which shows where parsing stopped. Two
// tests build operator chains from a seeded generator: one compares the parser with a small
// grouping routine written here, the other compares the parser with itself, its fast way for
// chains switched on and off. Spans, absent from the dumps, are checked last.
void check(const Case& c) { testutil::Check(c, testutil::Expr); }

// The tighter operator sits inside the looser one: in `a << 1 + 2 >= b % 3`, `+` goes under `<<`,
// and `<<` and `%` go under `>=`. Operators of one level group to the left, comparisons included.
// `try` takes `f()` and leaves the `+ 1` outside.
TEST(Expr, PrecedenceAndGrouping) {
  // `Op===` in a dump is the label `Op=` followed by the operator `==`.
  const Case cases[] = {
      {"a || b && c",
       R"(BinaryExpr Op=|| {LHS: Ident Name="a"; RHS: BinaryExpr Op=&& {LHS: Ident Name="b"; RHS: Ident Name="c"}})"},
      {"a | b ^ c & d",
       R"(BinaryExpr Op=| {LHS: Ident Name="a"; RHS: BinaryExpr Op=^ {LHS: Ident Name="b"; RHS: BinaryExpr Op=& {LHS: Ident Name="c"; RHS: Ident Name="d"}}})"},
      {"a == b < c",
       R"(BinaryExpr Op=== {LHS: Ident Name="a"; RHS: BinaryExpr Op=< {LHS: Ident Name="b"; RHS: Ident Name="c"}})"},
      {"1 + 2 * 3",
       R"(BinaryExpr Op=+ {LHS: IntLit Value="1"; RHS: BinaryExpr Op=* {LHS: IntLit Value="2"; RHS: IntLit Value="3"}})"},
      {"a - b - c",
       R"(BinaryExpr Op=- {LHS: BinaryExpr Op=- {LHS: Ident Name="a"; RHS: Ident Name="b"}; RHS: Ident Name="c"})"},
      {"a < b < c",
       R"(BinaryExpr Op=< {LHS: BinaryExpr Op=< {LHS: Ident Name="a"; RHS: Ident Name="b"}; RHS: Ident Name="c"})"},
      {"a << 1 + 2 >= b % 3",
       R"(BinaryExpr Op=>= {LHS: BinaryExpr Op=<< {LHS: Ident Name="a"; RHS: BinaryExpr Op=+ {LHS: IntLit Value="1"; RHS: IntLit Value="2"}}; RHS: BinaryExpr Op=% {LHS: Ident Name="b"; RHS: IntLit Value="3"}})"},
      {"try f() + 1",
       R"(BinaryExpr Op=+ {LHS: CatchExpr Form=CPropagate {Subject: CallExpr {Callee: Ident Name="f"}}; RHS: IntLit Value="1"})"},
      {"try try x",
       R"(CatchExpr Form=CPropagate {Subject: CatchExpr Form=CPropagate {Subject: Ident Name="x"}})"},
      {"- -x", R"(UnaryExpr Op=- {Operand: UnaryExpr Op=- {Operand: Ident Name="x"}})"},
      {"!&x", R"(UnaryExpr Op=! {Operand: UnaryExpr Op=& {Operand: Ident Name="x"}})"},
      {"a +\nb", R"(BinaryExpr Op=+ {LHS: Ident Name="a"; RHS: Ident Name="b"})"},
  };
  for (const Case& c : cases) check(c);
}

// Chains over every binary operator, grouped by an independent precedence climb: the parser's
// level table and its open levels must give the same trees. Chains climbing through all ten
// levels and falling back from the tightest, then random ones; some operands in parentheses.
TEST(Expr, OperatorChainsGroupByLevel) {
  struct Op {
    const char* text;
    int level;
  };
  // The fixed chains below name operators by their index here, so an entry put in the middle would
  // change which levels they visit. A higher level binds tighter.
  static constexpr Op kOps[] = {{"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4},  {"&", 5},  {"==", 6},
                                {"!=", 6}, {"<", 7},  {">", 7}, {"<=", 7}, {">=", 7}, {"<<", 8},
                                {">>", 8}, {"+", 9},  {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10}};
  static constexpr int kNumOps = sizeof(kOps) / sizeof(kOps[0]);
  // Indices 0 to 5, 7, 11, 13 and 15 pick one operator from each level, `||` up to `*`. The first
  // chain opens the levels one after another, the second comes down them, and the third climbs,
  // drops from `*` straight to `||`, jumps back up and ends on `&&`.
  std::vector<std::vector<int>> chains = {{0, 1, 2, 3, 4, 5, 7, 11, 13, 15},
                                          {15, 13, 11, 7, 5, 4, 3, 2, 1, 0},
                                          {0, 1, 2, 3, 4, 5, 7, 11, 13, 15, 0, 15, 1}};
  // A fixed seed repeats the same chains from run to run, so a failure can be reproduced. The
  // draws share this state: one more or one fewer changes those after it.
  std::uint64_t seed = 7;
  // Returns a number from 0 to n - 1, so n must not be 0. The multiplication wraps modulo 2 to the
  // 64th, as unsigned arithmetic allows, and the shift drops the low bits, whose patterns repeat
  // soonest in such a generator.
  const auto pick = [&](std::uint64_t n) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return static_cast<int>((seed >> 33) % n);
  };
  for (int i = 0; i < 300; ++i) {
    std::vector<int> ops(static_cast<std::size_t>(1 + pick(30)));
    for (int& op : ops) op = pick(kNumOps);
    chains.push_back(ops);
  }
  for (const std::vector<int>& ops : chains) {
    std::vector<std::string> leaves;
    std::string src;
    // There is one operand more than there are operators, hence `<=`; operand i is preceded by
    // operator i - 1.
    for (std::size_t i = 0; i <= ops.size(); ++i) {
      if (i > 0) src.append(" ").append(kOps[ops[i - 1]].text).append(" ");
      const bool number = pick(3) == 0;
      const std::string t = number ? std::to_string(pick(100)) : std::string(1, 'a' + pick(6));
      leaves.push_back(number ? "IntLit Value=\"" + t + "\"" : "Ident Name=\"" + t + "\"");
      // About one operand in four gets 1 to 9 pairs of parentheses. They go into the source but
      // not into the leaf, because parentheses around an operand leave no node in the tree.
      const std::size_t parens = pick(4) == 0 ? 1 + static_cast<std::size_t>(pick(9)) : 0;
      src.append(parens, '(').append(t).append(parens, ')');
    }
    std::size_t at = 0;  // the next operand
    // Reads one operand, then folds in operators while their level is at least minLevel, leaving
    // looser ones to the caller. For `a - b * c`, climb(1) takes `-` and calls climb(10), which
    // takes `*` and returns the product as the right side. For `a - b - c`, climb(10) meets the
    // second `-` at level 9 and returns just `b`, and the loop in climb(1) wraps the first
    // difference as the new left side.
    const std::function<std::string(int)> climb = [&](int minLevel) {
      std::string lhs = leaves[at];
      while (at < ops.size() && kOps[ops[at]].level >= minLevel) {
        // Moving `at` past operator i also makes it the index of the right operand, i + 1.
        const Op& op = kOps[ops[at++]];
        // Asking for one level more on the right is what makes equal levels group to the left;
        // passing op.level would group them to the right.
        const std::string rhs = climb(op.level + 1);
        lhs = std::string("BinaryExpr Op=") + op.text + " {LHS: " + lhs + "; RHS: " + rhs + "}";
      }
      return lhs;
    };
    const std::string tree = climb(1);
    check({src.c_str(), tree.c_str()});
  }
}

// Long chains of mixed operators over plain names and integers are built without a branch on
// the levels; they must come out as the climb's loop builds them: tree, spans, diagnostics and
// tracked height, with operands that end the fast way part of the way, and near every limit.
TEST(Expr, LeafChainsClimbAsTheLoopDoes) {
  // Returns tree, diagnostics and tracked height as one text, so a single comparison covers them
  // together. Each call has its own arena and parser, so no state passes from one run to the
  // other, and the text is built while the arena is still in scope. The switch is set before
  // parseFile, which does the parsing.
  const auto parse = [](const std::string& src, bool leafChains) {
    Arena arena;
    std::vector<Diagnostic> diags;
    Parser p(arena, arena.Str(src), diags);
    p.setLeafChains(leafChains);
    const ast::File* f = p.parseFile();
    return ast::Dump(f) + testutil::DiagText(diags) + "\nheight " + std::to_string(p.heightBound());
  };
  static constexpr const char* kOps[] = {"||", "&&", "|",  "^",  "&", "==", "!=", "<", ">",
                                         "<=", ">=", "<<", ">>", "+", "-",  "*",  "/", "%"};
  std::uint64_t seed = 11;
  const auto pick = [&](std::uint64_t n) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::size_t>((seed >> 33) % n);
  };
  // Mostly plain operands; now and then one that ends the fast way (a call, a member, a group,
  // a name too long for a token's length, a line break, a shapeof test).
  const std::string odd[] = {"f(a)", "a.b", "(b)", std::string(300, 'n'), "c\n+ d", "b shapeof x"};
  // Builds a chain of `ops` operators and one operand more. With oddOneIn at 0 the operands are
  // all plain; otherwise about one in oddOneIn comes from `odd`.
  const auto chain = [&](std::size_t ops, std::size_t opKinds, std::uint64_t oddOneIn) {
    std::string s;
    for (std::size_t i = 0; i <= ops; ++i) {
      // With nine kinds the offset gives indices 9 to 17, `<=` to `%`; with 18 kinds it gives 0 to
      // 17. A count between the two could run past the end of kOps: 10 kinds would allow index 18.
      if (i > 0) s.append(" ").append(kOps[pick(opKinds) + (opKinds < 18 ? 9 : 0)]).append(" ");
      // The test for 0 must come first, since pick(0) would divide by zero.
      if (oddOneIn > 0 && pick(oddOneIn) == 0) {
        s += odd[pick(std::size(odd))];
      } else {
        s += pick(3) == 0 ? std::to_string(pick(1000))
                          : std::string(1 + pick(2), 'a' + static_cast<char>(pick(6)));
      }
    }
    return s;
  };
  // Each context puts the same chain in different surroundings: a binding's value, a statement, a
  // group with `*` behind it, a call argument, the end of a range, the subject of `shapeof`. The
  // chain is thus ended by a newline, `)`, `,`, `]` or the end of input.
  const std::function<std::string(const std::string&)> contexts[] = {
      [](const std::string& c) { return "con x = " + c; },
      [](const std::string& c) {
        return "fn f() {\nv = " + c + "\nw = (" + c + ") * " + c + "\n}";
      },
      [](const std::string& c) { return "con x = f(" + c + ", [" + c + "])"; },
      [](const std::string& c) { return "con x = a == (" + c + ") .. " + c; },
      [](const std::string& c) { return "con x = A shapeof " + c; },
  };
  std::vector<std::string> srcs;
  for (int i = 0; i < 150; ++i) {
    const std::size_t kinds = pick(2) == 0 ? 18 : 9;  // all levels, or + - * / % and the shifts
    // Chains have 4 to 63 operators. About a third hold plain operands throughout; in the others
    // about one operand in twenty is odd.
    const std::string c = chain(4 + pick(60), kinds, pick(3) == 0 ? 0 : 20);
    srcs.push_back(contexts[pick(std::size(contexts))](c));
  }
  // At the limits: under nearly as many groups as the guards allow, and chains near the most
  // links; both ways must stop at the same place.
  for (int groups : {190, 194, 195, 196, 197, 198}) {
    // Thirty-one plain operands sit inside the parentheses. From 194 on the counts rise by one, so
    // a limit met one level earlier by one of the two ways would show.
    srcs.push_back("con x = " + std::string(static_cast<std::size_t>(groups), '(') +
                   chain(30, 18, 0) + std::string(static_cast<std::size_t>(groups), ')'));
  }
  // Under blocks of else-if chains, whose links stay open: a chain that meets the most links.
  std::string blocks = "fn f() {\n";
  // Each block has an `if`, eight `else if` with empty bodies and a last `else if` whose brace
  // stays open for the next block. That is ten conditions per block, 2210 in all above the chain.
  for (int i = 0; i < 221; ++i) {
    blocks += "if c { }";
    for (int j = 0; j < 8; ++j) blocks += " else if c { }";
    blocks += " else if c {\n";
  }
  // The line holds one `*` and ops - 1 times `+`, so the five sources have 9 to 13 operators.
  for (int ops = 9; ops < 14; ++ops) {
    std::string s = blocks + "v = a * b";
    for (int i = 1; i < ops; ++i) s += " + c";
    srcs.push_back(s + "\n" + std::string(221, '}') + "}");
  }
  // Operands that end the fast way where the rest would pass.
  for (const char* c :
       {"a + b * c - d + e * f | g shapeof T", "a * b + c - d ^ e & f shapeof T | g",
        "a * b + c - d + e + 1.5 * f", "a * b + c - d + e + f(g) * h", "a * b + c - d + e + f\n+ g",
        "a * b + c - d + e + f.g",
        // Up through every level: more open frames than the fast way keeps.
        "a || b && c | d ^ e & f == g < h << i + j * k - l || m",
        "a && c | d ^ e & f == g < h << i + j * k - l || m"}) {
    srcs.push_back(std::string("con x = ") + c);
  }
  for (const std::string& src : srcs) {
    SCOPED_TRACE(src.substr(0, 120));
    // The run with leaf chains off is the reference. A difference in tree, errors or height fails
    // here.
    EXPECT_EQ(parse(src, true), parse(src, false));
    Parse(src);  // sound, and no taller than tracked
  }
}

// An operator at the start of a line isn't joined to the line before, even inside open
// parentheses, where the call then misses its `)`. One at the end of a line goes on to the next,
// as `x catch` with `0` below it shows, unless its right side is optional: `E!` stands alone and
// the `T` below it is left over.
TEST(Expr, NoOperatorBeginsALine) {
  const Case cases[] = {
      {"a\n+ b", R"(Ident Name="a")",
       "unexpected Plus at top level @2..3\nexpected declaration at top level @4..5"},
      {"f(a\n+ b)", R"(CallExpr {Callee: Ident Name="f"; Args[0]: Ident Name="a"})",
       "expected RParen, got Plus @4..5\nunexpected Plus at top level @4..5\n"
       "expected declaration at top level @6..7\nunexpected RParen at top level @7..8"},
      {"f\n(x)", R"(Ident Name="f")",
       "unexpected LParen at top level @2..3\nexpected declaration at top level @3..4\n"
       "unexpected RParen at top level @4..5"},
      {"a\n.b", R"(Ident Name="a")",
       "unexpected Dot at top level @2..3\nexpected declaration at top level @3..4"},
      {"x\ncatch 0", R"(Ident Name="x")",
       "unexpected Catch at top level @2..7\nunexpected Int at top level @8..9"},
      {"x catch\n0",
       R"(CatchExpr Form=CDefault {Subject: Ident Name="x"; Default: IntLit Value="0"})"},
      {"E!\nT", R"(ErrorUnionType {ErrorSet: Ident Name="E"})",
       "expected declaration at top level @3..4"},
      {"n..\n", R"(RangeExpr {LHS: Ident Name="n"})"},
      // Only a line feed token or `;` ends the line: a block comment that spans lines does not,
      // a line comment before the line feed does not hide it.
      {"a /*\n*/ + b", R"(BinaryExpr Op=+ {LHS: Ident Name="a"; RHS: Ident Name="b"})"},
      {"f /*\n*/ (x)", R"(CallExpr {Callee: Ident Name="f"; Args[0]: Ident Name="x"})"},
      {"a // c\n+ b", R"(Ident Name="a")",
       "unexpected Plus at top level @7..8\nexpected declaration at top level @9..10"},
      {"a; + b", R"(Ident Name="a")",
       "unexpected Plus at top level @3..4\nexpected declaration at top level @5..6"},
  };
  for (const Case& c : cases) check(c);
}

// Either end may be missing, so `..` alone is a range with no children. Ranges don't chain: in
// `a..b..c` the second `..`, at 4, is left over.
TEST(Expr, Ranges) {
  const Case cases[] = {
      {"0..n", R"(RangeExpr {LHS: IntLit Value="0"; RHS: Ident Name="n"})"},
      {"0...n", R"(RangeExpr Inclusive=true {LHS: IntLit Value="0"; RHS: Ident Name="n"})"},
      {"..n", R"(RangeExpr {RHS: Ident Name="n"})"},
      {"..", "RangeExpr"},
      {"xs[..]", R"(IndexExpr {Subject: Ident Name="xs"; Index: RangeExpr})"},
      {"f(n..)", R"(CallExpr {Callee: Ident Name="f"; Args[0]: RangeExpr {LHS: Ident Name="n"}})"},
      {"x[1..n]",
       R"(IndexExpr {Subject: Ident Name="x"; Index: RangeExpr {LHS: IntLit Value="1"; RHS: Ident Name="n"}})"},
      {"a..b..c", R"(RangeExpr {LHS: Ident Name="a"; RHS: Ident Name="b"})",
       "unexpected DotDot at top level @4..6\nexpected declaration at top level @6..7"},
  };
  for (const Case& c : cases) check(c);
}

// A `*` before `mut`, `con`, `c_ptr`, `struct` or `[` makes a pointer type; before a name or
// another `*` it is a unary operator. After `?`, where a type is expected, both stars of `**con T`
// make pointers. A call after an optional applies to the whole of it, so `?Vec(i32)` has an
// OptionalType as its callee.
TEST(Expr, ErrorUnionsAndValuePositionTypes) {
  const Case cases[] = {
      {"E!T", R"(ErrorUnionType {ErrorSet: Ident Name="E"; Success: Ident Name="T"})"},
      {"E!", R"(ErrorUnionType {ErrorSet: Ident Name="E"})"},
      {"A!B!C",
       R"(ErrorUnionType {ErrorSet: ErrorUnionType {ErrorSet: Ident Name="A"; Success: Ident Name="B"}; Success: Ident Name="C"})"},
      {"f(x)!g",
       R"(ErrorUnionType {ErrorSet: CallExpr {Callee: Ident Name="f"; Args[0]: Ident Name="x"}; Success: Ident Name="g"})"},
      {"E!1.5", "BadExpr", "error-union success must be a type @2..5"},
      {"-x!y", R"(UnaryExpr Op=- {Operand: Ident Name="x"})",
       "unexpected Bang at top level @2..3\nexpected declaration at top level @3..4"},
      {"*p", R"(UnaryExpr Op=* {Operand: Ident Name="p"})"},
      {"*x[0]",
       R"(UnaryExpr Op=* {Operand: IndexExpr {Subject: Ident Name="x"; Index: IntLit Value="0"}})"},
      {"*mut T", R"(PointerType {Element: Ident Name="T"})"},
      {"*con T", R"(PointerType Const=true {Element: Ident Name="T"})"},
      {"*c_ptr T", R"(CPointerType {Element: Ident Name="T"})"},
      {"*struct { a: i32 }",
       R"(PointerType {Element: StructExpr {Fields[0]: Field Name="a" {Type: Ident Name="i32"}}})"},
      {"*[4]i32",
       R"(PointerType {Element: ArrayType {Length: IntLit Value="4"; Element: Ident Name="i32"}})"},
      {"**con T", R"(UnaryExpr Op=* {Operand: PointerType Const=true {Element: Ident Name="T"}})"},
      {"?**con T",
       R"(OptionalType {Element: PointerType {Element: PointerType Const=true {Element: Ident Name="T"}}})"},
      {"?Vec(i32)",
       R"(CallExpr {Callee: OptionalType {Element: Ident Name="Vec"}; Args[0]: Ident Name="i32"})"},
      {"?pkg.T(x)",
       R"(CallExpr {Callee: OptionalType {Element: FieldExpr Name="T" {Subject: Ident Name="pkg"}}; Args[0]: Ident Name="x"})"},
      {"*[*con]u8",
       R"(PointerType {Element: ArrayPointerType Const=true {Element: Ident Name="u8"}})"},
  };
  for (const Case& c : cases) check(c);
}

// The same text can be a pattern or a value: `Some(v)` is a pattern because `shapeof` follows it,
// while `f(a, b) == c` remains a call. The subject takes in `x + 1`, but a `&&` before the pattern
// stays outside. A bare name is a NamePattern; with a type it becomes a BindPattern.
TEST(Expr, Shapeof) {
  const Case cases[] = {
      {"Some(v) shapeof x",
       R"(ShapeOfExpr {Pattern: CallPattern Name="Some" {Args[0]: BindPattern Name="v"}; Subject: Ident Name="x"})"},
      {"Point{x: a} shapeof p",
       R"(ShapeOfExpr {Pattern: StructPattern Name="Point" {Fields[0]: { Field="x" } {Binder: BindPattern Name="a"}}; Subject: Ident Name="p"})"},
      {"a && Some(v) shapeof x",
       R"(BinaryExpr Op=&& {LHS: Ident Name="a"; RHS: ShapeOfExpr {Pattern: CallPattern Name="Some" {Args[0]: BindPattern Name="v"}; Subject: Ident Name="x"}})"},
      {"v: i32 shapeof x + 1",
       R"(ShapeOfExpr {Pattern: BindPattern Name="v" {Type: Ident Name="i32"}; Subject: BinaryExpr Op=+ {LHS: Ident Name="x"; RHS: IntLit Value="1"}})"},
      {"f(a, b) == c",
       R"(BinaryExpr Op=== {LHS: CallExpr {Callee: Ident Name="f"; Args[0]: Ident Name="a"; Args[1]: Ident Name="b"}; RHS: Ident Name="c"})"},
      // The test is made only at the start of an equality operand.
      {"x == p shapeof y", R"(BinaryExpr Op=== {LHS: Ident Name="x"; RHS: Ident Name="p"})",
       "unexpected Shapeof at top level @7..14\nexpected declaration at top level @15..16"},
      // A shapeof test is the whole equality level: no == may follow it.
      {"p shapeof y == z",
       R"(ShapeOfExpr {Pattern: NamePattern Name="p"; Subject: Ident Name="y"})",
       "unexpected Eq at top level @12..14\nexpected declaration at top level @15..16"},
  };
  for (const Case& c : cases) check(c);
}

// After a dot, a number is a member name kept as spelled: `t.0.1` must give members `0` and `1`,
// not a float. A missing `)` ends the call at once, so in `f(a b)` both `b` and `)` are left over.
// A missing member name still gives a FieldExpr, without a name.
TEST(Expr, CallsMembersAndIndexing) {
  const Case cases[] = {
      {"f(a, b,)",
       R"(CallExpr {Callee: Ident Name="f"; Args[0]: Ident Name="a"; Args[1]: Ident Name="b"})"},
      {"f()", R"(CallExpr {Callee: Ident Name="f"})"},
      {"f(\n  a,\n  b,\n)",
       R"(CallExpr {Callee: Ident Name="f"; Args[0]: Ident Name="a"; Args[1]: Ident Name="b"})"},
      {"f(a b)", R"(CallExpr {Callee: Ident Name="f"; Args[0]: Ident Name="a"})",
       "expected RParen, got Ident @4..5\nexpected declaration at top level @4..5\n"
       "unexpected RParen at top level @5..6"},
      {"t.0", R"(FieldExpr Name="0" {Subject: Ident Name="t"})"},
      {"t.0.1", R"(FieldExpr Name="1" {Subject: FieldExpr Name="0" {Subject: Ident Name="t"}})"},
      {"t.0x1", R"(FieldExpr Name="0x1" {Subject: Ident Name="t"})"},
      {"x.[k]", R"(FieldExpr {Subject: Ident Name="x"; NameExpr: Ident Name="k"})"},
      {"Vec(i32).Item",
       R"(FieldExpr Name="Item" {Subject: CallExpr {Callee: Ident Name="Vec"; Args[0]: Ident Name="i32"}})"},
      {"x.", R"(FieldExpr {Subject: Ident Name="x"})", "expected Ident, got EOF @2..2"},
  };
  for (const Case& c : cases) check(c);
}

// A struct literal may follow a name, a call or `_`, but not a dotted name: `pkg.Point` ends at 9
// and its braces are left over. The default of `catch` reaches over `g() + 1`, unlike the operand
// of `try`, which stops before a `+`.
TEST(Expr, StructLiteralsAndCatch) {
  const Case cases[] = {
      {"Point{x: 1, y: 2}",
       R"(StructLit {Type: Ident Name="Point"; Fields[0]: { Name="x" } {Value: IntLit Value="1"}; Fields[1]: { Name="y" } {Value: IntLit Value="2"}})"},
      {"Pair(i32, bool){a: 1, [k]: true}",
       R"(StructLit {Type: CallExpr {Callee: Ident Name="Pair"; Args[0]: Ident Name="i32"; Args[1]: Ident Name="bool"}; Fields[0]: { Name="a" } {Value: IntLit Value="1"}; Fields[1]: { } {NameExpr: Ident Name="k"; Value: BoolLit Value=true}})"},
      {"_{x: 1}",
       R"(StructLit {Type: Ident Name="_"; Fields[0]: { Name="x" } {Value: IntLit Value="1"}})"},
      {"pkg.Point{x: 1}", R"(FieldExpr Name="Point" {Subject: Ident Name="pkg"})",
       "unexpected LBrace at top level @9..10\nexpected declaration at top level @10..11\n"
       "unexpected Colon at top level @11..12\nunexpected Int at top level @13..14\n"
       "unexpected RBrace at top level @14..15"},
      {"x catch 0",
       R"(CatchExpr Form=CDefault {Subject: Ident Name="x"; Default: IntLit Value="0"})"},
      {"x catch { y }",
       R"(CatchExpr Form=CBlock {Subject: Ident Name="x"; Default: Block {Stmts[0]: ExprStmt {Expr: Ident Name="y"}}})"},
      {"f() catch g() + 1",
       R"(CatchExpr Form=CDefault {Subject: CallExpr {Callee: Ident Name="f"}; Default: BinaryExpr Op=+ {LHS: CallExpr {Callee: Ident Name="g"}; RHS: IntLit Value="1"}})"},
  };
  for (const Case& c : cases) check(c);
}

// An arrow needs typed parameters or none, so `(x) => x` is the group `x` with `=>` left over at
// 4. `(x,)` is plain `x` and not a tuple of one, while `()` is an empty tuple unless `=>`, with or
// without a return type before it, comes after.
TEST(Expr, ArrowsTuplesAndParens) {
  const Case cases[] = {
      {"(x: i32) => x + 1",
       R"(ArrowExpr {Params[0]: Param Name="x" {Type: Ident Name="i32"}; Body: BinaryExpr Op=+ {LHS: Ident Name="x"; RHS: IntLit Value="1"}})"},
      {"(known n: i32) i32 => n",
       R"(ArrowExpr {Params[0]: Param Known=true Name="n" {Type: Ident Name="i32"}; Return: Ident Name="i32"; Body: Ident Name="n"})"},
      {"() => 0", R"(ArrowExpr {Body: IntLit Value="0"})"},
      {"() i32 => 1", R"(ArrowExpr {Return: Ident Name="i32"; Body: IntLit Value="1"})"},
      {"() (i32, bool) => t",
       R"(ArrowExpr {Return: TupleType {Elems[0]: Ident Name="i32"; Elems[1]: Ident Name="bool"}; Body: Ident Name="t"})"},
      {"() => { 1 }",
       R"(ArrowExpr {Body: Block ValueBlock=true {Stmts[0]: ExprStmt {Expr: IntLit Value="1"}}})"},
      {"(x) => x", R"(Ident Name="x")",
       "unexpected FatArrow at top level @4..6\nexpected declaration at top level @7..8"},
      {"(a)", R"(Ident Name="a")"},
      {"(x,)", R"(Ident Name="x")"},
      {"(a, b)", R"(TupleExpr {Elems[0]: Ident Name="a"; Elems[1]: Ident Name="b"})"},
      {"()", "TupleExpr"},
      // Operands in parentheses, bare and extended by what follows.
      {"((7)) * (b)", R"(BinaryExpr Op=* {LHS: IntLit Value="7"; RHS: Ident Name="b"})"},
      {"((a)).b", R"(FieldExpr Name="b" {Subject: Ident Name="a"})"},
      {"((a))(b)", R"(CallExpr {Callee: Ident Name="a"; Args[0]: Ident Name="b"})"},
      {"((E))!T", R"(ErrorUnionType {ErrorSet: Ident Name="E"; Success: Ident Name="T"})"},
      {"((A shapeof x))",
       R"(ShapeOfExpr {Pattern: NamePattern Name="A"; Subject: Ident Name="x"})"},
      {"((a)\n)", R"(Ident Name="a")"},
      // Groups of up to seven levels are counted ahead, deeper ones scanned.
      {"(((((((a))))))) * (((((((((7)))))))))",
       R"(BinaryExpr Op=* {LHS: Ident Name="a"; RHS: IntLit Value="7"})"},
      {"((a) + (b)) - ((c))",
       R"(BinaryExpr Op=- {LHS: BinaryExpr Op=+ {LHS: Ident Name="a"; RHS: Ident Name="b"}; RHS: Ident Name="c"})"},
  };
  for (const Case& c : cases) check(c);
}

// A second pair of brackets, as in `[3]i32[1, 2, 3]`, holds elements; `_` in place of the type
// leaves ElemType out. In `[]i32` the search for a length consumes the `]`, so the next error
// misses a `]` at `i32`, yet the element type is still read.
TEST(Expr, BracketForms) {
  const Case cases[] = {
      {"[3]i32[1, 2, 3]",
       R"(ArrayLit {ElemType: ArrayType {Length: IntLit Value="3"; Element: Ident Name="i32"}; Elems[0]: IntLit Value="1"; Elems[1]: IntLit Value="2"; Elems[2]: IntLit Value="3"})"},
      {"_[1, 2,]", R"(ArrayLit {Elems[0]: IntLit Value="1"; Elems[1]: IntLit Value="2"})"},
      {"[k]", R"(ComputedName {Operand: Ident Name="k"})"},
      {"[*con]i32", R"(ArrayPointerType Const=true {Element: Ident Name="i32"})"},
      {"[4]pkg.Point",
       R"(ArrayType {Length: IntLit Value="4"; Element: FieldExpr Name="Point" {Subject: Ident Name="pkg"}})"},
      {"[4]i32(x)",
       R"(CallExpr {Callee: ArrayType {Length: IntLit Value="4"; Element: Ident Name="i32"}; Args[0]: Ident Name="x"})"},
      {"[]i32", R"(ArrayType {Length: BadExpr; Element: Ident Name="i32"})",
       "expected expression, got RBracket @1..2\nexpected RBracket, got Ident @2..5"},
  };
  for (const Case& c : cases) check(c);
}

// Numbers keep their source spelling, so `0x1F` isn't converted, while a character becomes its
// code, 97 for `a`. The operand of `sizeof` may have members but no prefix operator: in `sizeof
// -x` the minus is consumed as a bad operand and `x` is left over.
TEST(Expr, LiteralsKeywordsAndLabels) {
  const Case cases[] = {
      {"'a'", "CharLit Value=97"},
      {R"("a\tb")", R"(StringLit Value="a\tb")"},
      {"1.5", R"(FloatLit Value="1.5")"},
      {"0x1F", R"(IntLit Value="0x1F")"},
      {"true", "BoolLit Value=true"},
      {"type", R"(Ident Name="type")"},
      {"error", R"(Ident Name="error")"},
      {"sizeof x.y", R"(SizeOfExpr {Operand: FieldExpr Name="y" {Subject: Ident Name="x"}})"},
      {"alignof T", R"(AlignExpr {Operand: Ident Name="T"})"},
      {"typeof x", R"(TypeOfExpr {Operand: Ident Name="x"})"},
      {"known x", R"(KnownExpr {Operand: Ident Name="x"})"},
      {"sizeof -x", R"(SizeOfExpr {Operand: BadExpr})",
       "expected expression, got Minus @7..8\nexpected declaration at top level @8..9"},
      {"#outer { 1 }",
       R"(Block ValueBlock=true Label="outer" {Stmts[0]: ExprStmt {Expr: IntLit Value="1"}})"},
      {"#outer 1", "BadExpr",
       "a label in expression position must be followed by a `{ … }` block @0..6\n"
       "unexpected Int at top level @7..8"},
      {"struct { a: i32 }", R"(StructExpr {Fields[0]: Field Name="a" {Type: Ident Name="i32"}})"},
      {"if a { 1 } else { 2 }",
       R"(IfStmt {Cond: Ident Name="a"; Then: Block {Stmts[0]: ExprStmt {Expr: IntLit Value="1"}}; Else: Block {Stmts[0]: ExprStmt {Expr: IntLit Value="2"}}})"},
      {"switch x { _: 1 }",
       R"(SwitchStmt {Subject: Ident Name="x"; Arms[0]: Arm {Pattern: WildcardPattern; Body: ExprStmt {Expr: IntLit Value="1"}}})"},
      {")", "BadExpr", "expected expression, got RParen @0..1"},
      {"", "BadExpr", "expected expression, got EOF @0..0"},
  };
  for (const Case& c : cases) check(c);
}

// Text and holes alternate, beginning and ending with text, so a complete template has one chunk
// more than holes; an empty chunk fills in where a hole touches an edge. When a hole isn't closed,
// the template stops there: `y` and the closing piece are left over, and no last chunk is added.
TEST(Expr, TemplateLiterals) {
  const Case cases[] = {
      {R"($"a${x}b${y}c")",
       R"(TemplateLit Chunks=["a", "b", "c"] {Holes[0]: Ident Name="x"; Holes[1]: Ident Name="y"})"},
      {R"($"plain")", R"(TemplateLit Chunks=["plain"])"},
      {R"($"\${x} \t")", R"(TemplateLit Chunks=["${x} \t"])"},
      {R"($"${ $"in${z}" }!")",
       R"(TemplateLit Chunks=["", "!"] {Holes[0]: TemplateLit Chunks=["in", ""] {Holes[0]: Ident Name="z"}})"},
      {R"($"a${x y}")", R"(TemplateLit Chunks=["a"] {Holes[0]: Ident Name="x"})",
       "unterminated `$\"…\"` template literal: expected `}` to close the interpolation @7..8\n"
       "expected declaration at top level @7..8\nunexpected TemplateTail at top level @8..10"},
  };
  for (const Case& c : cases) check(c);
}

// Without a body, `fn` in an expression is a function type, its parameters named or not. With a
// body it is an error, whose range reaches from `fn` to the return type, 0..11, in the unnamed
// form and covers `fn` alone in the named one.
TEST(Expr, FnInExpressionPosition) {
  const Case cases[] = {
      {"fn(i32) i32",
       R"(FnTypeExpr {Params[0]: Param {Type: Ident Name="i32"}; Return: Ident Name="i32"})"},
      {"fn(x: i32)", R"(FnTypeExpr {Params[0]: Param Name="x" {Type: Ident Name="i32"}})"},
      {"fn(i32) i32 { }", "BadExpr",
       "function values use arrow syntax `() T => …`, not `fn … { }` @0..11"},
      // A named declaration: exactly one diagnostic, whatever its own text holds.
      {"fn g(,) { ) }", "BadExpr",
       "function values use arrow syntax `() T => …`, not `fn … { }` @0..2"},
  };
  for (const Case& c : cases) check(c);
  // The text has 60 characters, but the size counts bytes: each of the two ellipses takes 3 in
  // UTF-8, which adds 4.
  EXPECT_EQ(std::string_view("function values use arrow syntax `() T => …`, not `fn … { }`").size(),
            64u);
}

TEST(Expr, Spans) {
  // Spans of nodes built from several tokens, and of expect-ended nodes.
  Result r = Parse("con x = f(a, b)\ncon y = t.0.1\ncon z = g(a");
  auto value = [&](int i) { return ast::As<ast::ValueDecl>(r.File->Decls[i])->Value.get(); };
  EXPECT_EQ(value(0)->Span, (token::Span{8, 15}));
  auto* outer = ast::As<ast::FieldExpr>(value(1));
  ASSERT_NE(outer, nullptr);
  // Members nest to the left, so the outer node is the access to `1`: it starts at `t`, at 24, and
  // its own name is at 28. The inner `t.0` shares that start and stops at the second dot, at 27.
  EXPECT_EQ(outer->Span, (token::Span{24, 29}));
  EXPECT_EQ(outer->NameSpan, (token::Span{28, 29}));
  auto* inner = ast::As<ast::FieldExpr>(outer->Subject);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->Span, (token::Span{24, 27}));
  EXPECT_EQ(inner->NameSpan, (token::Span{26, 27}));
  // A missing `)` at the end: the call ends where EOF stands.
  EXPECT_EQ(value(2)->Span, (token::Span{38, 41}));
}

}  // namespace
}  // namespace osk::parser
