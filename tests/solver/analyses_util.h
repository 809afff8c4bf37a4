#pragma once
// A program after the "solver" pass, with the program-wide analyses of the write-back run again
// over it on their own: what they leave in the tables and the diagnostics they report.
//
// The analyses read what the write-back stamps before them (node types of the context, closure
// signatures and capture types); Analysed fills those stamps where the pass left them absent,
// with the same finished answers, so that each analysis is tested whatever the state of the rest
// of the write-back. Their own outputs from the pass are dropped before they run again.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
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

// The codes the analyses report.
inline const std::set<std::string, std::less<>> kAnalysisCodes = {
    "recursiveValueType", "capturedOwnSignature", "capturedUnstablePointer", "runtimeArrayLength"};

struct Analysed {
  testsupport::Outcome o;
  Analyzer* a = nullptr;

  explicit Analysed(std::string_view fixture) : o(testsupport::Compile(fixture, "solver")) {
    if (o.ctx == nullptr) return;
    EXPECT_FALSE(o.error) << o.error->Message();
    for (const std::string& line : testsupport::DiagLines(o)) {
      EXPECT_EQ(line.find(" parseError:"), std::string::npos) << line;
    }
    a = AnalyzerOf(*o.ctx);
    if (a == nullptr) {
      ADD_FAILURE() << "no analyzer";
      return;
    }
    stamp();
    transform::Context& c = *o.ctx;
    std::erase_if(c.Diagnostics,
                  [](const transform::Diagnostic* d) { return kAnalysisCodes.contains(d->Op()); });
    a->emittedRecursiveType.clear();
    c.StableExprs.clear();
    c.ReceiverEscapes.clear();
    c.CanPanic.clear();
    c.ReadsFrame.clear();
    a->recordStability();
    a->recordCanPanic();
    a->recordReceiverEscapes();
    a->checkRecursiveValueTypes();
    a->checkClosureSelfCapture();
    a->checkRuntimeLengthArrays();
  }

  transform::Context& ctx() const { return *o.ctx; }

  // Node types of expressions and closure records, where absent, as the write-back makes them.
  void stamp() {
    transform::Context& c = ctx();
    for (ast::File* f : c.Files) {
      ast::EachNode(f, [&](ast::Node* n) {
        const ast::Expr e = ast::Expr::Of(n);
        if (!e || n->NodeID() == 0 || c.NodeType.contains(n->NodeID())) return;
        if (const auto v = a->Value(e); v && *v != Index{} && a->isTypeValue(*v)) {
          c.NodeType[n->NodeID()] = *v;
        } else if (const auto t = a->TypeOf(e); t && *t != Index{}) {
          c.NodeType[n->NodeID()] = *t;
        }
      });
    }
    for (auto&& [arrow, info] : c.Closures) {
      if (info.FnType != Index{}) continue;
      const auto t = a->TypeOf(arrow);
      const auto* ct = t ? c.Pool.Get(*t).As<intern::ClosureType>() : nullptr;
      if (ct == nullptr) continue;
      info.FnType = ct->Sig;
      info.EnvType = ct->Env;
      const auto* env = ct->Env != Index{} ? c.Pool.Get(ct->Env).As<intern::StructType>() : nullptr;
      if (env == nullptr) continue;
      for (std::size_t i = 0; i < info.Captures.size() && i < env->Fields.size(); ++i)
        info.Captures[i].Type = env->Fields[i].Type;
    }
  }

  // The diagnostics of the analyses, as "loc code: message" with their notes.
  std::vector<std::string> diags() const {
    std::vector<std::string> out;
    bool keep = false;
    for (const std::string& line : testsupport::DiagLines(o)) {
      if (!line.starts_with("  = ")) {
        keep = false;
        for (std::string_view code : kAnalysisCodes) {
          if (line.find(" " + std::string(code) + ":") != std::string::npos) keep = true;
        }
      }
      if (keep) out.push_back(line);
    }
    return out;
  }

  // The names of the top-level declarations in a set of the lowering plan, sorted.
  template <class Set>
  static std::vector<std::string> names(const Set& s) {
    std::vector<std::string> out;
    for (const ast::ValueDecl* d : s) out.emplace_back(d->Name);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The source text of a node.
  std::string text(const ast::Node* n) const {
    ast::File* f = ctx().FileOfNode(n);
    if (f == nullptr) return "?";
    const std::string& src = ctx().Sources.at(f);
    return src.substr(static_cast<std::size_t>(n->Span.Start),
                      static_cast<std::size_t>(n->Span.End - n->Span.Start));
  }
};

}  // namespace osk::solver::testing
