#include "driver/incremental.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ast/tree.h"
#include "base/format.h"
#include "base/thread.h"
#include "driver/shape.h"
#include "parser/parser.h"
#include "pipeline/pipeline.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/elaborate/reload.h"
#include "transform/imports/reconcile.h"
#include "transform/markers/markers.h"
#include "transform/resolve/reload.h"
#include "transform/solver/solver.h"
#include "transform/validate/validate.h"

namespace osk::driver {

namespace {

using transform::Context;
using transform::Diagnostic;

// The codes of the diagnostics the import loader records. Those of a file the update does not
// touch stay: the loader does not run over it again.
bool isImportCode(std::string_view op) {
  return op == "unknownImportMember" || op == "unresolvedImport" ||
         op == "importedFileParseError" || op == "malformedPackage" || op == "importEscapesRoot" ||
         op == "importFileNotFound" || op == "missingPackage" || op == "unknownDependency";
}

// The diagnostics of the passes before "markers" (loading, elaboration, name resolution): only
// the files and declarations the update analyses again get them again. Every other diagnostic
// comes from the passes the update runs over the whole program.
bool isFrontDiag(const Diagnostic& d) {
  const std::string_view op = d.Op();
  if (isImportCode(op)) return true;
  if (op == "knownImpureExpr" || op == "capturedMutable" || op == "decoratorWrongTarget" ||
      op == "duplicateDeclaration" || op == "markWellKnownDuplicate" ||
      op == "markWellKnownUnknownRef" || op == "missingWellKnown" || op == "undefinedName" ||
      op == "unknownDecorator")
    return true;
  // The decorator checks report an arity too; the solver's arities name the called function.
  if (const auto* a = dynamic_cast<const transform::ArityMismatch*>(&d)) {
    return a->Func == "markInline" || a->Func == "markBuiltIn" || a->Func == "markStablePtr" ||
           a->Func == "markWellKnown";
  }
  return false;
}

// A program whose solver holds fewer questions compiles afresh in a few milliseconds; in a
// larger one, an edit that reaches a quarter of them or more is cheaper to compile afresh.
constexpr std::size_t kLargeProgramKeys = 1 << 15;
constexpr std::size_t kCostlyShare = 4;

// Replaced declarations wait until this many of their bytes (or a thirty-second of the fresh
// compile's) can go back at once: the walk that decides costs about as much as a stamp of the
// whole program.
constexpr std::size_t kReleaseAfterBytes = std::size_t{64} << 10;

ast::FileID fileIDOf(const Context& ctx, const ast::File* f) {
  auto it = ctx.FileIDs.find(const_cast<ast::File*>(f));
  return it == ctx.FileIDs.end() ? 0 : it->second;
}

std::string pathOf(const Context& ctx, const ast::File* f) {
  if (f == nullptr) return {};
  auto it = ctx.FilePaths.find(const_cast<ast::File*>(f));
  return it == ctx.FilePaths.end() ? std::string() : it->second;
}

std::size_t sourceBytes(const Context& ctx) {
  std::size_t n = 0;
  for (ast::File* f : ctx.Files) {
    if (auto it = ctx.Sources.find(f); it != ctx.Sources.end()) n += it->second.str().size();
  }
  return n;
}

// The top-level declaration of `file` whose span holds `at`, or nullptr (declarations are in
// source order).
ast::Decl declAt(const ast::File* file, std::int64_t at) {
  const auto decls = file->Decls.span();
  auto it = std::upper_bound(decls.begin(), decls.end(), at,
                             [](std::int64_t pos, ast::Decl d) { return pos < d->Span.Start; });
  if (it == decls.begin()) return {};
  --it;
  return (at >= it->get()->Span.Start && at < it->get()->Span.End) ? *it : ast::Decl{};
}

// One edited file.
struct Edit {
  std::string path;
  SharedText text;
  ast::File* old = nullptr;
  bool shapeChanged = false;
  // After reconcile or reload:
  ast::File* tree = nullptr;
  std::optional<imports::ReconcileResult> reconciled;
  ast::File* replaced = nullptr;  // the tree a reload replaced
  std::vector<parser::Diagnostic> parseDiags;
  // The new text parsed once, for both the shape check and the reconcile.
  std::unique_ptr<Arena> scratch;
  ast::File* parsed = nullptr;
  std::vector<parser::Diagnostic> scratchDiags;
};

class Updater {
 public:
  Updater(const Result& prev, const std::shared_ptr<const FS>& fsys, std::string_view entryPath,
          std::span<const std::string> changed, UpdateReport& report, const UpdateOptions& options)
      : prev_(prev),
        ctx_(*prev.Ctx),
        fsys_(fsys),
        entryPath_(entryPath),
        changed_(changed),
        report_(report),
        options_(options),
        bounds_(options.Bounds) {}

  // The updated result, or nullopt with the reason in Fallback(): compile afresh.
  std::optional<Result> Run();
  const std::string& Fallback() const { return fallback_; }
  // Whether the context has been changed (a fall-back then leaves it unfit for another update).
  bool Started() const { return started_; }
  // Whether there was nothing to update.
  bool Unchanged() const { return unchanged_; }

 private:
  bool fail(std::string why) {
    fallback_ = std::move(why);
    return false;
  }
  bool prepare();
  bool withinBounds();
  bool putEdits();
  void reportSyntax(ast::File* file, const std::vector<parser::Diagnostic>* given = nullptr);
  void invalidate();
  // reach: a count of questions that the closure will hold, beside those it holds.
  bool worthInPlace(std::size_t reach = 0);
  // Where a place of the trees before the update stands now: in the same tree, or moved with a
  // grafted declaration to the tree that replaced it; nullopt for a place that is gone.
  struct Place {
    const ast::File* file;
    token::Span span;
  };
  std::optional<Place> placeNow(const ast::File* file, token::Span s) const;
  enum class Fate {
    Keep,      // still holds, moved to its place now
    Drop,      // gone, or made again by the passes that run over its code
    Redo,      // dropped, and the questions of its declaration evicted so that it comes back
    Resyntax,  // a syntax error whose import was edited: reported again
  };
  Fate fateOf(const Diagnostic& d) const;
  void move(Diagnostic& d) const;
  bool collectDiagnostics();
  void addCalleeFiles();
  void reanalyse();
  void retainBuiltinScope();
  void stampEditedTrees();
  bool runLatePasses();
  void dedupe();

  const Result& prev_;
  Context& ctx_;
  std::shared_ptr<const FS> fsys_;
  std::string entryPath_;
  std::span<const std::string> changed_;
  UpdateReport& report_;
  const UpdateOptions& options_;
  GrowthBounds bounds_;
  std::string fallback_;
  bool started_ = false;
  bool unchanged_ = false;

  solver::Analyzer* analyzer_ = nullptr;
  std::vector<Edit> edits_;
  std::unordered_set<const Diagnostic*> oldDiags_;  // the diagnostics before the update
  std::size_t filesBefore_ = 0;
  std::unordered_set<ast::FileID> touched_, reloaded_, invalidated_;
  std::unordered_set<ast::NodeID> dropped_;
  std::unordered_set<const ast::Node*> droppedNodes_;
  std::vector<solver::Key> closure_;
  std::vector<Diagnostic*> fromLoader_;  // recorded while the edits were put in
  std::shared_ptr<transform::MarkerFinds> markerFinds_;
};

std::optional<Result> Updater::Run() {
  if (!prepare()) return std::nullopt;
  if (edits_.empty()) {
    unchanged_ = true;
    return std::nullopt;
  }
  started_ = true;
  markerFinds_ = ctx_.MarkerFinds;  // the last markers run's, which the cleaning drops
  ctx_.Fsys = fsys_;                // imports of edited files are found in the new tree of files
  if (!putEdits()) return std::nullopt;
  if (options_.AfterEdits) options_.AfterEdits(ctx_);
  invalidate();
  if (!worthInPlace() || !collectDiagnostics()) return std::nullopt;
  reanalyse();
  if (!runLatePasses()) return std::nullopt;
  dedupe();

  // The entry's syntax errors: those of its new text when it was edited.
  std::vector<parser::Diagnostic> parseDiags = prev_.ParseDiags;
  for (const Edit& e : edits_) {
    if (e.path == entryPath_) parseDiags = e.parseDiags;
  }
  report_.InPlace = true;
  return Result{prev_.Ctx, std::move(parseDiags), ctx_.Diagnostics};
}

bool Updater::prepare() {
  analyzer_ = solver::AnalyzerOf(ctx_);
  if (analyzer_ == nullptr) return fail("no solver state");
  if (!withinBounds()) return false;
  for (const Diagnostic* d : ctx_.Diagnostics) {
    oldDiags_.insert(d);
    // Evaluation that stalled or ran out of steps left its questions half answered: where it
    // stops again depends on the order they are asked in, which only a run from nothing repeats.
    if (d->Op() == "comptimeBudgetExceeded" || d->Op() == "unresolvableCycle")
      return fail("the previous run stalled or ran out of steps");
  }
  std::unordered_set<std::string_view> seen;
  for (const std::string& path : changed_) {
    if (!seen.insert(path).second) continue;
    auto text = fsys_->ReadText(path);
    if (!text) return fail("cannot read " + path);
    ast::File* old = nullptr;
    for (ast::File* f : ctx_.Files) {
      if (f != nullptr && pathOf(ctx_, f) == path) {
        old = f;
        break;
      }
    }
    if (old == nullptr) return fail(path + " is not a file of the program");
    if (ctx_.FilePackage.contains(old)) return fail(path + " belongs to a package");
    edits_.push_back(Edit{path, std::move(*text), old});
  }
  for (Edit& e : edits_) {
    const auto src = ctx_.Sources.find(e.old);
    e.scratch = std::make_unique<Arena>();
    e.parsed = parser::ParseInPlace(*e.scratch, e.text.str(), e.scratchDiags);
    const Shape now = TopLevelShapeOf(e.parsed, e.text.str());
    const Shape before =
        TopLevelShapeOf(e.old, src == ctx_.Sources.end() ? std::string_view() : src->second.str());
    if (WideningSurface(now) != WideningSurface(before))
      return fail(e.path + ": imports, exports, C functions or enum variants changed");
    e.shapeChanged = now != before;
  }
  return true;
}

bool Updater::withinBounds() {
  for (const auto& [file, gen] : ctx_.FileGens) {
    if (gen != nullptr && gen->Local() > bounds_.IdentityLimit)
      return fail("a file's node identities near their limit");
  }
  const transform::Footprint& fresh = ctx_.FreshFootprint;
  // The pages of the declarations earlier updates replaced go back to the system once they add
  // up (a walk of every tree decides which may go), and before the bound is judged.
  const auto over = [&] {
    if (fresh.Bytes == 0 || fresh.SourceBytes == 0) return false;
    const double scale =
        static_cast<double>(sourceBytes(ctx_)) / static_cast<double>(fresh.SourceBytes);
    const double limit =
        bounds_.BytesFactor * static_cast<double>(fresh.Bytes) * std::max(scale, 1.0);
    return static_cast<double>(ctx_.BytesHeld()) > limit;
  };
  if (ctx_.RetiredDeclBytes() > std::max(kReleaseAfterBytes, fresh.Bytes / 32) || over())
    ctx_.ReleaseRetiredDecls();
  if (over()) return fail("the context grew past its bound");
  return true;
}

// Reconciles or reloads each edited file.
bool Updater::putEdits() {
  filesBefore_ = ctx_.Files.size();
  for (Edit& e : edits_) {
    auto rec = e.parsed != nullptr
                   ? imports::ReconcileFile(ctx_, e.path, e.text, e.parsed, e.scratchDiags)
                   : imports::ReconcileFile(ctx_, e.path, e.text);
    e.parsed = nullptr;
    e.scratch.reset();
    if (rec) {
      // The pages of the replaced declarations go at a later update, once nothing reads them.
      for (ast::Decl d : rec->Replaced) ctx_.RetireDecl(d.get());
      e.tree = rec->File;
      e.reconciled = std::move(*rec);
      touched_.insert(fileIDOf(ctx_, e.tree));
      ++report_.Reconciled;
      continue;
    }
    // A reconcile that declined at its end left its own tree in place: that one is replaced.
    e.replaced = imports::LoadedFile(ctx_, e.path);
    imports::Reloaded r = imports::ReloadFile(ctx_, e.path, e.text);
    if (r.Err) return fail(r.Err->Message());
    for (ast::File* t : {e.old, e.replaced}) {
      if (t == nullptr) continue;
      for (ast::Decl d : t->Decls) ctx_.RetireDecl(d.get());
    }
    e.tree = r.File;
    e.parseDiags = std::move(r.ParseDiags);
    const ast::FileID id = fileIDOf(ctx_, e.tree);
    touched_.insert(id);
    reloaded_.insert(id);
    ++report_.Reloaded;
  }
  // Every import of an edited file loads a file the program had: the loader made no new one
  // whose own imports it would leave unloaded.
  if (ctx_.Files.size() != filesBefore_) return fail("an edit loaded a new file");
  // The syntax errors of the reloaded files, with every edit in (the import that loads a file
  // may be another edited file's), before what the loader recorded: a fresh compile reports a
  // file's syntax errors as it loads it, before its imports.
  std::vector<Diagnostic*> loaded;
  for (const Diagnostic* d : ctx_.Diagnostics) {
    if (!oldDiags_.contains(d)) loaded.push_back(const_cast<Diagnostic*>(d));
  }
  const std::size_t from = ctx_.Diagnostics.size();
  for (Edit& e : edits_) {
    if (!e.reconciled) reportSyntax(e.tree, &e.parseDiags);
  }
  fromLoader_.assign(ctx_.Diagnostics.begin() + static_cast<std::ptrdiff_t>(from),
                     ctx_.Diagnostics.end());
  fromLoader_.insert(fromLoader_.end(), loaded.begin(), loaded.end());
  return true;
}

// Records the syntax errors of a loaded file (its text parsed again unless given) as a fresh
// compile does: the entry's as parse errors of the entry, an imported file's as
// importedFileParseError at the import that loads it first, an extra file's not at all.
void Updater::reportSyntax(ast::File* file, const std::vector<parser::Diagnostic>* given) {
  std::vector<parser::Diagnostic> parsed;
  if (given == nullptr) {
    const auto src = ctx_.Sources.find(file);
    if (src == ctx_.Sources.end()) return;
    parsed = parser::Parse(src->second.str()).Diagnostics;
    given = &parsed;
  }
  if (given->empty()) return;
  const std::string path = pathOf(ctx_, file);
  if (std::ranges::find(ctx_.ExtraFiles, path) != ctx_.ExtraFiles.end()) return;
  if (path == entryPath_) {
    for (const parser::Diagnostic& d : *given) {
      transform::DiagBase base{d.Span};
      base.file = file;
      ctx_.Diag(transform::ParseError(std::move(base), d.Message));
    }
    return;
  }
  // The import that loads it first in load order: the files in order, each one's in order.
  const ast::ImportDecl* first = nullptr;
  ast::File* importer = nullptr;
  for (ast::File* f : ctx_.Files) {
    if (f == nullptr || f == file) continue;
    for (ast::Decl d : f->Decls) {
      auto* imp = ast::As<ast::ImportDecl>(d);
      if (imp == nullptr) continue;
      if (auto it = ctx_.Imports.find(imp); it != ctx_.Imports.end() && it->second == file) {
        first = imp;
        break;
      }
    }
    if (first != nullptr) {
      importer = f;
      break;
    }
  }
  if (first == nullptr) return;
  ctx_.WithFile(file, [&] {
    for (const parser::Diagnostic& d : *given) {
      transform::DiagBase base{d.Span};
      if (first->PathSpan.Start < first->PathSpan.End)
        base.related.push_back(transform::NoteIn(first->PathSpan, "imported here", importer));
      ctx_.Diag(
          transform::ImportedFileParseError(std::move(base), std::string(first->Path), d.Message));
    }
  });
}

// Evicts what depended on the edits and cleans the tables of the nodes they replaced.
void Updater::invalidate() {
  std::vector<solver::Key> keys;
  for (ast::FileID id : reloaded_) {
    const std::vector<solver::Key> ks = solver::KeysOfFile(*analyzer_, id);
    keys.insert(keys.end(), ks.begin(), ks.end());
  }
  for (const Edit& e : edits_) {
    if (!e.reconciled) continue;
    const imports::ReconcileResult& r = *e.reconciled;
    for (const auto* list : {&r.Replaced, &r.Removed}) {
      for (ast::Decl d : *list) {
        ast::EachNode(d.get(), [&](ast::Node* n) {
          droppedNodes_.insert(n);
          if (n->NodeID() != 0) dropped_.insert(n->NodeID());
        });
        keys.push_back(solver::Key{solver::KindDeclInput, d->NodeID(), {}, solver::emptyEnv});
      }
    }
    if (r.ShapeChanged) {
      keys.push_back(solver::Key{
          solver::KindDeclSet, ast::MakeNodeID(fileIDOf(ctx_, r.File), 0), {}, solver::emptyEnv});
    }
  }
  if (!dropped_.empty()) {
    const std::vector<solver::Key> ks = solver::KeysOfNodes(*analyzer_, dropped_);
    keys.insert(keys.end(), ks.begin(), ks.end());
  }
  closure_ = solver::CollectClosure(*analyzer_, keys);
}

// An edit whose questions to ask again are a large share of a large program's is analysed
// again faster from nothing: the update's work over the whole program comes on top of theirs.
bool Updater::worthInPlace(std::size_t reach) {
  const std::size_t known = solver::SchedulerOf(*analyzer_).KnownCount();
  if (known < kLargeProgramKeys || std::max(reach, closure_.size()) * kCostlyShare < known)
    return true;
  return fail("the edit reaches a large share of the program");
}

std::optional<Updater::Place> Updater::placeNow(const ast::File* file, token::Span s) const {
  for (const Edit& e : edits_) {
    if (e.reconciled && e.reconciled->OldFile == file) {
      for (const auto& g : e.reconciled->Grafted) {
        const token::Span was{g.Span.Start - g.Delta, g.Span.End - g.Delta};
        if (s.Start >= was.Start && s.End <= was.End)
          return Place{e.reconciled->File, {s.Start + g.Delta, s.End + g.Delta}};
      }
      return std::nullopt;  // in a replaced declaration
    }
    if (e.old == file || e.replaced == file) return std::nullopt;
  }
  return Place{file, s};
}

// What becomes of one diagnostic of the previous run.
Updater::Fate Updater::fateOf(const Diagnostic& d) const {
  const ast::File* f = d.DiagFile();
  if (f == nullptr) return isImportCode(d.Op()) ? Fate::Keep : Fate::Drop;
  const ast::FileID id = fileIDOf(ctx_, f);
  const bool front = isFrontDiag(d);
  if (reloaded_.contains(id)) return Fate::Drop;
  if (touched_.contains(id)) {
    // A reconciled file: the loader loaded its imports again, and its replaced declarations are
    // analysed again. Inside a grafted declaration, what name resolution said stays; the rest
    // is said again by the passes run over the whole program.
    if (!placeNow(f, d.DiagSpan())) return Fate::Drop;
    if (isImportCode(d.Op())) return Fate::Drop;
    if (!front) return Fate::Redo;
  } else if (invalidated_.contains(id) && !front) {
    return Fate::Redo;
  }
  // Kept: every place it names must still be found.
  for (const transform::RelatedLocation& n : d.Related()) {
    if (n.Span.Start == 0 && n.Span.End == 0) continue;
    if (!placeNow(n.File != nullptr ? n.File : f, n.Span)) {
      if (d.Op() == "importedFileParseError") return Fate::Resyntax;
      return front ? Fate::Drop : Fate::Redo;
    }
  }
  return Fate::Keep;
}

// The diagnostics of the previous run that still hold, then those the loader recorded. A
// diagnostic the passes run over the whole program may have recorded while answering a question
// that stays answered would not come back: the questions of its declaration are evicted too, so
// that it is made again, until no further file is reached. False: compile afresh.
bool Updater::collectDiagnostics() {
  std::vector<Diagnostic*> old;
  for (Diagnostic* d : ctx_.Diagnostics) {
    if (oldDiags_.contains(d)) old.push_back(d);
  }
  std::unordered_set<ast::NodeID> evictedNodes;
  std::unordered_set<const ast::Node*> cRedo;  // C declarations among them
  // The declarations walked so far: one holds many reports, and a large one many nodes.
  std::unordered_set<const ast::Node*> redone;
  for (;;) {
    invalidated_ = touched_;
    for (const solver::Key& k : closure_) {
      if (k.Node != 0) invalidated_.insert(ast::FileOf(k.Node));
    }
    addCalleeFiles();
    std::unordered_set<ast::NodeID> more;
    for (const Diagnostic* d : old) {
      if (fateOf(*d) != Fate::Redo) continue;
      const std::optional<Place> at = placeNow(d->DiagFile(), d->DiagSpan());
      if (!at) continue;
      const ast::Decl decl = declAt(at->file, at->span.Start);
      if (!decl || !redone.insert(decl.get()).second) continue;
      switch (decl.kind()) {
        case ast::NodeKind::CStructDecl:
        case ast::NodeKind::CUnionDecl:
        case ast::NodeKind::CEnumDecl:
        case ast::NodeKind::CFnDecl:
          cRedo.insert(decl.get());
          break;
        default:
          break;
      }
      ast::EachNode(decl.get(), [&](ast::Node* n) {
        if (n->NodeID() != 0 && evictedNodes.insert(n->NodeID()).second) more.insert(n->NodeID());
      });
    }
    if (more.empty()) break;
    std::vector<solver::Key> keys = solver::KeysOfNodes(*analyzer_, more);
    if (keys.empty()) break;
    if (!worthInPlace(keys.size())) return false;
    const std::size_t before = closure_.size();
    keys.insert(keys.end(), closure_.begin(), closure_.end());
    closure_ = solver::CollectClosure(*analyzer_, keys);
    if (!worthInPlace()) return false;
    if (closure_.size() == before) break;
  }
  report_.Evicted = closure_.size();
  report_.Invalidated = invalidated_.size();
  // A C type is made (and reported on) once, when its symbol first has no value.
  if (!cRedo.empty() && ctx_.CNamespace != nullptr) {
    for (const auto& [name, sym] : ctx_.CNamespace->Symbols) {
      if (sym != nullptr && cRedo.contains(sym->Decl)) sym->Value = {};
    }
  }

  solver::EvictSet(*analyzer_, closure_);
  std::unordered_set<ast::NodeID> gone = dropped_;
  for (const Edit& e : edits_) {
    for (ast::File* t : {e.old, e.replaced}) {
      if (t == nullptr || e.reconciled) continue;
      ast::EachNode(t, [&](ast::Node* n) {
        if (n->NodeID() != 0) gone.insert(n->NodeID());
      });
    }
  }
  if (!gone.empty()) solver::ForgetNodes(*analyzer_, gone);

  // The tables are cleaned of the replaced nodes, and of what the solver recorded while it
  // answered the evicted questions (the targets of calls among them).
  transform::ClearSet clear;
  for (const solver::Key& k : closure_) {
    if (k.Node != 0) clear.Answered.insert(k.Node);
  }
  clear.Nodes = droppedNodes_;
  clear.IDs = dropped_;
  // The solver pass makes its per-node facts again only in the files the edit reaches.
  clear.Files = invalidated_;
  for (const Edit& e : edits_) {
    if (e.replaced != nullptr) clear.OldTrees.push_back(e.replaced);
  }
  transform::ClearEntries(ctx_, clear);

  // A file's syntax errors are reported again where the first of them stood: a fresh compile
  // records them as it loads the file, before anything else about it, and of the reports at one
  // place only the first is published.
  std::vector<Diagnostic*> kept;
  std::vector<const ast::File*> resyntax;
  ctx_.Diagnostics.clear();
  for (Diagnostic* d : old) {
    switch (fateOf(*d)) {
      case Fate::Keep:
        move(*d);
        kept.push_back(d);
        break;
      case Fate::Resyntax:
        if (std::ranges::find(resyntax, d->DiagFile()) == resyntax.end()) {
          resyntax.push_back(d->DiagFile());
          reportSyntax(const_cast<ast::File*>(d->DiagFile()));
          kept.insert(kept.end(), ctx_.Diagnostics.begin(), ctx_.Diagnostics.end());
          ctx_.Diagnostics.clear();
        }
        break;
      default:
        break;
    }
  }
  kept.insert(kept.end(), fromLoader_.begin(), fromLoader_.end());
  ctx_.Diagnostics = std::move(kept);
  return true;
}

// A call asked again may call another instance now: the file that declares the instance it
// called is invalidated too, so that what the instance's body reported goes, or comes back if
// it is still called.
void Updater::addCalleeFiles() {
  std::unordered_set<ast::NodeID> asked;
  for (const solver::Key& k : closure_) {
    if (k.Node != 0) asked.insert(k.Node);
  }
  if (asked.empty()) return;
  const auto note = [&](const ast::CallExpr* call, const transform::MonomorphInstance* inst) {
    if (inst == nullptr || inst->Decl == nullptr || !asked.contains(call->NodeID())) return;
    if (const ast::NodeID id = inst->Decl->NodeID(); id != 0) invalidated_.insert(ast::FileOf(id));
  };
  const auto scan = [&](const transform::Overlays& o) {
    for (const auto& [call, inst] : o.CallTargets) note(call, inst);
    for (const auto& [call, insts] : o.UnionCallTargets) {
      for (const transform::MonomorphInstance* inst : insts) note(call, inst);
    }
  };
  scan(ctx_);
  for (const auto& [key, inst] : ctx_.Monomorphs) {
    if (inst != nullptr) scan(*inst);
  }
}

// Moves a kept diagnostic, and each of its notes, to where its place now stands.
void Updater::move(Diagnostic& d) const {
  auto* base = dynamic_cast<transform::DiagKindBase*>(&d);
  const ast::File* f = d.DiagFile();
  if (base == nullptr || f == nullptr) return;
  for (transform::RelatedLocation& n : base->related) {
    if (n.Span.Start == 0 && n.Span.End == 0) continue;
    const ast::File* nf = n.File != nullptr ? n.File : f;
    const std::optional<Place> at = placeNow(nf, n.Span);
    if (!at) continue;
    n.Span = at->span;
    if (n.File != nullptr) n.File = at->file;
    // A note of the diagnostic's own file that moved to another tree names it.
    if (n.File == nullptr && at->file != nf) n.File = at->file;
  }
  if (const std::optional<Place> at = placeNow(f, d.DiagSpan())) {
    base->Span = at->span;
    if (at->file != f) {
      d.RetargetFile(at->file);
      for (transform::RelatedLocation& n : base->related) {
        if (n.File == at->file) n.File = nullptr;
      }
    }
  }
}

void Updater::reanalyse() {
  // The importers of a reloaded file whose exports may have changed, checked against the trees
  // the update left (every edit is in by now).
  for (Edit& e : edits_) {
    if (!e.reconciled && e.shapeChanged) imports::RevalidateImporters(ctx_, e.tree);
  }
  std::vector<ast::File*> changedTrees;
  for (Edit& e : edits_) {
    if (e.reconciled) continue;
    elaborate::File(ctx_, e.tree);
    resolve::File(ctx_, e.tree, e.replaced);
    changedTrees.push_back(e.tree);
  }
  for (Edit& e : edits_) {
    if (!e.reconciled) continue;
    imports::ReconcileResult& r = *e.reconciled;
    std::vector<ast::Decl> list = r.Edited;
    list.insert(list.end(), r.Added.begin(), r.Added.end());
    elaborate::Decls(ctx_, r.File, list);
    const std::span<const ast::Decl> all(list);
    resolve::Decls(ctx_, r.OldFile, r.File, all.first(r.Edited.size()), r.Replaced,
                   all.subspan(r.Edited.size()), r.Removed);
    if (r.ShapeChanged) imports::RevalidateImporters(ctx_, r.File);
    changedTrees.push_back(r.File);
  }
  for (ast::File* f : TransitiveImporters(ctx_, changedTrees)) resolve::RehoistImports(ctx_, f);

  // The values the write-back gives the top-level symbols, made again where questions were
  // evicted. A target constant's comes from resolution.
  for (ast::File* f : ctx_.Files) {
    if (f == nullptr || !invalidated_.contains(fileIDOf(ctx_, f))) continue;
    auto s = ctx_.Symbols.Scopes.find(f);
    if (s == ctx_.Symbols.Scopes.end() || s->second == nullptr) continue;
    for (const auto& [name, sym] : s->second->Symbols) {
      if (sym != nullptr && sym->Kind != transform::SymTarget) sym->Value = {};
    }
  }
  ctx_.BuiltInNames = {};
  ctx_.InlineNames = {};
  retainBuiltinScope();
}

// The builtin scope's methods that the markers pass entered from the replaced declarations leave
// it; the pass enters their successors again.
void Updater::retainBuiltinScope() {
  transform::Scope* scope = ctx_.BuiltinScope;
  if (scope == nullptr) return;
  std::unordered_set<const ast::Node*> gone(droppedNodes_.begin(), droppedNodes_.end());
  for (const Edit& e : edits_) {
    if (e.replaced == nullptr) continue;
    for (ast::Decl d : e.replaced->Decls) gone.insert(d.get());
  }
  if (gone.empty()) return;
  std::vector<ast::ValueDecl*> leaving;
  for (const auto& [name, list] : scope->Methods) {
    for (ast::ValueDecl* d : list) {
      if (gone.contains(d)) leaving.push_back(d);
    }
  }
  for (ast::ValueDecl* d : leaving) resolve::ReplaceMethod(scope, d, nullptr);
}

// Only the edited trees hold nodes without an identity: the passes before the solver make new
// nodes only in them, and every other tree was stamped when it was loaded.
void Updater::stampEditedTrees() {
  for (const Edit& e : edits_) {
    const auto gen = ctx_.FileGens.find(e.tree);
    if (gen == ctx_.FileGens.end() || gen->second == nullptr) {
      ctx_.EnsureNodeIDs();
      return;
    }
    ast::AssignIDs(e.tree, *gen->second);
  }
}

bool Updater::runLatePasses() {
  // The decorated declarations of the files no edit changed are those the last run found.
  if (markerFinds_ != nullptr) {
    std::vector<markers::EditedTree> changed;
    for (const Edit& e : edits_)
      changed.push_back({e.tree, e.reconciled ? e.reconciled->OldFile : nullptr});
    ctx_.MarkerFinds = markers::FindsAfterEdit(ctx_, *markerFinds_, changed);
  }
  const std::unique_ptr<pipeline::Pass> markers = markers::Pass();
  if (auto r = markers->Run(ctx_); !r) return fail(Errorf("markers: %w", {r.error()}).Message());
  stampEditedTrees();
  std::shared_ptr<solver::Analyzer> next = solver::Adopt(ctx_, analyzer_);
  // The whole-program work of the run is that of the files the edit reaches.
  solver::ConfineToFiles(*next, invalidated_);
  solver::SchedulerOf(*next).ResetSteps();
  analyzer_ = nullptr;  // its state moved on; the context's handle drops it below
  const std::size_t before = ctx_.Diagnostics.size();
  if (auto r = solver::Resolve(std::move(next)); !r)
    return fail(Errorf("solver: %w", {r.error()}).Message());
  // Where evaluation stalls or runs out of steps, and so where it reports, depends on the order
  // the questions were asked in: only a run from nothing tells as a fresh compile does.
  for (std::size_t i = before; i < ctx_.Diagnostics.size(); ++i) {
    const std::string_view op = ctx_.Diagnostics[i]->Op();
    if (op == "comptimeBudgetExceeded" || op == "unresolvableCycle")
      return fail("compile-time evaluation stalled or ran out of steps");
  }
  const solver::Analyzer* solved = solver::AnalyzerOf(ctx_);
  const std::unordered_set<ast::FileID>* reached =
      solved != nullptr ? solver::ConfinedFiles(*solved) : nullptr;
  std::vector<ast::File*> files;
  for (ast::File* f : ctx_.Files) {
    if (reached == nullptr || reached->contains(fileIDOf(ctx_, f))) files.push_back(f);
  }
  validate::Validate(ctx_, files);
  return true;
}

// Drops each diagnostic an earlier one repeats: same code, file, span and message.
void Updater::dedupe() {
  struct Seen {
    std::string op, path, message;
    std::int64_t start, end;
    bool operator==(const Seen&) const = default;
  };
  struct SeenHash {
    std::size_t operator()(const Seen& s) const {
      std::size_t h = std::hash<std::string>{}(s.op);
      h = h * 31 + std::hash<std::string>{}(s.path);
      h = h * 31 + std::hash<std::string>{}(s.message);
      return h * 31 + static_cast<std::size_t>(s.start * 1000003 + s.end);
    }
  };
  std::unordered_set<Seen, SeenHash> seen;
  std::vector<Diagnostic*> out;
  out.reserve(ctx_.Diagnostics.size());
  for (Diagnostic* d : ctx_.Diagnostics) {
    const token::Span s = d->DiagSpan();
    Seen key{std::string(d->Op()), pathOf(ctx_, d->DiagFile()), d->Message(), s.Start, s.End};
    if (seen.insert(std::move(key)).second) out.push_back(d);
  }
  ctx_.Diagnostics = std::move(out);
}

}  // namespace

Compiled UpdateProgram(const Result* prev, std::shared_ptr<const FS> fsys, std::string_view os,
                       std::string_view arch, std::string_view packageRoot,
                       std::string_view entryPath, transform::EntryKind kind,
                       std::vector<std::string> extraFiles, bool emit,
                       std::span<const std::string> changed, UpdateReport* report,
                       const UpdateOptions& options) {
  UpdateReport own;
  UpdateReport& rep = report != nullptr ? *report : own;
  rep = {};
  const auto full = [&](std::string why) {
    rep.InPlace = false;
    rep.Fallback = std::move(why);
    return CompileProgram(fsys, entryPath, kind, std::move(extraFiles), emit, os, arch,
                          packageRoot);
  };
  if (prev == nullptr || prev->Ctx == nullptr) return full("no previous context");
  if (fsys == nullptr) return full("no file system");

  std::string why;
  bool spoiled = false;
  bool outOfMemory = false;
  auto run = RunWithStack(kAnalysisStackBytes, [&]() -> std::optional<Result> {
    Updater u(*prev, fsys, entryPath, changed, rep, options);
    try {
      std::optional<Result> r = u.Run();
      if (!r) {
        if (u.Unchanged()) return Result(*prev);
        why = u.Fallback();
        spoiled = u.Started();
      }
      return r;
    } catch (const FatalError& e) {
      why = e.what();
      spoiled = u.Started();
      return std::nullopt;
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
      return std::nullopt;
    }
  });
  if (!run) {
    why = run.error().Message();
    spoiled = true;
  }
  if (run && *run) return {std::move(**run), std::nullopt};
  // As a full compile that runs out of memory: the error, and the half-updated context is
  // never updated in place again.
  if (outOfMemory) {
    prev->Ctx->SolverHandle = nullptr;
    return {std::nullopt, Error(std::string(kOutOfMemory))};
  }
  // A context changed half-way answers nothing more: it is never updated in place again.
  if (spoiled) prev->Ctx->SolverHandle = nullptr;
  return full(why);
}

}  // namespace osk::driver
