// The imports pass: loading of project files, the prelude and packages, member checks, and
// the diagnostics and errors of bad imports. Most cases are fixtures in testdata/; the tests
// here look at what the fixtures cannot show (load order, tables, disk file systems, size).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ast/tree.h"
#include "base/fs.h"
#include "parser/parser.h"
#include "pipeline/pipeline.h"
#include "support/harness.h"
#include "transform/context.h"
#include "transform/imports/imports.h"

namespace osk::imports {
namespace {

using testsupport::Compile;
using testsupport::Config;
using testsupport::DiagLines;
using testsupport::FileByKey;
using testsupport::KeyPaths;
using testsupport::Outcome;

TEST(Imports, Fixtures) {
  testsupport::CheckFixtureDir(testsupport::SourceDir() + "/tests/imports/testdata", "imports");
}

TEST(Imports, LoadOrderAndTables) {
  // The entry, the extra files, the prelude and what it imports, then breadth first.
  Outcome o = Compile(R"(import { a } from "./a"
import { b } from "./b"
c_include "main.h"
// --- a.osk
import { c } from "./c"
export con a = 1
// --- b.osk
import { a } from "./a"
export con b = 1
// --- c.osk
export con c = 1
// --- x.osk
export con x = )
// --- y.osk
import { d } from "./d"
// --- d.osk
export con d = 1
// --- notes.txt
not source
// --- std:@core-0.0.1/prelude.osk
import { h } from "./helpers"
c_include "core.h"
c_include "more.h"
// --- std:@core-0.0.1/helpers.osk
export con h = 1
// --- options
extra: x.osk main.osk notes.txt gone.osk y.osk
)",
                      "imports");
  ASSERT_NE(o.ctx, nullptr);
  const transform::Context& ctx = *o.ctx;
  EXPECT_EQ(o.rendered, o.text);  // the extra file's syntax error is not reported
  // The list traces the queue: the entry, then extras x and y, then the prelude and its helpers,
  // then a and b from the entry, d from y, and c last because only a.osk imports it. In the extra
  // list, main.osk repeats the entry, notes.txt is not source and gone.osk does not exist, so none
  // of the three adds an entry.
  EXPECT_EQ(KeyPaths(ctx), (std::vector<std::string>{
                               "main.osk", "x.osk", "y.osk", "core:0.0.1:prelude.osk",
                               "core:0.0.1:helpers.osk", "a.osk", "b.osk", "d.osk", "c.osk"}));
  ast::File* prelude = FileByKey(ctx, "core:0.0.1:prelude.osk");
  ast::File* helpers = FileByKey(ctx, "core:0.0.1:helpers.osk");
  EXPECT_EQ(ctx.CoreFile, prelude);
  ASSERT_TRUE(ctx.FilePackage.contains(prelude));
  const auto& ref = ctx.FilePackage.at(prelude);
  EXPECT_EQ(ref->Name, "core");
  EXPECT_EQ(ref->Version, "0.0.1");
  EXPECT_TRUE(ref->HasBuiltIns);
  EXPECT_TRUE(ref->HasInlineMarkers);
  EXPECT_EQ(ctx.FilePackage.at(helpers), ref);  // files of one package share its record
  EXPECT_FALSE(ctx.FilePackage.contains(FileByKey(ctx, "a.osk")));
  EXPECT_EQ(ctx.FileIncludes.at(ctx.Entry), (std::vector<std::string>{"main.h"}));
  EXPECT_EQ(ctx.FileIncludes.at(prelude), (std::vector<std::string>{"core.h", "more.h"}));
  // A file without c_include has no key in the table at all, rather than an empty list, so readers
  // must test for the key first.
  EXPECT_FALSE(ctx.FileIncludes.contains(helpers));
  // Both imports of a.osk map to the one loaded file; every loaded file is stamped.
  auto* importA = ast::As<ast::ImportDecl>(ctx.Entry->Decls[0]);
  auto* importAgain = ast::As<ast::ImportDecl>(FileByKey(ctx, "b.osk")->Decls[0]);
  EXPECT_EQ(ctx.Imports.at(importA), FileByKey(ctx, "a.osk"));
  EXPECT_EQ(ctx.Imports.at(importAgain), FileByKey(ctx, "a.osk"));
  for (ast::File* f : ctx.Files) {
    EXPECT_NE(f->NodeID(), 0u) << ctx.FilePaths.at(f);
    // Indexing the first declaration needs every loaded file to have one. That includes x.osk,
    // whose single declaration is cut off after the equals sign and must still come out of the
    // parser as a node.
    EXPECT_EQ(ctx.FileOfNode(f->Decls[0].get()), f);
  }
}

TEST(Imports, ProjectRootAndManifest) {
  Outcome o = Compile(R"(// --- app/src/main.osk
con x = 1
// --- app/package.oskpac
name: app
lang: "0.0.1"
// --- package.oskpac
name: outer
)",
                      "imports");
  ASSERT_NE(o.ctx, nullptr);
  // The search climbs from app/src, which has no manifest, to app, which has one, and ends there,
  // so the outer manifest at the top is not used.
  EXPECT_EQ(o.ctx->Root, "app");  // the nearest manifest above the entry
  ASSERT_TRUE(o.ctx->Manifest.has_value());
  EXPECT_EQ(o.ctx->Manifest->Name, "app");

  // With no manifest anywhere the root is the empty string and the manifest stays unset, which is
  // not an error.
  Outcome none = Compile("con x = 1\n", "imports");
  ASSERT_NE(none.ctx, nullptr);
  EXPECT_EQ(none.ctx->Root, "");
  EXPECT_FALSE(none.ctx->Manifest.has_value());
}

TEST(Imports, CyclesLoadEachFileOnce) {
  // A long cycle: each file imports the next, the last imports the entry.
  constexpr int kFiles = 1500;
  std::string fx = "import { f1 } from \"./f1\"\nexport con f0 = 0\n";
  for (int i = 1; i < kFiles; ++i) {
    fx += "// --- f" + std::to_string(i) + ".osk\n";
    // For i = 1498 the next file is f1499; for i = 1499 there is none, so the import goes back to
    // ./main and asks for f0, the name the entry exports.
    const std::string next = i + 1 < kFiles ? "./f" + std::to_string(i + 1) : "./main";
    const std::string name = i + 1 < kFiles ? "f" + std::to_string(i + 1) : "f0";
    fx += "import { " + name + " } from \"" + next + "\"\nexport con f" + std::to_string(i) +
          " = 0\n";
  }
  Outcome o = Compile(fx, Config{"imports", nullptr});
  ASSERT_NE(o.ctx, nullptr);
  EXPECT_EQ(DiagLines(o), std::vector<std::string>{});
  EXPECT_EQ(o.ctx->Files.size(), static_cast<std::size_t>(kFiles) + 1);  // and the prelude
  // One import per generated file, including the last one, whose target was already loaded:
  // closing the cycle still records a mapping but adds no file.
  EXPECT_EQ(o.ctx->Imports.size(), static_cast<std::size_t>(kFiles));
}

// Counts the reads of a file system.
class countingFS : public FS {
 public:
  explicit countingFS(std::shared_ptr<const FS> inner) : inner_(std::move(inner)) {}
  // Stat and ReadDir pass through uncounted, so looking for a file does not change the figure the
  // test checks.
  std::expected<FileInfo, Error> Stat(std::string_view p) const override { return inner_->Stat(p); }
  std::expected<std::string, Error> ReadFile(std::string_view p) const override {
    // Counted before forwarding, so a read that fails is counted as well.
    ++reads;
    return inner_->ReadFile(p);
  }
  std::expected<std::vector<DirEntry>, Error> ReadDir(std::string_view p) const override {
    return inner_->ReadDir(p);
  }
  // ReadFile is const in the interface, so the counter has to be mutable to change inside it.
  mutable int reads = 0;

 private:
  std::shared_ptr<const FS> inner_;
};

TEST(Imports, ThousandsOfImportsOfOneFile) {
  for (int n : {3000, 6000}) {
    std::string fx;
    for (int i = 0; i < n; ++i)
      fx += "import { x, y } from \"./lib\"\nimport { Writer } from \"@io\"\n";
    fx += "// --- lib.osk\nexport con x = 1\n";
    auto project = std::make_shared<MapFS>();
    // The counted file system holds only lib.osk. The entry text goes straight to Compile, so a
    // single read means that the entry, the prelude and the io package did not come through this
    // file system.
    project->Set("lib.osk", "export con x = 1\n");
    auto counting = std::make_shared<countingFS>(project);
    Outcome o = Compile(fx, Config{"imports", counting});
    ASSERT_NE(o.ctx, nullptr);
    // One read of the file; one diagnostic (and its note) per import of the unexported name.
    EXPECT_EQ(counting->reads, 1);
    // Each of the n imports of lib gives two lines, the diagnostic for y and its note, so n = 3000
    // gives 6000. The imports of Writer report nothing.
    EXPECT_EQ(DiagLines(o).size(), static_cast<std::size_t>(2 * n));
    EXPECT_EQ(KeyPaths(*o.ctx), (std::vector<std::string>{"main.osk", "core:0.0.1:prelude.osk",
                                                          "lib.osk", "io:0.0.1:package.osk"}));
    // The same number for another reason: each round of the loop writes two import declarations,
    // and the one naming the missing y is still mapped to its file.
    EXPECT_EQ(o.ctx->Imports.size(), static_cast<std::size_t>(2 * n));
  }
}

// Owns a scratch directory on the real disk, which symlink tests need, and deletes it with the
// object. The name depends only on the process id, so parallel test processes stay apart, but two
// live objects in one process would share the directory and the second would empty it.
class TempDir {
 public:
  TempDir()
      : path_(std::filesystem::temp_directory_path() /
              ("osk-imports-" + std::to_string(::getpid()))) {
    // Clears what an earlier process with the same id may have left; a path that does not exist is
    // not an error here.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  // remove_all deletes symlinks themselves and does not follow them, so links inside the tree
  // cannot take their targets along.
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories((path_ / rel).parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before the next step reads it.
    std::ofstream(path_ / rel) << text;
  }

 private:
  std::filesystem::path path_;
};

TEST(Imports, SymlinksOutOfTheWorkspaceAreNeverRead) {
  TempDir tmp;
  const std::string main = R"(import { secret } from "./leak"
import { s2 } from "./outdir/secret"
import { inside } from "./alias"
)";
  tmp.write("project/main.osk", main);
  tmp.write("project/real.osk", "export con inside = 1\n");
  tmp.write("outside/secret.osk", "export con secret = 1\nexport con s2 = 1\n");
  std::filesystem::create_symlink(tmp.path() / "outside/secret.osk",
                                  tmp.path() / "project/leak.osk");
  // A link to a directory puts the escape in the middle of the path ./outdir/secret, where a look
  // at the last component alone would miss it.
  std::filesystem::create_symlink(tmp.path() / "outside", tmp.path() / "project/outdir");
  // A relative target is resolved from the directory of the link, so this one stays inside the
  // project and must keep working.
  std::filesystem::create_symlink("real.osk", tmp.path() / "project/alias.osk");
  // The root is project, which makes outside a sibling beyond it.
  auto disk = std::make_shared<DirFS>((tmp.path() / "project").string());
  Outcome o = Compile(main, Config{"imports", disk});
  ASSERT_NE(o.ctx, nullptr);
  // Both targets exist and export the requested names, so only their place outside the root makes
  // them unfound, and the report is the one for a missing file. Positions cover the quoted path:
  // in the first line the quote opens at column 24 and "./leak" with its quotes is 8 long.
  EXPECT_EQ(
      DiagLines(o),
      (std::vector<std::string>{
          R"(main.osk:1:24+8 importFileNotFound: imported file "./leak" not found (looked for leak.osk))",
          R"(main.osk:2:20+17 importFileNotFound: imported file "./outdir/secret" not found (looked for outdir/secret.osk))",
      }));
  // The file reached through the inner link is keyed by the link's name, alias.osk, not by
  // real.osk.
  EXPECT_EQ(KeyPaths(*o.ctx),
            (std::vector<std::string>{"main.osk", "core:0.0.1:prelude.osk", "alias.osk"}));
}

TEST(Imports, WithoutProjectFileSystem) {
  parser::Result r = parser::Parse("import { a } from \"./a\"\n");
  ast::File* entry = r.File;
  std::shared_ptr<transform::Context> ctx =
      transform::NewContext(entry, nullptr, std::move(r.Arena));
  ctx->FilePaths[entry] = "main.osk";
  // An import that cannot be resolved is a diagnostic, so the pass itself still succeeds.
  ASSERT_TRUE(Pass()->Run(*ctx).has_value());
  ASSERT_EQ(ctx->Diagnostics.size(), 1u);
  EXPECT_EQ(ctx->Diagnostics[0]->Message(), R"(cannot resolve import "./a")");
  EXPECT_EQ(ctx->Root, "");
}

TEST(Imports, EntryWithoutKeyPathIsNotRegistered) {
  // Compiled only to obtain a standard library, which the hand-built context below borrows.
  Outcome o = Compile("con x = 1\n", "imports");
  ASSERT_NE(o.ctx, nullptr);
  // Again on a fresh context whose entry has no key path.
  parser::Result r = parser::Parse("import { Writer } from \"@io\"\n");
  ast::File* entry = r.File;
  std::shared_ptr<transform::Context> ctx =
      transform::NewContext(entry, nullptr, std::move(r.Arena));
  ctx->Stdlib = o.ctx->Stdlib;
  ASSERT_TRUE(Pass()->Run(*ctx).has_value());
  // Zero means unstamped: without a key path the entry gets no identity, yet its package import is
  // still loaded.
  EXPECT_EQ(entry->NodeID(), 0u);
  EXPECT_TRUE(ctx->Diagnostics.empty());
  EXPECT_EQ(KeyPaths(*ctx),
            (std::vector<std::string>{"", "core:0.0.1:prelude.osk", "io:0.0.1:package.osk"}));
}

TEST(Imports, LoadImportsInResolvesOneFileOnly) {
  // The incremental update resolves the imports of one edited file; files it loads are
  // appended, their own imports are left alone.
  Outcome o = Compile(R"(con x = 1
// --- a.osk
import { b } from "./b"
export con a = 1
// --- b.osk
export con b = 1
)",
                      "imports");
  ASSERT_NE(o.ctx, nullptr);
  transform::Context& ctx = *o.ctx;
  parser::Result r = parser::Parse("import { a } from \"./a\"\nimport { q } from \"./a\"\n");
  ast::File* edited = r.File;
  // The context takes over the arena because it goes on referring to the new file's nodes after
  // the parse.
  ctx.AdoptArena(std::move(r.Arena));
  ctx.FilePaths[edited] = "main.osk";
  ASSERT_TRUE(LoadImportsIn(ctx, edited, edited->Decls.span()).has_value());
  // Although a.osk imports b.osk, b is absent, and a appears once despite two imports. main.osk is
  // listed once too, so the edited file was not appended beside the original entry.
  EXPECT_EQ(KeyPaths(ctx),
            (std::vector<std::string>{"main.osk", "core:0.0.1:prelude.osk", "a.osk"}));
  ASSERT_EQ(ctx.Diagnostics.size(), 1u);
  EXPECT_EQ(ctx.Diagnostics[0]->Message(), R"("./a" has no exported member "q")");
  // Two parsed files now carry the path main.osk, so the check compares the node: the report must
  // belong to the edited one.
  EXPECT_EQ(ctx.Diagnostics[0]->DiagFile(), edited);
}

}  // namespace
}  // namespace osk::imports
