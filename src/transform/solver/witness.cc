// Witnesses and interface implementations: how values converted to interfaces and closures are
// seen, and the methods that implement what a frame converts to.
//
// An interface witness lists, in the interface's method order, the instance of the concrete
// type's method that implements each; it is all or nothing. A closure witness lists the
// closure's captures and, in its selector, the enclosing compile-time values it mentions, so
// that lowering tells apart the closure's variants. Witnesses go to the frame's overlays;
// interface witnesses of reached code also to WitnessTables.
#include <string>
#include <utility>
#include <vector>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

bool isInterface(const intern::Pool& pool, Index t) {
  return t != Index{} && pool.Get(t).Is<intern::InterfaceType>();
}

}  // namespace

void Analyzer::followInterfaceImpls(std::span<const ast::Expr> exprs, EnvID env,
                                    transform::MonomorphInstance* inst, const EnqueueFn& enqueue) {
  // Without an interface literal anywhere no type is an interface: neither test below can pass.
  if (noInterfaceSyntax) return;
  for (const ast::Expr e : exprs) {
    if (!e || e->NodeID() == 0) continue;
    // A value converted to the interface its position expects. Its type is the one finished in
    // the frame's environment (read without demanding it): inside an instance, a value of a
    // compile-time parameter's type has no type in the empty environment.
    if (const Out<Index> x = expectedType(e->NodeID(), env);
        x.Ok() && isInterface(ctx->Pool, x.Value())) {
      const std::optional<sched::Answer> r =
          sol->Result(Key{KindType, e->NodeID(), {}, env}.Sched());
      const std::optional<Index> t = r ? std::optional<Index>(indexOf(*r)) : std::optional<Index>();
      if (t && *t != Index{} && *t != x.Value())
        reachInterfaceImpl(e.get(), e.get(), *t, x.Value(), env, inst, enqueue);
    }
    // A concrete receiver of a method declared on an interface.
    auto* call = ast::As<ast::CallExpr>(e);
    auto* f = call != nullptr ? ast::As<ast::FieldExpr>(call->Callee) : nullptr;
    if (f == nullptr || !f->Subject) continue;
    const Out<ReceiverDispatch> r = dispatchReceiver(f->Subject, env);
    if (!r.Ok() || r.Value().type == Index{}) continue;
    const Index recv = r.Value().type;
    const Out<ast::ArrowExpr*> m =
        dispatchMethod(f, recv, f->Name, call->Args.span(), env, r.Value().kind);
    if (!m.Ok() || m.Value() == nullptr) continue;
    const ast::ArrowExpr* arrow = m.Value();
    if (arrow->Receiver == nullptr || !arrow->Receiver->Type) continue;
    const Out<Index> q = needResolveType(arrow->Receiver->Type, env);
    if (!q.Ok() || q.Value() == Index{} || q.Value() == recv || !isInterface(ctx->Pool, q.Value()))
      continue;
    reachInterfaceImpl(f->Subject.get(), f->Subject.get(), recv, q.Value(), env, inst, enqueue);
  }
}

void Analyzer::reachInterfaceImpl(ast::Node* site, ast::Node* witnessNode, Index concrete,
                                  Index iface, EnvID /*env*/, transform::MonomorphInstance* inst,
                                  const EnqueueFn& enqueue) {
  transform::Witness w;
  std::vector<transform::MonomorphInstance*> instances;
  if (!resolveWitness(site, concrete, iface, w, instances)) return;
  for (std::size_t j = 0; j < w.Slots.size() && j < instances.size(); ++j) {
    auto it = instEnv.find(instances[j]);
    enqueue(w.Slots[j].Decl, it == instEnv.end() ? emptyEnv : it->second, instances[j]);
  }
  if (witnessNode != nullptr) recordWitness(witnessNode->NodeID(), std::move(w), inst);
}

bool Analyzer::resolveWitness(ast::Node* site, Index k, Index i, transform::Witness& out,
                              std::vector<transform::MonomorphInstance*>& instances) {
  if (k == Index{} || i == Index{}) return false;
  if (const auto* p = ctx->Pool.Get(k).As<intern::PointerType>()) k = p->Elem;
  if (unrepresentableConcrete(k)) return false;
  if (!needContent(i).Ok()) drainSolver();
  const auto* iface = ctx->Pool.Get(i).As<intern::InterfaceType>();
  if (iface == nullptr) return false;
  // A copy: building instances below may intern and resolve more.
  const std::vector<intern::MethodEntry> methods = iface->Methods;

  transform::Witness w;
  w.Kind = transform::WitnessInterface;
  w.Subject = i;
  w.Selector = k;
  std::vector<transform::MonomorphInstance*> built;
  built.reserve(methods.size());
  for (const intern::MethodEntry& m : methods) {
    // A method whose signature is unresolved has no arity to look for: no witness.
    if (m.Type == Index{}) return false;
    const auto* fn = ctx->Pool.Get(m.Type).As<intern::FnType>();
    const auto argc = fn != nullptr ? static_cast<std::int64_t>(ctx->Pool.SeqGet(fn->Params).size())
                                    : std::int64_t{0};
    const std::vector<ast::ArrowExpr*> cands = captureMethodCandidates(site, k, m.Name, argc);
    if (cands.empty()) return false;
    ast::ArrowExpr* arrow = cands.front();
    ast::ValueDecl* decl = declForArrow(arrow);
    if (decl == nullptr) return false;
    const auto build = [&] {
      const Bindings binds = methodReceiverBindings(arrow, k).value_or(Bindings{});
      const std::vector<Index> recv = positionalRecvBindings(arrow, binds);
      return buildInstance(decl, arrow, k, &recv, binds, {});
    };
    Out<transform::MonomorphInstance*> made = build();
    if (!made.Ok() || made.Value() == nullptr) {
      drainSolver();
      made = build();
    }
    if (!made.Ok() || made.Value() == nullptr) return false;
    transform::MonomorphInstance* mi = made.Value();
    transform::WitnessSlot slot;
    slot.Kind = transform::WitnessSlotMethod;
    slot.Decl = decl;
    slot.Recv = mi->Recv;
    slot.Args = mi->Args;
    w.Slots.push_back(std::move(slot));
    built.push_back(mi);
  }
  out = std::move(w);
  instances = std::move(built);
  return true;
}

void Analyzer::recordWitness(ast::NodeID node, transform::Witness w,
                             transform::MonomorphInstance* inst) {
  transform::Witness* stored = ctx->NewWitness(std::move(w));
  transform::Overlays& into = inst != nullptr ? static_cast<transform::Overlays&>(*inst)
                                              : static_cast<transform::Overlays&>(*ctx);
  into.Witnesses.insert_or_assign(node, stored);
  if (logging_ != nullptr) logging_->witnesses.emplace_back(node, inst);
  // Code only the checking phase reaches is never lowered: no table entry for it.
  if (checkingOnly) return;
  ctx->FileInterfaceWitness(stored);
}

void Analyzer::resolveClosureWitness(ast::ArrowExpr* arrow, transform::ClosureInfo& info, EnvID env,
                                     transform::MonomorphInstance* inst) {
  if (arrow == nullptr) return;
  std::vector<intern::FieldEntry> envFields;
  if (info.EnvType != Index{}) {
    if (const auto* st = ctx->Pool.Get(info.EnvType).As<intern::StructType>())
      envFields = st->Fields;
  }
  transform::Witness w;
  w.Kind = transform::WitnessClosure;
  w.Subject = info.FnType;
  std::vector<Index> selector = referencedEnclosingKnowns(arrow, env, inst);
  for (std::size_t j = 0; j < info.Captures.size(); ++j) {
    const transform::Capture& cap = info.Captures[j];
    const Index t = j < envFields.size() ? envFields[j].Type : cap.Type;
    transform::WitnessSlot slot;
    slot.Kind = transform::WitnessSlotValue;
    slot.Name = cap.Name;
    slot.Type = t;
    slot.CapDecl = cap.Decl;
    w.Slots.push_back(std::move(slot));
    selector.push_back(t);
  }
  w.Selector = ctx->Pool.Intern(intern::TupleType{ctx->Pool.SeqIntern(selector)});
  recordWitness(arrow->NodeID(), std::move(w), inst);
}

std::vector<Index> Analyzer::referencedEnclosingKnowns(ast::ArrowExpr* closure, EnvID env,
                                                       transform::MonomorphInstance* inst) {
  std::vector<Index> out;
  if (inst == nullptr || inst->Decl == nullptr) return out;
  auto* enclosing = ast::As<ast::ArrowExpr>(inst->Decl->Value);
  if (enclosing == nullptr) return out;
  const Bindings& binds = this->env(env);
  for (const std::string& name : referencedEnclosingKnownNames(closure, enclosing)) {
    auto it = binds.find(name);
    if (it != binds.end() && it->second != Index{}) out.push_back(it->second);
  }
  return out;
}

}  // namespace osk::solver
