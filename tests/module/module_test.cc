// The runtime module: which functions a checked program emits, in which order, and the emit
// names of functions, instances, nested functions, closures, C functions and adapters, with the
// hash vectors that fix the naming scheme.
#include "generator/module/module.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "ast/tree.h"
#include "base/fs.h"
#include "driver/driver.h"
#include "parser/parser.h"
#include "transform/context.h"

namespace osk::module {
namespace {

// A compiled program together with its source text. The context is shared and has to live as long
// as the declarations and modules taken from it, which point into its trees.
struct Program {
  std::shared_ptr<transform::Context> ctx;
  std::string source;

  // The top-level value declarations of the entry with that name, in order.
  std::vector<ast::ValueDecl*> decls(std::string_view name) const {
    // Overloads share a name, so there may be several results. Only the top level is searched; a
    // nested function is not found here.
    std::vector<ast::ValueDecl*> out;
    for (ast::Decl d : ctx->Entry->Decls) {
      if (auto* vd = ast::As<ast::ValueDecl>(d); vd != nullptr && vd->Name == name) {
        out.push_back(vd);
      }
    }
    return out;
  }
  // The emit names of the module's functions that come from the entry file, in order.
  std::vector<std::string> entryFuncs(const RuntimeModule& m) const {
    // Node identities carry the number of their file, which is how functions that come from
    // packages are filtered out.
    const ast::FileID entry = ast::FileOf(ctx->Entry->NodeID());
    std::vector<std::string> out;
    for (const Func& f : m.Funcs) {
      const ast::Node* n = f.Decl != nullptr ? static_cast<const ast::Node*>(f.Decl) : f.Arrow;
      // A C function has an arrow with identity 0 and so no file to compare. It is accepted before
      // FileOf is asked, whichever file it came from.
      const bool cfn = f.Arrow != nullptr && f.Arrow->NodeID() == 0;
      if (cfn || ast::FileOf(n->NodeID()) == entry) out.push_back(f.EmitName);
    }
    return out;
  }
  // The byte offset of the first match, as closure and adapter names contain it. The text passed
  // must therefore be long enough to match first at the wanted place.
  std::string at(std::string_view text) const { return std::to_string(source.find(text)); }
  std::string fileID() const { return std::to_string(ast::FileOf(ctx->Entry->NodeID())); }
};

// Compiles one in-memory file as main.osk, with the packages taken from the source tree on disk.
// Any diagnostic fails the test, so the sources given here have to check without one.
Program compile(std::string source, transform::EntryKind kind = transform::EntryLibrary) {
  driver::Compiled c = driver::CompileProgram(std::make_shared<MapFS>(MapFS{{"main.osk", source}}),
                                              "main.osk", kind, {}, false, "wasm", "wasm32",
                                              std::string(OSK_SOURCE_DIR) + "/packages");
  EXPECT_TRUE(c.Result.has_value());
  EXPECT_FALSE(c.Err.has_value()) << c.Err->Message();
  for (const transform::Diagnostic* d : c.Result->Diags) {
    ADD_FAILURE() << d->Op() << ": " << d->Message();
  }
  return Program{c.Result->Ctx, std::move(source)};
}

TEST(EmitNames, OverloadedFunctionsAreNamedBySignature) {
  const Program p = compile(
      "fn add(a: i32, b: i32) i32 {\n  return a + b\n}\n"
      "fn add(a: f64, b: f64) f64 {\n  return a + b\n}\n"
      "fn main() !u8 {\n  con x = add(1, 2)\n  con y = add(1.5, 2.5)\n  return Ok(0)\n}\n",
      transform::EntryProgram);
  const std::vector<ast::ValueDecl*> adds = p.decls("add");
  ASSERT_EQ(adds.size(), 2u);
  // The suffix joins the parameter types with "_" and adds the return type after "__r_". This is
  // what keeps two functions with one name apart.
  EXPECT_EQ(FreeFnSignatureSuffix(adds[0]), "i32_i32__r_i32");
  EXPECT_EQ(FreeFnSignatureSuffix(adds[1]), "f64_f64__r_f64");
  const RuntimeModule m = Build(*p.ctx);
  // The hash digits are fixed vectors: a change to the suffix text or to the hashing shows up here
  // as a different name.
  EXPECT_EQ(p.entryFuncs(m),
            (std::vector<std::string>{"add__166507482b3f9ebb", "add__c01278fe54be1cdd", "main"}));
}

TEST(EmitNames, HashesStartFromTheirOwnBasis) {
  const Program p = compile("export fn plain() i32 {\n  return 1\n}\n");
  const RuntimeModule m = Build(*p.ctx);
  ast::ValueDecl* plain = p.decls("plain").front();
  // A name that needs no telling apart is emitted bare, although NameOf on the same declaration
  // adds a hash.
  EXPECT_EQ(p.entryFuncs(m), std::vector<std::string>{"plain"});
  // Not overloaded, no receiver, no arguments: the hash is the start value, and NameOf still
  // hashes.
  EXPECT_EQ(m.NameOf(plain, intern::Index{}, intern::SeqIndex{}, p.ctx->Pool),
            "plain__14650fb0739d0383");
  EXPECT_EQ(MonomorphName(plain, intern::Index{}, intern::SeqIndex{}, p.ctx->Pool, ""),
            "plain__14650fb0739d0383");
}

TEST(EmitNames, SignatureSuffixes) {
  // The text is only parsed, never checked, so types such as Point, E or K need no declaration.
  parser::Result parsed = parser::Parse(
      "fn a(p: *Point, xs: [3]i32, n: Vec(i32)) bool {}\n"
      "fn b() {}\n"
      "fn c(x: i32) ?Point {}\n"
      "fn d() E!*Point {}\n"
      "fn e() Map(K, *i32, V) {}\n"
      "fn f() *Point {}\n");
  std::map<std::string, std::string> got;
  for (ast::Decl d : parsed.File->Decls) {
    auto* fd = ast::As<ast::FnDecl>(d);
    ASSERT_NE(fd, nullptr);
    // The suffix reads the declaration's arrow: build the binding the desugaring makes.
    auto* arrow = ast::NewNode<ast::ArrowExpr>(*parsed.Arena, fd->Span);
    // The parameters are shared with the parsed function, not copied, and the new nodes live in
    // the same arena, so parsed must outlive their use.
    arrow->Params = fd->Params;
    arrow->Return = fd->Return;
    auto* vd = ast::NewNode<ast::ValueDecl>(*parsed.Arena, fd->Span);
    vd->Name = fd->Name;
    vd->Value = arrow;
    got[std::string(fd->Name)] = FreeFnSignatureSuffix(vd);
  }
  // In a, the array parameter contributes a bare "_", so "Point", "_" and "Vec" join to
  // "Point___Vec". Optionals and error unions are marked "opt_" and "eu_". In f the pointer return
  // adds nothing, which leaves "0" as for b, a function with no types at all.
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"a", "Point___Vec__r_bool"},
                                                     {"b", "0"},
                                                     {"c", "i32__r_opt_Point"},
                                                     {"d", "__r_eu_Point"},
                                                     {"e", "__r_Map_K_V"},
                                                     {"f", "0"}}));
}

TEST(EmitNames, MethodsOverloadPerReceiverTypeName) {
  const Program p = compile(
      "struct Point {\n  pub x: i32,\n}\n"
      "struct Line {\n  pub x: i32,\n}\n"
      "fn (p: Point) len() i32 {\n  return p.x\n}\n"
      "fn (l: Line) len() i32 {\n  return l.x\n}\n"
      "fn (p: Point) scaled(k: i32) i32 {\n  return p.x * k\n}\n"
      "fn (p: Point) scaled(k: f64) f64 {\n  return k\n}\n");
  const RuntimeModule m = Build(*p.ctx);
  const intern::Pool& pool = p.ctx->Pool;
  // The name with an empty suffix, which is what a method that is not overloaded must get.
  auto plainName = [&](ast::ValueDecl* d) {
    return MonomorphName(d, intern::Index{}, intern::SeqIndex{}, pool, "");
  };
  for (ast::ValueDecl* len : p.decls("len")) {
    // There are two len methods, but on different receiver types, so neither counts as overloaded.
    EXPECT_EQ(m.NameOf(len, intern::Index{}, intern::SeqIndex{}, pool), plainName(len));
  }
  const std::vector<ast::ValueDecl*> scaled = p.decls("scaled");
  ASSERT_EQ(scaled.size(), 2u);
  // scaled is overloaded on one receiver type and gets a suffix. It lists only the parameter and
  // return types, not the receiver.
  EXPECT_EQ(m.NameOf(scaled[0], intern::Index{}, intern::SeqIndex{}, pool),
            MonomorphName(scaled[0], intern::Index{}, intern::SeqIndex{}, pool, "i32__r_i32"));
  // The receiver's name, file and position are in the hash: the two len methods differ.
  const std::vector<ast::ValueDecl*> lens = p.decls("len");
  EXPECT_NE(plainName(lens[0]), plainName(lens[1]));
}

TEST(RuntimeModule, GroupsInEmissionOrder) {
  const std::string src =
      "c_fn counter(n: i32) i32 {\n  return n\n}\n"
      "c_fn declared(n: i32)\n"
      "fn twice(known n: i32, x: i32) i32 {\n  return x * n\n}\n"
      "fn never(known n: i32) i32 {\n  return n\n}\n"
      "fn unused() i32 {\n  return 1\n}\n"
      "fn inc(x: i32) i32 {\n  return x + 1\n}\n"
      "export fn outer(a: i32) i32 {\n"
      "  fn inner() i32 {\n    return 2\n  }\n"
      "  con add = (x: i32) i32 => x + a\n"
      "  con f: fn(i32) i32 = inc\n"
      "  return add(1) + twice(2, a) + twice(3, a) + inner() + f(1)\n"
      "}\n";
  const Program p = compile(src);
  const RuntimeModule m = Build(*p.ctx);
  const std::vector<std::string> got = p.entryFuncs(m);
  // Two instances of twice, inc, outer, two closures, counter and the adapter for inc. The rest
  // emit nothing: declared has no body, never gets no known argument, and unused is neither called
  // nor exported.
  ASSERT_EQ(got.size(), 8u) << ::testing::PrintToString(got);
  // Only the shape of the hash is checked here, 16 hex digits.
  const std::regex instance("twice__[0-9a-f]{16}");
  EXPECT_TRUE(std::regex_match(got[0], instance)) << got[0];
  EXPECT_TRUE(std::regex_match(got[1], instance)) << got[1];
  // Instances come first and are ordered by emit name, not by the order of the calls.
  EXPECT_LT(got[0], got[1]);
  const std::string fid = p.fileID();
  // A nested function is a closure too (it has a closure record); closures come in the order of
  // their arrows' identities, and the desugared arrow of `fn inner` was made after the parse.
  EXPECT_EQ(
      std::vector<std::string>(got.begin() + 2, got.end()),
      (std::vector<std::string>{"inc", "outer", "closure_" + fid + "_" + p.at("(x: i32) i32 =>"),
                                "closure_" + fid + "_" + p.at("fn inner"), "counter",
                                "inc$fnval_" + fid + "_" + p.at("fn inc")}));
  for (const Func& f : m.Funcs) {
    if (f.EmitName == "counter") {
      // entryFuncs relies on this pair: identity 0 marks the C function, and with no declaration
      // it falls back to the arrow.
      EXPECT_EQ(f.Arrow->NodeID(), 0u);
      EXPECT_EQ(f.Decl, nullptr);
    }
    if (f.EmitName.starts_with("inc$fnval_")) {
      // The adapter exists because inc is also used as a value, in the binding f. It points to the
      // function it wraps, which is emitted under its own name too.
      EXPECT_EQ(f.AdapterFor, f.Decl);
    }
    if (f.EmitName.starts_with("twice__")) {
      EXPECT_NE(f.Instance, nullptr);
    }
    if (f.EmitName.starts_with("closure_")) {
      EXPECT_NE(f.Closure, nullptr);
    }
  }
}

}  // namespace
}  // namespace osk::module

namespace osk::module {
namespace {

TEST(RuntimeModule, ClosuresInsideInstancesAreNamedByTheirCaptures) {
  const Program p = compile(
      "fn mk(known n: i32, x: i32) i32 {\n"
      "  con f = (y: i32) i32 => y + x + n\n"
      "  return f(1)\n"
      "}\n"
      "fn Box(known T: type) type {\n"
      "  return struct {\n"
      "    pub v: T,\n"
      "  }\n"
      "}\n"
      "export fn use(a: i32) i32 {\n"
      "  con b = Box(i32){ v: a }\n"
      "  return mk(1, a) + mk(2, b.v)\n"
      "}\n");
  const RuntimeModule m = Build(*p.ctx);
  // A closure made inside an instance has the usual file and position, then "@" and a part that
  // depends on its captures.
  const std::string prefix = "closure_" + p.fileID() + "_" + p.at("(y: i32)") + "@";
  std::vector<std::string> closures;
  for (const Func& f : m.Funcs) {
    // A type constructor is evaluated at compile time only.
    EXPECT_FALSE(f.EmitName.starts_with("Box")) << f.EmitName;
    if (f.Closure == nullptr) continue;
    closures.push_back(f.EmitName);
    EXPECT_TRUE(f.EmitName.starts_with(prefix)) << f.EmitName;
    // Such a closure belongs to its instance as well, so both pointers are set.
    EXPECT_NE(f.Instance, nullptr);
  }
  // The known argument is part of the captured tuple: one closure per instance.
  ASSERT_EQ(closures.size(), 2u);
  // n is 1 in one instance and 2 in the other, which gives two different names; they come in
  // ascending order.
  EXPECT_LT(closures[0], closures[1]);
}

TEST(RuntimeModule, TheSameProgramGetsTheSameModule) {
  // Instances and closures live in maps keyed by addresses, which differ between two compiles.
  const std::string src =
      "fn mk(known n: i32, x: i32) i32 {\n"
      "  con f = (y: i32) i32 => y + x + n\n"
      "  return f(1)\n"
      "}\n"
      "fn id(known T: type, x: T) T {\n  return x\n}\n"
      "export fn use(a: i32) i32 {\n"
      "  return mk(1, a) + mk(2, a) + mk(3, a) + mk(4, a) + mk(5, a) + id(i32, a)\n"
      "}\n"
      "export fn more(a: i64, b: u8, c: bool) i64 {\n"
      "  con x = id(u8, b)\n"
      "  con y = id(bool, c)\n"
      "  return id(i64, a)\n"
      "}\n";
  auto names = [&] {
    // Each call compiles from scratch, so the nodes get new addresses while the source stays the
    // same.
    const Program p = compile(src);
    std::vector<std::string> out;
    for (const Func& f : Build(*p.ctx).Funcs) out.push_back(f.EmitName);
    return out;
  };
  const std::vector<std::string> first = names();
  // Five instances of mk with a closure in each, four instances of id and two exported functions
  // make 16 entries, enough for an order that depended on addresses to show.
  EXPECT_GE(first.size(), 15u);
  // Compares names and order; the repeats give an unstable order more chances to differ.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(names(), first);
}

}  // namespace
}  // namespace osk::module
