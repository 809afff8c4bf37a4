#pragma once
// The syntax tree of one source file. Node types are plain structs generated from nodes.def:
// a NodeKind tag, the identity and the span first, then the node's own fields in order.
// Nodes live in an Arena and never move; they need no destructor.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/arena.h"
#include "token/token.h"

namespace osk::ast {

using NodeID = std::uint64_t;
using FileID = std::uint64_t;

struct Identity {
  ast::NodeID ID = 0;  // 0: not yet stamped
};

// A byte offset into a text under 2 GiB (Parse refuses longer text), kept in 32 bits. It reads
// as the 64-bit offset of token spans, so arithmetic on it is done in 64 bits as before; it is
// signed, as those are, so that a span shifted before the text's start keeps its value.
class Offset32 {
 public:
  constexpr Offset32() = default;
  constexpr Offset32(std::int64_t v) : v_(static_cast<std::int32_t>(v)) {}
  constexpr operator std::int64_t() const { return v_; }
  constexpr Offset32& operator+=(std::int64_t d) {
    v_ = static_cast<std::int32_t>(v_ + d);
    return *this;
  }
  constexpr Offset32& operator-=(std::int64_t d) { return *this += -d; }

 private:
  std::int32_t v_ = 0;
};

// The span of a node or of a name in one: token::Span in half the room. {0, 0} doubles as
// "no span" here too.
struct Span32 {
  Offset32 Start;
  Offset32 End;

  constexpr Span32() = default;
  constexpr Span32(std::int64_t start, std::int64_t end) : Start(start), End(end) {}
  constexpr Span32(token::Span s) : Start(s.Start), End(s.End) {}
  constexpr operator token::Span() const { return {Start, End}; }

  friend constexpr bool operator==(Span32 a, Span32 b) {
    return std::int64_t{a.Start} == std::int64_t{b.Start} &&
           std::int64_t{a.End} == std::int64_t{b.End};
  }
  friend constexpr bool operator==(Span32 a, token::Span b) { return token::Span(a) == b; }
};

// A string of the tree (a name, a literal's text): a std::string_view in 12 bytes aligned to 4,
// so that a node's string can sit in the padding after its head. It reads as a string_view; its
// strings are under 4 GiB (the texts are under 2 GiB).
class Str {
 public:
  constexpr Str() = default;
  explicit Str(std::string_view s) { *this = s; }
  // Implicit from a literal only: from a string_view it would make `c ? str : view` ambiguous.
  Str(const char* s) : Str(std::string_view(s)) {}
  Str& operator=(std::string_view s) {
    const char* p = s.data();
    std::memcpy(ptr_, &p, sizeof p);
    len_ = static_cast<std::uint32_t>(s.size());
    return *this;
  }
  Str& operator=(const char* s) { return *this = std::string_view(s); }
  operator std::string_view() const { return {data(), len_}; }
  std::string_view view() const { return *this; }

  const char* data() const {
    const char* p;
    std::memcpy(&p, ptr_, sizeof p);
    return p;
  }
  std::size_t size() const { return len_; }
  std::size_t length() const { return len_; }
  bool empty() const { return len_ == 0; }
  const char* begin() const { return data(); }
  const char* end() const { return data() + len_; }
  char operator[](std::size_t i) const { return data()[i]; }
  char front() const { return data()[0]; }
  char back() const { return data()[len_ - 1]; }
  std::string_view substr(std::size_t pos, std::size_t n = std::string_view::npos) const {
    return view().substr(pos, n);
  }
  bool starts_with(std::string_view p) const { return view().starts_with(p); }
  bool starts_with(char c) const { return view().starts_with(c); }
  bool ends_with(std::string_view p) const { return view().ends_with(p); }
  bool ends_with(char c) const { return view().ends_with(c); }
  std::size_t find(std::string_view p, std::size_t pos = 0) const { return view().find(p, pos); }
  std::size_t find(char c, std::size_t pos = 0) const { return view().find(c, pos); }
  std::size_t rfind(std::string_view p, std::size_t pos = std::string_view::npos) const {
    return view().rfind(p, pos);
  }
  std::size_t rfind(char c, std::size_t pos = std::string_view::npos) const {
    return view().rfind(c, pos);
  }

  friend bool operator==(Str a, std::string_view b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(Str a, std::string_view b) { return a.view() <=> b; }

 private:
  // The pointer's bytes: two 32-bit halves keep the alignment at 4.
  std::uint32_t ptr_[2] = {};
  std::uint32_t len_ = 0;
};
static_assert(sizeof(Str) == 12 && alignof(Str) == 4);

enum class NodeKind : std::uint8_t {
#define NODE(Name, Fam) Name,
#include "ast/nodes.def"
};
inline constexpr int kNumNodeKinds = static_cast<int>(NodeKind::TuplePattern) + 1;

// Family bits: which family-typed fields a node may stand in.
inline constexpr unsigned kFamExpr = 1;
inline constexpr unsigned kFamType = 2;
inline constexpr unsigned kFamDecl = 4;
inline constexpr unsigned kFamPattern = 8;
inline constexpr unsigned kFamStmt = 16;

// The bare type name of a node kind ("FnDecl").
std::string_view KindName(NodeKind k);

namespace detail {
inline constexpr unsigned kFamilies[kNumNodeKinds] = {
#define NODE(Name, Fam) (Fam),
#include "ast/nodes.def"
};
}  // namespace detail

// Inline: every family cast asks it, once per node on the hot walks.
inline unsigned FamiliesOf(NodeKind k) {
  const auto i = static_cast<unsigned>(k);
  return i < static_cast<unsigned>(kNumNodeKinds) ? detail::kFamilies[i] : 0;
}

// 24 bytes: the kind comes last so that a node's own small fields (an operator, flags) fill the
// padding after it instead of a word of their own.
struct Node {
  ast::Identity Identity;
  ast::Span32 Span;
  NodeKind kind;

  ast::NodeID NodeID() const { return Identity.ID; }
  token::Span NodeSpan() const { return Span; }

 protected:
  explicit Node(NodeKind k) : kind(k) {}
};

// A reference to one node of a family, or absent. It cannot hold a node of another family.
template <unsigned Fam>
class Handle {
 public:
  Handle() = default;
  Handle(std::nullptr_t) {}
  template <class T>
  requires((T::kFamilies & Fam) != 0) Handle(T* n) : n_(n) {}
  // Every type node is also an expression.
  template <unsigned F2>
  requires(Fam == kFamExpr && F2 == kFamType) Handle(Handle<F2> h) : n_(h.get()) {}

  // The node as a member of this family, or absent when it is not one.
  static Handle Of(Node* n) {
    Handle h;
    if (n != nullptr && (FamiliesOf(n->kind) & Fam) != 0) h.n_ = n;
    return h;
  }

  Node* get() const { return n_; }
  Node* operator->() const { return n_; }
  explicit operator bool() const { return n_ != nullptr; }
  NodeKind kind() const { return n_->kind; }
  friend bool operator==(Handle a, Handle b) { return a.n_ == b.n_; }

 private:
  Node* n_ = nullptr;
};

using Expr = Handle<kFamExpr>;
using Type = Handle<kFamType>;
using Decl = Handle<kFamDecl>;
using Pattern = Handle<kFamPattern>;
using Stmt = Handle<kFamStmt>;

// A list whose elements live in an arena. Elements may be replaced in place; to grow or shrink
// a list, build a new one (Arena::Copy), which moves inline nodes to new addresses.
template <class T>
struct List {
  T* data = nullptr;
  std::uint32_t count = 0;

  List() = default;
  List(std::span<T> s) : data(s.data()), count(static_cast<std::uint32_t>(s.size())) {}

  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  T* begin() const { return data; }
  T* end() const { return data + count; }
  T& operator[](std::size_t i) const { return data[i]; }
  std::span<T> span() const { return {data, count}; }
};

// Copies `items` into the arena as a list.
template <class T>
List<T> MakeList(Arena& arena, std::span<const T> items) {
  return List<T>(arena.Copy<T>(items));
}
template <class T>
List<T> MakeList(Arena& arena, const std::vector<T>& items) {
  return MakeList<T>(arena, std::span<const T>(items));
}

enum DeclKind : int {
  DeclType = 0,  // type declarations and every desugared function
  DeclCon = 1,
  DeclMut = 2,
};
std::string_view String(DeclKind k);

enum CatchForm : int {
  CPropagate = 0,  // try x
  CDefault = 1,    // x catch value
  CBlock = 2,      // x catch { ... }
};
std::string_view String(CatchForm f);

// Forward declarations of every node type and record.
#define NODE(Name, Fam) struct Name;
#define RECORD(Name) struct Name;
#include "ast/nodes.def"

using DecoratorList = List<CallExpr*>;

// Records and node types.
#define NODE(Name, Fam)                               \
  struct Name : Node {                                \
    static constexpr NodeKind kKind = NodeKind::Name; \
    static constexpr unsigned kFamilies = Fam;        \
    Name() : Node(NodeKind::Name) {}
#define END_NODE \
  }              \
  ;
#define RECORD(Name) struct Name {
#define END_RECORD \
  }                \
  ;
#define VALUE(T, N) T N{};
#define STR(N) ::osk::ast::Str N{};
#define SPAN(N) ::osk::ast::Span32 N{};
#define CHILD(H, N) ::osk::ast::H N{};
#define LIST(H, N) List<::osk::ast::H> N{};
#define DECORATORS(N) DecoratorList N{};
#define INLINE(T, N) ::osk::ast::T N{};
#define INLINE_LIST(T, N) List<::osk::ast::T> N{};
#define RECORD_LIST(T, N) List<::osk::ast::T> N{};
#define STR_LIST(N) List<std::string_view> N{};
#include "ast/nodes.def"

// A node whose one field is a string fits the head and the string in 32 bytes.
static_assert(sizeof(Ident) == 32 && sizeof(IntLit) == 32 && sizeof(StringLit) == 32);

// The node as its exact type, or nullptr when it is absent or of another type.
template <class T>
T* As(Node* n) {
  return n != nullptr && n->kind == T::kKind ? static_cast<T*>(n) : nullptr;
}
template <class T, unsigned Fam>
T* As(Handle<Fam> h) {
  return As<T>(h.get());
}

// Allocates a node of type T in the arena, unstamped, with the given span.
template <class T>
T* NewNode(Arena& arena, token::Span span = {}) {
  T* n = arena.New<T>();
  n->Span = span;
  return n;
}

// Read-only queries.
std::string_view DeclName(const ValueDecl* d);
bool Compound(const AssignStmt* s);
std::vector<ast::Pattern> Patterns(const Arm* arm);
// An arm's patterns in Patterns' order, its first then its alternatives, read in place: walks
// that meet every arm of every switch need no list made for each.
class ArmPatterns {
 public:
  explicit ArmPatterns(const Arm& arm) : arm_(arm) {}
  struct iterator {
    const Arm* arm;
    std::size_t i;
    Pattern operator*() const { return i == 0 ? arm->Pattern : arm->Alts[i - 1]; }
    iterator& operator++() {
      ++i;
      return *this;
    }
    bool operator!=(const iterator& o) const { return i != o.i; }
  };
  iterator begin() const { return {&arm_, 0}; }
  iterator end() const { return {&arm_, arm_.Alts.size() + 1}; }

 private:
  const Arm& arm_;
};
std::pair<std::string_view, bool> TypeName(const StructLit* lit);
bool LiteralUnion(const UnionType* u);
std::string_view LocalName(const ImportBinding& b);
std::pair<ast::Expr, bool> TypeSwitchOperand(ast::Expr subject);
CallExpr* DecoratorNamed(const DecoratorList& decorators, std::string_view name);

}  // namespace osk::ast
