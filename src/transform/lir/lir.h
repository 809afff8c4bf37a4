#pragma once
// The low-level IR: what the lowering pass hands code generation. One Fn is one runtime function:
// its slots (parameters, named locals, temporaries), its result type and a body of nodes with
// structured control flow (blocks and loops carry labels; a branch names the label of an
// enclosing block or loop). Types and constants are handles of the context's intern pool; names
// of functions and globals are emit names or C names.
//
// Plain data: nothing here runs, translates or checks the IR except Verify (verify.h), which tests
// use. A node belongs to the Fn that made it (Fn::New) and lives as long as that Fn; a tree never
// shares a node between two parents, and a node never moves to another Fn (copy it instead).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ast/ast.h"
#include "base/arena.h"
#include "transform/handles.h"
#include "transform/intern/intern.h"

namespace osk {
class Arena;
}  // namespace osk

namespace osk::lir {

// The position of a slot in Fn::Slots; parameters are slots too.
enum class SlotID : std::int64_t {};
// The label of a Block or Loop, unique within one Fn and counted 1, 2, 3, ... in order of
// creation; kNoLabel marks a block that no branch targets.
enum class LabelID : std::int64_t {};
inline constexpr LabelID kNoLabel{0};

// The operator of a BinOp or UnOp. It carries no width or signedness: the operands' interned
// types decide them; a comparison's Ty is bool.
enum OpKind : std::uint8_t {
  OpAdd = 1,
  OpSub = 2,
  OpMul = 3,
  OpDiv = 4,
  OpRem = 5,
  OpAnd = 6,  // bitwise
  OpOr = 7,
  OpXor = 8,
  OpShl = 9,
  OpShr = 10,
  OpEq = 11,
  OpNe = 12,
  OpLt = 13,
  OpLe = 14,
  OpGt = 15,
  OpGe = 16,
  OpNeg = 17,  // unary
  OpNot = 18,  // unary, logical
};
// "add", "sub", ... "not"; "invalid" for any other code.
std::string_view String(OpKind op);

enum class NodeKind : std::uint8_t {
#define NODE(Name) Name,
#include "transform/lir/nodes.def"
};
inline constexpr int kNumNodeKinds = static_cast<int>(NodeKind::Recover) + 1;
static_assert(kNumNodeKinds <= 64, "Fn keeps a bit per kind");
// The kind's type name ("Block"); "Unknown" outside the table.
std::string_view KindName(NodeKind k);

// The two fields every node begins with.
struct Meta {
  intern::Index Ty{};     // the type of the node's value; the unit type for a statement
  ast::NodeID SrcID = 0;  // the syntax node it was lowered from; 0 when none

  ast::NodeID Src() const { return SrcID; }
  intern::Index Type() const { return Ty; }
};

struct Node : Meta {
  const NodeKind kind;

  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

 protected:
  explicit Node(NodeKind k) : kind(k) {}
};

// Where the nodes of one Fn and their lists come from (lir.cc).
class NodeMemory;

// A list of nodes (a block's statements, a call's arguments) kept in the memory of the function
// that made its node: growing moves it to a larger piece and leaves the old one to the
// function, so a node holding lists needs no destructor. A node made outside any function
// (Fn::New) keeps its lists on the heap.
class NodeList {
 public:
  using value_type = Node*;
  using iterator = Node**;
  using const_iterator = Node* const*;

  NodeList() = default;
  ~NodeList();
  NodeList(const NodeList&) = delete;
  // Assignments copy the nodes into this list's own memory.
  NodeList& operator=(const NodeList& o) {
    assign(o.begin(), o.end());
    return *this;
  }
  NodeList& operator=(std::initializer_list<Node*> l) {
    assign(l.begin(), l.end());
    return *this;
  }
  NodeList& operator=(const std::vector<Node*>& v) {
    assign(v.data(), v.data() + v.size());
    return *this;
  }

  iterator begin() { return data_; }
  iterator end() { return data_ + size_; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Node*& operator[](std::size_t i) { return data_[i]; }
  Node* operator[](std::size_t i) const { return data_[i]; }
  Node*& front() { return data_[0]; }
  Node* front() const { return data_[0]; }
  Node*& back() { return data_[size_ - 1]; }
  Node* back() const { return data_[size_ - 1]; }
  operator std::span<Node* const>() const { return {data_, size_}; }

  void push_back(Node* n) {
    if (size_ == cap_) grow(size_ + 1);
    data_[size_++] = n;
  }
  void reserve(std::size_t n) {
    if (n > cap_) grow(n);
  }
  // Replaces the nodes with [first, last).
  void assign(const_iterator first, const_iterator last);
  // Inserts [first, last) before pos; gives the position of the first inserted node.
  iterator insert(const_iterator pos, const_iterator first, const_iterator last);
  void clear() { size_ = 0; }

  // Where the list grows; set when its node is made.
  void attach(NodeMemory* mem) { mem_ = mem; }

 private:
  void grow(std::size_t need);

  Node** data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = 0;
  NodeMemory* mem_ = nullptr;  // none: the heap's, freed with the list
};

// The constants that select a Switch arm, and its body.
struct SwitchArm {
  std::vector<intern::Index> Values;
  Node* Body = nullptr;
};

// A destination field and the source field it is copied from (StructCopy).
struct FieldPair {
  std::int64_t Dst = 0;
  std::int64_t Src = 0;
};

#define NODE(Name)                                    \
  struct Name final : Node {                          \
    static constexpr NodeKind kKind = NodeKind::Name; \
    Name() : Node(NodeKind::Name) {}
#define END_NODE \
  }              \
  ;
#define VALUE(T, N) T N{};
#define STRING(N) std::string N;
#define STRINGS(N) std::vector<std::string> N;
#define CHILD(N) Node* N = nullptr;
#define OPT(N) Node* N = nullptr;
#define LIST(N) NodeList N;
#define ARMS(N) std::vector<SwitchArm> N;
#define PAIRS(N) std::vector<FieldPair> N;
#include "transform/lir/nodes.def"

namespace detail {
// Whether a node kind holds memory of its own (a name or a list) that its destructor frees;
// the others need no destructor call when their function dies.
template <class T>
inline constexpr bool kOwnsMemory = true;
#define NODE(Name) \
  template <>      \
  inline constexpr bool kOwnsMemory<Name> = false
#define END_NODE ;
#define VALUE(T, N) || !std::is_trivially_destructible_v<T>
#define STRING(N) || true
#define STRINGS(N) || true
#define ARMS(N) || true
#define PAIRS(N) || true
#include "transform/lir/nodes.def"

// Points the lists of a new node at its function's memory.
#define NODE(Name) \
  inline void attachLists([[maybe_unused]] Name* x, [[maybe_unused]] NodeMemory* m) {
#define END_NODE }
#define LIST(N) x->N.attach(m);
#include "transform/lir/nodes.def"
}  // namespace detail

// The node as its exact kind, or nullptr when it is absent or of another kind.
template <class T>
T* As(Node* n) {
  return n != nullptr && n->kind == T::kKind ? static_cast<T*>(n) : nullptr;
}
template <class T>
const T* As(const Node* n) {
  return n != nullptr && n->kind == T::kKind ? static_cast<const T*>(n) : nullptr;
}

// One slot: a parameter, a named local or a temporary.
struct SlotInfo {
  std::string Name;  // empty for temporaries and for parameters bound by patterns
  intern::Index Type{};
};

// One lowered function, filed in the context's LIR under its emit name.
struct Fn final : transform::LoweredFn {
  std::string Name;             // the emit name
  std::vector<SlotID> Params;   // calling order: a closure's environment, the receiver, the rest
  std::vector<SlotInfo> Slots;  // in creation order; a slot's SlotID is its position
  Block* Body = nullptr;
  intern::Index Result{};       // the unit type for a function without a value
  ast::NodeID Src = 0;          // the function's arrow expression; 0 for a C function
  std::int64_t DeferSites = 0;  // the DeferRegister nodes made for it
  bool HasLoopDefer = false;    // a defer stands inside a loop

  Fn();
  explicit Fn(std::string name);
  // A function whose nodes come from store, which the functions of one lowering share: its
  // blocks are pooled, so that lowering a program again finds its memory faulted in.
  Fn(std::string name, std::shared_ptr<Arena> store);
  ~Fn() override;
  // A moved-from function keeps no node; assigning to a function drops the nodes it had.
  Fn(Fn&& o) noexcept;
  Fn& operator=(Fn&& o) noexcept;
  Fn(const Fn&) = delete;
  Fn& operator=(const Fn&) = delete;

  // What inlining learnt of Body as its producer finished it, while its nodes were at hand
  // (lower/inline.cc). It describes Body while Body and NodeCount() are what they were then;
  // a change of Body that makes no node must drop it.
  struct Outline {
    std::size_t made = 0;  // NodeCount() then; 0: no outline
    Block* body = nullptr;
    std::uint64_t kinds = 0;  // a bit per NodeKind reachable from Body
    std::int64_t nodes = 0;   // the nodes reachable, one reachable along two paths twice
    std::int64_t greatestLabel = 0;
    // The reachable Calls in the order the inliner takes them, each with the field that holds
    // it and the number of Calls below it.
    struct call {
      Node** at = nullptr;
      std::size_t below = 0;
      std::uint32_t target = 0;  // a hash of the call's Target, which a filter reads first
    };
    std::vector<call> calls;
  };
  Outline outline;
  bool Outlined() const {
    return outline.made != 0 && outline.made == made_ && outline.body == Body;
  }

  // A new node of kind T owned by this function, with its Meta set and every field empty. It
  // stays at its address until the function dies.
  template <class T>
  T* New(intern::Index ty, ast::NodeID src) {
    // A function of a lowering run takes its nodes straight from the run's store.
    void* at = store_ != nullptr ? store_->Allocate(sizeof(T), alignof(T))
                                 : allocate(sizeof(T), alignof(T));
    T* n = new (at) T();
    detail::attachLists(n, mem_);
    n->Ty = ty;
    n->SrcID = src;
    if constexpr (detail::kOwnsMemory<T>) addOwner(n);
    ++made_;
    kinds_ |= std::uint64_t{1} << static_cast<unsigned>(T::kKind);
    if constexpr (std::is_same_v<T, Call>) {
      if (numCalls_ == capCalls_) growCalls();
      calls_[numCalls_++] = n;
    }
    return n;
  }
  // The nodes made for this function so far, reachable from Body or not.
  std::size_t NodeCount() const { return made_; }
  // Whether a node of kind k was ever made for this function: when not, no walk finds one.
  bool Made(NodeKind k) const { return (kinds_ >> static_cast<unsigned>(k) & 1) != 0; }
  // The Call nodes made for this function, in creation order, reachable from Body or not.
  std::span<Call* const> Calls() const { return {calls_, numCalls_}; }

 private:
  void* allocate(std::size_t size, std::size_t align);
  void release();
  void addOwner(Node* n);
  void growCalls();

  // The nodes that own memory, newest first, chained through links in the function's memory;
  // destroyed in that order. The others hold only plain values, node pointers and lists, and go
  // with the memory.
  struct ownerLink {
    Node* node;
    ownerLink* next;
  };
  ownerLink* owners_ = nullptr;
  std::size_t made_ = 0;
  std::uint64_t kinds_ = 0;  // a bit per NodeKind made
  // In the function's memory too; growing leaves the old array there.
  Call** calls_ = nullptr;
  std::size_t numCalls_ = 0;
  std::size_t capCalls_ = 0;
  std::shared_ptr<Arena> store_;
  // Behind a pointer, so that the lists made here keep growing in it when the function moves;
  // in store_ when there is one, else on the heap.
  NodeMemory* mem_ = nullptr;
};

// Calls visit on n and then on everything below it, in pre-order (children in the order of
// nodes.def: a Switch's subject, its arm bodies, then its default); absent nodes are skipped.
// Walks with a heap stack, so a deep tree is fine.
void Walk(Node* n, const std::function<void(Node*)>& visit);

// Calls f on each present child of n, in walk order, with the field that holds it, so that f
// may replace the child.
void EachChild(Node* n, const std::function<void(Node*&)>& f);

}  // namespace osk::lir
