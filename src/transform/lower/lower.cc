// The pass, the collection of its failures, and the frame of one lowered function: slots for the
// closure environment, the receiver and the parameters, then the body.
#include "transform/lower/lower.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>

#include "base/arena.h"
#include "pipeline/pipeline.h"
#include "transform/lower/inline_impl.h"
#include "transform/lower/lower_impl.h"

namespace osk::lower {

// Failures.

std::string lowerErrors::position(const ast::Node* node) {
  // Gives path:line:column, with line and column counted from 1. A null node or one without a file
  // gives a question mark, and a file whose source is not held gives path:offset, with the raw
  // start offset.
  if (node == nullptr) return "?";
  ast::File* file = ctx_.FileOfNode(node);
  if (file == nullptr) return "?";
  std::string path;
  if (const auto p = ctx_.FilePaths.find(file); p != ctx_.FilePaths.end()) path = p->second;
  if (path.empty()) path = "main.osk";
  const std::int64_t start = node->Span.Start;
  const auto src = ctx_.Sources.find(file);
  if (src == ctx_.Sources.end()) return path + ":" + std::to_string(start);
  // The offsets at which the lines of this file start, scanned on the first failure that needs
  // them and kept in lines_ for later ones. For the text ab, newline, cd the table holds 0 and 3.
  auto [it, fresh] = lines_.try_emplace(file);
  std::vector<std::int64_t>& lines = it->second;
  if (fresh) {
    const std::string_view text = src->second.str();
    lines.push_back(0);
    for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
      lines.push_back(static_cast<std::int64_t>(i) + 1);
    }
  }
  const std::int64_t size = static_cast<std::int64_t>(src->second.str().size());
  const std::int64_t at = std::clamp<std::int64_t>(start, 0, size);
  const auto line = std::upper_bound(lines.begin(), lines.end(), at) - lines.begin();
  const std::int64_t col = at - lines[static_cast<std::size_t>(line - 1)] + 1;
  return path + ":" + std::to_string(line) + ":" + std::to_string(col);
}

void lowerErrors::add(std::string_view reason, const ast::Node* node) {
  // The message depends on the reason and the node only.
  std::vector<std::string>& known = atNode_[node];
  if (std::find(known.begin(), known.end(), reason) != known.end()) return;
  known.emplace_back(reason);
  std::string msg = "lower: cannot lower ";
  msg += reason;
  msg += " (" + position(node) + ")";
  // Different nodes can give the same text, for instance when they start at the same place, so the
  // finished message is checked as well. The check by node above spares building the message
  // again.
  if (!seen_.insert(msg).second) return;
  msgs_.push_back(std::move(msg));
}

std::optional<Error> lowerErrors::err() const {
  // No messages means success: Run then goes on to the thunks and inlining. Otherwise the messages
  // are joined in the order they were first reported, one to a line.
  if (msgs_.empty()) return std::nullopt;
  std::string text;
  for (const std::string& m : msgs_) {
    if (!text.empty()) text += "\n";
    text += m;
  }
  return Error(text);
}

// Names in scope.

namespace {

std::uint32_t nameHash(std::string_view name) {
  // FNV-1a: names are short.
  std::uint32_t h = 2166136261u;
  // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed, which
  // would make the hash depend on the platform.
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

}  // namespace

std::optional<SlotID> nameScope::find(std::string_view name) const {
  // Before the first bind there are no buckets, and the mask below would be computed from a size
  // of 0.
  if (heads_.empty()) return std::nullopt;
  const std::uint32_t h = nameHash(name);
  // A chain runs from the newest entry to the oldest, so the first match is the innermost binding
  // of the name. The hash is compared first to avoid most string comparisons in a shared bucket.
  for (std::int32_t i = heads_[h & (heads_.size() - 1)]; i >= 0;) {
    const entry& e = entries_[static_cast<std::size_t>(i)];
    if (e.hash == h && e.name == name) return e.slot;
    i = e.below;
  }
  return std::nullopt;
}

std::string_view nameScope::keep(std::string_view name) {
  // Copies the name into a text block, so an entry does not depend on the caller's string. Blocks
  // are separate heap arrays and stay put when text_ grows, so views into them remain valid. What
  // is left of the previous block is abandoned, and a name longer than kTextBlock gets a block of
  // its own size.
  if (name.size() > textLeft_) {
    const std::size_t bytes = std::max(name.size(), kTextBlock);
    // The first block may be larger than kTextBlock, and clear needs its true size when it starts
    // over in that block.
    if (text_.empty()) textFirst_ = bytes;
    text_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    textAt_ = text_.back().get();
    textLeft_ = bytes;
  }
  char* at = textAt_;
  std::copy(name.begin(), name.end(), at);
  textAt_ += name.size();
  textLeft_ -= name.size();
  return {at, name.size()};
}

// buckets must be a power of two, because an entry's bucket is found by masking its hash with
// buckets - 1.
void nameScope::rehash(std::size_t buckets) {
  entries_.reserve(buckets);
  heads_.assign(buckets, -1);
  // Relinking from oldest to newest puts the newest entry at the head of its chain again. Both the
  // shadowing in find and the popping in restore rely on that order.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    entry& e = entries_[i];
    std::int32_t& head = heads_[e.hash & (buckets - 1)];
    e.below = head;
    head = static_cast<std::int32_t>(i);
  }
}

void nameScope::bind(std::string_view name, SlotID slot) {
  // Grows when there are as many entries as buckets: the first bind makes 16, the 17th live entry
  // makes 32. This must come before head is taken, since rehash refills heads_ and would leave the
  // reference stale.
  if (entries_.size() >= heads_.size()) rehash(std::max<std::size_t>(16, heads_.size() * 2));
  const std::uint32_t h = nameHash(name);
  std::int32_t& head = heads_[h & (heads_.size() - 1)];
  // An existing binding of the same name is not replaced but covered: the new entry links to the
  // old head, so restore can bring the outer binding back.
  entries_.push_back(entry{keep(name), slot, h, head});
  head = static_cast<std::int32_t>(entries_.size() - 1);
}

void nameScope::clear() {
  // The entries go first, because their names are views into the text that is about to be reused.
  // The bucket table keeps its size for the next function.
  restore(0);
  // Back to the first text block; the others are dropped, so a long run keeps one.
  if (!text_.empty()) {
    text_.resize(1);
    textAt_ = text_.front().get();
    textLeft_ = textFirst_;
  }
}

void nameScope::restore(std::size_t mark) {
  // Newest first: each popped entry is the head of its bucket.
  while (entries_.size() > mark) {
    const entry& e = entries_.back();
    heads_[e.hash & (heads_.size() - 1)] = e.below;
    entries_.pop_back();
  }
}

void captureTable::set(std::string_view name, captureInfo c) {
  // A linear scan; setting a name again overwrites its info in place, so a name occurs at most
  // once.
  for (auto& [n, info] : items_) {
    if (n == name) {
      info = c;
      return;
    }
  }
  items_.emplace_back(name, c);
}

const captureInfo* captureTable::find(std::string_view name) const {
  for (const auto& [n, info] : items_) {
    if (n == name) return &info;
  }
  return nullptr;
}

// Free helpers.

const intern::FnType* callableSig(const intern::Pool& pool, Index t) {
  // Index 0 stands for no type throughout this file. A closure type is looked through to its
  // signature; any other type gives nullptr.
  if (static_cast<std::uint32_t>(t) == 0) return nullptr;
  const intern::Value& v = pool.Get(t);
  if (const auto* fnT = v.As<intern::FnType>()) return fnT;
  if (const auto* c = v.As<intern::ClosureType>()) {
    if (static_cast<std::uint32_t>(c->Sig) != 0) return pool.Get(c->Sig).As<intern::FnType>();
  }
  return nullptr;
}

knownMap knownBindings(const ast::ArrowExpr* arrow, const transform::MonomorphInstance* inst,
                       const intern::Pool& pool) {
  knownMap out;
  if (arrow == nullptr || inst == nullptr) return out;
  const auto args = pool.SeqGet(inst->Args);
  for (std::size_t i = 0; i < arrow->Params.size(); ++i) {
    // Args is indexed by the position in Params, run-time parameters included, so i is used for
    // both. A position past the end of Args is left unbound.
    if (arrow->Params[i].Known && i < args.size()) {
      out.insert_or_assign(std::string(arrow->Params[i].Name), args[i]);
    }
  }
  // Receiver type parameters are matched by position up to the shorter list. They are added last,
  // so one with the same name as a Known parameter replaces it.
  const std::size_t n = std::min(arrow->RecvTypeParams.size(), inst->RecvBindings.size());
  for (std::size_t i = 0; i < n; ++i) {
    out.insert_or_assign(std::string(arrow->RecvTypeParams[i].Name), inst->RecvBindings[i]);
  }
  return out;
}

namespace {

const ast::ArrowExpr* declArrow(const ast::ValueDecl* d) {
  return d == nullptr ? nullptr : ast::As<ast::ArrowExpr>(d->Value);
}

// Allocates from the run's store and frees nothing: the store goes with the last holder of a
// copy, which a function's shared record keeps until the function is gone.
template <class T>
struct storeAllocator {
  using value_type = T;
  std::shared_ptr<Arena> store;
  explicit storeAllocator(std::shared_ptr<Arena> s) : store(std::move(s)) {}
  template <class U>
  explicit storeAllocator(const storeAllocator<U>& o) : store(o.store) {}
  T* allocate(std::size_t n) { return static_cast<T*>(store->Allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T*, std::size_t) noexcept {}
  template <class U>
  bool operator==(const storeAllocator<U>& o) const {
    return store == o.store;
  }
};

}  // namespace

knownMap funcKnownBindings(const module::Func& f, const intern::Pool& pool) {
  // For a closure inside an instance, f.Arrow is the closure's own arrow, while the instance's
  // arguments belong to the declaration around it. The bindings are therefore read against the
  // parameters of that declaration.
  if (f.Closure != nullptr && f.Instance != nullptr) {
    return knownBindings(declArrow(f.Instance->Decl), f.Instance, pool);
  }
  return knownBindings(f.Arrow, f.Instance, pool);
}

declEmitMap::declEmitMap(const module::RuntimeModule& mod) {
  for (const module::Func& m : mod.Funcs) {
    // Instances and adapters are left out, so find does not answer a plain declaration with the
    // name of one of them.
    if (m.Decl != nullptr && m.Instance == nullptr && m.AdapterFor == nullptr) {
      byDecl_.emplace_back(m.Decl, m.EmitName);
    }
  }
  // The stable sort keeps entries of one declaration in module order, so the last entry that find
  // picks is the last one in mod.Funcs. std::less is used because plain < on unrelated pointers
  // has no guaranteed order.
  std::stable_sort(byDecl_.begin(), byDecl_.end(),
                   [](const entry& a, const entry& b) { return std::less<>{}(a.first, b.first); });
}

std::string_view declEmitMap::find(const ast::ValueDecl* d) const {
  // The last entry of d.
  const auto after = std::upper_bound(
      byDecl_.begin(), byDecl_.end(), d,
      [](const ast::ValueDecl* k, const entry& e) { return std::less<>{}(k, e.first); });
  // upper_bound stops just past the entries of d, so the entry before it is either the last one of
  // d or belongs to a smaller key. An unlisted declaration gives an empty view.
  if (after == byDecl_.begin() || std::prev(after)->first != d) return {};
  return std::prev(after)->second;
}

declEmitMap declEmitOf(const module::RuntimeModule& mod) { return declEmitMap(mod); }

// The producer.

producer::producer(transform::Context& c, const module::RuntimeModule& m, const declEmitMap& de,
                   const module::Func& fn0, lowerErrors& e, std::shared_ptr<Arena> st)
    : ctx(&c), mod(&m), f(fn0), store(std::move(st)), declEmit(&de), errs(&e), cur(fn0.Arrow) {
  // These types belong to the context's pool, not to one function, so they are interned here once
  // and Reset leaves them alone.
  unit = c.Pool.Intern(intern::TupleType{SeqIndex{}});
  i32_ = c.Pool.Intern(intern::PrimitiveType{intern::PrimI32, ""});
  bool_ = c.Pool.Intern(intern::PrimitiveType{intern::PrimBool, ""});
  known = funcKnownBindings(f, c.Pool);
}

void producer::Reset(const module::Func& next) {
  // Puts back all state that belongs to one function, so that one producer can lower the whole
  // module. A new per-function field must be cleared here too, or it leaks into the next function.
  // The function already returned lives on with its holder; fn.reset drops just this reference.
  f = next;
  cur = next.Arrow;
  fn.reset();
  flow_.reset();
  scope.clear();
  known = funcKnownBindings(f, ctx->Pool);
  captures.clear();
  envSlot = SlotID{};
  yieldSlot = nullptr;
  yieldTy = Index{};
  nextLabel = 0;
  loops.clear();
  deferSites = 0;
  hasLoopDefer = false;
  inLoopDepth = 0;
  expanding.clear();
}

void producer::skip(std::string_view reason) { errs->add(reason, cur); }

solver::Flow& producer::flow() {
  // Made on first use, so a function that never asks pays nothing. Reset drops it, and the next
  // function starts with a fresh one.
  if (!flow_) flow_.emplace(*ctx);
  return *flow_;
}

std::optional<Index> producer::rememberNodeType(ast::NodeID id) const {
  const std::optional<Index> t = lookupNodeType(id);
  // A missing type is remembered too, through the flag. The instance is stored beside the id
  // because one node can have different types in different instances; Reset does not clear these
  // entries. Ids that share a remainder overwrite one another.
  typeMemo_[static_cast<std::size_t>(id) % kTypeMemo] =
      typeMemo{id, f.Instance, t.value_or(Index{}), t.has_value()};
  return t;
}

std::optional<Index> producer::lookupNodeType(ast::NodeID id) const {
  // The instance's own type for a node wins over the context's, which serves for nodes the
  // instance does not list.
  if (f.Instance != nullptr) {
    if (const auto it = f.Instance->NodeType.find(id); it != f.Instance->NodeType.end()) {
      return it->second;
    }
  }
  if (const auto it = ctx->NodeType.find(id); it != ctx->NodeType.end()) return it->second;
  return std::nullopt;
}

bool producer::deadNode(const ast::Node* n) const {
  const ast::NodeID id = idOf(n);
  if (id == 0) return false;
  // Either mark is enough: an instance can add dead nodes but cannot revive one that the context
  // calls dead. This differs from knownCond, where the instance's answer overrides the context's.
  if (f.Instance != nullptr && f.Instance->DeadNodes.contains(id)) return true;
  return ctx->DeadNodes.contains(id);
}

std::optional<bool> producer::knownCond(const ast::IfStmt* s) const {
  const ast::NodeID id = idOf(s);
  if (id == 0) return std::nullopt;
  if (f.Instance != nullptr) {
    if (const auto it = f.Instance->KnownConds.find(id); it != f.Instance->KnownConds.end()) {
      return it->second;
    }
  }
  if (const auto it = ctx->KnownConds.find(id); it != ctx->KnownConds.end()) return it->second;
  return std::nullopt;
}

Index producer::annotationType(ast::Type t) const {
  if (!t) return Index{};
  const Index r = typeOrUnresolved(t.get());
  // The annotation of a compile-time type parameter names no run-time type.
  if (isPrim(r, intern::PrimType)) return Index{};
  return r;
}

Index producer::returnTypeOf() const {
  auto nz = [](Index t) { return static_cast<std::uint32_t>(t) != 0; };
  // The sources are tried from most to least specific, and a zero index passes on to the next. A
  // closure skips the instance's return types, since those describe the function around it.
  if (f.Closure == nullptr && f.Instance != nullptr) {
    if (nz(f.Instance->ConcreteReturn)) return f.Instance->ConcreteReturn;
    if (nz(f.Instance->Return)) return f.Instance->Return;
  }
  if (f.Closure != nullptr && nz(f.Closure->ConcreteReturn)) return f.Closure->ConcreteReturn;
  if (const auto it = ctx->FnConcreteReturn.find(f.Arrow);
      it != ctx->FnConcreteReturn.end() && nz(it->second)) {
    return it->second;
  }
  if (const Index a = annotationType(f.Arrow->Return); nz(a)) return a;
  if (const intern::FnType* sig = callableSig(ctx->Pool, typeOrUnresolved(f.Arrow));
      sig != nullptr && nz(sig->Ret)) {
    return sig->Ret;
  }
  return Index{};
}

Index producer::resultType() const {
  const Index r = returnTypeOf();
  // An unknown or valueless return becomes unit, so that fn->Result is always a real type.
  if (static_cast<std::uint32_t>(r) == 0 || noValue(r)) return unit;
  return r;
}

Index producer::paramType(std::size_t i) const {
  auto nz = [](Index t) { return static_cast<std::uint32_t>(t) != 0; };
  const auto& params = f.Arrow->Params;
  // ParamTypes is indexed like Params, so i serves directly. A closure skips it because the
  // instance's parameters are those of the function around it.
  if (f.Closure == nullptr && f.Instance != nullptr && i < f.Instance->ParamTypes.size() &&
      nz(f.Instance->ParamTypes[i])) {
    return f.Instance->ParamTypes[i];
  }
  if (i < params.size()) {
    if (const Index a = annotationType(params[i].Type); nz(a)) return a;
  }
  if (const intern::FnType* sig = callableSig(ctx->Pool, typeOrUnresolved(f.Arrow))) {
    std::size_t k = 0;
    // The signature leaves out Known parameters, so i is turned into a count of the run-time ones
    // before it. With a Known T followed by a and b, i = 2 for b gives k = 1, the second type in
    // the signature.
    for (std::size_t j = 0; j < i && j < params.size(); ++j) {
      if (!params[j].Known) ++k;
    }
    const auto sp = ctx->Pool.SeqGet(sig->Params);
    if (k < sp.size() && nz(sp[k])) return sp[k];
  }
  return Index{};
}

lowered producer::withInstance(transform::MonomorphInstance* inst,
                               const std::function<lowered()>& body) {
  transform::MonomorphInstance* savedInst = f.Instance;
  knownMap savedKnown;
  const ast::ArrowExpr* arrow = inst != nullptr ? declArrow(inst->Decl) : nullptr;
  f.Instance = inst;
  // Without an arrow to read bindings from, known stays as it is and only the instance changes.
  if (arrow != nullptr) {
    savedKnown = std::exchange(known, knownBindings(arrow, inst, ctx->Pool));
  }
  // Restores through a destructor, so the outer instance and bindings also come back if body
  // throws. savedKnown is declared before the guard and so outlives it.
  struct restore {
    producer& p;
    transform::MonomorphInstance* inst;
    knownMap* saved;
    ~restore() {
      p.f.Instance = inst;
      if (saved != nullptr) p.known = std::move(*saved);
    }
  } guard{*this, savedInst, arrow != nullptr ? &savedKnown : nullptr};
  return body();
}

SlotID producer::addSlot(std::string_view name, Index ty) {
  // A slot's id is its index in fn->Slots, so slots must only be appended while the function is
  // being lowered. frame has to create fn before the first call.
  fn->Slots.push_back(lir::SlotInfo{std::string(name), ty});
  return SlotID{static_cast<std::int64_t>(fn->Slots.size() - 1)};
}

const transform::ClosureInfo* producer::closureInfo(ast::ArrowExpr* arrow) const {
  if (arrow == nullptr) return nullptr;
  if (f.Instance != nullptr) {
    if (const auto it = f.Instance->Closures.find(arrow); it != f.Instance->Closures.end()) {
      return &it->second;
    }
  }
  if (const auto it = ctx->Closures.find(arrow); it != ctx->Closures.end()) return &it->second;
  return nullptr;
}

const transform::Symbol* producer::symbolOf(const ast::Node* n) const {
  if (n == nullptr) return nullptr;
  return ctx->Symbols.Of.Find(n).value_or(nullptr);
}

// Node builders.

lir::Block* producer::block(Index ty, ast::NodeID src, LabelID label,
                            std::span<lir::Node* const> list) {
  auto* b = mk<lir::Block>(ty, src);
  b->Label = label;
  if (!list.empty()) b->Stmts.assign(list.data(), list.data() + list.size());
  return b;
}

lir::Let* producer::let(SlotID slot, lir::Node* init, ast::NodeID src) {
  // The node is typed unit, like Set, Br and Return below; the type of the stored value is found
  // on the slot and on init.
  auto* l = mk<lir::Let>(unit, src);
  l->Slot = slot;
  l->Init = init;
  return l;
}

lir::Get* producer::get(Index ty, SlotID slot, ast::NodeID src) {
  auto* g = mk<lir::Get>(ty, src);
  g->Slot = slot;
  return g;
}

lir::Set* producer::set(SlotID slot, lir::Node* value, ast::NodeID src) {
  auto* s = mk<lir::Set>(unit, src);
  s->Slot = slot;
  s->Value = value;
  return s;
}

lir::Const* producer::cnst(Index ty, Index value, ast::NodeID src) {
  auto* c = mk<lir::Const>(ty, src);
  c->Value = value;
  return c;
}

lir::Br* producer::br(LabelID label, ast::NodeID src) {
  auto* b = mk<lir::Br>(unit, src);
  b->Label = label;
  return b;
}

lir::Return* producer::ret(lir::Node* value, ast::NodeID src) {
  auto* r = mk<lir::Return>(unit, src);
  r->Value = value;
  return r;
}

// The frame.

bool producer::blockYieldsValue(const ast::Block* b) const {
  const Index t = typeOrUnresolved(b);
  if (static_cast<std::uint32_t>(t) == 0) return false;
  return !noValue(t);
}

lir::Block* producer::foldedResultBody(const ast::ArrowExpr* arrow, Index value) {
  if (static_cast<std::uint32_t>(value) == 0) return nullptr;
  const intern::Value& v = pool().Get(value);
  // Just integer, float and bool constants are folded. For any other value nullptr makes frame
  // lower the body in the usual way.
  if (!v.Is<intern::IntValue>() && !v.Is<intern::FloatValue>() && !v.Is<intern::BoolValue>()) {
    return nullptr;
  }
  const ast::NodeID src = idOf(arrow);
  return block(unit, src, lir::kNoLabel, {ret(cnst(resultType(), value, src), src)});
}

lir::Block* producer::bodyBlock(ast::Expr body) {
  // Each path returns a block, even when lowering fails, because frame goes on to use
  // fn->Body->Stmts without a check.
  if (!body) return block(unit, 0, lir::kNoLabel, {});
  if (auto* b = ast::As<ast::Block>(body)) {
    const ast::NodeID src = idOf(b);
    // A block that yields a value is lowered to a single Return of it, so fn->Result must be set
    // by now. Other blocks keep their statements and may run off the end without a Return.
    if (b->ValueBlock && blockYieldsValue(b)) {
      const lowered v = blockValueFlow(b, fn->Result);
      if (!v.ok) return block(unit, src, lir::kNoLabel, {});
      return block(unit, src, lir::kNoLabel, {ret(v.node, src)});
    }
    lir::Block* out = block(unit, src, lir::kNoLabel, {});
    stmts(b->Stmts.span(), out->Stmts);
    return out;
  }
  const ast::NodeID src = idOf(body);
  const lowered v = expr(body);
  if (!v.ok) return block(unit, src, lir::kNoLabel, {});
  return block(unit, src, lir::kNoLabel, {ret(v.node, src)});
}

std::shared_ptr<lir::Fn> producer::lowerFunc() {
  std::shared_ptr<lir::Fn> out = frame();
  // Now, while its nodes are at hand: inlining reads the outline instead of the body.
  outlineBody(*out);
  return out;
}

std::shared_ptr<lir::Fn> producer::frame() {
  ast::ArrowExpr* arrow = f.Arrow;
  fn = store != nullptr
           ? std::allocate_shared<lir::Fn>(storeAllocator<lir::Fn>(store), f.EmitName, store)
           : std::make_shared<lir::Fn>(f.EmitName, store);
  // Parameters and the first locals, without growing the lists one by one.
  fn->Params.reserve(arrow->Params.size() + 2);
  fn->Slots.reserve(arrow->Params.size() + 16);
  // Set before any body is built, since bodyBlock reads it.
  fn->Result = resultType();
  fn->Src = idOf(arrow);

  // An instance whose every call folds to a constant returns it. Its callers get the constant
  // and never call it; it keeps its receiver, so that a witness slot or a function value naming
  // it calls it with the arguments it takes. A closure of the instance keeps its own body.
  lir::Block* folded = nullptr;
  if (f.Closure == nullptr && f.Instance != nullptr && nonZero(f.Instance->Result)) {
    folded = foldedResultBody(arrow, f.Instance->Result);
  }

  if (f.Closure != nullptr) {
    Index env = f.Closure->EnvType;
    // An environment without a type still gets its parameter, as a pointer to unit, so each
    // closure takes env first.
    if (static_cast<std::uint32_t>(env) == 0) env = unit;
    const Index envPtr = pool().Intern(intern::PointerType{env, false});
    envSlot = addSlot("env", envPtr);
    scope.bind("env", envSlot);
    addParam(envSlot);
    const auto* envStruct = typeAs<intern::StructType>(f.Closure->EnvType);
    for (std::size_t j = 0; j < f.Closure->Captures.size(); ++j) {
      Index ty{};
      // Capture j is field j of the environment struct. It is recorded by that position and gets
      // no slot of its own.
      if (envStruct != nullptr && j < envStruct->Fields.size()) ty = envStruct->Fields[j].Type;
      if (static_cast<std::uint32_t>(ty) == 0) {
        // A closure the analysis never typed stands in code that never runs (the branch of a
        // folded condition): nothing creates it, so it gets an empty body rather than failing
        // the program. A live creation site would fail on the arrow's missing type.
        if (!lookupNodeType(idOf(arrow))) {
          fn->Body = block(unit, idOf(arrow), lir::kNoLabel, {});
          return fn;
        }
        // The function still gets an empty body, so Run can go on and collect the failures of the
        // remaining functions before it discards them all.
        errs->add("closure capture type unresolved", arrow);
        fn->Body = block(unit, idOf(arrow), lir::kNoLabel, {});
        return fn;
      }
      captures.set(f.Closure->Captures[j].Name, captureInfo{static_cast<std::int64_t>(j), ty});
    }
  }

  if (const ast::Param* recv = arrow->Receiver; recv != nullptr && !recv->IsType) {
    const Index recvTy = f.Instance != nullptr ? f.Instance->Recv : Index{};
    const SlotID s = addSlot(recv->Name, runtimeReceiverType(arrow, recvTy));
    // An unnamed receiver or one called _ still takes a slot and a parameter, to keep the
    // positions of the arguments; it just cannot be found by name. The parameters below follow the
    // same rule.
    if (recv->Name != "" && recv->Name != "_") scope.bind(recv->Name, s);
    addParam(s);
  }

  if (folded != nullptr) {
    // Every parameter of a folded instance is Known: the receiver is its only run-time one.
    fn->Body = folded;
    return fn;
  }

  std::vector<lir::Node*> prelude;
  for (std::size_t j = 0; j < arrow->Params.size(); ++j) {
    const ast::Param& p = arrow->Params[j];
    // A Known parameter has no run-time argument, so it gets neither slot nor parameter; its value
    // is in known.
    if (p.Known) continue;
    const Index t = paramType(j);
    if (p.Pattern) {
      // The whole argument arrives in one unnamed slot, and the names of the pattern get slots of
      // their own filled from it. g builds a new Get at each call, so no node ends up in two
      // places of the tree. The check goes into the prelude ahead of the bindings that take the
      // argument apart.
      const SlotID s = addSlot("", t);
      addParam(s);
      const ast::NodeID src = idOf(arrow);
      const getMaker g = [this, t, s, src] { return get(t, s, src); };
      if (const lowered check = destructureCheck(g, t, p.Pattern, arrow); check.node != nullptr) {
        prelude.push_back(check.node);
      }
      if (auto binds = destructureBinds(g, t, p.Pattern, arrow)) {
        for (patBind& b : *binds) {
          const SlotID bs = addSlot(b.name, b.ty);
          if (b.name != "" && b.name != "_") scope.bind(b.name, bs);
          prelude.push_back(let(bs, b.value, src));
        }
      }
      continue;
    }
    const SlotID s = addSlot(p.Name, t);
    if (p.Name != "" && p.Name != "_") scope.bind(p.Name, s);
    addParam(s);
  }

  // Lowered after all parameters are bound, so that the body can find their names. The prelude is
  // therefore gathered first and put in front afterwards, in its own order.
  fn->Body = bodyBlock(arrow->Body);
  if (!prelude.empty()) {
    fn->Body->Stmts.insert(fn->Body->Stmts.begin(), prelude.data(),
                           prelude.data() + prelude.size());
  }
  // Read only now, after the body has been lowered; Reset sets both back for the next function.
  fn->DeferSites = deferSites;
  fn->HasLoopDefer = hasLoopDefer;
  // A function with a unit result can reach the end of its body without a Return, so the deferred
  // calls are run there.
  if (deferSites > 0 && intern::IsUnit(&pool(), fn->Result)) {
    fn->Body->Stmts.push_back(mk<lir::DeferRunAll>(unit, idOf(arrow)));
  }
  return fn;
}

// The pass.

std::expected<void, Error> Run(transform::Context& ctx) {
  for (const transform::Diagnostic* d : ctx.Diagnostics) {
    if (d != nullptr && d->Severity() == transform::SeverityError) {
      // Nothing is lowered; an earlier lowering of this context must not look current.
      ctx.LIR.reset();
      // This is success, not failure: the errors already stand in ctx.Diagnostics, and the missing
      // LIR shows that nothing was lowered.
      return {};
    }
  }
  ctx.LIR.emplace();
  const module::RuntimeModule mod = module::Build(ctx);
  const declEmitMap declEmit = declEmitOf(mod);
  lowerErrors errs(ctx);
  // One arena serves all functions of the run. Each function holds a share of it, so it outlives
  // this call for as long as one of them does.
  const auto store = std::make_shared<Arena>();
  std::optional<producer> p;
  for (const module::Func& f : mod.Funcs) {
    if (f.AdapterFor != nullptr) continue;  // listed for code generation, not lowered here
    if (p) {
      // The producer is reused rather than rebuilt, which keeps its interned types and the buffers
      // of its tables.
      p->Reset(f);
    } else {
      p.emplace(ctx, mod, declEmit, f, errs, store);
    }
    (*ctx.LIR)[f.EmitName] = p->lowerFunc();
  }
  if (const std::optional<Error> e = errs.err()) {
    ctx.LIR.reset();
    return std::unexpected(*e);
  }
  // Both steps work on the complete table, so they come after the loop, and a failed run returns
  // before either of them.
  synthesizeReceiverThunks(ctx, mod);
  ApplyInlining(&ctx, &mod, 12);
  return {};
}

std::unique_ptr<pipeline::Pass> Pass() { return pipeline::Func("lower", Run); }

}  // namespace osk::lower
