// Inlining, the last step of the pass: a direct call of a small straight-line function, or of
// one marked for inlining, becomes a copy of the callee's body spliced into the caller, with the
// callee's slots and labels renumbered into the caller's and every return turned into a write
// of the result and a branch out of the copy.
#include <unordered_set>
#include <utility>
#include <vector>

#include "transform/intern/layout.h"
#include "transform/lower/inline_impl.h"

namespace osk::lower {
namespace {

// Devirtualised calls spliced inside copies of spliced bodies nest at most this deep: a closure
// code that calls itself through a capture-free closure literal would otherwise never end.
constexpr int kMaxSpliceDepth = 8;
// The node budget of the pass, and what a budget below 1 stands for.
constexpr std::int64_t kDefaultBudget = 12;

// A node of n's kind owned by `to`, with n's type, source and fields; its children are still
// n's.
lir::Node* shallowCopy(lir::Fn& to, const lir::Node* n) {
  switch (n->kind) {
#define NODE(Name)                                                     \
  case lir::NodeKind::Name: {                                          \
    [[maybe_unused]] const auto* s = static_cast<const lir::Name*>(n); \
    auto* d = to.New<lir::Name>(n->Ty, n->SrcID);
#define END_NODE \
  return d;      \
  }
#define VALUE(T, N) d->N = s->N;
#define STRING(N) d->N = s->N;
#define STRINGS(N) d->N = s->N;
#define CHILD(N) d->N = s->N;
#define OPT(N) d->N = s->N;
#define LIST(N) d->N = s->N;
#define ARMS(N) d->N = s->N;
#define PAIRS(N) d->N = s->N;
#include "transform/lir/nodes.def"
  }
  return const_cast<lir::Node*>(n);
}

// Calls push on each present child field of n in the order rewrite takes them: a switch's arm
// bodies before its subject, an indirect call's arguments before its callee.
template <class F>
void rewriteOrder(lir::Node* n, F&& push) {
  auto maybe = [&](lir::Node*& c) {
    if (c != nullptr) push(c);
  };
  if (auto* sw = lir::As<lir::Switch>(n)) {
    for (lir::SwitchArm& a : sw->Arms) maybe(a.Body);
    maybe(sw->Subject);
    maybe(sw->Default);
  } else if (auto* ci = lir::As<lir::CallIndirect>(n)) {
    for (lir::Node*& a : ci->Args) maybe(a);
    maybe(ci->Callee);
  } else {
    eachChild(n, push);
  }
}

std::int64_t labelOf(const lir::Node* n) {
  switch (n->kind) {
    case lir::NodeKind::Block:
      return static_cast<std::int64_t>(lir::As<lir::Block>(n)->Label);
    case lir::NodeKind::Loop:
      return static_cast<std::int64_t>(lir::As<lir::Loop>(n)->Label);
    case lir::NodeKind::Br:
      return static_cast<std::int64_t>(lir::As<lir::Br>(n)->Label);
    case lir::NodeKind::BrIf:
      return static_cast<std::int64_t>(lir::As<lir::BrIf>(n)->Label);
    default:
      return 0;
  }
}

bool returnsValue(lir::Node* body) {
  bool found = false;
  preorder(body, [&](lir::Node* n) {
    if (const auto* r = lir::As<lir::Return>(n); r != nullptr && r->Value != nullptr) {
      found = true;
    }
    return !found;
  });
  return found;
}

// returnsValue of the candidate's body, found once per round: splices never add a return.
bool returnsValueOf(const candidate& c) {
  if (c.returnsValue < 0) c.returnsValue = returnsValue(c.fn->Body) ? 1 : 0;
  return c.returnsValue != 0;
}

// The copy of one callee body in the caller's slot and label spaces.
struct cloner {
  lir::Fn& to;
  std::vector<SlotID> slotMap;  // by callee slot
  std::unordered_map<std::int64_t, LabelID> labelMap;
  LabelID exit{};
  SlotID result{};
  bool keepResult = false;
  SlotID discard{};
  bool storeDiscarded = false;
  Index unit{};
  ast::NodeID src = 0;

  SlotID mapSlot(SlotID s) const {
    const auto i = static_cast<std::size_t>(s);
    return i < slotMap.size() ? slotMap[i] : s;
  }
  LabelID mapLab(LabelID l) const {
    const auto it = labelMap.find(static_cast<std::int64_t>(l));
    return it == labelMap.end() ? l : it->second;
  }

  lir::Node* clone(const lir::Node* n) {
    if (n == nullptr) return nullptr;
    if (const auto* r = lir::As<lir::Return>(n)) {
      lir::Node* v = clone(r->Value);
      auto* br = to.New<lir::Br>(unit, src);
      br->Label = exit;
      if (v == nullptr || !(keepResult || storeDiscarded)) return br;
      lir::Node* write = nullptr;
      if (keepResult) {
        auto* set = to.New<lir::Set>(unit, src);
        set->Slot = result;
        set->Value = v;
        write = set;
      } else {
        auto* let = to.New<lir::Let>(unit, src);
        let->Slot = discard;
        let->Init = v;
        write = let;
      }
      auto* b = to.New<lir::Block>(unit, src);
      b->Stmts = {write, br};
      return b;
    }
    lir::Node* d = shallowCopy(to, n);
    switch (d->kind) {
      case lir::NodeKind::Let:
        lir::As<lir::Let>(d)->Slot = mapSlot(lir::As<lir::Let>(d)->Slot);
        break;
      case lir::NodeKind::Set:
        lir::As<lir::Set>(d)->Slot = mapSlot(lir::As<lir::Set>(d)->Slot);
        break;
      case lir::NodeKind::Get:
        lir::As<lir::Get>(d)->Slot = mapSlot(lir::As<lir::Get>(d)->Slot);
        break;
      case lir::NodeKind::Recover:
        lir::As<lir::Recover>(d)->Slot = mapSlot(lir::As<lir::Recover>(d)->Slot);
        break;
      case lir::NodeKind::Block:
        lir::As<lir::Block>(d)->Label = mapLab(lir::As<lir::Block>(d)->Label);
        break;
      case lir::NodeKind::Loop:
        lir::As<lir::Loop>(d)->Label = mapLab(lir::As<lir::Loop>(d)->Label);
        break;
      case lir::NodeKind::Br:
        lir::As<lir::Br>(d)->Label = mapLab(lir::As<lir::Br>(d)->Label);
        break;
      case lir::NodeKind::BrIf:
        lir::As<lir::BrIf>(d)->Label = mapLab(lir::As<lir::BrIf>(d)->Label);
        break;
      default:
        break;
    }
    eachChild(d, [&](lir::Node*& c) { c = clone(c); });
    return d;
  }
};

// The greatest label of the body.
std::int64_t maxLabel(lir::Node* body) {
  std::int64_t out = 0;
  preorder(body, [&](lir::Node* n) {
    LabelID l = lir::kNoLabel;
    switch (n->kind) {
      case lir::NodeKind::Block:
        l = lir::As<lir::Block>(n)->Label;
        break;
      case lir::NodeKind::Loop:
        l = lir::As<lir::Loop>(n)->Label;
        break;
      case lir::NodeKind::Br:
        l = lir::As<lir::Br>(n)->Label;
        break;
      case lir::NodeKind::BrIf:
        l = lir::As<lir::BrIf>(n)->Label;
        break;
      default:
        break;
    }
    out = std::max(out, static_cast<std::int64_t>(l));
    return true;
  });
  return out;
}

bool inlineRound(transform::Context& ctx, const std::unordered_set<std::string>& marked,
                 std::int64_t budget) {
  fnTable& table = *ctx.LIR;
  candidateTable cands;
  // The functions with a body, in name order, from the same walk of the table: a round adds
  // no function, and a walk of the table visits every node of a large tree.
  std::vector<std::pair<std::string_view, lir::Fn*>> order;
  order.reserve(table.size());
  for (const auto& [name, p] : table) {
    auto* fn = dynamic_cast<lir::Fn*>(p.get());
    if (eligibleInlineBudget(fn, marked.contains(name), &ctx.Pool, budget)) {
      cands.emplace(name, candidate{fn});
    }
    if (fn != nullptr && fn->Body != nullptr) order.emplace_back(name, fn);
  }
  if (cands.empty()) return false;
  targetFilter filter;
  for (const auto& [name, c] : cands) filter.add(name);
  const Index unit = ctx.Pool.Intern(intern::TupleType{SeqIndex{}});
  const bool aggressive = budget >= kAggressiveBudget;
  for (const auto& [name, fn] : order) {
    inlineEnv env;
    env.function = fn;
    env.candidates = &cands;
    env.filter = &filter;
    env.ownName = name;
    env.pool = &ctx.Pool;
    env.unit = unit;
    env.aggressive = aggressive;
    env.functions = &table;
    if (aggressive) {
      // A call made for it names a candidate, or it made an indirect call (reachable or not:
      // a rewrite that replaces nothing leaves the body as it was).
      const bool may = fn->Made(lir::NodeKind::CallIndirect) ||
                       std::any_of(fn->Calls().begin(), fn->Calls().end(), [&](lir::Call* c) {
                         return !c->CABI && c->Target != name && cands.contains(c->Target);
                       });
      if (!may) continue;
      env.inits = slotInits(*fn);
      env.rewrite(fn->Body);
    } else {
      // Only a call that splices changes the body, and whether one does depends on the call
      // alone.
      env.rewriteSites();
    }
  }
  return true;
}

}  // namespace

namespace {

// The outline's walk, in the order rewrite takes the nodes. It recurses: an IR body nests no
// deeper than the syntax its producer recursed over, and each level here costs far less stack.
struct outliner {
  lir::Fn::Outline& o;
  std::int64_t nodes = 0;
  std::uint64_t kinds = 0;
  std::int64_t greatestLabel = 0;

  void visit(lir::Node*& at) {
    lir::Node* n = at;
    ++nodes;
    kinds |= std::uint64_t{1} << static_cast<unsigned>(n->kind);
    const auto each = [this](lir::Node*& c) { visit(c); };
    switch (n->kind) {
      case lir::NodeKind::Call: {
        const std::size_t call = o.calls.size();
        o.calls.push_back(
            lir::Fn::Outline::call{&at, 0, targetHash(lir::As<lir::Call>(n)->Target)});
        eachChild(n, each);
        o.calls[call].below = o.calls.size() - call - 1;
        return;
      }
      case lir::NodeKind::Switch:
      case lir::NodeKind::CallIndirect:
        rewriteOrder(n, each);
        return;
      case lir::NodeKind::Block:
      case lir::NodeKind::Loop:
      case lir::NodeKind::Br:
      case lir::NodeKind::BrIf:
        greatestLabel = std::max(greatestLabel, labelOf(n));
        break;
      default:
        break;
    }
    eachChild(n, each);
  }
};

}  // namespace

std::uint32_t targetHash(std::string_view target) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (const char c : target) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

void outlineBody(lir::Fn& fn) {
  lir::Fn::Outline& o = fn.outline;
  o = lir::Fn::Outline{};
  o.body = fn.Body;
  o.made = fn.NodeCount();
  if (fn.Body == nullptr) return;
  lir::Node* root = fn.Body;
  o.calls.reserve(fn.Calls().size());  // the reachable calls are among those made
  outliner w{o};
  w.visit(root);
  o.nodes = w.nodes;
  o.kinds = w.kinds;
  o.greatestLabel = w.greatestLabel;
}

bool eligibleInlineBudget(const lir::Fn* fn, bool marked, const intern::Pool* pool,
                          std::int64_t budget) {
  if (fn == nullptr || fn->Body == nullptr || fn->DeferSites > 0 || fn->HasLoopDefer) return false;
  // The kinds of node the body holds and their count: from the outline, else from a walk that
  // stops once the answer is no.
  std::uint64_t kinds = 0;
  std::int64_t count = 0;
  auto has = [&](lir::NodeKind k) { return (kinds >> static_cast<unsigned>(k) & 1) != 0; };
  auto refusedNow = [&] {
    return has(lir::NodeKind::Call) || has(lir::NodeKind::Loop) ||
           has(lir::NodeKind::DeferRegister) || has(lir::NodeKind::DeferRunAll) ||
           has(lir::NodeKind::Recover) || (!marked && count > budget);
  };
  if (fn->Outlined()) {
    kinds = fn->outline.kinds;
    count = fn->outline.nodes;
  } else {
    preorder(fn->Body, [&](lir::Node* n) {
      ++count;
      kinds |= std::uint64_t{1} << static_cast<unsigned>(n->kind);
      return !refusedNow();
    });
  }
  const bool refused = refusedNow();
  const bool indirect = has(lir::NodeKind::CallIndirect);
  const bool panics = has(lir::NodeKind::Panic);
  if (refused || count == 0) return false;
  if (indirect && budget < kAggressiveBudget) return false;
  if (marked) return true;
  if (panics) return false;
  if (pool == nullptr) return true;
  if (isAggregateShape(*pool, fn->Result)) return false;
  if (!nonZero(fn->Result) || static_cast<std::uint32_t>(fn->Result) > pool->Len()) return true;
  const intern::Value& r = pool->Get(fn->Result);
  return !r.Is<intern::FnType>() && !r.Is<intern::ClosureType>();
}

lir::Node* inlineEnv::rewrite(lir::Node* n) {
  if (n == nullptr) return nullptr;
  switch (n->kind) {
    case lir::NodeKind::Call: {
      auto* c = lir::As<lir::Call>(n);
      if (const candidate* callee = spliceTarget(*c)) return spliceCallee(c, *callee->fn);
      return rewriteCallArgs(c);
    }
    case lir::NodeKind::CallIndirect: {
      auto* ci = lir::As<lir::CallIndirect>(n);
      if (aggressive && spliceDepth < kMaxSpliceDepth) {
        if (const std::optional<std::string> code = devirtTarget(*ci)) {
          if (lir::Call* c = devirtCall(ci, *code)) return rewrite(c);
        }
        if (lir::Call* c = devirtDispatch(ci)) return rewrite(c);
      }
      for (lir::Node*& a : ci->Args) a = rewrite(a);
      ci->Callee = rewrite(ci->Callee);
      return ci;
    }
    case lir::NodeKind::Switch: {
      auto* sw = lir::As<lir::Switch>(n);
      for (lir::SwitchArm& a : sw->Arms) a.Body = rewrite(a.Body);
      sw->Subject = rewrite(sw->Subject);
      sw->Default = rewrite(sw->Default);
      return sw;
    }
    default:
      eachChild(n, [&](lir::Node*& c) {
        // Most children come back unchanged: their memory is left clean.
        if (lir::Node* r = rewrite(c); r != c) c = r;
      });
      return n;
  }
}

const candidate* inlineEnv::spliceTarget(const lir::Call& c) const {
  if (c.CABI || c.Target.empty() || c.Target == ownName) return nullptr;
  const auto it = candidates->find(c.Target);
  if (it == candidates->end() || !spliceBindsArgs(c, *it->second.fn)) return nullptr;
  // A call whose value is used gets it from a return; a callee that returns none leaves such a
  // call alone.
  if (!c.Discarded && !intern::IsUnit(pool, c.Ty) && !returnsValueOf(it->second)) return nullptr;
  return &it->second;
}

void inlineEnv::rewriteSites() {
  if (!function->Outlined()) outlineBody(*function);
  const std::vector<lir::Fn::Outline::call>& calls = function->outline.calls;
  std::vector<lir::Node**> sites;
  for (std::size_t i = 0; i < calls.size();) {
    if ((filter != nullptr && !filter->mayHold(calls[i].target)) ||
        spliceTarget(*lir::As<lir::Call>(*calls[i].at)) == nullptr) {
      ++i;
      continue;
    }
    // The calls below it are its rewrite's.
    sites.push_back(calls[i].at);
    i += 1 + calls[i].below;
  }
  if (sites.empty()) return;
  nextLabel = function->outline.greatestLabel + 1;
  for (lir::Node** at : sites) *at = rewrite(*at);
}

LabelID inlineEnv::allocLab() {
  if (nextLabel == 0) nextLabel = maxLabel(function->Body) + 1;
  return LabelID{nextLabel++};
}

lir::Node* inlineEnv::rewriteCallArgs(lir::Call* c) {
  for (lir::Node*& a : c->Args) a = rewrite(a);
  return c;
}

bool inlineEnv::fnValueErasure(Index t, Index a) const {
  if (!nonZero(t) || !nonZero(a)) return false;
  const auto* c = pool->Get(a).As<intern::ClosureType>();
  return c != nullptr && pool->Get(t).Is<intern::FnType>() && c->Sig == t;
}

bool inlineEnv::layoutBoundShape(Index t) const {
  if (!nonZero(t)) return true;
  if (static_cast<std::uint32_t>(t) > pool->Len()) return false;
  const intern::Value& v = pool->Get(t);
  switch (v.Kind()) {
    case intern::ValueKind::CUnionType:
    case intern::ValueKind::FnType:
    case intern::ValueKind::ClosureType:
    case intern::ValueKind::StructType:
    case intern::ValueKind::ArrayType:
    case intern::ValueKind::InterfaceType:
      return true;
    case intern::ValueKind::TupleType:
      return !pool->SeqGet(v.As<intern::TupleType>()->Elems).empty();
    case intern::ValueKind::UnionType:
      return !intern::SingletonUnion(*pool, *v.As<intern::UnionType>());
    case intern::ValueKind::EnumType:
      for (const intern::VariantEntry& e : v.As<intern::EnumType>()->Variants) {
        if (!e.Payload.empty()) return true;
      }
      return false;
    default:
      return false;
  }
}

bool inlineEnv::spliceBindsArgs(const lir::Call& c, const lir::Fn& callee) const {
  for (std::size_t i = 0; i < callee.Params.size(); ++i) {
    const auto p = static_cast<std::size_t>(callee.Params[i]);
    // Every parameter slot is bound by a Let of the splice, argument or not.
    if (p >= callee.Slots.size()) return false;
    if (i >= c.Args.size() || c.Args[i] == nullptr) continue;
    const Index t = callee.Slots[p].Type;
    const Index a = c.Args[i]->Ty;
    if (a != t && !fnValueErasure(t, a) && (layoutBoundShape(t) || layoutBoundShape(a))) {
      return false;
    }
  }
  return true;
}

lir::Node* inlineEnv::spliceCallee(lir::Call* c, const lir::Fn& callee) {
  const ast::NodeID s = c->SrcID;
  lir::Fn& f = *function;
  cloner cl{f};
  cl.unit = unit;
  cl.src = s;
  const std::size_t base = f.Slots.size();
  // The callee's slots, and a result or discard slot.
  f.Slots.reserve(base + callee.Slots.size() + 1);
  cl.slotMap.reserve(callee.Slots.size());
  for (std::size_t i = 0; i < callee.Slots.size(); ++i) {
    cl.slotMap.push_back(SlotID{static_cast<std::int64_t>(base + i)});
    f.Slots.push_back(callee.Slots[i]);
  }
  bool valued = false;
  preorder(callee.Body, [&](lir::Node* n) {
    LabelID l = lir::kNoLabel;
    if (const auto* b = lir::As<lir::Block>(n)) l = b->Label;
    if (const auto* lp = lir::As<lir::Loop>(n)) l = lp->Label;
    if (l != lir::kNoLabel && !cl.labelMap.contains(static_cast<std::int64_t>(l))) {
      cl.labelMap.emplace(static_cast<std::int64_t>(l), allocLab());
    }
    if (const auto* r = lir::As<lir::Return>(n); r != nullptr && r->Value != nullptr) {
      valued = true;
    }
    return true;
  });
  cl.exit = allocLab();
  auto addSlot = [&](Index ty) {
    f.Slots.push_back(lir::SlotInfo{"", ty});
    return SlotID{static_cast<std::int64_t>(f.Slots.size() - 1)};
  };
  if (valued && !c->Discarded) {
    cl.result = addSlot(callee.Result);
    cl.keepResult = true;
  } else if (valued) {
    cl.discard = addSlot(callee.Result);
    cl.storeDiscarded = true;
  }

  auto* out = f.New<lir::Block>(cl.keepResult ? c->Ty : unit, s);
  lir::NodeList& stmts = out->Stmts;
  stmts.reserve(callee.Params.size() + 2);
  for (std::size_t i = 0; i < callee.Params.size(); ++i) {
    auto* let = f.New<lir::Let>(unit, s);
    let->Slot = cl.mapSlot(callee.Params[i]);
    if (i < c->Args.size()) let->Init = rewrite(c->Args[i]);
    stmts.push_back(let);
  }
  auto* exit = f.New<lir::Block>(unit, s);
  exit->Label = cl.exit;
  // Outside aggressive mode a candidate holds no call at all: its copy has nothing to rewrite.
  lir::Node* copy = cl.clone(callee.Body);
  if (aggressive) {
    ++spliceDepth;
    copy = rewrite(copy);
    --spliceDepth;
  }
  exit->Stmts.push_back(copy);
  stmts.push_back(exit);
  if (cl.keepResult) {
    auto* g = f.New<lir::Get>(c->Ty, s);
    g->Slot = cl.result;
    stmts.push_back(g);
  }
  return out;
}

void ApplyInlining(transform::Context* ctx, const module::RuntimeModule* mod, std::int64_t budget) {
  if (ctx == nullptr || !ctx->LIR || ctx->LIR->empty()) return;
  std::unordered_set<std::string> marked;
  if (mod != nullptr) {
    for (const module::Func& f : mod->Funcs) {
      if (f.Decl != nullptr && !f.EmitName.empty() &&
          ctx->InlineNames.contains(std::string(f.Decl->Name))) {
        marked.insert(f.EmitName);
      }
    }
  } else {
    for (const auto& [name, fn] : *ctx->LIR) {
      if (ctx->InlineNames.contains(name)) marked.insert(name);
    }
  }
  if (budget < 1) budget = kDefaultBudget;
  const int rounds = budget >= kAggressiveBudget || !marked.empty() ? 3 : 1;
  for (int r = 0; r < rounds; ++r) {
    if (!inlineRound(*ctx, marked, budget)) break;
  }
}

}  // namespace osk::lower
