#pragma once
// A program after the solver pass, for tests that read what the write-back left in the context.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ast/tree.h"
#include "support/harness.h"
#include "transform/context.h"
#include "transform/intern/intern.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/solver.h"

namespace osk::solver::testing {

// The program after the solver pass.
struct Written {
  testsupport::Outcome o;
  Analyzer* a = nullptr;

  explicit Written(std::string_view fixture) : o(testsupport::Compile(fixture, "solver")) {
    if (o.ctx == nullptr) return;
    EXPECT_FALSE(o.error) << o.error->Message();
    a = AnalyzerOf(*o.ctx);
  }
  transform::Context& ctx() const { return *o.ctx; }
  std::string fmt(Index i) const { return i == Index{} ? "0" : intern::Format(ctx().Pool, i); }

  std::string text(const ast::Node* n) const {
    ast::File* f = ctx().FileOfNode(n);
    if (f == nullptr) return "?";
    const std::string& src = ctx().Sources.at(f);
    return src.substr(static_cast<std::size_t>(n->Span.Start),
                      static_cast<std::size_t>(n->Span.End - n->Span.Start));
  }

  // The first node of kind T (in pre-order) of the file whose source text is t.
  template <class T>
  T* find(std::string_view t, std::string_view file = "main.osk") const {
    T* found = nullptr;
    if (ast::File* f = testsupport::FileByKey(ctx(), file)) {
      ast::EachNode(f, [&](ast::Node* n) {
        if (found == nullptr && n->kind == T::kKind && text(n) == t) found = static_cast<T*>(n);
      });
    }
    if (found == nullptr) ADD_FAILURE() << "no " << ast::KindName(T::kKind) << " `" << t << "`";
    return found;
  }

  // The context-level node type of a node, "-" without one.
  std::string nodeType(const ast::Node* n) const {
    if (n == nullptr) return "?";
    auto it = ctx().NodeType.find(n->NodeID());
    return it == ctx().NodeType.end() ? "-" : fmt(it->second);
  }
  std::string knownValue(ast::Node* n) const {
    if (n == nullptr) return "?";
    auto it = ctx().KnownValues.find(n);
    return it == ctx().KnownValues.end() ? "-" : fmt(it->second);
  }
  std::vector<std::string> diags() const { return testsupport::DiagLines(o); }
};

}  // namespace osk::solver::testing
