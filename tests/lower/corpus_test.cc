// Lowering the end-to-end corpus of well-typed programs and the shipped packages: each lowers for
// every target, and every function it lowers passes lir::Verify (Lower checks that). A program
// that lowers also passes lir::Verify when inlined at the aggressive budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/target.h"
#include "lower/lower_util.h"

namespace osk::lowertest {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A corpus entry as the text Lower takes: main.osk first, then each further file of a project.
std::string sourceOf(const fs::path& entry) {
  if (!fs::is_directory(entry)) return readFile(entry);
  std::string out = readFile(entry / "main.osk");
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(entry)) {
    if (e.is_regular_file() && e.path() != entry / "main.osk") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    if (!out.ends_with('\n')) out += '\n';
    out += "// --- " + fs::relative(f, entry).generic_string() + "\n" + readFile(f);
  }
  return out;
}

const std::vector<std::string_view> kTargets = {
    "wasm",         "x86-64",      "x86-32",       "arm64",       "arm32",          "risc-v-64",
    "x86-64-linux", "arm64-linux", "x86-32-linux", "arm32-linux", "risc-v-64-linux"};

// The entry as Lower takes it lowers for every target.
void expectLowersEverywhere(const std::string& source) {
  for (const std::string_view target : kTargets) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(driver::ResolveTarget(target).has_value());
    const Lowering l = Lower(source, target);
    EXPECT_EQ(l.error, "");
    EXPECT_NE(l.ctx, nullptr);
  }
}

std::vector<fs::path> cleanEntries() {
  const fs::path dir = fs::path(OSK_SOURCE_DIR) / "tests" / "e2e" / "clean";
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(dir)) {
    // A project with installed packages needs its own package directory.
    if (e.is_directory() && fs::exists(e.path() / "installed")) continue;
    if (e.is_directory() || e.path().extension() == ".osk") entries.push_back(e.path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(Corpus, CleanProgramsLowerForEveryTarget) {
  const std::vector<fs::path> entries = cleanEntries();
  ASSERT_FALSE(entries.empty());
  for (const fs::path& entry : entries) {
    SCOPED_TRACE(entry.filename().string());
    const std::string source = sourceOf(entry);
    expectLowersEverywhere(source);
    // Inlining with devirtualisation leaves verified IR too.
    LowerInlined(source, 48);
  }
}

// Each shipped package compiled as the library it is, its other files beside it.
TEST(Corpus, ShippedPackagesLowerForEveryTarget) {
  const fs::path dir = fs::path(OSK_SOURCE_DIR) / "packages";
  std::vector<fs::path> packages;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_directory()) packages.push_back(e.path());
  }
  std::sort(packages.begin(), packages.end());
  ASSERT_FALSE(packages.empty());
  for (const fs::path& pkg : packages) {
    SCOPED_TRACE(pkg.filename().string());
    std::string source = readFile(pkg / "package.osk");
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(pkg)) {
      if (e.path().extension() == ".osk" && e.path().filename() != "package.osk") {
        files.push_back(e.path());
      }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      if (!source.ends_with('\n')) source += '\n';
      source += "// --- " + f.filename().string() + "\n" + readFile(f);
    }
    expectLowersEverywhere(source);
  }
}

}  // namespace
}  // namespace osk::lowertest
