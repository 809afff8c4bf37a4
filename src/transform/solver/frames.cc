// Processing one frame of the solver pass's walk: the body is specialized on its compile-time
// conditions, the type of every live expression and the instance of every live call are
// demanded in the frame's environment, the per-instance facts lowering needs are recorded
// (node types, call targets, closures, concrete return), operators, indexing, iteration and
// `catch` are replaced by calls, and every frame the body reaches is put on the walk's queue.
//
// A frame's facts go into its instance's own overlays, or the context's for a frame without
// instance; readers look at the instance's first.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "visitor/visitor.h"

namespace osk::solver {

namespace {

class ExprCollector : public visitor::Visitor {
 public:
  explicit ExprCollector(const std::unordered_set<ast::NodeID>* dead) : dead_(dead) {}
  std::vector<ast::Expr> exprs;

  bool Pre(ast::Node* n) override {
    if (dead_ != nullptr && !dead_->empty() && dead_->contains(n->NodeID())) return false;
    // No question can be asked about an unstamped node.
    if (n->NodeID() != 0) {
      if (ast::Expr e = ast::Expr::Of(n)) exprs.push_back(e);
    }
    return true;
  }
  void Post(ast::Node*) override {}

 private:
  const std::unordered_set<ast::NodeID>* dead_;
};

// The substitution map of a frame: the instance's when it has one with entries, else the
// context's.
template <class M>
const M& substMap(M transform::Overlays::*m, transform::Context& ctx,
                  transform::MonomorphInstance* inst) {
  if (inst != nullptr && !(inst->*m).empty()) return inst->*m;
  return ctx.*m;
}

// The call a binary operator's substitution makes: the call, or the call under a `!`.
ast::CallExpr* substCall(ast::Expr e) {
  if (auto* c = ast::As<ast::CallExpr>(e)) return c;
  if (auto* u = ast::As<ast::UnaryExpr>(e); u != nullptr && u->Op == token::Kind::Bang)
    return ast::As<ast::CallExpr>(u->Operand);
  return nullptr;
}

// How many distinct frames a frame's repeat check keeps: past them a repeat goes to the
// queue, which drops it.
constexpr std::size_t kRepeatsKept = 32;

bool isUnionType(const intern::Pool& pool, Index t) {
  return t != Index{} && pool.Get(t).Is<intern::UnionType>();
}

}  // namespace

std::vector<ast::Expr> collectExprs(ast::Node* body, const std::unordered_set<ast::NodeID>* dead) {
  if (body == nullptr) return {};
  ExprCollector c(dead);
  visitor::Walk(c, body);
  return std::move(c.exprs);
}

void Analyzer::processFrame(ast::ValueDecl* vd, ast::Node* body, EnvID env,
                            transform::MonomorphInstance* inst, const EnqueueFn& enqueue) {
  // Diagnostics raised meanwhile belong to the declaration's file; the binding made for a call
  // written at file scope has no identity, so its call's file stands in.
  ast::File* file = ctx->FileOfNode(vd);
  if (file == nullptr) file = ctx->FileOfNode(body);
  if (file == nullptr) {
    processFrameBody(vd, body, env, inst, enqueue);
    return;
  }
  ctx->WithFile(file, [&] { processFrameBody(vd, body, env, inst, enqueue); });
}

void Analyzer::processFrameBody(ast::ValueDecl* vd, ast::Node* body, EnvID env,
                                transform::MonomorphInstance* inst, const EnqueueFn& enqueue) {
  // One walk specializes the body and scans what stays live, into the last frame's lists.
  std::unique_ptr<EdgeScanner> held =
      spareScan_ != nullptr ? std::move(spareScan_) : std::make_unique<EdgeScanner>();
  EdgeScanner& scan = *held;
  scan.Clear();
  std::vector<ast::Expr> exprs = std::move(spareExprs_);
  exprs.clear();
  scan.exprs = &exprs;
  const FrameFacts facts = specializeFrame(body, env, &scan);
  scan.exprs = nullptr;
  recordSpecialization(facts, inst);
  const std::unordered_set<ast::NodeID> dead(facts.dead.begin(), facts.dead.end());
  scan.dead = dead.empty() ? nullptr : &dead;

  seedBodyEdges(scan, exprs, env);
  drainSolver();
  recordBodyOverlays(scan, exprs, env, inst);

  synthIndexEdges(scan, env, inst);
  synthBinaryEdges(scan, env, inst);
  synthCompoundEdges(scan, env, inst);
  synthForInEdges(scan, env, inst);
  auto* arrow = ast::As<ast::ArrowExpr>(vd->Value);
  const std::vector<ast::Expr> extra = synthCatchEdges(scan, env, inst, arrow);
  exprs.insert(exprs.end(), extra.begin(), extra.end());
  drainSolver();

  stampSubstOverlays(scan, env, inst);
  recordInstanceClosures(exprs, env, inst);
  if (inst != nullptr) {
    if (const Index r = instanceConcreteReturn(arrow, env); r != Index{}) inst->ConcreteReturn = r;
  }
  enqueueReachableCallees(scan, exprs, env, inst, enqueue);
  enqueueFieldDefaultEdges(exprs, env, inst, dead, enqueue);
  scan.dead = nullptr;
  spareExprs_ = std::move(exprs);
  spareScan_ = std::move(held);
}

void Analyzer::seedBodyEdges(EdgeScanner& scan, std::span<const ast::Expr> exprs, EnvID env) {
  // A type the answer scan holds is registered already: needType would only read it.
  const bool scanned = env == emptyEnv && runAnswers_ != nullptr && sol->Current() == sched::kNoKey;
  const auto typeScanned = [&](ast::NodeID node) {
    sched::Answer a;
    // Found with an answer set: anything else goes through needType as before.
    return scannedSlot(node).Found(KindType, a) && a.Set;
  };
  for (const ast::Expr e : exprs) {
    // Registers the question; the answer is read after draining.
    if (!scanned || !typeScanned(e->NodeID())) (void)needType(e, env);
    ast::Expr operand;
    if (auto* s = ast::As<ast::SizeOfExpr>(e)) operand = s->Operand;
    if (auto* a = ast::As<ast::AlignExpr>(e)) operand = a->Operand;
    if (const ast::Type t = ast::Type::Of(operand.get()); t && t->NodeID() != 0)
      (void)needResolveType(t, env);
  }
  for (const ast::Type t : scan.armTypes) {
    if (t->NodeID() != 0) (void)needResolveType(t, env);
  }
  scan.settled.assign(scan.calls.size(), 0);
  scan.settledDecls.assign(scan.calls.size(), nullptr);
  for (std::size_t k = 0; k < scan.calls.size(); ++k) {
    ast::CallExpr* c = scan.calls[k];
    // Demanding a registered question adds nothing.
    if (env == emptyEnv && scannedInstanceRegistered(c->NodeID())) continue;
    // A call that gets no instance in any environment needs no question.
    if (settleInstanceFree(c, scan.settledDecls[k])) {
      scan.settled[k] = 1;
      continue;
    }
    DemandInstance(c, env);
  }
}

void Analyzer::recordBodyOverlays(const EdgeScanner& scan, std::span<const ast::Expr> exprs,
                                  EnvID env, transform::MonomorphInstance* inst) {
  if (inst == nullptr) return;
  for (const ast::Expr e : exprs) {
    if (const std::optional<Index> t = overlayType(e, env)) inst->NodeType[e->NodeID()] = *t;
  }
  stampParamOverlays(exprs, inst);
  for (const ast::Type t : scan.armTypes) {
    if (t->NodeID() == 0) continue;
    const Out<Index> r = needResolveType(t, env);
    if (r.Ok() && r.Value() != Index{}) inst->NodeType[t->NodeID()] = r.Value();
  }
}

std::optional<Index> Analyzer::overlayType(ast::Expr e, EnvID env) {
  const Out<Index> t = needType(e, env);
  if (!t.Ok() || t.Value() == Index{}) return std::nullopt;
  // An expression that denotes a type records the type it denotes.
  if (t.Value() == prim(intern::PrimType)) {
    if (const ast::Type syntax = ast::Type::Of(e.get())) {
      const Out<Index> r = needResolveType(syntax, env);
      if (r.Ok() && r.Value() != Index{}) return r.Value();
    }
  }
  return t.Value();
}

void Analyzer::stampParamOverlays(std::span<const ast::Expr> exprs,
                                  transform::MonomorphInstance* inst) {
  auto* arrow = inst->Decl != nullptr ? ast::As<ast::ArrowExpr>(inst->Decl->Value) : nullptr;
  if (arrow == nullptr) return;
  for (const ast::Expr e : exprs) {
    auto* id = ast::As<ast::Ident>(e);
    if (id == nullptr) continue;
    auto s = ctx->Symbols.Of.find(id);
    if (s == ctx->Symbols.Of.end() || s->second == nullptr) continue;
    const transform::Symbol* sym = s->second;
    if (sym->Kind != transform::SymParam) continue;
    const auto* param = ast::As<ast::Param>(sym->Decl);
    if (param == nullptr || ast::As<ast::UnionType>(param->Type) == nullptr) continue;
    std::size_t j = 0;
    while (j < arrow->Params.size() && &arrow->Params[j] != param) ++j;
    if (j == arrow->Params.size() || j >= inst->ParamTypes.size()) continue;
    const Index p = inst->ParamTypes[j];
    if (p == Index{}) continue;
    // Inside an instance made for one member type, a plain use of the parameter has that type.
    if (!sym->Narrow().Pattern && (!sym->Narrow().After || !isUnionType(ctx->Pool, p)))
      inst->NodeType[id->NodeID()] = p;
  }
}

void Analyzer::stampSubstOverlays(const EdgeScanner& scan, EnvID env,
                                  transform::MonomorphInstance* inst) {
  const auto stamp = [&](ast::CallExpr* call, transform::Overlays& into) {
    if (call == nullptr || call->NodeID() == 0) return;
    const Out<Index> t = needType(call, env);
    if (t.Ok() && t.Value() != Index{}) into.NodeType[call->NodeID()] = t.Value();
  };
  if (inst == nullptr) {
    for (ast::ForInStmt* f : scan.forIns) {
      if (auto it = ctx->ForInCallSubst.find(f); it != ctx->ForInCallSubst.end())
        stamp(it->second, *ctx);
      if (auto it = ctx->ForInLenSubst.find(f); it != ctx->ForInLenSubst.end())
        stamp(it->second, *ctx);
    }
    return;
  }
  for (const auto& [node, call] : inst->ForInCallSubst) stamp(call, *inst);
  for (const auto& [node, call] : inst->ForInLenSubst) stamp(call, *inst);
  for (const auto& [node, call] : inst->IndexCallSubst) stamp(call, *inst);
  for (const auto& [node, e] : inst->BinaryCallSubst) stamp(substCall(e), *inst);
}

void Analyzer::recordInstanceClosures(std::span<const ast::Expr> exprs, EnvID env,
                                      transform::MonomorphInstance* inst) {
  if (inst == nullptr) return;
  for (const ast::Expr e : exprs) {
    auto* arrow = ast::As<ast::ArrowExpr>(e);
    if (arrow == nullptr) continue;
    const transform::ClosureInfo* rec = ctx->Closure(arrow);
    if (rec == nullptr) continue;
    const Out<Index> t = needType(arrow, env);
    if (!t.Ok() || t.Value() == Index{}) continue;
    const auto* ct = ctx->Pool.Get(t.Value()).As<intern::ClosureType>();
    if (ct == nullptr) continue;
    transform::ClosureInfo info;
    info.Arrow = arrow;
    info.Owner = rec->Owner;
    info.FnType = ct->Sig;
    info.EnvType = ct->Env;
    info.ConcreteReturn = instanceConcreteReturn(arrow, env);
    info.Captures = rec->Captures;
    // Capture j has the type of field j of this instance's environment struct.
    if (ct->Env != Index{}) {
      if (const auto* st = ctx->Pool.Get(ct->Env).As<intern::StructType>()) {
        for (std::size_t j = 0; j < info.Captures.size() && j < st->Fields.size(); ++j)
          info.Captures[j].Type = st->Fields[j].Type;
      }
    }
    transform::ClosureInfo& slot = inst->Closures[arrow];
    slot = std::move(info);
    resolveClosureWitness(arrow, slot, env, inst);
  }
}

Index Analyzer::instanceConcreteReturn(ast::ArrowExpr* arrow, EnvID env) {
  if (arrow == nullptr || !arrow->Body) return Index{};
  Index best{};
  Index sig{};
  std::uint32_t bestSize = 0;
  for (const ast::Expr v : factoryReturnValues(arrow)) {
    if (!v) return Index{};
    const Out<Index> t = needType(v, env);
    if (!t.Ok() || t.Value() == Index{}) return Index{};
    const auto* ct = ctx->Pool.Get(t.Value()).As<intern::ClosureType>();
    if (ct == nullptr) return Index{};
    if (best != Index{} && ct->Sig != sig) return Index{};
    const std::optional<std::uint32_t> size = closureEnvSize(*ct);
    if (!size) return Index{};
    // The widest environment; the earlier of equal ones.
    if (best == Index{} || *size > bestSize) {
      if (best == Index{}) sig = ct->Sig;
      best = t.Value();
      bestSize = *size;
    }
  }
  return best;
}

void Analyzer::enqueueReachableCallees(const EdgeScanner& scan, std::span<const ast::Expr> exprs,
                                       EnvID env, transform::MonomorphInstance* inst,
                                       const EnqueueFn& enqueue) {
  const auto envOf = [&](transform::MonomorphInstance* i) {
    auto it = instEnv.find(i);
    return it == instEnv.end() ? emptyEnv : it->second;
  };
  // A frame enqueued again adds nothing: repeats (a function called, then named, or a method
  // called, many times) are dropped before the queue's lookups. The queue counts the depth of
  // an instance frame with leading Known parameters at every enqueue: only this frame's own
  // repeats of one, which would meet the same depth, are dropped.
  std::vector<EnqueuedFrame>& sent = spareEnqueued_;
  sent.clear();
  const auto enqueueOnce = [&](ast::ValueDecl* d, EnvID e, transform::MonomorphInstance* i) {
    if (i == nullptr && e == emptyEnv) {
      if (!plainEnqueued_.contains(d)) enqueue(d, e, i);  // the queue adds it
      return;
    }
    if (const auto* arrow = ast::As<ast::ArrowExpr>(d->Value);
        i != nullptr && d == i->Decl && (arrow == nullptr || leadingKnownCount(arrow) == 0)) {
      auto [at, fresh] = instEnqueued_.try_emplace(i, e);
      if (!fresh && at->second == e) return;
      at->second = e;
      enqueue(d, e, i);
      return;
    }
    const EnqueuedFrame f{d, e, i};
    if (std::find(sent.begin(), sent.end(), f) != sent.end()) return;
    if (sent.size() < kRepeatsKept) sent.push_back(f);
    enqueue(d, e, i);
  };
  const auto enqueuePlain = [&](ast::ValueDecl* d) { enqueueOnce(d, emptyEnv, nullptr); };
  // read: the call's instance when already read with nothing run since.
  const auto follow = [&](ast::CallExpr* c,
                          std::optional<transform::MonomorphInstance*> read = std::nullopt) {
    if (c == nullptr) return;
    if (transform::MonomorphInstance* i = read ? *read : readCallInst(c, env);
        i != nullptr && i->Decl != nullptr) {
      enqueueOnce(i->Decl, envOf(i), i);
      return;
    }
    if (auto* id = ast::As<ast::Ident>(c->Callee)) {
      if (ast::ValueDecl* d = declOf(id)) enqueuePlain(d);
    } else if (auto it = ctx->DynCallee.find(c); it != ctx->DynCallee.end() && it->second) {
      enqueuePlain(it->second);
    }
  };

  for (std::size_t k = 0; k < scan.calls.size(); ++k) {
    ast::CallExpr* c = scan.calls[k];
    // A method call on a union receiver: one instance per member.
    if (auto it = ctx->UnionCallTargets.find(c);
        it != ctx->UnionCallTargets.end() && !it->second.empty()) {
      for (transform::MonomorphInstance* i : it->second) {
        if (i != nullptr && i->Decl != nullptr) enqueue(i->Decl, envOf(i), i);
      }
      continue;
    }
    transform::MonomorphInstance* i =
        walkFromNoCallInst_ && k < scan.settled.size() && scan.settled[k] != 0
            ? nullptr
            : readCallInst(c, env);
    if (i == nullptr && ast::As<ast::FieldExpr>(c->Callee) != nullptr) {
      // The unresolved-method check may demand questions: the instance is read again after it.
      checkUnresolvedMethodCall(c, env);
      follow(c);
      continue;
    }
    if (i != nullptr && inst != nullptr) inst->CallTargets[c] = i;
    // A settled call's callee was looked up when it was settled.
    if (i == nullptr && k < scan.settled.size() && scan.settled[k] != 0 &&
        ast::As<ast::Ident>(c->Callee) != nullptr) {
      if (ast::ValueDecl* d = scan.settledDecls[k]) enqueuePlain(d);
      continue;
    }
    follow(c, i);
  }

  const auto& idxRead = substMap(&transform::Overlays::IndexCallSubst, *ctx, inst);
  for (ast::IndexExpr* x : scan.idxReads) {
    if (auto it = idxRead.find(x); it != idxRead.end()) follow(it->second);
  }
  const auto& idxWrite = substMap(&transform::Overlays::IndexSetSubst, *ctx, inst);
  for (ast::AssignStmt* a : scan.idxWrites) {
    if (auto it = idxWrite.find(a); it != idxWrite.end()) follow(it->second);
  }
  const auto& forInCall = substMap(&transform::Overlays::ForInCallSubst, *ctx, inst);
  const auto& forInLen = substMap(&transform::Overlays::ForInLenSubst, *ctx, inst);
  for (ast::ForInStmt* f : scan.forIns) {
    if (auto it = forInCall.find(f); it != forInCall.end()) follow(it->second);
    if (auto it = forInLen.find(f); it != forInLen.end()) follow(it->second);
  }
  const auto& binary = substMap(&transform::Overlays::BinaryCallSubst, *ctx, inst);
  for (ast::BinaryExpr* b : scan.binaries) {
    if (auto it = binary.find(b); it != binary.end()) follow(substCall(it->second));
  }
  const auto& compound = substMap(&transform::Overlays::CompoundCallSubst, *ctx, inst);
  for (ast::AssignStmt* a : scan.compounds) {
    if (auto it = compound.find(a); it != compound.end()) follow(it->second);
  }

  // Named declarations: functions used as values, and file-scope bindings whose initializer
  // must be processed.
  const bool fnValues = !ctx->FnValueDecls.empty();
  // The symbols are looked up first and their records fetched together: each is a cache miss
  // of its own on a large program.
  std::vector<const transform::Symbol*>& syms = spareSyms_;
  syms.clear();
  for (ast::Ident* id : scan.idents) {
    auto s = ctx->Symbols.Of.find(id);
    const transform::Symbol* sym = s == ctx->Symbols.Of.end() ? nullptr : s->second;
    if (sym != nullptr) __builtin_prefetch(sym);
    syms.push_back(sym);
  }
  for (const transform::Symbol* sym : syms) {
    if (sym == nullptr) continue;
    // Without functions used as values only globals and imports can name such a binding; a
    // local's or parameter's declaration is not looked up.
    if (!fnValues && sym->Kind != transform::SymGlobal && sym->Kind != transform::SymImport &&
        ast::As<ast::ImportDecl>(sym->Decl) == nullptr)
      continue;
    ast::ValueDecl* d = declForSym(sym);
    if (d == nullptr) continue;
    if (ctx->FnValueDecls.contains(d)) {
      enqueuePlain(d);
    } else if ((d->Kind == ast::DeclCon || d->Kind == ast::DeclMut) && d->Value &&
               (sym->Kind == transform::SymGlobal || sym->Kind == transform::SymImport)) {
      enqueuePlain(d);
    }
  }

  followInterfaceImpls(exprs, env, inst, enqueue);
}

transform::MonomorphInstance* Analyzer::readCallInst(ast::CallExpr* call, EnvID env) {
  const Key k{KindInstance, call->NodeID(), {}, env};
  sol->RecordRead(k.Sched());
  auto it = callInst.find(k);
  return it == callInst.end() ? nullptr : it->second;
}

}  // namespace osk::solver
