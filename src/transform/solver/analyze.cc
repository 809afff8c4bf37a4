// Solver keys, environments and analyzer state: the demand and finishing conventions, the
// analyzer's construction and adoption, and the key sets the driver evicts.
#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ast/tree.h"
#include "base/check.h"
#include "transform/context.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/tasks_impl.h"

namespace osk::solver {

namespace {

std::vector<sched::Key> schedKeys(std::span<const Key> keys) {
  std::vector<sched::Key> out;
  out.reserve(keys.size());
  for (const Key& k : keys) out.push_back(k.Sched());
  return out;
}

std::vector<Key> solverKeys(const std::vector<sched::Key>& keys) {
  std::vector<Key> out;
  out.reserve(keys.size());
  for (const sched::Key& k : keys) out.push_back(Key::FromSched(k));
  return out;
}

}  // namespace

// Outcomes and hashing.

void questionNodeFatal(const ast::Node* n, std::string_view op) {
  if (n == nullptr) Fatal("solver: " + std::string(op) + " of no node");
  Fatal("solver: " + std::string(op) + " of a node without identity");
}

Pending up(sched::Step s) {
  Check(!s.Empty(), "solver: an empty step handed up");
  return Pending{s};
}

Index indexOf(const sched::Answer& a) {
  Check(a.Set, "solver: a stored result is not an Index");
  return Index{a.Word};
}

std::size_t KeyHash::operator()(const Key& k) const {
  const sched::Key s = k.Sched();
  return std::hash<std::uint64_t>{}(s.W0 * 0x9e3779b97f4a7c15ULL ^ s.W1 * 0xc2b2ae3d27d4eb4fULL ^
                                    s.W2);
}

std::size_t CondKeyHash::operator()(const CondKey& k) const {
  return std::hash<std::uint64_t>{}(k.node * 0x9e3779b97f4a7c15ULL ^
                                    static_cast<std::uint32_t>(k.env));
}

std::size_t SpanHash::operator()(const token::Span& s) const {
  return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(s.Start) * 0x9e3779b97f4a7c15ULL ^
                                    static_cast<std::uint64_t>(s.End));
}

Analyzer& analyzerOf(sched::Scheduler& s) {
  auto* a = static_cast<Analyzer*>(s.OwnedBy());
  Check(a != nullptr, "solver: a scheduler without analyzer");
  return *a;
}

// Construction and reuse.

Analyzer::Analyzer(transform::Context& c) : ctx(&c), sol(std::make_unique<sched::Scheduler>()) {
  sol->SetOwner(this);
}

Analyzer::~Analyzer() = default;

Analyzer& Analyzer::operator=(Analyzer&& o) = default;

void Analyzer::collectProgram() {
  collectParents();
  // A whole-program run meets about two and a half keys per parent link, but node keys in the
  // empty environment go to the scheduler's dense index: the hash table gets about one key per
  // twelve links. A tenth of the links builds it once near its final size.
  sol->Reserve(parent.size() / 10);
}

void Analyzer::startAfresh() {
  const bool perFile = runPerFile, economy = seedEconomy, inPlace = evalInPlace,
             early = mayRunEarly;
  const std::int64_t budget = sol->Budget();
  *this = Analyzer(*ctx);
  sol->SetOwner(this);
  runPerFile = perFile;
  seedEconomy = economy;
  evalInPlace = inPlace;
  mayRunEarly = early;
  sol->SetBudget(budget);
  collectProgram();
}

std::shared_ptr<Analyzer> NewAnalyzer(transform::Context& ctx) {
  auto a = std::make_shared<Analyzer>(ctx);
  a->collectProgram();
  a->mayRunEarly = true;
  return a;
}

std::shared_ptr<Analyzer> Adopt(transform::Context& ctx, Analyzer* prev) {
  if (prev == nullptr) return NewAnalyzer(ctx);
  auto a = std::make_shared<Analyzer>(ctx);
  a->adoptParents(*prev);
  a->mayRunEarly = false;
  a->sol = std::exchange(prev->sol, std::make_unique<sched::Scheduler>());
  prev->sol->SetOwner(prev);
  a->sol->SetOwner(a.get());
  a->sol->ResetSteps();
  a->envs = std::exchange(prev->envs, EnvTable{});
  a->callInst = std::move(prev->callInst);
  a->instanceOf = std::move(prev->instanceOf);
  a->callDeclBindings_ = std::move(prev->callDeclBindings_);
  a->instEnv = std::move(prev->instEnv);
  a->content = std::move(prev->content);
  a->inPlace_ = std::exchange(prev->inPlace_, {});  // answers in the environments moved along
  a->frameLogs_ = std::move(prev->frameLogs_);      // the walk replays what the update kept
  a->walks_ = prev->walks_;
  a->fileSyntax_ = std::move(prev->fileSyntax_);  // the facts of the files' syntax, kept by file
  prev->frameLogs_.clear();
  prev->callInst.clear();
  prev->instanceOf.clear();
  prev->instEnv.clear();
  prev->content.clear();
  return a;
}

// Demand and finish.

Out<Index> Analyzer::need(ast::Expr e, EnvID env) {
  const Key k{KindValue, questionNode(e.get(), "need"), {}, env};
  if (sched::Answer a; env == emptyEnv) {
    if (bool propagated = false; scannedAnswer(KindValue, k.Node, a, &propagated)) {
      if (propagated) return up(Step::Propagated(a));
      return indexOf(a);
    }
  }
  const sched::Scheduler::KeyState st = sol->Read(k.Sched());
  if (st.Poisoned()) return failedStep();
  if (st.Propagated()) return up(Step::Propagated(*st.Result()));
  if (st.Result()) return indexOf(*st.Result());
  if (!st.Registered() && env != emptyEnv) {  // the empty environment is never evaluated in place
    if (const std::optional<Index> v = inPlaceAnswer(k.Node, env)) return *v;  // exec_inplace.cc
  }
  const sched::KeyID id = sol->Emplace<ValueTask>(st.ID(), e, env);
  if (!resumeInside(*this, id)) return up(Step::Blocked(id));
  // Finished: with an answer (perhaps a propagated one), or failed.
  const std::optional<sched::Answer> r = sol->ResultOf(id);
  if (!r) return failedStep();
  if (sol->PropagatedID(id)) return up(Step::Propagated(*r));
  return indexOf(*r);
}

namespace {
// An estimate of what one question holds in the scheduler: its record, its place in the key
// table, its lists and its computation while it is pending.
constexpr std::int64_t kKeyBytes = 112;
}  // namespace

std::int64_t Analyzer::heldBytes() const {
  return static_cast<std::int64_t>(envs.Held() + ctx->Pool.HeldBytes() +
                                   inPlace_.count * sizeof(InPlaceAnswers::Entry)) +
         static_cast<std::int64_t>(sol->KnownCount()) * kKeyBytes;
}

void Analyzer::ExecCharge::Checkpoint() {
  const std::int64_t now = a_.heldBytes();
  const std::int64_t grown = now - held_ - (a_.charged_ - charged_);
  if (grown > 0) {
    a_.sol->Charge(grown);
    a_.charged_ += grown;
  }
  held_ = now;
  charged_ = a_.charged_;
}

Out<Index> Analyzer::needSpeculative(ast::Expr e, EnvID env) {
  const sched::Scheduler::Speculation speculating(*sol);
  return need(e, env);
}

Step Analyzer::done(Index i) { return sol->Tick() ? Step::Failed() : Step::Done(answerOf(i)); }

std::optional<Index> Analyzer::Value(ast::Expr e) {
  const ast::NodeID node = questionNode(e.get(), "Value");
  if (std::optional<sched::Answer> scanned; runAnswer(KindValue, node, scanned))  // write-back
    return scanned ? std::optional<Index>(indexOf(*scanned)) : std::nullopt;
  const Key k{KindValue, node, {}, emptyEnv};
  const auto r = sol->Result(k.Sched());
  if (!r) return std::nullopt;
  return indexOf(*r);
}

void Analyzer::DemandValue(ast::Expr e) {
  questionNode(e.get(), "DemandValue");
  sol->Emplace<ValueTask>(sched::kNoKey, e, emptyEnv);
}

void Analyzer::DemandType(ast::Expr e) {
  const Key k{KindType, questionNode(e.get(), "DemandType"), {}, emptyEnv};
  keepID(k, sol->Emplace<TypeTask>(sched::kNoKey, e, emptyEnv));
}

void Analyzer::DemandResolveType(ast::Type t) {
  const Key k{KindResolvedType, questionNode(t.get(), "DemandResolveType"), {}, emptyEnv};
  keepID(k, sol->Emplace<ResolveTypeTask>(sched::kNoKey, t, emptyEnv));
}

void Analyzer::DemandInstance(ast::CallExpr* call, EnvID env) {
  questionNode(call, "DemandInstance");
  sol->Emplace<InstanceTask>(sched::kNoKey, call, env);
}

// Environments.

EnvID Analyzer::internEnv(Bindings b) { return envs.Intern(b); }

const Bindings& Analyzer::env(EnvID id) const { return envs.Map(id); }

// Small shared operations.

std::vector<ast::File*> Analyzer::programFiles() const {
  if (!ctx->Files.empty()) return ctx->Files;
  if (ctx->Entry != nullptr) return {ctx->Entry};
  return {};
}

bool Analyzer::isUnderscore(const ast::Node* n) {
  const auto* id = ast::As<ast::Ident>(const_cast<ast::Node*>(n));
  return id != nullptr && id->Name == "_";
}

bool Analyzer::isTypeParam(const ast::Param& p) {
  const auto* id = ast::As<ast::Ident>(p.Type);
  return p.Known && id != nullptr && id->Name == "type";
}

int Analyzer::leadingKnownCount(const ast::ArrowExpr* a) {
  int n = 0;
  for (const ast::Param& p : a->Params) {
    if (!p.Known) break;
    ++n;
  }
  return n;
}

std::int64_t Analyzer::paramOfArg(const ast::ArrowExpr* a, std::size_t argCount, std::int64_t i) {
  const auto n = static_cast<std::int64_t>(a->Params.size());
  const auto m = static_cast<std::int64_t>(argCount);
  const std::int64_t k = leadingKnownCount(a);
  if (i < 0) return -1;
  if (k == 0) return i < n ? i : -1;
  if (i < m - (n - k)) return i < k ? i : -1;  // an explicit known argument
  const std::int64_t p = i + (n - m);
  return p < n ? p : -1;
}

bool Analyzer::allParamsKnown(const ast::ArrowExpr* a) {
  if (a->Params.empty()) return false;
  for (const ast::Param& p : a->Params) {
    if (!p.Known) return false;
  }
  return true;
}

void Analyzer::recordDeclSetRead() {
  if (sol->Current() == sched::kNoKey) return;
  if (const sched::KeyID g = declSetGroup(); g != sched::kNoKey) sol->RecordReadID(g);
}

sched::KeyID Analyzer::declSetGroup() {
  DeclSetGroupMemo& m = declSetGroup_;
  const void* files = ctx->Files.empty() ? static_cast<const void*>(ctx->Entry)
                                         : static_cast<const void*>(ctx->Files.data());
  // The group made last, while the file list is unchanged and it lost no read (evicted keys
  // read nothing, and their ids may be given to other keys).
  if (m.id != sched::kNoKey && m.files == files && m.fileCount == ctx->Files.size() &&
      m.idCount == ctx->FileIDs.size() && m.packageCount == ctx->FilePackage.size() &&
      sol->Holds(m.id, m.key) && sol->DepsOf(m.id).size() == m.reads) {
    return m.id;
  }
  std::vector<sched::KeyID> sets;
  for (ast::File* f : programFiles()) {
    if (ctx->FilePackage.contains(f)) continue;
    auto it = ctx->FileIDs.find(f);
    if (it == ctx->FileIDs.end()) continue;
    const sched::KeyID k =
        sol->Intern(Key{KindDeclSet, ast::MakeNodeID(it->second, 0), {}, emptyEnv}.Sched());
    if (std::find(sets.begin(), sets.end(), k) == sets.end()) sets.push_back(k);
  }
  if (sets.empty()) return sched::kNoKey;
  // The first group with exactly these reads, else a new one.
  for (std::uint32_t n = 1;; ++n) {
    Check(n != 0, "solver: more than 2^32 declaration-set groups");
    const sched::Key key = Key{KindDeclSet, 0, {}, EnvID{n}}.Sched();
    sched::KeyID g = sol->Find(key);
    if (g == sched::kNoKey) {
      g = sol->Intern(key);
      for (sched::KeyID k : sets) sol->RecordReadBy(g, k);
    } else if (!std::ranges::equal(sol->DepsOf(g), sets)) {
      continue;
    }
    m = DeclSetGroupMemo{g,
                         key,
                         sets.size(),
                         files,
                         ctx->Files.size(),
                         ctx->FileIDs.size(),
                         ctx->FilePackage.size()};
    return g;
  }
}

bool Analyzer::isProjectFileID(ast::FileID file) {
  if (projectFileIDs_ != ctx->FileByID.size() || projectFilePackages_ != ctx->FilePackage.size()) {
    projectFileByID_.clear();
    projectFileIDs_ = ctx->FileByID.size();
    projectFilePackages_ = ctx->FilePackage.size();
    lastProjectFile_ = 0;
  }
  if (file != 0 && file == lastProjectFile_) return lastProjectAnswer_;
  auto [known, fresh] = projectFileByID_.try_emplace(file, false);
  if (fresh) {
    auto it = ctx->FileByID.find(file);
    // A file of a package is not: an edit there compiles afresh.
    known->second = it != ctx->FileByID.end() && it->second != nullptr &&
                    !ctx->FilePackage.contains(it->second);
  }
  lastProjectFile_ = file;
  lastProjectAnswer_ = known->second;
  return known->second;
}

void Analyzer::recordFileInput(const ast::Node* n) {
  if (n == nullptr || n->NodeID() == 0) return;
  if (sol->Current() == sched::kNoKey) return;  // a read outside any computation records nothing
  if (!isProjectFileID(ast::FileOf(n->NodeID()))) return;
  (void)touchKey(Key{KindDeclInput, n->NodeID(), {}, emptyEnv});
}

sched::KeyID Analyzer::touchKey(const Key& k) {
  const sched::Key sk = k.Sched();
  // A question in another environment is mostly asked once: its id is not worth a place.
  if (k.Env != emptyEnv) return sol->Touch(sk);
  sched::KeyID& kept = keyIDs_[k];
  if (sol->Holds(kept, sk)) {
    sol->RecordReadID(kept);
    return kept;
  }
  const sched::KeyID id = sol->Touch(sk);
  if (id != sched::kNoKey) kept = id;
  return id;
}

Settled Analyzer::contentDeepResumed(Index t) {
  const sched::KeyID comp = sol->Current();
  if (comp == sched::kNoKey) return contentDeep(t);
  const std::uint64_t slot =
      std::uint64_t{static_cast<std::uint32_t>(comp)} << 32 | static_cast<std::uint32_t>(t);
  DeepWalk walk;
  if (auto it = deepWalks_.find(slot); it != deepWalks_.end()) {
    // A kept walk always stopped on a type: its stack is not empty.
    if (it->second.reads == sol->DepsOf(comp).size()) walk = std::move(it->second);
    deepWalks_.erase(it);
  }
  if (walk.work.empty()) walk.work.push_back(t);
  if (Settled c = walkContentDeep(walk); !c.Ok()) {
    walk.reads = sol->DepsOf(comp).size();
    deepWalks_.insert_or_assign(slot, std::move(walk));
    return c;
  }
  return settled();
}

KeyIDCache::~KeyIDCache() {
  if (ids_ != nullptr) Arena::GiveBlock(ids_);
}

void KeyIDCache::make() {
  ids_ = static_cast<sched::KeyID*>(Arena::TakeBlock());
  std::fill_n(ids_, kSize, sched::kNoKey);
}

ast::ValueDecl* Analyzer::declForSym(const transform::Symbol* sym) {
  if (sym == nullptr) return nullptr;
  if (auto* d = ast::As<ast::ValueDecl>(sym->Decl)) {
    recordFileInput(d);
    return d;
  }
  if (auto* imp = ast::As<ast::ImportDecl>(sym->Decl)) return declForImportedName(imp, sym->Name);
  return nullptr;
}

ast::ValueDecl* Analyzer::declForImportedName(const ast::ImportDecl* imp, std::string_view name) {
  std::vector<std::pair<std::string, ast::ValueDecl*>>& names = importedDecls_[imp];
  auto it =
      std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == name; });
  if (it == names.end()) {
    names.emplace_back(name, transform::ResolveImportedValueDecl(*ctx, imp, name, 0));
    it = names.end() - 1;
  }
  ast::ValueDecl* d = it->second;
  if (d != nullptr) recordFileInput(d);
  return d;
}

ast::ValueDecl* Analyzer::declOf(const ast::Node* n) { return declForSym(boundSymbol(n)); }

transform::Symbol* Analyzer::boundSymbol(const ast::Node* n) const {
  const auto& of = ctx->Symbols.Of;
  if (symbolSlots_ == nullptr) {
    const auto it = of.find(n);
    return it == of.end() ? nullptr : it->second;
  }
  if (of.size() != symbolSlotsOf_) {
    symbolSlots_->fill(SymbolSlot{});
    symbolSlotsOf_ = of.size();
  }
  SymbolSlot& s = (*symbolSlots_)[(reinterpret_cast<std::uintptr_t>(n) >> 4) & (kSymbolSlots - 1)];
  if (s.node != n) [[unlikely]]
    fillSymbolSlot(s, n);
  return s.sym;
}

void Analyzer::fillSymbolSlot(SymbolSlot& s, const ast::Node* n) const {
  const auto& of = ctx->Symbols.Of;
  const auto it = of.find(n);
  s = SymbolSlot{n, it == of.end() ? nullptr : it->second};
}

bool Analyzer::nameValueStep(const ast::Ident* id, const ast::Node*& next,
                             const ast::ValueDecl*& decl) {
  // The early answers of solveIdent, in its order, in the empty environment (which binds
  // nothing): the hole, primitive names and names without a symbol are left to the solver.
  next = nullptr;
  decl = nullptr;
  if (id->Name == "_" || primKindByName(id->Name)) return false;
  const transform::Symbol* sym = boundSymbol(id);
  if (sym == nullptr || sym->Decl == nullptr) return false;
  if (sym->Kind == transform::SymTarget && sym->Value != Index{}) return false;
  if (ast::As<ast::ImportDecl>(sym->Decl) != nullptr) return false;
  const auto* d = ast::As<ast::ValueDecl>(sym->Decl);
  if (d == nullptr) return true;  // a parameter or a pattern binding: no declaration
  decl = d;
  // A name declared as the type of an expression denotes that type even without a value.
  if (!d->Value || ast::As<ast::TypeOfExpr>(d->Value) != nullptr) return false;
  // Only an environment binds a mut; a single-form error use answers first.
  if (d->Kind == ast::DeclMut) return ast::As<ast::ErrorExpr>(d->Value) == nullptr;
  switch (d->Value.kind()) {
    case ast::NodeKind::ArrowExpr: {
      // A closure of a frame is made where it is named, and the empty environment has nothing
      // it captures.
      if (!namesFrameClosure(sym)) return false;
      const transform::ClosureInfo* info =
          ctx->Closure(static_cast<ast::ArrowExpr*>(d->Value.get()));
      return info != nullptr && !info->Captures.empty();
    }
    case ast::NodeKind::InterfaceExpr:
    case ast::NodeKind::StructExpr:
    case ast::NodeKind::EnumExpr:
    case ast::NodeKind::ErrorExpr:
      return false;
    default:
      next = d->Value.get();  // a con's value, evaluated where the name is
      return false;
  }
}

bool Analyzer::valueFailsAtOnce(const ast::Node* n) {
  // Each step follows the first value the evaluation of n reads; chains of names are as long
  // as the program makes them, so the walk gives up after a while.
  const ast::ValueDecl* decl = nullptr;
  for (int hops = 0; n != nullptr && hops < 64; ++hops) {
    if (const auto* id = ast::As<ast::Ident>(const_cast<ast::Node*>(n))) {
      if (nameValueStep(id, n, decl)) return true;
      continue;
    }
    if (const auto* b = ast::As<ast::BinaryExpr>(const_cast<ast::Node*>(n))) {
      // The left operand is evaluated first, by every operator. An arithmetic or comparison
      // operator goes on to the right one past a number, whose value its own type syntax
      // question asks anyway.
      const bool logical = b->Op == token::Kind::AmpAmp || b->Op == token::Kind::PipePipe;
      n = !logical && valueAskedAnyway(b->LHS.get()) ? b->RHS.get() : b->LHS.get();
      continue;
    }
    const ast::FieldExpr* f = nullptr;
    if (const auto* call = ast::As<ast::CallExpr>(const_cast<ast::Node*>(n))) {
      // A method call's value: its callee's subject, unless that names an enum type.
      f = ast::As<ast::FieldExpr>(call->Callee);
      if (f == nullptr) {
        n = freeCallFirstRead(call);
        continue;
      }
    } else if ((f = ast::As<ast::FieldExpr>(const_cast<ast::Node*>(n))) != nullptr) {
      // A field read's value: a C member's first, then its subject's, as for a call.
      if (cMember(f) != nullptr) return false;
    }
    if (f == nullptr) return false;
    if (const auto* inner = ast::As<ast::CallExpr>(f->Subject)) {
      // The subject's value, unless the call makes an enum type or the field is a C enum's.
      if (callMakesEnumType(inner) || cEnumMember(const_cast<ast::FieldExpr*>(f))) return false;
      n = inner;
      continue;
    }
    const auto* subject = ast::As<ast::Ident>(f->Subject);
    if (subject == nullptr) return false;
    const bool fails = nameValueStep(subject, n, decl);
    // A name declared as an enum type (or an error type) is read as that type first.
    if (decl != nullptr &&
        (ast::As<ast::EnumExpr>(decl->Value) || ast::As<ast::ErrorExpr>(decl->Value)))
      return false;
    if (fails) return true;
  }
  return false;
}

bool Analyzer::valueAskedAnyway(const ast::Node* n) {
  // Its own type syntax question reads it: reading it first counts no step of its own.
  if (n == nullptr || n->NodeID() == 0) return false;
  if (n->kind == ast::NodeKind::IntLit) return true;
  const auto* id = ast::As<ast::Ident>(const_cast<ast::Node*>(n));
  if (id == nullptr || id->Name == "_" || primKindByName(id->Name)) return false;
  const transform::Symbol* sym = boundSymbol(id);
  if (sym == nullptr || sym->Kind == transform::SymTarget) return false;
  const auto* d = ast::As<ast::ValueDecl>(sym->Decl);
  return d != nullptr && d->Kind == ast::DeclCon && d->Value &&
         d->Value.kind() == ast::NodeKind::IntLit && d->Value->NodeID() != 0;
}

const ast::Node* Analyzer::freeCallFirstRead(const ast::CallExpr* call) {
  // As the evaluation of a free call goes: a type constructor, an overloaded name, an imported
  // or bound callee and a call without arguments read something else first.
  const auto* callee = ast::As<ast::Ident>(call->Callee);
  if (callee == nullptr) return nullptr;
  const transform::Symbol* sym = boundSymbol(callee);
  if (sym == nullptr) return nullptr;
  const auto* d = ast::As<ast::ValueDecl>(sym->Decl);
  const auto* arrow = d == nullptr ? nullptr : ast::As<ast::ArrowExpr>(d->Value);
  if (arrow == nullptr || call->Args.empty() || call->Args.size() != arrow->Params.size() ||
      isTypeParam(arrow->Params[0]))
    return nullptr;
  // Neither a type constructor (as isTypeCtorCall tells them, on the same declaration) nor
  // an overloaded name.
  const auto* ret = ast::As<ast::Ident>(arrow->Return);
  if (arrow->Body && ((ret != nullptr && ret->Name == "type") || peekTypeBody(arrow->Body)))
    return nullptr;
  if (freeFnNameOverloaded(callee->Name)) return nullptr;
  // The arguments are bound in order: past the numbers, whose values are asked anyway.
  for (std::size_t i = 0; i < call->Args.size(); ++i) {
    if (isTypeParam(arrow->Params[i])) return nullptr;
    if (!valueAskedAnyway(call->Args[i].get())) return call->Args[i].get();
  }
  return nullptr;
}

bool Analyzer::callMakesEnumType(const ast::CallExpr* call) {
  const auto* callee = ast::As<ast::Ident>(call->Callee);
  const ast::ValueDecl* d = callee == nullptr ? nullptr : declOf(callee);
  const auto* arrow = d == nullptr ? nullptr : ast::As<ast::ArrowExpr>(d->Value);
  return arrow != nullptr && arrow->Body &&
         ast::As<ast::EnumExpr>(peekTypeBody(arrow->Body)) != nullptr;
}

// Key sets for the incremental update.

// A key's node is its first word: the scheduler groups keys by the node's file.
std::vector<Key> Analyzer::KeysOfFile(ast::FileID file) const {
  const std::uint64_t group = file;
  std::vector<Key> out = solverKeys(sol->KeysOfGroups(ast::kLocalBits, std::span(&group, 1),
                                                      [](const sched::Key&) { return true; }));
  out.push_back(Key{KindDeclSet, ast::MakeNodeID(file, 0), {}, emptyEnv});
  return out;
}

std::vector<Key> Analyzer::KeysOfNodes(const std::unordered_set<ast::NodeID>& nodes) const {
  if (nodes.empty()) return {};
  std::vector<std::uint64_t> files;
  // The nodes of a declaration are numbered in a row: most keys of their files fall outside.
  ast::NodeID lo = ~ast::NodeID{0}, hi = 0;
  for (const ast::NodeID n : nodes) {
    if (std::ranges::find(files, ast::FileOf(n)) == files.end()) files.push_back(ast::FileOf(n));
    lo = std::min(lo, n);
    hi = std::max(hi, n);
  }
  return solverKeys(sol->KeysOfGroups(ast::kLocalBits, files, [&](const sched::Key& k) {
    return k.W0 >= lo && k.W0 <= hi && nodes.contains(k.W0);
  }));
}

std::vector<Key> Analyzer::CollectClosure(std::span<const Key> keys) const {
  std::vector<Key> out = solverKeys(sol->ReadersClosure(schedKeys(keys)));
  std::erase_if(out, isDeclSetGroup);  // reached through, not asked about
  return out;
}

void Analyzer::EvictSet(std::span<const Key> keys) {
  runAnswers_.reset();  // the scanned answers of evicted keys are stale
  deepWalks_.clear();   // their ids may be given to other computations
  sol->Evict(schedKeys(keys));
  forgetInPlace(keys);
}

void Analyzer::ForgetNodes(const std::unordered_set<ast::NodeID>& gone) {
  // The deferred bodies of the nominal types those nodes declared, and of every type made of
  // one (an instance of a generic over it): the write-back's checks go over every body the
  // analyzer holds, and these are no program's any more.
  const auto isGone = [&](const ast::Node* n) {
    return n != nullptr && n->NodeID() != 0 && gone.contains(n->NodeID());
  };
  const intern::Pool& pool = ctx->Pool;
  std::unordered_map<Index, bool> memo;
  // Whether t is declared by a gone node or made of such a type, through instance arguments,
  // parts held by value and pointers.
  const auto madeOfGone = [&](Index root) {
    std::vector<Index> work{root};
    std::unordered_set<Index> seen;
    while (!work.empty()) {
      const Index t = work.back();
      work.pop_back();
      if (t == Index{} || !seen.insert(t).second) continue;
      if (auto m = memo.find(t); m != memo.end()) {
        if (m->second) return true;
        continue;
      }
      const intern::Value& v = pool.Get(t);
      const intern::OriginKey* origin = nullptr;
      if (const auto* st = v.As<intern::StructType>()) {
        origin = &st->Origin;
        for (const auto& f : st->Fields) work.push_back(f.Type);
      } else if (const auto* en = v.As<intern::EnumType>()) {
        origin = &en->Origin;
        for (const auto& var : en->Variants)
          work.insert(work.end(), var.Payload.begin(), var.Payload.end());
      } else if (const auto* in = v.As<intern::InterfaceType>()) {
        origin = &in->Origin;
      } else if (const auto* p = v.As<intern::PointerType>()) {
        work.push_back(p->Elem);
      } else if (const auto* ap = v.As<intern::ArrayPointerType>()) {
        work.push_back(ap->Elem);
      } else if (const auto* cp = v.As<intern::CPointerType>()) {
        work.push_back(cp->Elem);
      } else if (const auto* ar = v.As<intern::ArrayType>()) {
        work.push_back(ar->Elem);
      } else if (const auto* tu = v.As<intern::TupleType>()) {
        for (Index e : pool.SeqGet(tu->Elems)) work.push_back(e);
      } else if (const auto* un = v.As<intern::UnionType>()) {
        for (Index m : pool.SeqGet(un->Members)) work.push_back(m);
      }
      if (origin != nullptr) {
        if (isGone(origin->DeclSite) || isGone(origin->Callee) || isGone(origin->CDecl)) {
          memo[root] = true;
          return true;
        }
        for (Index a : pool.SeqGet(origin->Args)) work.push_back(a);
      }
    }
    memo[root] = false;
    return false;
  };
  // Their instances' records stay with the context; no call asks for them again.
  std::erase_if(instanceOf, [&](const auto& e) { return isGone(e.first.Decl); });
  std::erase_if(callInst, [&](const auto& e) { return gone.contains(e.first.Node); });
  std::erase_if(content, [&](const auto& e) {
    const ContentSpec& spec = e.second;
    if (!spec.fields.empty() && isGone(&spec.fields[0])) return true;
    if (!spec.variants.empty() && isGone(&spec.variants[0])) return true;
    if (!spec.methods.empty() && isGone(&spec.methods[0])) return true;
    return madeOfGone(e.first);
  });
}

// The package's face.

std::vector<Key> KeysOfFile(const Analyzer& a, ast::FileID file) { return a.KeysOfFile(file); }
std::vector<Key> KeysOfNodes(const Analyzer& a, const std::unordered_set<ast::NodeID>& nodes) {
  return a.KeysOfNodes(nodes);
}
std::vector<Key> CollectClosure(const Analyzer& a, std::span<const Key> keys) {
  return a.CollectClosure(keys);
}
void EvictSet(Analyzer& a, std::span<const Key> keys) { a.EvictSet(keys); }
void ForgetNodes(Analyzer& a, const std::unordered_set<ast::NodeID>& gone) { a.ForgetNodes(gone); }
sched::Scheduler& SchedulerOf(Analyzer& a) { return *a.sol; }

void ConfineToFiles(Analyzer& a, std::unordered_set<ast::FileID> files) {
  const std::span<const sched::KeyID> free = a.sol->FreeIDs();
  a.confined_ =
      Analyzer::Confinement{std::move(files), a.sol->IDBound(), {free.begin(), free.end()}};
}

const std::unordered_set<ast::FileID>* ConfinedFiles(const Analyzer& a) {
  return a.confined_ ? &a.confined_->files : nullptr;
}

bool Analyzer::confinedOut(const ast::File* f) const {
  if (!confined_) return false;
  const auto id = ctx->FileIDs.find(const_cast<ast::File*>(f));
  return id != ctx->FileIDs.end() && !confined_->files.contains(id->second);
}

void Analyzer::widenConfinement() {
  if (!confined_) return;
  const auto add = [&](sched::KeyID, const sched::Key& k, const sched::Scheduler::KeyState&) {
    if (k.W0 != 0) confined_->files.insert(ast::FileOf(k.W0));
  };
  sol->ScanIDs(confined_->idBound, sol->IDBound(), add);
  sol->ScanIDs(confined_->freeIDs, add);
}

Analyzer* AnalyzerOf(const transform::Context& ctx) {
  return dynamic_cast<Analyzer*>(ctx.SolverHandle.get());
}

QueryEdges::QueryEdges(std::shared_ptr<const Analyzer> a, Direction d)
    : a_(std::move(a)), dir_(d) {}
QueryEdges::~QueryEdges() = default;

std::vector<Key> QueryEdges::Of(const Key& k) const {
  const sched::DepGraph g = a_->sol->Graph();
  std::vector<Key> out;
  std::unordered_set<Key, KeyHash> seen;  // keys the groups stand for
  for (const Key& e : solverKeys(dir_ == Reads ? g.Deps(k.Sched()) : g.Dependents(k.Sched()))) {
    if (!Analyzer::isDeclSetGroup(e)) {
      out.push_back(e);
      continue;
    }
    // A declaration-set group stands for the files' sets it reads.
    for (const Key& x : solverKeys(dir_ == Reads ? g.Deps(e.Sched()) : g.Dependents(e.Sched()))) {
      if (seen.insert(x).second) out.push_back(x);
    }
  }
  if (!seen.empty()) {
    // Each key once, at its first place.
    std::unordered_set<Key, KeyHash> kept;
    std::erase_if(out, [&](const Key& x) { return !kept.insert(x).second; });
  }
  return out;
}

}  // namespace osk::solver
