// The position index over compiled programs: the node and scope at a cursor, and reference sets
// across files and imports, rendered as path:line:col+length.
#include "transform/query/engine.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ast/tree.h"
#include "base/fs.h"
#include "driver/driver.h"
#include "token/token.h"
#include "transform/context.h"
#include "transform/symbols.h"

namespace osk::query {
namespace {

const std::string kPackages = std::string(OSK_SOURCE_DIR) + "/packages";
constexpr std::string_view kCursor = "@|";

// A workspace of several files: "// --- <path>" starts a file; text before the first is
// main.osk. The cursor marker "@|" is taken out; its file and offset are kept.
struct Fixture {
  std::map<std::string, std::string> files;
  std::string cursorFile;
  std::int64_t cursor = -1;
};

Fixture parseFixture(std::string_view text) {
  Fixture f;
  std::string cur = "main.osk";
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.starts_with("// --- ")) {
      cur = std::string(line.substr(7));
      f.files[cur];
    } else if (end < text.size() || !line.empty()) {
      std::string& body = f.files[cur];
      if (const std::size_t at = line.find(kCursor); at != std::string_view::npos) {
        f.cursorFile = cur;
        f.cursor = static_cast<std::int64_t>(body.size() + at);
        body += std::string(line.substr(0, at)) + std::string(line.substr(at + kCursor.size()));
      } else {
        body += line;
      }
      body += '\n';
    }
    pos = end + 1;
  }
  return f;
}

struct Compiled {
  Fixture fix;
  driver::Result res;
  std::shared_ptr<Engine> eng;

  ast::File* file(std::string_view path) const {
    for (ast::File* f : res.Ctx->Files) {
      if (res.Ctx->FilePaths.at(f) == path) return f;
    }
    return nullptr;
  }
  std::string render(const Reference& r) const {
    const transform::Context& ctx = *res.Ctx;
    const auto fit = ctx.FileByID.find(ast::FileOf(r.ID));
    if (fit == ctx.FileByID.end()) return "?";
    ast::File* f = fit->second;
    token::LineMap lm(std::string(ctx.Sources.at(f).str()));
    const token::LineCol lc = lm.Position(r.Span.Start);
    return ctx.FilePaths.at(f) + ":" + std::to_string(lc.Line) + ":" + std::to_string(lc.Column) +
           "+" + std::to_string(r.Span.End - r.Span.Start);
  }
  std::string render(const std::vector<Reference>& refs) const {
    std::string out;
    for (const Reference& r : refs) out += (out.empty() ? "" : " ") + render(r);
    return out;
  }
  ast::Node* atCursor() const { return eng->NodeAt(file(fix.cursorFile), fix.cursor); }
};

Compiled compile(std::string_view text) {
  Fixture fix = parseFixture(text);
  auto out =
      driver::CompileProgram(std::make_shared<MapFS>(fix.files), "main.osk",
                             transform::EntryLibrary, {}, false, "wasm", "wasm32", kPackages);
  EXPECT_TRUE(out.Result.has_value()) << (out.Err ? out.Err->Message() : "");
  Compiled c{std::move(fix), std::move(*out.Result), nullptr};
  c.eng = NewEngine(c.res.Ctx);
  return c;
}

TEST(NodeAt, InnermostNodeAndItsEdges) {
  Compiled c = compile("con total = @|alpha + 2\ncon alpha = 1\n");
  ast::Node* n = c.atCursor();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->kind, ast::NodeKind::Ident);
  EXPECT_EQ(c.fix.files["main.osk"].substr(n->NodeSpan().Start, 5), "alpha");
  // The offset just past the identifier lies in the enclosing binary expression.
  ast::Node* after = c.eng->NodeAt(c.file("main.osk"), n->NodeSpan().End);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, n);
  EXPECT_EQ(after->kind, ast::NodeKind::BinaryExpr);
  // Past the text: nothing.
  EXPECT_EQ(c.eng->NodeAt(c.file("main.osk"), 1000), nullptr);
}

TEST(NodeAt, NestedNodesWithOneSpanGiveTheLargerIdentity) {
  Compiled c = compile("fn f() {\n  g()\n}\nfn g() {}\n");
  // Every offset's answer beats every other node of the file holding it.
  ast::File* f = c.file("main.osk");
  const std::string src = c.fix.files["main.osk"];
  for (std::int64_t off = 0; off < static_cast<std::int64_t>(src.size()); ++off) {
    ast::Node* best = c.eng->NodeAt(f, off);
    ast::EachNode(f, [&](ast::Node* n) {
      if (ast::FileOf(n->NodeID()) != ast::FileOf(f->NodeID())) return;
      const token::Span s = n->NodeSpan();
      if (s.Start >= s.End || off < s.Start || off >= s.End || best == nullptr) return;
      const auto len = s.End - s.Start;
      const auto bestLen = best->NodeSpan().End - best->NodeSpan().Start;
      EXPECT_TRUE(len > bestLen || (len == bestLen && n->NodeID() <= best->NodeID()))
          << "offset " << off << ": " << ast::KindName(n->kind) << " beats "
          << ast::KindName(best->kind);
    });
  }
}

TEST(NodeAt, AnOffsetInTheSecondFileNeverGivesTheFirst) {
  Compiled c = compile(
      "import { helper } from \"./util\"\ncon x = helper()\n"
      "// --- util.osk\n"
      "export fn helper() i32 { return @|1 }\n");
  ast::Node* n = c.atCursor();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->kind, ast::NodeKind::IntLit);
  EXPECT_EQ(c.res.Ctx->FileOfNode(n), c.file("util.osk"));
  // Without a file, the smallest node over every file.
  ast::Node* any = c.eng->NodeAt(nullptr, c.fix.cursor);
  ASSERT_NE(any, nullptr);
}

TEST(ScopeAt, TheScopeOfTheFileAndOffset) {
  Compiled c = compile(
      "import { helper } from \"./util\"\ncon x = helper()\n"
      "// --- util.osk\n"
      "export fn helper() i32 {\n  con inner = 2\n  return @|inner\n}\n");
  transform::Scope* s = c.eng->ScopeAt(c.file("util.osk"), c.fix.cursor);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->Lookup("inner"), nullptr);
  EXPECT_NE(s->Lookup("helper"), nullptr);
  // Outside every scope-opening node of the file: the file's own scope.
  transform::Scope* top = c.eng->ScopeAt(c.file("util.osk"), 0);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->Lookup("inner"), nullptr);
  EXPECT_NE(top->Lookup("helper"), nullptr);
  // The same offset in the entry file is no place inside helper.
  transform::Scope* entry = c.eng->ScopeAt(c.file("main.osk"), c.fix.cursor);
  EXPECT_EQ(entry->Lookup("inner"), nullptr);
}

TEST(ReferenceSet, Table) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"a local used twice, its declaration first",
       "fn f() i32 {\n  con @|a = 1\n  return a + a\n}\n",
       "main.osk:2:7+1 main.osk:3:10+1 main.osk:3:14+1"},
      {"from a use", "fn f() i32 {\n  con a = 1\n  return a + @|a\n}\n",
       "main.osk:2:7+1 main.osk:3:10+1 main.osk:3:14+1"},
      {"an imported name: the declaration, the binding and the uses in both files",
       "import { helper } from \"./util\"\ncon x = @|helper()\n"
       "// --- util.osk\n"
       "export fn helper() i32 { return 1 }\ncon y = helper()\n",
       "main.osk:1:10+6 util.osk:1:11+6 main.osk:2:9+6 util.osk:2:9+6"},
      {"an aliased import groups with the import declaration",
       "import { helper: h } from \"./util\"\ncon x = @|h()\ncon z = h()\n"
       "// --- util.osk\n"
       "export fn helper() i32 { return 1 }\n",
       "main.osk:1:1+34 main.osk:2:9+1 main.osk:3:9+1"},
      {"a node bound to nothing: the enclosing declaration", "con @|q = 1 + 2\ncon r = q\n",
       "main.osk:1:5+1 main.osk:2:9+1"},
      {"inside the enclosing declaration's value", "con q = 1 + @|2\ncon r = q\n",
       "main.osk:1:5+1 main.osk:2:9+1"},
      {"outside every declaration with references", "con q = @|1\n", ""},
  };
  for (const Case& tc : cases) {
    Compiled c = compile(tc.text);
    ast::Node* n = c.atCursor();
    ASSERT_NE(n, nullptr) << tc.name;
    EXPECT_EQ(c.render(c.eng->ReferenceSet(n->NodeID())), tc.want) << tc.name;
  }
}

TEST(ReferenceSet, UnknownIdentityIsEmpty) {
  Compiled c = compile("con a = 1\n");
  EXPECT_TRUE(c.eng->ReferenceSet(0).empty());
  EXPECT_TRUE(c.eng->ReferenceSet(0xdeadbeef).empty());
}

// A declaration that an edit replaced, as an update leaves it: its symbol and the uses bound to
// it stay in the tables, but it is no longer in a tree. Nothing of it shows up.
TEST(ReferenceSet, ReplacedDeclarationsNeverShowUp) {
  Compiled c = compile("con @|a = 1\ncon b = a + a\n");
  ast::File* f = c.file("main.osk");
  ast::Node* old = c.atCursor();
  ASSERT_EQ(old->kind, ast::NodeKind::ValueDecl);
  const ast::NodeID oldID = old->NodeID();
  ASSERT_EQ(c.eng->ReferenceSet(oldID).size(), 3u);

  ast::Decl fresh = ast::Decl::Of(ast::Clone(c.res.Ctx->SynthArena(), old));
  f->Decls[0] = fresh;
  c.eng->Reindex();
  EXPECT_EQ(c.eng->Node(oldID), nullptr);
  EXPECT_EQ(c.eng->ReferenceSet(oldID), std::vector<Reference>{});
  // The uses still bound to the old declaration fall back to what encloses them, and the old
  // declaration is not among the answers.
  for (const Reference& r : c.eng->ReferenceSet(fresh->NodeID())) EXPECT_NE(r.ID, oldID);
  ast::Node* use = c.eng->NodeAt(f, c.fix.files["main.osk"].find("a + a") + 1 - 1);
  ASSERT_NE(use, nullptr);
  for (const Reference& r : c.eng->ReferenceSet(use->NodeID())) EXPECT_NE(r.ID, oldID);
}

TEST(TypeOf, TheRecordedTypeOrNone) {
  Compiled c = compile("con a: i32 = @|7\n");
  ast::Node* lit = c.atCursor();
  ASSERT_NE(lit, nullptr);
  const intern::Index t = c.eng->TypeOf(lit);
  ASSERT_NE(t, intern::Index{});
  EXPECT_EQ(intern::Format(c.res.Ctx->Pool, t), "i32");
  EXPECT_EQ(c.eng->TypeOf(c.file("main.osk")), intern::Index{});
  EXPECT_EQ(c.eng->TypeOf(nullptr), intern::Index{});
}

}  // namespace
}  // namespace osk::query
