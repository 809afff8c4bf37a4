#pragma once
// The programs of a workspace and the analysis of one program: which programs the workspace
// holds (manifest entries and exports, and the files that nothing imports), and bringing one
// program's cached analysis up to date, by an incremental update of its edited files when its
// last analysis allows, else by a full compile. A fatal error inside the compiler becomes the
// program's error; nothing here stops the server.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "driver/driver.h"
#include "driver/incremental.h"
#include "driver/target.h"
#include "lsp/compiled.h"
#include "transform/context_fwd.h"

namespace osk::lsp {

// Tree path -> text of the workspace files one analysis sees.
using FileTexts = std::map<std::string, SharedText>;

// The cached analysis of one program.
struct Solution {
  ProgramSpec Spec;
  std::string Hash;  // content digest of the files `C` was made from; "" before the first
  // The workspace digest of the files against which Hash was last found current: while the
  // workspace is unchanged, Hash need not be computed again. "" when unknown.
  std::string HashCheckedAt;
  // Tree path -> text of the program's workspace files at its last successful analysis; none
  // before it, and after an incremental update failed.
  std::optional<FileTexts> Snapshot;
  std::shared_ptr<const Compiled> C;  // the last successful analysis; may outlive a failure
  std::optional<Error> Err;           // the last analysis's error
  bool Busy = false;                  // analysed right now, the state lock released
};

struct CompileEnv;

// A full compile of one program, as the driver's CompileProgram makes it.
using CompileFn =
    std::function<driver::Compiled(const CompileEnv& env, const std::shared_ptr<const FS>& tree,
                                   std::string_view entry, transform::EntryKind kind)>;
// An update of a program's previous result for the changed tree paths, as the driver's
// UpdateProgram makes it: a result on the same context, or the previous result when nothing
// changed, or an error.
using UpdateFn = std::function<driver::Compiled(
    const CompileEnv& env, const driver::Result& prev, const std::shared_ptr<const FS>& tree,
    std::string_view entry, transform::EntryKind kind, const std::vector<std::string>& changed)>;

// What every compile of a session shares.
struct CompileEnv {
  driver::Target Target;
  std::string PkgRoot;  // the package search root (the packages flag; may be empty)
  CompileFn Compile;    // empty: the driver's full compile
  UpdateFn Update;      // empty: the driver's update
};

// A manifest directory joined with a path relative to it, cleaned; the cleaned path alone when
// the directory is "" or ".".
std::string JoinRel(std::string_view dir, std::string_view rel);

// What discovery learns from parsing one source file, kept with the text it came from.
struct SourceFacts {
  SharedText Text;
  bool HasMain = false;
  std::vector<std::string> RelImports;  // targets of its relative imports, as tree paths
};
// Tree path -> the facts of its last parse. Discovery runs after every edit; with the facts of
// the last run it parses only the files whose text changed.
using SourceFactsCache = std::map<std::string, SourceFacts>;

// The programs of the workspace: manifest entries and exports, then every readable ".osk" file
// that is none of those and that no file imports by a relative path; sorted by entry. `paths`
// are the tree's paths, sorted. With `cache`, the facts of unchanged files are taken from it and
// it is left holding those of this run's files.
std::vector<ProgramSpec> DiscoverPrograms(const FS& tree, const std::vector<std::string>& paths,
                                          SourceFactsCache* cache = nullptr);

// Where a compiled program came from: what newCompiled records beside the result.
struct AnalysisView {
  std::string Root;                             // the usable workspace root; "" when none
  std::map<std::string, std::string> DocURIOf;  // tree path -> open document URI
};

// A full compile of a program.
std::expected<std::shared_ptr<const Compiled>, Error> CompileSolution(
    const CompileEnv& env, const std::shared_ptr<const FS>& tree, const ProgramSpec& spec,
    const AnalysisView& view);

// An update of the solution's compiled program for the changed paths.
std::expected<driver::Result, Error> TryIncremental(const CompileEnv& env,
                                                    const std::shared_ptr<const FS>& tree,
                                                    const Solution& sol,
                                                    const std::vector<std::string>& changed,
                                                    driver::UpdateReport* report = nullptr);

// The solution's program brought up to date: an incremental update when the solution has a
// compiled program and a snapshot whose every path is still in `files`, else (or when the
// update fails, which also clears the snapshot and retires the compiled program whose context
// it may have left half changed) a full compile.
std::expected<std::shared_ptr<const Compiled>, Error> UpdateSolution(
    const CompileEnv& env, const std::shared_ptr<const FS>& tree, Solution& sol,
    const FileTexts& files, const AnalysisView& view);

}  // namespace osk::lsp
