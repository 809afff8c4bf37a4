// Frame specialization: the known conditions and dead statements of one body in one
// environment. An `if` whose condition is a compile-time bool is folded (its untaken branch is
// dead), and statements after one that ends its block only thanks to folded conditions are
// dead, so code a compile-time condition rules out is neither typed nor emitted there.
#include <functional>
#include <optional>
#include <unordered_set>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "visitor/visitor.h"

namespace osk::solver {

namespace {

// Whether a statement never completes normally (it always leaves by return, panic or an
// endless loop). With a known-condition hook, a folded `if` counts only its taken branch.
// Switches are proven exhaustive only by a wildcard or by type patterns alone: nothing has
// recorded expression types yet while bodies are specialized.
class Terminator {
 public:
  using Hook = std::function<std::optional<bool>(const ast::IfStmt*)>;
  explicit Terminator(Hook known = nullptr) : known_(std::move(known)) {}

  // Recursion follows the statement nesting, which the parser bounds.
  bool Terminates(ast::Stmt s) const {
    if (!s) return false;
    switch (s.kind()) {
      case ast::NodeKind::PanicStmt:
      case ast::NodeKind::ReturnStmt:
        return true;
      case ast::NodeKind::Block:
        return blockTerminates(static_cast<ast::Block*>(s.get()));
      case ast::NodeKind::BlockStmt:
        return blockTerminates(static_cast<ast::BlockStmt*>(s.get())->Body);
      case ast::NodeKind::IfStmt: {
        auto* i = static_cast<ast::IfStmt*>(s.get());
        if (known_ != nullptr) {
          if (const std::optional<bool> v = known_(i)) {
            return *v ? blockTerminates(i->Then) : (i->Else && Terminates(i->Else));
          }
        }
        return i->Else && blockTerminates(i->Then) && Terminates(i->Else);
      }
      case ast::NodeKind::ForStmt: {
        auto* f = static_cast<ast::ForStmt*>(s.get());
        if (f->Cond) return false;
        return f->Body == nullptr || !loopBreaks(f->Body, f->Label);
      }
      case ast::NodeKind::SwitchStmt:
        return switchTerminates(static_cast<ast::SwitchStmt*>(s.get()));
      default:
        return false;
    }
  }

 private:
  bool blockTerminates(ast::Block* b) const {
    if (b == nullptr) return false;
    for (ast::Stmt st : b->Stmts) {
      if (Terminates(st)) return true;
    }
    return false;
  }

  bool switchTerminates(ast::SwitchStmt* s) const {
    if (s->Arms.empty()) return false;
    bool wildcard = false;
    bool typeOnly = true;
    for (ast::Arm& arm : s->Arms) {
      for (ast::Pattern p : ast::Patterns(&arm)) {
        if (p && p.kind() == ast::NodeKind::WildcardPattern) {
          wildcard = true;
        } else if (!p || p.kind() != ast::NodeKind::TypePattern) {
          typeOnly = false;
        }
      }
      if (!Terminates(arm.Body)) return false;
    }
    return wildcard || typeOnly;
  }

  // Whether a break in the loop's body leaves the loop.
  static bool loopBreaks(ast::Block* body, std::string_view label) {
    class BreakFinder : public visitor::Visitor {
     public:
      explicit BreakFinder(std::string_view label) : label_(label) {}
      bool found = false;
      bool Pre(ast::Node* n) override {
        if (found || n->kind == ast::NodeKind::ArrowExpr) return false;
        if (n->kind == ast::NodeKind::ForStmt || n->kind == ast::NodeKind::ForInStmt) ++depth_;
        if (auto* b = ast::As<ast::BreakStmt>(n)) {
          if (!b->Label.empty() ? b->Label == label_ && !label_.empty() : depth_ == 0) found = true;
        }
        return true;
      }
      void Post(ast::Node* n) override {
        // Once found, the depth no longer matters (a loop skipped then never raised it).
        if (!found && (n->kind == ast::NodeKind::ForStmt || n->kind == ast::NodeKind::ForInStmt))
          --depth_;
      }

     private:
      std::string_view label_;
      int depth_ = 0;
    };
    BreakFinder f(label);
    visitor::Walk(f, body);
    return f.found;
  }

  Hook known_;
};

class SpecializeWalker : public visitor::Visitor {
 public:
  SpecializeWalker(Analyzer& a, EnvID env, FrameFacts& facts)
      : a_(a), env_(env), facts_(facts), term_([this](const ast::IfStmt* s) -> std::optional<bool> {
          auto it = facts_.knownConds.find(s->NodeID());
          if (it == facts_.knownConds.end()) return std::nullopt;
          return it->second;
        }) {}

  bool Pre(ast::Node* n) override {
    if (dead_.contains(n->NodeID())) return false;
    if (auto* b = ast::As<ast::Block>(n)) {
      walkStmts(b->Stmts.span(), b->ValueBlock);
      return false;
    }
    if (auto* s = ast::As<ast::IfStmt>(n); s != nullptr && !s->Pattern) {
      walk(s->Cond.get());
      const std::optional<bool> v = evalCond(s->Cond);
      if (!v) {
        walk(s->Then);
        walk(s->Else.get());
        return false;
      }
      facts_.knownConds[s->NodeID()] = *v;
      if (*v) {
        markDead(s->Else.get());
        walk(s->Then);
      } else {
        markDead(s->Then);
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
      for (std::size_t j = i + 1; j < stmts.size(); ++j) markDead(stmts[j].get());
      return;
    }
  }

  void markDead(ast::Node* n) {
    if (n == nullptr || n->NodeID() == 0) return;
    if (dead_.insert(n->NodeID()).second) facts_.dead.push_back(n->NodeID());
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
  std::unordered_set<ast::NodeID> dead_;
  Terminator term_;  // answers folded conditions from this walk
  Terminator syn_;   // syntax alone
};

}  // namespace

FrameFacts Analyzer::specializeFrame(ast::Node* body, EnvID env) {
  FrameFacts facts;
  if (body == nullptr) return facts;
  SpecializeWalker w(*this, env, facts);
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
