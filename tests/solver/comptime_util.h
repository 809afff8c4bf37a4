#pragma once
// Compile-time evaluation over whole programs: a fixture loaded, elaborated and resolved by the
// pass list, an analyzer over it, and the values of chosen top-level declarations demanded and
// solved, rendered as text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "support/harness.h"
#include "transform/context.h"
#include "transform/intern/intern.h"
#include "transform/solver/analyzer_impl.h"
#include "transform/solver/solver.h"

namespace osk::solver::testing {

// A compile-time value as text: integers and floats as their literal text (with the type when
// it is not i32 or f64), strings quoted, sequences in brackets, enum values as Type.Variant with
// their payload, closures and functions by name; types as the pool prints them.
inline std::string ShowValue(const intern::Pool& pool, Index v) {
  if (v == Index{}) return "<0>";
  const intern::Value& val = pool.Get(v);
  auto typeSuffix = [&](Index t, std::string_view plain) {
    const std::string name = intern::Format(pool, t);
    return name == plain ? std::string() : " (" + name + ")";
  };
  auto list = [&](intern::SeqIndex s) {
    std::string out;
    for (Index e : pool.SeqGet(s)) out += (out.empty() ? "" : ", ") + ShowValue(pool, e);
    return out;
  };
  if (const auto* i = val.As<intern::IntValue>()) return i->Lit + typeSuffix(i->Type, "i32");
  if (const auto* f = val.As<intern::FloatValue>()) return f->Lit + typeSuffix(f->Type, "f64");
  if (const auto* b = val.As<intern::BoolValue>()) return b->V ? "true" : "false";
  if (const auto* s = val.As<intern::StringValue>()) return "\"" + s->V + "\"";
  if (const auto* s = val.As<intern::SeqValue>()) return "[" + list(s->Elements) + "]";
  if (const auto* e = val.As<intern::EnumValue>()) {
    std::string out = intern::Format(pool, e->Type) + ".";
    const auto* t = pool.Get(e->Type).As<intern::EnumType>();
    if (t != nullptr && e->Variant >= 0 &&
        static_cast<std::size_t>(e->Variant) < t->Variants.size())
      out += t->Variants[static_cast<std::size_t>(e->Variant)].Name;
    else out += "#" + std::to_string(e->Variant);
    if (!pool.SeqGet(e->Payload).empty()) out += "(" + list(e->Payload) + ")";
    return out;
  }
  if (const auto* s = val.As<intern::StructValue>()) {
    return intern::Format(pool, s->Type) + "{" + list(s->Fields) + "}";
  }
  if (const auto* c = val.As<intern::ClosureValue>()) {
    return "closure[" + list(c->Env) + "][" + list(c->Knowns) + "]";
  }
  if (const auto* f = val.As<intern::FnValue>()) return "fn " + std::string(f->Decl->Name);
  return "type " + intern::Format(pool, v);
}

// A program run up to name resolution, with an analyzer over it.
struct Comptime {
  testsupport::Outcome o;
  std::shared_ptr<Analyzer> an;

  explicit Comptime(std::string_view fixture, std::int64_t budget = 0)
      : o(testsupport::Compile(fixture, "markers")) {
    if (o.ctx == nullptr) {
      ADD_FAILURE() << "the fixture did not compile";
      return;
    }
    for (const std::string& d : testsupport::DiagLines(o)) ADD_FAILURE() << d;
    o.ctx->EnsureNodeIDs();
    an = NewAnalyzer(*o.ctx);
    an->sol->SetBudget(budget);
  }

  ast::ValueDecl* decl(std::string_view name) const {
    ast::File* main = testsupport::FileByKey(*o.ctx, "main.osk");
    for (ast::Decl d : main->Decls) {
      if (auto* v = ast::As<ast::ValueDecl>(d); v != nullptr && v->Name == name) return v;
    }
    ADD_FAILURE() << "no declaration " << name;
    return nullptr;
  }

  // Demands the value of the declaration's expression in the empty environment, runs the
  // scheduler and renders the answer; "<none>" when there is none (failed or stalled).
  std::string value(std::string_view name) {
    ast::ValueDecl* d = decl(name);
    if (d == nullptr || !d->Value) return "<no value>";
    an->DemandValue(d->Value);
    (void)an->sol->Run();
    const auto v = an->Value(d->Value);
    return v ? ShowValue(o.ctx->Pool, *v) : "<none>";
  }
};

// Drives a block directly in the empty environment, like a compile-time call without arguments.
struct Direct : sched::Comp {
  ast::Block* block;
  explicit Direct(ast::Block* b) : block(b) {}
  sched::Key Key() const override { return solver::Key{KindValue, 1, {}, emptyEnv}.Sched(); }
  Step Resume(sched::Scheduler& s) override { return analyzerOf(s).execBlock(block, emptyEnv); }
};

// The body block of the top-level function `fn`, or nullptr.
inline ast::Block* bodyOf(Comptime& c, std::string_view fn) {
  ast::ValueDecl* d = c.decl(fn);
  auto* arrow = d == nullptr ? nullptr : ast::As<ast::ArrowExpr>(d->Value);
  return arrow == nullptr ? nullptr : ast::As<ast::Block>(arrow->Body);
}

}  // namespace osk::solver::testing
