// The full compile: what it records in the context, how it fails, and that it runs the passes on
// the analysis stack and turns a broken invariant into the program's failure.
#include "driver/driver.h"
#include "driver/packages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ast/ast.h"
#include "base/fs.h"
#include "generator/layout/layout.h"
#include "pipeline/pipeline.h"
#include "transform/context.h"
#include "transform/diag.h"

namespace osk::driver {
namespace {

// The packages of the source tree, handed to the compiles below as their standard directory.
const std::string kPackages = std::string(OSK_SOURCE_DIR) + "/packages";

Compiled compile(std::map<std::string, std::string> files, std::string_view arch = "wasm32",
                 bool emit = false, transform::EntryKind kind = transform::EntryProgram,
                 std::span<const Hook> hooks = {}) {
  return CompileProgram(std::make_shared<MapFS>(files), "main.osk", kind, {}, emit, "wasm", arch,
                        kPackages, hooks);
}

// Keeps the order of the diagnostics, so comparing the list checks which pass reported first as
// well as what was reported.
std::vector<std::string> ops(const Result& r) {
  std::vector<std::string> out;
  for (const transform::Diagnostic* d : r.Diags) out.emplace_back(d->Op());
  return out;
}

constexpr std::string_view kClean = "fn main() !u8 {\n  return Ok(0)\n}\n";

TEST(CompileProgram, RecordsTheCompileInTheContext) {
  // Path, entry kind, OS and architecture all differ from the helper's defaults, so a setting lost
  // on the way into the context shows up.
  Compiled c = CompileProgram(std::make_shared<MapFS>(MapFS{{"src/app.osk", std::string(kClean)}}),
                              "src/app.osk", transform::EntryLibrary, {"src/extra.osk"}, false,
                              "linux", "arm64", kPackages);
  // The streamed message is evaluated only when the assertion fails, and relies on a compile
  // without a result carrying an error.
  ASSERT_TRUE(c.Result.has_value()) << c.Err->Message();
  const transform::Context& ctx = *c.Result->Ctx;
  EXPECT_EQ(ctx.FilePaths.at(ctx.Entry), "src/app.osk");
  EXPECT_EQ(ctx.Sources.at(ctx.Entry), kClean);
  EXPECT_EQ(ctx.Target.OS, "linux");
  EXPECT_EQ(ctx.Target.Arch, "arm64");
  // This compares pointers, so it holds only while OracleFor returns the same object each time it
  // is asked for the same rules.
  EXPECT_EQ(ctx.Sizer.get(), layout::OracleFor("arm64"));
  EXPECT_EQ(ctx.EntryKind, transform::EntryLibrary);
  EXPECT_EQ(ctx.ExtraFiles, std::vector<std::string>{"src/extra.osk"});
  ASSERT_NE(ctx.Stdlib, nullptr);
  // A package directory is recorded under two keys, with and without the leading @, and both lead
  // to the same place.
  EXPECT_EQ(ctx.PackageDirs.at("@core-0.0.1"), kPackages + "/@core-0.0.1");
  EXPECT_EQ(ctx.PackageDirs.at("core-0.0.1"), kPackages + "/@core-0.0.1");
  EXPECT_NE(ctx.SolverHandle, nullptr);
  // The extra file does not exist: the loader drops it silently.
  EXPECT_FALSE(c.Err.has_value()) << c.Err->Message();
  EXPECT_TRUE(c.Result->Diags.empty());
}

TEST(CompileProgram, LayoutRulesFollowTheArchitectureAlone) {
  // Each row pairs an architecture with the rules it should use; x86-32 and arm32 share those of
  // wasm32. The OS stays "wasm" throughout, so the differing rules can come from the architecture
  // alone.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"wasm32", "wasm32"}, {"x86-64", "x86-64"}, {"arm64", "arm64"},
      {"x86-32", "wasm32"}, {"arm32", "wasm32"},  {"risc-v-64", "risc-v-64"},
  };
  for (const auto& [arch, rules] : rows) {
    Compiled c = compile({{"main.osk", std::string(kClean)}}, arch);
    ASSERT_TRUE(c.Result.has_value()) << arch;
    EXPECT_EQ(c.Result->Ctx->Sizer.get(), layout::OracleFor(rules)) << arch;
  }
}

TEST(CompileProgram, SyntaxErrorsAreReportedTwiceAndEveryPassRuns) {
  // The source holds one error for the parser, the stray parenthesis, and one for name resolution,
  // the unknown y. Finding the second shows that the passes went on with the tree the parser
  // recovered.
  Compiled c = compile({{"main.osk", "con x = )\nfn main() !u8 {\n  return Ok(y)\n}\n"}});
  ASSERT_TRUE(c.Result.has_value());
  EXPECT_FALSE(c.Err.has_value());
  const Result& r = *c.Result;
  ASSERT_EQ(r.ParseDiags.size(), 1u);
  EXPECT_EQ(r.ParseDiags[0].Message, "expected expression, got RParen");
  // Guards the indexing below; the exact list is compared afterwards.
  ASSERT_GE(r.Diags.size(), 2u);
  EXPECT_EQ(r.Diags[0]->Op(), "parseError");
  EXPECT_EQ(r.Diags[0]->Message(), r.ParseDiags[0].Message);
  EXPECT_EQ(r.Diags[0]->DiagSpan(), r.ParseDiags[0].Span);
  EXPECT_EQ(r.Diags[0]->DiagFile(), r.Ctx->Entry);
  EXPECT_EQ(ops(r), (std::vector<std::string>{"parseError", "undefinedName"}));
  EXPECT_NE(r.Ctx->SolverHandle, nullptr);
}

TEST(CompileProgram, UnreadableEntryGivesNoResult) {
  Compiled c = compile({{"other.osk", ""}});
  EXPECT_FALSE(c.Result.has_value());
  ASSERT_TRUE(c.Err.has_value());
  EXPECT_TRUE(c.Err->Message().starts_with("read main.osk: ")) << c.Err->Message();
  // The added "read main.osk: " text must not hide the cause: Is still has to recognise the file
  // system's own error underneath.
  EXPECT_TRUE(c.Err->Is(ErrNotExist));
}

// Points every standard-directory variable at an empty directory for the test's duration.
class NoStdlibEnv {
 public:
  // Changes the environment of the whole process, so an instance must outlive the compile it is
  // meant for, and no other thread should use the environment while it is set up or torn down.
  NoStdlibEnv() : dir_(std::filesystem::temp_directory_path() / "osk-driver-no-stdlib") {
    std::filesystem::create_directories(dir_);
    for (const char* v : {"OSK_STDLIB_PATH", "OSK_PACKAGES", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                          "HOME", "OSK_PACKAGES_PATH", "XDG_STATE_HOME"}) {
      // The old value is copied before setenv runs, because the pointer from getenv may not
      // survive the change. Variables that were unset get no entry, which is how the destructor
      // tells them apart.
      if (const char* old = getenv(v)) saved_[v] = old;
      setenv(v, dir_.c_str(), 1);
    }
  }
  ~NoStdlibEnv() {
    // This list has to match the constructor's; a variable missing here would keep pointing at the
    // empty directory in later tests.
    for (const char* v : {"OSK_STDLIB_PATH", "OSK_PACKAGES", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                          "HOME", "OSK_PACKAGES_PATH", "XDG_STATE_HOME"}) {
      if (auto it = saved_.find(v); it != saved_.end()) {
        setenv(v, it->second.c_str(), 1);
      } else {
        // An unset variable is removed again, since leaving it set to an empty string would not
        // restore the earlier state.
        unsetenv(v);
      }
    }
  }
  const std::string dir() const { return dir_.string(); }

 private:
  std::filesystem::path dir_;
  std::map<std::string, std::string> saved_;
};

TEST(CompileProgram, MissingStandardDirectoryFailsBeforeAnyPass) {
  NoStdlibEnv env;
  // A directory can still be found despite the redirected variables. The failure cannot be
  // provoked then, so the test is skipped.
  if (!ResolveStdlibDir(env.dir()).empty()) GTEST_SKIP() << "a standard directory is installed";
  Compiled c =
      CompileProgram(std::make_shared<MapFS>(MapFS{{"main.osk", "con x = 1\n"}}), "main.osk",
                     transform::EntryLibrary, {}, false, "wasm", "wasm32", env.dir());
  EXPECT_FALSE(c.Result.has_value());
  ASSERT_TRUE(c.Err.has_value());
  EXPECT_EQ(c.Err->Message(), "no @core package found; set OSK_STDLIB_PATH");
}

TEST(CompileProgram, FailingPassStopsTheListAndKeepsTheResult) {
  // The unclosed bracket in package.oskpac breaks the imports pass. The unknown y is there as a
  // probe: a later pass would report it, so an empty diagnostics list shows that the run stopped.
  Compiled c = compile({{"main.osk", "con x = y\n"}, {"package.oskpac", "name: [\n"}});
  ASSERT_TRUE(c.Result.has_value());
  ASSERT_TRUE(c.Err.has_value());
  EXPECT_TRUE(c.Err->Message().starts_with("imports: ")) << c.Err->Message();
  // Nothing after "imports" ran: no name was resolved, no solver was made.
  EXPECT_TRUE(c.Result->Diags.empty());
  EXPECT_EQ(c.Result->Ctx->SolverHandle, nullptr);
}

TEST(CompileProgram, EmittingCompileLeavesTheLoweredProgram) {
  // There is no main, so this is compiled as a library; the exported function provides a name to
  // look for in the lowered program.
  Compiled c = compile({{"main.osk", "export fn add(a: i32, b: i32) i32 {\n  return a + b\n}\n"}},
                       "wasm32", true, transform::EntryLibrary);
  ASSERT_TRUE(c.Result.has_value());
  ASSERT_FALSE(c.Err.has_value()) << c.Err->Message();
  EXPECT_NE(c.Result->Ctx->SolverHandle, nullptr);  // every analysis pass ran first
  ASSERT_TRUE(c.Result->Ctx->LIR.has_value());
  EXPECT_TRUE(c.Result->Ctx->LIR->contains("add"));
}

TEST(CompileProgram, HooksSeeTheParsedEntryInOrder) {
  std::vector<std::string> seen;
  ast::File* tree = nullptr;
  // The empty Hook in the middle has nothing to call and must be passed over without stopping the
  // one after it.
  const std::vector<Hook> hooks = {
      [&](ast::File* f) {
        seen.push_back("first " + std::to_string(f->Decls.size()));
        tree = f;
      },
      Hook(),
      [&](ast::File*) { seen.push_back("second"); },
  };
  Compiled c = compile({{"main.osk", "con x = 1\ncon z = 1\n"}}, "wasm32", false,
                       transform::EntryLibrary, hooks);
  EXPECT_EQ(seen, (std::vector<std::string>{"first 2", "second"}));
  ASSERT_TRUE(c.Result.has_value());
  // The hook was given the context's own tree and not a copy, so a change made by a hook would be
  // seen by the passes.
  EXPECT_EQ(c.Result->Ctx->Entry, tree);
}

// The entry's tree reads its names from the text kept in Sources instead of a copy, a short text
// (which a string would keep inside itself) as well as a long one.
TEST(CompileProgram, EntryTreeReadsTheKeptText) {
  struct Row {
    std::string text;
    std::string_view name;
  };
  // The first text is only 10 bytes. A string that stores its bytes inside itself changes their
  // address when it is moved, which would leave the tree's views pointing at the old place.
  const std::vector<Row> rows = {{"con a = 1\n", "a"}, {std::string(kClean), "main"}};
  for (const Row& row : rows) {
    Compiled c = compile({{"main.osk", row.text}}, "wasm32", false, transform::EntryLibrary);
    ASSERT_TRUE(c.Result.has_value()) << row.text;
    const transform::Context& ctx = *c.Result->Ctx;
    const std::string& kept = ctx.Sources.at(ctx.Entry);
    EXPECT_EQ(kept, row.text);
    ASSERT_FALSE(ctx.Entry->Decls.empty());
    auto* d = ast::As<ast::ValueDecl>(ctx.Entry->Decls[0]);
    ASSERT_NE(d, nullptr) << row.text;
    const std::string_view name = ast::DeclName(d);
    EXPECT_EQ(name, row.name);
    // The addresses are compared as integers because ordering pointers into different objects is
    // unspecified, and a name read from a copy would be just that case.
    const auto at = reinterpret_cast<std::uintptr_t>(name.data());
    const auto begin = reinterpret_cast<std::uintptr_t>(kept.data());
    EXPECT_TRUE(at >= begin && at < begin + kept.size()) << row.text;
  }
}

// Every file's text is read once and kept once: Sources holds the file system's own text.
TEST(CompileProgram, KeepsTheTextsOfTheFileSystem) {
  auto fs = std::make_shared<MapFS>(
      MapFS{{"main.osk", "import { x } from \"./lib\"\n" + std::string(kClean)},
            {"lib.osk", "export con x = 1\n"}});
  Compiled c = CompileProgram(fs, "main.osk", transform::EntryProgram, {}, false, "wasm", "wasm32",
                              kPackages);
  ASSERT_TRUE(c.Result.has_value());
  const transform::Context& ctx = *c.Result->Ctx;
  std::vector<std::string> kept;
  for (ast::File* f : ctx.Files) {
    const std::string& path = ctx.FilePaths.at(f);
    // Comparing data pointers instead of contents makes an equal copy fail. A file that the map
    // cannot supply is left out of the list.
    if (auto text = fs->ReadText(path);
        text && text->str().data() == ctx.Sources.at(f).str().data())
      kept.push_back(path);
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"main.osk", "lib.osk"}));
}

TEST(CompileProgram, BrokenInvariantBecomesTheProgramsFailure) {
  // The hook throws while the compile is running. Unlike a pass that returns an error, this
  // discards the result, and the message arrives without a pass name in front.
  const std::vector<Hook> hooks = {[](ast::File*) { throw FatalError("test: hook broke"); }};
  Compiled c =
      compile({{"main.osk", std::string(kClean)}}, "wasm32", false, transform::EntryProgram, hooks);
  EXPECT_FALSE(c.Result.has_value());
  ASSERT_TRUE(c.Err.has_value());
  EXPECT_EQ(c.Err->Message(), "test: hook broke");
}

TEST(RunPhases, StopsAtTheFirstFailureOrBrokenInvariant) {
  parser::Result parsed = parser::Parse("");
  auto ctx = transform::NewContext(parsed.File, std::make_shared<MapFS>(), std::move(parsed.Arena));
  std::vector<std::string> ran;
  // Builds a pass that succeeds (0), returns an error (1) or throws (2). It logs its name before
  // acting, so a failing pass appears in `ran` too. The name is captured by copy because the phase
  // runs after this call has returned.
  auto pass = [&](std::string name, int how) {
    return phases::Phase{
        name,
        pipeline::Func(name, [&ran, name, how](transform::Context&) -> std::expected<void, Error> {
          ran.push_back(name);
          if (how == 1) return std::unexpected(Error("no"));
          if (how == 2) throw FatalError("pkg: broke");
          return {};
        })};
  };
  std::vector<phases::Phase> list;
  list.push_back(pass("a", 0));
  list.push_back(pass("b", 1));
  list.push_back(pass("c", 0));
  auto r = RunPhases(*ctx, list);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Err.Message(), "b: no");
  // The pass name is only wrapped around the error; the original stays reachable as its cause.
  EXPECT_EQ(r.error().Err.Cause()->Message(), "no");
  EXPECT_FALSE(r.error().Fatal);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));

  ran.clear();
  list.clear();
  list.push_back(pass("a", 2));
  list.push_back(pass("b", 0));
  r = RunPhases(*ctx, list);
  ASSERT_FALSE(r.has_value());
  // A thrown FatalError gets the same pass prefix as a returned error, so the Fatal flag is what
  // tells the two apart.
  EXPECT_EQ(r.error().Err.Message(), "a: pkg: broke");
  EXPECT_TRUE(r.error().Fatal);
  EXPECT_EQ(ran, std::vector<std::string>{"a"});
}

// Nesting at the parser's limit goes through every pass: the compile runs on the analysis stack
// whatever the caller's thread.
TEST(CompileProgram, DeepTreesCompileOnTheAnalysisStack) {
  // Wraps the literal in n pairs of braces: nested(2) is "con x = { { 1 } }" and a newline.
  auto nested = [](int n) {
    std::string s = "con x = ";
    for (int i = 0; i < n; ++i) s += "{ ";
    s += "1";
    for (int i = 0; i < n; ++i) s += " }";
    return s + "\n";
  };
  // Finds the parser's limit instead of hard-coding it. Doubling goes on until a depth is
  // rejected, which leaves lo as a depth that parses and hi as one that does not.
  int lo = 1, hi = 2;
  while (parser::Parse(nested(hi)).Diagnostics.empty()) lo = hi, hi *= 2;
  // Halves the gap while keeping lo accepted and hi rejected. If the limit were 100, doubling
  // would stop at 64 and 128, and the midpoints 96, 112, 104, 100, 102 and 101 would end with lo
  // at 100.
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    (parser::Parse(nested(mid)).Diagnostics.empty() ? lo : hi) = mid;
  }
  Compiled c = compile({{"main.osk", nested(lo)}}, "wasm32", false, transform::EntryLibrary);
  ASSERT_TRUE(c.Result.has_value());
  EXPECT_FALSE(c.Err.has_value());
  EXPECT_TRUE(c.Result->Diags.empty());
}

namespace hostile {

// Token soup from a fixed seed: keywords, names, literals and punctuation in random order, so
// every pass sees trees the parser recovered from.
std::string soup(std::uint32_t seed, int tokens) {
  // Several entries are only half of a construct, such as a lone brace or the start of an
  // interpolated string, so the soup is often unbalanced.
  static const char* const kWords[] = {
      "fn",     "con",    "mut",   "struct", "enum",   "if",     "else",    "for",   "in",
      "return", "switch", "known", "type",   "import", "from",   "export",  "error", "_",
      "x",      "y",      "main",  "Ok",     "Some",   "None",   "i32",     "u8",    "bool",
      "1",      "0",      "\"s\"", "'c'",    "1.5",    "{",      "}",       "(",     ")",
      "[",      "]",      ",",     ":",      ";",      ".",      "..",      "=",     "==",
      "+",      "-",      "*",     "&",      "!",      "?",      "|",       "=>",    "\n",
      "$\"a${", "}\"",    ":<",    "@",      "typeof", "sizeof", "shapeof", "catch", "try"};
  // Unsigned arithmetic wraps by definition, so a seed gives the same text on every platform and a
  // failing input can be produced again.
  std::uint32_t s = seed * 2654435761u + 1;
  std::string out;
  for (int i = 0; i < tokens; ++i) {
    s = s * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after very few steps (the lowest simply alternates),
    // so they are shifted out before a word is picked.
    out += kWords[(s >> 8) % std::size(kWords)];
    out += ' ';
  }
  return out;
}

}  // namespace hostile

// Whatever bytes the entry holds, the compile ends with a result and diagnostics.
TEST(CompileProgram, HostileInputEndsWithDiagnostics) {
  // The first input passes its length, 12, because the constructor would otherwise stop at the
  // leading NUL and yield an empty string.
  std::vector<std::string> inputs = {
      std::string("\0\0\0con\0x = 1", 12),
      "\xff\xfe\xc3(\xed\xa0\x80 con x = \"\xff\"",
      "con s = \"never closed\nfn main() !u8 {",
      "}}}}))))]]]]",
      "fn main() !u8 { return Ok(main(main(main))) }",
      "import { a } from \"./main\"\nexport con a = a\n",
  };
  // Lengths run from 20 to 79 tokens: seed 1 gives 21, seed 59 gives 79 and seed 60 starts again
  // at 20.
  for (std::uint32_t seed = 1; seed <= 150; ++seed)
    inputs.push_back(hostile::soup(seed, 20 + static_cast<int>(seed % 60)));
  for (const std::string& in : inputs) {
    SCOPED_TRACE(in);
    Compiled c = compile({{"main.osk", in}});
    // A FatalError thrown in any pass would leave no result, so this also checks that none of the
    // inputs breaks an invariant.
    EXPECT_TRUE(c.Result.has_value()) << c.Err->Message();
  }
}

}  // namespace
}  // namespace osk::driver
