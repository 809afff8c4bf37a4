// Frame specialization: the known conditions and dead statements of one body in one
// environment. An `if` whose condition is a compile-time bool is folded (its untaken branch is
// dead), and statements after one that ends its block only thanks to folded conditions are
// dead, so code a compile-time condition rules out is neither typed nor emitted there.
//
// The same walk scans what stays live for the frame's edges. Both walks here go through the
// children themselves, in the shared visitor's order, instead of through its virtual hooks: they
// meet every node of every frame body.
#include <optional>
#include <unordered_set>

#include "base/arena.h"
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/terminate/terminate.h"
#include "visitor/walk_tree.h"

namespace osk::solver {

namespace {

// EdgeScanner::Visit, inlined into the walks of this file.
[[gnu::always_inline]] inline void scanNode(EdgeScanner& s, ast::Node* n) {
  // No question can be asked about an unstamped node.
  if (s.exprs != nullptr && n->NodeID() != 0) {
    if (ast::Expr e = ast::Expr::Of(n)) s.exprs->push_back(e);
  }
  switch (n->kind) {
    case ast::NodeKind::TypePattern:
      if (auto* p = static_cast<ast::TypePattern*>(n); p->Type) s.armTypes.push_back(p->Type);
      break;
    case ast::NodeKind::IndexExpr:
      // An assignment is met before its target: a direct target is a write, not a read.
      if (auto* x = static_cast<ast::IndexExpr*>(n); !s.writeLHS.contains(x))
        s.idxReads.push_back(x);
      break;
    case ast::NodeKind::CallExpr:
      if (n->NodeID() != 0) s.calls.push_back(static_cast<ast::CallExpr*>(n));
      break;
    case ast::NodeKind::Ident:
      s.idents.push_back(static_cast<ast::Ident*>(n));
      break;
    case ast::NodeKind::AssignStmt: {
      auto* a = static_cast<ast::AssignStmt*>(n);
      if (ast::Compound(a)) s.compounds.push_back(a);
      if (auto* x = ast::As<ast::IndexExpr>(a->LHS)) {
        s.idxWrites.push_back(a);
        s.writeLHS.insert(x);
      }
      break;
    }
    case ast::NodeKind::BinaryExpr: {
      auto* b = static_cast<ast::BinaryExpr*>(n);
      if (b->Op != token::Kind::AmpAmp && b->Op != token::Kind::PipePipe) s.binaries.push_back(b);
      break;
    }
    case ast::NodeKind::ForInStmt:
      s.forIns.push_back(static_cast<ast::ForInStmt*>(n));
      break;
    case ast::NodeKind::CatchExpr:
      s.catches.push_back(static_cast<ast::CatchExpr*>(n));
      break;
    default:
      break;
  }
}

class SpecializeWalker {
 public:
  SpecializeWalker(Analyzer& a, EnvID env, FrameFacts& facts, EdgeScanner* scan,
                   const NodeSet<const ast::Node*>* paths)
      : a_(a),
        env_(env),
        facts_(facts),
        scan_(scan),
        paths_(scan == nullptr ? paths : nullptr),
        term_(nullptr, [this](const ast::IfStmt* s) -> std::optional<bool> {
          auto it = facts_.knownConds.find(s->NodeID());
          if (it == facts_.knownConds.end()) return std::nullopt;
          return it->second;
        }) {}

  void walk(ast::Node* n) {
    if (n == nullptr || (paths_ != nullptr && !paths_->contains(n))) return;
    PrefetchAhead(n);
    if (!dead_.empty() && dead_.contains(n->NodeID())) return;
    if (scan_ != nullptr) scanNode(*scan_, n);
    switch (n->kind) {
      case ast::NodeKind::Block: {
        auto* b = static_cast<ast::Block*>(n);
        walkStmts(b->Stmts.span(), b->ValueBlock);
        return;
      }
      case ast::NodeKind::IfStmt:
        if (auto* s = static_cast<ast::IfStmt*>(n); !s->Pattern) {
          walkIf(s);
          return;
        }
        break;
      default:
        break;
    }
    visitor::EachChild(n, [this](ast::Node* c) { walk(c); });
  }

 private:
  // Out of line: the walk's own frame stays small on deep trees.
  [[gnu::noinline]] void walkIf(ast::IfStmt* s) {
    scanOnly(s->Subject.get());
    walk(s->Cond.get());
    const std::optional<bool> v = evalCond(s->Cond);
    if (!v) {
      walk(s->Then);
      walk(s->Else.get());
      return;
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
  }

  [[gnu::noinline]] void walkStmts(std::span<ast::Stmt> stmts, bool valueBlock) {
    for (std::size_t i = 0; i < stmts.size(); ++i) {
      // Off the paths to an `if`, a statement has nothing to fold and both judgements of its
      // ending agree: it is not read at all.
      ast::Node* const s = stmts[i].get();
      if (s == nullptr || (paths_ != nullptr && !paths_->contains(s))) continue;
      walk(s);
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
    // A condition whose value fails at its first read (a parameter's, say) has none to fold,
    // and asking it would count no step and report nothing.
    if (env_ == emptyEnv && a_.valueFailsAtOnce(cond.get())) return std::nullopt;
    // Folding is only good to have: a condition that runs too long stays undecided.
    Out<Index> v = a_.needSpeculative(cond, env_);
    if (!v.Ok()) {
      a_.drainSolver();
      v = a_.needSpeculative(cond, env_);
    }
    if (!v.Ok()) return std::nullopt;
    if (const auto* b = a_.ctx->Pool.Get(v.Value()).As<intern::BoolValue>()) return b->V;
    return std::nullopt;
  }

  Analyzer& a_;
  EnvID env_;
  FrameFacts& facts_;
  EdgeScanner* scan_;  // none: the walk only specializes
  // The nodes that are or enclose an `if`, when the walk only specializes and skips the rest.
  const NodeSet<const ast::Node*>* paths_;
  std::unordered_set<ast::NodeID> dead_;
  // Neither oracle has the context: no expression types are recorded while bodies are
  // specialized, so a switch counts as exhaustive only by a wildcard or type patterns alone.
  terminate::Terminator term_;  // answers folded conditions from this walk
  terminate::Terminator syn_;   // syntax alone
};

}  // namespace

void EdgeScanner::Visit(ast::Node* n) { scanNode(*this, n); }

void EdgeScanner::Clear() {
  dead = nullptr;
  calls.clear();
  settled.clear();
  settledDecls.clear();
  idxReads.clear();
  idxWrites.clear();
  binaries.clear();
  compounds.clear();
  catches.clear();
  writeLHS.clear();
  idents.clear();
  armTypes.clear();
  forIns.clear();
  exprs = nullptr;
}

void EdgeScanner::Scan(ast::Node* body) {
  if (body == nullptr) return;
  PrefetchAhead(body);
  if (dead != nullptr && !dead->empty() && dead->contains(body->NodeID())) return;
  scanNode(*this, body);
  visitor::EachChild(body, [this](ast::Node* c) { Scan(c); });
}

FrameFacts Analyzer::specializeFrame(ast::Node* body, EnvID env, EdgeScanner* scan,
                                     const NodeSet<const ast::Node*>* paths) {
  FrameFacts facts;
  if (body == nullptr) return facts;
  SpecializeWalker w(*this, env, facts, scan, paths);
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
