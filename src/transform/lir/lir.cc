/*
 * Manages the memory of a lowered function and traverses its node tree. A Fn allocates from one
 * NodeMemory, which either forwards to a shared Arena or hands out pieces of its own heap chunks;
 * pieces are not freed singly, and release gives up the function's hold on all of them together,
 * after running the destructors of nodes registered with addOwner. EachChild generates its cases
 * from nodes.def, and Walk builds a preorder visit on it.
 */
#include "transform/lir/lir.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "base/arena.h"
#include "base/check.h"
#include "base/format.h"

namespace osk::lir {

std::string_view String(OpKind op) {
  static constexpr std::array<std::string_view, 19> kNames = {
      "invalid", "add", "sub", "mul", "div", "rem", "and", "or",  "xor", "shl",
      "shr",     "eq",  "ne",  "lt",  "le",  "gt",  "ge",  "neg", "not"};
  const auto i = static_cast<std::size_t>(op);
  return i < kNames.size() ? kNames[i] : kNames[0];
}

std::string_view KindName(NodeKind k) {
  static constexpr std::array<std::string_view, kNumNodeKinds> kNames = {
#define NODE(Name) #Name,
#include "transform/lir/nodes.def"
  };
  const auto i = static_cast<std::size_t>(k);
  return i < kNames.size() ? kNames[i] : "Unknown";
}

namespace {

// The first chunk of a function's nodes, and the largest it grows to.
constexpr std::size_t kFirstChunk = 512;
constexpr std::size_t kLargestChunk = 32 * 1024;

}  // namespace

// Without a store, node memory comes in chunks that grow with the function, so that a small
// function holds little and a large one asks the heap a few times only.
class NodeMemory {
 public:
  explicit NodeMemory(Arena* store) : store_(store) {}

  void* allocate(std::size_t size, std::size_t align) {
    if (store_ != nullptr) return store_->Allocate(size, align);
    // Bytes needed to round cur_ up to align, which must be a power of two: address 13 with align
    // 8 needs 3 to reach 16.
    const std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(cur_)) & (align - 1);
    if (cur_ == nullptr || pad + size > left_) {
      // Chunks run 512, 1024 and so on, reaching 32768 bytes from the seventh on. A larger request
      // gets size + align bytes, which leaves room for the padding, so the retry below succeeds at
      // once.
      const std::size_t grown = kFirstChunk << std::min<std::size_t>(chunks_.size(), 6);
      const std::size_t bytes = std::max(std::min(grown, kLargestChunk), size + align);
      chunks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[bytes]));
      cur_ = chunks_.back().get();
      left_ = bytes;
      return allocate(size, align);
    }
    std::byte* p = cur_ + pad;
    cur_ = p + size;
    left_ -= pad + size;
    return p;
  }

 private:
  Arena* store_;  // kept alive by the function
  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* cur_ = nullptr;
  std::size_t left_ = 0;
};

NodeList::~NodeList() {
  if (mem_ == nullptr) delete[] data_;
}

void NodeList::grow(std::size_t need) {
  // At least doubles the capacity. In a NodeMemory the old array is left behind until that memory
  // goes.
  const std::size_t cap = std::max<std::size_t>({need, std::size_t{cap_} * 2, 4});
  Node** to = mem_ != nullptr
                  ? static_cast<Node**>(mem_->allocate(cap * sizeof(Node*), alignof(Node*)))
                  : new Node*[cap];
  std::copy(data_, data_ + size_, to);
  if (mem_ == nullptr) delete[] data_;
  data_ = to;
  cap_ = static_cast<std::uint32_t>(cap);
}

void NodeList::assign(const_iterator first, const_iterator last) {
  const auto n = static_cast<std::size_t>(last - first);
  if (n > cap_) grow(n);
  std::copy(first, last, data_);
  size_ = static_cast<std::uint32_t>(n);
}

NodeList::iterator NodeList::insert(const_iterator pos, const_iterator first, const_iterator last) {
  // An index survives grow, which replaces data_ and would leave pos dangling.
  const auto at = static_cast<std::size_t>(pos - data_);
  const auto n = static_cast<std::size_t>(last - first);
  if (n == 0) return data_ + at;
  // The source may lie in this list: copy it out before moving anything.
  std::vector<Node*> items(first, last);
  if (size_ + n > cap_) grow(size_ + n);
  // Copied backward because the tail may overlap its new place: inserting two items at 1 into a,
  // b, c moves c to slot 4 and then b to slot 3, before slots 1 and 2 are filled.
  std::copy_backward(data_ + at, data_ + size_, data_ + size_ + n);
  std::copy(items.begin(), items.end(), data_ + at);
  size_ += static_cast<std::uint32_t>(n);
  return data_ + at;
}

Fn::Fn() = default;

Fn::Fn(std::string name) : Name(std::move(name)) {}

Fn::Fn(std::string name, std::shared_ptr<Arena> store)
    : Name(std::move(name)), store_(std::move(store)) {
  // Reads the member, as the parameter has been moved from. With a store the NodeMemory object
  // itself sits in the arena, so release must destroy it without delete.
  mem_ = store_ != nullptr ? new (store_->Allocate(sizeof(NodeMemory), alignof(NodeMemory)))
                                 NodeMemory(store_.get())
                           : new NodeMemory(nullptr);
}

Fn::~Fn() { release(); }

// Handing over the mem_ pointer keeps the NodeMemory at its address, so what was allocated from it
// stays valid. A later allocate on the source would start a new heap one.
Fn::Fn(Fn&& o) noexcept
    : transform::LoweredFn(),
      Name(std::move(o.Name)),
      Params(std::move(o.Params)),
      Slots(std::move(o.Slots)),
      Body(std::exchange(o.Body, nullptr)),
      Result(o.Result),
      Src(o.Src),
      DeferSites(o.DeferSites),
      HasLoopDefer(o.HasLoopDefer),
      outline(std::exchange(o.outline, {})),
      owners_(std::exchange(o.owners_, nullptr)),
      made_(std::exchange(o.made_, 0)),
      kinds_(std::exchange(o.kinds_, 0)),
      calls_(std::exchange(o.calls_, nullptr)),
      numCalls_(std::exchange(o.numCalls_, 0)),
      capCalls_(std::exchange(o.capCalls_, 0)),
      store_(std::move(o.store_)),
      mem_(std::exchange(o.mem_, nullptr)) {}

Fn& Fn::operator=(Fn&& o) noexcept {
  if (this == &o) return *this;
  // The old nodes must go before owners_, mem_ and store_ are overwritten, since release needs all
  // three to free them.
  release();
  Name = std::move(o.Name);
  Params = std::move(o.Params);
  Slots = std::move(o.Slots);
  Body = std::exchange(o.Body, nullptr);
  Result = o.Result;
  Src = o.Src;
  DeferSites = o.DeferSites;
  HasLoopDefer = o.HasLoopDefer;
  outline = std::exchange(o.outline, {});
  owners_ = std::exchange(o.owners_, nullptr);
  made_ = std::exchange(o.made_, 0);
  kinds_ = std::exchange(o.kinds_, 0);
  calls_ = std::exchange(o.calls_, nullptr);
  numCalls_ = std::exchange(o.numCalls_, 0);
  capCalls_ = std::exchange(o.capCalls_, 0);
  store_ = std::move(o.store_);
  mem_ = std::exchange(o.mem_, nullptr);
  return *this;
}

void Fn::release() {
  // Comes first because the links live in the memory given up below. addOwner prepends, so the
  // node registered last is destroyed first.
  for (ownerLink* l = owners_; l != nullptr; l = l->next) l->node->~Node();
  owners_ = nullptr;
  made_ = 0;
  kinds_ = 0;
  calls_ = nullptr;
  numCalls_ = 0;
  capCalls_ = 0;
  if (store_ == nullptr) {
    delete mem_;
  } else if (mem_ != nullptr) {
    mem_->~NodeMemory();  // its memory goes with the store
  }
  mem_ = nullptr;
  store_.reset();
  Body = nullptr;
  outline = {};
}

void* Fn::allocate(std::size_t size, std::size_t align) {
  if (mem_ == nullptr) mem_ = new NodeMemory(nullptr);
  return mem_->allocate(size, align);
}

void Fn::addOwner(Node* n) {
  auto* l = static_cast<ownerLink*>(allocate(sizeof(ownerLink), alignof(ownerLink)));
  *l = ownerLink{n, owners_};
  owners_ = l;
}

void Fn::growCalls() {
  // Capacities run 8, 16, 32; the old array stays in the node memory until release.
  const std::size_t cap = std::max<std::size_t>(8, capCalls_ * 2);
  auto** to = static_cast<Call**>(allocate(cap * sizeof(Call*), alignof(Call*)));
  std::copy(calls_, calls_ + numCalls_, to);
  calls_ = to;
  capCalls_ = cap;
}

// f gets each child by reference and may replace it in place; null children are skipped. Every
// generated case returns, so reaching Fatal means a kind that nodes.def does not list.
void EachChild(Node* n, const std::function<void(Node*&)>& f) {
  switch (n->kind) {
#define NODE(Name)       \
  case NodeKind::Name: { \
    [[maybe_unused]] auto* x = static_cast<Name*>(n);
#define END_NODE \
  return;        \
  }
#define CHILD(N) \
  if (x->N != nullptr) f(x->N);
#define OPT(N) \
  if (x->N != nullptr) f(x->N);
#define LIST(N)          \
  for (Node * &c : x->N) \
    if (c != nullptr) f(c);
#define ARMS(N)              \
  for (SwitchArm & a : x->N) \
    if (a.Body != nullptr) f(a.Body);
#include "transform/lir/nodes.def"
  }
  Fatal(Sprintf("lir: Walk: unhandled node %s", {KindName(n->kind)}));
}

void Walk(Node* n, const std::function<void(Node*)>& visit) {
  if (n == nullptr) return;
  std::vector<Node*> stack{n};
  std::vector<Node*> kids;
  while (!stack.empty()) {
    Node* cur = stack.back();
    stack.pop_back();
    // Visited before its children are collected, so the walk follows children that visit has just
    // replaced. The node must still be alive afterwards.
    visit(cur);
    kids.clear();
    EachChild(cur, [&](Node*& c) { kids.push_back(c); });
    // Pushed in reverse so that the first child is popped next and its whole subtree is visited
    // before its siblings. A node reachable by two paths is visited twice.
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
}

}  // namespace osk::lir
