/*
 * Checks the questions that the transform stage asks about a program: constant values of C enums,
 * tags of error sets, what an import names, the methods and printed name of a type, payloads,
 * range bounds and "declared here" notes. A test builds a small syntax tree by hand, registers its
 * files and symbols in a context, interns the types it needs in that context's pool, and compares
 * the answers with literal values. The parser takes no part, so a test must itself fill whatever
 * table a query reads, such as the import map or the identities of declarations. Answers that
 * depend on order are set up so that the order of files and the order of identities disagree.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ast/tree.h"
#include "transform/context.h"
#include "transform/queries.h"
#include "tree_builder.h"

namespace osk::transform {
namespace {

using intern::Index;
using osk::testing::FatalMessage;

// Googletest makes a new fixture object for each test, so the trees, the context and the interned
// types of one test do not reach another.
class QueryTest : public ::testing::Test {
 public:
  testing::TreeBuilder tb;
  // The order of these members matters, as they are initialized from top to bottom: the builder
  // makes entry, entry goes into the context, and pool refers to a part of that context.
  ast::File* entry = tb.file();
  std::shared_ptr<Context> ctx = NewContext(entry, nullptr);
  intern::Pool& pool = ctx->Pool;

  // The empty second field is the C name. The same kind with a C name is a different type, so
  // these are the plain primitives of the language.
  Index prim(intern::PrimKind k) { return pool.Intern(intern::PrimitiveType{k, ""}); }
  Index i32() { return prim(intern::PrimI32); }
  // The origin ties the type to the declaration node d, not to its name, which is what lets
  // queries go from a type back to its declaration.
  Index declaredStruct(ast::ValueDecl* d, std::vector<intern::FieldEntry> fields = {}) {
    return pool.Intern(intern::StructType{{intern::OriginDeclared, d}, std::move(fields)});
  }
  // The value is kept as source text, so a test can hand a query hexadecimal digits or text that
  // is no number at all.
  Index intV(std::string lit) { return pool.Intern(intern::IntValue{i32(), std::move(lit)}); }
  Index boolV(bool v) { return pool.Intern(intern::BoolValue{v}); }

  // Appends a file to the program under a key path and stamps it.
  ast::File* addFile(std::string path, std::initializer_list<ast::Decl> decls) {
    ast::File* f = tb.file(decls);
    // The new file goes behind those already listed, and that order decides which of two
    // declarations of one name is found. It has to be listed before EnsureNodeIDs runs, so that
    // its nodes are stamped with the rest.
    ctx->Files.push_back(f);
    ctx->FilePaths[f] = path;
    ctx->EnsureNodeIDs();
    return f;
  }
};

TEST_F(QueryTest, CEnumValues) {
  auto* decl = tb.node<ast::CEnumDecl>();
  auto* minus5 = tb.node<ast::UnaryExpr>();
  minus5->Op = token::Kind::Minus;
  minus5->Operand = tb.intLit("5");
  // Minus in front of a literal gives a value, as D shows, but minus in front of a name is not
  // evaluated, even where the name is that of a member.
  auto* minusName = tb.node<ast::UnaryExpr>();
  minusName->Op = token::Kind::Minus;
  minusName->Operand = tb.ident("K");
  struct Member {
    std::string_view name;
    ast::Expr value;
  };
  const std::vector<Member> members = {
      {"A", nullptr},
      {"B", tb.intLit("0x10")},
      {"C", nullptr},
      {"D", minus5},
      {"E", tb.ident("B")},                      // a name: the counter goes on
      {"F", tb.intLit("99999999999999999999")},  // does not fit: the counter goes on
      {"G", minusName},                          // minus of a name: the counter goes on
      {"H", tb.intLit("1_000")},
      {"B", tb.intLit("7")},  // a later member of a name replaces the earlier
  };
  std::vector<ast::CEnumVariant> vs(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    vs[i].Name = members[i].name;
    vs[i].Value = members[i].value;
  }
  // The list is made in the tree's arena from the local vector, in the order of members, which the
  // counter depends on.
  decl->Variants = ast::MakeList<ast::CEnumVariant>(tb.arena, vs);

  const auto values = CEnumValues(decl);
  // The counter starts at 0 for A. B sets it to 16, so C is 17; D sets it to -5, and E, F and G,
  // whose values cannot be used, count on to -4, -3 and -2. H reads 1_000 as 1000. The last B then
  // replaces 16 by 7, while C keeps the 17 it got from the first.
  const std::unordered_map<std::string, std::int64_t> want = {
      {"A", 0}, {"B", 7}, {"C", 17}, {"D", -5}, {"E", -4}, {"F", -3}, {"G", -2}, {"H", 1000}};
  EXPECT_EQ(values, want);
  EXPECT_TRUE(CEnumValues(nullptr).empty());
}

// Holds three error sets and one ordinary enum over two files. A tag is the base of its set plus
// the position of the member, and the bases are running totals of the member counts in the order
// of identities.
class ErrorTableTest : public QueryTest {
 public:
  ast::ValueDecl* small = tb.decl("Small", tb.errorSet({"a", "b"}, {"first", ""}));
  // Messages go with members by position, and the list may be shorter: d gets "fourth", while e
  // has no entry and ends up with an empty message.
  ast::ValueDecl* big = tb.decl("Big", tb.errorSet({"c", "d", "e"}, {"", "fourth"}));
  // Unlike the other two sets, this one passes true and has a member with the declaration's own
  // name. It is the one set here that is also found by an empty member name.
  ast::ValueDecl* oops = tb.decl("Oops", tb.errorSet({"Oops"}, {}, true));
  // An enum that is no error set, which the table must leave out.
  ast::ValueDecl* plain = tb.decl("Plain", tb.node<ast::EnumExpr>());

  void SetUp() override {
    // Files order puts Big first; identities put Small first.
    tb.setDecls(entry, {big, plain});
    addFile("errs.osk", {small, oops});
    // With these identities Small takes tags 0 and 1, Big takes 2 to 4 and Oops takes 5. In the
    // order of files Big would have started at 0.
    small->Identity.ID = 1;
    big->Identity.ID = 2;
    oops->Identity.ID = 3;
  }
  // The variant list stays empty, so the error queries can only get their answers from the
  // declaration in the origin.
  Index enumOf(ast::ValueDecl* d) {
    return pool.Intern(intern::EnumType{{intern::OriginDeclared, d}, {}});
  }
};

TEST_F(ErrorTableTest, TagsFollowIdentitiesAcrossFiles) {
  const ErrorTable& t = ctx->ErrorTable();
  EXPECT_EQ(t.Base.at(small), 0);
  EXPECT_EQ(t.Base.at(big), 2);
  EXPECT_EQ(t.Base.at(oops), 5);
  EXPECT_EQ(t.IsError.size(), 3u);
  EXPECT_FALSE(t.IsError.contains(plain));
  // A message stands at the index of its tag: "first" at 0 for Small.a, and "fourth" at 3 for
  // Big.d, which is base 2 plus position 1.
  EXPECT_EQ(t.Messages, (std::vector<std::string>{"first", "", "", "fourth", "", ""}));
  EXPECT_EQ(&ctx->ErrorTable(), &t);  // cached while nothing changes
}

TEST_F(ErrorTableTest, MemberTags) {
  struct Case {
    std::string decl, member;
    // Optional, because 0 is a real tag, that of Small.a, and must not be mistaken for a member
    // that was not found.
    std::optional<std::int64_t> tag;
  };
  // Big.e is base 2 plus position 2, so 4. An unknown set, an unknown member and a plain enum give
  // no tag, and so does an empty member name for Small.
  const Case cases[] = {
      {"Small", "a", 0},
      {"Small", "b", 1},
      {"Big", "e", 4},
      {"Oops", "Oops", 5},
      {"Oops", "", 5},
      {"Small", "", std::nullopt},
      {"Big", "zz", std::nullopt},
      {"Nope", "a", std::nullopt},
      {"Plain", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decl + "." + c.member);
    EXPECT_EQ(ctx->ErrorMemberTag(c.decl, c.member), c.tag);
  }
}

TEST_F(ErrorTableTest, QueriesShareOneTableUntilDeclarationsChange) {
  // The address stands for the identity of the table: as long as it stays the same, the queries in
  // between have not built another.
  const ErrorTable* table = &ctx->ErrorTable();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ctx->ErrorMemberTag("Big", "d"), 3);
    EXPECT_EQ(ctx->ErrorBase(enumOf(oops)), 5);
  }
  EXPECT_EQ(&ctx->ErrorTable(), table);

  // A later file declaring a name again: the first in the order of Files is the one named.
  ast::ValueDecl* again = tb.decl("Small", tb.errorSet({"z"}));
  addFile("again.osk", {again});
  // The identity comes after that of Oops, so the tags of the older sets do not move.
  again->Identity.ID = 4;
  // The lookup by name stops at the first Small, the one in errs.osk, and does not go on to the
  // later one when the member is missing there.
  EXPECT_EQ(ctx->ErrorMemberTag("Small", "z"), std::nullopt);
  EXPECT_EQ(ctx->ErrorMemberTag("Small", "b"), 1);
  const ErrorTable* rebuilt = &ctx->ErrorTable();
  EXPECT_NE(rebuilt, table);
  // The later Small still has its place in the table, which is keyed by declaration: 2 + 3 + 1
  // members come before it, so its base is 6.
  EXPECT_EQ(rebuilt->Base.at(again), 6);
  EXPECT_EQ(&ctx->ErrorTable(), rebuilt);
}

TEST_F(ErrorTableTest, ErrorTypes) {
  const Index bigT = enumOf(big);
  const Index plainT = enumOf(plain);
  const Index err = prim(intern::PrimError);
  // A concrete error type is an enum whose declaration is an error set, an open one is the
  // primitive error, and errorish covers both.
  EXPECT_TRUE(ctx->IsConcreteErrorType(bigT));
  EXPECT_FALSE(ctx->IsConcreteErrorType(plainT));
  EXPECT_FALSE(ctx->IsConcreteErrorType(err));
  EXPECT_TRUE(ctx->IsOpenError(err));
  EXPECT_FALSE(ctx->IsOpenError(bigT));
  // The unresolved index is a plain no here, whereas IsConcreteErrorType looks it up in the pool
  // and ends in a fatal error, so callers of the latter must check first.
  EXPECT_FALSE(ctx->IsOpenError(intern::IndexUnresolved));
  EXPECT_TRUE(ctx->IsErrorish(err));
  EXPECT_TRUE(ctx->IsErrorish(bigT));
  EXPECT_FALSE(ctx->IsErrorish(i32()));
  EXPECT_EQ(ctx->ErrorBase(bigT), 2);
  EXPECT_EQ(ctx->ErrorBase(plainT), std::nullopt);
  EXPECT_EQ(FatalMessage([&] { ctx->IsConcreteErrorType(intern::IndexUnresolved); }),
            "intern: Get on IndexUnresolved");
}

TEST_F(ErrorTableTest, RebuiltWhenErrorDeclarationsChange) {
  EXPECT_EQ(ctx->ErrorMemberTag("Big", "c"), 2);

  // A new file with an error set: the table follows.
  ast::ValueDecl* late = tb.decl("Late", tb.errorSet({"x"}));
  addFile("late.osk", {late});
  late->Identity.ID = 4;
  // Six members with lower identities come first, so the only member of Late gets tag 6.
  EXPECT_EQ(ctx->ErrorMemberTag("Late", "x"), 6);

  // A declaration replaced in place is not found until the clear of the old one: never a
  // stale or default tag.
  ast::ValueDecl* renamed = tb.decl("Renamed", tb.errorSet({"y", "z"}));
  renamed->Identity.ID = 5;
  // Slot 0 held Big. The number of files and of declarations stays the same, so nothing but the
  // content of the list shows the change.
  entry->Decls[0] = renamed;
  EXPECT_EQ(ctx->ErrorMemberTag("Renamed", "y"), std::nullopt);
  // The clear names the declaration that went away, not the one that took its place.
  ClearEntries(*ctx, ClearSet{.Nodes = {big}});
  // Without Big the later sets move down: Small has 0 and 1, Oops 2, Late 3, and Renamed starts at
  // 4, which makes z 5.
  EXPECT_EQ(ctx->ErrorMemberTag("Renamed", "z"), 5);
  EXPECT_EQ(ctx->ErrorMemberTag("Big", "c"), std::nullopt);
  // The enum type of Big can still be interned, but its declaration is no longer in the table, so
  // there is no base rather than an old one.
  EXPECT_EQ(ctx->ErrorBase(enumOf(big)), std::nullopt);
}

TEST_F(QueryTest, ResolveImportedValueDecl) {
  ast::ValueDecl* foo = tb.decl("Foo");  // not exported: found all the same
  ast::File* lib = addFile("lib.osk", {foo});
  // Imports Foo under the local name F. The query takes the name as the imported file declares it,
  // so F finds nothing.
  ast::ImportDecl* imp = tb.import("./lib", {{"Foo", "F"}});
  ctx->Imports[imp] = lib;
  EXPECT_EQ(ResolveImportedValueDecl(*ctx, imp, "Foo"), foo);
  EXPECT_EQ(ResolveImportedValueDecl(*ctx, imp, "F"), nullptr);
  // This import was not entered in Imports, so it leads to no file and the answer is null.
  EXPECT_EQ(ResolveImportedValueDecl(*ctx, tb.import("./none", {{"Foo", ""}}), "Foo"), nullptr);
}

TEST_F(QueryTest, ResolveImportedValueDeclFollowsAtMost16ReExports) {
  // A chain of files, each re-exporting X from the next; the last declares it.
  auto chain = [&](int files) {
    ast::ValueDecl* x = tb.decl("X");
    // The number of files is part of the path, so the two chains built in this test do not share a
    // key.
    ast::File* next = addFile("end" + std::to_string(files) + ".osk", {x});
    ast::ImportDecl* head = nullptr;
    // Builds backward from the declaring file: each new file holds an import that leads to the
    // file made before it. For 17 files the loop runs 16 times, which gives 16 re-exports behind
    // the first import.
    for (int i = 1; i < files; ++i) {
      head = tb.import("./next", {{"X", ""}});
      ctx->Imports[head] = next;
      next = addFile("c" + std::to_string(files) + "_" + std::to_string(i) + ".osk", {head});
    }
    ast::ImportDecl* first = tb.import("./first", {{"X", ""}});
    ctx->Imports[first] = next;
    return std::pair{first, x};
  };
  auto [ok, x] = chain(17);
  EXPECT_EQ(ResolveImportedValueDecl(*ctx, ok, "X"), x);
  // One file more makes 17 re-exports, one past the limit, and the declaration at the end is no
  // longer found.
  auto [tooDeep, y] = chain(18);
  EXPECT_EQ(ResolveImportedValueDecl(*ctx, tooDeep, "X"), nullptr);
}

TEST_F(QueryTest, ResolveImportedValueDeclThroughCyclicImportsEnds) {
  // A file that imports the missing X from itself several times: every chain fails, and each
  // import is walked once per depth rather than once per path (4^17 paths).
  ast::File* self = addFile("self.osk", {});
  std::vector<ast::Decl> imports;
  for (int i = 0; i < 4; ++i) {
    ast::ImportDecl* imp = tb.import("./self", {{"X", ""}});
    ctx->Imports[imp] = self;
    imports.push_back(imp);
  }
  // The file must exist before its imports can be mapped to it, so it is registered empty and gets
  // its declarations only now.
  self->Decls = ast::MakeList<ast::Decl>(tb.arena, imports);
  ast::ImportDecl* entryImport = tb.import("./self", {{"X", ""}});
  ctx->Imports[entryImport] = self;
  EXPECT_EQ(ResolveImportedValueDecl(*ctx, entryImport, "X"), nullptr);
}

TEST_F(QueryTest, ResolveImportedValueDeclThroughAPackageExportList) {
  auto* exports = tb.node<ast::ExportListDecl>();
  ast::ExportName name;
  // The root file declares no Hidden itself. It only lists the name, so the declaration has to be
  // found in another file of the package.
  name.Name = "Hidden";
  exports->Names = ast::MakeList<ast::ExportName>(tb.arena, std::vector{name});
  ast::File* root = addFile("pkg:1.0:package.osk", {exports});
  ast::ValueDecl* otherVersion = tb.decl("Hidden");
  // Exported and in a file that comes before impl.osk, so this one would be found if the version
  // of the package were not compared.
  otherVersion->Exported = true;
  ast::File* old = addFile("pkg:0.9:impl.osk", {otherVersion});
  // Stands before the exported declaration in the same file, so a search that did not look at
  // Exported would stop here.
  ast::ValueDecl* unexported = tb.decl("Hidden");
  ast::ValueDecl* hidden = tb.decl("Hidden");
  hidden->Exported = true;
  ast::File* impl = addFile("pkg:1.0:impl.osk", {unexported, hidden});
  auto pkg = std::make_shared<FilePackageRef>(FilePackageRef{nullptr, "pkg", "1.0"});
  ctx->FilePackage[root] = pkg;
  ctx->FilePackage[impl] = pkg;
  ctx->FilePackage[old] = std::make_shared<FilePackageRef>(FilePackageRef{nullptr, "pkg", "0.9"});

  ast::ImportDecl* imp = tb.import("pkg", {{"Hidden", ""}});
  ctx->Imports[imp] = root;
  EXPECT_EQ(ResolveImportedValueDecl(*ctx, imp, "Hidden"), hidden);
  // A name that the export list does not hold is not found.
  EXPECT_EQ(ResolveImportedValueDecl(*ctx, imp, "Unlisted"), nullptr);
  // A project file's export list does not reach other files.
  ctx->FilePackage.erase(root);
  // Without its package entry the root counts as a project file, and the same list no longer leads
  // to impl.osk.
  EXPECT_EQ(ResolveImportedValueDecl(*ctx, imp, "Hidden"), nullptr);
}

TEST_F(QueryTest, TypeSourceName) {
  ast::ValueDecl* foo = tb.decl("Foo");
  ast::ValueDecl* list = tb.decl("List");
  ast::ValueDecl* shape = tb.decl("Shape");
  const Index fooT = declaredStruct(foo);
  const Index structural =
      pool.Intern(intern::StructType{{intern::OriginStructural}, {{"a", false, i32()}}});
  // An instance has no declaration of its own in the third slot of the origin; its name comes from
  // the generic declaration, List, without the arguments.
  const Index listOfI32 = pool.Intern(
      intern::EnumType{{intern::OriginInstance, nullptr, list, pool.SeqIntern({i32()})}, {}});
  const Index u8 = prim(intern::PrimU8);
  struct Case {
    std::string what;
    Index t;
    std::string want;
  };
  // Plain and C pointers are looked through, two levels deep in the first pointer case. An array
  // pointer keeps its prefix and mutability, but if the element has no name the whole answer is
  // empty, not a bare prefix. An instance gives the name of its generic for an enum, yet nothing
  // for an interface.
  const Case cases[] = {
      {"unresolved", intern::IndexUnresolved, ""},
      {"pointer to pointer to struct",
       pool.Intern(intern::PointerType{pool.Intern(intern::PointerType{fooT, false}), true}),
       "Foo"},
      {"C pointer", pool.Intern(intern::CPointerType{fooT}), "Foo"},
      {"const array pointer to u8", pool.Intern(intern::ArrayPointerType{u8, true}), "[*con]u8"},
      {"mut array pointer to struct", pool.Intern(intern::ArrayPointerType{fooT, false}),
       "[*mut]Foo"},
      {"array pointer to structural", pool.Intern(intern::ArrayPointerType{structural, true}), ""},
      {"instance", listOfI32, "List"},
      {"structural struct", structural, ""},
      {"declared interface",
       pool.Intern(intern::InterfaceType{{intern::OriginDeclared, shape}, {}}), "Shape"},
      {"instance interface",
       pool.Intern(intern::InterfaceType{{intern::OriginInstance, nullptr, shape}, {}}), ""},
      {"void", prim(intern::PrimVoid), "void"},
      {"error", prim(intern::PrimError), "error"},
      {"tuple", pool.Intern(intern::TupleType{pool.SeqIntern({i32(), u8})}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TypeSourceName(pool, c.t), c.want);
  }
}

TEST_F(QueryTest, MethodsOfGathersEachMethodOnce) {
  ast::ValueDecl* fooDecl = tb.decl("Foo");
  const Index foo = declaredStruct(fooDecl);
  // The receivers Foo, a pointer to Foo and an application of Foo all belong to the type Foo.
  auto* ptrFoo = tb.node<ast::PointerType>();
  ptrFoo->Element = tb.ident("Foo");
  auto* generic = tb.node<ast::CallExpr>();
  generic->Callee = tb.ident("Foo");
  ast::ValueDecl* zed = tb.method("zed", tb.ident("Foo"));
  ast::ValueDecl* area = tb.method("area", ptrFoo);
  ast::ValueDecl* gen = tb.method("gen", generic);
  ast::ValueDecl* other = tb.method("other", tb.ident("Bar"));
  ast::ValueDecl* untyped = tb.method("untyped", nullptr);
  ast::ValueDecl* notArrow = tb.decl("value", tb.intLit("1"));

  Scope* fileScope = ctx->NewScope(nullptr);
  // Bar's method, the one without a receiver and the plain value are entered as well, so MethodsOf
  // itself has to sort them out.
  for (ast::ValueDecl* d : {zed, area, other, untyped, notArrow})
    fileScope->DefineMethod(d->Name, d);
  ctx->Symbols.Scopes[entry] = fileScope;
  Scope* methodScope = ctx->NewScope(nullptr);
  methodScope->DefineMethod("area", area);
  methodScope->DefineMethod("gen", gen);
  ctx->MethodScopes[entry] = methodScope;
  Symbol* sym = ctx->NewSymbol(Symbol{.Name = "Foo", .Kind = SymImport});
  // The third source of methods, beside the file scope and the method scope. area is in all three
  // and twice in this list, and must still come back once.
  ctx->FlavorMethods[sym] = {area, gen, area};

  // The expected list is in name order, although the file scope got zed before area.
  EXPECT_EQ(MethodsOf(*ctx, foo), (std::vector<ast::ValueDecl*>{area, gen, zed}));
  // A pointer to the type has the same methods as the type.
  EXPECT_EQ(MethodsOf(*ctx, pool.Intern(intern::PointerType{foo, false})),
            (std::vector<ast::ValueDecl*>{area, gen, zed}));
  EXPECT_TRUE(MethodsOf(*ctx, pool.Intern(intern::TupleType{})).empty());
  EXPECT_TRUE(MethodsOf(*ctx, intern::IndexUnresolved).empty());
}

TEST_F(QueryTest, RecvPatternName) {
  auto* ptr = tb.node<ast::PointerType>();
  ptr->Element = tb.ident("T");
  auto* ptrPtr = tb.node<ast::PointerType>();
  ptrPtr->Element = ptr;
  auto* app = tb.node<ast::CallExpr>();
  app->Callee = tb.ident("List");
  auto* field = tb.node<ast::FieldExpr>();
  // Has the same name as the identifier above, so an answer that merely read the Name of the node
  // would show up as "T" instead of the empty string.
  field->Name = "T";
  EXPECT_EQ(RecvPatternName(tb.ident("T")), "T");
  EXPECT_EQ(RecvPatternName(ptr), "T");
  EXPECT_EQ(RecvPatternName(ptrPtr), "");  // one pointer level only
  EXPECT_EQ(RecvPatternName(app), "List");
  EXPECT_EQ(RecvPatternName(field), "");
  EXPECT_EQ(RecvPatternName(nullptr), "");
}

TEST_F(QueryTest, Payloads) {
  ast::ValueDecl* optional = tb.decl("Optional");
  ast::ValueDecl* result = tb.decl("Result");
  // The two generics are recognized by these declaration pointers. The instance of Maybe below has
  // the same variants as an Optional and still has no success payload.
  ctx->WellKnown.Optional = optional;
  ctx->WellKnown.Result = result;
  const Index e = pool.Intern(intern::EnumType{{intern::OriginDeclared, tb.decl("E")}, {}});
  // Instances are told apart by callee and arguments; their variants are filled in after.
  auto instance = [&](ast::ValueDecl* callee, std::vector<Index> args,
                      std::vector<intern::VariantEntry> variants) {
    const Index t = pool.Intern(
        intern::EnumType{{intern::OriginInstance, nullptr, callee, pool.SeqIntern(args)}, {}});
    pool.MutableVariants(t) = std::move(variants);
    return t;
  };
  const Index u8 = prim(intern::PrimU8);
  const Index opt = instance(optional, {i32()}, {{"Some", {i32()}}, {"None", {}}});
  const Index res = instance(result, {e, i32()}, {{"Ok", {i32()}}, {"Err", {e}}});
  // Two payloads in Ok leave no single one to return, so the answer is unresolved. The arguments
  // are u8 so that this instance does not intern to the same type as res.
  const Index pair = instance(result, {u8, u8}, {{"Ok", {i32(), i32()}}, {"Err", {}}});
  const Index other = instance(tb.decl("Maybe"), {i32()}, {{"Some", {i32()}}, {"None", {}}});

  EXPECT_EQ(FailurePayload(ctx.get(), res), e);
  EXPECT_EQ(SuccessPayload(ctx.get(), res), i32());
  // The None of an Optional carries nothing, so there is a success payload but no failure payload.
  EXPECT_EQ(FailurePayload(ctx.get(), opt), intern::IndexUnresolved);
  EXPECT_EQ(SuccessPayload(ctx.get(), opt), i32());
  EXPECT_EQ(SuccessPayload(ctx.get(), pair), intern::IndexUnresolved);
  EXPECT_EQ(SuccessPayload(ctx.get(), other), intern::IndexUnresolved);
  // A null context and an unresolved type are both accepted and give the unresolved index.
  EXPECT_EQ(SuccessPayload(nullptr, opt), intern::IndexUnresolved);
  EXPECT_EQ(SuccessPayload(ctx.get(), intern::IndexUnresolved), intern::IndexUnresolved);
  EXPECT_TRUE(IsWellKnownResult(ctx.get(), res));
  EXPECT_FALSE(IsWellKnownResult(ctx.get(), opt));
  EXPECT_TRUE(IsSuccessVariant("Some"));
  EXPECT_TRUE(IsSuccessVariant("Ok"));
  EXPECT_FALSE(IsSuccessVariant("ok"));
}

TEST_F(QueryTest, RangeValueBounds) {
  ast::ValueDecl* range = tb.decl("Range");
  const std::vector<intern::FieldEntry> fields = {
      {"start", false, i32()}, {"end", false, i32()}, {"inclusive", false, prim(intern::PrimBool)}};
  const Index rangeT = declaredStruct(range, fields);
  const Index plainT = pool.Intern(intern::StructType{{intern::OriginStructural}, fields});
  // The right names in the wrong order, to show that the fields are matched by position as well as
  // by name.
  const Index swappedT = pool.Intern(intern::StructType{
      {intern::OriginStructural}, {{"end", false, i32()}, {"start", false, i32()}}});
  // Values go with fields by position, and there may be fewer of them than the type has fields,
  // which several cases below use.
  auto value = [&](Index type, std::vector<Index> vals) {
    return pool.Intern(intern::StructValue{type, pool.SeqIntern(vals)});
  };
  struct Case {
    std::string what;
    // If set, the struct must come from this very declaration. If null, a struct whose first
    // fields are named start and end will do.
    const ast::ValueDecl* decl;
    Index value;
    std::optional<RangeBounds> want;
  };
  // The bounds are half open, so an inclusive 1 to 5 becomes {1, 6}, and a missing third value
  // counts as exclusive. An inclusive end of 9223372036854775807 is the largest 64-bit signed
  // value; adding one would overflow, so there are no bounds.
  const Case cases[] = {
      {"inclusive", range, value(rangeT, {intV("1"), intV("5"), boolV(true)}), RangeBounds{1, 6}},
      {"exclusive", range, value(rangeT, {intV("1"), intV("5"), boolV(false)}), RangeBounds{1, 5}},
      {"two fields", range, value(rangeT, {intV("-3"), intV("0x10")}), RangeBounds{-3, 16}},
      {"by field names", nullptr, value(plainT, {intV("2"), intV("4")}), RangeBounds{2, 4}},
      {"other declaration", range, value(plainT, {intV("2"), intV("4")}), std::nullopt},
      {"swapped names", nullptr, value(swappedT, {intV("2"), intV("4")}), std::nullopt},
      {"one value", range, value(rangeT, {intV("2")}), std::nullopt},
      {"not integers", range, value(rangeT, {boolV(true), intV("4")}), std::nullopt},
      {"unparsable", range, value(rangeT, {intV("1"), intV("zz")}), std::nullopt},
      {"inclusive end at the top", range,
       value(rangeT, {intV("1"), intV("9223372036854775807"), boolV(true)}), std::nullopt},
      {"not a struct", range, intV("1"), std::nullopt},
      {"unresolved", range, intern::IndexUnresolved, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RangeValueBounds(pool, c.decl, c.value), c.want);
  }
}

class NoteTest : public QueryTest {
 public:
  // Null until place runs, which has to come before a test expects a note to name this file.
  ast::File* defs = nullptr;

  // Registers a file holding decl, so notes name that file.
  void place(ast::ValueDecl* decl) { defs = addFile("defs.osk", {decl}); }
  static void expectNote(const std::optional<RelatedLocation>& note, token::Span span,
                         const ast::File* file) {
    // Guards the dereferences below. A failed ASSERT leaves only this helper, and the test that
    // called it goes on.
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->Span, span);
    EXPECT_EQ(note->Message, "declared here");
    EXPECT_EQ(note->File, file);
  }
};

TEST_F(NoteTest, DeclAndTypeNotes) {
  ast::ValueDecl* foo = tb.decl("Foo", tb.node<ast::StructExpr>(), token::Span{5, 8});
  place(foo);
  expectNote(DeclNameNote(ctx.get(), foo, "declared here"), {5, 8}, defs);
  // Without a context the note is still made from the declaration's span, but it names no file.
  // TypeDeclNote, in contrast, gives no note without a context.
  expectNote(DeclNameNote(nullptr, foo, "declared here"), {5, 8}, nullptr);
  EXPECT_FALSE(DeclNameNote(ctx.get(), nullptr, "declared here"));
  // A declaration without a name span has no place to point at.
  EXPECT_FALSE(DeclNameNote(ctx.get(), tb.decl("NoSpan"), "declared here"));

  const Index fooT = declaredStruct(foo);
  const Index instance = pool.Intern(
      intern::EnumType{{intern::OriginInstance, nullptr, foo, pool.SeqIntern({i32()})}, {}});
  expectNote(TypeDeclNote(ctx.get(), pool.Intern(intern::PointerType{fooT, true}), "declared here"),
             {5, 8}, defs);
  // Pointer kinds may be mixed: the array pointer and the C pointer inside it are both peeled off
  // before the declaration is looked up.
  expectNote(TypeDeclNote(ctx.get(),
                          pool.Intern(intern::ArrayPointerType{
                              pool.Intern(intern::CPointerType{fooT}), false}),
                          "declared here"),
             {5, 8}, defs);
  expectNote(TypeDeclNote(ctx.get(), instance, "declared here"), {5, 8}, defs);
  EXPECT_FALSE(TypeDeclNote(ctx.get(), i32(), "declared here"));
  EXPECT_FALSE(TypeDeclNote(ctx.get(), intern::IndexUnresolved, "declared here"));
  EXPECT_FALSE(TypeDeclNote(nullptr, fooT, "declared here"));
  // A structural type has no declaration, so there is nothing to point to.
  EXPECT_FALSE(TypeDeclNote(
      ctx.get(), pool.Intern(intern::StructType{{intern::OriginStructural}, {}}), "declared here"));
}

TEST_F(NoteTest, BindingNote) {
  auto* named = tb.node<ast::Param>(token::Span{10, 20});
  // The name's span is preferred to that of the whole parameter. The unnamed one has only the
  // whole span, and its note falls back to it.
  named->NameSpan = {10, 11};
  auto* unnamed = tb.node<ast::Param>(token::Span{12, 18});
  ast::ValueDecl* decl = tb.decl("v", nullptr, token::Span{30, 31});
  ast::ValueDecl* spanless = tb.decl("w", nullptr, {});
  spanless->Span = {40, 50};
  auto* ident = tb.node<ast::Ident>(token::Span{60, 61});
  place(decl);
  // Stamps the identifier as belonging to the file of decl, although it is not in that file's
  // tree, so its note names defs. It must come after place, which stamps decl. The parameters get
  // no stamp, and their notes name no file.
  ctx->AssignIDsAnchored(ident, decl);

  expectNote(BindingNote(ctx.get(), named, "declared here"), {10, 11}, nullptr);
  expectNote(BindingNote(ctx.get(), unnamed, "declared here"), {12, 18}, nullptr);
  expectNote(BindingNote(ctx.get(), decl, "declared here"), {30, 31}, defs);
  expectNote(BindingNote(ctx.get(), ident, "declared here"), {60, 61}, defs);
  // A value declaration does not fall back to its whole span {40, 50} as a parameter does; without
  // a name span there is no note.
  EXPECT_FALSE(BindingNote(ctx.get(), spanless, "declared here"));
  EXPECT_FALSE(BindingNote(ctx.get(), tb.ident("empty"), "declared here"));
  EXPECT_FALSE(BindingNote(ctx.get(), nullptr, "declared here"));
}

TEST_F(NoteTest, FieldDeclNote) {
  auto* s = tb.node<ast::StructExpr>();
  std::vector<ast::Field> fields(4);
  fields[0].Name = "x";
  fields[0].NameSpan = {10, 11};
  fields[0].Span = {10, 16};
  fields[1].Name = "y";
  fields[1].Span = {17, 23};
  // Has no span at all, so a note about z must point somewhere else.
  fields[2].Name = "z";
  // A second x with a span of its own: the note has to point to the first, at {10, 11}.
  fields[3].Name = "x";
  fields[3].NameSpan = {90, 91};
  s->Fields = ast::MakeList<ast::Field>(tb.arena, fields);
  ast::ValueDecl* point = tb.decl("Point", s, token::Span{5, 10});
  place(point);
  const intern::OriginKey declared{intern::OriginDeclared, point};
  const intern::OriginKey instance{intern::OriginInstance, nullptr, point};
  const intern::OriginKey none{intern::OriginStructural};

  // The note takes the field's name span, then the whole field's span, then the name of the struct
  // declaration. So x gives {10, 11}, y gives {17, 23}, and both z and a field that does not exist
  // give {5, 10}.
  expectNote(FieldDeclNote(ctx.get(), &declared, "x", "declared here"), {10, 11}, defs);
  expectNote(FieldDeclNote(ctx.get(), &instance, "y", "declared here"), {17, 23}, defs);
  expectNote(FieldDeclNote(ctx.get(), &declared, "z", "declared here"), {5, 10}, defs);
  expectNote(FieldDeclNote(ctx.get(), &declared, "missing", "declared here"), {5, 10}, defs);
  // Without a declaration in the origin, or without an origin, there is not even the struct's name
  // to fall back on.
  EXPECT_FALSE(FieldDeclNote(ctx.get(), &none, "x", "declared here"));
  EXPECT_FALSE(FieldDeclNote(ctx.get(), nullptr, "x", "declared here"));
}

}  // namespace
}  // namespace osk::transform
