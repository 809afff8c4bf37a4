#include "transform/elaborate/fn_desugar.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ast/fields.h"
#include "pipeline/pipeline.h"
#include "transform/context.h"

namespace osk::elaborate {
namespace {

// The nodes of a declaration lie in their arena about in the order the walk meets them. The walk
// does little per node, so it loads further ahead than the shared distance of the tree walks.
constexpr std::size_t kLoadAhead = 6144;

// The walk of one top-level declaration: every node, its decorators first and then its children
// in field order, as the tree services' visitor goes, but without a call through a table per
// node. pre runs before the walk descends, so what it has just replaced is walked in its new
// form. It also notes the shapes it meets below the top-level declaration.
class fnDeclRewriter final : public ast::detail::ChildTraversal<fnDeclRewriter> {
 public:
  explicit fnDeclRewriter(Arena& arena) : arena_(arena) {}

  // Walks one top-level declaration; the shapes met below it.
  std::uint8_t WalkDecl(ast::Node* d) {
    top_ = d;
    shapes_ = 0;
    visit(d);
    return shapes_;
  }

  void visit(ast::Node* n) {
    if (n == nullptr) return;
    __builtin_prefetch(reinterpret_cast<const char*>(n) + kLoadAhead);
    switch (n->kind) {
      // Leaves: nothing to note and no children.
      case ast::NodeKind::Ident:
      case ast::NodeKind::IntLit:
      case ast::NodeKind::StringLit:
        return;
      default:
        break;
    }
    pre(n);
    if (const auto* fn = ast::As<ast::FnDecl>(n)) {
      for (ast::CallExpr* c : fn->Decorators) visit(c);
    }
    if (const auto* vd = ast::As<ast::ValueDecl>(n)) {
      for (ast::CallExpr* c : vd->Decorators) visit(c);
    }
    ast::detail::nodeFields(n, *this);
  }
  // Walked before the other children, by visit.
  void decorators(const char*, ast::DecoratorList&) {}

 private:
  void pre(ast::Node* n) {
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
        if (d->NameExpr) shapes_ |= transform::DeclShapes::Names;
        if (!d->Decorators.empty() && n != top_) shapes_ |= transform::DeclShapes::NestedDecorated;
        break;
      }
      default:
        noteShape(n);
        break;
    }
  }

  // Fields or variants, any of which may have a computed name.
  void noteNamed(const auto& items) {
    for (const auto& item : items) {
      if (item.NameExpr) shapes_ |= transform::DeclShapes::Names;
    }
  }

  void noteShape(const ast::Node* n) {
    switch (n->kind) {
      case ast::NodeKind::ComputedName:
        shapes_ |= transform::DeclShapes::Names;
        return;
      case ast::NodeKind::FieldExpr:
        if (static_cast<const ast::FieldExpr*>(n)->NameExpr)
          shapes_ |= transform::DeclShapes::Names;
        return;
      case ast::NodeKind::StructExpr:
        return noteNamed(static_cast<const ast::StructExpr*>(n)->Fields);
      case ast::NodeKind::EnumExpr:
        return noteNamed(static_cast<const ast::EnumExpr*>(n)->Variants);
      case ast::NodeKind::StructLit:
        return noteNamed(static_cast<const ast::StructLit*>(n)->Fields);
      case ast::NodeKind::OptionalType:
      case ast::NodeKind::ErrorUnionType:
      case ast::NodeKind::TemplateLit:
      case ast::NodeKind::IndexExpr:
        shapes_ |= transform::DeclShapes::Sugar;
        return;
      case ast::NodeKind::AssignStmt:
        if (ast::Compound(static_cast<const ast::AssignStmt*>(n)))
          shapes_ |= transform::DeclShapes::Sugar;
        return;
      case ast::NodeKind::CallExpr:
        shapes_ |= transform::DeclShapes::Calls;
        return;
      default:
        return;
    }
  }

  Arena& arena_;
  const ast::Node* top_ = nullptr;
  std::uint8_t shapes_ = 0;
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

void DesugarTopDecl(Arena& arena, ast::Decl& d) {
  if (auto* fn = ast::As<ast::FnDecl>(d)) d = DesugarFnDecl(arena, fn);
  fnDeclRewriter v(arena);
  v.WalkDecl(d.get());
}

void RewriteDecls(Arena& arena, ast::List<ast::Decl> decls) {
  for (ast::Decl& d : decls) {
    if (auto* fn = ast::As<ast::FnDecl>(d)) d = DesugarFnDecl(arena, fn);
  }
}

void DesugarFnDecls(Arena& arena, ast::File* file, transform::DeclShapes* shapes) {
  if (file == nullptr) return;
  fnDeclRewriter v(arena);
  // The file node holds nothing but its declarations: walking them one by one is the walk of
  // the file. Each is replaced right before its walk, which reads no other declaration, so its
  // nodes are loaded once.
  for (ast::Decl& d : file->Decls) {
    if (auto* fn = ast::As<ast::FnDecl>(d)) d = DesugarFnDecl(arena, fn);
    const std::uint8_t met = v.WalkDecl(d.get());
    if (shapes != nullptr && d) shapes->Of.insert_or_assign(d.get(), met);
  }
}

std::unique_ptr<pipeline::Pass> FnDesugarPass() {
  return pipeline::Func("fn-desugar", [](transform::Context& ctx) -> std::expected<void, Error> {
    const std::vector<ast::File*> files = ctx.Files;
    auto shapes = std::make_shared<transform::DeclShapes>();
    std::size_t decls = 0;
    for (const ast::File* f : files) decls += f != nullptr ? f->Decls.size() : 0;
    shapes->Of.reserve(decls);
    for (ast::File* f : files) {
      ctx.WithFile(f, [&] { DesugarFnDecls(ctx.SynthArena(), f, shapes.get()); });
    }
    ctx.DeclShapes = std::move(shapes);
    return {};
  });
}

}  // namespace osk::elaborate
