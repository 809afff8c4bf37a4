// The "solver" pass: the whole-program analysis, then the walk from the program's roots frame
// by frame (a declaration's body in an environment, as an instance or not), which instantiates
// what the bodies it reaches call and types every instance's body in the instance's own
// environment, then the write-back.
//
// The walk has two phases. The first starts from the roots of the entry file and marks what it
// reaches (ReachableFns, and the instances that survive the walk). The second only checks: it
// processes the project's top-level functions and bindings the first did not reach, so that
// their bodies are typed and diagnosed too, and nothing it alone reaches is kept.
#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pipeline/pipeline.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

// How many nested entries of one function with leading Known parameters a chain of enqueues
// may make: compile-time recursion that changes its arguments forever stops here.
constexpr int kKnownDepthLimit = 256;

struct Frame {
  ast::ValueDecl* vd = nullptr;
  EnvID env = emptyEnv;
  transform::MonomorphInstance* inst = nullptr;
  friend bool operator==(const Frame&, const Frame&) = default;
};
struct FrameHash {
  std::size_t operator()(const Frame& f) const {
    const auto h = reinterpret_cast<std::uintptr_t>(f.vd) * 0x9e3779b97f4a7c15ULL ^
                   reinterpret_cast<std::uintptr_t>(f.inst) * 0xc2b2ae3d27d4eb4fULL ^
                   static_cast<std::uint32_t>(f.env);
    return std::hash<std::uint64_t>{}(h);
  }
};

// Per function with leading Known parameters, how many of its frames the chain of enqueues
// that led to a frame entered. Never changed once made: a raised count makes a new map.
using DepthMap = std::unordered_map<const ast::ValueDecl*, int>;

struct QItem {
  Frame fr;
  std::shared_ptr<const DepthMap> kdepth;
};

// The state of one walk.
class Worklist {
 public:
  explicit Worklist(Analyzer& a) : a_(a), current_(std::make_shared<const DepthMap>()) {}

  // The enqueue callback of a phase.
  EnqueueFn Callback(bool reachable) {
    return [this, reachable](ast::ValueDecl* vd, EnvID env, transform::MonomorphInstance* inst) {
      enqueue(vd, env, inst, reachable);
    };
  }

  // Processes the queue in first-in-first-out order with the phase's callback.
  void Drain(const EnqueueFn& enqueue) {
    while (!queue_.empty()) {
      QItem item = std::move(queue_.front());
      queue_.pop_front();
      // A call folded to a compile-time value has no body to process.
      if (item.fr.inst != nullptr && item.fr.inst->Result != Index{}) continue;
      current_ = std::move(item.kdepth);
      if (ast::Node* body = Analyzer::frameBody(item.fr.vd))
        a_.walkFrame(item.fr.vd, body, item.fr.env, item.fr.inst, enqueue);
    }
  }

  void ResetDepth() { current_ = std::make_shared<const DepthMap>(); }
  bool Reached(transform::MonomorphInstance* inst) const { return reached_.contains(inst); }
  const std::vector<transform::MonomorphInstance*>& ReachedInOrder() const { return reachedOrder_; }

 private:
  void enqueue(ast::ValueDecl* vd, EnvID env, transform::MonomorphInstance* inst, bool reachable) {
    if (vd == nullptr) return;
    // The depth limit comes first: a frame seen along a short chain is still refused (and
    // reported) along one that is too deep.
    int depth = 0;
    if (inst != nullptr) {
      const auto* arrow = ast::As<ast::ArrowExpr>(vd->Value);
      if (arrow != nullptr && Analyzer::leadingKnownCount(arrow) > 0) {
        auto it = current_->find(vd);
        depth = (it == current_->end() ? 0 : it->second) + 1;
        if (depth > kKnownDepthLimit) {
          if (reported_.insert(vd).second) {
            a_.ctx->DiagAt(vd, transform::KnownRecursion(transform::DiagBase{vd->NameSpan},
                                                         std::string(vd->Name)));
          }
          return;
        }
      }
    }
    if (reachable) {
      a_.ctx->ReachableFns.insert(vd);
      if (inst != nullptr && reached_.insert(inst).second) reachedOrder_.push_back(inst);
    }
    // A plain frame (no instance, the empty environment) is kept by its declaration in the
    // analyzer's flat set, which the frames' enqueues read to drop repeats before calling here.
    const bool fresh = inst == nullptr && env == emptyEnv
                           ? a_.plainEnqueued_.insert(vd).second
                           : seen_.insert(Frame{vd, env, inst}).second;
    if (!fresh) return;
    std::shared_ptr<const DepthMap> kdepth = current_;
    if (depth > 0) {
      auto raised = std::make_shared<DepthMap>(*current_);
      (*raised)[vd] = depth;
      kdepth = std::move(raised);
    }
    queue_.push_back(QItem{Frame{vd, env, inst}, std::move(kdepth)});
  }

  Analyzer& a_;
  std::deque<QItem> queue_;
  // A frame is queued at most once per walk: the other frames' record, plain ones aside.
  std::unordered_set<Frame, FrameHash> seen_;
  std::unordered_set<transform::MonomorphInstance*> reached_;  // enqueued in the first phase
  std::vector<transform::MonomorphInstance*> reachedOrder_;    // the same, first enqueue first
  std::unordered_set<const ast::ValueDecl*> reported_;         // known recursion, once each
  std::shared_ptr<const DepthMap> current_;  // the depth map of the frame being processed
};

// A root of the first phase: main or an exported function of the entry file (not a method), or
// a top-level con or mut binding with a value.
bool entryRoot(const ast::ValueDecl* d) {
  if (const auto* arrow = ast::As<ast::ArrowExpr>(d->Value)) {
    return arrow->Receiver == nullptr && (d->Name == "main" || d->Exported);
  }
  return d->Value && d->Kind != ast::DeclType;
}

// A root of the checking phase: any top-level function that is not a method, or a con or mut
// binding with a value.
bool projectRoot(const ast::ValueDecl* d) {
  if (const auto* arrow = ast::As<ast::ArrowExpr>(d->Value)) return arrow->Receiver == nullptr;
  return d->Value && d->Kind != ast::DeclType;
}

}  // namespace

std::unique_ptr<pipeline::Pass> Pass() {
  return pipeline::Func("solver", [](transform::Context& ctx) -> std::expected<void, Error> {
    ctx.EnsureNodeIDs();
    return Resolve(NewAnalyzer(ctx));
  });
}

std::expected<void, Error> Resolve(std::shared_ptr<Analyzer> a) {
  if (auto r = a->AnalyzeProgram(kComptimeStepBudget); !r) return r;
  a->recordFnValueDecls();
  a->materializeReachable();
  a->diagOpaqueFieldsAfterRun();  // of C types first made by the instances' runs
  a->widenConfinement();          // by what the run and the walk asked: the files written back
  a->Writeback();
  a->widenConfinement();  // and by what the write-back asked
  transform::Context& ctx = *a->ctx;
  ctx.SolverHandle = std::move(a);
  return {};
}

void Analyzer::materializeReachable() {
  // The walk asks of every body's nodes what the run answered: from one scan, which the
  // write-back that follows refreshes.
  snapshotRunAnswers();
  ++walks_;
  topLevelNow_.reset();
  stillDeclaredMemo_.clear();
  ctx->ReachableFns.clear();
  declOfArrow_.clear();  // the declarations as they stand for this walk
  declOfArrowBuilt_ = false;
  calleeShapes_.clear();
  plainEnqueued_.clear();
  instEnqueued_.clear();
  walkFromNoCallInst_ = callInst.empty();
  Worklist work(*this);

  // Phase 1: from the entry file's roots; what it reaches is marked.
  const EnqueueFn reach = work.Callback(true);
  if (ctx->Entry != nullptr) {
    for (ast::Decl decl : ctx->Entry->Decls) {
      auto* d = ast::As<ast::ValueDecl>(decl);
      if (d != nullptr && entryRoot(d)) reach(d, emptyEnv, nullptr);
    }
    forceEmitMainErrorMethods(reach);
  }
  work.Drain(reach);

  // Phase 2: the project's own bodies the first phase did not reach, checked only.
  work.ResetDepth();
  const EnqueueFn check = work.Callback(false);
  std::unordered_map<const ast::CallDecl*, ast::ValueDecl*> bindings;
  for (ast::File* f : programFiles()) {
    if (f == nullptr || ctx->FilePackage.contains(f)) continue;
    for (ast::Decl decl : f->Decls) {
      if (auto* c = ast::As<ast::CallDecl>(decl)) {
        if (c->Call == nullptr) continue;
        // A call written at file scope is processed as the value of a binding of its own.
        ast::ValueDecl*& d = bindings[c];
        if (auto made = callDeclBindings_.find(c); made != callDeclBindings_.end()) {
          d = made->second;
        } else {
          d = ast::NewNode<ast::ValueDecl>(ctx->SynthArena(), c->Span);
          d->Kind = ast::DeclCon;
        }
        d->Value = c->Call;
        check(d, emptyEnv, nullptr);
      } else if (auto* d = ast::As<ast::ValueDecl>(decl); d != nullptr && projectRoot(d)) {
        check(d, emptyEnv, nullptr);
      }
    }
  }
  callDeclBindings_ = std::move(bindings);
  checkingOnly = true;
  work.Drain(check);
  typeFieldDefaultsUnderOwners();
  checkingOnly = false;

  // Only the instances some phase-1 enqueue named survive. A reached instance that an earlier
  // walk pruned (its call's memoised answer still names it after an incremental update) is
  // filed again, so that the instances lowering emits are all that the program reaches.
  // The logs of frames this walk did not meet: their code is gone, or no longer reached.
  std::erase_if(frameLogs_, [&](const auto& e) { return e.second.walk != walks_; });
  topLevelNow_.reset();
  stillDeclaredMemo_.clear();
  std::erase_if(ctx->Monomorphs,
                [&](const auto& e) { return e.second == nullptr || !work.Reached(e.second); });
  for (transform::MonomorphInstance* inst : work.ReachedInOrder()) {
    ctx->Monomorphs.try_emplace(transform::MonomorphKey{inst->Decl, inst->Recv, inst->Args}, inst);
  }
}

std::size_t Analyzer::FrameHash::operator()(const EnqueuedFrame& f) const {
  return solver::FrameHash{}(Frame{f.decl, f.env, f.inst});
}

void Analyzer::walkFrame(ast::ValueDecl* vd, ast::Node* body, EnvID env,
                         transform::MonomorphInstance* inst, const EnqueueFn& enqueue) {
  auto [it, added] = frameLogs_.try_emplace(EnqueuedFrame{vd, env, inst});
  FrameLog& log = it->second;
  log.walk = walks_;
  if (!added && mayReplay(vd, body, log)) {
    for (const EnqueuedFrame& f : log.enqueued) enqueue(f.decl, f.env, f.inst);
    if (checkingOnly) return;
    for (const auto& [node, in] : log.witnesses) {
      const transform::Overlays& from = in != nullptr ? static_cast<transform::Overlays&>(*in)
                                                      : static_cast<transform::Overlays&>(*ctx);
      if (const auto w = from.Witnesses.find(node); w != from.Witnesses.end())
        ctx->FileInterfaceWitness(w->second);
    }
    return;
  }
  log.enqueued.clear();
  log.witnesses.clear();
  logging_ = &log;
  struct Done {
    FrameLog*& logging;
    ~Done() { logging = nullptr; }
  } done{logging_};
  processFrame(vd, body, env, inst,
               [&](ast::ValueDecl* d, EnvID e, transform::MonomorphInstance* i) {
                 log.enqueued.push_back(EnqueuedFrame{d, e, i});
                 enqueue(d, e, i);
               });
}

bool Analyzer::mayReplay(const ast::ValueDecl* vd, const ast::Node* body, const FrameLog& log) {
  if (!confined_) return false;  // only the walk of an update
  ast::File* file = ctx->FileOfNode(vd);
  if (file == nullptr) file = ctx->FileOfNode(body);
  if (file == nullptr || !confinedOut(file)) return false;
  // A frame it enqueued may be of a declaration an edit replaced: the frame is processed.
  return std::ranges::all_of(log.enqueued, [&](const EnqueuedFrame& f) {
    return stillDeclared(f.decl) && (f.inst == nullptr || stillDeclared(f.inst->Decl));
  });
}

bool Analyzer::stillDeclared(const ast::ValueDecl* d) {
  if (d == nullptr) return false;
  const auto [memo, fresh] = stillDeclaredMemo_.try_emplace(d, false);
  if (!fresh) return memo->second;
  memo->second = stillDeclaredNow(d);  // the entry stays where it is meanwhile
  return memo->second;
}

bool Analyzer::stillDeclaredNow(const ast::ValueDecl* d) {
  // A file the update did not reach has its nodes still.
  if (const ast::File* f = ctx->FileOfNode(d); f != nullptr && confinedOut(f)) return true;
  if (!topLevelNow_) {
    topLevelNow_.emplace();
    for (ast::File* f : ctx->Files) {
      for (ast::Decl decl : f->Decls) {
        if (auto* v = ast::As<ast::ValueDecl>(decl)) topLevelNow_->insert(v);
      }
    }
  }
  return topLevelNow_->contains(d);
}

ast::Node* Analyzer::frameBody(ast::ValueDecl* vd) {
  if (vd == nullptr) return nullptr;
  if (auto* arrow = ast::As<ast::ArrowExpr>(vd->Value)) return arrow->Body.get();
  if (vd->Kind != ast::DeclType) return vd->Value.get();
  return nullptr;
}

void Analyzer::forceEmitMainErrorMethods(const EnqueueFn& enqueue) {
  if (ctx->Entry == nullptr) return;
  ast::ValueDecl* main = nullptr;
  for (ast::Decl decl : ctx->Entry->Decls) {
    if (auto* d = ast::As<ast::ValueDecl>(decl); d != nullptr && d->Name == "main") {
      main = d;
      break;
    }
  }
  if (main == nullptr) return;
  const auto* arrow = ast::As<ast::ArrowExpr>(main->Value);
  if (arrow == nullptr || arrow->Receiver != nullptr) return;
  const Index p = resultErrPayload(arrowReturnType(main, emptyEnv));
  if (p == Index{}) return;
  std::vector<Index> members{p};
  if (const auto* u = ctx->Pool.Get(p).As<intern::UnionType>()) {
    const auto ms = ctx->Pool.SeqGet(u->Members);
    members.assign(ms.begin(), ms.end());
  }
  for (const Index m : members) {
    forceEmitMethod(m, "@errmsg", enqueue);
    forceEmitMethod(m, "@errstack", enqueue);
  }
}

void Analyzer::forceEmitMethod(Index t, std::string_view name, const EnqueueFn& enqueue) {
  if (t == Index{}) return;
  ast::ArrowExpr* arrow = resolveMethod(t, name, 0);
  if (arrow == nullptr) return;
  ast::ValueDecl* decl = declForArrow(arrow);
  if (decl == nullptr) return;
  // The receiver's bindings are the instance's environment, as for a call of the method: the
  // body of a generic receiver's method is typed with its parameters bound, and the build does
  // not reset the environment of an instance that a call of the method shares.
  const auto build = [&] {
    const Bindings binds = methodReceiverBindings(arrow, t).value_or(Bindings{});
    const std::vector<Index> recv = positionalRecvBindings(arrow, binds);
    return buildInstance(decl, arrow, t, &recv, binds, {});
  };
  Out<transform::MonomorphInstance*> inst = build();
  if (!inst.Ok() || inst.Value() == nullptr) {
    drainSolver();
    inst = build();
  }
  if (!inst.Ok() || inst.Value() == nullptr) return;
  enqueue(decl, instEnv.at(inst.Value()), inst.Value());
}

Index Analyzer::resultErrPayload(Index t) {
  if (t == Index{}) return Index{};
  const auto* e = ctx->Pool.Get(t).As<intern::EnumType>();
  const ast::ValueDecl* result = ctx->WellKnown.Result;
  if (e == nullptr || result == nullptr || e->Origin.Mode != intern::OriginInstance ||
      e->Origin.Callee != result)
    return Index{};
  return transform::FailurePayload(ctx, t);
}

Index Analyzer::arrowReturnType(ast::ValueDecl* vd, EnvID env) {
  const auto* arrow = ast::As<ast::ArrowExpr>(vd->Value);
  if (arrow == nullptr || !arrow->Return) return Index{};
  const Out<Index> t = needResolveType(arrow->Return, env);
  return t.Ok() ? t.Value() : Index{};
}

void Analyzer::drainSolver() {
  (void)sol->Run();
  // The scan stays whole while no key has finished since it.
  if (runAnswers_ && sol->FinishCount() != runAnswers_->finishes) runAnswers_->complete = false;
}

ast::ValueDecl* Analyzer::declForArrow(const ast::ArrowExpr* arrow) {
  if (arrow == nullptr) return nullptr;
  if (!declOfArrowBuilt_) {
    declOfArrowBuilt_ = true;
    // Sized once for every top-level declaration: a table that doubles on the way probes
    // further and touches each size's memory.
    std::size_t decls = 0;
    for (const ast::File* f : ctx->Files) decls += f->Decls.size();
    declOfArrow_.reserve(decls);
    for (ast::File* f : ctx->Files) {
      for (ast::Decl decl : f->Decls) {
        auto* d = ast::As<ast::ValueDecl>(decl);
        if (auto* a = d != nullptr ? ast::As<ast::ArrowExpr>(d->Value) : nullptr)
          declOfArrow_.try_emplace(a, d);  // the first declaration wins
      }
    }
  }
  auto it = declOfArrow_.find(arrow);
  return it == declOfArrow_.end() ? nullptr : it->second;
}

std::vector<Index> Analyzer::positionalRecvBindings(const ast::ArrowExpr* arrow,
                                                    const Bindings& b) {
  std::vector<Index> out;
  out.reserve(arrow->RecvTypeParams.size());
  for (const ast::Param& p : arrow->RecvTypeParams) {
    auto it = b.find(p.Name);
    out.push_back(it == b.end() ? Index{} : it->second);
  }
  return out;
}

}  // namespace osk::solver
