#pragma once
// A program after the solver pass, with its own nodes by identity: the base of the tests that
// look at what frame processing recorded and synthesized.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "ast/ast.h"
#include "ast/tree.h"
#include "support/harness.h"
#include "transform/context.h"
#include "transform/intern/intern.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/solver.h"

namespace osk::solver::testing {

struct WalkedProgram {
  testsupport::Outcome o;
  Analyzer* a = nullptr;
  std::map<ast::NodeID, ast::Node*> byID;  // the nodes of the program's files

  explicit WalkedProgram(std::string_view fixture)
      : WalkedProgram(testsupport::Compile(fixture, "solver")) {
    EXPECT_FALSE(o.error) << o.error->Message();
  }
  explicit WalkedProgram(testsupport::Outcome out) : o(std::move(out)) {
    if (o.ctx == nullptr) return;
    a = AnalyzerOf(*o.ctx);
    for (ast::File* f : o.ctx->Files) {
      ast::EachNode(f, [&](ast::Node* n) {
        if (n->NodeID() != 0) byID.emplace(n->NodeID(), n);
      });
    }
  }
  transform::Context& ctx() const { return *o.ctx; }
  std::string fmt(Index i) const { return i == Index{} ? "0" : intern::Format(ctx().Pool, i); }

  // Whether the node is one of the program's own (not synthesized).
  bool own(const ast::Node* n) const {
    auto it = byID.find(n->NodeID());
    return it != byID.end() && it->second == n;
  }
  // The first line of a node's source text.
  std::string text(const ast::Node* n) const {
    ast::File* f = ctx().FileOfNode(n);
    if (f == nullptr) return "?";
    const std::string& src = ctx().Sources.at(f);
    std::string t = src.substr(static_cast<std::size_t>(n->Span.Start),
                               static_cast<std::size_t>(n->Span.End - n->Span.Start));
    return t.substr(0, t.find('\n'));
  }
  // An instance as "name(args)" with " on recv" for a method.
  std::string name(const transform::MonomorphInstance* i) const {
    std::string out = i->Decl != nullptr ? std::string(i->Decl->Name) : "?";
    out += "(";
    const auto args = ctx().Pool.SeqGet(i->Args);
    for (std::size_t k = 0; k < args.size(); ++k) out += (k > 0 ? ", " : "") + fmt(args[k]);
    out += ")";
    if (i->Recv != Index{}) out += " on " + fmt(i->Recv);
    return out;
  }
};

}  // namespace osk::solver::testing
