// Overload selection: functions and methods chosen by argument types, with the error-channel
// tie-break and AmbiguousCall.
//
// The free functions of one name are many in generated code, and every call of the name selects
// among all of them. Selection among them first demands the overload set of the name (every
// parameter type of every one of them, resolved together under one key), then finds the
// candidates that match the argument types exactly through an index of their parameter types;
// only when none matches exactly does it check every candidate one by one. The call reads the
// overload set's key, which read every parameter type, so an edit that changes any of them
// reaches the call as it would had the call read them itself.
#include <algorithm>
#include <string>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/dispatch_impl.h"

namespace osk::solver {

namespace {

// Below this many candidates checking each one costs no more than the index.
constexpr std::size_t kIndexedFrom = 8;

enum class Fit : std::uint8_t { Skipped, Rejected, Exact, Convertible };

// A candidate that takes the call, with its signature: per parameter, its resolved type, else
// the argument's type, else 0.
struct Cand {
  ast::ArrowExpr* arrow = nullptr;
  std::vector<Index> sig;
};

struct Match {
  Fit fit = Fit::Skipped;
  std::vector<Index> sig;
};

bool isBlocked(const sched::Step& s) { return s.Status == sched::StatusBlocked; }

// How one candidate takes the argument types: skipped when the argument count does not fit its
// known parameters, rejected, or matched exactly or by conversion. Blocks while a parameter
// type is being resolved.
Out<Match> matchCandidate(Analyzer& a, ast::ArrowExpr* cand, std::span<const Index> argTypes,
                          EnvID env) {
  const auto params = static_cast<std::int64_t>(cand->Params.size());
  const std::int64_t known = Analyzer::leadingKnownCount(cand);
  // The known parameters the call supplies explicitly, as its leading arguments.
  const std::int64_t explicitKnown = static_cast<std::int64_t>(argTypes.size()) + known - params;
  if (explicitKnown < 0 || explicitKnown > known) return Match{};
  Match m{Fit::Exact, {}};
  m.sig.reserve(cand->Params.size());
  for (std::int64_t i = 0; i < params; ++i) {
    const ast::Param& p = cand->Params[i];
    Index declared{};
    if (p.Type) {
      Out<Index> r = a.needResolveType(p.Type, env);
      if (r.Ok()) {
        declared = r.Value();
      } else if (isBlocked(r.Step())) {
        return r.Up();
      }  // a failed resolution counts as no type
    }
    const std::int64_t arg = i < explicitKnown ? i : (i < known ? -1 : i + explicitKnown - known);
    if (arg < 0) {  // a known parameter left to inference
      m.sig.push_back(declared);
      continue;
    }
    const Index argType = argTypes[arg];
    if (i < known && Analyzer::isTypeParam(p)) {
      if (argType != Index{}) {
        const auto* prim = a.ctx->Pool.Get(argType).As<intern::PrimitiveType>();
        if (prim == nullptr || prim->Kind != intern::PrimType) return Match{Fit::Rejected, {}};
      }
      m.sig.push_back(declared);
      continue;
    }
    if (declared == Index{}) {
      m.sig.push_back(argType);
      continue;
    }
    m.sig.push_back(declared);
    if (argType == declared) continue;
    if (argType == Index{} || a.assignable(argType, declared)) {
      m.fit = Fit::Convertible;
      continue;
    }
    return Match{Fit::Rejected, {}};
  }
  return m;
}

std::string overloadKey(std::string_view name, std::int64_t argc, EnvID env) {
  std::string k(name);
  k.push_back('\0');
  k += std::to_string(argc);
  k.push_back('\0');
  k += std::to_string(static_cast<std::uint32_t>(env));
  return k;
}

}  // namespace

// The overload set of a name.

Settled Analyzer::needOverloadSet(std::string_view name, EnvID env) {
  const LookupIndex& ix = lookupIndex();
  const std::span<ast::ValueDecl* const> fns = ix.freeFns.Find(name);
  if (fns.empty()) return settled();
  ast::ValueDecl* first = fns.front();
  const Key k{KindOverloads, questionNode(first, "needOverloadSet"), {}, env};
  const sched::Scheduler::KeyState st = sol->Read(k.Sched());
  if (st.Poisoned()) return failedStep();
  if (st.Done()) return settled();
  const sched::KeyID id = sol->Emplace<OverloadSetTask>(st.ID(), first, env);
  return up(Step::Blocked(id));
}

Step Analyzer::solveOverloadSet(ast::ValueDecl* first, EnvID env) {
  recordDeclSetRead();
  const LookupIndex& ix = lookupIndex();
  const std::span<ast::ValueDecl* const> fns = ix.freeFns.Find(first->Name);
  if (fns.empty()) return Step::Done(sched::Answer{});
  // Every resolution is demanded before waiting on one, so they run side by side.
  std::optional<Step> blocked;
  for (ast::ValueDecl* d : fns) {
    for (const ast::Param& p : ast::As<ast::ArrowExpr>(d->Value)->Params) {
      if (!p.Type) continue;
      Out<Index> r = needResolveType(p.Type, env);
      if (!r.Ok() && isBlocked(r.Step()) && !blocked) blocked = r.Step();
    }
  }
  if (blocked) return *blocked;
  return Step::Done(sched::Answer{});  // the answer is the parameter types' own keys
}

namespace {

// The resolved type of type syntax in env when its key finished with one; records no read (the
// caller read the overload set, which read this key).
std::optional<Index> finishedResolution(sched::Scheduler& s, ast::Type t, EnvID env) {
  if (t->NodeID() == 0) return std::nullopt;
  const sched::KeyID id = s.Find(Key{KindResolvedType, t->NodeID(), {}, env}.Sched());
  if (id == sched::kNoKey || !s.Done(id) || s.PoisonedID(id)) return std::nullopt;
  const std::optional<sched::Answer> r = s.ResultOf(id);
  if (!r || !r->Set || r->Word == 0) return std::nullopt;
  return Index{r->Word};
}

// Whether a node sits in a function whose known or receiver type parameters the empty
// environment leaves unbound. Asked only of a call about to be reported.
bool inGenericBody(const transform::Context& ctx, const ast::Node* n) {
  const ast::File* file = n != nullptr ? ctx.FileOfNode(n) : nullptr;
  if (file == nullptr) return false;
  for (ast::Decl decl : file->Decls) {
    const auto* d = ast::As<ast::ValueDecl>(decl);
    const auto* arrow = d != nullptr ? ast::As<ast::ArrowExpr>(d->Value) : nullptr;
    if (arrow == nullptr || n->Span.Start < arrow->Span.Start || n->Span.End > arrow->Span.End)
      continue;
    return !arrow->RecvTypeParams.empty() ||
           std::ranges::any_of(arrow->Params, [](const ast::Param& p) { return p.Known; });
  }
  return false;
}

}  // namespace

// Selection.

Out<ast::ArrowExpr*> Analyzer::selectOverload(std::span<ast::ArrowExpr* const> cands,
                                              std::span<const ast::Expr> args, EnvID env,
                                              token::Span callSpan, std::string_view name,
                                              ast::Node* callNode) {
  std::vector<Index> argTypes;
  argTypes.reserve(args.size());
  for (ast::Expr e : args) {
    Out<Index> t = needType(e, env);
    if (t.Ok()) {
      argTypes.push_back(t.Value());
    } else if (isBlocked(t.Step())) {
      return t.Up();
    } else {
      argTypes.push_back(Index{});  // a failed argument type is unresolved
    }
  }

  std::vector<Cand> exact, convertible;
  bool scanned = false;

  // The free functions of the name: exact matches through the index of the overload set.
  const auto argc = static_cast<std::int64_t>(args.size());
  if (cands.size() >= kIndexedFrom) {
    const std::vector<ast::ArrowExpr*>& list = freeFnList(name, argc);
    // The caller usually passes freeFnCandidates' own list: then no comparison is needed.
    if (cands.data() == list.data() ? cands.size() == list.size()
                                    : std::ranges::equal(list, cands)) {
      Settled set = needOverloadSet(name, env);
      if (!set.Ok() && isBlocked(set.Step())) return set.Up();
      if (set.Ok()) {
        const OverloadIndex& ix = overloadIndex(name, argc, env, list);
        std::vector<std::uint32_t> hits;
        if (std::ranges::find(argTypes, Index{}) == argTypes.end()) {
          if (auto it = ix.simple.find(argTypes); it != ix.simple.end()) hits = it->second;
        }
        std::vector<std::pair<std::uint32_t, std::vector<Index>>> more;
        for (std::uint32_t pos : ix.other) {
          OSK_TAKE(Match m, matchCandidate(*this, list[pos], argTypes, env));
          if (m.fit == Fit::Exact) more.emplace_back(pos, std::move(m.sig));
        }
        // Both in candidate order, merged.
        std::size_t h = 0, o = 0;
        while (h < hits.size() || o < more.size()) {
          if (o == more.size() || (h < hits.size() && hits[h] < more[o].first)) {
            exact.push_back({list[hits[h++]], argTypes});
          } else {
            exact.push_back({list[more[o].first], std::move(more[o].second)});
            ++o;
          }
        }
        scanned = !exact.empty();  // without an exact match every candidate is checked
      }
    }
  }

  if (!scanned) {
    exact.clear();
    for (ast::ArrowExpr* c : cands) {
      OSK_TAKE(Match m, matchCandidate(*this, c, argTypes, env));
      if (m.fit == Fit::Exact) exact.push_back({c, std::move(m.sig)});
      if (m.fit == Fit::Convertible) convertible.push_back({c, std::move(m.sig)});
    }
  }

  std::vector<Cand>& used = exact.empty() ? convertible : exact;
  if (used.empty()) return failedStep();
  if (used.size() == 1) return used.front().arrow;

  const bool identical =
      std::ranges::all_of(used, [&](const Cand& c) { return c.sig == used.front().sig; });
  if (identical) {
    const bool caught = underCatch(callNode);
    std::size_t best = 0;
    int bestRank = 0;
    for (std::size_t i = 0; i < used.size(); ++i) {
      OSK_TAKE(int r, channelRank(used[i].arrow, env, caught));
      if (i == 0 || r < bestRank) {  // on equal ranks the earlier candidate stays
        best = i;
        bestRank = r;
      }
    }
    return used[best].arrow;
  }

  // An argument typed by a generic body's unbound parameters has no type in the empty
  // environment: the body's instances choose.
  if (env == emptyEnv && std::ranges::find(argTypes, Index{}) != argTypes.end() &&
      inGenericBody(*ctx, callNode))
    return failedStep();

  std::vector<transform::RelatedLocation> notes;
  for (const Cand& c : used) {
    std::optional<transform::RelatedLocation> note =
        transform::DeclNameNote(ctx, topDeclOf(c.arrow), "candidate overload");
    // A method declared inside a body has no top-level name: its arrow, in its own file.
    if (!note && c.arrow->Span.Start < c.arrow->Span.End)
      note = transform::NoteIn(c.arrow->Span, "candidate overload", ctx->FileOfNode(c.arrow));
    if (note) notes.push_back(std::move(*note));
  }
  ctx->DiagAt(callNode, transform::AmbiguousCall(transform::DiagBase{callSpan}.WithRelated(notes),
                                                 std::string(name)));
  return failedStep();
}

const OverloadIndex& Analyzer::overloadIndex(std::string_view name, std::int64_t argc, EnvID env,
                                             const std::vector<ast::ArrowExpr*>& list) {
  auto [it, fresh] = lookupIndex().overloads.try_emplace(overloadKey(name, argc, env));
  OverloadIndex& ix = it->second;
  if (!fresh) return ix;
  for (std::uint32_t pos = 0; pos < list.size(); ++pos) {
    const ast::ArrowExpr* a = list[pos];
    if (leadingKnownCount(a) != 0) {
      ix.other.push_back(pos);
      continue;
    }
    // Without known parameters a candidate takes exactly as many arguments as it has
    // parameters.
    if (static_cast<std::int64_t>(a->Params.size()) != argc) continue;
    std::vector<Index> sig;
    sig.reserve(a->Params.size());
    for (const ast::Param& p : a->Params) {
      std::optional<Index> t;
      if (p.Type) t = finishedResolution(*sol, p.Type, env);
      if (!t) break;
      sig.push_back(*t);
    }
    if (sig.size() == a->Params.size()) {
      ix.simple[std::move(sig)].push_back(pos);
    } else {
      ix.other.push_back(pos);
    }
  }
  return ix;
}

bool Analyzer::underCatch(const ast::Node* n) {
  if (n == nullptr) return false;
  const ParentLink* link = parentOf(n->NodeID());
  if (link != nullptr && link->role == roleCallee && link->parent != nullptr)
    link = parentOf(link->parent->NodeID());
  return link != nullptr && link->role == roleCatchSubject;
}

Out<int> Analyzer::channelRank(ast::ArrowExpr* cand, EnvID env, bool caught) {
  int base = 2;
  if (cand->Return) {
    Out<Index> r = needResolveType(cand->Return, env);
    if (!r.Ok() && isBlocked(r.Step())) return r.Up();
    if (r.Ok()) {
      const auto* e = ctx->Pool.Get(r.Value()).As<intern::EnumType>();
      if (e != nullptr && e->Origin.Mode == intern::OriginInstance && e->Origin.Callee != nullptr) {
        if (e->Origin.Callee == ctx->WellKnown.Result) base = 0;
        if (e->Origin.Callee == ctx->WellKnown.Optional) base = 1;
      }
    }
  }
  if (caught) return base;
  // Elsewhere a plain return is preferred, then Result, then Optional.
  return base == 0 ? 1 : base == 1 ? 2 : 0;
}

}  // namespace osk::solver
