// The block interpreter: executes a block at compile time, resumably. Its task keeps the frames,
// their positions, the loop states, the current environment, the deferred entries and the
// pending exit between resumes, so a statement that waits for an answer hands the block back
// to the scheduler and runs again from its own start later; nested blocks, loops and calls
// never recurse on the host stack.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ast/tree.h"
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/exec_impl.h"

namespace osk::solver {

namespace {

// A list of statements held by the tree (its nodes stay at their addresses).
using Stmts = std::span<const ast::Stmt>;

// The statements of a body: a block's own, or the one statement itself (held in its parent's
// field, so the list stays valid).
Stmts bodyStmts(const ast::Stmt& body) {
  if (auto* b = ast::As<ast::Block>(body)) return b->Stmts.span();
  return Stmts(&body, 1);
}

}  // namespace

// The computation of a KindExec key: one block executed in one environment.
class ExecTask final : public sched::Comp {
 public:
  // One frame of the interpreter; its kind is told by which of loop, block and forIn is set.
  struct Frame {
    Stmts stmts;                      // a statement or block frame's statements
    std::size_t pc = 0;               // next statement
    ast::ForStmt* loop = nullptr;     // a loop frame
    ast::BlockStmt* block = nullptr;  // a block frame
    ast::ForInStmt* forIn = nullptr;  // an iteration frame
    std::int64_t iterNext = 0;        // next integer of a range, or next element position
    std::int64_t iterEnd = 0;         // upper bound of a range, or element count
    bool iterIncl = false;            // the range includes its upper bound
    bool iterStarted = false;         // the iterable has been evaluated
    bool iterSpent = false;           // an inclusive range reached the largest number
    std::span<const Index> seqElems;  // the elements iterated (held by the pool)
  };

  struct Defer {
    Stmts stmts;
    bool isCatch = false;  // runs only when the exit is a propagation; no statement sets it
  };

  ExecTask(ast::Block* b, EnvID e) : block(b), env(e), cur(e) {}
  sched::Key Key() const override {
    return solver::Key{KindExec, block->NodeID(), {}, env}.Sched();
  }
  Step Resume(sched::Scheduler& s) override {
    Analyzer& a = analyzerOf(s);
    const Analyzer::ExecCharge charge(a);
    return a.solveExec(*this);
  }

  ast::Block* block;
  EnvID env;
  std::vector<Frame> stack;  // innermost last
  EnvID cur;                 // replaced whenever a statement binds a name
  bool init = false;
  std::vector<Defer> defers;  // in the order their defer statements ran
  bool exiting = false;       // the result is set; deferred entries run
  Index exitVal{};
  bool exitProp = false;        // the exit propagates an error value
  std::int64_t deferNext = -1;  // next deferred entry to run during the exit
  // Locals whose elements the block writes one at a time, changed here in place; cur binds
  // each name to the value it had before its first write until the sequence is sealed.
  std::vector<UnsealedSeq> unsealed;

  void beginExit() {
    if (exiting) return;
    exiting = true;
    deferNext = static_cast<std::int64_t>(defers.size()) - 1;
  }
  // Ends every frame with this result.
  void exitWith(Index v, bool prop) {
    exitVal = v;
    exitProp = prop;
    beginExit();
    stack.clear();
  }
  // The frame is made in its place (through the conversion): one built aside and copied in
  // stalls on its own stores.
  void pushStmts(Stmts s) {
    struct Made {
      Stmts s;
      operator Frame() const { return Frame{.stmts = s}; }
    };
    stack.emplace_back(Made{s});
  }
};

namespace {

// What one statement did: went on (the empty step), or stopped on the step to hand back. A
// plain step, so that it comes back in registers.
using StmtOutcome = sched::Step;
constexpr sched::Step kWentOn{};

bool isBool(const intern::Pool& pool, Index v, bool* out) {
  const auto* b = valueAs<intern::BoolValue>(pool, v);
  if (b == nullptr) return false;
  *out = b->V;
  return true;
}

// Unsealed sequences. An element write copies the whole sequence when its value is interned
// anew each time, so a loop that fills one costs its length on every write; a block writes
// into a copy of its own instead and interns the sequence once something reads it whole.

// The unsealed sequence bound to name, or nullptr.
UnsealedSeq* unsealedOf(ExecTask& t, std::string_view name) {
  for (UnsealedSeq& u : t.unsealed) {
    if (u.name == name) return &u;
  }
  return nullptr;
}

// Interns the unsealed sequence at position i and binds its name to it.
void seal(Analyzer& a, ExecTask& t, std::size_t i) {
  intern::Pool& pool = a.ctx->Pool;
  UnsealedSeq& u = t.unsealed[i];
  const Index v = pool.Intern(intern::SeqValue{pool.SeqIntern(u.elems)});
  t.cur = a.envChild(t.cur, u.name, v);
  t.unsealed.erase(t.unsealed.begin() + static_cast<std::ptrdiff_t>(i));
}

// Which unsealed sequences the subtree of n names (anywhere: a function literal inside captures).
std::vector<bool> mentioned(ExecTask& t, ast::Node* n) {
  std::vector<bool> named(t.unsealed.size(), false);
  if (n == nullptr) return named;
  ast::EachNode(n, [&](ast::Node* m) {
    const auto* id = ast::As<ast::Ident>(m);
    if (id == nullptr) return;
    for (std::size_t i = 0; i < t.unsealed.size(); ++i) {
      if (t.unsealed[i].name == id->Name) named[i] = true;
    }
  });
  return named;
}

// Seals every unsealed sequence whose name the subtree of n mentions.
void sealMentioned(Analyzer& a, ExecTask& t, ast::Node* n) {
  if (t.unsealed.empty()) return;
  const std::vector<bool> named = mentioned(t, n);
  for (std::size_t i = named.size(); i-- > 0;) {
    if (named[i]) seal(a, t, i);
  }
}

// The value of an expression in the block's current environment: one that names unsealed
// sequences is evaluated in place over them when it reads only their elements, else they are
// sealed first; then needSimple.
Out<Index> evalIn(Analyzer& a, ExecTask& t, ast::Expr e) {
  if (!t.unsealed.empty() && e) {
    const std::vector<bool> named = mentioned(t, e.get());
    if (std::find(named.begin(), named.end(), true) != named.end()) {
      if (const Index v = a.evalOverUnsealed(e, t.cur, t.unsealed); v != Index{}) return v;
      for (std::size_t i = named.size(); i-- > 0;) {
        if (named[i]) seal(a, t, i);
      }
    }
  }
  return a.needSimple(e, t.cur);
}

// Forgets the unsealed sequence of name, when there is one: a new binding replaces it.
void dropUnsealed(ExecTask& t, std::string_view name) {
  for (std::size_t i = 0; i < t.unsealed.size(); ++i) {
    if (t.unsealed[i].name == name) {
      t.unsealed.erase(t.unsealed.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

// Binds name in the current environment; an unsealed sequence of that name is replaced.
void rebind(Analyzer& a, ExecTask& t, std::string_view name, Index value) {
  dropUnsealed(t, name);
  t.cur = a.envChild(t.cur, name, value);
}

// An assignment to an element of a local sequence, name[index] = value, made in the block's
// unsealed copy of it (made at the first such write); false for any other place, which
// assignPlace takes. Counts the step the read of the name would.
Out<bool> writeElement(Analyzer& a, ExecTask& t, ast::Expr place, Index value) {
  if (!a.evalInPlace) return false;
  auto* x = ast::As<ast::IndexExpr>(place);
  auto* root = x != nullptr ? ast::As<ast::Ident>(x->Subject) : nullptr;
  if (root == nullptr || !x->Index) return false;
  intern::Pool& pool = a.ctx->Pool;
  const auto boundSeq = [&]() -> const intern::SeqValue* {
    const std::optional<Index> bound = a.envLookup(t.cur, root->Name);
    return bound ? valueAs<intern::SeqValue>(pool, *bound) : nullptr;
  };
  if (unsealedOf(t, root->Name) == nullptr && boundSeq() == nullptr) return false;
  OSK_TAKE(const Index idx, evalIn(a, t, x->Index));  // may seal the sequence: look again
  UnsealedSeq* u = unsealedOf(t, root->Name);
  if (u == nullptr) {
    const intern::SeqValue* seq = boundSeq();
    if (seq == nullptr) return false;
    const std::span<const Index> elems = pool.SeqGet(seq->Elements);
    t.unsealed.push_back(UnsealedSeq{root->Name, std::vector<Index>(elems.begin(), elems.end())});
    u = &t.unsealed.back();
  }
  const std::optional<std::int64_t> n = a.intValue(idx);
  if (!n || *n < 0 || static_cast<std::uint64_t>(*n) >= u->elems.size()) return failedStep();
  if (a.sol->Tick()) return failedStep();
  u->elems[static_cast<std::size_t>(*n)] = value;
  return true;
}

// chooseBranch in the block's current environment, its conditions read by evalIn.
Out<ast::Block*> chooseBranchIn(Analyzer& a, ExecTask& t, ast::IfStmt* s) {
  for (;;) {
    OSK_TAKE(const Index c, evalIn(a, t, s->Cond));
    bool taken = false;
    if (!isBool(a.ctx->Pool, c, &taken)) return failedStep();
    if (taken) {
      if (s->Then == nullptr) return failedStep();
      return s->Then;
    }
    if (!s->Else) return static_cast<ast::Block*>(nullptr);
    if (auto* b = ast::As<ast::Block>(s->Else)) return b;
    auto* next = ast::As<ast::IfStmt>(s->Else);
    if (next == nullptr || next->Pattern) return failedStep();
    s = next;
  }
}

}  // namespace

Step Analyzer::execBlock(ast::Block* block, EnvID env) {
  const Key k{KindExec, questionNode(block, "execBlock"), {}, env};
  const sched::Scheduler::KeyState st = sol->Read(k.Sched());
  if (st.Poisoned()) return failedStep();
  if (st.Result()) return done(indexOf(*st.Result()));  // a propagation reads as its value
  const sched::KeyID id = sol->Emplace<ExecTask>(st.ID(), block, env);
  return Step::Blocked(id);
}

namespace {
// One statement of the top frame, at its pc. A statement that pushes a frame advances pc first,
// so it does not run again when that frame ends; one that stops leaves pc where it was.
StmtOutcome execStmt(Analyzer& a, ExecTask& t, ast::Stmt st);
// How many turns of the interpreter's loop pass between two charges of what it holds.
constexpr std::uint32_t kChargeEvery = 1024;
}  // namespace

Step Analyzer::solveExec(ExecTask& t) {
  if (!t.init) {
    t.stack.clear();
    t.pushStmts(t.block->Stmts.span());
    t.cur = t.env;
    t.init = true;
  }
  // A loop may run long within one resume: what it comes to hold is charged as it grows.
  std::uint32_t sinceCharge = 0;
  for (;;) {
    if (++sinceCharge == kChargeEvery && charging_ != nullptr) {
      sinceCharge = 0;
      charging_->Checkpoint();
    }
    Settled out = settled();
    if (t.stack.empty()) {
      if (!t.exiting) return failedStep();  // the statements ran out without a result
      bool pushed = false;
      while (t.deferNext >= 0) {
        const ExecTask::Defer& d = t.defers[static_cast<std::size_t>(t.deferNext--)];
        if (d.isCatch && !t.exitProp) continue;
        t.pushStmts(d.stmts);
        pushed = true;
        break;
      }
      if (pushed) continue;
      if (t.exitProp) return Step::Propagated(answerOf(t.exitVal));
      return done(t.exitVal);
    }
    ExecTask::Frame& f = t.stack.back();
    if (f.loop != nullptr) {
      ast::ForStmt* loop = f.loop;
      if (loop->Cond) {
        const Out<Index> c = evalIn(*this, t, loop->Cond);
        if (!c.Ok()) {
          out = c.Up();
        } else {
          bool go = false;
          if (!isBool(ctx->Pool, c.Value(), &go)) return failedStep();
          if (!go) {
            t.stack.pop_back();
            continue;
          }
        }
      }
      if (out.Ok()) {
        if (sol->Tick()) return failedStep();
        t.pushStmts(loop->Body->Stmts.span());
        continue;
      }
    } else if (f.forIn != nullptr) {
      ast::ForInStmt* loop = f.forIn;
      if (!f.iterStarted) {
        if (!loop->Iter) return failedStep();
        if (auto* r = ast::As<ast::RangeExpr>(loop->Iter)) {
          const Out<Index> lo = evalIn(*this, t, r->LHS);
          const Out<Index> hi = lo.Ok() ? evalIn(*this, t, r->RHS) : lo;
          if (!hi.Ok()) {
            out = hi.Up();
          } else {
            const auto l = intValue(lo.Value());
            const auto h = intValue(hi.Value());
            if (!l || !h) return failedStep();
            f.iterNext = *l;
            f.iterEnd = *h;
            f.iterIncl = r->Inclusive;
            f.iterStarted = true;
          }
        } else {
          const Out<Index> it = evalIn(*this, t, loop->Iter);
          if (!it.Ok()) {
            out = it.Up();
          } else {
            const auto* seq = valueAs<intern::SeqValue>(ctx->Pool, it.Value());
            if (seq == nullptr) return failedStep();
            f.seqElems = ctx->Pool.SeqGet(seq->Elements);
            f.iterNext = 0;
            f.iterEnd = static_cast<std::int64_t>(f.seqElems.size());
            f.iterStarted = true;
          }
        }
      }
      if (out.Ok()) {
        const bool over =
            f.iterSpent || (f.iterIncl ? f.iterNext > f.iterEnd : f.iterNext >= f.iterEnd);
        if (over) {
          t.stack.pop_back();
          continue;
        }
        const bool range = ast::As<ast::RangeExpr>(loop->Iter) != nullptr;
        const Index elem =
            range ? intVal(f.iterNext, i32()) : f.seqElems[static_cast<std::size_t>(f.iterNext)];
        rebind(*this, t, loop->Binding.Name, elem);
        if (f.iterNext == std::numeric_limits<std::int64_t>::max()) {
          f.iterSpent = true;  // no number follows the largest
        } else {
          ++f.iterNext;
        }
        if (sol->Tick()) return failedStep();
        t.pushStmts(loop->Body->Stmts.span());
        continue;
      }
    } else if (f.pc >= f.stmts.size()) {
      t.stack.pop_back();
      continue;
    } else {
      const Step st = execStmt(*this, t, f.stmts[f.pc]);
      if (st.Empty()) continue;
      out = Pending{st};
    }
    // A demand did not settle: a propagation ends the whole block with the error value; a
    // block or failure is handed back, and the statement runs again from its start.
    const Step s = out.Step();
    if (s.Status != sched::StatusPropagated) return s;
    t.exitWith(indexOf(s.Result), true);
  }
}

namespace {

// Binds the names a destructuring declaration's pattern reaches in its value: tuple elements of
// a sequence, struct fields by name, names and binders. Any other pattern, or a value of
// another shape, fails.
bool destructure(Analyzer& a, ast::Pattern p, Index v, Bindings& out) {
  const intern::Pool& pool = a.ctx->Pool;
  if (ast::As<ast::WildcardPattern>(p) != nullptr) return true;
  if (auto* n = ast::As<ast::NamePattern>(p)) {
    out.insert_or_assign(std::string(n->Name), v);
    return true;
  }
  if (auto* b = ast::As<ast::BindPattern>(p)) {
    out.insert_or_assign(std::string(b->Name), v);
    return true;
  }
  if (auto* tp = ast::As<ast::TuplePattern>(p)) {
    const auto* seq = valueAs<intern::SeqValue>(pool, v);
    if (seq == nullptr) return false;
    const auto elems = pool.SeqGet(seq->Elements);
    if (elems.size() != tp->Elems.size()) return false;
    for (std::size_t i = 0; i < elems.size(); ++i) {
      if (!destructure(a, tp->Elems[i], elems[i], out)) return false;
    }
    return true;
  }
  if (auto* sp = ast::As<ast::StructPattern>(p)) {
    const auto* sv = valueAs<intern::StructValue>(pool, v);
    if (sv == nullptr) return false;
    const auto fields = pool.SeqGet(sv->Fields);
    for (const ast::StructPatternField& pf : sp->Fields) {
      const int i = a.fieldIndex(sv->Type, pf.Field);
      if (i < 0 || static_cast<std::size_t>(i) >= fields.size()) return false;
      if (!pf.Binder) {
        out.insert_or_assign(std::string(pf.Field), fields[static_cast<std::size_t>(i)]);
      } else if (!destructure(a, pf.Binder, fields[static_cast<std::size_t>(i)], out)) {
        return false;
      }
    }
    return true;
  }
  return false;
}

// Matches one pattern of a switch arm against the subject: bindings when it matches, nullopt
// when it does not, a failed step where the choice fails (a pattern kind not matched at compile
// time, a name or call pattern where alternatives stand beside it).
Out<std::optional<Bindings>> matchPattern(Analyzer& a, ast::Pattern p, Index subject, EnvID env,
                                          bool alts, ExecTask* t) {
  using Match = std::optional<Bindings>;
  const intern::Pool& pool = a.ctx->Pool;
  // The enum view: the subject's variant and payload.
  const auto* ev = valueAs<intern::EnumValue>(pool, subject);
  if (ev != nullptr && valueAs<intern::EnumType>(pool, ev->Type) == nullptr) ev = nullptr;
  if (!p) return failedStep();
  if (auto* lp = ast::As<ast::LiteralPattern>(p)) {
    OSK_TAKE(const Index v, t != nullptr ? evalIn(a, *t, lp->Value) : a.needSimple(lp->Value, env));
    return v == subject ? Match(Bindings{}) : Match();
  }
  if (ast::As<ast::WildcardPattern>(p) != nullptr) return Match(Bindings{});
  if (auto* np = ast::As<ast::NamePattern>(p)) {
    if (ev != nullptr) {
      if (const int vi = a.variantIndex(ev->Type, np->Name); vi >= 0) {
        return vi == ev->Variant ? Match(Bindings{}) : Match();
      }
    }
    if (alts) return failedStep();
    Bindings b;
    b.insert_or_assign(std::string(np->Name), subject);
    return Match(std::move(b));
  }
  if (auto* cp = ast::As<ast::CallPattern>(p)) {
    if (ev == nullptr || alts) return failedStep();
    const int vi = a.variantIndex(ev->Type, cp->Name);
    if (vi < 0 || vi != ev->Variant) return Match();
    const std::span<const Index> payload = pool.SeqGet(ev->Payload);
    if (cp->Args.size() != payload.size()) return failedStep();
    Bindings b;
    for (std::size_t i = 0; i < payload.size(); ++i) {
      const ast::Pattern arg = cp->Args[i];
      const Index elem = payload[i];
      // A typed wildcard or binder whose type names a variant of the element's enum matches
      // that variant only.
      ast::Type typeName;
      if (auto* w = ast::As<ast::WildcardPattern>(arg)) typeName = w->Type;
      if (auto* bp = ast::As<ast::BindPattern>(arg)) typeName = bp->Type;
      if (auto* tn = ast::As<ast::Ident>(typeName)) {
        if (const auto* inner = valueAs<intern::EnumValue>(pool, elem);
            inner != nullptr && valueAs<intern::EnumType>(pool, inner->Type) != nullptr) {
          const int iv = a.variantIndex(inner->Type, tn->Name);
          if (iv >= 0 && iv != inner->Variant) return Match();
        }
      }
      if (auto* n = ast::As<ast::NamePattern>(arg)) {
        b.insert_or_assign(std::string(n->Name), elem);  // a later argument of one name wins
      } else if (auto* bp = ast::As<ast::BindPattern>(arg)) {
        b.insert_or_assign(std::string(bp->Name), elem);
      } else if (ast::As<ast::WildcardPattern>(arg) == nullptr) {
        return failedStep();
      }
    }
    return Match(std::move(b));
  }
  return failedStep();  // struct, tuple and type patterns, a binder at the top
}

StmtOutcome execStmt(Analyzer& a, ExecTask& t, ast::Stmt st) {
  intern::Pool& pool = a.ctx->Pool;
  auto advance = [&t] { ++t.stack.back().pc; };
  auto tick = [&a]() -> Settled {
    if (a.sol->Tick()) return failedStep();
    return settled();
  };
  switch (st ? st.kind() : ast::NodeKind::BadDecl) {
    case ast::NodeKind::ValueDecl: {
      auto* d = ast::As<ast::ValueDecl>(st);
      if (!d->Value) return failedStep();
      OSK_TAKE(const Index v, evalIn(a, t, d->Value));
      if (d->Pattern) {
        Bindings binds;
        if (!destructure(a, d->Pattern, v, binds)) return failedStep();
        for (const auto& [name, val] : binds) rebind(a, t, name, val);
      } else {
        rebind(a, t, d->Name, v);
      }
      if (Settled s = tick(); !s.Ok()) return s.Up();
      advance();
      return kWentOn;
    }
    case ast::NodeKind::AssignStmt: {
      auto* as = ast::As<ast::AssignStmt>(st);
      OSK_TAKE(const Index v, evalIn(a, t, as->RHS));
      OSK_TAKE(const bool written, writeElement(a, t, as->LHS, v));
      if (!written) {
        if (Settled s = a.assignPlace(t, as->LHS, v); !s.Ok()) return s.Up();
      }
      if (Settled s = tick(); !s.Ok()) return s.Up();
      advance();
      return kWentOn;
    }
    case ast::NodeKind::ExprStmt: {
      auto* es = ast::As<ast::ExprStmt>(st);
      OSK_TAKE(const Index v, evalIn(a, t, es->Expr));
      const ExecTask::Frame& f = t.stack.back();
      if (t.stack.size() == 1 && f.pc + 1 == f.stmts.size() && !t.exiting) {
        t.exitWith(v, false);  // the root frame's last expression is the block's value
        return kWentOn;
      }
      if (Settled s = tick(); !s.Ok()) return s.Up();
      advance();
      return kWentOn;
    }
    case ast::NodeKind::ReturnStmt: {
      auto* r = ast::As<ast::ReturnStmt>(st);
      if (!r->Value) return failedStep();
      OSK_TAKE(const Index v, evalIn(a, t, r->Value));
      t.exitWith(v, false);
      return kWentOn;
    }
    case ast::NodeKind::IfStmt: {
      auto* s = ast::As<ast::IfStmt>(st);
      if (!s->Pattern) {
        OSK_TAKE(ast::Block * chosen, chooseBranchIn(a, t, s));
        advance();
        if (chosen != nullptr) t.pushStmts(chosen->Stmts.span());
        return kWentOn;
      }
      // A pattern-binding if: the pattern is matched like a switch arm without alternatives; a
      // match binds its names and the condition, when there is one, decides in their presence;
      // otherwise the else branch runs.
      OSK_TAKE(const Index subject, evalIn(a, t, s->Subject));
      OSK_TAKE(const std::optional<Bindings> binds,
               matchPattern(a, s->Pattern, subject, t.cur, false, &t));
      if (binds.has_value()) sealMentioned(a, t, s->Cond.get());  // read in the inner bindings
      EnvID inner = t.cur;
      bool taken = binds.has_value();
      if (taken) {
        for (const auto& [name, val] : *binds) inner = a.envChild(inner, name, val);
        if (s->Cond) {
          OSK_TAKE(const Index c, a.needSimple(s->Cond, inner));
          if (!isBool(pool, c, &taken)) return failedStep();
        }
      }
      advance();
      if (taken) {
        if (s->Then == nullptr) return failedStep();
        for (const auto& [name, val] : *binds) dropUnsealed(t, name);
        t.cur = inner;
        t.pushStmts(s->Then->Stmts.span());
      } else if (s->Else) {
        t.pushStmts(bodyStmts(s->Else));  // a block, or an else-if run as one statement
      }
      return kWentOn;
    }
    case ast::NodeKind::SwitchStmt: {
      auto* sw = ast::As<ast::SwitchStmt>(st);
      OSK_TAKE(const Index subject, evalIn(a, t, sw->Subject));
      OSK_TAKE(ArmChoice arm, a.chooseArm(sw, subject, t.cur, &t));
      advance();
      for (const auto& [name, val] : arm.binds) rebind(a, t, name, val);
      if (!arm.body) return kWentOn;
      for (const ast::Arm& chosen : sw->Arms) {
        // The list must stay valid: it is the arm's own body field, not the copy chosen holds.
        if (chosen.Body == arm.body) {
          t.pushStmts(bodyStmts(chosen.Body));
          break;
        }
      }
      return kWentOn;
    }
    case ast::NodeKind::BlockStmt: {
      auto* b = ast::As<ast::BlockStmt>(st);
      if (b->Body == nullptr) return failedStep();
      advance();
      t.stack.push_back(ExecTask::Frame{.stmts = b->Body->Stmts.span(), .block = b});
      return kWentOn;
    }
    case ast::NodeKind::ForStmt: {
      auto* loop = ast::As<ast::ForStmt>(st);
      if (loop->Body == nullptr) return failedStep();
      advance();
      t.stack.push_back(ExecTask::Frame{.loop = loop});
      return kWentOn;
    }
    case ast::NodeKind::ForInStmt: {
      auto* loop = ast::As<ast::ForInStmt>(st);
      if (loop->Body == nullptr) return failedStep();
      advance();
      t.stack.push_back(ExecTask::Frame{.forIn = loop});
      return kWentOn;
    }
    case ast::NodeKind::BreakStmt: {
      auto* b = ast::As<ast::BreakStmt>(st);
      if (b->Value) return failedStep();  // a valued break yields from a value block
      if (!a.execLoopJump(t, b->Label, true)) return failedStep();
      return kWentOn;
    }
    case ast::NodeKind::ContinueStmt: {
      if (!a.execLoopJump(t, ast::As<ast::ContinueStmt>(st)->Label, false)) return failedStep();
      return kWentOn;
    }
    case ast::NodeKind::DeferStmt: {
      auto* d = ast::As<ast::DeferStmt>(st);
      if (!d->Body) return failedStep();
      t.defers.push_back(ExecTask::Defer{bodyStmts(d->Body), false});
      advance();
      return kWentOn;
    }
    case ast::NodeKind::RecoverStmt:
      advance();  // its body does not run
      return kWentOn;
    default:
      return failedStep();  // a panic, a block standing as a statement, no statement
  }
}

}  // namespace

bool Analyzer::execLoopJump(ExecTask& t, std::string_view label, bool isBreak) {
  for (std::size_t i = t.stack.size(); i-- > 0;) {
    const ExecTask::Frame& f = t.stack[i];
    bool target = false;
    if (f.block != nullptr) {
      target = isBreak && (label.empty() || label == f.block->Label);
    } else if (f.loop != nullptr) {
      target = label.empty() || label == f.loop->Label;
    } else if (f.forIn != nullptr) {
      target = label.empty() || label == f.forIn->Label;
    }
    if (!target) continue;
    t.stack.resize(isBreak ? i : i + 1);
    return true;
  }
  return false;
}

Settled Analyzer::assignPlace(ExecTask& t, ast::Expr place, Index value) {
  intern::Pool& pool = ctx->Pool;
  // The place is rebuilt from the inside out; each level gives its subject a new value.
  for (;;) {
    if (auto* id = ast::As<ast::Ident>(place)) {
      if (!envLookup(t.cur, id->Name)) return failedStep();  // only what the block bound
      rebind(*this, t, id->Name, value);
      return settled();
    }
    if (auto* x = ast::As<ast::IndexExpr>(place)) {
      OSK_TAKE(const Index subject, evalIn(*this, t, x->Subject));
      const auto* seq = valueAs<intern::SeqValue>(pool, subject);
      if (seq == nullptr) return failedStep();
      OSK_TAKE(const Index idx, evalIn(*this, t, x->Index));
      const auto n = intValue(idx);
      const auto elems = pool.SeqGet(seq->Elements);
      if (!n || *n < 0 || static_cast<std::uint64_t>(*n) >= elems.size()) return failedStep();
      std::vector<Index> next(elems.begin(), elems.end());
      next[static_cast<std::size_t>(*n)] = value;
      value = pool.Intern(intern::SeqValue{pool.SeqIntern(next)});
      place = x->Subject;
      continue;
    }
    if (auto* f = ast::As<ast::FieldExpr>(place)) {
      OSK_TAKE(const Index subject, evalIn(*this, t, f->Subject));
      const auto* sv = valueAs<intern::StructValue>(pool, subject);
      if (sv == nullptr || valueAs<intern::StructType>(pool, sv->Type) == nullptr)
        return failedStep();
      const int pos = fieldIndex(sv->Type, f->Name);
      const auto fields = pool.SeqGet(sv->Fields);
      if (pos < 0 || static_cast<std::size_t>(pos) >= fields.size()) return failedStep();
      std::vector<Index> next(fields.begin(), fields.end());
      next[static_cast<std::size_t>(pos)] = value;
      value = pool.Intern(intern::StructValue{sv->Type, pool.SeqIntern(next)});
      place = f->Subject;
      continue;
    }
    return failedStep();
  }
}

EnvID Analyzer::envChild(EnvID e, std::string_view name, Index value) {
  return envs.Child(e, name, value);  // interned bindings never change: extends a copy
}

Out<ast::Block*> Analyzer::chooseBranch(ast::IfStmt* s, EnvID env) {
  // A chain of else-ifs is folded here, one link after the other.
  for (;;) {
    OSK_TAKE(const Index c, needSimple(s->Cond, env));
    bool taken = false;
    if (!isBool(ctx->Pool, c, &taken)) return failedStep();
    if (taken) {
      if (s->Then == nullptr) return failedStep();
      return s->Then;
    }
    if (!s->Else) return static_cast<ast::Block*>(nullptr);
    if (auto* b = ast::As<ast::Block>(s->Else)) return b;
    auto* next = ast::As<ast::IfStmt>(s->Else);
    if (next == nullptr || next->Pattern) return failedStep();
    s = next;
  }
}

Out<ArmChoice> Analyzer::chooseArm(ast::SwitchStmt* s, Index subject, EnvID env, ExecTask* task) {
  for (ast::Arm& arm : s->Arms) {
    const bool alts = !arm.Alts.empty();
    for (ast::Pattern p : ast::Patterns(&arm)) {
      OSK_TAKE(std::optional<Bindings> m, matchPattern(*this, p, subject, env, alts, task));
      if (m) return ArmChoice{arm.Body, std::move(*m)};
    }
  }
  const auto* ev = valueAs<intern::EnumValue>(ctx->Pool, subject);
  if (ev != nullptr && valueAs<intern::EnumType>(ctx->Pool, ev->Type) != nullptr) {
    return failedStep();  // an enum value that no arm matches
  }
  return ArmChoice{};  // nothing runs
}

}  // namespace osk::solver
