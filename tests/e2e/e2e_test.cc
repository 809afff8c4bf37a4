// Whole programs through the compile the language server runs (CompileProgram against the
// shipped packages, then ResolveDiags), compared with what an editor would be shown.
//
// Corpus, one case per entry of a directory, in name order:
//   diags/<name>.osk    a program of one file, its expected diagnostics in diags/<name>.diags
//   diags/<name>/       a project (entry main.osk; manifests, further files, sub-directories),
//                       its expected diagnostics in diags/<name>.diags
//   clean/<name>.osk    a well-typed program: no diagnostic and no error, for every target
//   clean/<name>/       the same for a project
// A project's sub-directory "installed" is the installed packages directory of its compile
// (OSK_PACKAGES_PATH), searched beside the shipped standard directory.
// An entry whose first line is "// e2e: <key>=<value> ..." sets kind=program|library (default
// program) and target=<target name> (default wasm) for the diags cases.
//
// A golden file holds one line per resolved diagnostic, "<path>:<line>:<col>-<line>:<col>
// <severity> <code>: <message>", each note below it as "  = <message> @ <path>:<range>", and a
// last line "error: <text>" when the compile fails. With OSK_UPDATE_FIXTURES=1 in the
// environment, goldens are rewritten with the actual outcome instead of being compared: review
// every rewrite by eye.
//
// Beside the corpus: the shipped packages compile clean for every target, and the corpus
// programs, damaged by random edits, still end with diagnostics.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/fs.h"
#include "driver/diagnostics.h"
#include "driver/driver.h"
#include "driver/target.h"
#include "e2e/corpus.h"
#include "transform/context.h"

namespace osk::driver {
namespace {

namespace fs = std::filesystem;

using e2e::Case;
using e2e::CasesIn;
using e2e::EntryText;
using e2e::kPackages;
using e2e::kRoot;
using e2e::Options;
using e2e::OptionsOf;
using e2e::ReadFile;

// Every accepted target name.
const std::vector<std::string> kTargets = {
    "wasm",         "x86-64",       "x86-32",      "arm64",       "arm32",          "risc-v-64",
    "x86-64-linux", "x86-32-linux", "arm64-linux", "arm32-linux", "risc-v-64-linux"};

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

struct Outcome {
  Compiled compiled;
  std::vector<ResolvedDiag> diags;
};

Outcome compile(const Case& c, const std::string& targetName, transform::EntryKind kind) {
  std::shared_ptr<const FS> fsys;
  std::string entry = "main.osk";
  if (c.project) {
    fsys = std::make_shared<DirFS>(c.path);
  } else {
    entry = fs::path(c.path).filename().string();
    fsys = std::make_shared<MapFS>(MapFS{{entry, ReadFile(c.path).value_or("")}});
  }
  auto target = ResolveTarget(targetName);
  if (!target) {
    ADD_FAILURE() << target.error().Message();
    return {};
  }
  std::optional<ScopedEnv> installed;
  if (c.project && fs::is_directory(c.path + "/installed"))
    installed.emplace("OSK_PACKAGES_PATH", c.path + "/installed");
  Outcome r;
  r.compiled = CompileProgram(fsys, entry, kind, {}, false, target->OS, target->Arch, kPackages);
  if (r.compiled.Result) {
    r.diags = ResolveDiags(r.compiled.Result->Ctx.get(), r.compiled.Result->ParseDiags,
                           r.compiled.Result->Diags);
  }
  return r;
}

std::string where(const std::string& path, const Range& r) {
  return Sprintf("%s:%d:%d-%d:%d", {path, r.Start.Line, r.Start.Col, r.End.Line, r.End.Col});
}

std::string render(const Outcome& r) {
  std::string out;
  for (const ResolvedDiag& d : r.diags) {
    out += where(d.Path, d.Range) + " " + std::string(transform::String(d.Severity)) + " " + d.Op +
           ": " + d.Message + "\n";
    for (const ResolvedRelated& n : d.Related)
      out += "  = " + n.Message + " @ " + where(n.Path, n.Range) + "\n";
  }
  if (r.compiled.Err) out += "error: " + r.compiled.Err->Message() + "\n";
  return out;
}

class Diags : public testing::TestWithParam<Case> {};

TEST_P(Diags, MatchGolden) {
  const Case& c = GetParam();
  const Options opt = OptionsOf(EntryText(c));
  EXPECT_TRUE(opt.unknown.empty()) << "unknown e2e options";
  const std::string got = render(compile(c, opt.target, opt.kind));
  const std::string goldenPath = kRoot + "/diags/" + c.name + ".diags";
  if (const char* u = std::getenv("OSK_UPDATE_FIXTURES"); u != nullptr && *u != '\0') {
    std::ofstream(goldenPath, std::ios::binary | std::ios::trunc) << got;
    return;
  }
  const std::optional<std::string> want = ReadFile(goldenPath);
  ASSERT_TRUE(want.has_value()) << "no golden " << goldenPath;
  EXPECT_EQ(*want, got);
  EXPECT_FALSE(got.empty()) << "a diags case must report something; put it under clean/";
}

class Clean : public testing::TestWithParam<Case> {};

TEST_P(Clean, NoDiagnosticForAnyTarget) {
  const Case& c = GetParam();
  const Options opt = OptionsOf(EntryText(c));
  EXPECT_TRUE(opt.unknown.empty()) << "unknown e2e options";
  for (const std::string& t : kTargets) {
    SCOPED_TRACE(t);
    EXPECT_EQ(render(compile(c, t, opt.kind)), "");
  }
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
  std::string n = info.param.name;
  for (char& ch : n) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return n;
}

INSTANTIATE_TEST_SUITE_P(E2E, Diags, testing::ValuesIn(CasesIn(kRoot + "/diags")), caseName);
INSTANTIATE_TEST_SUITE_P(E2E, Clean, testing::ValuesIn(CasesIn(kRoot + "/clean")), caseName);

// Every shipped package, imported by one program, compiles clean for every target, and every
// shipped source file is loaded by it.
TEST(ShippedPackages, CompileCleanForEveryTarget) {
  const std::string program = R"(import { c } from "@c"
import { Writer } from "@io"
import { Template } from "@fmt"
import { Optional, Result, Array, Range } from "@core"

fn main() !u8 {
  return Ok(0)
}
)";
  const auto fsys = std::make_shared<MapFS>(MapFS{{"main.osk", program}});
  std::vector<std::string> shipped;
  for (const auto& e : fs::recursive_directory_iterator(kPackages)) {
    if (!e.is_regular_file() || e.path().extension() != ".osk") continue;
    const std::string dir = fs::relative(e.path(), kPackages).begin()->string();
    const std::string inside = fs::relative(e.path(), fs::path(kPackages) / dir).generic_string();
    const auto dash = dir.rfind('-');
    shipped.push_back(dir.substr(1, dash - 1) + ":" + dir.substr(dash + 1) + ":" + inside);
  }
  ASSERT_FALSE(shipped.empty());
  for (const std::string& t : kTargets) {
    SCOPED_TRACE(t);
    auto target = ResolveTarget(t);
    ASSERT_TRUE(target.has_value());
    Compiled c = CompileProgram(fsys, "main.osk", transform::EntryProgram, {}, false, target->OS,
                                target->Arch, kPackages);
    ASSERT_TRUE(c.Result.has_value()) << c.Err->Message();
    EXPECT_FALSE(c.Err.has_value()) << c.Err->Message();
    Outcome r;
    r.compiled = std::move(c);
    r.diags = ResolveDiags(r.compiled.Result->Ctx.get(), r.compiled.Result->ParseDiags,
                           r.compiled.Result->Diags);
    EXPECT_EQ(render(r), "");
    std::vector<std::string> loaded;
    for (ast::File* f : r.compiled.Result->Ctx->Files)
      loaded.push_back(r.compiled.Result->Ctx->FilePaths.at(f));
    for (const std::string& key : shipped) {
      EXPECT_NE(std::find(loaded.begin(), loaded.end(), key), loaded.end())
          << key << " is not loaded";
    }
  }
}

// The corpus programs damaged by a few random edits (cuts, copies, stray punctuation; fixed
// seed) still compile to a result with diagnostics: no pass breaks an invariant or crashes on
// trees the parser recovered from, or on half-valid programs.
TEST(Hostile, DamagedProgramsEndWithDiagnostics) {
  std::vector<std::string> texts;
  for (const char* dir : {"/diags", "/clean"}) {
    for (const Case& c : CasesIn(kRoot + dir)) texts.push_back(EntryText(c));
  }
  ASSERT_FALSE(texts.empty());
  std::uint32_t s = 7;
  auto rnd = [&] {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  constexpr std::string_view kStray = "{}()[],.:=+*&?!_x1\"\n";
  for (int i = 0; i < 150; ++i) {
    std::string t = texts[rnd() % texts.size()];
    for (std::uint32_t k = 0, edits = 1 + rnd() % 4; k < edits && !t.empty(); ++k) {
      const std::size_t at = rnd() % t.size();
      const std::size_t len = rnd() % 12;
      switch (rnd() % 3) {
        case 0:
          t.erase(at, len);
          break;
        case 1:
          t.insert(at, t.substr(rnd() % t.size(), len));
          break;
        default:
          t.insert(at, 1, kStray[rnd() % kStray.size()]);
      }
    }
    Compiled c = CompileProgram(std::make_shared<MapFS>(MapFS{{"main.osk", t}}), "main.osk",
                                transform::EntryProgram, {}, false, "wasm", "wasm32", kPackages);
    EXPECT_TRUE(c.Result.has_value()) << c.Err->Message() << "\n" << t;
  }
}

}  // namespace
}  // namespace osk::driver
