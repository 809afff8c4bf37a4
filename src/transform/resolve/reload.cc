// Name resolution of a reloaded file, of the changed declarations of a reconciled one, and of
// the imports of the files that import a changed file.
#include "transform/resolve/reload.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ast/tree.h"
#include "transform/context.h"
#include "transform/resolve/resolve_impl.h"

namespace osk::resolve {

using transform::Context;

namespace {

std::string_view cDeclName(const ast::Node* d) {
  if (const auto* f = ast::As<ast::CFnDecl>(const_cast<ast::Node*>(d))) return f->Name;
  if (const auto* s = ast::As<ast::CStructDecl>(const_cast<ast::Node*>(d))) return s->Name;
  if (const auto* u = ast::As<ast::CUnionDecl>(const_cast<ast::Node*>(d))) return u->Name;
  if (const auto* e = ast::As<ast::CEnumDecl>(const_cast<ast::Node*>(d))) return e->Name;
  return {};
}

// The C declarations of a list, file-scope `if` branches included, as the C namespace takes them.
void cDeclsOf(ast::List<ast::Decl> decls, std::vector<ast::Node*>& out) {
  for (ast::Decl d : decls) {
    if (!d) continue;
    if (auto* i = ast::As<ast::IfDecl>(d)) {
      cDeclsOf(i->Then, out);
      cDeclsOf(i->Else, out);
    } else if (!cDeclName(d.get()).empty()) {
      out.push_back(d.get());
    }
  }
}

// The C declarations `was` leave CFnDecls (their successors enter it where they are registered),
// and the C namespace's symbols of them move to the declarations of `now` of the same kind and
// name: what other files bound to stays bound, to the declaration a fresh compile would name,
// and its type is made again from it.
void moveCDecls(Context& ctx, const std::vector<ast::Node*>& was,
                const std::vector<ast::Node*>& now) {
  if (was.empty()) return;
  const std::unordered_set<const ast::Node*> gone(was.begin(), was.end());
  std::erase_if(ctx.CFnDecls, [&](const ast::CFnDecl* d) { return gone.contains(d); });
  if (ctx.CNamespace == nullptr) return;
  for (const auto& [name, sym] : ctx.CNamespace->Symbols) {
    if (sym == nullptr || !gone.contains(sym->Decl)) continue;
    auto it = std::find_if(now.begin(), now.end(), [&](const ast::Node* d) {
      return d->kind == sym->Decl->kind && cDeclName(d) == cDeclName(sym->Decl);
    });
    if (it != now.end()) {
      sym->Decl = *it;
      sym->Value = {};
    }
  }
}

// The file-scope bindings a walk defines as it goes (con and mut bindings, and the names of
// destructuring patterns), each with the place of its declaration in the file: a declaration
// walked alone must not see those at or after its own place.
std::vector<std::pair<std::size_t, const Symbol*>> walkDefined(const ast::File* file,
                                                               const Scope* fileScope) {
  std::unordered_map<const ast::Node*, std::size_t> placeOf;
  for (std::size_t i = 0; i < file->Decls.size(); ++i) {
    auto* v = ast::As<ast::ValueDecl>(file->Decls[i]);
    if (v == nullptr || v->Kind == ast::DeclType) continue;
    placeOf.emplace(v, i);
    if (v->Pattern) ast::EachNode(v->Pattern.get(), [&](ast::Node* n) { placeOf.emplace(n, i); });
  }
  std::vector<std::pair<std::size_t, const Symbol*>> out;
  if (placeOf.empty()) return out;
  for (const auto& [name, sym] : fileScope->Symbols) {
    if (sym == nullptr) continue;
    if (sym->Kind != transform::SymGlobal && sym->Kind != transform::SymLocal) continue;
    if (auto it = placeOf.find(sym->Decl); it != placeOf.end()) out.emplace_back(it->second, sym);
  }
  return out;
}

}  // namespace

void ReplaceMethod(Scope* scope, const ast::ValueDecl* was, ast::ValueDecl* now) {
  if (scope == nullptr || was == nullptr) return;
  for (auto& [name, list] : scope->Methods) {
    if (std::find(list.begin(), list.end(), was) == list.end()) continue;
    const bool present = std::find(list.begin(), list.end(), now) != list.end();
    transform::DeclList kept;
    for (ast::ValueDecl* d : list) {
      if (d != was) {
        kept.push_back(d);
      } else if (!present && now != nullptr) {
        kept.push_back(now);
      }
    }
    list = std::move(kept);
  }
}

void File(Context& ctx, ast::File* file, ast::File* replaced) {
  if (file == nullptr) return;
  if (ctx.CNamespace == nullptr) {
    const bool hasTarget = !ctx.Target.OS.empty() || !ctx.Target.Arch.empty();
    ctx.CNamespace =
        transform::NewCNamespace(ctx.Store(), ctx.Pool, hasTarget ? &ctx.Target : nullptr);
  }
  if (replaced != nullptr && replaced != file) {
    std::vector<ast::Node*> was, now;
    cDeclsOf(replaced->Decls, was);
    cDeclsOf(file->Decls, now);
    moveCDecls(ctx, was, now);
  }
  registerCNamespaceDecls(ctx, file->Decls);
  runShared shared;
  shared.files = ctx.Files;
  resolver r(ctx, shared);
  ctx.WithFile(file, [&] { r.resolveFile(file); });
}

void Decls(Context& ctx, ast::File* oldTree, ast::File* newTree, std::span<const ast::Decl> edited,
           std::span<const ast::Decl> replaced, std::span<const ast::Decl> added,
           std::span<const ast::Decl> removed) {
  auto fs = ctx.Symbols.Scopes.find(oldTree);
  auto ms = ctx.MethodScopes.find(oldTree);
  if (fs == ctx.Symbols.Scopes.end() || fs->second == nullptr || ms == ctx.MethodScopes.end() ||
      ms->second == nullptr)
    return;
  Scope* fileScope = fs->second;
  Scope* methodScope = ms->second;
  if (oldTree != newTree) {
    ctx.Symbols.Scopes.erase(oldTree);
    ctx.MethodScopes.erase(oldTree);
    ctx.Symbols.Scopes[newTree] = fileScope;
    ctx.MethodScopes[newTree] = methodScope;
  }

  runShared shared;
  shared.files = ctx.Files;
  resolver r(ctx, shared);
  r.methodScope = methodScope;
  r.fileScope = fileScope;
  r.cur = fileScope;
  for (ast::Decl d : newTree->Decls) {
    auto* v = ast::As<ast::ValueDecl>(d);
    if (v == nullptr || v->Kind != ast::DeclType) continue;
    if (auto* a = ast::As<ast::ArrowExpr>(v->Value)) r.topFns.Insert(a);
  }

  ctx.WithFile(newTree, [&] {
    // The duplicates of the file as it now stands, as a walk of the whole file reports them.
    r.checkDuplicateDecls(newTree->Decls);
    for (ast::Decl d : removed) {
      auto* v = ast::As<ast::ValueDecl>(d);
      if (v == nullptr) continue;
      ReplaceMethod(fileScope, v, nullptr);
      ReplaceMethod(methodScope, v, nullptr);
    }
    std::vector<ast::Decl> toResolve(edited.begin(), edited.end());
    toResolve.insert(toResolve.end(), added.begin(), added.end());
    for (std::size_t j = 0; j < toResolve.size(); ++j) {
      auto* v = ast::As<ast::ValueDecl>(toResolve[j]);
      if (v == nullptr || j >= replaced.size()) continue;
      auto* was = ast::As<ast::ValueDecl>(replaced[j]);
      if (was == nullptr) continue;
      // Only the symbol the replaced declaration had: of overloads, the first one names them.
      if (!v->Name.empty()) {
        if (Symbol* s = fileScope->LookupLocal(v->Name); s != nullptr && s->Decl == was) {
          s->Decl = v;
          s->Value = {};
        }
      }
      ReplaceMethod(fileScope, was, v);
      ReplaceMethod(methodScope, was, v);
    }
    // Edited C declarations take their partners' places in the C namespace; added ones enter it.
    std::vector<ast::Node*> cWas, cNow;
    for (std::size_t j = 0; j < edited.size() && j < replaced.size(); ++j) {
      if (!cDeclName(replaced[j].get()).empty() && !cDeclName(edited[j].get()).empty()) {
        cWas.push_back(replaced[j].get());
        cNow.push_back(edited[j].get());
      }
    }
    moveCDecls(ctx, cWas, cNow);
    for (ast::Node* d : cNow) {
      if (auto* fn = ast::As<ast::CFnDecl>(d)) ctx.CFnDecls.push_back(fn);
    }
    std::vector<ast::Decl> cAdded;
    for (ast::Decl d : added) {
      if (!cDeclName(d.get()).empty()) cAdded.push_back(d);
    }
    if (!cAdded.empty())
      registerCNamespaceDecls(ctx, ast::List<ast::Decl>(std::span<ast::Decl>(cAdded)));
    for (ast::Decl d : toResolve) r.hoist(d);

    const auto defined = walkDefined(newTree, fileScope);
    std::unordered_map<const ast::Node*, std::size_t> placeOf;
    for (std::size_t i = 0; i < newTree->Decls.size(); ++i)
      placeOf.emplace(newTree->Decls[i].get(), i);
    std::unordered_set<const Symbol*> hidden;
    r.hidden = &hidden;
    for (ast::Decl d : toResolve) {
      hidden.clear();
      if (auto p = placeOf.find(d.get()); p != placeOf.end()) {
        for (const auto& [at, sym] : defined) {
          if (at >= p->second) hidden.insert(sym);
        }
      }
      r.walkDecl(d);
    }
    r.hidden = nullptr;
  });
}

void RehoistImports(Context& ctx, ast::File* file) {
  auto ms = ctx.MethodScopes.find(file);
  auto fs = ctx.Symbols.Scopes.find(file);
  if (ms == ctx.MethodScopes.end() || ms->second == nullptr || fs == ctx.Symbols.Scopes.end() ||
      fs->second == nullptr)
    return;
  Scope* methodScope = ms->second;
  Scope* fileScope = fs->second;
  methodScope->Methods.clear();
  runShared shared;
  shared.files = ctx.Files;
  resolver r(ctx, shared);
  r.methodScope = methodScope;
  r.fileScope = fileScope;
  r.cur = fileScope;
  std::unordered_set<const Symbol*> cleared;
  ctx.WithFile(file, [&] {
    for (ast::Decl d : file->Decls) {
      auto* imp = ast::As<ast::ImportDecl>(d);
      if (imp == nullptr) continue;
      for (const ast::ImportBinding& b : imp->Bindings) {
        Symbol* s = fileScope->Lookup(ast::LocalName(b));
        if (s == nullptr || s->Kind != transform::SymImport) continue;
        if (cleared.insert(s).second) ctx.FlavorMethods.erase(s);
        r.collectImplicitMethods(imp, b.Name, s);
      }
    }
  });
}

}  // namespace osk::resolve
