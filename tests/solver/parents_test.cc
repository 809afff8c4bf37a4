// Parent links, pattern paths and hole tables over parsed files, rendered as text: one line per
// entry, "child -> role of parent", nodes shown by their source text.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ast/tree.h"
#include "program_util.h"
#include "support/harness.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {
namespace {

using testing::Program;

const char* kRoles[] = {"declValue", "structLitType", "structLitField", "returnValue",  "assignRHS",
                        "callArg",   "unaryOperand",  "binaryOperand",  "catchSubject", "callee",
                        "arrayElem", "fieldDefault",  "valueYield",     "tupleElem"};

// Renders the analyzer's entries of one file, in source order.
struct Render {
  const Analyzer& a;
  std::string src;
  std::map<ast::NodeID, ast::Node*> byID;

  Render(ast::File* file, const Analyzer& a, std::string src) : a(a), src(std::move(src)) {
    ast::EachNode(file, [&](ast::Node* n) { byID[n->NodeID()] = n; });
  }

  std::string text(const ast::Node* n) const {
    if (n == nullptr) return "<none>";
    auto s = n->Span;
    std::string t =
        src.substr(static_cast<std::size_t>(s.Start), static_cast<std::size_t>(s.End - s.Start));
    std::replace(t.begin(), t.end(), '\n', ' ');
    if (t.size() > 24) t = t.substr(0, 21) + "...";
    return "`" + t + "`@" + std::to_string(s.Start);
  }
  std::string text(ast::NodeID id) const {
    auto it = byID.find(id);
    return it == byID.end() ? "<id " + std::to_string(id) + ">" : text(it->second);
  }
  // Lines sorted by the position of their first node, then by its identity (outer nodes first).
  using Line = std::pair<std::pair<std::int64_t, ast::NodeID>, std::string>;
  static std::vector<std::string> sorted(std::vector<Line> lines) {
    std::sort(lines.begin(), lines.end(), [](auto& x, auto& y) { return x.first < y.first; });
    std::vector<std::string> out;
    for (auto& [pos, line] : lines) out.push_back(line);
    return out;
  }
  std::pair<std::int64_t, ast::NodeID> pos(ast::NodeID id) const {
    auto it = byID.find(id);
    return {it == byID.end() ? -1 : std::int64_t{it->second->Span.Start}, id};
  }

  std::vector<std::string> links() const {
    std::vector<Line> lines;
    for (const auto& [id, l] : a.parent) {
      if (!byID.contains(id)) continue;
      std::string line = text(id) + " -> " + kRoles[l.role] + " of " + text(l.parent);
      if (!l.name().empty()) line += " name " + std::string(l.name());
      if (l.index != 0) line += " index " + std::to_string(l.index);
      if (l.sibling()) line += " sibling " + text(l.sibling().get());
      lines.emplace_back(pos(id), line);
    }
    return sorted(std::move(lines));
  }

  std::vector<std::string> binds() const {
    std::vector<Line> lines;
    for (const auto& [id, m] : a.matchBind) {
      if (!byID.contains(id)) continue;
      std::string line = text(id);
      if (m.subject) line += " subject " + text(m.subject.get());
      if (m.typeNode) line += " type " + text(m.typeNode.get());
      if (m.iterable) line += " iterable " + text(m.iterable.get());
      for (const PatStep& s : m.path) {
        line += " [";
        if (!s.variant.empty()) line += "variant " + std::string(s.variant) + " ";
        if (!s.field.empty())
          line += "field " + std::string(s.field) + " of " + std::string(s.structName) + " ";
        if (s.tuple) line += "tuple ";
        line += std::to_string(s.index) + "]";
      }
      lines.emplace_back(pos(id), line);
    }
    return sorted(std::move(lines));
  }

  std::vector<std::string> holes() const {
    std::vector<Line> lines;
    for (const auto& [id, arrow] : a.returnHole) {
      if (byID.contains(id)) lines.emplace_back(pos(id), text(id) + " return of " + text(arrow));
    }
    for (const auto& [id, decl] : a.annotationHole) {
      if (byID.contains(id))
        lines.emplace_back(pos(id), text(id) + " annotation of " + std::string(decl->Name));
    }
    for (ast::NodeID id : a.fnSigHole) {
      if (byID.contains(id)) lines.emplace_back(pos(id), text(id) + " in a function type");
    }
    for (const auto& [c, arrow] : a.catchArrow) {
      if (byID.contains(c->NodeID()))
        lines.emplace_back(pos(c->NodeID()), text(c) + " inside " + text(arrow));
    }
    return sorted(std::move(lines));
  }
};

using Lines = std::vector<std::string>;

struct Case {
  std::string name;
  std::string src;
  Lines links;
  Lines binds = {};
  Lines holes = {};
};

void check(const Case& c, const std::function<void(Program&)>& edit = nullptr) {
  SCOPED_TRACE(c.name);
  Program p{{{"main.osk", c.src}}};
  if (edit) edit(p);
  auto a = NewAnalyzer(*p.ctx);
  Render r(p.files[0], *a, c.src);
  EXPECT_EQ(r.links(), c.links);
  EXPECT_EQ(r.binds(), c.binds);
  EXPECT_EQ(r.holes(), c.holes);
}

TEST(Parents, ExpressionRoles) {
  const Case cases[] = {
      {"calls, operators, assignment, tuples; a block body is not linked",
       "con f = (a: i32, b: i32) => {\n  g(a, -b)\n  a = a * b\n  return (a, b)\n}\n",
       {"`(a: i32, b: i32) => {...`@8 -> declValue of `con f = (a: i32, b: i...`@0",
        "`g`@32 -> callee of `g(a, -b)`@32", "`a`@34 -> callArg of `g(a, -b)`@32",
        "`-b`@37 -> callArg of `g(a, -b)`@32 index 1", "`b`@38 -> unaryOperand of `-b`@37",
        "`a * b`@47 -> assignRHS of `a = a * b`@43",
        "`a`@47 -> binaryOperand of `a * b`@47 sibling `b`@51",
        "`b`@51 -> binaryOperand of `a * b`@47 sibling `a`@47",
        "`(a, b)`@62 -> returnValue of `(a: i32, b: i32) => {...`@8",
        "`a`@63 -> tupleElem of `(a, b)`@62", "`b`@66 -> tupleElem of `(a, b)`@62 index 1"}},
      {"an expression body, a catch, and returns of nested arrows",
       "con h = (x: i32) => x catch 0\ncon n = (x: i32) => {\n  return (y: i32) => { return y }\n}\n",
       {"`(x: i32) => x catch 0`@8 -> declValue of `con h = (x: i32) => x...`@0",
        "`x catch 0`@20 -> returnValue of `(x: i32) => x catch 0`@8",
        "`x`@20 -> catchSubject of `x catch 0`@20",
        "`(x: i32) => {   retur...`@38 -> declValue of `con n = (x: i32) => {...`@30",
        "`(y: i32) => { return y }`@61 -> returnValue of `(x: i32) => {   retur...`@38",
        "`y`@82 -> returnValue of `(y: i32) => { return y }`@61"},
       {},
       {"`x catch 0`@20 inside `(x: i32) => x catch 0`@8"}},
      {"struct and array literals, field defaults",
       "con s = _{x: 1, y: _[2, 3]}\ncon t = struct { a: i32 = 1, b: i32, c: i32 = 2 }\n",
       {"`_{x: 1, y: _[2, 3]}`@8 -> declValue of `con s = _{x: 1, y: _[...`@0",
        "`_`@8 -> structLitType of `_{x: 1, y: _[2, 3]}`@8",
        "`1`@13 -> structLitField of `_{x: 1, y: _[2, 3]}`@8 name x",
        "`_[2, 3]`@19 -> structLitField of `_{x: 1, y: _[2, 3]}`@8 name y index 1",
        "`2`@21 -> arrayElem of `_[2, 3]`@19", "`3`@24 -> arrayElem of `_[2, 3]`@19 index 1",
        "`struct { a: i32 = 1, ...`@36 -> declValue of `con t = struct { a: i...`@28",
        "`1`@54 -> fieldDefault of `struct { a: i32 = 1, ...`@36",
        "`2`@74 -> fieldDefault of `struct { a: i32 = 1, ...`@36 index 2"}},
  };
  for (const Case& c : cases) check(c);

  // A binary expression with a missing operand links neither operand.
  check({"missing operand", "con f = a + b\n", {"`a + b`@8 -> declValue of `con f = a + b`@0"}},
        [](Program& p) { ast::As<ast::BinaryExpr>(p.decl("f")->Value)->RHS = {}; });
}

TEST(Parents, ValueYields) {
  const Case cases[] = {
      {"valued breaks: by label, innermost without, none for an unknown label; a block's tail",
       "con x = #outer {\n  con y = #inner {\n    break #outer 1\n    break 2\n    break #nope 3\n  }\n  y\n}\n",
       {"`#outer {   con y = #i...`@8 -> declValue of `con x = #outer {   co...`@0",
        "`#inner {     break #o...`@27 -> declValue of `con y = #inner {     ...`@19",
        "`1`@53 -> valueYield of `#outer {   con y = #i...`@8",
        "`2`@65 -> valueYield of `#inner {     break #o...`@27",
        "`y`@91 -> valueYield of `#outer {   con y = #i...`@8"}},
      {"empty block and a block ending in a declaration link no tail; if branches",
       "con e = {}\ncon d = { con q = 1 }\ncon i = (c: bool) => if c { 1 } else if c { 2 } else { 3 }\n",
       {"`{}`@8 -> declValue of `con e = {}`@0",
        "`{ con q = 1 }`@19 -> declValue of `con d = { con q = 1 }`@11",
        "`1`@29 -> declValue of `con q = 1`@21",
        "`(c: bool) => if c { 1...`@41 -> declValue of `con i = (c: bool) => ...`@33",
        "`if c { 1 } else if c ...`@54 -> returnValue of `(c: bool) => if c { 1...`@41",
        "`{ 1 }`@59 -> valueYield of `if c { 1 } else if c ...`@54",
        "`1`@61 -> valueYield of `{ 1 }`@59",
        "`if c { 2 } else { 3 }`@70 -> valueYield of `if c { 1 } else if c ...`@54",
        "`{ 2 }`@75 -> valueYield of `if c { 2 } else { 3 }`@70",
        "`2`@77 -> valueYield of `{ 2 }`@75",
        "`{ 3 }`@86 -> valueYield of `if c { 2 } else { 3 }`@70",
        "`3`@88 -> valueYield of `{ 3 }`@86"}},
      {"switch arm bodies; a tail call",
       "con s = (o: i32) => {\n  switch o {\n    Pair{a: q, b: _}: q,\n    Some(_): { 1 },\n  }\n  g(o)\n}\n",
       {"`(o: i32) => {   switc...`@8 -> declValue of `con s = (o: i32) => {...`@0",
        "`q`@57 -> valueYield of `switch o {     Pair{a...`@24",
        "`{ 1 }`@73 -> valueYield of `switch o {     Pair{a...`@24",
        "`1`@75 -> valueYield of `{ 1 }`@73",
        "`g(o)`@86 -> valueYield of `{   switch o {     Pa...`@20", "`g`@86 -> callee of `g(o)`@86",
        "`o`@88 -> callArg of `g(o)`@86"},
       {"`q`@47 subject `o`@31 [field a of Pair 0]"}},
  };
  for (const Case& c : cases) check(c);
}

TEST(Parents, PatternPaths) {
  const Case cases[] = {
      {"a switch arm through a variant and a struct field",
       "con s = (o: i32) i32 => {\n  switch o {\n    Some(Pair{a: x}): x,\n    _: 0,\n  }\n}\n",
       {"`(o: i32) i32 => {   s...`@8 -> declValue of `con s = (o: i32) i32 ...`@0",
        "`switch o {     Some(P...`@28 -> valueYield of `{   switch o {     So...`@24",
        "`x`@61 -> valueYield of `switch o {     Some(P...`@28",
        "`0`@71 -> valueYield of `switch o {     Some(P...`@28"},
       {"`x`@56 subject `o`@35 [variant Some 0] [field a of Pair 0]"}},
      {"an if binding, a for-in binding and a destructuring declaration",
       "con t = (o: i32, xs: i32) => {\n  if Some(v) = o { v }\n  for w in xs { }\n}\ncon (m, n) = o\n",
       {"`(o: i32, xs: i32) => ...`@8 -> declValue of `con t = (o: i32, xs: ...`@0",
        "`{ v }`@48 -> valueYield of `if Some(v) = o { v }`@33",
        "`v`@50 -> valueYield of `{ v }`@48", "`o`@87 -> declValue of `con (m, n) = o`@74"},
       {"`v`@41 subject `o`@46 [variant Some 0]", "`w`@60 iterable `xs`@65",
        "`m`@79 subject `o`@87 [tuple 0]", "`n`@82 subject `o`@87 [tuple 1]"}},
  };
  for (const Case& c : cases) check(c);

  // A parameter destructured by a pattern is typed by its annotation. (Function declarations
  // give their parameters patterns; the arrow syntax does not, so the pattern is put in here.)
  parser::Result pat = parser::Parse("con (m, Some(n)) = t\n");
  ast::Pattern tuple = ast::As<ast::ValueDecl>(pat.File->Decls[0])->Pattern;
  ast::IDGen gen(7);
  ast::AssignIDs(tuple.get(), gen);
  Program p{{{"main.osk", "con f = (x: Pair) => x\n"}}};
  auto* arrow = ast::As<ast::ArrowExpr>(p.decl("f")->Value);
  arrow->Params[0].Pattern = tuple;
  auto a = NewAnalyzer(*p.ctx);
  ASSERT_EQ(a->matchBind.size(), 2u);
  ast::Pattern some = ast::As<ast::TuplePattern>(tuple)->Elems[1];
  const MatchBindInfo& n = a->matchBind.at(ast::As<ast::CallPattern>(some)->Args[0]->NodeID());
  EXPECT_FALSE(n.subject);
  EXPECT_EQ(n.typeNode.get(), arrow->Params[0].Type.get());
  ASSERT_EQ(n.path.size(), 2u);
  EXPECT_TRUE(n.path[0].tuple);
  EXPECT_EQ(n.path[0].index, 1);
  EXPECT_EQ(n.path[1].variant, "Some");
}

TEST(Parents, Holes) {
  const Case cases[] = {
      {"annotations, return types and function types",
       "con m: (_, i32) = (1, 2)\ncon k: _ = 1\ncon r = (x: i32) (_, fn(_) _) => x\n"
       "con q: fn(_, *con _) _ = g\ncon w = (x: i32) _ => try x\n",
       {"`(1, 2)`@18 -> declValue of `con m: (_, i32) = (1, 2)`@0",
        "`1`@19 -> tupleElem of `(1, 2)`@18", "`2`@22 -> tupleElem of `(1, 2)`@18 index 1",
        "`1`@36 -> declValue of `con k: _ = 1`@25",
        "`(x: i32) (_, fn(_) _)...`@46 -> declValue of `con r = (x: i32) (_, ...`@38",
        "`x`@71 -> returnValue of `(x: i32) (_, fn(_) _)...`@46",
        "`g`@98 -> declValue of `con q: fn(_, *con _) ...`@73",
        "`(x: i32) _ => try x`@108 -> declValue of `con w = (x: i32) _ =>...`@100",
        "`try x`@122 -> returnValue of `(x: i32) _ => try x`@108",
        "`x`@126 -> catchSubject of `try x`@122"},
       {},
       {"`_`@8 annotation of m", "`_`@56 return of `(x: i32) (_, fn(_) _)...`@46",
        "`_`@62 in a function type", "`_`@65 in a function type", "`_`@83 in a function type",
        "`_`@91 in a function type", "`_`@94 in a function type",
        "`try x`@122 inside `(x: i32) _ => try x`@108"}},
  };
  for (const Case& c : cases) check(c);

  // A declaration without a value records no hole at all.
  check({"no value", "con m: (_, i32) = (1, 2)\n", {}},
        [](Program& p) { p.decl("m")->Value = {}; });
}

TEST(Parents, EveryProgramFileAndUnstampedNodes) {
  Program p{{{"main.osk", "con a = f(1)\n"}, {"lib.osk", "con b = g(2)\n"}}};
  auto a = NewAnalyzer(*p.ctx);
  // Both files are walked; the stacks start empty in each.
  EXPECT_EQ(a->parent.size(), 6u);
  const ParentLink* link =
      a->parentOf(ast::As<ast::CallExpr>(p.decl("b")->Value)->Args[0]->NodeID());
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->role, roleCallArg);
  EXPECT_EQ(a->parentOf(0), nullptr);

  // Nodes without identity would all share key 0: they get no entries.
  parser::Result r = parser::Parse("con c = h(3)\n");
  p.ctx->Files.push_back(r.File);
  auto b = NewAnalyzer(*p.ctx);
  EXPECT_EQ(b->parent.size(), 6u);
}

}  // namespace
}  // namespace osk::solver

namespace osk::solver {
namespace {

// Over a whole program loaded, elaborated and resolved by the pass list: the prelude is walked
// too, and function declarations arrive as arrows whose parameters may be patterns.
TEST(Parents, WholeProgram) {
  const char* fixture = "fn f(Pair{a: x}: Pair, n: i32) i32 {\n  return x + n\n}\n";
  testsupport::Outcome o = testsupport::Compile(fixture, "resolve");
  ASSERT_NE(o.ctx, nullptr);
  o.ctx->EnsureNodeIDs();  // the declarations fn-desugar made, as before every solve
  auto a = NewAnalyzer(*o.ctx);
  ast::File* main = testsupport::FileByKey(*o.ctx, "main.osk");
  ASSERT_NE(main, nullptr);
  Render r(main, *a, o.ctx->Sources.at(main));
  EXPECT_EQ(r.links(),
            (Lines{"`fn f(Pair{a: x}: Pair...`@0 -> declValue of `fn f(Pair{a: x}: Pair...`@0",
                   "`x + n`@46 -> returnValue of `fn f(Pair{a: x}: Pair...`@0",
                   "`x`@46 -> binaryOperand of `x + n`@46 sibling `n`@50",
                   "`n`@50 -> binaryOperand of `x + n`@46 sibling `x`@46"}));
  EXPECT_EQ(r.binds(), (Lines{"`x`@13 type `Pair`@17 [field a of Pair 0]"}));
  // The prelude is a program file too.
  ASSERT_GT(o.ctx->Files.size(), 1u);
  std::size_t outside = 0;
  for (const auto& [id, link] : a->parent)
    outside += ast::FileOf(id) != o.ctx->FileIDs.at(main) ? 1 : 0;
  EXPECT_GT(outside, 0u);
}

// Declarations behind resolved names, local and imported, are recorded as inputs of the asker;
// a declaration of a package file is not.
TEST(Inputs, DeclarationsBehindResolvedNames) {
  const char* fixture =
      "import { f } from \"./lib\"\n"
      "con a = 1\n"
      "con b = a + f\n"
      "con c = i32\n"
      "// --- lib.osk\n"
      "export con f = 2\n";
  testsupport::Outcome o = testsupport::Compile(fixture, "resolve");
  ASSERT_NE(o.ctx, nullptr);
  EXPECT_EQ(testsupport::DiagLines(o), std::vector<std::string>{});
  o.ctx->EnsureNodeIDs();
  auto an = NewAnalyzer(*o.ctx);
  ast::File* main = testsupport::FileByKey(*o.ctx, "main.osk");
  ast::File* lib = testsupport::FileByKey(*o.ctx, "lib.osk");
  auto declNamed = [](ast::File* f, std::string_view name) -> ast::ValueDecl* {
    for (ast::Decl d : f->Decls) {
      if (auto* v = ast::As<ast::ValueDecl>(d); v != nullptr && v->Name == name) return v;
    }
    return nullptr;
  };
  auto* sum = ast::As<ast::BinaryExpr>(declNamed(main, "b")->Value);
  ASSERT_NE(sum, nullptr);
  ast::Node* i32 = declNamed(main, "c")->Value.get();
  std::vector<std::string> got;
  an->sol->Add(std::make_unique<testing::Probe>(Key{KindExec, 1, {}, emptyEnv}, [&](Analyzer& x) {
    for (ast::Node* n : {sum->LHS.get(), sum->RHS.get(), i32}) {
      got.push_back(testsupport::Describe(*o.ctx, x.declOf(n)));
    }
    return Step::Done(testing::A(0));
  }));
  ASSERT_TRUE(an->sol->Run());
  EXPECT_EQ(got, (std::vector<std::string>{"main.osk a", "lib.osk f", "none"}));
  std::vector<ast::NodeID> inputs;
  for (sched::KeyID d : an->sol->DepsOf(an->sol->Find(Key{KindExec, 1, {}, emptyEnv}.Sched()))) {
    const Key k = Key::FromSched(an->sol->KeyOf(d));
    EXPECT_EQ(k.Kind, KindDeclInput);
    inputs.push_back(k.Node);
  }
  EXPECT_EQ(inputs, (std::vector<ast::NodeID>{declNamed(main, "a")->NodeID(),
                                              declNamed(lib, "f")->NodeID()}));
}

// The table behind the links: identities of several files, out of order, far apart (a file
// reparsed many times over) and linked twice are all found, each entry once, in insertion order
// within its file (files in the order of their first entries).
TEST(ParentTable, SparseIdentitiesAndReplacement) {
  ParentTable t;
  const ast::FileID f1 = 0x5A5A5, f2 = 3;
  const std::vector<ast::NodeID> ids = {ast::MakeNodeID(f1, 500),       ast::MakeNodeID(f1, 501),
                                        ast::MakeNodeID(f2, 7),         ast::MakeNodeID(f1, 10),
                                        ast::MakeNodeID(f1, 9'000'000), ast::MakeNodeID(f1, 3),
                                        ast::MakeNodeID(f2, 1 << 23),   ast::MakeNodeID(f1, 502)};
  for (std::size_t i = 0; i < ids.size(); ++i) t[ids[i]].index = static_cast<std::int64_t>(i);
  t[ids[1]].index = 100;  // a later link replaces the earlier one in its place
  ASSERT_EQ(t.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const ParentLink* l = t.Find(ids[i]);
    ASSERT_NE(l, nullptr) << i;
    EXPECT_EQ(l->index, i == 1 ? 100 : static_cast<std::int64_t>(i));
  }
  for (const ast::NodeID missing :
       {ast::MakeNodeID(f1, 499), ast::MakeNodeID(f1, 9'000'001), ast::MakeNodeID(f2, 8),
        ast::MakeNodeID(99, 500), ast::NodeID{0}})
    EXPECT_EQ(t.Find(missing), nullptr);
  std::vector<ast::NodeID> order;
  for (const auto& [id, link] : t) order.push_back(id);
  std::vector<ast::NodeID> byFile;
  for (const ast::FileID f : {f1, f2}) {
    for (const ast::NodeID id : ids) {
      if (ast::FileOf(id) == f) byFile.push_back(id);
    }
  }
  EXPECT_EQ(order, byFile);
}

// An update drops a file's links and walks it again; the links the analysis made after the walk
// go when the table passes to the next analyzer. Other files' links stay where they were.
TEST(ParentTable, DropFileAndUnseal) {
  ParentTable t;
  const ast::NodeID a = ast::MakeNodeID(1, 5), b = ast::MakeNodeID(2, 5),
                    c = ast::MakeNodeID(2, 2000);
  t[a].index = 1;
  t[b].index = 2;
  const ParentLink* kept = t.Find(a);
  t.Seal();
  t[c].index = 3;  // made by the analysis
  t[a].index = 4;  // an entry of the walk, set again in its place
  ASSERT_EQ(t.size(), 3u);
  t.Unseal();
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.Find(c), nullptr);
  ASSERT_NE(t.Find(b), nullptr);
  t.DropFile(2);
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.Find(b), nullptr);
  EXPECT_EQ(t.Find(a), kept);
  t[b].index = 5;  // walked again
  ASSERT_NE(t.Find(b), nullptr);
  EXPECT_EQ(t.Find(b)->index, 5);
  std::vector<ast::NodeID> order;
  for (const auto& [id, link] : t) order.push_back(id);
  EXPECT_EQ(order, (std::vector<ast::NodeID>{a, b}));
}

// Lookups between insertions: a link added to the page of the last lookup is found at once,
// and identities next to a page bound, or at one place in two files, are told apart.
TEST(ParentTable, LookupsBetweenInsertions) {
  ParentTable t;
  const ast::NodeID a = ast::MakeNodeID(4, 1023), b = ast::MakeNodeID(4, 1024),
                    c = ast::MakeNodeID(5, 1023), late = ast::MakeNodeID(4, 1000);
  t[a].index = 1;
  EXPECT_EQ(t.Find(late), nullptr);  // the page is made, the cell empty
  EXPECT_EQ(t.Find(b), nullptr);     // the next page was never made
  EXPECT_EQ(t.Find(c), nullptr);     // nor the other file
  t[late].index = 2;
  t[b].index = 3;
  t[c].index = 4;
  const std::pair<ast::NodeID, int> cases[] = {{a, 1}, {late, 2}, {b, 3}, {c, 4}, {late, 2}};
  for (int round = 0; round < 2; ++round) {
    for (const auto& [id, index] : cases) {
      const ParentLink* l = t.Find(id);
      ASSERT_NE(l, nullptr) << id;
      EXPECT_EQ(l->index, index) << id;
    }
  }
  EXPECT_EQ(t.Find(ast::MakeNodeID(5, 1022)), nullptr);
}

// Enough links to fill several of the table's chunks: every link stays where it was put, and
// the walk in insertion order crosses the chunk bounds.
TEST(ParentTable, ManyLinksAcrossChunks) {
  ParentTable t;
  constexpr std::int64_t kLinks = 5000;
  for (std::int64_t i = 0; i < kLinks; ++i)
    t[ast::MakeNodeID(2, static_cast<std::uint32_t>(kLinks - i))].index = i;
  std::vector<const ParentLink*> first;
  for (std::int64_t i = 0; i < kLinks; ++i)
    first.push_back(t.Find(ast::MakeNodeID(2, static_cast<std::uint32_t>(kLinks - i))));
  for (std::int64_t i = 0; i < kLinks; i += 7)
    t[ast::MakeNodeID(2, static_cast<std::uint32_t>(kLinks - i))].index = -i;
  ASSERT_EQ(t.size(), static_cast<std::size_t>(kLinks));
  std::int64_t pos = 0;
  for (const auto& [id, link] : t) {
    EXPECT_EQ(id, ast::MakeNodeID(2, static_cast<std::uint32_t>(kLinks - pos))) << pos;
    EXPECT_EQ(link.index, pos % 7 == 0 ? -pos : pos) << pos;
    EXPECT_EQ(&link, first[static_cast<std::size_t>(pos)]) << pos;
    ++pos;
  }
  EXPECT_EQ(pos, kLinks);
}

// Loading links ahead is a hint: a file's (with its entries in several runs, across chunk bounds
// and far apart in its identities, and for a file without any) or those after a link looked up
// (at a page's end, past the last entry, for an identity without a link, before any lookup), it
// changes no link.
TEST(ParentTable, PrefetchChangesNothing) {
  ParentTable t;
  t.PrefetchAfter(ast::MakeNodeID(7, 0), nullptr);  // nothing looked up yet
  struct Batch {
    ast::FileID file;
    std::uint32_t from, count, step;
  };
  const Batch batches[] = {
      {7, 0, 1500, 1}, {8, 1 << 20, 40, 4096}, {7, 1500, 1200, 3}, {9, 5, 1, 1}};
  std::vector<std::pair<ast::NodeID, std::int64_t>> want;
  for (const Batch& b : batches) {
    for (std::uint32_t i = 0; i < b.count; ++i) {
      const ast::NodeID id = ast::MakeNodeID(b.file, b.from + i * b.step);
      t[id].index = static_cast<std::int64_t>(want.size());
      want.emplace_back(id, static_cast<std::int64_t>(want.size()));
    }
  }
  for (const ast::FileID f : {ast::FileID{7}, ast::FileID{8}, ast::FileID{9}, ast::FileID{10}})
    t.Prefetch(f);
  ASSERT_EQ(t.size(), want.size());
  for (const auto& [id, index] : want) {
    const ParentLink* l = t.Find(id);
    t.PrefetchAfter(id, l);
    for (const std::uint32_t local : {1023u, 1024u, 4095u}) {
      const ast::NodeID edge = ast::MakeNodeID(7, local);
      t.PrefetchAfter(edge, t.Find(edge));
    }
    t.PrefetchAfter(ast::MakeNodeID(10, 3), t.Find(ast::MakeNodeID(10, 3)));
  }
  for (const auto& [id, index] : want) {
    const ParentLink* l = t.Find(id);
    ASSERT_NE(l, nullptr) << id;
    EXPECT_EQ(l->index, index) << id;
  }
  EXPECT_EQ(t.Find(ast::MakeNodeID(10, 3)), nullptr);
}

}  // namespace
}  // namespace osk::solver
