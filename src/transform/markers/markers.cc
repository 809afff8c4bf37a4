/*
 * Records the names of decorated value declarations in the context and keeps the list of those
 * declarations usable across edits. The pass takes the finds waiting in the context if they name
 * its current files, and otherwise searches every file; each find then goes through checkDecl to
 * record, which either stores the name or reports the marker. FindsAfterEdit builds the next list
 * from the finds a run left behind.
 */
#include "transform/markers/markers.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "manifest/manifest.h"
#include "pipeline/pipeline.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/resolve/resolve.h"
#include "transform/symbols.h"
#include "visitor/visitor.h"

namespace osk::markers {
namespace {

using transform::Context;

// The marker collector of one file.
class collector final : public visitor::Visitor {
 public:
  collector(Context& ctx, ast::File* file) : ctx_(ctx), file_(file) {}

  void walk() { visitor::Walk(*this, file_); }

  bool Pre(ast::Node* n) override {
    if (auto* d = ast::As<ast::ValueDecl>(n)) checkDecl(d);
    return true;
  }
  void Post(ast::Node*) override {}

  void checkDecl(ast::ValueDecl* d) {
    if (d->Decorators.empty() || d->Name.empty()) return;
    // The two markers are looked up independently: a declaration that carries both goes through
    // record twice, each time under its own opt-in.
    if (ast::CallExpr* c = ast::DecoratorNamed(d->Decorators, "markBuiltIn")) record(c, d, true);
    if (ast::CallExpr* c = ast::DecoratorNamed(d->Decorators, "markInline")) record(c, d, false);
  }

 private:
  void record(ast::CallExpr* c, ast::ValueDecl* d, bool builtIn) {
    bool hasBuiltIns = false;
    bool hasInline = false;
    std::string pkg;
    // A null package entry counts like no entry: the file then answers to the project manifest,
    // and pkg stays empty in the diagnostic.
    if (auto ref = ctx_.FilePackage.find(file_);
        ref != ctx_.FilePackage.end() && ref->second != nullptr) {
      hasBuiltIns = ref->second->HasBuiltIns;
      hasInline = ref->second->HasInlineMarkers;
      pkg = ref->second->Name;
    } else {
      const manifest::Manifest* m = ctx_.Manifest ? &*ctx_.Manifest : nullptr;
      hasBuiltIns = manifest::HasBuiltIns(m);
      hasInline = manifest::HasInlineMarkers(m);
    }
    const std::string name(d->Name);
    if (builtIn && hasBuiltIns) {
      ctx_.BuiltInNames.insert(name);
      auto* arrow = ast::As<ast::ArrowExpr>(d->Value);
      // The name is recorded for any kind of value, but the method table takes just arrows with a
      // typed receiver.
      if (arrow != nullptr && arrow->Receiver != nullptr && arrow->Receiver->Type &&
          ctx_.BuiltinScope != nullptr) {
        ctx_.BuiltinScope->DefineMethod(d->Name, d);
      }
    } else if (builtIn) {
      report(c, transform::MarkBuiltInWithoutManifestOptIn(transform::DiagBase{c->Span}, pkg));
    } else if (hasInline) {
      ctx_.InlineNames.insert(name);
    } else {
      report(c, transform::MarkInlineWithoutManifestOptIn(transform::DiagBase{c->Span}, pkg));
    }
  }

  // In the decorator's file. A copy made by a file-scope `for` has no identity before the
  // solver stamps it, so its file cannot be found from the node: it is the walked file.
  template <class D>
  void report(ast::CallExpr* c, D diag) {
    ctx_.WithFile(file_, [&] { ctx_.DiagAt(c, std::move(diag)); });
  }

  Context& ctx_;
  ast::File* file_;
};

}  // namespace

std::unique_ptr<pipeline::Pass> Pass() {
  return pipeline::Func("markers", [](Context& ctx) -> std::expected<void, Error> {
    // The declarations listed for these very files (by the resolve pass that just resolved
    // them, or by FindsAfterEdit), else those of a walk now.
    std::shared_ptr<transform::MarkerFinds> finds = std::move(ctx.MarkerFinds);
    ctx.MarkerFinds = nullptr;
    // Equality means the same trees in the same order, so a replaced tree is enough to force a new
    // search.
    if (finds == nullptr || finds->Files != ctx.Files) {
      finds = std::make_shared<transform::MarkerFinds>();
      for (ast::File* f : ctx.Files) {
        if (f != nullptr) resolve::FindDecorated(f, f, *finds);
      }
    }
    for (const auto& [f, d] : finds->Decls) collector(ctx, f).checkDecl(d);
    finds->Files.clear();
    ctx.MarkerFinds = std::move(finds);
    return {};
  });
}

std::shared_ptr<transform::MarkerFinds> FindsAfterEdit(const Context& ctx,
                                                       const transform::MarkerFinds& before,
                                                       std::span<const EditedTree> changed) {
  std::unordered_map<const ast::File*, std::vector<ast::ValueDecl*>> kept;
  for (const auto& [f, d] : before.Decls) kept[f].push_back(d);
  auto finds = std::make_shared<transform::MarkerFinds>();
  // Naming the current files is what lets the next run of the pass accept this list.
  finds->Files = ctx.Files;
  for (ast::File* f : ctx.Files) {
    if (f == nullptr) continue;
    const auto edit =
        std::ranges::find_if(changed, [&](const EditedTree& e) { return e.tree == f; });
    // An unchanged file is its own predecessor; an edited one looks up its finds under the tree it
    // replaced.
    const ast::File* from = edit == changed.end() ? f : edit->was;
    const auto it = from != nullptr ? kept.find(from) : kept.end();
    const std::span<ast::ValueDecl* const> found =
        it != kept.end() ? std::span<ast::ValueDecl* const>(it->second)
                         : std::span<ast::ValueDecl* const>();
    if (edit == changed.end()) {
      for (ast::ValueDecl* d : found) finds->Decls.emplace_back(f, d);
      continue;
    }
    // The declarations the edit carried over are the old ones, with what was found of them,
    // unless that was found inside one: then the tree is walked.
    std::unordered_set<const ast::Node*> carried;
    if (from != nullptr) {
      for (ast::Decl d : from->Decls) carried.insert(d.get());
    }
    // A find does not say which top-level declaration encloses it, so a nested one cannot be
    // matched to a carried or a dropped declaration.
    if (from == nullptr ||
        std::ranges::any_of(found, [&](const ast::ValueDecl* d) { return !carried.contains(d); })) {
      resolve::FindDecorated(f, f, *finds);
      continue;
    }
    const std::unordered_set<const ast::Node*> decorated(found.begin(), found.end());
    // Going through the new tree keeps its order. If the old tree held A and a marked B, and the
    // new one holds A, B and C, then A is skipped, B is added from the old finds and C alone is
    // searched.
    for (ast::Decl d : f->Decls) {
      if (!carried.contains(d.get())) {
        resolve::FindDecorated(f, d.get(), *finds);
      } else if (decorated.contains(d.get())) {
        // The cast holds because decorated was filled from ValueDecl pointers alone.
        finds->Decls.emplace_back(f, static_cast<ast::ValueDecl*>(d.get()));
      }
    }
  }
  return finds;
}

}  // namespace osk::markers
