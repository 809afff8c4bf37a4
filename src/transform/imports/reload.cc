// Reload of an edited project file, and the revalidation of the files that import one. Also the
// steps that put a new tree in an old one's place, shared with the reconcile.
#include <set>
#include <string>
#include <utility>

#include "ast/tree.h"
#include "base/format.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/imports/imports.h"
#include "transform/imports/imports_impl.h"
#include "transform/imports/reconcile.h"

namespace osk::imports {

using transform::Context;

namespace {

// Whether the first named top-level declaration of the tree views the text: only a tree the
// parser built in place over it does (the loader's and a reload's). A tree made by a reconcile
// holds copies and older trees' nodes. Without a named declaration it is taken to view it.
bool viewsText(const ast::File* tree, const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (ast::Decl d : tree->Decls) {
    std::string_view name;
    if (auto* v = ast::As<ast::ValueDecl>(d)) {
      name = v->Name;
    } else if (auto* f = ast::As<ast::FnDecl>(d)) {
      name = f->Name;
    } else if (auto* i = ast::As<ast::ImportDecl>(d)) {
      name = i->Path;
    } else if (auto* c = ast::As<ast::CFnDecl>(d)) {
      name = c->Name;
    }
    if (name.empty()) continue;
    return name.data() >= begin && name.data() < end;
  }
  return true;
}

}  // namespace

ast::File* LoadedFile(const Context& ctx, std::string_view path) {
  for (ast::File* f : ctx.Files) {
    if (f == nullptr) continue;
    if (auto it = ctx.FilePaths.find(f); it != ctx.FilePaths.end() && it->second == path) return f;
  }
  return nullptr;
}

void PutInPlace(Context& ctx, ast::File* old, ast::File* tree, std::string_view path,
                const SharedText& text) {
  for (ast::File*& f : ctx.Files) {
    if (f == old) f = tree;
  }
  ctx.FilePaths.erase(old);
  ctx.FilePaths[tree] = std::string(path);
  // The old text stays while the old tree's nodes view it: grafted declarations, scopes and
  // records keep them.
  if (auto src = ctx.Sources.find(old); src != ctx.Sources.end() && !viewsText(old, src->second))
    ctx.Sources.erase(src);
  ctx.Sources[tree] = text;
  if (auto pkg = ctx.FilePackage.find(old); pkg != ctx.FilePackage.end()) {
    auto ref = pkg->second;
    ctx.FilePackage.erase(pkg);
    ctx.FilePackage[tree] = std::move(ref);
  }
  if (ctx.Entry == old) ctx.Entry = tree;
  if (ctx.CoreFile == old) ctx.CoreFile = tree;
  // The import declarations that load the old tree now load the new one; the old tree's own are
  // loaded again by the caller.
  std::vector<ast::ImportDecl*> own;
  for (auto [imp, loaded] : ctx.Imports) {
    if (loaded == old) loaded = tree;
  }
  for (ast::Decl d : old->Decls) {
    if (auto* imp = ast::As<ast::ImportDecl>(d)) own.push_back(imp);
  }
  for (ast::ImportDecl* imp : own) ctx.Imports.erase(imp);
}

Reloaded ReloadFile(Context& ctx, std::string_view path, const SharedText& text) {
  Reloaded out;
  ast::File* old = LoadedFile(ctx, path);
  if (old == nullptr) {
    out.Err = Errorf("reload %s: not a loaded file", {path});
    return out;
  }
  // The tree views the text, which Sources keeps as long as a node views it.
  auto arena = std::make_unique<Arena>();
  ast::File* tree = parser::ParseInPlace(*arena, text.str(), out.ParseDiags);
  ctx.AdoptArena(std::move(arena));
  if (auto r = ctx.RegisterFileID(tree, path); !r) {
    out.Err = r.error();
    return out;
  }
  ast::AssignIDs(tree, *ctx.FileGens.at(tree));
  PutInPlace(ctx, old, tree, path, text);
  out.File = tree;
  if (auto r = LoadImportsIn(ctx, tree, tree->Decls.span()); !r) {
    out.Err = r.error();
    return out;
  }
  RecordIncludes(ctx, tree);
  return out;
}

void RevalidateImporters(Context& ctx, ast::File* file) {
  if (file == nullptr) return;
  const MemberSets members = MembersOf(file);
  const std::vector<ast::File*> files = ctx.Files;
  for (ast::File* f : files) {
    if (f == nullptr || f == file || ctx.FilePackage.contains(f)) continue;
    for (ast::Decl d : f->Decls) {
      auto* imp = ast::As<ast::ImportDecl>(d);
      if (imp == nullptr) continue;
      auto it = ctx.Imports.find(imp);
      if (it == ctx.Imports.end() || it->second != file) continue;
      std::erase_if(ctx.Diagnostics, [&](const transform::Diagnostic* diag) {
        const auto* u = dynamic_cast<const transform::UnknownImportMember*>(diag);
        return u != nullptr && u->Path == imp->Path && u->DiagFile() == f;
      });
      ctx.WithFile(f, [&] { CheckImportMembers(ctx, imp, members); });
    }
  }
}

}  // namespace osk::imports
