// Nominal type contents: the fields, variants and methods of declared types and instances,
// filled in lazily after the type itself was interned, so a type can be named before its
// members are known; and the struct field defaults recorded for lowering.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/tasks_impl.h"

namespace osk::solver {

namespace {

// Registers the content computation of t unless it is registered (without making a task
// object for a key that has one).
void registerContent(Analyzer& a, Index t) {
  const sched::Key k = Key{KindContent, 0, t, emptyEnv}.Sched();
  if (a.sol->Registered(a.sol->Find(k))) return;
  a.sol->Emplace<ContentTask>(sched::kNoKey, t);
}

// The known values of a struct's field defaults (KindFieldDefaults), folded apart from its
// content: a default may build a value of the very struct, which needs the content finished.
class FieldDefaultsTask final : public sched::Comp {
 public:
  FieldDefaultsTask(Index t, EnvID env) : type_(t), env_(env) {}
  sched::Key Key() const override { return solver::Key{KindFieldDefaults, 0, type_, env_}.Sched(); }
  Step Resume(sched::Scheduler& s) override {
    Analyzer& a = analyzerOf(s);
    // Reads the content (finished by now), so that evicting the content evicts the fold.
    OSK_TAKE(std::monostate contentDone, a.needContent(type_));
    (void)contentDone;
    auto it = a.content.find(type_);
    if (it == a.content.end()) return Step::Done(sched::Answer{});
    const ContentSpec spec = it->second;
    OSK_TAKE(std::monostate folded, a.foldKnownDefaults(type_, spec));
    (void)folded;
    return Step::Done(sched::Answer{});
  }

 private:
  Index type_;
  EnvID env_;
};

// The first spec deferred for a type stays.
void deferContent(Analyzer& a, Index t, ContentSpec spec) {
  a.content.try_emplace(t, spec);
  registerContent(a, t);
}

}  // namespace

void Analyzer::deferStructContent(Index t, std::span<ast::Field> fields, EnvID env) {
  deferContent(*this, t, ContentSpec{fields, {}, {}, env});
}

void Analyzer::deferEnumContent(Index t, std::span<ast::Variant> variants, EnvID env) {
  deferContent(*this, t, ContentSpec{{}, variants, {}, env});
}

void Analyzer::deferInterfaceContent(Index t, std::span<ast::InterfaceMethod> methods, EnvID env) {
  deferContent(*this, t, ContentSpec{{}, {}, methods, env});
}

Settled Analyzer::needContent(Index t) {
  const Key k{KindContent, 0, t, emptyEnv};
  const sched::Scheduler::KeyState st = sol->Read(k.Sched());
  if (st.Done()) return settled();  // finished in any way, a failure included
  const sched::KeyID id = sol->Emplace<ContentTask>(st.ID(), t);
  return up(Step::Blocked(id));
}

Settled Analyzer::contentDeep(Index t) {
  DeepWalk w;
  w.work.push_back(t);
  return walkContentDeep(w);
}

Settled Analyzer::walkContentDeep(DeepWalk& w) {
  // Depth first, in member order, on a stack of our own: declared types may nest as deep as
  // the program makes them.
  std::vector<Index> parts;
  while (!w.work.empty()) {
    const Index cur = w.work.back();
    if (cur == Index{} || w.seen.contains(cur)) {
      w.work.pop_back();
      continue;
    }
    const intern::Value& v = ctx->Pool.Get(cur);
    switch (v.Kind()) {
      case intern::ValueKind::CUnionType:
        if (v.As<intern::CUnionType>()->CDecl == nullptr) break;  // made of its fields
        [[fallthrough]];
      case intern::ValueKind::StructType:
      case intern::ValueKind::EnumType:
      case intern::ValueKind::InterfaceType:
        if (Settled c = needContent(cur); !c.Ok()) return c;
        break;
      default:
        break;
    }
    w.work.pop_back();
    w.seen.insert(cur);
    parts.clear();
    switch (v.Kind()) {
      case intern::ValueKind::CUnionType:
        for (const auto& f : v.As<intern::CUnionType>()->Fields) parts.push_back(f.Type);
        break;
      case intern::ValueKind::TupleType: {
        const auto elems = ctx->Pool.SeqGet(v.As<intern::TupleType>()->Elems);
        parts.assign(elems.begin(), elems.end());
        break;
      }
      case intern::ValueKind::ClosureType:
        parts.push_back(v.As<intern::ClosureType>()->Env);  // not its signature
        break;
      case intern::ValueKind::UnionType: {
        const auto members = ctx->Pool.SeqGet(v.As<intern::UnionType>()->Members);
        parts.assign(members.begin(), members.end());
        break;
      }
      case intern::ValueKind::StructType:
        for (const auto& f : v.As<intern::StructType>()->Fields) parts.push_back(f.Type);
        break;
      case intern::ValueKind::EnumType:
        for (const auto& var : v.As<intern::EnumType>()->Variants)
          parts.insert(parts.end(), var.Payload.begin(), var.Payload.end());
        break;
      case intern::ValueKind::InterfaceType:
        for (const auto& m : v.As<intern::InterfaceType>()->Methods) parts.push_back(m.Type);
        break;
      case intern::ValueKind::ArrayType:
        parts.push_back(v.As<intern::ArrayType>()->Elem);
        break;
      case intern::ValueKind::ArrayPointerType:
        parts.push_back(v.As<intern::ArrayPointerType>()->Elem);
        break;
      default:
        break;  // primitives, pointers, C pointers, function types, values
    }
    w.work.insert(w.work.end(), parts.rbegin(), parts.rend());
  }
  return settled();
}

Index Analyzer::unit() {
  // The empty sequence is the zero handle, so there is exactly one unit type.
  if (unitHandle_ == Index{})
    unitHandle_ =
        ctx->Pool.Intern(intern::TupleType{ctx->Pool.SeqIntern(std::span<const Index>{})});
  return unitHandle_;
}

Step Analyzer::solveContent(Index t) {
  auto it = content.find(t);
  if (it == content.end()) return Step::Done(sched::Answer{});
  const ContentSpec spec = it->second;  // a copy: the table may grow below
  intern::Pool& pool = ctx->Pool;
  switch (pool.Get(t).Kind()) {
    case intern::ValueKind::StructType:
    case intern::ValueKind::CUnionType: {
      std::vector<intern::FieldEntry> fields;
      fields.reserve(spec.fields.size());
      for (ast::Field& f : spec.fields) {
        if (!f.Type) return failedStep();
        OSK_TAKE(const Index ft, needResolveType(f.Type, spec.env));
        fields.push_back(intern::FieldEntry{std::string(f.Name), f.Public, ft});
      }
      pool.MutableFields(t) = std::move(fields);
      // C fields have no defaults: one omitted from a literal zero-fills.
      if (const auto* st = pool.Get(t).As<intern::StructType>();
          st == nullptr || st->Origin.CDecl != nullptr)
        return Step::Done(sched::Answer{});
      for (ast::Field& f : spec.fields) {
        if (f.Default) ctx->FieldDefaults[t][std::string(f.Name)] = f.Default;
      }
      OSK_TAKE(std::monostate owned, recordFieldDefaultOwner(t));
      (void)owned;
      // The defaults are folded by a question of their own, once the content is finished:
      // folding them here would make a default that builds this struct wait on itself. The
      // content reads that question without waiting, so that an update evicting a default's
      // value evicts the content too, and solving the content again folds again.
      if (envs.Count(spec.env) != 0 &&
          std::ranges::any_of(spec.fields, [](const ast::Field& f) { return bool(f.Default); }))
        sol->RecordReadID(sol->Emplace<FieldDefaultsTask>(sched::kNoKey, t, spec.env));
      return Step::Done(sched::Answer{});
    }
    case intern::ValueKind::EnumType: {
      std::vector<intern::VariantEntry> variants;
      variants.reserve(spec.variants.size());
      for (ast::Variant& v : spec.variants) {
        intern::VariantEntry entry{std::string(v.Name), {}};
        entry.Payload.reserve(v.Payload.size());
        for (ast::Type p : v.Payload) {
          if (!p) return failedStep();
          OSK_TAKE(const Index pt, needResolveType(p, spec.env));
          entry.Payload.push_back(pt);
        }
        variants.push_back(std::move(entry));
      }
      pool.MutableVariants(t) = std::move(variants);
      return Step::Done(sched::Answer{});
    }
    case intern::ValueKind::InterfaceType: {
      std::vector<intern::MethodEntry> methods;
      methods.reserve(spec.methods.size());
      for (ast::InterfaceMethod& m : spec.methods) {
        OSK_TAKE(const Index fn, resolveFnType(m.Params.span(), m.Return, spec.env));
        methods.push_back(intern::MethodEntry{std::string(m.Name), fn});
      }
      pool.MutableMethods(t) = std::move(methods);
      return Step::Done(sched::Answer{});
    }
    default:
      return failedStep();
  }
}

Settled Analyzer::recordFieldDefaultOwner(Index t) {
  auto defaults = ctx->FieldDefaults.find(t);
  if (defaults == ctx->FieldDefaults.end() || defaults->second.empty() ||
      ctx->FieldDefaultOwner.contains(t))
    return settled();
  const auto* s = ctx->Pool.Get(t).As<intern::StructType>();
  if (s == nullptr || s->Origin.Mode != intern::OriginInstance || s->Origin.Callee == nullptr)
    return settled();
  ast::ValueDecl* callee = s->Origin.Callee;
  auto* arrow = ast::As<ast::ArrowExpr>(callee->Value);
  if (arrow == nullptr) return settled();
  const std::span<const Index> args = ctx->Pool.SeqGet(s->Origin.Args);
  Bindings known;
  for (std::size_t i = 0; i < arrow->Params.size() && i < args.size(); ++i) {
    if (arrow->Params[i].Known) known.insert_or_assign(std::string(arrow->Params[i].Name), args[i]);
  }
  const std::vector<Index> argTypes(args.begin(), args.end());
  OSK_TAKE(transform::MonomorphInstance* const inst,
           buildInstance(callee, arrow, Index{}, nullptr, known, argTypes));
  ctx->FieldDefaultOwner[t] = inst;
  return settled();
}

Settled Analyzer::foldKnownDefaults(Index t, const ContentSpec& spec) {
  // Defaults of a struct deferred in the empty environment are not folded here.
  if (envs.Count(spec.env) == 0) return settled();
  for (ast::Field& f : spec.fields) {
    if (!f.Default) continue;
    Out<Index> v = needSpeculative(f.Default, spec.env);
    if (v.Ok()) {
      if (v.Value() != Index{}) ctx->FieldDefaultKnown[t][std::string(f.Name)] = v.Value();
      continue;
    }
    if (v.Step().Status == sched::StatusBlocked) return v.Up();
    // A default without a compile-time value is skipped.
  }
  return settled();
}

}  // namespace osk::solver
