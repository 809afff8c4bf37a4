// The whole-program analysis run: folds the known conditions of every top-level body, seeds a
// question for everything the later passes ask, runs the scheduler and reports evaluation that
// stalls or runs away.
#include <algorithm>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ast/fields.h"
#include "ast/tree.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/symbols.h"
#include "visitor/load_ahead.h"
#include "visitor/visitor.h"
#include "visitor/walk_tree.h"

namespace osk::solver {

namespace {

// Gathers the children of a node that stand in its fields of type syntax (a field's or a
// parameter's type, an element type, a payload): the types they denote are what the program
// requires, while the type a node in an expression denotes, if any, is only good to know.
struct TypeChildren {
  std::vector<ast::Node*>& out;
  template <class T>
  void value(const char*, T&) {}
  void str(const char*, ast::Str&) {}
  void span(const char*, ast::Span32&) {}
  template <class H>
  void child(const char*, H& h) {
    if constexpr (std::is_same_v<H, ast::Type>) {
      if (h) out.push_back(h.get());
    }
  }
  template <class H>
  void list(const char*, ast::List<H>& l) {
    if constexpr (std::is_same_v<H, ast::Type>) {
      for (ast::Type t : l) {
        if (t) out.push_back(t.get());
      }
    }
  }
  void decorators(const char*, ast::DecoratorList&) {}
  template <class T>
  void inlineNode(const char*, T&) {}
  template <class T>
  void inlineList(const char*, ast::List<T>&) {}
  template <class R>
  void recordList(const char*, ast::List<R>& l) {
    for (R& r : l) ast::detail::recordFields(r, *this);
  }
  void strList(const char*, ast::List<std::string_view>&) {}
};

// Registers the questions of one file: the type of every live expression, the type every
// piece of type syntax denotes, the annotations of declarations and function literals.
// Walked by WalkTree: it meets every node of the program.
class ProgramSeeder {
 public:
  explicit ProgramSeeder(Analyzer& a) : a_(a), dead_(a.ctx->DeadNodes.size()) {
    for (const ast::NodeID id : a.ctx->DeadNodes) dead_.Add(id);  // few nodes are dead
  }

  bool Pre(ast::Node* n) {
    const ast::NodeID id = n->NodeID();
    // Whether n stands where its parent holds type syntax (its parent was met before it).
    bool typed = false;
    for (std::size_t i = typeSlots_.size(); i-- > 0;) {
      if (typeSlots_[i] != n) continue;
      typeSlots_[i] = typeSlots_.back();
      typeSlots_.pop_back();
      typed = true;
      break;
    }
    if (!skip_.empty() && skip_.back() == n) {
      skip_.pop_back();
      return false;
    }
    if (dead_.MayHold(id) && a_.ctx->DeadNodes.contains(id)) return false;
    TypeChildren kids{typeSlots_};
    ast::detail::nodeFields(n, kids);
    if (id == 0) return true;  // no question can be asked about an unstamped node
    if (auto* arrow = ast::As<ast::ArrowExpr>(n)) {
      for (ast::Param& p : arrow->Params) demandAnnotation(p.Type);
      demandAnnotation(arrow->Return);
      a_.DemandType(arrow);
      return true;
    }
    if (auto* d = ast::As<ast::ValueDecl>(n)) {
      if (d->Type) {
        demandAnnotation(d->Type);
        skip_.push_back(d->Type.get());  // the annotation's inside is not seeded further
      }
      return true;
    }
    const unsigned fam = ast::FamiliesOf(n->kind);
    if ((fam & ast::kFamExpr) != 0) a_.DemandType(ast::Expr::Of(n));
    if ((fam & ast::kFamType) != 0 && !resolveFailsAtOnce(n)) {
      // In an expression, the type a node denotes (a call's, a name's), if any, is only good to
      // know: whatever the program requires of it, a typing or an annotation asks for itself.
      std::optional<sched::Scheduler::Speculation> speculating;
      if (!typed && !foldsAtCompileTime(n)) speculating.emplace(*a_.sol);
      if (namesPlainFunction(n)) {
        a_.DemandValue(ast::Expr::Of(n));
      } else {
        a_.DemandResolveType(ast::Type::Of(n));
      }
    }
    return true;
  }
  void Post(ast::Node*) {}

 private:
  void demandAnnotation(ast::Type t) {
    if (t && t->NodeID() != 0 && !Analyzer::isUnderscore(t.get())) a_.DemandResolveType(t);
  }

  // A name whose value fails at once denotes no type: its type syntax question would fail
  // reading only values that fail the same way, and nothing reads the answer. So does a field
  // read or a method call on such a name, and a con whose value fails so.
  bool resolveFailsAtOnce(ast::Node* n) {
    if (!a_.seedEconomy) return false;
    // A range denotes a type only between two number literals; any other fails unread.
    if (auto* r = ast::As<ast::RangeExpr>(n))
      return ast::As<ast::IntLit>(r->LHS) == nullptr || ast::As<ast::IntLit>(r->RHS) == nullptr;
    return a_.valueFailsAtOnce(n);
  }

  // A call that the program evaluates at compile time wherever it stands: one of a function
  // whose parameters are all known (it folds to its value) or of a type constructor.
  bool foldsAtCompileTime(ast::Node* n) {
    auto* call = ast::As<ast::CallExpr>(n);
    auto* callee = call != nullptr ? ast::As<ast::Ident>(call->Callee) : nullptr;
    if (callee == nullptr) return false;
    const ast::ValueDecl* d = a_.declOf(callee);
    const auto* arrow = d != nullptr ? ast::As<ast::ArrowExpr>(d->Value) : nullptr;
    return arrow != nullptr && (Analyzer::allParamsKnown(arrow) || a_.isTypeCtorCall(callee));
  }

  // A name of a function of the program that makes no closure: its value is the function,
  // which no type is, so its type syntax question fails once it has that value, and nothing
  // reads the answer. The value alone is asked, as that question would.
  bool namesPlainFunction(ast::Node* n) {
    if (!a_.seedEconomy || n->kind != ast::NodeKind::Ident) return false;
    const auto* id = static_cast<const ast::Ident*>(n);
    if (id->Name == "_" || Analyzer::primKindByName(id->Name)) return false;
    const transform::Symbol* sym = a_.boundSymbol(id);
    if (sym == nullptr || (sym->Kind == transform::SymTarget && sym->Value != Index{}))
      return false;
    const auto* d = ast::As<ast::ValueDecl>(sym->Decl);
    return d != nullptr && d->Kind != ast::DeclMut && ast::As<ast::ArrowExpr>(d->Value) &&
           !a_.namesFrameClosure(sym);
  }

  Analyzer& a_;
  IDFilter dead_;  // in front of the dead-node set, which every node is looked up in
  // Annotations of the declarations being walked, innermost last: the walk meets each one (and
  // pops it) inside its declaration, after any pushed within the declaration's decorators.
  std::vector<ast::Node*> skip_;
  // Children of the nodes met so far that stand in fields of type syntax, not met yet.
  std::vector<ast::Node*> typeSlots_;
};

// Calls of an all-known function to itself, made inside its own body.
class KnownRecScanner : public visitor::Visitor {
 public:
  explicit KnownRecScanner(Analyzer& a) : a_(a) {}

  std::unordered_map<ast::NodeID, ast::CallExpr*> selfRec;  // call ID -> the call
  std::unordered_map<ast::NodeID, ast::ValueDecl*> callFn;  // call ID -> the called declaration

  bool Pre(ast::Node* n) override {
    if (auto* d = ast::As<ast::ValueDecl>(n)) {
      if (auto* arrow = ast::As<ast::ArrowExpr>(d->Value);
          arrow != nullptr && Analyzer::allParamsKnown(arrow))
        enclosing_.push_back(d);
    } else if (auto* c = ast::As<ast::CallExpr>(n); c != nullptr && !enclosing_.empty()) {
      if (auto* callee = ast::As<ast::Ident>(c->Callee)) {
        ast::ValueDecl* d = a_.declOf(callee);
        if (d != nullptr &&
            std::find(enclosing_.begin(), enclosing_.end(), d) != enclosing_.end()) {
          selfRec[c->NodeID()] = c;
          callFn[c->NodeID()] = d;
        }
      }
    }
    return true;
  }
  void Post(ast::Node* n) override {
    if (!enclosing_.empty() && n == enclosing_.back()) enclosing_.pop_back();
  }

 private:
  Analyzer& a_;
  std::vector<ast::ValueDecl*> enclosing_;
};

// What a run of the scheduler writes to the context besides the pool: its reports, the facts
// its computations record for lowering and per node, the instances, the types of C
// declarations. Kept before early runs, and put back when one fails, so that nothing of that
// attempt survives the analysis made afresh.
class RunRecords {
 public:
  explicit RunRecords(const transform::Context& c)
      : diags_(c.Diagnostics.size()), plan_(c), overlays_(c), monomorphs_(c.Monomorphs) {
    // A C type's symbol keeps the type its first evaluation made (and reported on).
    if (c.CNamespace != nullptr) {
      for (const auto& [name, sym] : c.CNamespace->Symbols) {
        if (sym != nullptr && sym->Kind == transform::SymCType)
          cTypes_.emplace_back(sym, sym->Value);
      }
    }
  }

  void Restore(transform::Context& c) {
    c.Diagnostics.resize(diags_);  // the records stay owned by the context
    static_cast<transform::LoweringPlan&>(c) = std::move(plan_);
    static_cast<transform::Overlays&>(c) = std::move(overlays_);
    c.Monomorphs = std::move(monomorphs_);
    for (const auto& [sym, value] : cTypes_) sym->Value = value;
  }

 private:
  std::size_t diags_;
  transform::LoweringPlan plan_;
  transform::Overlays overlays_;
  decltype(transform::Context::Monomorphs) monomorphs_;
  std::vector<std::pair<transform::Symbol*, Index>> cTypes_;
};

// How deep an early run nests the resumes of the questions a computation asks.
constexpr std::uint32_t kGuessNesting = 8;

bool stalledOrOverBudget(const std::expected<void, Error>& run) {
  return !run && (run.error().Is(sched::ErrNoProgress) || run.error().Is(sched::ErrBudgetExceeded));
}

}  // namespace

std::expected<void, Error> Analyzer::AnalyzeProgram(std::int64_t budget) {
  // Names' symbols are kept while the analysis lasts (boundSymbol), made afresh or not.
  const auto keepSymbols = [this] {
    symbolSlots_ = std::make_unique<std::array<SymbolSlot, kSymbolSlots>>();
    symbolSlotsOf_ = ctx->Symbols.Of.size();
  };
  struct DropSymbols {
    Analyzer& a;
    ~DropSymbols() { a.symbolSlots_.reset(); }
  } dropSymbols{*this};
  keepSymbols();
  // The budget bounds the condition folding too; with it come the bound on memory and the caps
  // of speculation.
  const auto limit = [this, budget] {
    if (budget <= 0) return;
    sol->SetBudget(budget);
    sol->SetByteBudget(kComptimeByteBudget);
    sol->SetSpeculationCaps(std::min(budget, kSpeculativeStepCap), budget, kSpeculativeByteCap);
  };
  limit();
  // Early runs need a start that can be made again: nothing asked or counted before this.
  const bool early = runPerFile && mayRunEarly && sol->KnownCount() == 0 && sol->Steps() == 0;
  std::optional<RunRecords> before;
  if (early) before.emplace(*ctx);
  Attempt a = attemptProgram(early);
  if (a.ranEarly && (a.reported || stalledOrOverBudget(a.run))) {
    // Where one run stalls or runs out of steps, and the order of the reports its computations
    // make, depend on the order questions were asked in: the reports are one run's, from a
    // fresh start.
    before->Restore(*ctx);
    before.reset();
    startAfresh();
    keepSymbols();
    limit();
    a = attemptProgram(false);
  }
  diagOpaqueFieldsAfterRun();
  const std::expected<void, Error>& run = a.run;
  if (run) return {};
  if (run.error().Is(sched::ErrNoProgress)) {
    if (!diagnoseKnownRecursion() && !stallOnlyInDefaultFolds())
      emitPendingFailure(std::make_unique<transform::UnresolvableCycle>(transform::DiagBase{}));
    return {};
  }
  if (run.error().Is(sched::ErrBudgetExceeded)) {
    emitPendingFailure(std::make_unique<transform::ComptimeBudgetExceeded>(transform::DiagBase{}));
    return {};
  }
  return run;
}

Analyzer::Attempt Analyzer::attemptProgram(bool early) {
  const std::vector<ast::File*> files = programFiles();
  // Early, each stretch of evaluation (the folding, one run) may take an eighth of the budget:
  // a runaway one then costs the guess little before the analysis starts afresh and runs once.
  // The budget is whole again when the attempt ends.
  const std::int64_t budget = sol->Budget();
  const bool capped = early && budget > 0;
  struct WholeBudget {
    sched::Scheduler& s;
    std::int64_t budget;
    bool capped;
    ~WholeBudget() {
      s.SetBudget(budget);
      if (capped) s.SetByteBudget(kComptimeByteBudget);
    }
  } whole{*sol, budget, capped};
  const auto cap = [&] {
    if (!capped) return;
    sol->SetBudget(std::min(budget, sol->Steps() + budget / 8));
    sol->SetByteBudget(
        std::min(kComptimeByteBudget, sol->ChargedBytes() + kComptimeByteBudget / 8));
  };
  const auto overCap = [&] { return capped && sol->Steps() > sol->Budget(); };
  // Only a guess carries a resume on inside its asker: that changes the order computations run
  // and report in, and a guess that reports is made again as the one run.
  struct Nesting {
    sched::Scheduler& s;
    ~Nesting() { s.SetNesting(0); }
  } nesting{*sol};
  if (early) sol->SetNesting(kGuessNesting);
  // Speculation stalled before every question is asked may yet be asked for by the program:
  // only the attempt's last run settles it.
  struct Settling {
    sched::Scheduler& s;
    Settling(sched::Scheduler& sched) : s(sched) { s.SettleSpeculation(false); }
    ~Settling() { s.SettleSpeculation(true); }
  } settling{*sol};
  Attempt a;
  cap();

  // Fold the known conditions of every top-level body: function bodies, con and mut values. A
  // file the update did not reach keeps what the last run folded.
  for (ast::File* f : files) {
    if (confinedOut(f)) continue;
    for (ast::Decl decl : f->Decls) {
      auto* d = ast::As<ast::ValueDecl>(decl);
      if (d == nullptr || !d->Value) continue;
      // A body without an `if` folds nothing: its walk would find no condition and no dead code.
      if (ifPathsKnown && !ifPaths.contains(d)) continue;
      ast::Node* frame = nullptr;
      if (auto* arrow = ast::As<ast::ArrowExpr>(d->Value)) {
        frame = arrow->Body.get();
      } else if (d->Kind != ast::DeclType) {
        frame = d->Value.get();
      }
      if (frame == nullptr) continue;
      FrameFacts facts =
          specializeFrame(frame, emptyEnv, nullptr, ifPathsKnown ? &ifPaths : nullptr);
      for (const auto& [id, v] : facts.knownConds) ctx->KnownConds[id] = v;
      for (const ast::NodeID id : facts.dead) ctx->DeadNodes.insert(id);
    }
  }
  if (overCap()) {
    a.run = std::unexpected(sched::ErrBudgetExceeded);
    a.ranEarly = true;
    return a;
  }

  // Seed every question the later passes ask. Early, the scheduler runs after each declaration
  // but the last: its questions are then answered while its nodes are still in the
  // cache, and the queue stays small. Answers do not depend on the order they are found in.
  if (!early) {
    // A file the update did not reach has every question seeded and answered.
    for (ast::File* f : files) {
      if (!confinedOut(f)) seedFile(f);
    }
    sol->SettleSpeculation(true);
    a.run = sol->Run();
    return a;
  }
  // Reports come in the order computations run in: one made by an early run may stand where one
  // run would not have put it yet.
  const std::size_t reports = ctx->Diagnostics.size();
  const auto runEarly = [&] {
    cap();
    a.run = sol->Run();
    a.ranEarly = true;
    a.reported = ctx->Diagnostics.size() != reports;
    return a.run.has_value() && !a.reported;
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    ast::File* f = files[i];
    const bool lastFile = i + 1 == files.size();
    // The file's questions read the links of its nodes, made long before on a large program.
    if (const auto id = ctx->FileIDs.find(f); id != ctx->FileIDs.end()) parent.Prefetch(id->second);
    ProgramSeeder seeder(*this);
    const std::span<const ast::Decl> decls = f->Decls.span();
    std::size_t left = decls.size();
    bool failed = false;
    visitor::EachDeclLoadingAhead(decls, [&](ast::Decl decl) {
      --left;
      if (failed) return;
      visitor::WalkTree(seeder, decl.get());
      seedDecl(decl);
      if (lastFile && left == 0) return;
      failed = !runEarly();
    });
    if (failed) return a;
  }
  // The last run is a guess too once one came before it; alone, it is the one run.
  if (a.ranEarly) {
    cap();
  } else {
    sol->SetBudget(budget);
    sol->SetByteBudget(kComptimeByteBudget);
  }
  sol->SettleSpeculation(true);
  a.run = sol->Run();
  a.reported = a.ranEarly && ctx->Diagnostics.size() != reports;
  return a;
}

void Analyzer::seedFile(ast::File* f) {
  ProgramSeeder seeder(*this);
  visitor::WalkFile(seeder, f);
  for (ast::Decl decl : f->Decls) seedDecl(decl);
}

void Analyzer::seedDecl(ast::Decl decl) {
  auto* d = ast::As<ast::ValueDecl>(decl);
  if (d == nullptr || !d->Value) return;
  switch (d->Value.kind()) {
    case ast::NodeKind::InterfaceExpr:
    case ast::NodeKind::EnumExpr:
      DemandValue(d->Value);
      break;
    case ast::NodeKind::StructExpr:
      DemandValue(d->Value);
      for (ast::Field& field : static_cast<ast::StructExpr*>(d->Value.get())->Fields) {
        if (!field.Default || !field.Type) continue;
        DemandType(field.Default);
        DemandResolveType(field.Type);
      }
      break;
    default:
      if (d->Kind == ast::DeclMut) DemandValue(d->Value);
      break;
  }
}

PendingLoc Analyzer::pendingLoc() {
  // Nodes are found by identity, a file's when a node of its identity is first asked for: a run
  // that stopped leaves questions pending all over a large program, and the report wants only
  // the first one with a span. A node found in no file of its identity is looked for in all.
  const std::vector<ast::File*> files = programFiles();
  std::unordered_map<ast::NodeID, ast::Node*> byID;
  std::unordered_set<ast::FileID> walked;
  bool walkedAll = false;
  const auto walk = [&](ast::File* f) {
    ast::EachNode(f, [&](ast::Node* n) {
      if (n->NodeID() != 0) byID[n->NodeID()] = n;
    });
  };
  const auto find = [&](ast::NodeID id) -> ast::Node* {
    const ast::FileID file = ast::FileOf(id);
    if (walked.insert(file).second) {
      for (ast::File* f : files) {
        if (const auto it = ctx->FileIDs.find(f); it != ctx->FileIDs.end() && it->second == file)
          walk(f);
      }
    }
    if (auto it = byID.find(id); it != byID.end()) return it->second;
    if (walkedAll) return nullptr;
    walkedAll = true;
    for (ast::File* f : files) walk(f);
    const auto it = byID.find(id);
    return it != byID.end() ? it->second : nullptr;
  };
  PendingLoc loc;
  sol->EachPending([&](const sched::Key& sk) {
    const Key k = Key::FromSched(sk);
    if (k.Node == 0) return true;
    ast::Node* n = find(k.Node);
    if (n == nullptr) return true;
    const token::Span s = n->Span;
    if (s.Start >= s.End) return true;
    loc = PendingLoc{n, s.Start, s.End};
    return false;
  });
  return loc;
}

void Analyzer::emitPendingFailure(std::unique_ptr<transform::Diagnostic> d) {
  const PendingLoc loc = pendingLoc();
  if (d->Op() == "unresolvableCycle" || d->Op() == "comptimeBudgetExceeded") {
    if (auto* base = dynamic_cast<transform::DiagBase*>(d.get()))
      base->Span = token::Span{loc.start, loc.end};
  }
  if (loc.node != nullptr) {
    ctx->DiagAt(loc.node, std::move(d));
  } else if (ctx->Entry != nullptr) {
    // At file level of the entry, with an empty span.
    ctx->WithFile(ctx->Entry, [&] { ctx->Diag(std::move(d)); });
  } else {
    ctx->Diag(std::move(d));
  }
}

bool Analyzer::stallOnlyInDefaultFolds() {
  std::unordered_set<sched::KeyID> pending;
  std::vector<sched::KeyID> work;
  sol->EachPending([&](const sched::Key& sk) {
    const sched::KeyID id = sol->Find(sk);
    pending.insert(id);
    if (Key::FromSched(sk).Kind == KindFieldDefaults) work.push_back(id);
    return true;
  });
  if (work.empty()) return false;
  // The unfinished questions the folds wait on, directly or through others.
  std::unordered_set<sched::KeyID> folds(work.begin(), work.end());
  while (!work.empty()) {
    const sched::KeyID id = work.back();
    work.pop_back();
    for (const sched::KeyID read : sol->DepsOf(id)) {
      if (pending.contains(read) && folds.insert(read).second) work.push_back(read);
    }
  }
  return folds.size() == pending.size();
}

bool Analyzer::diagnoseKnownRecursion() {
  KnownRecScanner scan(*this);
  for (ast::File* f : programFiles()) visitor::Walk(scan, f);
  std::unordered_set<ast::ValueDecl*> reported;
  sol->EachPending([&](const sched::Key& sk) {
    const Key k = Key::FromSched(sk);
    if (k.Kind != KindValue) return true;
    auto call = scan.selfRec.find(k.Node);
    if (call == scan.selfRec.end()) return true;
    ast::ValueDecl* d = scan.callFn.at(k.Node);
    if (!reported.insert(d).second) return true;
    ctx->DiagAt(call->second, transform::KnownRecursion(transform::DiagBase{call->second->Span},
                                                        std::string(d->Name)));
    return true;
  });
  return !reported.empty();
}

}  // namespace osk::solver
