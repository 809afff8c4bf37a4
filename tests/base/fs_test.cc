/*
 * Checks the path functions, which work on text alone, and two file systems with the same
 * interface: MapFS, kept in memory, and DirFS, over a real directory. Both clean a path before
 * looking it up and answer one that leads out of the root with ErrNotExist, just as for a missing
 * file. The DirFS tests share a fixture that builds a temporary tree with links pointing inside
 * and outside the root, and removes it after each test.
 */
#include "base/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace osk {
namespace {

namespace stdfs = std::filesystem;

// A name is cancelled by the \"..\" after it; a \"..\" with nothing left to cancel stays in a
// relative path and is dropped at \"/\". In \"a/../../b\" the first one cancels \"a\" and the
// second stays, giving \"../b\".
TEST(Path, Clean) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {".", "."},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"a//b", "a/b"},
      {"./a/./b/.", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"a/../../b", "../b"},
      {"/", "/"},
      {"/../a", "/a"},
      {"//a//b/", "/a/b"},
      {"..a/.b", "..a/.b"},
      {"a/b/c/../../..", "."},
      {"abc/def/..", "abc"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(path::Clean(in), want) << in;
}

TEST(Path, DirBaseJoin) {
  EXPECT_EQ(path::Dir("a/b/c.osk"), "a/b");
  EXPECT_EQ(path::Dir("c.osk"), ".");
  EXPECT_EQ(path::Dir(""), ".");
  EXPECT_EQ(path::Dir("/x"), "/");
  // Dir drops only what follows the last slash, here nothing, while Base below skips trailing
  // slashes first.
  EXPECT_EQ(path::Dir("a/b/"), "a/b");
  EXPECT_EQ(path::Base("a/b/c.osk"), "c.osk");
  EXPECT_EQ(path::Base("a/b//"), "b");
  EXPECT_EQ(path::Base(""), ".");
  EXPECT_EQ(path::Base("//"), "/");
  EXPECT_EQ(path::Join(".", "x.osk"), "x.osk");
  EXPECT_EQ(path::Join("a/b", "../c"), "a/c");
  EXPECT_EQ(path::Join("", "x"), "x");
  // Joining nothing stays empty, unlike Clean, which turns an empty path into \".\".
  EXPECT_EQ(path::Join("", ""), "");
  EXPECT_EQ(path::Join({"a", "", "b/", "c"}), "a/b/c");
}

TEST(MapFS, FilesAndImpliedDirectories) {
  // Keys are cleaned on the way in, so \"./lib//util.osk\" is found as \"lib/util.osk\". The last
  // two keys lie outside the root and appear in no listing. Directories are never given; they
  // follow from the file paths.
  MapFS fs({{"main.osk", "fn main() {}"},
            {"./lib//util.osk", "u"},
            {"lib/x/deep.osk", "d"},
            {"lib/x.z", "z"},
            {"../outside.osk", "never"},
            {"/abs.osk", "never"}});
  auto f = fs.Stat("main.osk");
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->IsDir);
  EXPECT_EQ(f->Size, 12);
  EXPECT_TRUE(fs.Stat("lib")->IsDir);
  EXPECT_TRUE(fs.Stat(".")->IsDir);
  EXPECT_TRUE(fs.Stat("")->IsDir);
  EXPECT_EQ(fs.ReadFile("lib/./util.osk").value(), "u");
  EXPECT_EQ(fs.ReadFile("lib/x/../util.osk").value(), "u");

  // "x.z" sorts before "x/..." in the map; the listing is still by name.
  auto lib = fs.ReadDir("lib");
  ASSERT_TRUE(lib);
  // '.' sorts just before '/', so the key \"lib/x.z\" precedes \"lib/x/deep.osk\", although the
  // name \"x\" precedes \"x.z\".
  const std::vector<DirEntry> want{{"util.osk", false}, {"x", true}, {"x.z", false}};
  EXPECT_EQ(*lib, want);
  auto root = fs.ReadDir(".");
  ASSERT_TRUE(root);
  const std::vector<DirEntry> wantRoot{{"lib", true}, {"main.osk", false}};
  EXPECT_EQ(*root, wantRoot);

  auto dirRead = fs.ReadFile("lib");
  ASSERT_FALSE(dirRead);
  EXPECT_EQ(dirRead.error().Message(), "read lib: is a directory");
  EXPECT_FALSE(fs.ReadDir("main.osk"));
  // The path exists but is a file, so the error must not claim that it is missing.
  EXPECT_FALSE(fs.ReadDir("main.osk").error().Is(ErrNotExist));
}

TEST(MapFS, MissingAndEscapingPathsAreNotFound) {
  // The outside key is stored on purpose: asking for it by the very same text must still fail.
  MapFS fs({{"a/b.osk", "x"}, {"../outside.osk", "never"}});
  for (const char* p : {"missing.osk", "a/c.osk", "../outside.osk", "a/../../outside.osk",
                        "/a/b.osk", "..", "b.osk/x"}) {
    auto st = fs.Stat(p);
    ASSERT_FALSE(st) << p;
    EXPECT_TRUE(st.error().Is(ErrNotExist)) << p;
    auto rd = fs.ReadFile(p);
    ASSERT_FALSE(rd) << p;
    EXPECT_TRUE(rd.error().Is(ErrNotExist)) << p;
  }
  EXPECT_EQ(fs.ReadFile("missing.osk").error().Message(), "open missing.osk: file does not exist");
}

TEST(MapFS, FileWinsOverDirectoryPrefix) {
  // \"a\" is both a file and the prefix of another key; it is listed once, as a file.
  MapFS fs({{"a", "file"}, {"a/b", "nested"}});
  EXPECT_FALSE(fs.Stat("a")->IsDir);
  EXPECT_EQ(fs.ReadFile("a").value(), "file");
  const std::vector<DirEntry> want{{"a", false}};
  EXPECT_EQ(fs.ReadDir(".").value(), want);
}

// ReadText hands out the kept text itself: every read the same bytes, which a later Set leaves
// to their holders unchanged; it fails as ReadFile fails.
TEST(MapFS, ReadTextSharesTheKeptText) {
  MapFS fs({{"a.osk", "first"}, {"d/x.osk", "x"}});
  auto one = fs.ReadText("a.osk");
  auto two = fs.ReadText("./d/../a.osk");
  ASSERT_TRUE(one && two);
  // Equal addresses prove that both reads share one buffer; equal text alone would also hold for
  // copies.
  EXPECT_EQ(one->str().data(), two->str().data());
  fs.Set("a.osk", "second");
  EXPECT_EQ(*one, "first");
  EXPECT_EQ(*fs.ReadText("a.osk"), "second");
  for (const char* p : {"missing.osk", "../a.osk", "d"}) {
    auto text = fs.ReadText(p);
    ASSERT_FALSE(text) << p;
    EXPECT_EQ(text.error().Message(), fs.ReadFile(p).error().Message()) << p;
  }
  EXPECT_EQ(SharedText(), "");
}

class DirFSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's in place, so it needs a writable buffer, and tmpl
    // holds the real path afterwards.
    std::string tmpl = (stdfs::temp_directory_path() / "osk-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    root_ = base_ / "root";
    stdfs::create_directories(root_ / "sub");
    write(root_ / "a.osk", "alpha");
    write(root_ / "sub" / "b.osk", "beta");
    write(base_ / "secret.txt", "secret");
    stdfs::create_directories(base_ / "outdir");
    write(base_ / "outdir" / "c.osk", "gamma");
    // Inside-pointing links are followed, outside-pointing ones hidden.
    stdfs::create_symlink(root_ / "sub" / "b.osk", root_ / "in-abs.osk");
    // A relative target is resolved from the directory of the link, so this one stays in the root
    // while \"../secret.txt\" below leads to base_.
    stdfs::create_symlink("sub/b.osk", root_ / "in-rel.osk");
    stdfs::create_directory_symlink("sub", root_ / "subdir-link");
    stdfs::create_symlink(base_ / "secret.txt", root_ / "out-abs.txt");
    stdfs::create_symlink("../secret.txt", root_ / "out-rel.txt");
    stdfs::create_directory_symlink(base_ / "outdir", root_ / "outdir-link");
    stdfs::create_symlink("nowhere", root_ / "dangling");
  }
  void TearDown() override { stdfs::remove_all(base_); }
  // The temporary stream closes at the end of the statement, so the text is on file before a test
  // reads it.
  static void write(const stdfs::path& p, const std::string& text) { std::ofstream(p) << text; }

  stdfs::path base_, root_;
};

TEST_F(DirFSTest, ReadsInsideRoot) {
  DirFS fs(root_.string());
  EXPECT_EQ(fs.ReadFile("a.osk").value(), "alpha");
  EXPECT_EQ(fs.ReadFile("./sub//b.osk").value(), "beta");
  EXPECT_EQ(fs.ReadFile("sub/../a.osk").value(), "alpha");
  EXPECT_EQ(fs.ReadFile("in-abs.osk").value(), "beta");
  EXPECT_EQ(fs.ReadFile("in-rel.osk").value(), "beta");
  EXPECT_EQ(fs.ReadFile("subdir-link/b.osk").value(), "beta");
  EXPECT_EQ(fs.ReadText("subdir-link/b.osk").value(), "beta");
  EXPECT_TRUE(fs.Stat("subdir-link")->IsDir);
  EXPECT_EQ(fs.Stat("a.osk")->Size, 5);
  EXPECT_TRUE(fs.Stat(".")->IsDir);
  // Links that point outside and the dangling one are left out of the listing, and subdir-link
  // counts as a directory because its target is one.
  const std::vector<DirEntry> want{{"a.osk", false},
                                   {"in-abs.osk", false},
                                   {"in-rel.osk", false},
                                   {"sub", true},
                                   {"subdir-link", true}};
  EXPECT_EQ(fs.ReadDir(".").value(), want);
}

TEST_F(DirFSTest, EscapesAreNotFound) {
  DirFS fs(root_.string());
  const std::string absSecret = (base_ / "secret.txt").string();
  // \"a.osk/x\" goes through a regular file. The last path has a NUL after \"a.osk\", and its
  // length of 7 keeps the part behind it; cut at the NUL, it would name a file that exists.
  for (const std::string& p :
       {std::string("../secret.txt"), std::string("sub/../../secret.txt"), absSecret,
        std::string("out-abs.txt"), std::string("out-rel.txt"), std::string("outdir-link/c.osk"),
        std::string("outdir-link"), std::string("dangling"), std::string("missing.osk"),
        std::string("a.osk/x"), std::string("a.osk\0x", 7)}) {
    auto st = fs.Stat(p);
    ASSERT_FALSE(st) << p;
    EXPECT_TRUE(st.error().Is(ErrNotExist)) << p;
    auto rd = fs.ReadFile(p);
    ASSERT_FALSE(rd) << p;
    EXPECT_TRUE(rd.error().Is(ErrNotExist)) << p << ": " << rd.error().Message();
    EXPECT_FALSE(fs.ReadText(p)) << p;
    auto ls = fs.ReadDir(p);
    ASSERT_FALSE(ls) << p;
  }
  // A relative root works the same way.
  const stdfs::path cwd = stdfs::current_path();
  // The working directory belongs to the whole process, so it is put back below; the checks in
  // between are EXPECTs, which let that line run even when they fail.
  stdfs::current_path(base_);
  DirFS rel("root");
  EXPECT_EQ(rel.ReadFile("a.osk").value(), "alpha");
  EXPECT_FALSE(rel.ReadFile("../secret.txt"));
  stdfs::current_path(cwd);
}

TEST_F(DirFSTest, RootBehindSymlinkAndMissingRoot) {
  stdfs::create_directory_symlink(root_, base_ / "root-link");
  DirFS viaLink((base_ / "root-link").string());
  // The link in the root's own path is followed, and the limit is the directory behind it: links
  // that stay inside still work, and out-rel.txt stays hidden.
  EXPECT_EQ(viaLink.ReadFile("in-rel.osk").value(), "beta");
  EXPECT_FALSE(viaLink.ReadFile("out-rel.txt"));

  // Creating a DirFS on a missing root succeeds; the first lookup reports it.
  DirFS missing((base_ / "nope").string());
  auto st = missing.Stat(".");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrNotExist));
}

TEST_F(DirFSTest, SpecialAndHugeFilesAreRefused) {
  DirFS fs(root_.string());
  auto dir = fs.ReadFile("sub");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Message(), "read sub: is a directory");

  // A FIFO must not block the read.
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  // Nothing opens the write end, so an ordinary blocking open would hang the test here.
  auto fifo = fs.ReadFile("pipe");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().Message(), "read pipe: not a regular file");

  // A sparse file past the limit is refused without being read.
  ASSERT_EQ(::truncate((root_ / "a.osk").c_str(), kMaxFileSize + 1), 0);
  // truncate grew the file from 5 bytes to one past the limit, the smallest size that is refused.
  auto big = fs.ReadFile("a.osk");
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().Message().find("file too large"), std::string::npos);
  EXPECT_FALSE(big.error().Is(ErrNotExist));
}

}  // namespace
}  // namespace osk
