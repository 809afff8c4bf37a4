/*
 * Checks how the standard library directory and the packages directory are found, and how their
 * contents become a package store. The candidate tests compare pure path lists built from a
 * made-up environment, so the order of the rules can be read off without touching the disk. The
 * fixture tests then build real directories, files and links under a temporary root and check
 * which candidate is picked and what gets loaded from it. The last test reads the running
 * process's own environment instead of a made-up one.
 */
#include "driver/packages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/fs.h"

namespace osk::driver {
namespace {

namespace stdfs = std::filesystem;

// An environment made of a variable table, an executable path and a working directory.
struct FakeEnv {
  // An absent key reads as an unset variable, while a key mapped to "" reads as set but empty.
  std::map<std::string, std::string> vars;
  std::optional<std::string> exe;
  std::optional<std::string> wd;

  // The lambdas hold a pointer to this object, not a copy: it must outlive the returned
  // Environment, and later changes to its fields show through.
  Environment env() const {
    return Environment{
        [this](std::string_view n) -> std::optional<std::string> {
          auto it = vars.find(std::string(n));
          if (it == vars.end()) return std::nullopt;
          return it->second;
        },
        [this] { return exe; },
        [this] { return wd; },
    };
  }
};

TEST(Candidates, StandardOrder) {
  FakeEnv f;
  // Each value exercises one path rule: "/opt/std/" loses its trailing slash, "rel/pk" is joined
  // to the working directory, and the empty entry in the middle of "/a::/b" becomes "osk" under
  // the working directory. HOME adds nothing here, because XDG_DATA_HOME is set and takes its
  // place.
  f.vars = {{"OSK_STDLIB_PATH", "/opt/std/"},
            {"OSK_PACKAGES", "rel/pk"},
            {"XDG_DATA_HOME", "/data"},
            {"XDG_DATA_DIRS", "/a::/b"},
            {"HOME", "/home/u"}};
  // The program's own name and its bin directory are dropped, so /opt/osk/bin/... yields
  // /opt/osk/share/osk and /opt/osk/packages.
  f.exe = "/opt/osk/bin/osk-language-server";
  f.wd = "/work/proj";
  const std::vector<std::string> want{
      "/work/proj/flag",
      "/opt/std",
      "/work/proj/rel/pk",
      "/data/osk",
      "/a/osk",
      "/work/proj/osk",
      "/b/osk",
      "/usr/share/osk",
      "/opt/osk/share/osk",
      "/opt/osk/packages",
      "/work/proj/packages",
      "/work/packages",
  };
  EXPECT_EQ(StdlibCandidates("./flag/", f.env()), want);
}

TEST(Candidates, DefaultsAndUnknowns) {
  FakeEnv f;
  // An empty XDG_DATA_DIRS falls back to /usr/local/share and /usr/share. The fixed /usr/share/osk
  // rule still follows, so that path is listed twice: the list keeps duplicates.
  f.vars = {{"HOME", "/home/u"}, {"OSK_STDLIB_PATH", ""}, {"XDG_DATA_DIRS", ""}};
  // Without a working directory, relative candidates cannot be made absolute and drop out.
  const std::vector<std::string> want{
      "/home/u/.local/share/osk",
      "/usr/local/share/osk",
      "/usr/share/osk",
      "/usr/share/osk",
  };
  EXPECT_EQ(StdlibCandidates("relative", f.env()), want);

  // No HOME: the home rule gives nothing.
  FakeEnv bare;
  bare.wd = "/w";
  // The working directory gives its own packages directory and then its parent's, which for /w is
  // /packages.
  EXPECT_EQ(PackagesDirCandidates(bare.env()),
            (std::vector<std::string>{"/w/packages", "/packages"}));
  // An Environment with no lookups filled in is accepted and yields no candidates.
  EXPECT_TRUE(PackagesDirCandidates(Environment{}).empty());

  FakeEnv pk;
  pk.vars = {{"OSK_PACKAGES_PATH", "/pk"}, {"HOME", "/h"}};
  pk.exe = "/x/bin/server";
  EXPECT_EQ(
      PackagesDirCandidates(pk.env()),
      (std::vector<std::string>{"/pk", "/h/.local/state/osk", "/x/share/osk", "/x/packages"}));
  // XDG_STATE_HOME replaces the .local/state path under HOME and keeps its place, second after
  // OSK_PACKAGES_PATH.
  pk.vars["XDG_STATE_HOME"] = "/state";
  EXPECT_EQ(PackagesDirCandidates(pk.env())[1], "/state/osk");
}

class PackageDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "osk-pkgs-XXXXXX").string();
    // mkdtemp overwrites the X's in the buffer it is given, so tmpl holds the real directory name
    // only after this call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    // Keep the real system's directories out of the search.
    f_.vars = {{"XDG_DATA_DIRS", (base_ / "xdg").string()}, {"HOME", (base_ / "home").string()}};
    f_.wd = (base_ / "wd").string();
  }
  // remove_all deletes symbolic links themselves without following them, so the links the tests
  // make are harmless here.
  void TearDown() override { stdfs::remove_all(base_); }

  stdfs::path dir(const std::string& rel) {
    stdfs::create_directories(base_ / rel);
    return base_ / rel;
  }
  void file(const std::string& rel, const std::string& text) {
    stdfs::create_directories((base_ / rel).parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the code under test reads it.
    std::ofstream(base_ / rel) << text;
  }

  stdfs::path base_;
  FakeEnv f_;
};

TEST_F(PackageDirs, StdlibSearch) {
  dir("empty/@io-0.0.1");
  dir("pk/@core-0.0.1");
  dir("flag/@core-0.0.2");
  file("plain/@core-0.0.1", "not a directory");
  dir("real/@core-0.0.1");
  dir("linked");
  stdfs::create_directory_symlink(base_ / "real" / "@core-0.0.1", base_ / "linked" / "@core-0.0.1");

  // Only a real directory whose name marks it as @core counts: another package, a plain file of
  // that name, a link to a core directory and a missing parent all fail.
  EXPECT_FALSE(HasCorePackage((base_ / "empty").string()));
  EXPECT_FALSE(HasCorePackage((base_ / "plain").string()));
  EXPECT_FALSE(HasCorePackage((base_ / "linked").string()));
  EXPECT_FALSE(HasCorePackage((base_ / "missing").string()));
  EXPECT_TRUE(HasCorePackage((base_ / "real").string()));

  // A variable naming a directory without a core package is passed over.
  f_.vars["OSK_STDLIB_PATH"] = (base_ / "empty").string();
  f_.vars["OSK_PACKAGES"] = (base_ / "pk").string();
  EXPECT_EQ(ResolveStdlibDir("", f_.env()), (base_ / "pk").string());
  // The flag wins over a valid variable.
  f_.vars["OSK_STDLIB_PATH"] = (base_ / "real").string();
  EXPECT_EQ(ResolveStdlibDir((base_ / "flag").string(), f_.env()), (base_ / "flag").string());
  // Relative paths are taken against the working directory.
  dir("wd");
  // The result comes back normalized: <base>/wd/../flag is returned as <base>/flag.
  EXPECT_EQ(ResolveStdlibDir("../flag", f_.env()), (base_ / "flag").string());

  // Nothing anywhere: no directory, and loading fails.
  FakeEnv none;
  // Copying the fixture's variables keeps HOME and XDG_DATA_DIRS pointing into the temporary root;
  // only the two variables that name a valid directory are removed.
  none.vars = f_.vars;
  none.vars.erase("OSK_STDLIB_PATH");
  none.vars.erase("OSK_PACKAGES");
  none.wd = (base_ / "wd").string();
  EXPECT_EQ(ResolveStdlibDir("", none.env()), "");
  auto loaded = LoadPackages("", none.env());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Message(), "no @core package found; set OSK_STDLIB_PATH");

  // The working-directory fallback finds <wd>/packages.
  dir("wd/packages/@core-0.0.1");
  EXPECT_EQ(ResolveStdlibDir("", none.env()), (base_ / "wd" / "packages").string());
  // The executable fallback finds <exe dir>/../packages first.
  dir("inst/packages/@core-0.0.1");
  // Neither inst/bin nor the program in it is created, so the directory has to be worked out from
  // the path's text. It wins although <wd>/packages is valid too.
  none.exe = (base_ / "inst" / "bin" / "server").string();
  EXPECT_EQ(ResolveStdlibDir("", none.env()), (base_ / "inst" / "packages").string());
}

TEST_F(PackageDirs, PackagesDirSearch) {
  file("notadir", "x");
  dir("target");
  stdfs::create_directory_symlink(base_ / "target", base_ / "link");
  f_.vars["OSK_PACKAGES_PATH"] = (base_ / "notadir").string();
  EXPECT_EQ(ResolvePackagesDir(f_.env()), "");
  // The state directory under HOME is next; a link to a directory counts here.
  stdfs::create_directories(base_ / "home" / ".local" / "state");
  stdfs::create_directory_symlink(base_ / "target", base_ / "home" / ".local" / "state" / "osk");
  EXPECT_EQ(ResolvePackagesDir(f_.env()), (base_ / "home" / ".local" / "state" / "osk").string());
  f_.vars["OSK_PACKAGES_PATH"] = (base_ / "link").string();
  // The link's own path is returned, not the path of its target.
  EXPECT_EQ(ResolvePackagesDir(f_.env()), (base_ / "link").string());
}

TEST_F(PackageDirs, LoadBuildsStoreAndDirectoryMap) {
  file("std/@core-0.0.1/prelude.osk", "core");
  file("std/@std-1.2.0/package.osk", "std");
  file("std/README", "not a package");
  // x-1 and @x-1 compete for the key "x-1", since an @ package is also entered without its @. '@'
  // sorts before 'x', so the alias from @x-1 is entered first and the plain package then replaces
  // it.
  file("std/x-1/package.osk", "plain x");
  file("std/@x-1/package.osk", "at x");
  file("installed/json-1.0.0/package.osk", "json");
  file("installed/@core-0.0.1/prelude.osk", "shadowed core");
  dir("elsewhere/linked-1.0.0");
  stdfs::create_directory_symlink(base_ / "elsewhere" / "linked-1.0.0",
                                  base_ / "std" / "linked-1.0.0");

  const std::string stdDir = (base_ / "std").string();
  const std::string pkDir = (base_ / "installed").string();
  auto loaded = LoadPackagesAt(stdDir, pkDir);
  ASSERT_TRUE(loaded) << loaded.error().Message();
  const std::map<std::string, std::string> wantDirs{
      {"@core-0.0.1", stdDir + "/@core-0.0.1"},
      {"core-0.0.1", stdDir + "/@core-0.0.1"},
      {"@std-1.2.0", stdDir + "/@std-1.2.0"},
      {"std-1.2.0", stdDir + "/@std-1.2.0"},
      {"@x-1", stdDir + "/@x-1"},
      {"x-1", stdDir + "/x-1"},
      {"json-1.0.0", pkDir + "/json-1.0.0"},
  };
  EXPECT_EQ(loaded->Dirs, wantDirs);

  const install::Map& store = *loaded->Store;
  EXPECT_EQ(store.Entries().size(), wantDirs.size());
  // Errors come back as text in angle brackets, so a failed open or read shows up as a mismatch
  // with its message instead of ending the test.
  auto readRoot = [&](std::string_view name, std::string_view version, std::string_view file) {
    auto fs = store.Open(name, version);
    if (!fs) return std::string("<") + fs.error().Message() + ">";
    auto text = (*fs)->ReadFile(file);
    return text ? *text : std::string("<") + text.error().Message() + ">";
  };
  EXPECT_EQ(readRoot("@std", "1.2.0", "package.osk"), "std");
  EXPECT_EQ(readRoot("std", "1.2.0", "package.osk"), "std");
  EXPECT_EQ(readRoot("@core", "0.0.1", "prelude.osk"), "core");  // the standard directory wins
  EXPECT_EQ(readRoot("x", "1", "package.osk"), "plain x");       // later entry in name order
  EXPECT_EQ(readRoot("@x", "1", "package.osk"), "at x");
  EXPECT_EQ(readRoot("json", "1.0.0", "package.osk"), "json");
  auto linked = store.Open("linked", "1.0.0");
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().Is(install::ErrNotInstalled));

  // No packages directory is fine; an unlistable one is an error naming it.
  EXPECT_TRUE(LoadPackagesAt(stdDir, ""));
  const std::string missing = (base_ / "missing").string();
  auto bad = LoadPackagesAt(stdDir, missing);
  ASSERT_FALSE(bad);
  // The message names the directory twice, once from the loader and once from the failed open, and
  // the original cause can still be matched with Is.
  EXPECT_EQ(bad.error().Message(),
            "read packages dir " + missing + ": open " + missing + ": file does not exist");
  EXPECT_TRUE(bad.error().Is(ErrNotExist));
  auto badStd = LoadPackagesAt(missing, pkDir);
  ASSERT_FALSE(badStd);
  EXPECT_TRUE(badStd.error().Message().starts_with("read stdlib dir " + missing + ": "));

  // LoadPackages finds both directories through the environment.
  f_.vars["OSK_STDLIB_PATH"] = stdDir;
  f_.vars["OSK_PACKAGES_PATH"] = pkDir;
  auto viaEnv = LoadPackages("", f_.env());
  ASSERT_TRUE(viaEnv) << viaEnv.error().Message();
  EXPECT_EQ(viaEnv->Dirs, wantDirs);
}

TEST(ProcessEnvironment, ReadsTheRealProcess) {
  const Environment& env = ProcessEnvironment();
  EXPECT_EQ(env.WorkingDir().value(), stdfs::current_path().string());
  auto exe = env.Executable();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(stdfs::exists(*exe));
  ::setenv("OSK_TEST_PROBE", "v", 1);
  // env was obtained before the variable was set, so this passes only if variables are looked up
  // at each call and not captured up front.
  EXPECT_EQ(env.Getenv("OSK_TEST_PROBE").value(), "v");
  ::unsetenv("OSK_TEST_PROBE");
  EXPECT_FALSE(env.Getenv("OSK_TEST_PROBE").has_value());
}

}  // namespace
}  // namespace osk::driver
