// Struct field defaults in frames and under the instances that own them. A struct literal that
// leaves a defaulted field out takes the default, so the defaults a frame's literals rely on
// are processed like small frames of their own (typed, rewritten, their callees reached); the
// defaults of each owned struct type are typed once more under their owner after the walk,
// their compile-time identifiers stamped for lowering and their types checked against the
// fields.
#include <algorithm>
#include <string>
#include <vector>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

// How many rounds of defaults a frame processes, and of owners typeFieldDefaultsUnderOwners
// types. A default that builds an instance of its own generic type with ever larger arguments
// makes a new owner in every round; such chains stop here, at the depth where the walk stops
// nested compile-time entries.
constexpr int kOwnerRounds = 256;

// A struct type's defaults in ascending byte order of their field names, copied: the table may
// grow while they are processed.
std::vector<std::pair<std::string, ast::Expr>> sortedDefaults(
    const std::unordered_map<std::string, ast::Expr>& defaults) {
  std::vector<std::pair<std::string, ast::Expr>> out(defaults.begin(), defaults.end());
  std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  return out;
}

// Whether the run has spent its step budget: no answer can finish any more.
bool budgetSpent(const sched::Scheduler& s) { return s.Budget() != 0 && s.Steps() > s.Budget(); }

}  // namespace

std::size_t DefaultSeedHash::operator()(const DefaultSeed& s) const {
  const auto h = reinterpret_cast<std::uintptr_t>(s.def.get()) * 0x9e3779b97f4a7c15ULL ^
                 reinterpret_cast<std::uintptr_t>(s.inst) * 0xc2b2ae3d27d4eb4fULL ^
                 static_cast<std::uint32_t>(s.env);
  return std::hash<std::uint64_t>{}(h);
}

void Analyzer::enqueueFieldDefaultEdges(std::span<const ast::Expr> exprs, EnvID env,
                                        transform::MonomorphInstance* inst,
                                        const std::unordered_set<ast::NodeID>& dead,
                                        const EnqueueFn& enqueue) {
  std::unordered_set<DefaultSeed, DefaultSeedHash> seen;  // for this frame only
  std::vector<DefaultSeed> seeds = usedDefaultSeeds(exprs, env, inst, seen, enqueue);
  // Each round processes the defaults the previous round's defaults rely on; seen ends it,
  // unless each round's owners are new instances (then the bound does).
  for (int round = 0; !seeds.empty() && round < kOwnerRounds; ++round) {
    std::vector<DefaultSeed> next;
    for (const DefaultSeed& s : seeds) {
      const auto processOne = [&] {
        EdgeScanner scan;
        scan.dead = &dead;
        scan.Scan(s.def.get());
        const std::vector<ast::Expr> body = collectExprs(s.def.get(), &dead);

        seedBodyEdges(scan, body, s.env);
        drainSolver();
        recordBodyOverlays(scan, body, s.env, s.inst);
        synthIndexEdges(scan, s.env, s.inst);
        synthBinaryEdges(scan, s.env, s.inst);
        synthCompoundEdges(scan, s.env, s.inst);
        synthForInEdges(scan, s.env, s.inst);
        drainSolver();
        stampSubstOverlays(scan, s.env, s.inst);
        recordInstanceClosures(body, s.env, s.inst);
        enqueueReachableCallees(scan, body, s.env, s.inst, enqueue);

        std::vector<DefaultSeed> more = usedDefaultSeeds(body, s.env, s.inst, seen, enqueue);
        next.insert(next.end(), more.begin(), more.end());
      };
      // What the default reports belongs to the file that declares the struct type, which need
      // not be the frame's.
      if (ast::File* f = ctx->FileOfNode(s.def.get())) {
        ctx->WithFile(f, processOne);
      } else {
        processOne();
      }
    }
    seeds = std::move(next);
  }
}

std::vector<DefaultSeed> Analyzer::usedDefaultSeeds(
    std::span<const ast::Expr> exprs, EnvID env, transform::MonomorphInstance* inst,
    std::unordered_set<DefaultSeed, DefaultSeedHash>& seen, const EnqueueFn& enqueue) {
  std::vector<DefaultSeed> out;
  for (const ast::Expr e : exprs) {
    auto* lit = ast::As<ast::StructLit>(e);
    if (lit == nullptr) continue;
    const Out<Index> t = needType(lit, env);
    if (!t.Ok() || t.Value() == Index{}) continue;
    if (!needContent(t.Value()).Ok()) drainSolver();
    auto defaults = ctx->FieldDefaults.find(t.Value());
    if (defaults == ctx->FieldDefaults.end() || defaults->second.empty()) continue;

    EnvID seedEnv = env;
    transform::MonomorphInstance* seedInst = inst;
    transform::MonomorphInstance* owner = nullptr;
    if (auto o = ctx->FieldDefaultOwner.find(t.Value());
        o != ctx->FieldDefaultOwner.end() && o->second != nullptr) {
      owner = o->second;
      auto oe = instEnv.find(owner);
      seedEnv = oe != instEnv.end() ? oe->second : emptyEnv;
      seedInst = owner;
      // The owner's frame evaluates the defaults, whether or not this literal uses one.
      enqueue(owner->Decl, seedEnv, owner);
    }

    std::unordered_set<std::string_view> written;
    for (const ast::StructLitField& f : lit->Fields) written.insert(f.Name);
    for (const auto& [name, def] : sortedDefaults(defaults->second)) {
      if (written.contains(name)) continue;
      if (owner != nullptr) ctx->StructLitDefaults[lit][name] = def;
      const DefaultSeed s{def, seedEnv, seedInst};
      if (seen.insert(s).second) out.push_back(s);
    }
  }
  return out;
}

void Analyzer::typeFieldDefaultsUnderOwners() {
  std::unordered_set<Index> done;
  // Owners recorded while defaults are typed are picked up by the next round.
  for (int round = 0; round < kOwnerRounds; ++round) {
    std::vector<Index> pending;
    for (const auto& [t, owner] : ctx->FieldDefaultOwner) {
      if (!done.contains(t)) pending.push_back(t);
    }
    if (pending.empty()) return;
    std::sort(pending.begin(), pending.end());
    for (const Index t : pending) {
      // Past the budget nothing can be typed; a program that spent it may own very many.
      if (budgetSpent(*sol)) return;
      done.insert(t);
      auto o = ctx->FieldDefaultOwner.find(t);
      typeInstanceDefaults(t, o != ctx->FieldDefaultOwner.end() ? o->second : nullptr);
    }
  }
}

void Analyzer::typeInstanceDefaults(Index t, transform::MonomorphInstance* owner) {
  if (owner == nullptr || !ctx->Pool.Get(t).Is<intern::StructType>()) return;
  auto oe = instEnv.find(owner);
  const EnvID env = oe != instEnv.end() ? oe->second : emptyEnv;
  auto defaults = ctx->FieldDefaults.find(t);
  if (defaults == ctx->FieldDefaults.end()) return;
  for (const auto& [name, def] : sortedDefaults(defaults->second)) {
    const auto typeOne = [&] {
      EdgeScanner scan;
      scan.Scan(def.get());
      const std::vector<ast::Expr> body = collectExprs(def.get(), nullptr);
      seedBodyEdges(scan, body, env);
      drainSolver();
      recordBodyOverlays(scan, body, env, owner);
      synthIndexEdges(scan, env, owner);
      synthBinaryEdges(scan, env, owner);
      synthCompoundEdges(scan, env, owner);
      synthForInEdges(scan, env, owner);
      drainSolver();
      stampSubstOverlays(scan, env, owner);
      recordInstanceClosures(body, env, owner);
      stampKnownIdents(body, env, owner);
      checkInstanceDefault(t, name, def, env);
    };
    if (ast::File* f = ctx->FileOfNode(def.get())) {
      ctx->WithFile(f, typeOne);
    } else {
      typeOne();
    }
  }
}

void Analyzer::stampKnownIdents(std::span<const ast::Expr> exprs, EnvID env,
                                transform::MonomorphInstance* inst) {
  for (const ast::Expr e : exprs) {
    auto* id = ast::As<ast::Ident>(e);
    if (id == nullptr || id->Name == "_") continue;
    Out<Index> v = needSpeculative(e, env);
    if (!v.Ok() && v.Step().Status == sched::StatusBlocked) {
      drainSolver();
      v = needSpeculative(e, env);
    }
    if (v.Ok() && v.Value() != Index{} && stampableKnownValue(v.Value()))
      inst->KnownIdents[id->NodeID()] = v.Value();
  }
}

bool Analyzer::stampableKnownValue(Index v) const {
  if (isTypeValue(v)) return true;
  const intern::Value& val = ctx->Pool.Get(v);
  return val.Is<intern::IntValue>() || val.Is<intern::FloatValue>() ||
         val.Is<intern::BoolValue>() || val.Is<intern::StringValue>();
}

void Analyzer::checkInstanceDefault(Index structType, std::string_view name, ast::Expr def,
                                    EnvID env) {
  const int i = fieldIndex(structType, name);
  if (i < 0) return;
  const Index f =
      ctx->Pool.Get(structType).As<intern::StructType>()->Fields[static_cast<std::size_t>(i)].Type;
  const Out<Index> t = needType(def, env);
  if (!t.Ok() || t.Value() == Index{} || f == Index{} || t.Value() == f || assignable(t.Value(), f))
    return;
  ctx->Diag(transform::NotAssignable(transform::DiagBase{def->Span}, "field",
                                     intern::Format(ctx->Pool, t.Value()),
                                     intern::Format(ctx->Pool, f), 0, std::string(name)));
}

}  // namespace osk::solver
