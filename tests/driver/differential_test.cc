// The incremental update's guarantee: after every edit, the resolved diagnostics of
// UpdateProgram equal those of a fresh CompileProgram of the same texts. Scripted edit sequences
// run over every program of the end-to-end corpus and over generated multi-file programs; each
// step compares both renderings (notes included).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/edit_session.h"
#include "resolve/program_gen.h"

namespace osk::driver {
namespace {

namespace fs = std::filesystem;
using testing::EditScript;
using testing::EditSession;

const std::string kCorpus = std::string(OSK_SOURCE_DIR) + "/tests/e2e";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Program {
  std::string name;
  std::map<std::string, std::string> files;
  std::string entry = "main.osk";
  std::optional<std::string> installed;  // the installed packages directory, when it has one
  transform::EntryKind kind = transform::EntryProgram;
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

std::vector<Program> corpus() {
  std::vector<Program> out;
  for (const char* dir : {"clean", "diags"}) {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(kCorpus + "/" + dir)) entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& p : entries) {
      Program prog;
      prog.name = std::string(dir) + "_" + p.stem().string();
      if (fs::is_directory(p)) {
        for (const auto& f : fs::recursive_directory_iterator(p)) {
          if (!f.is_regular_file()) continue;
          const std::string rel = fs::relative(f.path(), p).generic_string();
          if (rel.starts_with("installed/")) continue;
          prog.files[rel] = readFile(f.path());
        }
        if (fs::is_directory(p / "installed")) prog.installed = (p / "installed").string();
      } else if (p.extension() == ".osk") {
        prog.entry = p.filename().string();
        prog.files[prog.entry] = readFile(p);
      } else {
        continue;
      }
      const std::string& first = prog.files[prog.entry];
      if (first.starts_with("// e2e:") && first.find("kind=library") < first.find('\n'))
        prog.kind = transform::EntryLibrary;
      // Cases for another target keep the default: the comparison holds for any target.
      out.push_back(std::move(prog));
    }
  }
  return out;
}

// Sets an environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Runs `steps` scripted edits over the program, comparing at each step.
void runScript(const Program& p, int steps, std::uint64_t seed, int* inPlace = nullptr) {
  std::optional<ScopedEnv> installed;
  if (p.installed) installed.emplace("OSK_PACKAGES_PATH", *p.installed);
  EditSession session(p.files, p.entry, p.kind);
  EditScript script(seed);
  // The growth bound would compile these small programs afresh every few edits: each step is
  // made in place wherever the update can.
  UpdateOptions options;
  options.Bounds.BytesFactor = 1e9;
  for (int i = 0; i < steps; ++i) {
    const std::map<std::string, std::string> edit = script.Next(session.Files());
    if (edit.empty()) break;
    const EditSession::Step s = session.Apply(edit, true, options);
    if (inPlace != nullptr && s.report.InPlace) ++*inPlace;
    std::string files, texts;
    for (const auto& [path, text] : edit) {
      files += " " + path;
      texts += "--- " + path + ":\n" + text + "\n";
    }
    const std::string how =
        s.report.InPlace ? " (in place)" : " (fresh: " + s.report.Fallback + ")";
    if (const char* dump = std::getenv("OSK_DIFF_DUMP"); dump != nullptr && s.updated != s.fresh) {
      for (const auto& [path, text] : session.Files()) {
        const fs::path out = fs::path(dump) / path;
        fs::create_directories(out.parent_path());
        std::ofstream(out, std::ios::binary) << text;
      }
    }
    if (std::getenv("OSK_DIFF_VERBOSE") != nullptr)
      std::printf("step %d: %s in%s%s\n", i, script.LastKind().c_str(), files.c_str(), how.c_str());
    ASSERT_EQ(s.updated, s.fresh) << "step " << i << ": " << script.LastKind() << " in" << files
                                  << how << "\n"
                                  << texts;
  }
}

class Corpus : public ::testing::TestWithParam<Program> {};

TEST_P(Corpus, UpdateEqualsFreshCompile) {
  const Program& p = GetParam();
  std::uint64_t seed = 1;
  for (char c : p.name) seed = seed * 131 + static_cast<unsigned char>(c);
  runScript(p, 8, seed);
}

std::string caseName(const ::testing::TestParamInfo<Program>& info) {
  std::string n = info.param.name;
  for (char& ch : n) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return n;
}

INSTANTIATE_TEST_SUITE_P(E2E, Corpus, ::testing::ValuesIn(corpus()), caseName);

// Generated programs of several files that import one another, edited at length: most edits are
// made in place, and each gives what a fresh compile gives.
TEST(Generated, LongEditSequences) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const bench::Program gen = bench::GenerateProgram(600, 150, seed);
    Program p;
    p.name = "generated";
    p.files = gen.files;
    int inPlace = 0;
    runScript(p, 40, seed * 7919, &inPlace);
    // A program whose evaluation runs out of steps is compiled afresh until it no longer does.
    EXPECT_GE(inPlace, 15);
  }
}

}  // namespace
}  // namespace osk::driver
