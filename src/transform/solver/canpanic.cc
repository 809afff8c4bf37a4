// May-panic and frame-reading analysis: which functions may panic (directly or through what
// they call) and which read the frame builtins, for lowering. Everything a function's
// instances and closures do is charged to the function's declaration.
#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "visitor/visitor.h"

namespace osk::solver {

namespace {

using DeclSet = std::unordered_set<ast::ValueDecl*>;

// A destructuring with a literal element traps at run time when the value does not match it.
bool destructuresLiteral(ast::Pattern p) {
  auto lit = [](ast::Pattern e) { return ast::As<ast::LiteralPattern>(e) != nullptr; };
  if (const auto* tp = ast::As<ast::TuplePattern>(p)) return std::ranges::any_of(tp->Elems, lit);
  if (const auto* cp = ast::As<ast::CallPattern>(p)) return std::ranges::any_of(cp->Args, lit);
  if (const auto* sp = ast::As<ast::StructPattern>(p)) {
    return std::ranges::any_of(sp->Fields,
                               [&](const ast::StructPatternField& f) { return lit(f.Binder); });
  }
  return false;
}

bool destructuresLiteral(const ast::ArrowExpr* arrow) {
  return arrow != nullptr && std::ranges::any_of(arrow->Params, [](const ast::Param& p) {
           return destructuresLiteral(p.Pattern);
         });
}

struct CanPanicAnalysis {
  Analyzer& a;
  DeclSet direct;                                      // a panic site in the body
  DeclSet indirect;                                    // a call whose target is not resolved
  DeclSet readsFrm;                                    // calls a frame builtin itself
  std::unordered_map<ast::ValueDecl*, DeclSet> edges;  // caller -> callees
  bool anyPanic = false;

  void collect();
  void scan(ast::ValueDecl* owner, ast::Node* body, transform::MonomorphInstance* inst);
  // The parameters' destructurings, which run before the body.
  void scanParams(ast::ValueDecl* owner, const ast::ArrowExpr* arrow) {
    if (owner == nullptr || !destructuresLiteral(arrow)) return;
    direct.insert(owner);
    anyPanic = true;
  }
  void addEdge(ast::ValueDecl* caller, ast::ValueDecl* callee) {
    if (caller == nullptr || callee == nullptr) return;
    edges[caller].insert(callee);
  }
  // The least set holding the seed and every caller of a member.
  DeclSet closeOver(const DeclSet& seed) const;
  DeclSet solveCanPanic() const {
    if (!anyPanic) return {};
    DeclSet seed = direct;
    seed.insert(indirect.begin(), indirect.end());
    return closeOver(seed);
  }
  DeclSet solveReadsFrame() const { return closeOver(readsFrm); }
};

// The call inside a substitute expression: the expression itself, or the operand of a unary
// expression; nullptr otherwise.
ast::CallExpr* underlyingCall(ast::Expr e) {
  if (auto* c = ast::As<ast::CallExpr>(e)) return c;
  if (auto* u = ast::As<ast::UnaryExpr>(e)) return ast::As<ast::CallExpr>(u->Operand);
  return nullptr;
}

bool isFnDecl(const ast::ValueDecl* d) { return ast::As<ast::ArrowExpr>(d->Value) != nullptr; }

class CanPanicScanner : public visitor::Visitor {
 public:
  CanPanicScanner(CanPanicAnalysis& an, ast::ValueDecl* owner, transform::MonomorphInstance* inst,
                  const NodeSet<ast::NodeID>* dead)
      : an_(an), ctx_(*an.a.ctx), owner_(owner), inst_(inst), dead_(dead) {}

  bool Pre(ast::Node* n) override {
    if ((dead_ != nullptr && dead_->contains(n->NodeID())) || skipType_.contains(n->NodeID()))
      return false;
    switch (n->kind) {
      case ast::NodeKind::PanicStmt:
        markBuiltinPanic();
        break;
      case ast::NodeKind::DeferStmt:
        if (loopDepth_ > 0) markBuiltinPanic();  // a defer outside every loop is no panic site
        break;
      case ast::NodeKind::ForStmt:
        enterLoop(n);
        break;
      case ast::NodeKind::ForInStmt:
        enterLoop(n);
        classifyForIn(static_cast<ast::ForInStmt*>(n));
        break;
      case ast::NodeKind::CallExpr:
        classifyCall(static_cast<ast::CallExpr*>(n));
        break;
      case ast::NodeKind::IndexExpr:
        classifyIndexRead(static_cast<ast::IndexExpr*>(n));
        break;
      case ast::NodeKind::AssignStmt:
        classifyAssign(static_cast<ast::AssignStmt*>(n));
        break;
      case ast::NodeKind::BinaryExpr:
        classifyBinary(static_cast<ast::BinaryExpr*>(n));
        break;
      case ast::NodeKind::CatchExpr:
        classifyCatch(static_cast<ast::CatchExpr*>(n));
        break;
      case ast::NodeKind::ValueDecl: {
        auto* vd = static_cast<ast::ValueDecl*>(n);
        // Calls written inside a declared type are not run-time calls.
        if (vd->Type) skipType_.insert(vd->Type->NodeID());
        if (destructuresLiteral(vd->Pattern)) markBuiltinPanic();
        break;
      }
      case ast::NodeKind::ArrowExpr:
        return false;  // closures are scanned as bodies of their own
      default:
        break;
    }
    return true;
  }

  void Post(ast::Node* n) override {
    if (!loops_.empty() && loops_.back() == n) {
      loops_.pop_back();
      --loopDepth_;
    }
  }

 private:
  void enterLoop(ast::Node* n) {
    loops_.push_back(n);
    ++loopDepth_;
  }

  void markBuiltinPanic() {
    an_.direct.insert(owner_);
    an_.anyPanic = true;
  }
  void unresolved() { an_.indirect.insert(owner_); }

  // A substitute recorded for a node: the instance's own entry first, then the context's.
  template <class K, class V>
  static V substOf(const NodeMap<K*, V>* own, const NodeMap<K*, V>& shared, K* node) {
    if (own != nullptr) {
      if (auto it = own->find(node); it != own->end() && it->second) return it->second;
    }
    auto it = shared.find(node);
    return it == shared.end() ? V{} : it->second;
  }
  template <class K, class V>
  const NodeMap<K*, V>* own(NodeMap<K*, V> transform::Overlays::*m) const {
    return inst_ != nullptr ? &(inst_->*m) : nullptr;
  }

  std::optional<Index> nodeType(ast::Expr e) const {
    if (!e) return std::nullopt;
    if (inst_ != nullptr) {
      if (auto it = inst_->NodeType.find(e->NodeID()); it != inst_->NodeType.end())
        return it->second;
    }
    if (auto it = ctx_.NodeType.find(e->NodeID()); it != ctx_.NodeType.end()) return it->second;
    return std::nullopt;
  }
  bool subjectIsArrayPointer(ast::Expr e) const {
    const std::optional<Index> t = nodeType(e);
    return t && *t != Index{} && ctx_.Pool.Get(*t).Is<intern::ArrayPointerType>();
  }

  transform::MonomorphInstance* callTarget(ast::CallExpr* call) const {
    if (inst_ != nullptr) {
      if (auto it = inst_->CallTargets.find(call); it != inst_->CallTargets.end() && it->second)
        return it->second;
    }
    auto it = ctx_.CallTargets.find(call);
    return it == ctx_.CallTargets.end() ? nullptr : it->second;
  }

  transform::Symbol* symbolOf(const ast::Node* n) const {
    auto it = ctx_.Symbols.Of.find(const_cast<ast::Node*>(n));
    return it == ctx_.Symbols.Of.end() ? nullptr : it->second;
  }

  // A call through a function value: its callee's recorded type is a function or closure type.
  bool isFnValueCallee(ast::Expr callee) const {
    auto it = ctx_.NodeType.find(callee->NodeID());
    if (it == ctx_.NodeType.end() || it->second == Index{}) return false;
    const intern::Value& v = ctx_.Pool.Get(it->second);
    return v.Is<intern::FnType>() || v.Is<intern::ClosureType>();
  }

  void classifyCall(ast::CallExpr* call) {
    if (call == nullptr) return;
    // An enum variant written like a call.
    if (ctx_.BareVariant.contains(call)) return;
    auto* ident = ast::As<ast::Ident>(call->Callee);
    if (ident != nullptr) {
      if (const transform::Symbol* sym = symbolOf(ident)) {
        if (sym->Kind == transform::SymPrimType || sym->Kind == transform::SymTarget) return;
        if (sym->Kind == transform::SymIntrinsic) {
          if (sym->Name == "frameBase" || sym->Name == "frameCount") an_.readsFrm.insert(owner_);
          return;
        }
      }
    }
    // Dispatched over a union's members (recorded at the context level only).
    if (auto it = ctx_.UnionCallTargets.find(call);
        it != ctx_.UnionCallTargets.end() && !it->second.empty()) {
      for (transform::MonomorphInstance* i : it->second) {
        if (i != nullptr && i->Decl != nullptr) {
          an_.addEdge(owner_, i->Decl);
        } else {
          unresolved();
        }
      }
      return;
    }
    if (transform::MonomorphInstance* target = callTarget(call)) {
      if (target->Decl != nullptr) {
        an_.addEdge(owner_, target->Decl);
      } else {
        unresolved();
      }
      return;
    }
    if (auto it = ctx_.DynCallee.find(call); it != ctx_.DynCallee.end() && it->second != nullptr) {
      an_.addEdge(owner_, it->second);
      return;
    }
    if (ident != nullptr) {
      const transform::Symbol* sym = symbolOf(ident);
      if (ast::ValueDecl* d = an_.a.declForSym(sym)) {
        if (!isFnDecl(d)) return;
        // An overloaded name without a chosen overload: no overload takes the arguments, and
        // the call traps where it stands.
        if (an_.a.freeFnNameOverloaded(an_.a.freeFnNameOf(ident, sym))) {
          markBuiltinPanic();
        } else {
          an_.addEdge(owner_, d);
        }
      } else if (isFnValueCallee(call->Callee)) {
        unresolved();
      }
      return;
    }
    if (auto* f = ast::As<ast::FieldExpr>(call->Callee)) {
      const transform::Symbol* sym = symbolOf(f);
      if (sym == nullptr || sym->Kind != transform::SymCFn) unresolved();
      return;
    }
    if (call->Callee && (ast::FamiliesOf(call->Callee.kind()) & ast::kFamType) != 0) return;
    unresolved();
  }

  void classifyIndexRead(ast::IndexExpr* x) {
    if (ast::CallExpr* c =
            substOf(own(&transform::Overlays::IndexCallSubst), ctx_.IndexCallSubst, x)) {
      classifyCall(c);
    } else if (subjectIsArrayPointer(x->Subject)) {
      markBuiltinPanic();
    }
  }

  void classifyAssign(ast::AssignStmt* s) {
    ast::CallExpr* set = substOf(own(&transform::Overlays::IndexSetSubst), ctx_.IndexSetSubst, s);
    ast::CallExpr* compound =
        substOf(own(&transform::Overlays::CompoundCallSubst), ctx_.CompoundCallSubst, s);
    if (set != nullptr) classifyCall(set);
    if (compound != nullptr) classifyCall(compound);
    if (set == nullptr && compound == nullptr) {
      if (auto* x = ast::As<ast::IndexExpr>(s->LHS);
          x != nullptr && subjectIsArrayPointer(x->Subject))
        markBuiltinPanic();
    }
  }

  void classifyBinary(ast::BinaryExpr* b) {
    classifyCall(underlyingCall(
        substOf(own(&transform::Overlays::BinaryCallSubst), ctx_.BinaryCallSubst, b)));
  }

  void classifyForIn(ast::ForInStmt* s) {
    classifyCall(substOf(own(&transform::Overlays::ForInLenSubst), ctx_.ForInLenSubst, s));
    classifyCall(substOf(own(&transform::Overlays::ForInCallSubst), ctx_.ForInCallSubst, s));
  }

  void classifyCatch(ast::CatchExpr* c) {
    const ast::Expr sub = substOf(own(&transform::Overlays::CatchSubst), ctx_.CatchSubst, c);
    if (ast::CallExpr* call = underlyingCall(sub)) {
      classifyCall(call);
      return;
    }
    // The rewrite of a `catch` with a handler is a switch whose failure arm calls the handler:
    // a call the catching function makes, which no walk of the source meets.
    auto* sw = ast::As<ast::SwitchStmt>(sub);
    if (sw == nullptr || c->Form != ast::CDefault || !c->Default) return;
    for (const ast::Arm& arm : sw->Arms) {
      const auto* body = ast::As<ast::ExprStmt>(arm.Body);
      auto* call = body != nullptr ? ast::As<ast::CallExpr>(body->Expr) : nullptr;
      if (call != nullptr && call->Callee.get() == c->Default.get()) classifyCall(call);
    }
  }

  CanPanicAnalysis& an_;
  transform::Context& ctx_;
  ast::ValueDecl* owner_;
  transform::MonomorphInstance* inst_;
  const NodeSet<ast::NodeID>* dead_;
  std::unordered_set<ast::NodeID> skipType_;
  std::vector<ast::Node*> loops_;  // the loops whose Pre counted, innermost last
  int loopDepth_ = 0;
};

void CanPanicAnalysis::scan(ast::ValueDecl* owner, ast::Node* body,
                            transform::MonomorphInstance* inst) {
  if (owner == nullptr || body == nullptr) return;
  const NodeSet<ast::NodeID>* dead = &a.ctx->DeadNodes;
  if (inst != nullptr && !inst->DeadNodes.empty()) dead = &inst->DeadNodes;
  CanPanicScanner scanner(*this, owner, inst, dead);
  visitor::Walk(scanner, body);
}

void CanPanicAnalysis::collect() {
  transform::Context& ctx = *a.ctx;
  for (ast::ValueDecl* d : ctx.ReachableFns) {
    scanParams(d, ast::As<ast::ArrowExpr>(d->Value));
    scan(d, Analyzer::frameBody(d), nullptr);
  }
  for (const auto& [key, inst] : ctx.Monomorphs) {
    if (inst == nullptr || inst->Decl == nullptr) continue;
    scanParams(inst->Decl, ast::As<ast::ArrowExpr>(inst->Decl->Value));
    scan(inst->Decl, Analyzer::frameBody(inst->Decl), inst);
    for (const auto& [arrow, info] : inst->Closures) {
      if (arrow == nullptr || !arrow->Body) continue;
      scanParams(inst->Decl, arrow);
      scan(inst->Decl, arrow->Body.get(), inst);
    }
  }
  for (const auto& [arrow, info] : ctx.Closures) {
    auto* owner = ast::As<ast::ValueDecl>(info.Owner.get());
    if (owner == nullptr || !ctx.ReachableFns.contains(owner)) continue;
    if (arrow == nullptr || !arrow->Body) continue;
    scanParams(owner, arrow);
    scan(owner, arrow->Body.get(), nullptr);
  }
}

DeclSet CanPanicAnalysis::closeOver(const DeclSet& seed) const {
  // Over the reversed edges, each declaration once: the same least set as repeated passes
  // over the edges, in time linear in them.
  std::unordered_map<ast::ValueDecl*, std::vector<ast::ValueDecl*>> callers;
  for (const auto& [caller, callees] : edges) {
    for (ast::ValueDecl* callee : callees) callers[callee].push_back(caller);
  }
  DeclSet out = seed;
  std::vector<ast::ValueDecl*> work(seed.begin(), seed.end());
  while (!work.empty()) {
    ast::ValueDecl* d = work.back();
    work.pop_back();
    auto it = callers.find(d);
    if (it == callers.end()) continue;
    for (ast::ValueDecl* c : it->second) {
      if (out.insert(c).second) work.push_back(c);
    }
  }
  return out;
}

// The set in a fixed order (by identity), so the table's iteration order does not depend on
// addresses.
std::vector<ast::ValueDecl*> ordered(const DeclSet& s) {
  std::vector<ast::ValueDecl*> out(s.begin(), s.end());
  std::sort(out.begin(), out.end(), [](const ast::ValueDecl* x, const ast::ValueDecl* y) {
    if (x->NodeID() != y->NodeID()) return x->NodeID() < y->NodeID();
    return x->Span.Start < y->Span.Start;
  });
  return out;
}

}  // namespace

void Analyzer::recordCanPanic() {
  CanPanicAnalysis an{*this};
  an.collect();
  ctx->CanPanic.clear();
  for (ast::ValueDecl* d : ordered(an.solveCanPanic())) ctx->CanPanic.insert(d);
  ctx->ReadsFrame.clear();
  for (ast::ValueDecl* d : ordered(an.solveReadsFrame())) ctx->ReadsFrame.insert(d);
}

}  // namespace osk::solver
