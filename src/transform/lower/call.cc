// Calls and intrinsics: what a call expression is once its types are resolved (a top-level
// function or one of its instances, a method on a concrete receiver, on a union value or on an
// interface value, a function or closure value, a C function, an intrinsic, a variant
// construction or a conversion), and the IR of each. Arguments and receivers are fitted to their
// parameter types; conversions go to cast.cc.
#include <string>
#include <utility>

#include "transform/lower/lower_impl.h"

namespace osk::lower {
namespace {

// Null stands for "not a function": it covers a missing declaration as well as one whose value is
// something other than an arrow, so callers need a single test.
ast::ArrowExpr* declArrow(const ast::ValueDecl* d) {
  return d == nullptr ? nullptr : ast::As<ast::ArrowExpr>(d->Value);
}

// A range test over the kinds from PrimI8 to PrimChar, so it depends on their order in the enum: a
// kind added between those two counts as a scalar here, and cFnCall would then cast it.
bool isScalarPrim(const intern::Pool& pool, Index t) {
  if (!nonZero(t)) return false;
  const auto* p = pool.Get(t).As<intern::PrimitiveType>();
  return p != nullptr && p->Kind >= intern::PrimI8 && p->Kind <= intern::PrimChar;
}

}  // namespace

// Two shapes pass: the array pointer type itself, and a struct of exactly two fields, a C pointer
// named ptr followed by an i32 named len. The order matters as much as the names, because
// transmuteIntrinsic takes the data pointer from field 0.
bool isArrayPointerLike(const intern::Pool& pool, Index t) {
  if (!nonZero(t)) return false;
  const intern::Value& v = pool.Get(t);
  if (v.Is<intern::ArrayPointerType>()) return true;
  const auto* st = v.As<intern::StructType>();
  if (st == nullptr || st->Fields.size() != 2) return false;
  const intern::FieldEntry& ptr = st->Fields[0];
  const intern::FieldEntry& len = st->Fields[1];
  if (ptr.Name != "ptr" || len.Name != "len" || !nonZero(ptr.Type) || !nonZero(len.Type)) {
    return false;
  }
  const auto* lp = pool.Get(len.Type).As<intern::PrimitiveType>();
  return pool.Get(ptr.Type).Is<intern::CPointerType>() && lp != nullptr &&
         lp->Kind == intern::PrimI32;
}

// Type of the data pointer inside a pointer and length pair. A two-field struct answers with the
// type it gives its first field, an array pointer with a C pointer to its element, and anything
// else, the zero index included, with a C pointer to u8.
Index apPtrFieldType(intern::Pool& pool, Index t) {
  if (nonZero(t)) {
    const intern::Value& v = pool.Get(t);
    if (const auto* st = v.As<intern::StructType>(); st != nullptr && st->Fields.size() == 2) {
      return st->Fields[0].Type;
    }
    if (const auto* ap = v.As<intern::ArrayPointerType>()) {
      // Elem is copied into the new key before Intern runs, so growth of the pool cannot pull it
      // away.
      return pool.Intern(intern::CPointerType{ap->Elem});
    }
  }
  const Index u8 = pool.Intern(intern::PrimitiveType{intern::PrimU8, ""});
  return pool.Intern(intern::CPointerType{u8});
}

// The set is keyed by non-const pointers, hence the cast; the declaration is only looked up, not
// changed. A null declaration answers false.
bool producer::canPanic(const ast::ValueDecl* d) const {
  return d != nullptr && ctx->CanPanic.contains(const_cast<ast::ValueDecl*>(d));
}

bool producer::readsFrame(const ast::ValueDecl* d) const {
  return d != nullptr && ctx->ReadsFrame.contains(const_cast<ast::ValueDecl*>(d));
}

// Turns a call into its constant when the analysis already computed the instance's result as an
// integer, a float or a bool. Null means "no constant, emit the call", which is why callers test
// the result and carry on instead of reporting a failure.
lir::Node* producer::foldedCall(const transform::MonomorphInstance* inst, Index ty,
                                ast::NodeID src) {
  if (inst == nullptr || !nonZero(inst->Result)) return nullptr;
  const intern::Value& v = pool().Get(inst->Result);
  Index own{};
  if (const auto* i = v.As<intern::IntValue>()) {
    own = i->Type;
  } else if (const auto* fl = v.As<intern::FloatValue>()) {
    own = fl->Type;
  } else if (v.Is<intern::BoolValue>()) {
    own = boolType();
  } else {
    return nullptr;  // the instance's function is lowered whole and called as usual
  }
  // A call without a type, or typed as unit, would give the constant a type that cannot hold it.
  // The value's own type is used then: an i32 result in a unit-typed call stays an i32 constant.
  if (!nonZero(ty) || intern::IsUnit(&pool(), ty)) ty = own;
  return cnst(ty, inst->Result, src);
}

// The order of the tests decides what a call means, since one syntax serves several: known results
// come first, then conversions and variants, then named functions, then function values, and
// methods near the end. Each test relies on the earlier ones having turned down their cases, so
// moving one can change the reading of a call.
lowered producer::call(ast::CallExpr* c, bool discarded) {
  transform::MonomorphInstance* inst = callMemo(c);
  if (inst != nullptr && nonZero(inst->Result)) {
    // The general constant path is tried first, then a result that is itself a type, and last the
    // plain scalars of foldedCall. A result that none of them takes falls through to an ordinary
    // call.
    if (const lowered k = constNode(c, inst->Result); k.ok) return k;
    if (isInternedType(pool(), inst->Result)) return {typeValueConst(c, inst->Result), true};
    // A folded instance takes no arguments: its callers get its constant.
    if (lir::Node* k = foldedCall(inst, callType(c), idOf(c))) return {k, true};
  }
  const ast::Expr callee = c->Callee;
  if (!callee) {
    skip("call with " + construct(nullptr) + " callee");
    return {};
  }
  if (callee.kind() == ast::NodeKind::ComputedName) {
    if (const auto it = ctx->DynCallee.find(c); it != ctx->DynCallee.end() && it->second) {
      return namedFnCall(c, it->second, inst, discarded);
    }
    skip("computed-name call without resolved callee");
    return {};
  }
  // Handled and ok are separate answers: a cast that was recognised but could not be lowered must
  // end here with its failure, or the tests below would try to read it as some other call.
  if (const tried t = optionalCast(c); t.handled) return {t.node, t.ok};
  switch (callee.kind()) {
    case ast::NodeKind::PointerType:
    case ast::NodeKind::CPointerType:
    case ast::NodeKind::ArrayPointerType:
    case ast::NodeKind::ArrayType:
      return castTo(c);
    default:
      break;
  }
  // When the callee is itself a call, its type tells the two readings apart. If the inner call
  // yields a type that has no call signature, the outer one converts to that type; if it yields a
  // function, the outer one goes on to fnValueCall.
  if (const auto* inner = ast::As<ast::CallExpr>(callee)) {
    const Index t = typeOrUnresolved(inner);
    if (nonZero(t) && (isPrim(t, intern::PrimType) ||
                       (isInternedType(pool(), t) && callableSig(pool(), t) == nullptr))) {
      return castTo(c);
    }
  }
  const transform::Symbol* sym = symbolOf(callee.get());
  // A field callee can name a primitive or C type, a C function or a variant. These are settled by
  // symbol and by name before the method path, which would otherwise lower the subject as a
  // receiver value.
  if (auto* fe = ast::As<ast::FieldExpr>(callee)) {
    if (sym != nullptr) {
      if (sym->Kind == transform::SymPrimType || sym->Kind == transform::SymCType) {
        return castTo(c);
      }
      if (sym->Kind == transform::SymCFn || sym->Kind == transform::SymCFnBody) {
        return cFnCall(c, sym, discarded);
      }
    }
    if (const std::optional<variantRef> v = variantOf(fe->Subject, fe->Name)) {
      return variantConstruction(c, v->type, v->index);
    }
  }
  if (const auto* id = ast::As<ast::Ident>(callee)) {
    if (ctx->BareVariant.contains(c)) return bareVariantConstruction(c, id);
    if (sym != nullptr && sym->Kind == transform::SymIntrinsic) return intrinsicCall(c, sym);
    if (ast::ValueDecl* d = resolveCalleeValueDecl(id); d != nullptr && d->Kind == ast::DeclType) {
      // Only an arrow without a receiver can be called by its bare name; one with a receiver needs
      // a subject and is left to the tests below.
      if (const auto* a = ast::As<ast::ArrowExpr>(d->Value);
          a != nullptr && a->Receiver == nullptr) {
        if (inst == nullptr && mod->Overloaded(d)) return noOverloadCall(c);
        return namedFnCall(c, d, inst, discarded);
      }
    }
  }
  // A callee whose own type has a call signature is called through its value. This comes before
  // the field test, so a field that holds a function is not taken for a method.
  if (const intern::FnType* sig = callableSig(pool(), typeOrUnresolved(callee.get()))) {
    return fnValueCall(c, callee, *sig, discarded);
  }
  if (auto* fe = ast::As<ast::FieldExpr>(callee)) return methodCall(c, fe, discarded);
  // An identifier that is no variant, intrinsic, function or callable value is read as the name of
  // a type, which makes the call a conversion.
  if (ast::As<ast::Ident>(callee) != nullptr) return castTo(c);
  skip("call with " + construct(callee.get()) + " callee");
  return {};
}

// Every call of an overloaded name that the analysis resolved has the instance of the overload it
// chose. Without one no overload takes these arguments (the analysis lets that pass without a
// diagnostic), and calling any of them would hand it values of the wrong types or number: the
// call traps where it stands instead.
lowered producer::noOverloadCall(ast::CallExpr* c) {
  const ast::NodeID src = idOf(c);
  auto* trap = mk<lir::Panic>(unit, src);
  trap->Reason = arrayOOBReason(src, "call matches no overload");
  const Index t = callType(c);
  // Without a value to deliver, the trap can stand alone and needs no slot.
  if (noValue(t)) return {trap, true};
  // The value is never reached; an uninitialised slot gives it its type.
  const SlotID slot = addSlot("", t);
  return {block(t, src, lir::kNoLabel, {let(slot, nullptr, src), trap, get(t, slot, src)}), true};
}

// Chooses between a call through a closure value and a call by name. The signature is taken from
// the arrow's type, or else from the closure facts; if neither has one, the call goes by name
// after all.
lowered producer::namedFnCall(ast::CallExpr* c, ast::ValueDecl* d,
                              transform::MonomorphInstance* inst, bool discarded) {
  if (ast::ArrowExpr* arrow = declArrow(d)) {
    // A function with closure facts is lowered as a closure and called through its value.
    if (const transform::ClosureInfo* info = closureInfo(arrow)) {
      const intern::FnType* sig = callableSig(pool(), typeOrUnresolved(arrow));
      if (sig == nullptr) sig = callableSig(pool(), info->FnType);
      if (sig != nullptr) return fnValueCall(c, arrow, *sig, discarded);
    }
  }
  return directCall(c, d, inst, discarded);
}

// Appends the runtime arguments to args, which may already hold a receiver. Types are matched from
// 0 after the skipped prefix, so paramTypes must list neither the receiver nor known parameters.
// With arguments (T, x), skipN 1 and one default y, x is fitted to paramTypes[0] and y to
// paramTypes[1]. On failure args may be partly filled, and the caller has to drop the node that
// owns it.
bool producer::callArgs(ast::CallExpr* c, std::size_t skipN, std::span<const Index> paramTypes,
                        lir::NodeList& args) {
  std::span<const ast::Expr> explicitArgs = c->Args.span();
  // Clamped because a subspan that starts past the end is undefined behaviour.
  explicitArgs = explicitArgs.subspan(std::min(skipN, explicitArgs.size()));
  std::span<const ast::Expr> defaults;
  if (const auto it = ctx->DefaultArgs.find(c); it != ctx->DefaultArgs.end()) {
    defaults = it->second;
  }
  args.reserve(args.size() + explicitArgs.size() + defaults.size());
  std::size_t i = 0;
  for (const std::span<const ast::Expr> list : {explicitArgs, defaults}) {
    for (const ast::Expr a : list) {
      // An argument beyond the listed types is lowered with the zero index, meaning no wanted
      // type.
      const Index want = i < paramTypes.size() ? paramTypes[i] : Index{};
      ++i;
      const lowered v = flowExpr(a, want, true);
      if (!v.ok || v.node == nullptr) {
        skip("call with unhandled argument");
        return false;
      }
      args.push_back(v.node);
    }
  }
  return true;
}

namespace {

// How many leading arguments the instance has already absorbed and the call must not pass again.
// Zero and negative counts are turned away before the conversion to an unsigned type, where -1
// would become a huge number.
std::size_t knownPrefix(const transform::Context& ctx, ast::CallExpr* c) {
  const auto it = ctx.KnownArgPrefix.find(c);
  if (it == ctx.KnownArgPrefix.end() || it->second <= 0) return 0;
  return std::min(static_cast<std::size_t>(it->second), c->Args.size());
}

}  // namespace

// Emits a call by symbol name. With an instance, the name, the parameter types and the known
// prefix all come from that instance and have to agree; without one nothing is skipped and the
// name is the one recorded for the declaration.
lowered producer::directCall(ast::CallExpr* c, ast::ValueDecl* d,
                             transform::MonomorphInstance* inst, bool discarded) {
  const ast::ArrowExpr* arrow = declArrow(d);
  if (arrow == nullptr) {
    skip("direct call to non-function decl");
    return {};
  }
  std::string target;
  std::size_t prefix = 0;
  if (inst != nullptr) {
    if (lir::Node* k = foldedCall(inst, callType(c), idOf(c))) return {k, true};
    target = mod->NameOf(inst->Decl, inst->Recv, inst->Args, pool());
    // Parameter types must be read from the declaration the instance was made from, which need not
    // be the one the caller passed in.
    if (const ast::ArrowExpr* ia = declArrow(inst->Decl)) arrow = ia;
    prefix = knownPrefix(*ctx, c);
  } else {
    target = declEmit->find(d);
  }
  // With no emitted name on record, the name as written at the call is used, or the declaration's
  // own name when the callee is not an identifier.
  if (target.empty()) {
    const auto* id = ast::As<ast::Ident>(c->Callee);
    target = std::string(id != nullptr ? std::string_view(id->Name) : std::string_view(d->Name));
  }
  auto* n = mk<lir::Call>(callType(c), idOf(c));
  n->Target = std::move(target);
  n->Discarded = discarded;
  n->CanPanic = canPanic(d);
  n->ReadsFrame = readsFrame(d);
  const std::span<const Index> params = runtimeParamTypes(arrow, inst);
  if (!callArgs(c, prefix, params, n->Args)) return {};
  return {n, true};
}

// One type for each parameter that exists at run time, in order. The result is remembered, and the
// returned view points into blocks that stay where they are when more are added, so it outlasts
// later lookups and growth of the table.
std::span<const Index> producer::runtimeParamTypes(const ast::ArrowExpr* arrow,
                                                   const transform::MonomorphInstance* inst) {
  // The answer depends on the callee, its instance and the instance being lowered (whose types
  // are read first), none of which lowering changes.
  if (arrow == nullptr) return {};
  if (const std::span<const Index>* known = findParamTypes(arrow, inst, false)) return *known;
  std::vector<Index>& out = paramTypesScratch_;
  out.clear();
  // The parameters of the arrow's own type, looked up only for a parameter without a type of
  // its own: most have one.
  std::optional<std::span<const Index>> sig;
  auto sigParams = [&] {
    if (!sig) {
      sig.emplace();
      if (const intern::FnType* s = callableSig(pool(), typeOrUnresolved(arrow))) {
        sig = pool().SeqGet(s->Params);
      }
    }
    return *sig;
  };
  out.reserve(arrow->Params.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < arrow->Params.size(); ++i) {
    const ast::Param& p = arrow->Params[i];
    // Known parameters take no argument at run time. From here on i counts declared parameters and
    // k only runtime ones: for (T known, a, b), b has i = 2 and k = 1. The instance's types are
    // indexed by i, those of the arrow's signature by k.
    if (p.Known) continue;
    Index t{};
    // The instance's type wins, being the concrete one; then the written annotation, then the
    // signature. A parameter with none of them still pushes a zero index, so that the ones after
    // it keep their positions.
    if (inst != nullptr && i < inst->ParamTypes.size() && nonZero(inst->ParamTypes[i])) {
      t = inst->ParamTypes[i];
    } else if (const Index a = annotationType(p.Type); nonZero(a)) {
      t = a;
    } else if (k < sigParams().size()) {
      t = sigParams()[k];
    }
    out.push_back(t);
    ++k;
  }
  // The entry is added only once the types are known. Adding may rebuild the table and move its
  // entries, so this reference is good only until the next add.
  std::span<const Index>& kept = *findParamTypes(arrow, inst, true);
  // The new entry already holds an empty view, so a function without runtime parameters is also
  // found in the memo next time.
  if (out.empty()) return kept;
  // Lists are packed one after another into blocks of at least 256. With 2 places left, a list of
  // 3 opens a new block and leaves 253 free there; the 2 old places go unused. A list of 300 gets
  // a block of exactly 300.
  if (out.size() > paramTypesLeft_) {
    const std::size_t n = std::max<std::size_t>(out.size(), 256);
    paramTypesBlocks_.push_back(std::make_unique_for_overwrite<Index[]>(n));
    paramTypesAt_ = paramTypesBlocks_.back().get();
    paramTypesLeft_ = n;
  }
  std::copy(out.begin(), out.end(), paramTypesAt_);
  kept = {paramTypesAt_, out.size()};
  paramTypesAt_ += out.size();
  paramTypesLeft_ -= out.size();
  return kept;
}

namespace {

// The entry of the key, or the free entry where it goes.
template <class Entry>
Entry& paramTypesSlot(std::vector<Entry>& table, const Entry& key) {
  // Multiplying spreads the bits of a pointer, and the different shifts below keep equal pointers
  // apart: when a function calls itself, inst and lowering can be the same and would cancel out in
  // a plain xor.
  auto mix = [](const void* p) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)) * 0x9e3779b97f4a7c15ULL;
  };
  const std::uint64_t h = mix(key.arrow) ^ (mix(key.inst) >> 17) ^ (mix(key.lowering) >> 31);
  // The mask works only for a table size that is a power of two, which starting at 64 and doubling
  // ensures. The probe has no other end than a match or a free entry, so the table must never be
  // full; findParamTypes keeps it at most half used.
  const std::size_t mask = table.size() - 1;
  for (std::size_t i = (h >> 20) & mask;; i = (i + 1) & mask) {
    Entry& e = table[i];
    // A null arrow marks a free entry, so no key may have one. runtimeParamTypes returns early for
    // a null arrow, before it reaches the table.
    if (e.arrow == nullptr ||
        (e.arrow == key.arrow && e.inst == key.inst && e.lowering == key.lowering)) {
      return e;
    }
  }
}

}  // namespace

// Looks up, or with add creates, the remembered types of a callee. The instance being lowered is
// part of the key because the same annotation can resolve differently in another instance. Without
// add, null means not computed yet; with add, the result is not null.
std::span<const Index>* producer::findParamTypes(const ast::ArrowExpr* arrow,
                                                 const transform::MonomorphInstance* inst,
                                                 bool add) {
  const paramTypesEntry key{arrow, inst, f.Instance, {}};
  // Growth comes before the lookup, so the pointer returned below is not moved by this same call.
  // A table of 64 takes 32 entries; the next add finds 33 * 2 > 64 and doubles it to 128. An empty
  // table goes straight to 64.
  if (add && (paramTypesCount_ + 1) * 2 > paramTypesMemo_.size()) {
    std::vector<paramTypesEntry> old(std::max<std::size_t>(64, paramTypesMemo_.size() * 2));
    // After the swap old holds the former entries and the member is the larger, empty table. Each
    // entry is placed again, as its position depends on the table size.
    old.swap(paramTypesMemo_);
    for (const paramTypesEntry& e : old) {
      if (e.arrow != nullptr) paramTypesSlot(paramTypesMemo_, e) = e;
    }
  }
  // An empty table has no slot to return, and its size minus one would wrap around as a mask.
  if (paramTypesMemo_.empty()) return nullptr;
  paramTypesEntry& e = paramTypesSlot(paramTypesMemo_, key);
  if (e.arrow == nullptr) {
    if (!add) return nullptr;
    e = key;
    ++paramTypesCount_;
  }
  return &e.types;
}

// A variant written without its enum says nothing about which enum is meant, so the enum is taken
// from the solved type of the whole call and the name is then looked up in it. The position found
// becomes the tag.
lowered producer::bareVariantConstruction(ast::CallExpr* c, const ast::Ident* callee) {
  const std::optional<Index> t = nodeType(c);
  if (!t || !nonZero(*t)) {
    skip("bare variant construction without solved type");
    return {};
  }
  const auto* en = typeAs<intern::EnumType>(*t);
  if (en == nullptr) {
    skip("bare variant construction typed as non-enum");
    return {};
  }
  for (std::size_t i = 0; i < en->Variants.size(); ++i) {
    if (en->Variants[i].Name == callee->Name) {
      return variantConstruction(c, *t, static_cast<std::int64_t>(i));
    }
  }
  skip("bare variant construction without matching variant");
  return {};
}

// Builds the variant from its tag and its payload in declared order. The caller must pass an enum
// type and a variant index within it, as neither is tested here.
lowered producer::variantConstruction(ast::CallExpr* c, Index enumType, std::int64_t variant) {
  const auto* en = typeAs<intern::EnumType>(enumType);
  // Copied, because lowering an argument can grow the pool that the enum's entry lives in.
  const std::vector<Index> payload = en->Variants[static_cast<std::size_t>(variant)].Payload;
  if (payload.size() != c->Args.size()) {
    skip("variant construction with wrong arity");
    return {};
  }
  // The type solved for the call is preferred; the enum named by the callee serves only when the
  // call has none.
  Index t = typeOrUnresolved(c);
  if (!nonZero(t)) t = enumType;
  auto* mv = mk<lir::MakeVariant>(t, idOf(c));
  mv->TagIdx = variant;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const lowered v = flowExpr(c->Args[i], payload[i], false);
    if (!v.ok || v.node == nullptr) {
      skip("variant construction with unhandled payload");
      return {};
    }
    mv->Payload.push_back(v.node);
  }
  return {mv, true};
}

// Resolves a method call in three steps: one target per member for a union receiver, a single
// resolved instance for a concrete one, and last the method table of an interface value. The first
// two depend on what the analysis recorded for this very call.
lowered producer::methodCall(ast::CallExpr* c, ast::FieldExpr* fe, bool discarded) {
  const std::vector<transform::MonomorphInstance*>* perMember = nullptr;
  if (f.Instance != nullptr) {
    // The instance being lowered is asked first, since one generic body can have different targets
    // in each of its instances. If it has an entry, even an empty one, the shared table is not
    // consulted.
    if (const auto it = f.Instance->UnionCallTargets.find(c);
        it != f.Instance->UnionCallTargets.end()) {
      perMember = &it->second;
    }
  }
  if (perMember == nullptr) {
    if (const auto it = ctx->UnionCallTargets.find(c); it != ctx->UnionCallTargets.end()) {
      perMember = &it->second;
    }
  }
  if (perMember != nullptr && !perMember->empty()) return unionMethodCall(c, fe, *perMember);

  if (transform::MonomorphInstance* inst = callMemo(c)) {
    const ast::ArrowExpr* arrow = declArrow(inst->Decl);
    if (arrow == nullptr) {
      skip("method call to non-function decl");
      return {};
    }
    if (lir::Node* k = foldedCall(inst, callType(c), idOf(c))) return {k, true};
    auto* n = mk<lir::Call>(callType(c), idOf(c));
    n->Target = mod->NameOf(inst->Decl, inst->Recv, inst->Args, pool());
    n->Discarded = discarded;
    n->CanPanic = canPanic(inst->Decl);
    n->ReadsFrame = readsFrame(inst->Decl);
    // The receiver goes in as the first argument, ahead of those from callArgs. When the receiver
    // is a type there is no value to pass, and the subject is not lowered at all.
    if (arrow->Receiver != nullptr && !arrow->Receiver->IsType) {
      const lowered r = receiverArg(arrow, fe->Subject, inst->Recv);
      if (!r.ok || r.node == nullptr) {
        skip("method call with unhandled receiver");
        return {};
      }
      n->Args.push_back(r.node);
    }
    const std::span<const Index> params = runtimeParamTypes(arrow, inst);
    if (!callArgs(c, knownPrefix(*ctx, c), params, n->Args)) return {};
    return {n, true};
  }

  Index st = typeOrUnresolved(fe->Subject.get());
  // One level of pointer is looked through to find the interface type.
  if (const auto* p = typeAs<intern::PointerType>(st)) st = p->Elem;
  if (const auto* iface = typeAs<intern::InterfaceType>(st)) {
    return interfaceCall(c, fe, st, *iface);
  }
  skip("method call without resolved instance");
  return {};
}

// The type in which the callee expects its receiver. The written syntax decides between pointer
// and value, and recv supplies the concrete type: for recv Foo, a receiver written as a pointer
// gives a pointer to Foo, while for recv pointer to Foo, one written as a value gives Foo.
Index producer::runtimeReceiverType(const ast::ArrowExpr* arrow, Index recv) {
  if (arrow == nullptr || arrow->Receiver == nullptr || !arrow->Receiver->Type) return recv;
  const ast::Type syntax = arrow->Receiver->Type;
  // A receiver written as an interface keeps that type, so the subject is fitted to an interface
  // value instead of being passed as its concrete type.
  if (const Index written = typeOrUnresolved(syntax.get());
      typeAs<intern::InterfaceType>(written) != nullptr) {
    return written;
  }
  const auto* ptrSyntax = ast::As<ast::PointerType>(syntax);
  if (ptrSyntax == nullptr) {
    if (const auto* p = typeAs<intern::PointerType>(recv)) return p->Elem;
    return recv;
  }
  // A recv that is already a pointer is not wrapped a second time, and an unknown one is passed on
  // unchanged.
  if (typeAs<intern::PointerType>(recv) != nullptr || !nonZero(recv)) return recv;
  return pool().Intern(intern::PointerType{recv, ptrSyntax->Const});
}

// Bridges the subject and the wanted receiver when only one of them is a pointer. A value for a
// pointer parameter passes the address of its place, so the method works on the original; a
// pointer for a value parameter is loaded through. When both agree, the subject is fitted like any
// argument.
lowered producer::receiverArg(const ast::ArrowExpr* arrow, ast::Expr subject, Index recv) {
  const Index want = runtimeReceiverType(arrow, recv);
  const Index have = typeOrUnresolved(subject.get());
  const bool wantPtr = typeAs<intern::PointerType>(want) != nullptr;
  const bool havePtr = typeAs<intern::PointerType>(have) != nullptr;
  if (wantPtr && !havePtr) return placeAddr(subject, want, idOf(subject));
  if (!wantPtr && havePtr) {
    const lowered v = expr(subject);
    if (!v.ok || v.node == nullptr) return {};
    auto* ld = mk<lir::Load>(want, idOf(subject));
    ld->Ptr = v.node;
    return {ld, true};
  }
  return flowExpr(subject, want, true);
}

// Lowers to a switch over the union's tag with one arm per member. The lists run in parallel: arm
// i handles tag i, unpacks members[i] and calls insts[i], so their lengths must match and their
// order must be the order of the tags.
lowered producer::unionMethodCall(ast::CallExpr* c, ast::FieldExpr* fe,
                                  const std::vector<transform::MonomorphInstance*>& insts) {
  const std::optional<Index> st = nodeType(fe->Subject.get());
  if (!st || !nonZero(*st)) {
    skip("union method call with untyped receiver");
    return {};
  }
  const auto* u = typeAs<intern::UnionType>(*st);
  if (u == nullptr) {
    skip("union method call over non-union receiver");
    return {};
  }
  const auto span = pool().SeqGet(u->Members);
  // Copied for the same reason as a variant's payload: the arms below lower expressions and may
  // grow the pool.
  const std::vector<Index> members(span.begin(), span.end());
  if (members.size() != insts.size()) {
    skip("union method call with mismatched member instances");
    return {};
  }
  const lowered subject = expr(fe->Subject);
  if (!subject.ok || subject.node == nullptr) return {};
  const ast::NodeID src = idOf(c);
  // The subject is evaluated once into a temporary, which the tag and each payload then read. Its
  // let has to come before the switch in the block.
  auto [l, read] = temp(subject.node, *st);
  const Index t = callType(c);
  auto* sw = mk<lir::Switch>(t, src);
  auto* tag = mk<lir::UnionTag>(i32(), src);
  tag->Subject = read();
  sw->Subject = tag;
  const std::size_t prefix = knownPrefix(*ctx, c);
  // The arguments are lowered again in each arm, as each member's method may have other parameter
  // types. Only one arm runs, so they are still evaluated once per call.
  for (std::size_t i = 0; i < insts.size(); ++i) {
    transform::MonomorphInstance* inst = insts[i];
    const ast::ArrowExpr* arrow = inst != nullptr ? declArrow(inst->Decl) : nullptr;
    if (arrow == nullptr) {
      skip("union method member without function decl");
      return {};
    }
    // A method that returns nothing gives its arm the unit type, so that the arm has a definite
    // type to convert from.
    Index r = inst->Return;
    if (!nonZero(r) || noValue(r)) r = unit;
    lir::Node* arm = foldedCall(inst, r, src);
    if (arm == nullptr) {
      auto* n = mk<lir::Call>(r, src);
      n->Target = mod->NameOf(inst->Decl, inst->Recv, inst->Args, pool());
      n->CanPanic = canPanic(inst->Decl);
      n->ReadsFrame = readsFrame(inst->Decl);
      if (arrow->Receiver != nullptr && !arrow->Receiver->IsType) {
        auto* payload = mk<lir::UnionPayload>(members[i], src);
        payload->Subject = read();
        const lowered recv = coerce(payload, {}, members[i], inst->Recv, true);
        if (!recv.ok || recv.node == nullptr) return {};
        n->Args.push_back(recv.node);
      }
      const std::span<const Index> params = runtimeParamTypes(arrow, inst);
      if (!callArgs(c, prefix, params, n->Args)) return {};
      arm = n;
    }
    // Members may return different types, so each arm is converted from its own return type to
    // that of the call. A call typed as unit needs no common value and leaves the arms as they
    // are.
    if (!intern::IsUnit(&pool(), t)) {
      const lowered v = coerce(arm, {}, r, t, false);
      if (!v.ok || v.node == nullptr) return {};
      arm = v.node;
    }
    sw->Arms.push_back(lir::SwitchArm{{intConst(static_cast<std::int64_t>(i))}, arm});
  }
  return {block(t, src, lir::kNoLabel, {l, sw}), true};
}

// An interface value is read as a pair: field 0 points to the data, field 1 to a table of methods.
// The position of the method in the interface's list is its index in that table, so both must keep
// the same order.
lowered producer::interfaceCall(ast::CallExpr* c, ast::FieldExpr* fe, Index ifaceTy,
                                const intern::InterfaceType& iface) {
  std::optional<std::size_t> pos;
  Index m{};
  for (std::size_t i = 0; i < iface.Methods.size() && !pos; ++i) {
    if (iface.Methods[i].Name == fe->Name) {
      pos = i;
      m = iface.Methods[i].Type;
    }
  }
  if (!pos) {
    skip("interface call without matching method");
    return {};
  }
  const lowered subject = expr(fe->Subject);
  if (!subject.ok || subject.node == nullptr) return {};
  const ast::NodeID src = idOf(c);
  auto [l, read] = temp(subject.node, ifaceTy);
  const Index ptrM = pool().Intern(intern::PointerType{m, false});
  auto* table = mk<lir::FieldGet>(ptrM, src);
  table->Subject = read();
  table->Field = 1;
  // For the third method of an interface pos is 2: the address is the table pointer moved by 2
  // with the method's function type as element, and the load then fetches the function value.
  auto* at = mk<lir::PtrAdd>(ptrM, src);
  at->Ptr = table;
  at->Delta = cnst(i32(), intConst(static_cast<std::int64_t>(*pos)), src);
  at->Elem = m;
  auto* fnValue = mk<lir::Load>(m, src);
  fnValue->Ptr = at;

  Index rt = callType(c);
  std::vector<Index> params;
  if (const auto* sig = typeAs<intern::FnType>(m)) {
    // A call typed as unit can still reach a method that returns a value. The indirect call then
    // takes the signature's return type, so that it agrees with the function behind the pointer.
    if (intern::IsUnit(&pool(), rt) && nonZero(sig->Ret) && !noValue(sig->Ret)) rt = sig->Ret;
    const auto sp = pool().SeqGet(sig->Params);
    params.assign(sp.begin(), sp.end());
  }
  auto* ci = mk<lir::CallIndirect>(rt, src);
  ci->Callee = fnValue;
  // The function is known only at run time, so it has to be assumed that it can panic.
  ci->CanPanic = true;
  // The concrete type behind the interface is not known at this point, so the data goes in as a
  // pointer to any, ahead of the written arguments. The signature's parameters are matched from
  // the first written argument and do not count this pointer.
  const Index anyPtr = pool().Intern(
      intern::PointerType{pool().Intern(intern::PrimitiveType{intern::PrimAny, ""}), false});
  auto* data = mk<lir::FieldGet>(anyPtr, src);
  data->Subject = read();
  data->Field = 0;
  ci->Args.push_back(data);
  for (std::size_t j = 0; j < c->Args.size(); ++j) {
    const lowered v = flowExpr(c->Args[j], j < params.size() ? params[j] : Index{}, true);
    if (!v.ok || v.node == nullptr) {
      skip("call with unhandled argument");
      return {};
    }
    ci->Args.push_back(v.node);
  }
  return {block(rt, src, lir::kNoLabel, {l, ci}), true};
}

// Calls through a value: the callee is lowered first, then the arguments against the signature.
// That signature may live in the pool, so what is needed from it is copied before anything is
// lowered, and sig must not be read afterwards.
lowered producer::fnValueCall(ast::CallExpr* c, ast::Expr callee, const intern::FnType& sig,
                              bool discarded) {
  // Read anew for each argument: lowering one may grow the pool.
  const SeqIndex params = sig.Params;
  const Index ret = sig.Ret;
  const lowered v = expr(callee);
  if (!v.ok || v.node == nullptr) return {};
  Index rt = callType(c);
  if (intern::IsUnit(&pool(), rt) && nonZero(ret) && !noValue(ret)) rt = ret;
  auto* ci = mk<lir::CallIndirect>(rt, idOf(c));
  ci->Callee = v.node;
  ci->Discarded = discarded;
  ci->CanPanic = true;
  ci->Args.reserve(c->Args.size());
  for (std::size_t i = 0; i < c->Args.size(); ++i) {
    const auto sp = pool().SeqGet(params);
    const lowered a = flowExpr(c->Args[i], i < sp.size() ? sp[i] : Index{}, true);
    if (!a.ok || a.node == nullptr) {
      skip("call with unhandled argument");
      return {};
    }
    ci->Args.push_back(a.node);
  }
  return {ci, true};
}

// Calls a C function under its declared name with the C calling convention. Arguments are lowered
// without a wanted type; the only adjustment is the scalar cast below, and arguments beyond the
// declared parameters pass as they are.
lowered producer::cFnCall(ast::CallExpr* c, const transform::Symbol* sym, bool discarded) {
  const auto* decl = ast::As<ast::CFnDecl>(sym->Decl);
  if (decl == nullptr) {
    skip("c_fn call without declaration");
    return {};
  }
  auto* n = mk<lir::Call>(callType(c), idOf(c));
  n->Target = std::string(decl->Name);
  n->Discarded = discarded;
  n->CABI = true;
  for (std::size_t i = 0; i < c->Args.size(); ++i) {
    const ast::Expr arg = c->Args[i];
    const lowered v = expr(arg);
    if (!v.ok || v.node == nullptr) {
      skip("call with unhandled argument");
      return {};
    }
    lir::Node* node = v.node;
    if (i < decl->Params.size() && decl->Params[i].Type) {
      const Index p = typeOrUnresolved(decl->Params[i].Type.get());
      const Index a = typeOrUnresolved(arg.get());
      // Only a difference between two scalars is bridged: an i8 given to an i32 parameter gets a
      // cast to i32. Pointers, structs and arguments of unknown type are left alone.
      if (nonZero(p) && p != a && isScalarPrim(pool(), p) && isScalarPrim(pool(), a)) {
        auto* cast = mk<lir::Cast>(p, idOf(arg));
        cast->Operand = node;
        node = cast;
      }
    }
    n->Args.push_back(node);
  }
  return {n, true};
}

// Intrinsics that take a type or recast a pointer get IR nodes of their own, as a type operand is
// resolved and not lowered as a value. Any other name is passed on as a generic intrinsic with all
// its arguments lowered in order.
lowered producer::intrinsicCall(ast::CallExpr* c, const transform::Symbol* sym) {
  const std::string_view name = sym->Name;
  const Index t = callType(c);
  const ast::NodeID src = idOf(c);
  const std::size_t n = c->Args.size();
  if (name == "sizeOf") {
    if (n != 1) {
      skip("sizeOf with wrong arity");
      return {};
    }
    const std::optional<Index> of = typeOperand(c->Args[0]);
    if (!of) {
      skip("sizeOf with unresolved type arg");
      return {};
    }
    auto* s = mk<lir::SizeOf>(t, src);
    s->Of = *of;
    return {s, true};
  }
  if (name == "offsetPtr") {
    if (n != 3) {
      skip("offsetPtr with wrong arity");
      return {};
    }
    const std::optional<Index> elem = typeOperand(c->Args[0]);
    if (!elem) {
      skip("offsetPtr with unresolved element type");
      return {};
    }
    const lowered p = expr(c->Args[1]);
    if (!p.ok || p.node == nullptr) return {};
    const lowered d = expr(c->Args[2]);
    if (!d.ok || d.node == nullptr) return {};
    auto* pa = mk<lir::PtrAdd>(t, src);
    pa->Ptr = p.node;
    pa->Delta = d.node;
    pa->Elem = *elem;
    return {pa, true};
  }
  if (name == "reinterpretPtr" || name == "reinterpretCptr") {
    if (n != 2) {
      skip("reinterpret with wrong arity");
      return {};
    }
    // The first argument is not lowered: the target type is already the type of the call.
    const lowered v = expr(c->Args[1]);
    if (!v.ok || v.node == nullptr) return {};
    auto* r = mk<lir::Reinterpret>(t, src);
    r->Operand = v.node;
    return {r, true};
  }
  if (name == "transmute") return transmuteIntrinsic(c, t, src);
  auto* in = mk<lir::Intrinsic>(t, src);
  in->Name = std::string(name);
  for (ast::Expr a : c->Args) {
    const lowered v = expr(a);
    if (!v.ok || v.node == nullptr) return {};
    in->Args.push_back(v.node);
  }
  return {in, true};
}

// With two arguments the value is reinterpreted as the call's type; with three a pointer and
// length pair is built from the data and a separate length. In both forms the first argument is
// not lowered, and callTy carries the result type.
lowered producer::transmuteIntrinsic(ast::CallExpr* c, Index callTy, ast::NodeID src) {
  const std::size_t n = c->Args.size();
  if (n != 2 && n != 3) {
    skip("transmute with wrong arity");
    return {};
  }
  const Index s = typeOrUnresolved(c->Args[1].get());
  const lowered v = expr(c->Args[1]);
  if (!v.ok || v.node == nullptr) return {};
  // Takes the data pointer out of a pointer and length pair and returns any other value unchanged.
  auto dataPtr = [&](lir::Node* node) -> lir::Node* {
    if (!isArrayPointerLike(pool(), s)) return node;
    auto* fg = mk<lir::FieldGet>(apPtrFieldType(pool(), s), src);
    fg->Subject = node;
    fg->Field = 0;
    return fg;
  };
  if (n == 2) {
    lir::Node* node = v.node;
    // The pair is reduced to its pointer only when the target is a single pointer. For other
    // targets the whole value is reinterpreted, length included.
    if (typeAs<intern::CPointerType>(callTy) != nullptr ||
        typeAs<intern::PointerType>(callTy) != nullptr) {
      node = dataPtr(node);
    }
    auto* r = mk<lir::Reinterpret>(callTy, src);
    r->Operand = node;
    return {r, true};
  }
  const lowered len = expr(c->Args[2]);
  if (!len.ok || len.node == nullptr) return {};
  auto* r = mk<lir::Reinterpret>(apPtrFieldType(pool(), callTy), src);
  r->Operand = dataPtr(v.node);
  auto* ms = mk<lir::MakeStruct>(callTy, src);
  // The order is pointer, then length, the same that isArrayPointerLike expects and that reads of
  // field 0 rely on.
  ms->Fields = {r, len.node};
  return {ms, true};
}

}  // namespace osk::lower
