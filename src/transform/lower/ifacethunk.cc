// Interface receiver thunks. A call through an interface passes a pointer to the receiver; a
// method that takes its receiver by value is reached through a small function that loads it.
// Each witness slot and each WitnessRef learns the name it actually calls.
#include <algorithm>
#include <unordered_map>

#include "transform/lower/inline_impl.h"

namespace osk::lower {
namespace {

constexpr std::string_view kThunkSuffix = ".ifacethunk";

class thunkSynth {
 public:
  explicit thunkSynth(transform::Context& ctx) : ctx_(ctx) {}

  // The name to call for the method `name`: the name itself, or its receiver thunk (made on
  // first need). The first resolution of a method fixes its thunk's call flags.
  std::string resolve(const std::string& name, const ast::ValueDecl* decl);

 private:
  std::shared_ptr<lir::Fn> buildThunk(const std::string& thunkName, const std::string& method,
                                      const lir::Fn& m, Index recv, const ast::ValueDecl* decl);
  lir::Fn* fnNamed(const std::string& name) const;

  transform::Context& ctx_;
  std::unordered_map<std::string, std::string> memo_;
};

lir::Fn* thunkSynth::fnNamed(const std::string& name) const {
  const auto it = ctx_.LIR->find(name);
  return it == ctx_.LIR->end() ? nullptr : dynamic_cast<lir::Fn*>(it->second.get());
}

std::string thunkSynth::resolve(const std::string& name, const ast::ValueDecl* decl) {
  if (const auto it = memo_.find(name); it != memo_.end()) return it->second;
  std::string out = name;
  if (const lir::Fn* target = fnNamed(name); target != nullptr && !target->Params.empty()) {
    const auto first = static_cast<std::size_t>(target->Params.front());
    const Index t = first < target->Slots.size() ? target->Slots[first].Type : Index{};
    if (nonZero(t)) {
      const intern::Value& v = ctx_.Pool.Get(t);
      if (!v.Is<intern::PointerType>() && !v.Is<intern::CPointerType>() &&
          !v.Is<intern::InterfaceType>()) {
        out = name + std::string(kThunkSuffix);
        if (!ctx_.LIR->contains(out)) {
          std::shared_ptr<lir::Fn> thunk = buildThunk(out, name, *target, t, decl);
          (*ctx_.LIR)[out] = std::move(thunk);
        }
      }
    }
  }
  memo_.emplace(name, out);
  return out;
}

std::shared_ptr<lir::Fn> thunkSynth::buildThunk(const std::string& thunkName,
                                                const std::string& method, const lir::Fn& m,
                                                Index recv, const ast::ValueDecl* decl) {
  intern::Pool& pool = ctx_.Pool;
  const Index unit = pool.Intern(intern::TupleType{SeqIndex{}});
  const Index ptr = pool.Intern(intern::PointerType{recv, true});
  auto fn = std::make_shared<lir::Fn>(thunkName);
  fn->Result = m.Result;
  fn->Src = m.Src;
  const ast::NodeID src = m.Src;
  auto getOf = [&](lir::SlotID s) {
    auto* g = fn->New<lir::Get>(fn->Slots[static_cast<std::size_t>(s)].Type, src);
    g->Slot = s;
    return g;
  };

  fn->Slots.push_back(lir::SlotInfo{"recv", ptr});
  fn->Params.push_back(SlotID{0});
  auto* call = fn->New<lir::Call>(m.Result, src);
  call->Target = method;
  auto* load = fn->New<lir::Load>(recv, src);
  load->Ptr = getOf(SlotID{0});
  call->Args.push_back(load);
  for (std::size_t i = 1; i < m.Params.size(); ++i) {
    const auto at = static_cast<std::size_t>(m.Params[i]);
    fn->Slots.push_back(at < m.Slots.size() ? m.Slots[at] : lir::SlotInfo{});
    const SlotID s{static_cast<std::int64_t>(fn->Slots.size() - 1)};
    fn->Params.push_back(s);
    call->Args.push_back(getOf(s));
  }
  if (decl != nullptr) {
    auto* d = const_cast<ast::ValueDecl*>(decl);
    call->CanPanic = ctx_.CanPanic.contains(d);
    call->ReadsFrame = ctx_.ReadsFrame.contains(d);
  } else {
    call->CanPanic = true;
  }
  auto* ret = fn->New<lir::Return>(unit, src);
  ret->Value = call;
  fn->Body = fn->New<lir::Block>(unit, src);
  fn->Body->Stmts.push_back(ret);
  return fn;
}

}  // namespace

void synthesizeReceiverThunks(transform::Context& ctx, const module::RuntimeModule& mod) {
  if (!ctx.LIR) return;
  thunkSynth synth(ctx);

  // Witnesses in a fixed order (by the names their slots call), so that the thunks and their
  // flags are the same on every run.
  struct named {
    transform::Witness* w;
    std::vector<std::string> names;
  };
  std::vector<named> witnesses;
  for (const auto& [key, w] : ctx.WitnessTables) {
    if (w == nullptr) continue;
    named n{w, {}};
    for (const transform::WitnessSlot& slot : w->Slots) {
      n.names.push_back(slot.Decl == nullptr
                            ? std::string()
                            : mod.NameOf(slot.Decl, slot.Recv, slot.Args, ctx.Pool));
    }
    witnesses.push_back(std::move(n));
  }
  std::sort(witnesses.begin(), witnesses.end(),
            [](const named& a, const named& b) { return a.names < b.names; });
  for (const named& n : witnesses) {
    std::vector<std::string> targets;
    targets.reserve(n.names.size());
    for (std::size_t i = 0; i < n.names.size(); ++i) {
      targets.push_back(synth.resolve(n.names[i], n.w->Slots[i].Decl));
    }
    n.w->SlotTargets = std::move(targets);
  }

  // A snapshot of the functions, in name order: thunks enter the table while it is walked.
  std::vector<lir::Fn*> fns;
  for (const auto& [name, f] : *ctx.LIR) {
    auto* fn = dynamic_cast<lir::Fn*>(f.get());
    if (fn != nullptr && fn->Body != nullptr && fn->Made(lir::NodeKind::WitnessRef)) {
      fns.push_back(fn);
    }
  }
  for (lir::Fn* fn : fns) {
    preorder(fn->Body, [&](lir::Node* n) {
      if (auto* ref = lir::As<lir::WitnessRef>(n)) {
        std::vector<std::string> targets;
        targets.reserve(ref->Methods.size());
        for (const std::string& m : ref->Methods) targets.push_back(synth.resolve(m, nullptr));
        ref->SlotTargets = std::move(targets);
      }
      return true;
    });
  }
}

}  // namespace osk::lower
