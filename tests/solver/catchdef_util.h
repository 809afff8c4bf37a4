#pragma once
// A program after the solver pass, for the tests of the catch rewrite, field defaults and
// factory closures: its nodes by identity, the source text of a node, and the rewritten form
// of a catch printed in source-like syntax.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "ast/ast.h"
#include "ast/tree.h"
#include "support/harness.h"
#include "transform/context.h"
#include "transform/intern/intern.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/solver.h"
#include "walked_program.h"

namespace osk::solver::testing {

struct Walked : WalkedProgram {
  using WalkedProgram::WalkedProgram;
  // The first node of type T in main.osk whose source text is t.
  template <class T>
  T* find(std::string_view t) const {
    for (const auto& [id, n] : byID) {
      if (auto* x = ast::As<T>(n); x != nullptr && text(x) == t) return x;
    }
    ADD_FAILURE() << "no " << ast::KindName(T::kKind) << " `" << t << "`";
    return nullptr;
  }
  ast::ValueDecl* decl(std::string_view name) const {
    for (ast::Decl d : ctx().Entry->Decls) {
      if (auto* v = ast::As<ast::ValueDecl>(d); v != nullptr && v->Name == name) return v;
    }
    ADD_FAILURE() << "no declaration " << name;
    return nullptr;
  }
  ast::ArrowExpr* arrow(std::string_view name) const {
    ast::ValueDecl* d = decl(name);
    return d != nullptr ? ast::As<ast::ArrowExpr>(d->Value) : nullptr;
  }
  // The instance of a declaration (the first in Monomorphs whose declaration has that name).
  transform::MonomorphInstance* instance(std::string_view name) const {
    for (const auto& [key, inst] : ctx().Monomorphs) {
      if (inst != nullptr && inst->Decl != nullptr && inst->Decl->Name == name) return inst;
    }
    ADD_FAILURE() << "no instance of " << name;
    return nullptr;
  }

  std::string render(const ast::Node* n, ast::NodeID id) const;
};

// A synthesized subtree in source-like syntax; the program's own nodes show their source
// text in backquotes, and `id` in a name is shown as "#".
inline std::string Walked::render(const ast::Node* n, ast::NodeID id) const {
  if (n == nullptr) return "<none>";
  if (own(n)) return "`" + text(n) + "`";
  const auto name = [&](std::string_view s) {
    std::string out(s);
    const std::string digits = std::to_string(id);
    if (auto at = out.find(digits); at != std::string::npos) out.replace(at, digits.size(), "#");
    return out;
  };
  switch (n->kind) {
    case ast::NodeKind::SwitchStmt: {
      auto* s = static_cast<const ast::SwitchStmt*>(n);
      std::string out = "switch " + render(s->Subject.get(), id) + " {";
      for (const ast::Arm& arm : s->Arms)
        out += " " + render(arm.Pattern.get(), id) + ": " + render(arm.Body.get(), id) + ";";
      return out + " }";
    }
    case ast::NodeKind::CallPattern: {
      auto* p = static_cast<const ast::CallPattern*>(n);
      std::string out = name(p->Name) + "(";
      for (std::size_t i = 0; i < p->Args.size(); ++i)
        out += (i > 0 ? ", " : "") + render(p->Args[i].get(), id);
      return out + ")";
    }
    case ast::NodeKind::BindPattern:
      return name(static_cast<const ast::BindPattern*>(n)->Name);
    case ast::NodeKind::NamePattern:
      return name(static_cast<const ast::NamePattern*>(n)->Name);
    case ast::NodeKind::WildcardPattern:
      return "_";
    case ast::NodeKind::ExprStmt:
      return render(static_cast<const ast::ExprStmt*>(n)->Expr.get(), id);
    case ast::NodeKind::Block: {
      auto* b = static_cast<const ast::Block*>(n);
      std::string out = "{";
      for (ast::Stmt s : b->Stmts) out += " " + render(s.get(), id);
      return out + " }";
    }
    case ast::NodeKind::ReturnStmt:
      return "return " + render(static_cast<const ast::ReturnStmt*>(n)->Value.get(), id);
    case ast::NodeKind::CallExpr: {
      auto* c = static_cast<const ast::CallExpr*>(n);
      std::string out = render(c->Callee.get(), id) + "(";
      for (std::size_t i = 0; i < c->Args.size(); ++i)
        out += (i > 0 ? ", " : "") + render(c->Args[i].get(), id);
      return out + ")";
    }
    case ast::NodeKind::Ident:
      return name(static_cast<const ast::Ident*>(n)->Name);
    default:
      return std::string(ast::KindName(n->kind));
  }
}

// The same for a context without a Walked around it.
inline std::string RenderRewrite(std::shared_ptr<transform::Context> ctx, const ast::Node* n,
                                 ast::NodeID id) {
  Walked w{testsupport::Outcome{std::move(ctx), {}, {}, {}, {}}};
  return w.render(n, id);
}

}  // namespace osk::solver::testing
