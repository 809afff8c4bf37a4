#include "transform/markers/markers.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "manifest/manifest.h"
#include "pipeline/pipeline.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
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
    if (ast::CallExpr* c = ast::DecoratorNamed(d->Decorators, "markBuiltIn")) record(c, d, true);
    if (ast::CallExpr* c = ast::DecoratorNamed(d->Decorators, "markInline")) record(c, d, false);
  }

 private:
  void record(ast::CallExpr* c, ast::ValueDecl* d, bool builtIn) {
    bool hasBuiltIns = false;
    bool hasInline = false;
    std::string pkg;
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
    // The declarations the resolve pass just listed, when it resolved these very files; taken,
    // so that a later run walks the trees.
    const std::shared_ptr<transform::MarkerFinds> finds = std::move(ctx.MarkerFinds);
    ctx.MarkerFinds = nullptr;
    if (finds != nullptr && finds->Files == ctx.Files) {
      for (const auto& [f, d] : finds->Decls) collector(ctx, f).checkDecl(d);
      return {};
    }
    const std::vector<ast::File*> files = ctx.Files;
    for (ast::File* f : files) {
      if (f != nullptr) collector(ctx, f).walk();
    }
    return {};
  });
}

}  // namespace osk::markers
