/*
 * Finds the programs of a source tree and turns each into an analysis, either from nothing or from
 * its previous one. DiscoverPrograms lists the specs and CompileSolution compiles one of them.
 * UpdateSolution compares the solution's snapshot with the current texts, tries TryIncremental on
 * the files that differ, and falls back to CompileSolution. Exceptions thrown by the passes become
 * errors that name the program's entry. An update may change state shared with the earlier
 * analysis, so a failed one clears that analysis before the fallback.
 */
#include "lsp/programs.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "ast/ast.h"
#include "base/format.h"
#include "driver/entries.h"
#include "driver/incremental.h"
#include "driver/source_scope.h"
#include "parser/parser.h"
#include "transform/context.h"
#include "transform/solver/solver.h"

namespace osk::lsp {
namespace {

// A standalone program candidate.
struct WSFile {
  std::string rel;
  bool hasMain = false;
};

bool containsPath(std::string_view dir, std::string_view p) {
  // The slash test keeps "app" from containing "apple/x.osk". A directory does not contain itself,
  // except that "." contains everything.
  return dir == "." || (p.starts_with(dir) && p.size() > dir.size() && p[dir.size()] == '/');
}

driver::Compiled compileProgram(const CompileEnv& env, const std::shared_ptr<const FS>& tree,
                                std::string_view entry, transform::EntryKind kind) {
  // A Compile function set in the environment replaces the driver entirely.
  if (env.Compile) return env.Compile(env, tree, entry, kind);
  return driver::CompileProgram(tree, entry, kind, {}, false, env.Target.OS, env.Target.Arch,
                                env.PkgRoot);
}

driver::Compiled updateProgram(const CompileEnv& env, const driver::Result& prev,
                               const std::shared_ptr<const FS>& tree, std::string_view entry,
                               transform::EntryKind kind, const std::vector<std::string>& changed,
                               driver::UpdateReport* report) {
  // The replacement is not handed report, which then stays as the caller made it.
  if (env.Update) return env.Update(env, prev, tree, entry, kind, changed);
  return driver::UpdateProgram(&prev, tree, env.Target.OS, env.Target.Arch, env.PkgRoot, entry,
                               kind, {}, false, changed, report);
}

bool sameText(const SharedText& a, const SharedText& b) {
  // Comparing addresses first spares the byte comparison when both share one string.
  return &a.str() == &b.str() || a.str() == b.str();
}

SourceFacts sourceFacts(std::string_view p, const SharedText& text) {
  // The text is kept with the facts so that a later discovery can tell whether they still hold.
  SourceFacts out{text};
  const parser::Result parsed = parser::Parse(text.str());
  out.HasMain = driver::HasTopLevelMain(parsed.File);
  const std::string dir = path::Dir(p);
  for (ast::Decl d : parsed.File->Decls) {
    const auto* imp = ast::As<ast::ImportDecl>(d);
    // Only paths that begin with a dot are followed as files relative to the importer.
    if (imp == nullptr || imp->Path.empty() || imp->Path[0] != '.') continue;
    // In "app/main.osk" the import "./util" gives "app/util.osk", the same form as the tree paths
    // it is later compared with.
    std::string target = path::Join(dir, imp->Path);
    if (!target.ends_with(".osk")) target += ".osk";
    out.RelImports.push_back(std::move(target));
  }
  return out;
}

}  // namespace

std::string JoinRel(std::string_view dir, std::string_view rel) {
  if (dir.empty() || dir == ".") return path::Clean(rel);
  return path::Join(dir, rel);
}

std::vector<ProgramSpec> DiscoverPrograms(const FS& tree, const std::vector<std::string>& paths,
                                          SourceFactsCache* cache) {
  const std::vector<std::string> kept = driver::FilterSourceFiles(tree, paths);

  std::vector<std::string> manifestDirs;
  for (const std::string& p : kept) {
    if (path::Base(p) == "package.oskpac") manifestDirs.push_back(path::Dir(p));
  }
  std::sort(manifestDirs.begin(), manifestDirs.end());
  // unique drops only neighbouring duplicates, hence the sort before it.
  manifestDirs.erase(std::unique(manifestDirs.begin(), manifestDirs.end()), manifestDirs.end());

  std::vector<ProgramSpec> out;
  std::set<std::string, std::less<>> taken;
  for (const std::string& dir : manifestDirs) {
    const driver::Entries e = driver::DiscoverEntries(tree, dir);
    for (const auto& [name, rel] : e.Programs) {
      out.push_back({JoinRel(dir, rel), transform::EntryProgram, dir});
      // Stored in joined form, since candidates are looked up by their path in the tree.
      taken.insert(out.back().Entry);
    }
    if (!e.Export.empty()) {
      out.push_back({JoinRel(dir, e.Export), transform::EntryLibrary, dir});
      taken.insert(out.back().Entry);
    }
  }

  std::vector<WSFile> candidates;
  std::set<std::string, std::less<>> imported;
  SourceFactsCache now;
  for (const std::string& p : kept) {
    if (!p.ends_with(".osk")) continue;
    auto text = tree.ReadText(p);
    // A file that cannot be read is no candidate, and its imports are unknown.
    if (!text) continue;
    SourceFacts* known = nullptr;
    if (cache != nullptr) {
      if (const auto it = cache->find(p); it != cache->end() && sameText(it->second.Text, *text))
        known = &it->second;
    }
    // Known facts are moved out of the old cache, which is replaced as a whole after the loop.
    SourceFacts facts = known != nullptr ? std::move(*known) : sourceFacts(p, *text);
    candidates.push_back({p, facts.HasMain});
    imported.insert(facts.RelImports.begin(), facts.RelImports.end());
    // Comes last because it moves facts away, after the candidate and the imports were taken from
    // them.
    if (cache != nullptr) now.emplace(p, std::move(facts));
  }
  // Replacing the cache also forgets files that are no longer in the tree.
  if (cache != nullptr) *cache = std::move(now);
  // A second loop, because a file may be imported by one that comes later in the list; all imports
  // must be known before any candidate is judged.
  for (const WSFile& c : candidates) {
    if (taken.contains(c.rel) || imported.contains(c.rel)) continue;
    std::string owner;
    bool found = false;
    for (const std::string& dir : manifestDirs) {
      if (!containsPath(dir, c.rel)) continue;
      if (!found || dir.size() > owner.size()) owner = dir;
      found = true;
    }
    out.push_back({c.rel, c.hasMain ? transform::EntryProgram : transform::EntryLibrary, owner});
  }
  // Stable, so specs with the same entry keep the order in which they were found.
  std::stable_sort(out.begin(), out.end(),
                   [](const ProgramSpec& a, const ProgramSpec& b) { return a.Entry < b.Entry; });
  return out;
}

std::expected<std::shared_ptr<const Compiled>, Error> CompileSolution(
    const CompileEnv& env, const std::shared_ptr<const FS>& tree, const ProgramSpec& spec,
    const AnalysisView& view) {
  try {
    driver::Compiled out = compileProgram(env, tree, spec.Entry, spec.Kind);
    // A pass error beside a result is dropped: the program is served with what the passes made.
    if (out.Result && out.Result->Ctx) {
      return NewCompiled(std::move(*out.Result), spec, view.Root, view.DocURIOf);
    }
    // Reached only without a usable result; the pass error then explains why.
    if (out.Err) return std::unexpected(*out.Err);
    return std::unexpected(Errorf("program %s: no result", {spec.Entry}));
  } catch (const FatalError& e) {
    return std::unexpected(
        Errorf("program %s: solve panicked: %v", {spec.Entry, std::string_view(e.what())}));
  } catch (const std::exception& e) {
    return std::unexpected(
        Errorf("program %s: solve panicked: %v", {spec.Entry, std::string_view(e.what())}));
  }
}

std::expected<driver::Result, Error> TryIncremental(const CompileEnv& env,
                                                    const std::shared_ptr<const FS>& tree,
                                                    const Solution& sol,
                                                    const std::vector<std::string>& changed,
                                                    driver::UpdateReport* report) {
  const auto panicked = [&](std::string_view what) {
    return std::unexpected(
        Errorf("program %s: incremental update panicked: %v", {sol.Spec.Entry, what}));
  };
  try {
    // sol.C is dereferenced here, so the caller must have checked that it is set.
    driver::Compiled out =
        updateProgram(env, sol.C->Res, tree, sol.Spec.Entry, sol.Spec.Kind, changed, report);
    // Stricter than a fresh compile: an error fails the update even when a result came with it,
    // and UpdateSolution then compiles from nothing.
    if (out.Err) return std::unexpected(*out.Err);
    if (!out.Result) return std::unexpected(Errorf("program %s: no result", {sol.Spec.Entry}));
    return std::move(*out.Result);
  } catch (const FatalError& e) {
    return panicked(e.what());
  } catch (const std::exception& e) {
    return panicked(e.what());
  }
}

// On success sol is not given the new analysis; only the return value carries it.
std::expected<std::shared_ptr<const Compiled>, Error> UpdateSolution(
    const CompileEnv& env, const std::shared_ptr<const FS>& tree, Solution& sol,
    const FileTexts& files, const AnalysisView& view) {
  if (sol.C && sol.Snapshot) {
    std::vector<std::string> changed;
    bool gone = false;
    // Only files in the snapshot are compared. If one of them is gone, no update is tried and the
    // program is compiled in full.
    for (const auto& [p, text] : *sol.Snapshot) {
      const auto it = files.find(p);
      if (it == files.end()) {
        gone = true;
        break;
      }
      if (!sameText(it->second, text)) changed.push_back(p);
    }
    if (!gone) {
      driver::UpdateReport report;
      auto res = TryIncremental(env, tree, sol, changed, &report);
      // A result without a context cannot be served and is treated like a failed update.
      if (res && res->Ctx) {
        try {
          // An update in place made new nodes only in the files its solver run reached.
          const solver::Analyzer* solved = solver::AnalyzerOf(*res->Ctx);
          if (report.InPlace && solved != nullptr) {
            return NewCompiled(std::move(*res), sol.Spec, view.Root, view.DocURIOf,
                               solver::ConfinedFiles(*solved));
          }
          return NewCompiled(std::move(*res), sol.Spec, view.Root, view.DocURIOf);
        } catch (const FatalError&) {
          // Indexing the updated context broke an invariant: compile afresh below.
        }
      }
      // The update may have left the shared context half changed: the earlier analysis is never
      // served again, nor updated; the next update of this program starts from a full compile.
      sol.Snapshot.reset();
      sol.C.reset();
    }
  }
  // Reached when there was no earlier analysis, when a file has gone, or when the update failed.
  return CompileSolution(env, tree, sol.Spec, view);
}

}  // namespace osk::lsp
