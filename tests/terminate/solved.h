#pragma once
// A program run through the passes up to "solver" (the shared harness), with the solver's
// finished answers about the entry file recorded in the context's NodeType as the write-back
// records them: the denoted type of each piece of type syntax, the type of each other
// expression, both in the empty environment. Until the solver types names, a parameter's name
// is given the type its annotation denotes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.h"
#include "ast/tree.h"
#include "support/harness.h"
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::terminate::testing {

struct Solved {
  testsupport::Outcome o;

  explicit Solved(std::string_view program) : o(testsupport::Compile(program, "solver")) {
    if (o.ctx == nullptr) return;
    EXPECT_EQ(testsupport::DiagLines(o), std::vector<std::string>{}) << program;
    solver::Analyzer* a = solver::AnalyzerOf(*o.ctx);
    if (a == nullptr) {
      ADD_FAILURE() << "not solved: " << program;
      return;
    }
    std::vector<ast::Ident*> names;
    ast::EachNode(file(), [&](ast::Node* n) {
      if (n->NodeID() == 0) return;
      const solver::Key k{solver::KindResolvedType, n->NodeID(), {}, solver::emptyEnv};
      if (const auto r = a->sol->Result(k.Sched())) {
        if (const intern::Index t = solver::indexOf(*r); t != intern::IndexUnresolved) {
          o.ctx->NodeType[n->NodeID()] = t;
          return;
        }
      }
      if ((ast::FamiliesOf(n->kind) & ast::kFamExpr) == 0) return;
      if (const auto t = a->TypeOf(ast::Expr::Of(n)); t && *t != intern::IndexUnresolved) {
        o.ctx->NodeType[n->NodeID()] = *t;
      } else if (auto* id = ast::As<ast::Ident>(n)) {
        names.push_back(id);
      }
    });
    // Names the solver has not typed: a parameter's name has its written type.
    for (ast::Ident* id : names) {
      const auto sym = o.ctx->Symbols.Of.find(id);
      if (sym == o.ctx->Symbols.Of.end() || sym->second == nullptr) continue;
      const auto* param = ast::As<ast::Param>(sym->second->Decl);
      if (param == nullptr || !param->Type) continue;
      const auto t = o.ctx->NodeType.find(param->Type->NodeID());
      if (t != o.ctx->NodeType.end()) o.ctx->NodeType[id->NodeID()] = t->second;
    }
  }

  transform::Context& ctx() const { return *o.ctx; }
  ast::File* file() const { return testsupport::FileByKey(*o.ctx, "main.osk"); }

  // The switch statements of the entry, in source order.
  std::vector<ast::SwitchStmt*> switches() const {
    std::vector<ast::SwitchStmt*> out;
    ast::EachNode(file(), [&](ast::Node* n) {
      if (auto* s = ast::As<ast::SwitchStmt>(n)) out.push_back(s);
    });
    return out;
  }

  // The first node of the given kind in the entry whose source text is text, or nullptr.
  template <class T>
  T* find(std::string_view text) const {
    const std::string& src = o.ctx->Sources.at(file());
    T* found = nullptr;
    ast::EachNode(file(), [&](ast::Node* n) {
      auto* t = ast::As<T>(n);
      if (found != nullptr || t == nullptr) return;
      const auto s = static_cast<std::size_t>(n->Span.Start);
      const auto e = static_cast<std::size_t>(n->Span.End);
      if (src.substr(s, e - s) == text) found = t;
    });
    if (found == nullptr) ADD_FAILURE() << "no " << ast::KindName(T::kKind) << " `" << text << "`";
    return found;
  }
};

}  // namespace osk::terminate::testing
