/*
 * Resolves the import declarations of a program: each one is mapped to a loaded file in Imports,
 * or gets a diagnostic, or names a built-in module with a fixed member table. A run finds the
 * project root by its manifest, adds extra files and the core prelude, then walks a file list that
 * grows as imports bring in more files. Files are shared through key paths, so a second import of
 * the same path reuses the loaded tree and import cycles end. Bad imports become diagnostics and
 * the run goes on; a manifest that fails to load or a failed file registration makes the run
 * itself fail.
 */
#include "transform/imports/imports.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ast/tree.h"
#include "base/fs.h"
#include "install/install.h"
#include "manifest/manifest.h"
#include "parser/parser.h"
#include "pipeline/pipeline.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/imports/imports_impl.h"

namespace osk::imports {
namespace {

using transform::Context;
using transform::DiagBase;
using transform::FilePackageRef;
using Names = std::set<std::string, std::less<>>;

constexpr std::string_view kManifestFile = "package.oskpac";
constexpr std::string_view kPackageRoot = "package.osk";
constexpr std::string_view kPrelude = "prelude.osk";
constexpr std::string_view kCorePackage = "@core";
constexpr std::string_view kSourceSuffix = ".osk";
// Language version used when there is no manifest or its Lang is empty; it selects the version of
// "@core" and the other "@" packages.
constexpr std::string_view kDefaultLang = "0.0.1";

// These two modules have no source file: their imports are checked against the tables below and
// get no entry in Imports.
constexpr std::string_view kTargetMembers[] = {"targetOS", "targetArch"};
constexpr std::string_view kIntrinsicsMembers[] = {
    "sizeOf",    "argData",    "argCount",       "frameBase",       "offsetPtr",
    "transmute", "frameCount", "reinterpretPtr", "dirtyStackAlloc", "reinterpretCptr",
};

// Lets an import leave out the suffix: "util" becomes "util.osk", while "util.osk" stays as it is.
std::string ensureOskExt(std::string p) {
  if (!p.ends_with(kSourceSuffix)) p += kSourceSuffix;
  return p;
}

// The manifest candidate of a directory: "package.oskpac" at the top, else under the directory.
std::string manifestIn(const std::string& dir) {
  if (dir.empty() || dir == ".") return std::string(kManifestFile);
  return path::Join(dir, kManifestFile);
}

// The loader of one run: the context, the first registration error, and lookups that the run
// keeps in step with Files.
class loader {
 public:
  // membersFromText: the names an imported file exports are read from its text, not its tree
  // (an edit's imports are loaded into a program whose trees are elaborated already).
  explicit loader(Context& ctx, bool membersFromText = false)
      : ctx_(ctx), membersFromText_(membersFromText) {
    // Files already in the context must be found by key, or an import of one would parse it again.
    // With two files under one key the first keeps it; a file without a path is left out.
    for (ast::File* f : ctx_.Files) {
      if (auto it = ctx_.FilePaths.find(f); it != ctx_.FilePaths.end())
        byKey_.try_emplace(it->second, f);
    }
  }

  const std::optional<Error>& regErr() const { return regErr_; }

  // The order matters. The manifest comes first, because the language version and the dependency
  // table are read from it. The prelude comes before loadAll, because the files its imports append
  // to Files get their own imports resolved only by that walk. A registration error does not stop
  // the walk at once; it is returned at the end.
  std::expected<void, Error> run() {
    if (auto r = discoverProjectRoot(); !r) return r;
    if (const std::string entryKey = keyOf(ctx_.Entry); !entryKey.empty())
      registerFile(ctx_.Entry, entryKey);
    if (!regErr_) {
      loadExtraFiles();
      RecordIncludes(ctx_, ctx_.Entry);
      loadCorePrelude();
      loadAll();
    }
    if (regErr_) return std::unexpected(*regErr_);
    return {};
  }

  // The file is made current for the walk, so that diagnostics about its imports are raised with
  // that file as their context. Only the given declarations are resolved; files added on the way
  // are not walked from here.
  void loadImportsIn(ast::File* file, std::span<const ast::Decl> decls) {
    ctx_.WithFile(file, [&] { resolveAll(file, decls); });
  }

 private:
  // Climbs from the entry's directory towards the top and stops at the first directory that has a
  // manifest file. For an entry "app/src/main.osk" the first candidate is
  // "app/src/package.oskpac", the next "app/package.oskpac". Finding none is no error: Manifest
  // and Root stay as they were.
  std::expected<void, Error> discoverProjectRoot() {
    if (ctx_.Fsys == nullptr) return {};
    std::string dir = path::Dir(keyOf(ctx_.Entry));
    for (;;) {
      const std::string candidate = manifestIn(dir);
      if (ctx_.Fsys->Exists(candidate)) {
        auto m = manifest::Load(*ctx_.Fsys, candidate);
        if (!m) return std::unexpected(m.error());
        if (m->has_value()) {
          ctx_.Manifest = std::move(*m);
          ctx_.Root = dir;
        }
        // An existing candidate ends the search even if loading it yielded no manifest;
        // directories further up are not tried.
        return {};
      }
      if (dir == "." || dir.empty()) return {};
      std::string parent = path::Dir(dir);
      // A directory that is its own parent, such as "/", would otherwise keep the loop going
      // forever.
      if (parent == dir) return {};
      dir = std::move(parent);
    }
  }

  // The key path of a file; "" for none.
  std::string keyOf(ast::File* f) const {
    auto it = ctx_.FilePaths.find(f);
    return it == ctx_.FilePaths.end() ? std::string() : it->second;
  }

  std::string langVersion() const {
    if (ctx_.Manifest && !ctx_.Manifest->Lang.empty()) return ctx_.Manifest->Lang;
    return std::string(kDefaultLang);
  }

  // Registration has to come before the node IDs are assigned, since they are drawn from the
  // file's entry in FileGens. After the first error nothing more is registered, so regErr_ keeps
  // the earliest cause.
  void registerFile(ast::File* file, const std::string& key) {
    if (regErr_) return;
    if (auto r = ctx_.RegisterFileID(file, key); !r) {
      regErr_ = r.error();
      return;
    }
    ast::AssignIDs(file, *ctx_.FileGens.at(file));
  }

  // Parses into the one arena of this run's files, which the context owns from the start: a
  // block per file would leave each file's last block part unused, pages touched for nothing.
  // The tree views the text, which Sources keeps as long as the tree (addFile).
  parser::Result parse(const SharedText& text) {
    if (arena_ == nullptr) {
      auto a = std::make_unique<Arena>();
      arena_ = a.get();
      ctx_.AdoptArena(std::move(a));
    }
    parser::Result r;
    r.File = parser::ParseInPlace(*arena_, text, r.Diagnostics);
    return r;
  }

  // Appends a parsed file under its key path and text, with its package when it has one,
  // and registers it.
  void addFile(parser::Result parsed, const std::string& key, SharedText text,
               std::shared_ptr<const FilePackageRef> pkg) {
    ast::File* f = parsed.File;
    ctx_.AdoptArena(std::move(parsed.Arena));
    ctx_.Files.push_back(f);
    ctx_.FilePaths[f] = key;
    ctx_.Sources[f] = std::move(text);
    if (pkg != nullptr) ctx_.FilePackage[f] = std::move(pkg);
    byKey_.try_emplace(key, f);
    registerFile(f, key);
  }

  ast::File* loaded(const std::string& key) const {
    auto it = byKey_.find(key);
    return it == byKey_.end() ? nullptr : it->second;
  }

  // Extra files belong to no package, so their relative imports resolve in the project. A path
  // that is already loaded, lacks the ".osk" suffix or cannot be read is passed over without a
  // diagnostic.
  void loadExtraFiles() {
    if (ctx_.Fsys == nullptr || ctx_.ExtraFiles.empty()) return;
    for (const std::string& p : ctx_.ExtraFiles) {
      if (loaded(p) != nullptr || !p.ends_with(kSourceSuffix)) continue;
      auto text = ctx_.Fsys->ReadText(p);
      if (!text) continue;
      parser::Result parsed = parse(*text);
      addFile(std::move(parsed), p, std::move(*text), nullptr);
    }
  }

  // A package failure that belongs to no file and no span.
  void reportCoreMalformed(const std::string& version, const std::string& reason) {
    ctx_.WithFile(nullptr, [&] {
      ctx_.Diag(transform::MalformedPackage(DiagBase{}, std::string(kCorePackage),
                                            std::string(kCorePackage), version, reason));
    });
  }

  // The prelude is optional: with no store, or with "@core" not installed, the program goes on and
  // CoreFile is not set here. A package that is present but cannot be opened, or has no readable
  // prelude, is reported as malformed.
  void loadCorePrelude() {
    if (ctx_.Stdlib == nullptr) return;
    const std::string version = langVersion();
    auto fs = ctx_.Stdlib->Open(kCorePackage, version);
    if (!fs) {
      if (!fs.error().Is(install::ErrNotInstalled))
        reportCoreMalformed(version, fs.error().Message());
      return;
    }
    if (*fs == nullptr) return;
    auto text = (*fs)->ReadText(kPrelude);
    if (!text) {
      reportCoreMalformed(version, "missing prelude.osk: " + text.error().Message());
      return;
    }
    parser::Result parsed = parse(*text);
    ast::File* prelude = parsed.File;
    emitImportedParseErrors(prelude, kCorePackage, parsed.Diagnostics, nullptr, {});
    auto ref = std::make_shared<FilePackageRef>();
    ref->FS = *fs;
    ref->Name = "core";
    ref->Version = version;
    populatePackagePermissions(*ref, kCorePackage);
    // The key has the form name:version:path, here "core:0.0.1:prelude.osk" for the default
    // version. resolveRelativeInPackage strips that prefix to find the importer's place in its
    // package, so the key must agree with Name and Version in the reference.
    addFile(std::move(parsed), "core:" + version + ":prelude.osk", std::move(*text),
            std::move(ref));
    ctx_.CoreFile = prelude;
    RecordIncludes(ctx_, prelude);
    loadImportsIn(prelude, prelude->Decls.span());
  }

  // Files grows while the walk runs: the length is read anew at every step.
  void loadAll() {
    for (std::size_t i = 0; i < ctx_.Files.size(); ++i) {
      ast::File* f = ctx_.Files[i];
      // The prelude's own imports were resolved when it was loaded; walking it again would repeat
      // their diagnostics.
      if (f == nullptr || f == ctx_.CoreFile) continue;
      loadImportsIn(f, f->Decls.span());
    }
  }

  // Both branches of a compile-time `if` are followed, nested ones included, without evaluating
  // the condition. An import in the branch not taken is therefore loaded and checked too.
  void resolveAll(ast::File* file, std::span<const ast::Decl> decls) {
    for (const ast::Decl& d : decls) {
      if (auto* imp = ast::As<ast::ImportDecl>(d)) {
        resolveImport(file, imp);
      } else if (auto* i = ast::As<ast::IfDecl>(d)) {
        resolveAll(file, i->Then.span());
        resolveAll(file, i->Else.span());
      }
    }
  }

  // The form of the path picks the resolver: "./" or "../" is relative to the importing file, a
  // leading "@" names a package of the standard store, and anything else is a dependency from the
  // manifest. The fixed modules must be tested first, or "@target" would be looked up as a
  // package.
  void resolveImport(ast::File* file, ast::ImportDecl* imp) {
    const std::string_view p = imp->Path;
    if (p == "@target") {
      checkFixedMembers(imp, kTargetMembers);
      return;
    }
    if (p == "@intrinsics") {
      checkFixedMembers(imp, kIntrinsicsMembers);
      return;
    }
    if (p.starts_with("./") || p.starts_with("../")) {
      resolveRelative(file, imp);
    } else if (p.starts_with("@")) {
      resolveStdlib(file, imp);
    } else {
      resolveBare(file, imp);
    }
    // The resolvers add an entry only on success, so an import that failed gets no further
    // complaints about its bindings.
    if (auto it = ctx_.Imports.find(imp); it != ctx_.Imports.end())
      checkImportMembers(imp, it->second);
  }

  void reportMember(ast::ImportDecl* imp, const ast::ImportBinding& b, bool inC) {
    ReportUnknownMember(ctx_, imp, b, inC);
  }

  void checkFixedMembers(ast::ImportDecl* imp, std::span<const std::string_view> table) {
    for (const ast::ImportBinding& b : imp->Bindings) {
      if (std::find(table.begin(), table.end(), b.Name) == table.end()) reportMember(imp, b, false);
    }
  }

  // A file's declarations do not change while the pass runs: its member sets are made once.
  const MemberSets& membersOf(ast::File* f) {
    // The returned reference stays valid while other files are added, since an unordered_map does
    // not move its elements when it grows.
    auto [it, added] = members_.try_emplace(f);
    if (!added) return it->second;
    const auto src = ctx_.Sources.find(f);
    if (membersFromText_ && src != ctx_.Sources.end()) {
      // A file-scope `if` or `for` is elaborated away in the tree; its text holds it as written.
      texts_.push_back(parser::Parse(src->second.str()));
      it->second = MembersOf(texts_.back().File);
    } else {
      it->second = MembersOf(f);
    }
    return it->second;
  }

  void checkImportMembers(ast::ImportDecl* imp, ast::File* target) {
    if (target == nullptr) return;
    CheckImportMembers(ctx_, imp, membersOf(target));
  }

  DiagBase at(const ast::ImportDecl* imp) const { return DiagBase{imp->PathSpan}; }

  void unresolved(ast::ImportDecl* imp) {
    ctx_.Diag(transform::UnresolvedImport(at(imp), std::string(imp->Path)));
  }

  // The character after the root must be a slash, or a sibling with the same beginning would pass:
  // with root "app", "app/a.osk" is inside, but "apple/a.osk" has 'l' at index 3 and is not. An
  // empty root sets no limit. With root "." only ".." and paths starting with "../" are outside.
  bool underRoot(const std::string& resolved) const {
    const std::string& root = ctx_.Root;
    if (root.empty()) return true;
    if (root == ".") return resolved != ".." && !resolved.starts_with("../");
    return resolved == root || (resolved.starts_with(root) && resolved.size() > root.size() &&
                                resolved[root.size()] == '/');
  }

  // A file of a package must go through that package's own file system, since its key is not a
  // project path. For a project file the root check comes before any file access, so a path
  // outside the root is neither probed nor read.
  void resolveRelative(ast::File* file, ast::ImportDecl* imp) {
    if (auto it = ctx_.FilePackage.find(file);
        it != ctx_.FilePackage.end() && it->second != nullptr) {
      resolveRelativeInPackage(file, imp, it->second);
      return;
    }
    if (ctx_.Fsys == nullptr) {
      unresolved(imp);
      return;
    }
    const std::string resolved = ensureOskExt(path::Join(path::Dir(keyOf(file)), imp->Path));
    if (!underRoot(resolved)) {
      ctx_.Diag(transform::ImportEscapesRoot(at(imp), std::string(imp->Path), resolved));
      return;
    }
    if (!ctx_.Fsys->Exists(resolved)) {
      ctx_.Diag(transform::ImportFileNotFound(at(imp), std::string(imp->Path), resolved));
      return;
    }
    if (ast::File* f = loaded(resolved)) {
      ctx_.Imports[imp] = f;
      return;
    }
    auto text = ctx_.Fsys->ReadText(resolved);
    if (!text) {
      unresolved(imp);
      return;
    }
    loadImported(std::move(*text), resolved, nullptr, file, imp);
  }

  // Works on paths inside the package: importer "core:0.0.1:prelude.osk" becomes "prelude.osk",
  // the import is joined to its directory, and the prefix is put back for the lookup key. The
  // loaded file gets the importer's package reference, so it shares the same file system, version
  // and permissions.
  void resolveRelativeInPackage(ast::File* file, ast::ImportDecl* imp,
                                std::shared_ptr<const FilePackageRef> pkg) {
    const std::string prefix = pkg->Name + ":" + pkg->Version + ":";
    const std::string importerKey = keyOf(file);
    std::string_view inPkg = importerKey;
    if (inPkg.starts_with(prefix)) inPkg.remove_prefix(prefix.size());
    const std::string resolved = ensureOskExt(path::Join(path::Dir(inPkg), imp->Path));
    // Also true of a file name that merely begins with two dots: the package's own files
    // never need one.
    if (resolved.starts_with("..")) {
      ctx_.Diag(transform::ImportEscapesRoot(at(imp), std::string(imp->Path), resolved));
      return;
    }
    if (pkg->FS == nullptr || !pkg->FS->Exists(resolved)) {
      ctx_.Diag(transform::ImportFileNotFound(at(imp), std::string(imp->Path), resolved));
      return;
    }
    const std::string key = prefix + resolved;
    if (ast::File* f = loaded(key)) {
      ctx_.Imports[imp] = f;
      return;
    }
    auto text = pkg->FS->ReadText(resolved);
    if (!text) {
      unresolved(imp);
      return;
    }
    loadImported(std::move(*text), key, std::move(pkg), file, imp);
  }

  void resolveStdlib(ast::File* file, ast::ImportDecl* imp) {
    if (ctx_.Stdlib == nullptr) {
      unresolved(imp);
      return;
    }
    loadFromPackageFS(*ctx_.Stdlib, file, imp, imp->Path.substr(1), langVersion());
  }

  // The manifest decides the version: a bare name missing from Deps is an unknown dependency, even
  // if the store holds a package of that name.
  void resolveBare(ast::File* file, ast::ImportDecl* imp) {
    if (!ctx_.Manifest) {
      ctx_.Diag(transform::UnknownDependency(at(imp), std::string(imp->Path)));
      return;
    }
    auto dep = ctx_.Manifest->Deps.find(std::string(imp->Path));
    if (dep == ctx_.Manifest->Deps.end()) {
      ctx_.Diag(transform::UnknownDependency(at(imp), std::string(imp->Path)));
      return;
    }
    if (ctx_.Deps == nullptr) {
      unresolved(imp);
      return;
    }
    loadFromPackageFS(*ctx_.Deps, file, imp, imp->Path, dep->second);
  }

  // Loads the root file of one package version. Version is part of the key, so "json" at 1.0.0 and
  // at 2.0.0 would be two separate files. A package that is not installed, or opens as null, is
  // reported as missing; other failures, an unreadable root file among them, count as malformed.
  void loadFromPackageFS(const install::PackageFS& store, ast::File* file, ast::ImportDecl* imp,
                         std::string_view name, const std::string& version) {
    const std::string path(imp->Path);
    auto fs = store.Open(name, version);
    if (!fs) {
      if (fs.error().Is(install::ErrNotInstalled)) {
        ctx_.Diag(transform::MissingPackage(at(imp), path, std::string(name), version));
      } else {
        ctx_.Diag(transform::MalformedPackage(at(imp), path, std::string(name), version,
                                              fs.error().Message()));
      }
      return;
    }
    if (*fs == nullptr) {
      ctx_.Diag(transform::MissingPackage(at(imp), path, std::string(name), version));
      return;
    }
    const std::string key = std::string(name) + ":" + version + ":package.osk";
    if (ast::File* f = loaded(key)) {
      ctx_.Imports[imp] = f;
      return;
    }
    auto text = (*fs)->ReadText(kPackageRoot);
    if (!text) {
      ctx_.Diag(transform::MalformedPackage(at(imp), path, std::string(name), version,
                                            "missing package.osk: " + text.error().Message()));
      return;
    }
    auto ref = std::make_shared<FilePackageRef>();
    ref->FS = *fs;
    ref->Name = std::string(name);
    ref->Version = version;
    // Permissions go by the import path as written, "@" included, while Name holds the package
    // name without it.
    populatePackagePermissions(*ref, imp->Path);
    loadImported(std::move(*text), key, std::move(ref), file, imp);
  }

  // Parses an imported file, reports its syntax errors, adds it under its key path and maps
  // the declaration to it.
  void loadImported(SharedText text, const std::string& key,
                    std::shared_ptr<const FilePackageRef> pkg, ast::File* importer,
                    ast::ImportDecl* imp) {
    parser::Result parsed = parse(text);
    ast::File* f = parsed.File;
    // Syntax errors do not keep the file out: it is still added and mapped, so its bindings are
    // checked against what could be parsed. The diagnostics must be read before addFile takes over
    // the parse result.
    emitImportedParseErrors(f, imp->Path, parsed.Diagnostics, importer, imp->PathSpan);
    addFile(std::move(parsed), key, std::move(text), std::move(pkg));
    ctx_.Imports[imp] = f;
    RecordIncludes(ctx_, f);
  }

  // A package read as having no manifest is named by its import path, so "@core" is trusted.
  void populatePackagePermissions(FilePackageRef& ref, std::string_view importPath) {
    manifest::Manifest m;
    m.Name = std::string(importPath);
    if (ref.FS != nullptr) {
      // A manifest that is absent or fails to load leaves the one above, which holds nothing but
      // the name, to decide the permissions.
      if (auto loadedManifest = manifest::Load(*ref.FS, kManifestFile);
          loadedManifest && loadedManifest->has_value()) {
        m = std::move(**loadedManifest);
      }
    }
    ref.HasBuiltIns = m.HasBuiltIns();
    ref.HasInlineMarkers = m.HasInlineMarkers();
  }

  // Errors are raised with the imported file current, as their spans refer to its text; the note
  // leads back to the import. The prelude has no importer and an empty span, so its errors carry
  // no note.
  void emitImportedParseErrors(ast::File* f, std::string_view importPath,
                               const std::vector<parser::Diagnostic>& diags, ast::File* importer,
                               token::Span pathSpan) {
    if (diags.empty()) return;
    ctx_.WithFile(f, [&] {
      for (const parser::Diagnostic& d : diags) {
        DiagBase base{d.Span};
        if (importer != nullptr && pathSpan.Start < pathSpan.End) {
          base.related.push_back(transform::NoteIn(pathSpan, "imported here", importer));
        }
        ctx_.Diag(
            transform::ImportedFileParseError(std::move(base), std::string(importPath), d.Message));
      }
    });
  }

  Context& ctx_;
  Arena* arena_ = nullptr;  // owned by the context
  std::optional<Error> regErr_;
  std::unordered_map<std::string, ast::File*> byKey_;  // key path -> loaded file
  std::unordered_map<ast::File*, MemberSets> members_;
  bool membersFromText_ = false;
  std::vector<parser::Result> texts_;  // the parses members_ views, when from text
};

}  // namespace

// Must run after the last Add and before Contains, whose binary search needs sorted names.
void NameSet::Seal() {
  std::sort(names_.begin(), names_.end());
  names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
}

bool NameSet::Contains(std::string_view n) const {
  return std::binary_search(names_.begin(), names_.end(), n);
}

// C structs and C functions are gathered apart from the exports, and only from the top level. They
// do not make an import valid; they only let the diagnostic tell that the name exists on the C
// side.
MemberSets MembersOf(const ast::File* f) {
  MemberSets m;
  auto add = [&](std::string_view n) { m.Exported.Add(n); };
  collectExported(f->Decls.span(), add);
  for (const ast::Decl& d : f->Decls) {
    if (auto* s = ast::As<ast::CStructDecl>(d)) m.CNames.Add(s->Name);
    if (auto* c = ast::As<ast::CFnDecl>(d)) m.CNames.Add(c->Name);
  }
  m.Exported.Seal();
  m.CNames.Seal();
  return m;
}

void ReportUnknownMember(Context& ctx, const ast::ImportDecl* imp, const ast::ImportBinding& b,
                         bool inC) {
  DiagBase base{b.Span};
  if (imp->PathSpan.Start < imp->PathSpan.End)
    base.related.push_back(transform::Note(imp->PathSpan, "import path"));
  ctx.Diag(transform::UnknownImportMember(std::move(base), std::string(imp->Path),
                                          std::string(b.Name), inC));
}

// Importing `c` from "@c" is accepted without a lookup. A name that is both exported and a C name
// passes, as exports are tested first.
void CheckImportMembers(Context& ctx, const ast::ImportDecl* imp, const MemberSets& m) {
  for (const ast::ImportBinding& b : imp->Bindings) {
    if (b.Name == "c" && imp->Path == "@c") continue;
    if (m.Exported.Contains(b.Name)) continue;
    ReportUnknownMember(ctx, imp, b, m.CNames.Contains(b.Name));
  }
}

std::unique_ptr<pipeline::Pass> Pass() {
  return pipeline::Func("imports", [](Context& ctx) { return loader(ctx).run(); });
}

// Entry point for an update of a program that is already loaded: root discovery, extra files and
// the prelude are skipped, and Manifest, Root and Files are used as they stand. Files that these
// imports add are appended to Files, but their own imports are still unresolved on return.
std::expected<void, Error> LoadImportsIn(Context& ctx, ast::File* file,
                                         std::span<const ast::Decl> decls) {
  loader l(ctx, true);
  l.loadImportsIn(file, decls);
  if (l.regErr()) return std::unexpected(*l.regErr());
  return {};
}

// Takes includes from the top level only, in source order and with repeats kept; one inside a
// file-scope `if` is not seen. A file without includes gets no entry.
void RecordIncludes(Context& ctx, ast::File* file) {
  if (file == nullptr) return;
  std::vector<std::string> headers;
  for (const ast::Decl& d : file->Decls) {
    if (auto* inc = ast::As<ast::CIncludeDecl>(d)) headers.emplace_back(inc->Header);
  }
  if (!headers.empty()) ctx.FileIncludes[file] = std::move(headers);
}

// Adds to what the set already holds and copies each name, so the result does not depend on the
// tree staying alive.
void CollectExportedNames(std::span<const ast::Decl> decls, Names& names) {
  auto add = [&](std::string_view n) { names.emplace(n); };
  collectExported(decls, add);
}

}  // namespace osk::imports
