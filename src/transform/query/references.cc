// Reference sets: which nodes refer to one declaration. A name bound by an ordinary import stands
// for the declaration it imports, so references through imports and in the declaring file form
// one set. Only the program's current trees take part: nodes of replaced trees, and symbols
// whose declaration an update replaced, never show up.
#include <algorithm>
#include <string>
#include <utility>

#include "ast/tree.h"
#include "transform/context.h"
#include "transform/queries.h"
#include "transform/query/engine.h"

namespace osk::query {

Engine::CanonicalImports Engine::canonicalDecls() const {
  CanonicalImports out;
  for (ast::File* f : ctx_->Files) {
    for (ast::Decl d : f->Decls) {
      auto* imp = ast::As<ast::ImportDecl>(d);
      if (imp == nullptr || imp->NodeID() == 0) continue;
      for (const ast::ImportBinding& b : imp->Bindings) {
        if (!b.Local.empty()) continue;
        const ast::ValueDecl* vd = transform::ResolveImportedValueDecl(*ctx_, imp, b.Name);
        if (vd == nullptr || !indexed(vd)) continue;
        out[imp->NodeID()].emplace(std::string(b.Name), vd->NodeID());
      }
    }
  }
  return out;
}

ast::NodeID Engine::canonicalKey(const CanonicalImports& canon,
                                 const transform::Symbol& sym) const {
  const ast::Node* decl = sym.Decl;
  if (sym.Kind == transform::SymImport) {
    if (const auto* imp = ast::As<ast::ImportDecl>(const_cast<ast::Node*>(decl))) {
      for (const ast::ImportBinding& b : imp->Bindings) {
        if (b.Name != sym.Name) continue;
        if (!b.Local.empty()) return imp->NodeID();
        break;
      }
      if (const auto it = canon.find(imp->NodeID()); it != canon.end()) {
        if (const auto n = it->second.find(std::string(sym.Name)); n != it->second.end()) {
          return n->second;
        }
      }
    }
  }
  return decl->NodeID();
}

void Engine::ensureRefs() {
  if (refs_) return;
  refs_.emplace();
  Refs& r = *refs_;
  const CanonicalImports canon = canonicalDecls();
  // Every current node with a symbol, in identity order.
  for (ast::Node* n : all_) {
    const std::optional<transform::Symbol*> sym = ctx_->Symbols.Of.Find(n);
    if (!sym || *sym == nullptr || (*sym)->Decl == nullptr) continue;
    // A symbol whose declaration is no longer in a tree is a leftover of replaced code.
    if (!indexed((*sym)->Decl)) continue;
    const ast::NodeID a = canonicalKey(canon, **sym);
    const ast::NodeID b = n->NodeID();
    r.declOf[b] = a;
    r.declOf[a] = a;
    if (a != b) r.refs[a].push_back(b);
  }
  // The import bindings, in import order.
  std::vector<ast::NodeID> imports;
  for (const auto& [imp, names] : canon) imports.push_back(imp);
  std::sort(imports.begin(), imports.end());
  for (ast::NodeID impID : imports) {
    const auto* imp = static_cast<const ast::ImportDecl*>(Node(impID));
    for (const auto& [name, d] : canon.at(impID)) {
      for (const ast::ImportBinding& b : imp->Bindings) {
        if (b.Name != name || !b.Local.empty()) continue;
        r.importBindingSpan[{impID, d}] = b.Span;
        r.declOf[impID] = d;
        r.refs[d].push_back(impID);
        break;
      }
    }
  }
}

Reference Engine::referenceOf(ast::NodeID id, ast::NodeID key) const {
  const ast::Node* n = Node(id);
  if (n == nullptr) return {id, {}};
  if (n->kind == ast::NodeKind::ImportDecl) {
    if (const auto it = refs_->importBindingSpan.find({id, key});
        it != refs_->importBindingSpan.end()) {
      return {id, it->second};
    }
  }
  return {id, DeclNameSpan(n)};
}

std::vector<Reference> Engine::ReferenceSet(ast::NodeID id) {
  ensureRefs();
  const Refs& r = *refs_;
  ast::NodeID key = 0;
  if (const auto it = r.declOf.find(id); it != r.declOf.end()) {
    key = it->second;
  } else {
    const ast::Node* n = Node(id);
    if (n == nullptr) return {};
    // The smallest declaration with references that encloses the node; the larger identity on
    // a tie.
    const token::Span ns = n->NodeSpan();
    const ast::Node* best = nullptr;
    for (const auto& [d, users] : r.refs) {
      const ast::Node* dn = Node(d);
      if (dn == nullptr || ast::FileOf(d) != ast::FileOf(id)) continue;
      const token::Span ds = dn->NodeSpan();
      if (ds.Start > ns.Start || ns.End > ds.End) continue;
      const auto len = [](const ast::Node* x) { return x->NodeSpan().End - x->NodeSpan().Start; };
      if (best == nullptr || len(dn) < len(best) ||
          (len(dn) == len(best) && dn->NodeID() > best->NodeID())) {
        best = dn;
      }
    }
    if (best == nullptr) return {};
    key = best->NodeID();
  }

  std::vector<Reference> out{referenceOf(key, key)};
  if (const auto it = r.refs.find(key); it != r.refs.end()) {
    for (ast::NodeID u : it->second) out.push_back(referenceOf(u, key));
  }
  std::sort(out.begin(), out.end(), [](const Reference& a, const Reference& b) {
    if (a.Span.Start != b.Span.Start) return a.Span.Start < b.Span.Start;
    return a.ID < b.ID;
  });
  // A node reached both as a user and as the import that binds it is listed once.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace osk::query
