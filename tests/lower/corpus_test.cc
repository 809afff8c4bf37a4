// Lowering the end-to-end corpus of well-typed programs: every program either lowers, and every
// function it lowers passes lir::Verify (Lower checks that), or fails with nothing but "cannot
// lower" lines for what does not lower yet; never a crash or another error. A program that lowers
// also passes lir::Verify when inlined at the aggressive budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

TEST(Corpus, CleanProgramsLowerOrListWhatDoesNot) {
  const fs::path dir = fs::path(OSK_SOURCE_DIR) / "tests" / "e2e" / "clean";
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(dir)) {
    // A project with installed packages needs its own package directory.
    if (e.is_directory() && fs::exists(e.path() / "installed")) continue;
    if (e.is_directory() || e.path().extension() == ".osk") entries.push_back(e.path());
  }
  std::sort(entries.begin(), entries.end());
  ASSERT_FALSE(entries.empty());
  for (const fs::path& entry : entries) {
    SCOPED_TRACE(entry.filename().string());
    const std::string source = sourceOf(entry);
    const Lowering l = Lower(source);
    if (l.error.empty()) {
      // Inlining with devirtualisation leaves verified IR too.
      LowerInlined(source, 48);
      continue;
    }
    std::istringstream lines(l.error);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
      EXPECT_TRUE(line.starts_with(first ? "lower: lower: cannot lower " : "lower: cannot lower "))
          << line;
      first = false;
    }
  }
}

}  // namespace
}  // namespace osk::lowertest
