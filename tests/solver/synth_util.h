#pragma once
// A program after the solver pass, for the tests of what frame processing synthesizes: its nodes
// by identity, the source text of a node, the name of an instance, and the substitutions of an
// overlay rendered as rows in source order ("binary a > b -> b.@lt(a)").
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/tree.h"
#include "support/harness.h"
#include "transform/context.h"
#include "transform/intern/intern.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/solver.h"
#include "walked_program.h"

namespace osk::solver::testing {

using Rows = std::vector<std::string>;

struct Program : WalkedProgram {
  using WalkedProgram::WalkedProgram;
  // A synthesized expression: "recv.method(args)", "!" before a negated call, a synthesized
  // literal by its value; nodes of the source by their text.
  std::string synth(ast::Expr e) const {
    if (!e) return "none";
    if (auto* u = ast::As<ast::UnaryExpr>(e); u != nullptr && u->Op == token::Kind::Bang)
      return "!" + synth(u->Operand);
    if (auto* lit = ast::As<ast::IntLit>(e); lit != nullptr && byID.count(lit->NodeID()) == 0)
      return std::string(lit->Value);
    auto* call = ast::As<ast::CallExpr>(e);
    auto* f = call != nullptr ? ast::As<ast::FieldExpr>(call->Callee) : nullptr;
    if (f == nullptr || byID.count(call->NodeID()) != 0) return text(e.get());
    std::string out = text(f->Subject.get()) + "." + std::string(f->Name) + "(";
    for (std::size_t i = 0; i < call->Args.size(); ++i)
      out += (i > 0 ? ", " : "") + synth(call->Args[i]);
    return out + ")";
  }

  // Every substitution of an overlay as "<kind> <node> -> <replacement>", in source order.
  Rows substs(const transform::Overlays& ov) const {
    std::vector<std::pair<std::pair<std::int64_t, std::string>, std::string>> rows;
    const auto add = [&](std::string_view kind, const ast::Node* n, ast::Expr e) {
      rows.push_back({{n->Span.Start, std::string(kind)},
                      std::string(kind) + " " + text(n) + " -> " + synth(e)});
    };
    for (const auto& [n, c] : ov.IndexCallSubst) add("index", n, c);
    for (const auto& [n, c] : ov.IndexSetSubst) add("setIndex", n, c);
    for (const auto& [n, e] : ov.BinaryCallSubst) add("binary", n, e);
    for (const auto& [n, c] : ov.CompoundCallSubst) add("compound", n, c);
    for (const auto& [n, c] : ov.ForInCallSubst) add("forIn", n, c);
    for (const auto& [n, c] : ov.ForInLenSubst) add("forInLen", n, c);
    std::sort(rows.begin(), rows.end());
    Rows out;
    for (auto& [key, row] : rows) out.push_back(std::move(row));
    return out;
  }

  Rows instanceNames() const {
    Rows out;
    for (const auto& [key, inst] : ctx().Monomorphs) out.push_back(name(inst));
    std::sort(out.begin(), out.end());
    return out;
  }
  transform::MonomorphInstance* instance(std::string_view n) const {
    for (const auto& [key, inst] : ctx().Monomorphs) {
      if (name(inst) == n) return inst;
    }
    ADD_FAILURE() << "no instance " << n;
    return nullptr;
  }
  Rows reachable() const {
    Rows out;
    for (ast::ValueDecl* d : ctx().ReachableFns) out.emplace_back(d->Name);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The first node of the kind whose source text is t.
  template <class T>
  T* node(std::string_view t) const {
    for (const auto& [id, n] : byID) {
      if (auto* x = ast::As<T>(n); x != nullptr && text(x) == t) return x;
    }
    ADD_FAILURE() << "no " << ast::KindName(T::kKind) << " `" << t << "`";
    return nullptr;
  }
};

}  // namespace osk::solver::testing
