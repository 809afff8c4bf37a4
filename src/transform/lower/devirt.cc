// Devirtualisation, used by inlining with a large budget: an indirect call whose target the
// caller's own IR shows (a capture-free closure literal, or an interface value built from a
// witness reference in the same function) becomes a direct call, which may then be spliced.
#include <charconv>

#include "transform/lower/inline_impl.h"

namespace osk::lower {

// Maps each slot written exactly once to the value written. A recover, a taken address or a field
// store counts as two writes, because the slot can then change in ways its single initializer does
// not show; such a slot never reaches the table.
slotInitTable slotInits(const lir::Fn& fn) {
  std::unordered_map<std::int64_t, std::pair<int, lir::Node*>> writes;
  auto note = [&](SlotID s, int count, lir::Node* init) {
    auto& w = writes[static_cast<std::int64_t>(s)];
    w.first += count;
    if (count == 1) w.second = init;
  };
  preorder(fn.Body, [&](lir::Node* n) {
    if (const auto* l = lir::As<lir::Let>(n)) {
      note(l->Slot, 1, l->Init);
    } else if (const auto* set = lir::As<lir::Set>(n)) {
      note(set->Slot, 1, set->Value);
    } else if (const auto* r = lir::As<lir::Recover>(n)) {
      note(r->Slot, 2, nullptr);
    } else if (const auto* a = lir::As<lir::AddrOf>(n)) {
      if (const auto* g = lir::As<lir::Get>(a->Place)) note(g->Slot, 2, nullptr);
    } else if (const auto* fs = lir::As<lir::FieldSet>(n)) {
      if (const auto* g = lir::As<lir::Get>(fs->Subject)) note(g->Slot, 2, nullptr);
    }
    return true;
  });
  slotInitTable out;
  for (const auto& [slot, w] : writes) {
    if (w.first == 1) out.emplace(slot, w.second);
  }
  return out;
}

// The whole literal must parse as a decimal that fits 64 bits. "12" gives 12, while "0x10" stops
// at the x and gives nothing, as does an overflowing number.
std::optional<std::int64_t> constIndex(const intern::Pool& pool, const lir::Node* n) {
  const auto* c = lir::As<lir::Const>(n);
  if (c == nullptr) return std::nullopt;
  const auto* i = pool.Get(c->Value).As<intern::IntValue>();
  if (i == nullptr) return std::nullopt;
  std::int64_t v = 0;
  const char* end = i->Lit.data() + i->Lit.size();
  const auto [p, ec] = std::from_chars(i->Lit.data(), end, v);
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

// Null covers both an unknown name and an entry that is not a lir::Fn.
lir::Fn* inlineEnv::fnNamed(const std::string& name) const {
  const auto it = functions->find(name);
  return it == functions->end() ? nullptr : dynamic_cast<lir::Fn*>(it->second.get());
}

// Follows reads back through slots with a single write to the value they hold. The step limit ends
// a cycle such as two slots initialized from each other; the result is then still a Get, which the
// callers reject.
const lir::Node* inlineEnv::reaching(const lir::Node* n) const {
  for (std::size_t steps = 0; steps <= inits.size(); ++steps) {
    const auto* g = lir::As<lir::Get>(n);
    if (g == nullptr) break;
    const auto it = inits.find(static_cast<std::int64_t>(g->Slot));
    if (it == inits.end()) break;
    n = it->second;
  }
  return n;
}

// A closure with captures is left alone, since its code needs the environment. This step only
// names the target; devirtCall checks whether it fits.
std::optional<std::string> inlineEnv::devirtTarget(const lir::CallIndirect& ci) const {
  const auto* mc = lir::As<lir::MakeClosure>(reaching(ci.Callee));
  if (mc == nullptr || !mc->Env.empty() || mc->Code.empty()) return std::nullopt;
  return mc->Code;
}

// The target takes the environment as its first parameter, which the indirect call does not list:
// two arguments need three parameters. Null means the indirect call has to stay.
lir::Call* inlineEnv::devirtCall(lir::CallIndirect* ci, const std::string& code) {
  const lir::Fn* target = fnNamed(code);
  if (target == nullptr || target->Params.size() != ci->Args.size() + 1) return nullptr;
  const SlotID env = target->Params.front();
  const auto p = static_cast<std::size_t>(env);
  if (p >= target->Slots.size()) return nullptr;
  bool readsEnv = false;
  // The environment is replaced by a zero below, so a body that reads it cannot be called this
  // way.
  preorder(target->Body, [&](lir::Node* n) {
    if (const auto* g = lir::As<lir::Get>(n); g != nullptr && g->Slot == env) readsEnv = true;
    return !readsEnv;
  });
  if (readsEnv) return nullptr;
  const Index envTy = target->Slots[p].Type;
  auto* c = function->New<lir::Call>(ci->Ty, ci->SrcID);
  c->Target = code;
  auto* zero = function->New<lir::Const>(envTy, 0);
  zero->Value = pool->InternInt(envTy, 0);
  // The placeholder keeps the remaining arguments lined up with their parameters.
  c->Args.push_back(zero);
  c->Args.insert(c->Args.end(), ci->Args.begin(), ci->Args.end());
  c->Discarded = ci->Discarded;
  c->CanPanic = true;
  return c;
}

// Recognises a load from field 1 of an interface value plus a constant k, and takes entry k of the
// witness reference the value was built with. Any departure from that shape gives null and the
// dispatch stays indirect.
lir::Call* inlineEnv::devirtDispatch(lir::CallIndirect* ci) {
  const auto* load = lir::As<lir::Load>(ci->Callee);
  const auto* at = load != nullptr ? lir::As<lir::PtrAdd>(load->Ptr) : nullptr;
  const auto* table = at != nullptr ? lir::As<lir::FieldGet>(at->Ptr) : nullptr;
  if (table == nullptr || table->Field != 1) return nullptr;
  const std::optional<std::int64_t> k = constIndex(*pool, at->Delta);
  if (!k) return nullptr;
  const auto* box = lir::As<lir::MakeStruct>(reaching(table->Subject));
  if (box == nullptr || box->Fields.size() < 2) return nullptr;
  const auto* ref = lir::As<lir::WitnessRef>(box->Fields[1]);
  if (ref == nullptr || *k < 0 || static_cast<std::size_t>(*k) >= ref->Methods.size()) {
    return nullptr;
  }
  const std::string& method = ref->Methods[static_cast<std::size_t>(*k)];
  if (method.empty() || ci->Args.empty()) return nullptr;
  const lir::Fn* target = fnNamed(method);
  // Unlike in devirtCall the counts are equal, because the receiver's data word is already the
  // first argument.
  if (target == nullptr || target->Params.size() != ci->Args.size()) return nullptr;
  const auto p = static_cast<std::size_t>(target->Params.front());
  if (p >= target->Slots.size()) return nullptr;

  auto* c = function->New<lir::Call>(ci->Ty, ci->SrcID);
  c->Target = method;
  c->Args = ci->Args;
  // The data word points at the receiver; a method taking it by value gets the value.
  const Index t = target->Slots[p].Type;
  bool dataWordReceiver = false;
  if (nonZero(t)) {
    const intern::Value& v = pool->Get(t);
    dataWordReceiver = v.Is<intern::PointerType>() || v.Is<intern::CPointerType>() ||
                       v.Is<intern::InterfaceType>();
  }
  // A pointer, C pointer or interface receiver takes the data word as it is. For another type,
  // such as a struct taken by value, the word is an address and the value is loaded through it.
  if (!dataWordReceiver) {
    auto* ld = function->New<lir::Load>(t, ci->SrcID);
    ld->Ptr = c->Args.front();
    c->Args.front() = ld;
  }
  c->Discarded = ci->Discarded;
  // Set without looking into the target, so later steps must allow for a panic.
  c->CanPanic = true;
  return c;
}

}  // namespace osk::lower
