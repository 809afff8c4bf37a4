// Simple expressions evaluated in place. Asked through the scheduler, every node of i + 1 is a
// key of its own: registered, queued, resumed, finished, and its asker resumed again. For the
// expressions a compile-time loop mostly runs (literals, names the environment binds, int and
// bool operators over them, elements of sequences) that machinery decides nothing: their values
// need no other key and never block. So the interpreter evaluates them here and ends up where the
// keyed path would: the same value, the same step per node, the answer kept for whoever asks the
// same node in the same environment later (need reads it back), the budget exceeded at the same
// place. Whatever is not simple, and every failure, goes through need, which then does all of
// it as before.
//
// In-place evaluation holds only while nothing else waits to run: the keyed path would let
// the queued computations run before the expression's keys, so whatever they do happens
// first there, and must here too.
#include <algorithm>
#include <array>
#include <memory>
#include <unordered_set>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/exec_impl.h"

namespace osk::solver {

namespace {

using Tok = token::Kind;

std::size_t slot(EnvID env) { return static_cast<std::size_t>(env); }

}  // namespace

// Room for the environment at slot and, ahead of time, for those a loop makes next.
void Analyzer::InPlaceAnswers::growEnvs(std::size_t slot) {
  envs.resize(std::max(slot + 1, envs.size() * 2));
}

namespace {

// An environment keeps at most this many answers: lookups scan them, and past it the keyed
// path takes over.
constexpr std::uint16_t kMaxPerEnv = 64;
// Operator nesting and nodes evaluated in place; larger expressions go through need. So does
// every expression within kMaxNodes steps of the budget: an evaluation in place then never
// runs over the budget, where the keyed path would stop before interning all it interned.
constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxNodes = 64;

// The integer operator of a binary operator token, after the operands were swapped as the
// operator method table says; nullopt for bit operations and shifts.
std::optional<IntOp> intOpOf(Tok op) {
  switch (op) {
    case Tok::Plus:
      return IntOp::Add;
    case Tok::Minus:
      return IntOp::Sub;
    case Tok::Star:
      return IntOp::Mul;
    case Tok::Slash:
      return IntOp::Div;
    case Tok::Percent:
      return IntOp::Rem;
    case Tok::Eq:
    case Tok::NotEq:
      return IntOp::Eq;
    case Tok::Lt:
    case Tok::Gt:
      return IntOp::Lt;
    case Tok::LtEq:
    case Tok::GtEq:
      return IntOp::Le;
    default:
      return std::nullopt;
  }
}

// One evaluation of an expression tree. Its answers wait in fresh() until the whole tree was
// simple; only then are they kept and counted. The handle 0 (no record) stands for "not simple
// here": a name bound to it goes through need, which fails it.
//
// Run again over a kept tree for one of its nodes (target), it reads no answers and keeps none:
// it repeats the evaluation and gives that node's value, when the evaluation reaches it.
class Evaluator {
 public:
  Evaluator(Analyzer& a, EnvID env) : a_(a), env_(env), pool_(a.ctx->Pool) {
    const auto& envs = a.inPlace_.envs;
    bare_ = slot(env) >= envs.size() || (envs[slot(env)].newest == 0 && !envs[slot(env)].keyed);
  }
  Evaluator(Analyzer& a, EnvID env, ast::NodeID target)
      : a_(a), env_(env), pool_(a.ctx->Pool), target_(target) {}
  // Over a block's unsealed sequences, which env does not hold: nothing is looked up or kept,
  // every node is evaluated anew and counted.
  Evaluator(Analyzer& a, EnvID env, std::span<const UnsealedSeq> unsealed)
      : a_(a), env_(env), pool_(a.ctx->Pool), unsealed_(unsealed), isolated_(true) {}

  // The value of n, or 0 when some node of it is not simple here.
  Index eval(ast::Node* n, int depth) {
    if (n == nullptr || depth > kMaxDepth || ++nodes_ > kMaxNodes) return Index{};
    const ast::NodeID id = n->NodeID();
    if (id == 0) return Index{};
    if (isolated_) {
      ++counted_;
      return compute(n, depth);
    }
    if (target_ != 0) {
      const Index v = compute(n, depth);
      if (id == target_ && v != Index{}) targetValue_ = v;
      return v;
    }
    reach(id);
    switch (answered(id)) {
      case Known::Yes:
        return found_;
      case Known::Unsure:
        return Index{};
      case Known::No:
        break;
    }
    const Index v = compute(n, depth);
    if (v != Index{})
      fresh_[freshCount_++] = Fresh{id, n, static_cast<std::uint32_t>(v)};  // at most kMaxNodes
    return v;
  }

  // The ranges below and above root's id of the kept entry of a whole evaluation of root:
  // every node it reached was evaluated now.
  struct Range {
    std::uint32_t below, above;
  };
  std::optional<Range> whole(ast::Node* root) const {
    if (readKept_ || shared_) return std::nullopt;  // evaluated anew, it would differ
    const ast::NodeID id = root->NodeID();
    const auto below = id - lo_, above = hi_ - id;
    if (below > UINT32_MAX || above > UINT32_MAX) return std::nullopt;
    return Range{static_cast<std::uint32_t>(below), static_cast<std::uint32_t>(above)};
  }
  Index targetValue() const { return targetValue_; }
  // The nodes an isolated evaluation reached.
  std::size_t counted() const { return counted_; }

  // The nodes evaluated now, in the order they were finished.
  struct Fresh {
    ast::NodeID id;
    ast::Node* n;
    std::uint32_t value;
  };
  std::span<const Fresh> fresh() const { return {fresh_.data(), freshCount_}; }

  // The answer kept in env for id (0: none): an entry's own, else that of a node within an
  // entry's range, which a new evaluation of the entry reaches. Own answers are looked for
  // first, so a statement run again never evaluates anything anew.
  static Index kept(Analyzer& a, EnvID env, ast::NodeID id) {
    const auto& in = a.inPlace_;
    if (slot(env) >= in.envs.size()) return Index{};
    const std::uint32_t newest = in.envs[slot(env)].newest;
    for (std::uint32_t at = newest; at != 0; at = in.at(at - 1).next) {
      if (in.at(at - 1).node == id) return Index{in.at(at - 1).value};
    }
    for (std::uint32_t at = newest; at != 0; at = in.at(at - 1).next) {
      const Analyzer::InPlaceAnswers::Entry& e = in.at(at - 1);
      if (id < e.node - e.below || id > e.node + e.above) continue;
      Evaluator again(a, env, id);
      (void)again.eval(e.at, 0);
      if (again.targetValue() != Index{}) return again.targetValue();
    }
    return Index{};
  }

 private:
  enum class Known : std::uint8_t { No, Yes, Unsure };

  void reach(ast::NodeID id) {
    if (nodes_ == 1) lo_ = hi_ = id;
    lo_ = std::min(lo_, id);
    hi_ = std::max(hi_, id);
  }

  // Whether (id, env) has an answer already: evaluated earlier in this tree (a node shared
  // between parents), kept from an earlier evaluation, or held by the scheduler. A key the
  // scheduler knows without an answer (pending, failed, propagated) is left to need.
  Known answered(ast::NodeID id) {
    for (const Fresh& e : fresh()) {
      if (e.id == id) {
        shared_ = true;
        return found(e.value);
      }
    }
    if (bare_) return Known::No;
    const auto& envs = a_.inPlace_.envs;
    if (const Index v = kept(a_, env_, id); v != Index{}) {
      readKept_ = true;
      return found(static_cast<std::uint32_t>(v));
    }
    if (!envs[slot(env_)].keyed) return Known::No;
    const sched::KeyID k = a_.sol->Find(Key{KindValue, id, {}, env_}.Sched());
    if (k == sched::kNoKey || !a_.sol->Registered(k)) return Known::No;
    if (a_.sol->PoisonedID(k) || a_.sol->PropagatedID(k)) return Known::Unsure;
    const std::optional<sched::Answer> r = a_.sol->ResultOf(k);
    if (!r) return Known::Unsure;  // registered and not finished
    readKept_ = true;
    return found(static_cast<std::uint32_t>(indexOf(*r)));
  }
  Known found(std::uint32_t v) {
    found_ = Index{v};
    return v == 0 ? Known::Unsure : Known::Yes;
  }

  // The value of a node asked for the first time, as solveValue would give it.
  Index compute(ast::Node* n, int depth) {
    switch (n->kind) {
      case ast::NodeKind::IntLit:
      case ast::NodeKind::CharLit:
      case ast::NodeKind::BoolLit:
        return literal(n);
      case ast::NodeKind::Ident: {
        auto* id = static_cast<ast::Ident*>(n);
        if (id->Name == "_") return Index{};                    // a hole: its expectation decides
        if (unsealedNamed(id) != nullptr) return Index{};       // read whole, it is sealed first
        return a_.envLookup(env_, id->Name).value_or(Index{});  // others read declarations
      }
      case ast::NodeKind::IndexExpr:
        return index(static_cast<ast::IndexExpr*>(n), depth);
      case ast::NodeKind::UnaryExpr: {
        auto* u = static_cast<ast::UnaryExpr*>(n);
        const std::string_view method = Analyzer::unaryOpMethod(u->Op);
        if (method.empty()) return Index{};  // *T and the rest
        const Index v = eval(u->Operand.get(), depth + 1);
        if (v == Index{}) return Index{};
        return a_.applyUnaryOp(method, v).value_or(Index{});  // none: need fails it again
      }
      case ast::NodeKind::BinaryExpr:
        return binary(static_cast<ast::BinaryExpr*>(n), depth);
      default:
        return Index{};
    }
  }

  const UnsealedSeq* unsealedNamed(const ast::Node* n) const {
    const auto* id = ast::As<ast::Ident>(const_cast<ast::Node*>(n));
    if (id == nullptr) return nullptr;
    for (const UnsealedSeq& u : unsealed_) {
      if (u.name == id->Name) return &u;
    }
    return nullptr;
  }

  // An element of a sequence, as solveIndex reads it: the subject's value, the index's, then
  // the element. An unsealed subject is read from its elements and counts as its node would.
  Index index(ast::IndexExpr* x, int depth) {
    if (!x->Subject || !x->Index) return Index{};
    std::span<const Index> elems;
    if (const UnsealedSeq* u = unsealedNamed(x->Subject.get())) {
      ++counted_;
      elems = u->elems;
    } else {
      const Index s = eval(x->Subject.get(), depth + 1);
      if (s == Index{}) return Index{};
      const auto* seq = pool_.Get(s).As<intern::SeqValue>();
      if (seq == nullptr) return Index{};
      elems = pool_.SeqGet(seq->Elements);
    }
    const Index i = eval(x->Index.get(), depth + 1);
    if (i == Index{}) return Index{};
    const std::optional<std::int64_t> k = a_.intValue(i);
    if (!k || *k < 0 || static_cast<std::uint64_t>(*k) >= elems.size()) return Index{};
    return elems[static_cast<std::size_t>(*k)];
  }

  Index literal(ast::Node* n) {
    auto it = a_.litValue_.find(n->NodeID());
    if (it != a_.litValue_.end()) return it->second;
    Index v{};
    if (auto* i = ast::As<ast::IntLit>(n)) {
      v = pool_.Intern(intern::IntValue{a_.i32(), std::string(i->Value)});
    } else if (auto* c = ast::As<ast::CharLit>(n)) {
      v = pool_.Intern(intern::IntValue{a_.prim(intern::PrimChar), std::to_string(c->Value)});
    } else {
      v = a_.boolVal(static_cast<ast::BoolLit*>(n)->Value);
    }
    a_.litValue_.emplace(n->NodeID(), v);
    return v;
  }

  // 1 for true, 0 for false, -1 for anything but a bool.
  int boolOf(Index v) const {
    if (v == Index{}) return -1;
    const auto* b = pool_.Get(v).As<intern::BoolValue>();
    return b == nullptr ? -1 : b->V ? 1 : 0;
  }

  Index binary(ast::BinaryExpr* b, int depth) {
    if (b->Op == Tok::AmpAmp || b->Op == Tok::PipePipe) {
      const int l = boolOf(eval(b->LHS.get(), depth + 1));
      if (l < 0) return Index{};
      if ((b->Op == Tok::AmpAmp) != (l == 1)) return a_.boolVal(l == 1);  // the right is not read
      const int r = boolOf(eval(b->RHS.get(), depth + 1));
      if (r < 0) return Index{};
      return a_.boolVal(r == 1);
    }
    const auto desugar = Analyzer::binaryOpDesugar(b->Op);
    if (!desugar) return Index{};
    Index l = eval(b->LHS.get(), depth + 1);
    if (l == Index{}) return Index{};
    Index r = eval(b->RHS.get(), depth + 1);
    if (r == Index{}) return Index{};
    if (desugar->swap) std::swap(l, r);
    // Ints and bools only: a type may make a union, anything else may call a method.
    const intern::Value& lv = pool_.Get(l);
    if (const auto* li = lv.As<intern::IntValue>()) {
      // primBinary's arithmetic, with the operator told by its token.
      const std::optional<IntOp> op = intOpOf(b->Op);
      const auto x = a_.intValue(l);
      const auto y = op ? a_.intValue(r) : std::nullopt;  // none for a right that is no int
      if (!y || !x) return Index{};
      const auto res = intArith(*op, *x, *y);
      if (!res) return Index{};
      if (*op != IntOp::Eq && *op != IntOp::Lt && *op != IntOp::Le)
        return a_.intVal(*res, li->Type);
      const Index cmp = a_.boolVal(*res != 0);  // made before its negation, as solveBinary does
      return desugar->negate ? a_.boolVal(*res == 0) : cmp;
    }
    if (!lv.Is<intern::BoolValue>()) return Index{};
    const Index res = a_.primBinary(desugar->method, l, r).value_or(Index{});
    if (res == Index{} || !desugar->negate) return res;
    const int v = boolOf(res);
    return v < 0 ? Index{} : a_.boolVal(v == 0);
  }

  Analyzer& a_;
  EnvID env_;
  intern::Pool& pool_;
  bool bare_ = false;  // env holds no kept answer and no value key: nothing is answered there
  Index found_{};
  std::size_t nodes_ = 0;
  ast::NodeID lo_ = 0, hi_ = 0;  // the ids reached
  bool readKept_ = false;        // some node was answered by an earlier evaluation
  bool shared_ = false;          // some node was reached twice (shared between parents)
  ast::NodeID target_ = 0;
  Index targetValue_{};
  std::array<Fresh, kMaxNodes> fresh_;  // left unset beyond freshCount_
  std::size_t freshCount_ = 0;
  std::span<const UnsealedSeq> unsealed_;
  bool isolated_ = false;
  std::size_t counted_ = 0;  // nodes an isolated evaluation reached
};

}  // namespace

Out<Index> Analyzer::needSimple(ast::Expr e, EnvID env) {
  if (!e) return failedStep();
  // Only inside a resume (outside, need registers and the asker waits for a later run), never
  // in the empty environment (its answers are read back from the scheduler after solving), and
  // only while nothing else waits to run.
  if (!evalInPlace || env == emptyEnv || sol->Current() == sched::kNoKey || sol->OthersQueued()) {
    return need(e, env);
  }
  switch (e.kind()) {
    case ast::NodeKind::IntLit:
    case ast::NodeKind::CharLit:
    case ast::NodeKind::BoolLit:
    case ast::NodeKind::Ident:
    case ast::NodeKind::UnaryExpr:
    case ast::NodeKind::BinaryExpr:
      break;
    default:
      return need(e, env);
  }
  if (slot(env) < inPlace_.envs.size() && inPlace_.envs[slot(env)].count >= kMaxPerEnv)
    return need(e, env);
  if (sol->Budget() != 0 && sol->Steps() + static_cast<std::int64_t>(kMaxNodes) > sol->Budget())
    return need(e, env);

  Evaluator ev(*this, env);
  const Index v = ev.eval(e.get(), 0);
  const std::span<const Evaluator::Fresh> fresh = ev.fresh();
  if (v == Index{}) return need(e, env);  // not simple: need evaluates it, failures included
  if (fresh.empty()) return v;            // answered already
  if (inPlace_.envs.size() <= slot(env)) inPlace_.growEnvs(slot(env));
  InPlaceAnswers::PerEnv& pe = inPlace_.envs[slot(env)];
  // One entry for the whole tree when every node it reached was evaluated now; else one per
  // node evaluated.
  const std::optional<Evaluator::Range> whole = ev.whole(e.get());
  const std::size_t entries = whole ? 1 : fresh.size();
  if (pe.count + entries > kMaxPerEnv) return need(e, env);
  for (std::size_t i = 0; i < fresh.size(); ++i) (void)sol->Tick();  // kMaxNodes steps are left
  if (whole) {
    pe.newest = inPlace_.add(e->NodeID(), e.get(), static_cast<std::uint32_t>(v), pe.newest,
                             whole->below, whole->above);
    ++pe.count;
  } else {
    for (const Evaluator::Fresh& f : fresh) {
      pe.newest = inPlace_.add(f.id, f.n, f.value, pe.newest, 0, 0);
      ++pe.count;
    }
  }
  return v;
}

Index Analyzer::evalOverUnsealed(ast::Expr e, EnvID env, std::span<const UnsealedSeq> unsealed) {
  if (!e || !evalInPlace || sol->Current() == sched::kNoKey) return Index{};
  if (sol->Budget() != 0 && sol->Steps() + static_cast<std::int64_t>(kMaxNodes) > sol->Budget())
    return Index{};
  Evaluator ev(*this, env, unsealed);
  const Index v = ev.eval(e.get(), 0);
  if (v == Index{}) return v;
  for (std::size_t i = 0; i < ev.counted(); ++i) (void)sol->Tick();  // kMaxNodes steps are left
  return v;
}

std::optional<Index> Analyzer::inPlaceAnswer(ast::NodeID node, EnvID env) {
  if (env == emptyEnv) return std::nullopt;  // never evaluated in place
  if (inPlace_.envs.size() <= slot(env)) inPlace_.growEnvs(slot(env));
  if (const Index v = Evaluator::kept(*this, env, node); v != Index{}) return v;
  inPlace_.envs[slot(env)].keyed = true;
  return std::nullopt;
}

std::uint32_t Analyzer::InPlaceAnswers::add(ast::NodeID node, ast::Node* at, std::uint32_t value,
                                            std::uint32_t next, std::uint32_t below,
                                            std::uint32_t above) {
  constexpr std::uint32_t size = 1u << kChunkBits;
  if (count % size == 0) chunks.push_back(std::make_unique_for_overwrite<Entry[]>(size));
  Entry& d = chunks.back()[count % size];
  d.node = node;
  d.at = at;
  d.value = value;
  d.next = next;
  d.below = below;
  d.above = above;
  return ++count;
}

void Analyzer::forgetInPlace(std::span<const Key> evicted) {
  std::unordered_set<ast::FileID> files;
  for (const Key& k : evicted) {
    if (k.Node != 0) files.insert(ast::FileOf(k.Node));
  }
  if (files.empty() || inPlace_.count == 0) return;
  // Rebuilt without the entries of those files; the chains are linked anew.
  std::vector<std::pair<EnvID, InPlaceAnswers::Entry>> kept;
  for (std::size_t env = 0; env < inPlace_.envs.size(); ++env) {
    InPlaceAnswers::PerEnv& pe = inPlace_.envs[env];
    for (std::uint32_t at = pe.newest; at != 0; at = inPlace_.at(at - 1).next) {
      const InPlaceAnswers::Entry& e = inPlace_.at(at - 1);
      if (!files.contains(ast::FileOf(e.node)))
        kept.emplace_back(EnvID{static_cast<std::uint32_t>(env)}, e);
    }
    pe.newest = 0;
    pe.count = 0;
  }
  inPlace_.chunks.clear();
  inPlace_.count = 0;
  // Each chain was read newest first: re-adding in reverse keeps every chain's order.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    InPlaceAnswers::PerEnv& pe = inPlace_.envs[slot(it->first)];
    const InPlaceAnswers::Entry& e = it->second;
    pe.newest = inPlace_.add(e.node, e.at, e.value, pe.newest, e.below, e.above);
    ++pe.count;
  }
}

}  // namespace osk::solver
