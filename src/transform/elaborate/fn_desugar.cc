#include "transform/elaborate/fn_desugar.h"

#include <vector>

#include "pipeline/pipeline.h"
#include "transform/context.h"
#include "visitor/visitor.h"

namespace osk::elaborate {
namespace {

// Pre runs before the walk descends, so what it has just replaced is walked in its new form.
class fnDeclRewriter final : public visitor::Visitor {
 public:
  explicit fnDeclRewriter(Arena& arena) : arena_(arena) {}

  bool Pre(ast::Node* n) override {
    switch (n->kind) {
      case ast::NodeKind::IfDecl: {
        auto* d = static_cast<ast::IfDecl*>(n);
        RewriteDecls(arena_, d->Then);
        RewriteDecls(arena_, d->Else);
        break;
      }
      case ast::NodeKind::ForDecl:
        RewriteDecls(arena_, static_cast<ast::ForDecl*>(n)->Body);
        break;
      case ast::NodeKind::Block:
        for (ast::Stmt& s : static_cast<ast::Block*>(n)->Stmts) {
          if (auto* fn = ast::As<ast::FnDecl>(s)) s = DesugarFnDecl(arena_, fn);
        }
        break;
      case ast::NodeKind::ValueDecl: {
        auto* d = static_cast<ast::ValueDecl*>(n);
        if (auto* arrow = ast::As<ast::ArrowExpr>(d->Value);
            arrow != nullptr && arrow->DeclName.empty()) {
          arrow->DeclName = d->Name;
          arrow->DeclNameSpan = d->NameSpan;
        }
        break;
      }
      default:
        break;
    }
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  Arena& arena_;
};

}  // namespace

ast::ValueDecl* DesugarFnDecl(Arena& arena, ast::FnDecl* fn) {
  auto* arrow = ast::NewNode<ast::ArrowExpr>(arena, fn->Span);
  if (fn->Body) arrow->Span.End = fn->Body->Span.End;
  arrow->Receiver = fn->Receiver;
  arrow->Params = fn->Params;
  arrow->Return = fn->Return;
  arrow->Body = fn->Body;
  arrow->DeclName = fn->Name;
  arrow->DeclNameSpan = fn->NameSpan;
  arrow->FnSyntax = true;

  auto* d = ast::NewNode<ast::ValueDecl>(arena, fn->Span);
  d->Exported = fn->Exported;
  d->Kind = ast::DeclType;
  d->Name = fn->Name;
  d->NameSpan = fn->NameSpan;
  d->NameExpr = fn->NameExpr;
  d->Doc = fn->Doc;
  d->Decorators = fn->Decorators;
  d->Value = arrow;
  return d;
}

void RewriteDecls(Arena& arena, ast::List<ast::Decl> decls) {
  for (ast::Decl& d : decls) {
    if (auto* fn = ast::As<ast::FnDecl>(d)) d = DesugarFnDecl(arena, fn);
  }
}

void DesugarFnDecls(Arena& arena, ast::File* file) {
  if (file == nullptr) return;
  RewriteDecls(arena, file->Decls);
  fnDeclRewriter v(arena);
  visitor::Walk(v, file);
}

std::unique_ptr<pipeline::Pass> FnDesugarPass() {
  return pipeline::Func("fn-desugar", [](transform::Context& ctx) -> std::expected<void, Error> {
    const std::vector<ast::File*> files = ctx.Files;
    for (ast::File* f : files) {
      ctx.WithFile(f, [&] { DesugarFnDecls(ctx.SynthArena(), f); });
    }
    return {};
  });
}

}  // namespace osk::elaborate
