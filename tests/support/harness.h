#pragma once
// The shared harness of the pass tests. It builds a project in an in-memory file system from one
// fixture text (the project's files and manifest, with the repository's shipped `packages/` as
// the standard store), runs a prefix of the pass list over it, and renders the outcome back into
// the fixture's own form: a case reads as the program and its expected problems together, and a
// test compares the fixture with its re-rendered self.
//
// Where fixtures live: one case per file in tests/<package>/testdata/*.osk, checked with
// CheckFixtureFile (or every file of a directory with CheckFixtureDir); small cases may stay
// inline in the test source with CheckFixture. With OSK_UPDATE_FIXTURES=1 in the environment,
// fixture files are rewritten with the actual outcome instead of being compared; inline
// fixtures print their re-rendered text on a mismatch.
//
// Fixture format. A line "// --- <section>" starts a section; text before the first one is the
// file "main.osk". Sections:
//   // --- <path>               a project file; the first ".osk" one is the entry
//   // --- std:<dir>/<path>     a file of standard package directory <dir> ("@core-0.0.1"); a
//                               directory named here replaces the shipped one of that name
//   // --- dep:<dir>/<path>     a file of the dependency store ("json-1.0.0")
//   // --- options              "key: value" lines, see below
//   // --- error                the run's error ("imports: parse manifest ..."); written when one
//                               occurs
//   // --- dump <path>          the tree of a loaded file after the run (ast::Dump)
//   // --- dump-before <path>   the same just before the last pass ran; a dump is re-rendered
//                               only where the fixture asks for it. Words after the path:
//                               "ids" shows node identities by their per-file counter (#0:
//                               unstamped), "nospans" leaves the spans out
// <path> of a dump is a project path, or std:<dir>/<path> / dep:<dir>/<path>.
//
// Expected diagnostics are marker lines in .osk sections, under the line they point at (the
// nearest line above that is not a marker); markers are removed before the program is analysed:
//   //    ^~~~ code: message     the caret and tildes cover the span's bytes on that line
//   //@1+6 code: message         the same spelled out: 1-based byte column and byte length, for
//                                spans that begin in the first two columns, are empty, or go on
//                                past the line
//   //    = message @ loc        a related note of the diagnostic above it, under its caret
//   //! loc code: message        a diagnostic of no file (loc "-") or of a file the fixture does
//                                not hold (a shipped package file); kept after the entry's text
//   //    ^~~ type: i32          not a diagnostic: asks for the solver's answer about the node
//                                under the caret ("type", "value", "resolved" or "node";
//                                solver_run.h)
// loc is <key path>:<line>:<column>+<length>, 1-based, counting the lines of the analysed file
// (markers removed) and bytes. A severity other than error follows the code in brackets:
// "code [warning]: message". The entry's own syntax errors are rendered as parseError markers,
// as the driver reports them. Markers under one line are ordered by span, then text.
//
// Options:
//   passes: <name>       run the pass table up to and including this pass (default: the test's;
//                        the last is "solver"; solver_run.h reads its answers back)
//   stdlib: none         no standard store at all
//   stdlib: fixture      a standard store of the fixture's std: directories only
//                        (default: the shipped packages overlaid by the fixture's std: dirs)
//   deps: none           no dependency store (default: the fixture's dep: directories)
//   extra: <paths>       the driver's extra files, separated by spaces
//   entry: <path>        the entry, when it is not the first .osk section
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "parser/parser.h"
#include "pipeline/pipeline.h"

namespace osk::transform {
struct Context;
}

namespace osk::testsupport {

// One pass of the table, made afresh for each run.
struct PassEntry {
  std::string_view name;
  std::unique_ptr<pipeline::Pass> (*make)();
};

// The passes built so far, in pass-list order (passes.cc: a pass that lands is one line there
// and its library in this directory's CMakeLists.txt).
std::span<const PassEntry> Passes();
// The name of the last pass of the table.
std::string_view LastPass();

// The repository's root directory.
std::string SourceDir();

// What a test may set beyond the fixture.
struct Config {
  std::string passes;                   // the last pass to run; the fixture's option wins
  std::shared_ptr<const FS> projectFS;  // replaces the in-memory project (e.g. a DirFS)
};

struct Outcome {
  std::shared_ptr<transform::Context> ctx;
  std::optional<Error> error;                  // "<pass>: <cause>" of the failing pass
  std::vector<parser::Diagnostic> entryDiags;  // the entry's own syntax errors
  std::string rendered;                        // the fixture with the actual outcome
  std::string text;                            // the fixture as given
};

// Builds the fixture's project and runs the passes. A fixture that does not follow the format
// fails the calling test and yields an outcome without a context.
Outcome Compile(std::string_view fixture, const Config& config = {});
inline Outcome Compile(std::string_view fixture, std::string_view passes) {
  return Compile(fixture, Config{std::string(passes), nullptr});
}

// Compile, then expects the rendered outcome to equal the fixture.
void CheckFixture(std::string_view fixture, std::string_view passes);
// The same for a fixture file (rewritten when OSK_UPDATE_FIXTURES is set).
void CheckFixtureFile(const std::string& path, std::string_view passes);
// CheckFixtureFile for every *.osk file of a directory, in name order.
void CheckFixtureDir(const std::string& dir, std::string_view passes);

// Every diagnostic of the run (the entry's syntax errors first) in the order reported, as
// "loc code: message", each followed by its notes as "  = message @ loc".
std::vector<std::string> DiagLines(const Outcome& o);
// The key paths of Files, in order.
std::vector<std::string> KeyPaths(const transform::Context& ctx);
// The loaded file with that key path, or nullptr.
ast::File* FileByKey(const transform::Context& ctx, std::string_view key);
// A top-level declaration as "<key path> <name>" (also for unstamped nodes); "none" for
// nullptr, "?" when no file holds it at top level.
std::string Describe(const transform::Context& ctx, const ast::ValueDecl* decl);

}  // namespace osk::testsupport
