// Frame specialization: the known conditions and dead statements of one body in one
// environment. An `if` whose condition is a compile-time bool is folded (its untaken branch is
// dead), and statements after one that ends its block only thanks to folded conditions are
// dead, so code a compile-time condition rules out is neither typed nor emitted there.
#include <optional>
#include <unordered_set>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/terminate/terminate.h"
#include "visitor/visitor.h"

namespace osk::solver {

namespace {

class SpecializeWalker : public visitor::Visitor {
 public:
  SpecializeWalker(Analyzer& a, EnvID env, FrameFacts& facts, EdgeScanner* scan)
      : a_(a),
        env_(env),
        facts_(facts),
        scan_(scan),
        term_(nullptr, [this](const ast::IfStmt* s) -> std::optional<bool> {
          auto it = facts_.knownConds.find(s->NodeID());
          if (it == facts_.knownConds.end()) return std::nullopt;
          return it->second;
        }) {}

  bool Pre(ast::Node* n) override {
    if (!dead_.empty() && dead_.contains(n->NodeID())) return false;
    if (scan_ != nullptr) scan_->Visit(n);
    if (auto* b = ast::As<ast::Block>(n)) {
      walkStmts(b->Stmts.span(), b->ValueBlock);
      return false;
    }
    if (auto* s = ast::As<ast::IfStmt>(n); s != nullptr && !s->Pattern) {
      scanOnly(s->Subject.get());
      walk(s->Cond.get());
      const std::optional<bool> v = evalCond(s->Cond);
      if (!v) {
        walk(s->Then);
        walk(s->Else.get());
        return false;
      }
      facts_.knownConds[s->NodeID()] = *v;
      if (*v) {
        const bool marked = markDead(s->Else.get());
        walk(s->Then);
        if (!marked) scanOnly(s->Else.get());
      } else {
        if (!markDead(s->Then)) scanOnly(s->Then);
        walk(s->Else.get());
      }
      return false;
    }
    return true;
  }
  void Post(ast::Node*) override {}

  void walk(ast::Node* n) {
    if (n != nullptr) visitor::Walk(*this, n);
  }

 private:
  void walkStmts(std::span<ast::Stmt> stmts, bool valueBlock) {
    for (std::size_t i = 0; i < stmts.size(); ++i) {
      walk(stmts[i].get());
      // Value blocks keep their statements; an `if` inside them is still folded.
      if (valueBlock || !term_.Terminates(stmts[i]) || syn_.Terminates(stmts[i])) continue;
      for (std::size_t j = i + 1; j < stmts.size(); ++j) {
        if (!markDead(stmts[j].get())) scanOnly(stmts[j].get());
      }
      return;
    }
  }

  // False for a node without identity, which cannot be marked: a scan enters it as live.
  bool markDead(ast::Node* n) {
    if (n == nullptr) return true;
    if (n->NodeID() == 0) return false;
    if (dead_.insert(n->NodeID()).second) facts_.dead.push_back(n->NodeID());
    return true;
  }

  // What the walk leaves alone but a scan of the body enters: scanned without folding.
  void scanOnly(ast::Node* n) {
    if (scan_ != nullptr && n != nullptr) scan_->Scan(n);
  }

  // The condition's value when it is a compile-time bool; the scheduler runs once when the
  // value is not answered yet (its errors are the whole-program run's to report).
  std::optional<bool> evalCond(ast::Expr cond) {
    if (!cond || cond->NodeID() == 0) return std::nullopt;
    Out<Index> v = a_.need(cond, env_);
    if (!v.Ok()) {
      a_.drainSolver();
      v = a_.need(cond, env_);
    }
    if (!v.Ok()) return std::nullopt;
    if (const auto* b = a_.ctx->Pool.Get(v.Value()).As<intern::BoolValue>()) return b->V;
    return std::nullopt;
  }

  Analyzer& a_;
  EnvID env_;
  FrameFacts& facts_;
  EdgeScanner* scan_;  // none: the walk only specializes
  std::unordered_set<ast::NodeID> dead_;
  // Neither oracle has the context: no expression types are recorded while bodies are
  // specialized, so a switch counts as exhaustive only by a wildcard or type patterns alone.
  terminate::Terminator term_;  // answers folded conditions from this walk
  terminate::Terminator syn_;   // syntax alone
};

}  // namespace

FrameFacts Analyzer::specializeFrame(ast::Node* body, EnvID env, EdgeScanner* scan) {
  FrameFacts facts;
  if (body == nullptr) return facts;
  SpecializeWalker w(*this, env, facts, scan);
  w.walk(body);
  for (const auto& [id, v] : facts.knownConds) condFacts[CondKey{id, env}] = v;
  return facts;
}

void Analyzer::recordSpecialization(const FrameFacts& facts, transform::MonomorphInstance* inst) {
  transform::Overlays& into = inst != nullptr ? static_cast<transform::Overlays&>(*inst)
                                              : static_cast<transform::Overlays&>(*ctx);
  for (const auto& [id, v] : facts.knownConds) into.KnownConds[id] = v;
  for (const ast::NodeID id : facts.dead) into.DeadNodes.insert(id);
}

}  // namespace osk::solver
