// The workspace file tree: the path and URI conversions as tables, the tree of open documents,
// and the disk walk under a real temporary directory (hidden and package directories, links,
// files that are not sources, documents overlaid on the disk).
#include "lsp/workspace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace osk::lsp {
namespace {

namespace fs = std::filesystem;

// Whatever the scheme, the text up to "://" is dropped, and a host is kept as the first path
// segment. "untitled:Untitled-1" has no "://", so it passes through whole.
TEST(URIToPath, Table) {
  struct Case {
    std::string_view uri, want;
  };
  const Case cases[] = {
      {"file:///home/a/x.osk", "/home/a/x.osk"},
      {"file://host/x", "host/x"},
      {"file://", ""},
      {"untitled:Untitled-1", "untitled:Untitled-1"},
      {"http://example/a", "example/a"},
      // File URIs are percent-decoded; a malformed escape and an escaped NUL stay as written.
      {"file:///w/a%20b.osk", "/w/a b.osk"},
      {"file:///w/%E2%82%AC.osk", "/w/\xe2\x82\xac.osk"},
      {"file:///w/100%25.osk", "/w/100%.osk"},
      {"file:///w/a%zz.osk", "/w/a%zz.osk"},
      {"file:///w/a%2", "/w/a%2"},
      {"file:///w/a%00b", "/w/a%00b"},
  };
  for (const Case& c : cases) EXPECT_EQ(URIToPath(c.uri), c.want) << c.uri;
}

// Directories are compared by whole segments: /a/b and /a/bc share the letters "/a/b" but only the
// directory /a. The order of the paths does not matter, and paths that meet only at the top give
// an empty string.
TEST(CommonDir, Table) {
  struct Case {
    std::vector<std::string> paths;
    std::string_view want;
  };
  const Case cases[] = {
      {{}, ""},
      {{"/a/b/x.osk"}, "/a/b"},
      {{"/a/b/x.osk", "/a/bc/y.osk"}, "/a"},
      {{"/a/bc/y.osk", "/a/b/x.osk"}, "/a"},
      {{"/w/p/app.osk", "/w/p/lib/util.osk"}, "/w/p"},
      {{"/x.osk", "/y/z.osk"}, ""},
      {{"x.osk"}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CommonDir(c.paths), c.want) << ::testing::PrintToString(c.paths);
}

// A path outside the root is not refused: it keeps its full cleaned path without the leading
// slash. So /w/pq/a.osk, which shares only a text prefix with /w/p, becomes w/pq/a.osk, and
// /w/p/../../etc/passwd.osk is first cleaned to /etc/passwd.osk.
TEST(WorkspaceRel, Table) {
  struct Case {
    std::string_view root, path, want;
  };
  const Case cases[] = {
      {"/w/p", "/w/p/src/a.osk", "src/a.osk"},
      {"/w/p", "/w/p", "."},
      {"/w/p", "/other/q.osk", "other/q.osk"},
      {"/w/p", "/w/pq/a.osk", "w/pq/a.osk"},
      {"/w/p", "untitled:Untitled-1", "untitled:Untitled-1"},
      // ".." never climbs out of the root: the path is cleaned first.
      {"/w/p", "/w/p/../../etc/passwd.osk", "etc/passwd.osk"},
      {"/w/p", "/w/p/src/../a.osk", "a.osk"},
      {"/w/p", "/w/p/..x.osk", "w/p/..x.osk"},  // a name beginning with ".." counts as outside
      {"", "/w/p/a.osk", "w/p/a.osk"},
      {"/", "/w/a.osk", "w/a.osk"},
  };
  for (const Case& c : cases) EXPECT_EQ(WorkspaceRel(c.root, c.path), c.want) << c.path;
}

// The relative path is simply put under the root, so for a document from outside the result is not
// its real URI: other/q.osk becomes /w/p/other/q.osk. The real one has to come from DocURIOf of
// the tree.
TEST(WorkspaceURI, Table) {
  struct Case {
    std::string_view root, rel, want;
  };
  const Case cases[] = {
      {"/w/p", "src/a.osk", "file:///w/p/src/a.osk"},
      {"/w/p", "other/q.osk", "file:///w/p/other/q.osk"},
      {"", "src/a.osk", "file:///src/a.osk"},
      {"", "/abs/a.osk", "file:///abs/a.osk"},
      // Made URIs are percent-encoded.
      {"/w/my p", "a b#1.osk", "file:///w/my%20p/a%20b%231.osk"},
      {"/w", "\xe2\x82\xac.osk", "file:///w/%E2%82%AC.osk"},
  };
  for (const Case& c : cases) EXPECT_EQ(WorkspaceURI(c.root, c.rel), c.want) << c.rel;
}

TEST(WorkspaceURI, RoundTripsThroughURIToPath) {
  // Only names below the root can come back unchanged, and these hold characters that the URI has
  // to escape: a space, a percent sign, a question mark and bytes outside ASCII.
  for (std::string_view rel : {"a b.osk", "x/100%.osk", "q?r.osk", "\xc3\xa9t\xc3\xa9.osk"}) {
    EXPECT_EQ(WorkspaceRel("/w", URIToPath(WorkspaceURI("/w", rel))), rel);
  }
}

TEST(DocumentsFS, Placement) {
  {
    const WorkspaceTree t = DocumentsFS({}, "");
    EXPECT_TRUE(t.Paths.empty());
    EXPECT_EQ(t.EntryRel, "");
  }
  {
    // With a single document the root is its own directory, so the tree path is just the file
    // name.
    const WorkspaceTree t =
        DocumentsFS({{"file:///home/u/p/app.osk", "x"}}, "file:///home/u/p/app.osk");
    EXPECT_EQ(t.Paths, std::vector<std::string>{"app.osk"});
    EXPECT_EQ(t.EntryRel, "app.osk");
    EXPECT_EQ(t.DocURIOf.at("app.osk"), "file:///home/u/p/app.osk");
  }
  {
    const DocMap docs = {{"file:///w/p/app.osk", "a"}, {"file:///w/p/lib/util.osk", "u"}};
    // The entry asked for is not among the documents: the tree is still built from the others and
    // only EntryRel stays empty.
    const WorkspaceTree t = DocumentsFS(docs, "file:///w/p/nope.osk");
    EXPECT_EQ(t.Paths, (std::vector<std::string>{"app.osk", "lib/util.osk"}));
    EXPECT_EQ(t.EntryRel, "");
    EXPECT_EQ(*t.FS->ReadFile("lib/util.osk"), "u");
    // Given an empty root, TreePathOf has to work out the same common directory as DocumentsFS,
    // here /w/p, or lookups by URI would miss the tree's files.
    EXPECT_EQ(TreePathOf("", docs, "file:///w/p/lib/util.osk"), "lib/util.osk");
  }
  {
    // These two share no directory below "/", so each keeps its whole path without the first
    // slash.
    const DocMap docs = {{"file:///x.osk", "1"}, {"file:///y/z.osk", "2"}};
    const WorkspaceTree t = DocumentsFS(docs, "file:///y/z.osk");
    EXPECT_EQ(t.Paths, (std::vector<std::string>{"x.osk", "y/z.osk"}));
    EXPECT_EQ(t.EntryRel, "y/z.osk");
  }
}

TEST(UsableRoot, OnlyAbsoluteDirectories) {
  const std::string tmp = fs::temp_directory_path().string();
  EXPECT_EQ(UsableRoot(""), "");
  EXPECT_EQ(UsableRoot("relative/dir"), "");
  EXPECT_EQ(UsableRoot("."), "");
  EXPECT_EQ(UsableRoot("/no/such/dir/anywhere"), "");
  // The accepted path comes back cleaned: the two trailing slashes are gone.
  EXPECT_EQ(UsableRoot(tmp + "//"), tmp);
}

// A temporary directory that removes itself.
class DiskTree : public ::testing::Test {
 protected:
  // The root lies one level below the temporary directory, so a test can put files outside the
  // root that TearDown still removes. mkdtemp writes the final name into its argument, which is
  // why that is a writable array and not a literal.
  void SetUp() override {
    char tmpl[] = "/tmp/osk-ws-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ + "/.proj";  // a hidden root is still walked
    fs::create_directories(root_);
  }
  // Symbolic links are removed as links; their targets are not followed.
  void TearDown() override { fs::remove_all(base_); }
  // The path is relative to root_, and missing parent directories are made first. The stream is a
  // temporary that closes at the end of its statement, so the text is on disk before any walk
  // starts.
  void write(const std::string& rel, const std::string& text) {
    const fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // Keeps the order of the walk, so comparisons with the result check the order as well as the
  // names.
  std::vector<std::string> rels(const DiskFiles& d) {
    std::vector<std::string> out;
    for (const DiskFile& f : d.Files) out.push_back(f.Rel);
    return out;
  }
  std::string base_, root_;
};

TEST_F(DiskTree, TakesSourcesAndManifestsOnly) {
  write("main.osk", "m");
  write("Zed.osk", "z");
  write("sub/package.oskpac", "name: sub\n");
  write("sub/x.osk", "x");
  write("notes.txt", "n");
  write("UPPER.OSK", "u");
  write("package.oskpac.bak", "b");
  write(".git/hooks/a.osk", "g");
  write("src/.cache/b.osk", "c");
  write("vendor/pkgs/@core-0.0.1/prelude.osk", "p");
  const DiskFiles d = DiskWorkspaceFiles(root_, {}, root_ + "/vendor/pkgs");
  // Capitals sort before small letters, so Zed.osk comes first. UPPER.OSK is left out because the
  // extension must match in case, and the vendored prelude because it lies in the package
  // directory passed as the last argument.
  EXPECT_EQ(rels(d),
            (std::vector<std::string>{"Zed.osk", "main.osk", "sub/package.oskpac", "sub/x.osk"}));
  EXPECT_EQ(d.Files[1].Data.str(), "m");
  // The package directory as the root: only documents.
  EXPECT_TRUE(DiskWorkspaceFiles(root_, {}, root_).Files.empty());
  // A root that does not exist yields nothing from disk.
  EXPECT_TRUE(DiskWorkspaceFiles(base_ + "/none", {}, "").Files.empty());
}

TEST_F(DiskTree, DocumentsOverlayTheDisk) {
  write("a.osk", "disk");
  const DocMap docs = {{"file://" + root_ + "/a.osk", "edited"},
                       {"file://" + root_ + "/new.osk", "unsaved"},
                       {"file:///other/q.osk", "outside"}};
  const WorkspaceTree t = BuildFS(root_, docs, "", "file://" + root_ + "/new.osk");
  // a.osk is both on disk and open but appears once, with the text of the open document. The
  // document from outside the root joins under its path without the leading slash, and DocURIOf
  // leads back to its URI.
  EXPECT_EQ(t.Paths, (std::vector<std::string>{"a.osk", "new.osk", "other/q.osk"}));
  EXPECT_EQ(*t.FS->ReadFile("a.osk"), "edited");
  EXPECT_EQ(*t.FS->ReadFile("other/q.osk"), "outside");
  EXPECT_EQ(t.EntryRel, "new.osk");
  EXPECT_EQ(t.DocURIOf.at("other/q.osk"), "file:///other/q.osk");
  EXPECT_FALSE(t.DocURIOf.contains("b.osk"));
}

TEST_F(DiskTree, LinksStayUnderTheRoot) {
  write("real.osk", "inside");
  write("dir/deep.osk", "deep");
  std::ofstream(base_ + "/secret.osk") << "outside";
  fs::create_directories(base_ + "/elsewhere");
  std::ofstream(base_ + "/elsewhere/e.osk") << "e";
  fs::create_symlink(root_ + "/real.osk", root_ + "/alias.osk");
  fs::create_symlink(base_ + "/secret.osk", root_ + "/leak.osk");
  fs::create_symlink(root_ + "/dir", root_ + "/dirlink");
  fs::create_symlink(base_ + "/elsewhere", root_ + "/outlink");
  fs::create_symlink(root_ + "/missing.osk", root_ + "/dangling.osk");
  const DiskFiles d = DiskWorkspaceFiles(root_, {}, "");
  // A link to a file inside the root is listed under its own name next to its target. Linked
  // directories are not entered, even inside the root, so deep.osk appears once; links that lead
  // outside or to nothing are dropped.
  EXPECT_EQ(rels(d), (std::vector<std::string>{"alias.osk", "dir/deep.osk", "real.osk"}));
}

TEST_F(DiskTree, SpecialFilesAreNeverRead) {
  write("ok.osk", "fine");
  // Its owner may read the pipe, so it is the file type and not the permissions that must keep it
  // out.
  ASSERT_EQ(::mkfifo((root_ + "/pipe.osk").c_str(), 0600), 0);
  // A FIFO named like a source would block a plain read forever.
  const DiskFiles d = DiskWorkspaceFiles(root_, {}, "");
  EXPECT_EQ(rels(d), std::vector<std::string>{"ok.osk"});
}

}  // namespace
}  // namespace osk::lsp
