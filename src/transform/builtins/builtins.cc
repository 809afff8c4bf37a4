/*
 * Runs in two steps over the context's files. The first stores each marked well-known declaration
 * in its slot and hands three of the slots to the type pool; the second gives every file a
 * short-lived hoister that enters built-in names and their methods into the builtin scope. The
 * scope is created just when the context has none, so a later run adds to what is already there.
 */
#include "transform/builtins/builtins.h"

#include "ast/ast.h"
#include "pipeline/pipeline.h"
#include "transform/context.h"
#include "transform/queries.h"
#include "transform/symbols.h"

namespace osk::builtins {
namespace {

using transform::Context;

void captureWellKnown(Context& ctx) {
  for (ast::File* f : ctx.Files) {
    if (f == nullptr) continue;
    for (const ast::Decl& d : f->Decls) {
      auto* v = ast::As<ast::ValueDecl>(d);
      if (v == nullptr || v->Name.empty()) continue;
      ast::CallExpr* mark = ast::DecoratorNamed(v->Decorators, "markWellKnown");
      if (mark == nullptr || mark->Args.size() != 1) continue;
      auto* ref = ast::As<ast::Ident>(mark->Args[0]);
      if (ref == nullptr) continue;
      // Ref yields the address of the slot, or null for a name that has none, so a mark with an
      // unknown name changes nothing.
      if (ast::ValueDecl** slot = ctx.WellKnown.Ref(ref->Name)) *slot = v;
    }
  }
  // Called after the walk so that the pool sees the final winners. A slot that no declaration was
  // linked to is passed on as it stands.
  ctx.Pool.SetSugarCallees(ctx.WellKnown.Optional, ctx.WellKnown.Result, ctx.WellKnown.Array);
}

// Hoists the markBuiltIn declarations of one file of an opted-in package.
class hoister {
 public:
  hoister(Context& ctx, ast::File* file) : ctx_(ctx), file_(file) {}

  void run() {
    // A file with no package, or whose package has not opted in, is left before its declarations
    // are looked at.
    auto ref = ctx_.FilePackage.find(file_);
    if (ref == ctx_.FilePackage.end() || ref->second == nullptr || !ref->second->HasBuiltIns)
      return;
    pkg_ = ref->second.get();
    for (const ast::Decl& d : file_->Decls) {
      auto* v = ast::As<ast::ValueDecl>(d);
      if (v == nullptr || v->Name.empty() ||
          ast::DecoratorNamed(v->Decorators, "markBuiltIn") == nullptr)
        continue;
      // Methods are entered by the markers pass.
      if (auto* arrow = ast::As<ast::ArrowExpr>(v->Value);
          arrow != nullptr && arrow->Receiver != nullptr)
        continue;
      hoistDecl(v);
    }
  }

 private:
  void hoistDecl(ast::ValueDecl* d) {
    transform::Scope* scope = ctx_.BuiltinScope;
    // The first hoisted declaration of a name stays, and the primitive names are never replaced.
    if (scope->LookupLocal(d->Name) == nullptr) {
      scope->Define(ctx_.NewSymbol(
          transform::Symbol{.Name = d->Name, .Kind = transform::SymDecl, .Decl = d}));
    }
    // The methods may stand in other files of the package, so all files are searched, and a
    // package is recognised by equal name and version instead of by the address of its record.
    // This search also runs when the name was already in the scope.
    for (ast::File* g : ctx_.Files) {
      auto ref = ctx_.FilePackage.find(g);
      if (ref == ctx_.FilePackage.end() || ref->second == nullptr) continue;
      if (ref->second->Name != pkg_->Name || ref->second->Version != pkg_->Version) continue;
      for (const ast::Decl& md : g->Decls) {
        auto* m = ast::As<ast::ValueDecl>(md);
        if (m == nullptr || !m->Exported || m->Kind != ast::DeclType) continue;
        auto* arrow = ast::As<ast::ArrowExpr>(m->Value);
        if (arrow == nullptr || arrow->Receiver == nullptr || !arrow->Receiver->Type) continue;
        if (transform::RecvPatternName(arrow->Receiver->Type) == d->Name)
          scope->DefineMethod(m->Name, m);
      }
    }
  }

  Context& ctx_;
  ast::File* file_;
  const transform::FilePackageRef* pkg_ = nullptr;
};

}  // namespace

std::unique_ptr<pipeline::Pass> Pass() {
  return pipeline::Func("builtins", [](Context& ctx) -> std::expected<void, Error> {
    if (ctx.BuiltinScope == nullptr)
      ctx.BuiltinScope = transform::NewBuiltinScope(ctx.Store(), ctx.Pool);
    captureWellKnown(ctx);
    for (ast::File* f : ctx.Files) {
      if (f != nullptr) hoister(ctx, f).run();
    }
    return {};
  });
}

}  // namespace osk::builtins
