#pragma once
// The solver's analyzer, declared whole: its state for one program (the scheduler with every
// memoised answer, the interned environments, the parent links of every expression, the caches
// and report-once sets of the type side) and every operation of the engine and the type side.
// Not part of the package's interface: other packages use solver.h.
//
// Conventions of every operation:
// - An operation that produces an answer returns Out<T>: the answer (ok), or the step to hand
//   up unchanged (blocked on a key, failed, propagated), or "does not apply" where the caller
//   then tries its other cases. OSK_TAKE binds an answer or returns the step.
// - An operation that finishes a computation returns a sched::Step; answers leave through
//   done, which counts one step against the budget.
// - A computation reaches the analyzer through the scheduler that resumes it (analyzerOf), so
//   an adopted scheduler never leads to a stale analyzer.
//
// The operations are implemented in the files named after the parts of the solver: analyze*
// (engine, evaluator, expected types), exec* (block interpreter and operators), typecheck*
// (expression typing, calls, contents, type syntax), dispatch* (methods, overloads, relations,
// unions), cnamespace (C interop), and the solver pass's files: pass, frames, instance,
// frame_fold, synth_calls, witness, catch, field_defaults, fn_values, factory_closures, and the
// write-back with its checks and program-wide analyses (writeback*, flow, cchecks, stability,
// canpanic, recvescape, runtime_length, recursive_types, switch_values, underscore_types,
// valuedbreak).
#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "ast/ast.h"
#include "base/arena.h"
#include "base/error.h"
#include "base/node_map.h"
#include "token/token.h"
#include "transform/context_fwd.h"
#include "transform/context_records.h"
#include "transform/handles.h"
#include "transform/intern/intern.h"
#include "transform/solver/env_impl.h"
#include "transform/solver/sched/sched.h"
#include "transform/solver/solver.h"

namespace osk::transform {
struct RelatedLocation;
}

namespace osk::solver {

using intern::Index;
using intern::SeqIndex;
using sched::Step;

// ---- Outcomes -------------------------------------------------------------------------------

// A step to hand up unchanged: a block, a failure or a propagation, never the empty step.
struct Pending {
  sched::Step Step;
  operator sched::Step() const { return Step; }  // so it returns from step-typed operations
};
// The step s, to hand up; an empty s is a broken invariant.
Pending up(sched::Step s);
// A silent failure: no answer, no diagnostic.
inline Pending failedStep() { return Pending{sched::Step::Failed()}; }

// The answer of an operation (ok), the step that stopped it, or "does not apply".
template <class T>
class Out {
 public:
  Out(T v) : value_(std::move(v)) {}          // an answer converts implicitly
  Out(Pending p) : step_(up(p.Step).Step) {}  // so does a step handed up
  static Out NotApplicable() {
    Out o{T{}};
    o.applies_ = false;
    return o;
  }

  bool Ok() const { return applies_ && step_.Empty(); }
  // False only for "does not apply"; an answer that applies may still be stuck (not Ok).
  bool Applies() const { return applies_; }
  const T& Value() const& { return value_; }
  T&& Value() && { return std::move(value_); }
  // The step to hand up. A question that does not apply hands up a silent failure.
  sched::Step Step() const { return applies_ ? step_ : sched::Step::Failed(); }
  Pending Up() const { return Pending{Step()}; }

 private:
  T value_{};
  sched::Step step_{};  // empty with an answer or when the question does not apply
  bool applies_ = true;
};
// An outcome without a value: ok, or a step to hand up.
using Settled = Out<std::monostate>;
inline Settled settled() { return Settled{std::monostate{}}; }

#define OSK_SOLVER_CAT2(a, b) a##b
#define OSK_SOLVER_CAT(a, b) OSK_SOLVER_CAT2(a, b)
// Binds the answer of an outcome, or returns its step from the enclosing operation (which
// returns a sched::Step or an Out): OSK_TAKE(Index t, needType(e, env));
#define OSK_TAKE(decl, expr)                          \
  auto OSK_SOLVER_CAT(osk_taken_, __LINE__) = (expr); \
  if (!OSK_SOLVER_CAT(osk_taken_, __LINE__).Ok()) {   \
    return OSK_SOLVER_CAT(osk_taken_, __LINE__).Up(); \
  }                                                   \
  decl = std::move(OSK_SOLVER_CAT(osk_taken_, __LINE__)).Value()

// The identity of a node a question is asked about. Questions are keyed by identity, so an
// unstamped node (or none) would share one key with others: a broken invariant.
// Inline: every demand asks it; the report of a broken invariant stays out of line.
[[noreturn]] void questionNodeFatal(const ast::Node* n, std::string_view op);
inline ast::NodeID questionNode(const ast::Node* n, std::string_view op) {
  if (n == nullptr || n->NodeID() == 0) [[unlikely]]
    questionNodeFatal(n, op);
  return n->NodeID();
}

// Stored answers are intern handles.
inline sched::Answer answerOf(Index i) {
  return sched::Answer{static_cast<std::uint32_t>(i), true};
}
// The handle of a stored answer; the empty answer is a broken invariant.
Index indexOf(const sched::Answer& a);

// ---- Parent links and pattern paths ---------------------------------------------------------

// The role of an expression in its parent.
enum ParentRole : std::uint8_t {
  roleDeclValue = 0,       // the Value of a value declaration
  roleStructLitType = 1,   // the Type of a struct literal
  roleStructLitField = 2,  // a field value of a struct literal (name: the field)
  roleReturnValue = 3,     // an arrow's expression body, or the value of a return inside it
  roleAssignRHS = 4,       // the right side of an assignment
  roleCallArg = 5,         // an argument (index: its position)
  roleUnaryOperand = 6,
  roleBinaryOperand = 7,  // either operand of a binary expression (sibling: the other one)
  roleCatchSubject = 8,
  roleCallee = 9,
  roleArrayElem = 10,     // an element of an array literal (index)
  roleFieldDefault = 11,  // a field default of a struct type expression (index: the field)
  roleValueYield = 12,    // a value yielded to an if, a switch or a block
  roleTupleElem = 13,     // a present element of a tuple expression (index)
};

// The field name of a struct literal's link: the address of the name in the tree, which
// outlives the links. Reads as the name (empty for none).
class LinkName {
 public:
  LinkName() = default;
  explicit LinkName(const ast::Str* name) : name_(name) {}
  operator std::string_view() const { return name_ == nullptr ? std::string_view{} : *name_; }
  bool empty() const { return name_ == nullptr || name_->empty(); }
  friend bool operator==(const LinkName& a, std::string_view b) {
    return static_cast<std::string_view>(a) == b;
  }

 private:
  const ast::Str* name_ = nullptr;
};

// A link is 16 bytes, one per linked expression of a large program: what else a role needs (the
// other operand, the field's name) is read from the parent, which the analysis never rewrites.
struct ParentLink {
  ParentLink() = default;
  ParentLink(ParentRole r, ast::Node* p, std::int64_t i = 0, bool right = false)
      : parent(p), index(static_cast<std::int32_t>(i)), role(r), rightOperand(right) {}

  ast::Node* parent = nullptr;
  // The position for roleCallArg, roleArrayElem, roleFieldDefault, roleTupleElem and
  // roleStructLitField: a list position, which a source under 2 GiB keeps below 2^31.
  std::int32_t index = 0;
  ParentRole role = roleDeclValue;
  bool rightOperand = false;  // roleBinaryOperand: the right one

  // The other operand for roleBinaryOperand, else none.
  ast::Expr sibling() const {
    const auto* b = role == roleBinaryOperand ? ast::As<ast::BinaryExpr>(parent) : nullptr;
    if (b == nullptr) return {};
    return rightOperand ? b->LHS : b->RHS;
  }
  // The type written for the value the link leads to: the binding's annotation for
  // roleDeclValue, the function literal's return type for roleReturnValue; else none.
  ast::Type declaredType() const {
    if (role == roleDeclValue) {
      if (auto* d = ast::As<ast::ValueDecl>(parent)) return d->Type;
    } else if (role == roleReturnValue) {
      if (auto* a = ast::As<ast::ArrowExpr>(parent)) return a->Return;
    }
    return {};
  }
  // The field name for roleStructLitField, else empty.
  LinkName name() const {
    const auto* l = role == roleStructLitField ? ast::As<ast::StructLit>(parent) : nullptr;
    if (l == nullptr || index < 0 || static_cast<std::size_t>(index) >= l->Fields.size()) return {};
    return LinkName(&l->Fields[static_cast<std::size_t>(index)].Name);
  }
};
static_assert(sizeof(ParentLink) == 16);

// One step of the path from a matched subject down to a pattern-bound name.
struct PatStep {
  std::string_view variant;     // a call pattern's variant name
  std::string_view field;       // a struct pattern's field name
  std::string_view structName;  // a struct pattern's name
  std::int64_t index = 0;       // argument or element position
  bool tuple = false;           // a tuple element step
};

// How a pattern-bound name is reached; one of subject, typeNode and iterable is set.
struct MatchBindInfo {
  ast::Expr subject;          // the matched expression
  ast::Type typeNode;         // the annotation of a destructured parameter
  ast::Expr iterable;         // the iterated expression of a for-in binding
  std::vector<PatStep> path;  // from the root pattern down to the binder
};

// The `_` identifiers of type syntax, in walk order, outside nested function types and arrows;
// none for no type or the bare `_`.
std::vector<ast::Ident*> returnTypeHoles(ast::Type t);
// The `_` identifiers of a function type's receiver, parameter and return types, outside
// nested function types and arrows.
std::vector<ast::Ident*> fnSigHoles(const ast::FnTypeExpr* f);

// ---- Parent link table (analyze_parents.cc) -------------------------------------------------

// The parent links by node identity. Every expression's typing reads its link, so the lookup
// is a dense index by the node's place in its file (identities count up within a file), not a
// hash probe. Entries keep their insertion order within their file and never move: a link's
// address stays valid while its file's entries stay. A later link of a node replaces the
// earlier one in its place.
// Each file's entries live in chunks of their own, so that an incremental update drops and
// walks again only the files it changed. An entry is the link alone; only a walk over the
// table (tests) needs the identities, and it finds them in the index.
class ParentTable {
 public:
  static_assert(std::is_trivially_destructible_v<ParentLink>);

  ParentTable() = default;
  ParentTable(ParentTable&&) = default;
  ParentTable& operator=(ParentTable&&) = default;

  // The link of id, made empty when id has none yet.
  ParentLink& operator[](ast::NodeID id) { return *slot(id, ParentLink{}); }
  // Sets the link of id: operator[] with one write of the entry.
  void Set(ast::NodeID id, const ParentLink& link) { *slot(id, link) = link; }
  // The link of id, or nullptr.
  const ParentLink* Find(ast::NodeID id) const {
    // Inline: every expression's typing asks. Lookups come in walk order, like the entries:
    // most land in the last one's page.
    if (id >> node_map_detail::DenseIndex::kPageBits != pageOf_) {
      std::uint32_t* cell = index_.Find(ast::FileOf(id), ast::LocalOf(id));
      if (cell == nullptr) return nullptr;
      page_ = cell - (ast::LocalOf(id) & kPageMask);
      pageStore_ = storeOf(ast::FileOf(id));
      pageOf_ = id >> node_map_detail::DenseIndex::kPageBits;
    }
    const std::uint32_t cell = page_[ast::LocalOf(id) & kPageMask];
    return cell == node_map_detail::kNone ? nullptr : &pageStore_->at(cell);
  }
  // Starts loading the index cells and entries of the identities a little after id's (link:
  // id's entry, or nullptr): a run over a file's questions reads links in about walk order.
  // Only a hint; call it after Find(id).
  void PrefetchAfter(ast::NodeID id, const ParentLink* link) const;
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Starts loading a file's entries and its index pages. The run over a file's questions reads
  // the links of many of its nodes, long after the walk that made them: on a large program they
  // have left the caches by then, and each read would wait for memory on its own.
  void Prefetch(ast::FileID file) const;

  // Whether the table holds the walk's entries of a file.
  bool HasFile(ast::FileID file) const { return storeOf(file) != nullptr; }
  // Drops every entry of a file.
  void DropFile(ast::FileID file);
  // Marks the entries so far as the walk's: Unseal drops those made later (by the analysis,
  // for the nodes it makes), and so leaves the table as the walk left it.
  void Seal();
  void Unseal();

  // Files in the order of their first entries, each in insertion order: an identity with its
  // link.
  using Entry = std::pair<ast::NodeID, const ParentLink&>;
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using reference = Entry;
    Iterator() = default;
    Iterator(const ParentTable* t, std::uint32_t pos) : t_(t), pos_(pos) {}
    Entry operator*() const { return {t_->ids_[pos_].first, *t_->ids_[pos_].second}; }
    Iterator& operator++() {
      ++pos_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++pos_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.pos_ == b.pos_; }

   private:
    const ParentTable* t_ = nullptr;
    std::uint32_t pos_ = 0;
  };
  // Gathers the identities of the entries first (a scan of the index); the table must not
  // change during the walk.
  Iterator begin() const;
  Iterator end() const { return Iterator(this, static_cast<std::uint32_t>(ids_.size())); }

 private:
  // A chunk is 16 KiB: the walk fills a large file's chunks in order.
  static constexpr std::uint32_t kChunk = ((16 << 10) - alignof(ParentLink)) / sizeof(ParentLink);
  static constexpr std::uint32_t kPageMask =
      (std::uint32_t{1} << node_map_detail::DenseIndex::kPageBits) - 1;

  // One file's entries, by position, and the local identities they were entered under.
  struct Store {
    ast::FileID file;
    std::vector<std::unique_ptr<ParentLink[]>> chunks;
    std::uint32_t count = 0;
    std::uint32_t sealed = 0;  // the entries made by the walk
    std::uint32_t lowest = ~std::uint32_t{0}, highest = 0;
    std::vector<std::uint32_t> later;  // local identities entered after Seal

    ParentLink& at(std::uint32_t pos) const { return chunks[pos / kChunk][pos % kChunk]; }
  };

  Store* storeOf(ast::FileID file) const {
    if (lastStore_ != nullptr && lastStore_->file == file) return lastStore_;
    for (const std::unique_ptr<Store>& s : stores_) {
      if (s->file == file) return lastStore_ = s.get();
    }
    return nullptr;
  }
  // The entry of id, made holding fresh when id has none yet.
  ParentLink* slot(ast::NodeID id, const ParentLink& fresh);
  // Forgets the page and store remembered by Find and slot.
  void forgetPage() const {
    page_ = nullptr;
    pageStore_ = nullptr;
    pageOf_ = ~ast::NodeID{0};
    lastStore_ = nullptr;
  }
  // Sets the index cells of every entry of a store to none.
  void clearCells(const Store& s);

  // Entry positions (in their file's store) by file and local identity.
  node_map_detail::DenseIndex index_;
  std::vector<std::unique_ptr<Store>> stores_;  // in the order of their first entries
  std::uint32_t count_ = 0;
  bool sealed_ = false;
  // The index page of the last identity entered or found (its cells never move), its store,
  // and that identity without its place in the page.
  mutable std::uint32_t* page_ = nullptr;
  mutable Store* pageStore_ = nullptr;
  mutable ast::NodeID pageOf_ = ~ast::NodeID{0};
  mutable Store* lastStore_ = nullptr;
  mutable std::vector<std::pair<ast::NodeID, const ParentLink*>> ids_;  // gathered by begin()
};

// ---- Kept key ids (analyze.cc) ---------------------------------------------------------------

// The ids of keys in the empty environment met lately, by node and kind, in one pooled block:
// a demand that finds its key's id here reads the key by that id instead of searching the
// scheduler's key table, which at the size of a large program misses the cache on most
// searches. Close nodes of a file take close places; keys that share a place replace one
// another. An entry is a hint only: Scheduler::Holds tells whether the id still names the key.
class KeyIDCache {
 public:
  KeyIDCache() = default;
  KeyIDCache(const KeyIDCache&) = delete;
  KeyIDCache& operator=(const KeyIDCache&) = delete;
  // Swaps the blocks: o gives its own back when destroyed.
  KeyIDCache& operator=(KeyIDCache&& o) noexcept {
    std::swap(ids_, o.ids_);
    return *this;
  }
  ~KeyIDCache();

  // The place of k's id; kNoKey when none was kept there.
  sched::KeyID& operator[](const Key& k) {
    if (ids_ == nullptr) make();
    const std::uint32_t h = ast::LocalOf(k.Node) + static_cast<std::uint32_t>(k.Kind) * 0x1000u;
    return ids_[h & (kSize - 1)];
  }

 private:
  static constexpr std::uint32_t kSize = Arena::kBlockBytes / sizeof(sched::KeyID);
  void make();
  sched::KeyID* ids_ = nullptr;
};

// ---- Other records --------------------------------------------------------------------------

// The deferred body of a nominal type; one list is used, by kind.
struct ContentSpec {
  std::span<ast::Field> fields;
  std::span<ast::Variant> variants;
  std::span<ast::InterfaceMethod> methods;
  EnvID env = emptyEnv;
};

struct CondKey {
  ast::NodeID node = 0;
  EnvID env = emptyEnv;
  friend bool operator==(const CondKey&, const CondKey&) = default;
};
struct CondKeyHash {
  std::size_t operator()(const CondKey& k) const;
};
struct SpanHash {
  std::size_t operator()(const token::Span& s) const;
};
// A span in the file its diagnostic belongs to: equal offsets in two files are two places.
struct FileSpan {
  const ast::File* file = nullptr;
  token::Span span;
  friend bool operator==(const FileSpan&, const FileSpan&) = default;
};
struct FileSpanHash {
  std::size_t operator()(const FileSpan& s) const {
    return SpanHash{}(s.span) ^ std::hash<const void*>{}(s.file) * 0x9e3779b97f4a7c15ULL;
  }
};

// How a method is called.
enum CallKind : std::uint8_t {
  callAny = 0,       // instance methods and type receivers
  callInstance = 1,  // a value receiver: instance methods only
  callStatic = 2,    // a type receiver: static methods only
};

// A receiver's type and how a method is called on it.
struct ReceiverDispatch {
  Index type{};
  CallKind kind = callAny;
};

// The result of a block's tail or yield: a type, or the step to hand back (goOn false).
struct TailAnswer {
  Index type{};
  sched::Step step;
  bool goOn = false;
  bool hasValue = false;
};

// A binder's narrowed type and whether the narrowing decided it.
struct BinderNarrowing {
  Index type{};
  bool decided = false;
};

// The type a test narrows to, and whether the test is an equality.
struct TailNarrowing {
  Index type{};  // 0 when the test names none
  bool equality = false;
};

// The chosen arm of a switch and the bindings of its pattern.
struct ArmChoice {
  ast::Stmt body;
  Bindings binds;
};

// One row of the operator method table.
struct OpDesugar {
  std::string_view method;
  bool swap = false;
  bool negate = false;
};

// The operator method found for a binary expression.
struct OperatorMethod {
  ast::ArrowExpr* arrow = nullptr;
  Index recv{};
  bool swap = false;
};

// A union receiver's member-wise dispatch.
struct UnionDispatch {
  std::vector<Index> members;
  std::vector<ast::ArrowExpr*> arrows;  // one per member
  Index result{};
};

// The bindings of one union member's method call.
struct UnionMemberBindings {
  Bindings binds;
  std::vector<Index> knownArgs;  // one handle per parameter
  int boundKnown = 0;            // explicit compile-time arguments bound
};

// A variant of a return type's family and its constructor's parameters.
struct FamilyVariant {
  ast::Variant* variant = nullptr;
  std::span<ast::Param> params;
};

// A member of a C enum named through the C namespace.
struct CEnumMemberRef {
  ast::CEnumDecl* decl = nullptr;
  std::string_view name;
};

// Where the first pending key stands, for a stall or budget report.
struct PendingLoc {
  ast::Node* node = nullptr;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// The facts of one body specialized in one environment.
struct FrameFacts {
  std::map<ast::NodeID, bool> knownConds;  // by identity, so readers iterate deterministically
  std::vector<ast::NodeID> dead;
};

// ---- The solver pass's walk: frames, body scans and instances ----

// Puts a frame (a declaration, the environment of its body, its instance or none) on the
// reachability walk's queue. Bound to the walk's phase: the first phase's marks what it reaches.
using EnqueueFn = std::function<void(ast::ValueDecl*, EnvID, transform::MonomorphInstance*)>;

// What one walk of a frame body collects, in walk order (a node before its children); dead
// subtrees are not entered.
struct EdgeScanner {
  const std::unordered_set<ast::NodeID>* dead = nullptr;  // may be null: nothing is dead
  std::vector<ast::CallExpr*> calls;
  // Per call, once the calls are seeded: whether it never gets an instance (settled without
  // its instance question), and then its callee's declaration as settling found it.
  std::vector<std::uint8_t> settled;
  std::vector<ast::ValueDecl*> settledDecls;
  std::vector<ast::IndexExpr*> idxReads;    // index expressions that are read
  std::vector<ast::AssignStmt*> idxWrites;  // assignments to an index expression
  std::vector<ast::BinaryExpr*> binaries;   // operators other than && and ||
  std::vector<ast::AssignStmt*> compounds;  // compound assignments
  std::vector<ast::CatchExpr*> catches;
  std::unordered_set<ast::IndexExpr*> writeLHS;  // the direct targets of assignments
  std::vector<ast::Ident*> idents;
  std::vector<ast::Type> armTypes;  // the type syntax of type patterns
  std::vector<ast::ForInStmt*> forIns;
  // When given: collectExprs's list of the body, gathered in the same walk.
  std::vector<ast::Expr>* exprs = nullptr;

  // Walks body (nothing for none).
  void Scan(ast::Node* body);
  // Notes one node the walk enters; a walk of its own (specializeFrame's) calls it at every
  // live node in the order Scan would.
  void Visit(ast::Node* n);
  // Empties every list, keeping its room; no dead set, no expression list.
  void Clear();
};

// Every expression of a body in walk order, outside dead subtrees (dead may be null); nested
// function literals included.
std::vector<ast::Expr> collectExprs(ast::Node* body, const std::unordered_set<ast::NodeID>* dead);

// Whether an operator on a value of type t needs an operator method: arrays, structs,
// closures, enums, interfaces and unions other than literal singletons. t must be a valid,
// non-zero handle.
bool operatorNeedsMethod(const intern::Pool& pool, Index t);
// The operator and method name an OperatorNotImplemented report shows for an operator token.
struct OperatorSourceSym {
  std::string Sym;
  std::string Method;
};
OperatorSourceSym operatorSourceSym(token::Kind op);
// The receiver type with the constness of the declared receiver syntax at every pointer level
// the syntax spells out.
Index alignReceiverConst(intern::Pool& pool, ast::Type declared, Index recv);

// The switch a catch is rewritten into, and the expression the frame types in addition (the
// error binder's use in a propagated failure) or none.
struct CatchRewrite {
  ast::SwitchStmt* sw = nullptr;
  ast::Expr extra;
};

// One field default to process in a frame: the expression, its environment and instance.
struct DefaultSeed {
  ast::Expr def;
  EnvID env = emptyEnv;
  transform::MonomorphInstance* inst = nullptr;
  friend bool operator==(const DefaultSeed&, const DefaultSeed&) = default;
};
struct DefaultSeedHash {
  std::size_t operator()(const DefaultSeed& s) const;
};

// The declarations a concrete-closure trace is following, and how deep it is.
struct ClosureTrace {
  std::unordered_set<const ast::ValueDecl*> open;
  int depth = 0;
};

class ExecTask;
struct OverloadIndex;

// A local whose elements a block writes one at a time (exec.cc): they are changed here in
// place, while the block's environment still binds the name to the value it had before the
// first write; the sequence is interned again before anything reads the name another way.
struct UnsealedSeq {
  std::string_view name;
  std::vector<Index> elems;
};

// The step budget of one run of the solver pass: every finished answer and every counted step
// of the block interpreter costs one.
inline constexpr std::int64_t kComptimeStepBudget = 3'000'000;
// Evaluation that nothing requires (a value that is only good to know: a call's value in an
// expression, a condition that might fold) is speculative: it counts its steps apart, and when
// one evaluation counts more than this many, or all of a run's together more than the budget,
// it stops and its value is simply unknown, as a parameter's is. No report, no end of the run.
inline constexpr std::int64_t kSpeculativeStepCap = 100'000;
// The bytes compile-time execution may come to hold in one run (the environments, values and
// questions its computations make), beside the step budget: past it, the run ends as over the
// budget. A speculative evaluation may hold a sixteenth of it.
inline constexpr std::int64_t kComptimeByteBudget = std::int64_t{32} << 20;
inline constexpr std::int64_t kSpeculativeByteCap = kComptimeByteBudget / 16;

// The analyzer of one program: the owner its computations reach, and the solver state the
// context keeps for the next incremental update.
class Analyzer : public sched::Owner,
                 public transform::SolverState,
                 public std::enable_shared_from_this<Analyzer> {
 public:
  // A bare analyzer: the context, a new scheduler, the empty environment and empty tables.
  // NewAnalyzer adds the parent links; Flow uses it as it is.
  explicit Analyzer(transform::Context& ctx);
  ~Analyzer() override;
  Analyzer(const Analyzer&) = delete;
  Analyzer& operator=(const Analyzer&) = delete;
  // Takes over every table of o, which is left to be destroyed (the scheduler still names o as
  // its owner). Only the analysis's fresh start uses it.
  Analyzer& operator=(Analyzer&& o);

  // ---- State, in the order of the solver's description ----

  transform::Context* ctx;
  std::unique_ptr<sched::Scheduler> sol;
  EnvTable envs;                                          // by EnvID; 0 is the empty one
  std::unordered_map<Index, ContentSpec> content;         // deferred bodies of nominal types
  std::unordered_map<Index, bool> opaqueMemo;             // the type holds an opaque C type
  std::vector<transform::Symbol*> opaqueFieldsAfterRun_;  // see diagOpaqueFieldsAfterRun
  ParentTable parent;
  NodeMap<ast::NodeID, MatchBindInfo> matchBind;
  bool checkingOnly = false;  // instantiation runs checking only
  std::unordered_map<transform::MonomorphInstance*, EnvID> instEnv;
  std::unordered_map<Key, transform::MonomorphInstance*, KeyHash> callInst;  // KindInstance keys
  // Every instance record built, by key: a walk prunes the unreached ones from Monomorphs while
  // calls still name them, and a call asked again after an update is given the same record.
  std::unordered_map<transform::MonomorphKey, transform::MonomorphInstance*,
                     transform::MonomorphKeyHash>
      instanceOf;
  std::unordered_set<ast::NodeID> reachExprs;  // expressions reached by instantiation
  std::unordered_set<FileSpan, FileSpanHash> emittedUnknownMethod;
  std::unordered_set<FileSpan, FileSpanHash> emittedUnionMissing;
  std::unordered_set<FileSpan, FileSpanHash> emittedNotCallable;
  std::unordered_map<ast::NodeID, ast::ArrowExpr*> returnHole;      // `_` of a return type
  std::unordered_map<ast::CatchExpr*, ast::ArrowExpr*> catchArrow;  // innermost enclosing arrow
  // A parameter written `_` or without type, to its function literal and position: its type is
  // the one the literal's signature gives it (filled with the parent links).
  std::unordered_map<const ast::Param*, std::pair<ast::ArrowExpr*, std::size_t>> inferredParam;
  // The type of such a parameter; fails for a parameter that has a written type.
  Out<Index> inferredParamType(const ast::Param* p, EnvID env);
  std::unordered_set<ast::NodeID> fnSigHole;                        // `_` inside function types
  std::unordered_map<ast::NodeID, ast::ValueDecl*> annotationHole;  // `_` of an annotation
  std::unordered_set<ast::NodeID> emittedInferHole;
  std::unordered_set<Index> emittedRecursiveType;
  std::unordered_map<CondKey, bool, CondKeyHash> condFacts;
  // Every `if` without pattern and every node that encloses one, noted with the parent links:
  // the program run's folding walks no other subtree, where it would find nothing to fold.
  NodeSet<const ast::Node*> ifPaths;
  bool ifPathsKnown = false;  // until the parent links are collected, every subtree is walked
  // Every method declaration of the program and the nodes that may own the scope holding it
  // (its enclosing nodes and the statements before it in an enclosing block, where a narrowing
  // scope holds the rest of the block), noted with the parent links: the method sweep then
  // looks up those scopes instead of reading every scope of the program.
  std::vector<ast::ValueDecl*> methodDecls;
  std::vector<ast::Node*> methodScopeOwners;
  bool methodOwnersKnown = false;  // until the parent links are collected, every scope is read

  // ---- Expression typing: handles interned once per analyzer (the pool outlives it) ----

  std::array<Index, intern::PrimError + 1> primHandles_{};  // by PrimKind; 0 until first asked
  Index unitHandle_{};                                      // 0 until first asked
  // The values of the i32 literals 0 to 1023, most of those a program writes: each made once
  // by the pool's own interning, then read here.
  std::array<Index, 1024> smallI32Values_{};

  // ---- Keys, environments and analyzer state (analyze.cc) ----

  // The compile-time value of an expression in an environment: poisoned keys fail, propagated
  // ones hand on their error value, finished ones answer; otherwise the question is registered
  // and the asker blocks on it.
  Out<Index> need(ast::Expr e, EnvID env);
  // need of a value nothing requires: evaluated speculatively (see kSpeculativeStepCap).
  Out<Index> needSpeculative(ast::Expr e, EnvID env);
  // What the analyzer holds that compile-time execution makes grow: environments, pool records
  // and sequences, questions (an estimate per key) and answers kept in place. Cheap: counters.
  std::int64_t heldBytes() const;
  // While it lives, charges the growth of heldBytes to the computation being resumed (an
  // evaluation's); a scope nested in it charges its own share, which the outer one leaves out.
  class ExecCharge {
   public:
    explicit ExecCharge(Analyzer& a)
        : a_(a), held_(a.heldBytes()), charged_(a.charged_), outer_(a.charging_) {
      a.charging_ = this;
    }
    ~ExecCharge() {
      Checkpoint();
      a_.charging_ = outer_;
    }
    ExecCharge(const ExecCharge&) = delete;
    ExecCharge& operator=(const ExecCharge&) = delete;
    // Charges the growth so far; a long resume (an interpreter loop) calls it now and then.
    void Checkpoint();

   private:
    Analyzer& a_;
    std::int64_t held_, charged_;
    ExecCharge* outer_;
  };
  std::int64_t charged_ = 0;        // bytes charged so far by every scope
  ExecCharge* charging_ = nullptr;  // the innermost scope alive
  // Finishes a computation with a handle: one counted step; over the budget, a failure.
  Step done(Index i);
  // After solving: the value of an expression in the empty environment (a propagated key gives
  // its error value; a failed or unanswered one nothing).
  std::optional<Index> Value(ast::Expr e);
  // The id of the environment with these bindings.
  EnvID internEnv(Bindings b);
  const Bindings& env(EnvID id) const;
  // The binding of a name in an environment, without making its map.
  std::optional<Index> envLookup(EnvID id, std::string_view name) const {
    return envs.Lookup(id, name);
  }
  // Registration without waiting, in the empty environment (DemandInstance: in env).
  void DemandValue(ast::Expr e);
  void DemandType(ast::Expr e);
  void DemandResolveType(ast::Type t);
  void DemandInstance(ast::CallExpr* call, EnvID env);

  std::vector<ast::File*> programFiles() const;
  ast::ValueDecl* declOf(const ast::Node* n);
  // What name resolution bound n to (ctx->Symbols.Of), or nullptr. A run asks it of each name
  // several times (seeding, typing, evaluation, type syntax), a declaration's names close
  // together: while AnalyzeProgram lasts the answers are kept by node in a small table, emptied
  // whenever the map's size changes (the run's own bindings only add entries).
  transform::Symbol* boundSymbol(const ast::Node* n) const;
  struct SymbolSlot {
    const ast::Node* node = nullptr;
    transform::Symbol* sym = nullptr;
  };
  static constexpr std::size_t kSymbolSlots = 1024;
  mutable std::unique_ptr<std::array<SymbolSlot, kSymbolSlots>> symbolSlots_;
  mutable std::size_t symbolSlotsOf_ = 0;  // the map's size when the slots were emptied
  // The lookup of a name the slots miss, out of line: a hit saves no registers.
  [[gnu::noinline]] void fillSymbolSlot(SymbolSlot& s, const ast::Node* n) const;
  static bool isUnderscore(const ast::Node* n);
  static bool isTypeParam(const ast::Param& p);
  static int leadingKnownCount(const ast::ArrowExpr* a);
  // The parameter that argument i of a call with argCount arguments fills, or -1. Past the
  // leading known parameters the arguments align with the parameters from the end, as the
  // binding of known parameters and the instances read them.
  static std::int64_t paramOfArg(const ast::ArrowExpr* a, std::size_t argCount, std::int64_t i);
  static bool allParamsKnown(const ast::ArrowExpr* a);
  // Reads of program structure that no computation produces, recorded for the driver's
  // eviction (project files only; nothing outside a resume).
  void recordDeclSetRead();
  void recordFileInput(const ast::Node* n);
  ast::ValueDecl* declForSym(const transform::Symbol* sym);
  // Whether the symbol names a function literal of a frame (a local binding's or a nested
  // declaration's), which is called as the closure it makes, with its captures.
  bool namesFrameClosure(const transform::Symbol* sym);
  // Scheduler::Touch through the kept ids: the id of k with the current computation's read of
  // it recorded; kNoKey for an unknown key outside a resume.
  sched::KeyID touchKey(const Key& k);
  // Keeps the id a registration gave k (in the empty environment) and hands it on.
  sched::KeyID keepID(const Key& k, sched::KeyID id) {
    if (k.Env == emptyEnv) keyIDs_[k] = id;
    return id;
  }
  KeyIDCache keyIDs_;
  ast::ValueDecl* declForImportedName(const ast::ImportDecl* imp, std::string_view name);
  // contentDeep of t in the computation being resumed, going on where its last resume stopped:
  // a chain of nested types whose contents are found one at a time is walked once, not again
  // from its head at each resume.
  Settled contentDeepResumed(Index t);
  // Where a computation's walk stopped, by computation and root type.
  struct DeepWalk {
    std::size_t reads = 0;  // the computation's reads when it stopped: any other count starts over
    std::unordered_set<Index> seen;
    std::vector<Index> work;  // its top is the type whose content was not settled
  };
  std::unordered_map<std::uint64_t, DeepWalk> deepWalks_;
  // contentDeep's walk from where w stands; a type stays on its stack until its content settled.
  Settled walkContentDeep(DeepWalk& w);

  std::vector<Key> KeysOfFile(ast::FileID file) const;
  std::vector<Key> KeysOfNodes(const std::unordered_set<ast::NodeID>& nodes) const;
  std::vector<Key> CollectClosure(std::span<const Key> keys) const;
  void EvictSet(std::span<const Key> keys);
  void ForgetNodes(const std::unordered_set<ast::NodeID>& gone);

  // ---- Parent links (analyze_parents.cc) ----

  // Fills parent, matchBind, returnHole, fnSigHole, annotationHole, catchArrow and ifPaths from
  // every program file.
  void collectParents();
  // What the parent walk noted in one file besides its links, by key: an update keeps the notes
  // of the files whose trees it left as they were, and walks only the others again.
  struct FileNotes {
    const ast::File* tree = nullptr;
    std::vector<ast::NodeID> ids;  // of matchBind, returnHole, fnSigHole and annotationHole
    std::vector<ast::CatchExpr*> catches;
    std::vector<const ast::Param*> params;
    std::vector<const ast::Node*> ifNodes;
    std::vector<ast::ValueDecl*> methodDecls;
    std::vector<ast::Node*> methodScopeOwners;
    bool interfaceSyntax = false;
  };
  // Takes over prev's parent links and notes, walking again the files whose trees changed.
  void adoptParents(Analyzer& prev);
  void collectFileParents(ast::File* f, FileNotes& notes);
  void forgetFileParents(ast::FileID file, const FileNotes& notes);
  // Fills methodDecls, methodScopeOwners and noInterfaceSyntax from the files' notes.
  void gatherFileNotes(const std::vector<ast::File*>& files);
  std::unordered_map<ast::FileID, FileNotes> fileNotes_;
  std::vector<ast::NodeID> synthBinds_;  // matchBind entries of the catch rewrite's binders
  // The parent link of a node, or nullptr.
  const ParentLink* parentOf(ast::NodeID id) const { return parent.Find(id); }

  // ---- Whole-program analysis run (analyze_run.cc) ----

  std::expected<void, Error> AnalyzeProgram(std::int64_t budget);
  // Registers the questions of one program file: its expressions and type syntax, then the
  // values of its nominal type declarations and mut bindings.
  void seedFile(ast::File* f);
  // The values one top-level declaration demands (after the walk of its syntax).
  void seedDecl(ast::Decl decl);
  // One attempt at the analysis: folds, seeds and runs, early or once. An early run that fails
  // or reports ends it at once; ranEarly tells whether any run came before the last, reported
  // whether a run after one did record a report.
  struct Attempt {
    std::expected<void, Error> run;
    bool ranEarly = false;
    bool reported = false;
  };
  Attempt attemptProgram(bool early);
  // Makes this analyzer as NewAnalyzer makes one, keeping the switches below and the budget.
  void startAfresh();
  // NewAnalyzer's work after construction: the parent links and the scheduler's room.
  void collectProgram();
  // Off: every file is seeded before the scheduler runs once (the tests compare both ways).
  // On, the scheduler also runs after each declaration but the last: fewer instructions and a
  // queue the size of one declaration. Such runs are a guess: where one fails (a stall, an
  // exhausted budget) or a computation reports, the analysis starts afresh and runs once, so that
  // every report stands where and when one run makes it.
  bool runPerFile = true;
  // Only an analyzer made by NewAnalyzer may guess: all its steps and answers are this
  // analysis's own. One that adopted answers counts its steps from them and runs once.
  bool mayRunEarly = false;
  void emitPendingFailure(std::unique_ptr<transform::Diagnostic> d);
  PendingLoc pendingLoc();
  bool diagnoseKnownRecursion();
  // Whether every unfinished question is one the folds of field defaults wait on: they are
  // asked for lowering's sake alone, and a default that builds its own struct's value (at run
  // time a recursion of its own) stalls them with nothing the program needs.
  bool stallOnlyInDefaultFolds();

  // ---- Compile-time value evaluation (analyze_value.cc) ----

  Step solveValue(ast::Expr e, EnvID env);
  Step solveSizeAlign(ast::Expr operand, EnvID env, bool align);
  Out<Index> resolveSizeAlignOperand(ast::Expr operand, EnvID env);
  Out<Index> resolveStructFieldTypePath(ast::FieldExpr* f, EnvID env);
  Step solveCatch(ast::CatchExpr* c, EnvID env);
  Step solveTuple(ast::TupleExpr* t, EnvID env);
  Step solveSeq(std::span<const ast::Expr> elems, EnvID env);
  Step solveIndex(ast::IndexExpr* x, EnvID env);
  Step solveStructLit(ast::StructLit* lit, EnvID env);
  Step solveFieldRead(ast::FieldExpr* f, EnvID env);
  Step solveIdent(ast::Ident* id, EnvID env);

  // ---- Compile-time calls and closures (analyze_call.cc) ----

  Step solveCall(ast::CallExpr* call, EnvID env);
  // Does not apply when the expression names no enum type.
  Out<Index> tryEnumType(ast::Expr e, EnvID env);
  Step makeEnumValue(Index enumType, std::string_view variant, std::span<const ast::Expr> args,
                     EnvID env);
  bool isTypeCtorCall(const ast::Ident* callee);
  Step solveFreeCall(ast::CallExpr* call, ast::Ident* callee, EnvID env);
  Step buildClosureValue(ast::ArrowExpr* arrow, EnvID env);
  std::vector<std::string> closureKnownNames(ast::ArrowExpr* arrow);
  Step invokeClosure(Index closure, std::span<const ast::Expr> args, EnvID env);
  Step invokeWithArgs(ast::ArrowExpr* arrow, std::span<const ast::Expr> args, EnvID env,
                      bool bindTypes);
  Out<Index> bindArg(ast::Param* param, ast::Expr arg, EnvID env);
  Step solveMethodCall(ast::CallExpr* call, ast::FieldExpr* callee, EnvID env);
  Out<Index> invokeArrow(ast::ArrowExpr* arrow, const Bindings& binds);

  // ---- Block interpreter (exec.cc) ----

  // The demand of a block's execution (a KindExec key).
  Step execBlock(ast::Block* block, EnvID env);
  Step solveExec(ExecTask& task);
  bool execLoopJump(ExecTask& task, std::string_view label, bool isBreak);
  Settled assignPlace(ExecTask& task, ast::Expr place, Index value);
  // The environment extended (or overridden) by one binding.
  EnvID envChild(EnvID env, std::string_view name, Index value);
  Out<ast::Block*> chooseBranch(ast::IfStmt* s, EnvID env);
  // With the block's task, its patterns' values are read as the block reads them.
  Out<ArmChoice> chooseArm(ast::SwitchStmt* s, Index subject, EnvID env, ExecTask* task = nullptr);

  // ---- Compile-time operators and arithmetic (exec_ops.cc) ----

  static std::optional<OpDesugar> binaryOpDesugar(token::Kind op);
  static std::string_view unaryOpMethod(token::Kind op);
  std::optional<OperatorMethod> operatorMethod(ast::BinaryExpr* b, EnvID env);
  // The same, with the receiver's type outcome already read.
  std::optional<OperatorMethod> operatorMethodOn(const OpDesugar& d, const Out<Index>& recv);
  Step solveBinary(ast::BinaryExpr* b, EnvID env);
  Step solveLogical(ast::BinaryExpr* b, EnvID env);
  Step solveUnary(ast::UnaryExpr* u, EnvID env);
  std::optional<Index> primBinary(std::string_view method, Index l, Index r);
  std::optional<Index> primUnary(std::string_view method, Index v);
  std::optional<Index> applyUnaryOp(std::string_view method, Index v);
  Index intVal(std::int64_t v, Index type);
  Index floatVal(Index type, double v);
  std::optional<std::int64_t> intValue(Index v);
  Index boolVal(bool v);

  // ---- Expression typing (typecheck.cc) ----

  // The type of an expression in an environment: poisoned keys fail, finished ones (a
  // propagated one included) answer; otherwise the question is registered and the asker blocks.
  Out<Index> needType(ast::Expr e, EnvID env);
  // After solving: the type of an expression in the empty environment.
  std::optional<Index> TypeOf(ast::Expr e);
  Step typeOfExpr(ast::Expr e, EnvID env);
  Step typeOfCatch(ast::CatchExpr* c, EnvID env);
  Out<ReceiverDispatch> dispatchReceiver(ast::Expr recv, EnvID env);
  std::optional<Bindings> methodReceiverBindings(ast::ArrowExpr* method, Index recv);
  EnvID methodReceiverEnv(ast::ArrowExpr* method, Index recv);
  Out<bool> underscoreCallArgLegal(const ParentLink& link, EnvID env);
  // Shared type functions.
  Index prim(intern::PrimKind k);
  Index i32();
  bool isTypeValue(Index i) const;
  std::string typeSourceName(Index t) const;
  int fieldIndex(Index structType, std::string_view name) const;
  int variantIndex(Index enumType, std::string_view name) const;
  static std::optional<std::int64_t> tupleIndex(std::string_view name);
  bool isIntegerType(Index t) const;
  bool isFloatType(Index t) const;
  std::optional<Index> indexElemType(Index t) const;
  bool isWellKnownCallee(Index t, const ast::ValueDecl* decl) const;
  bool isWellKnownOptional(Index t) const;
  transform::Symbol* cMember(const ast::Node* n) const;
  static std::optional<intern::PrimKind> primKindByName(std::string_view name);

  // ---- Expected types (analyze_expect.cc) ----

  // Does not apply when the node's context expects nothing in particular.
  Out<Index> expectedType(ast::NodeID node, EnvID env);
  Out<Index> fnValueArgExpectation(ast::Expr callee, std::int64_t argIndex, EnvID env);
  Out<Index> variantArgExpectation(ast::CallExpr* call, std::string_view variant,
                                   std::int64_t argIndex, EnvID env);
  Out<Index> enumVariantPayloadType(Index enumType, std::string_view variant,
                                    std::int64_t payloadIndex);
  std::optional<Index> readOnlyPointerExpectation(Index t);
  bool isUntypedNumericExpr(ast::Expr e);
  bool isUntypedIntExpr(ast::Expr e);
  // Whether an expression is typed only through its expectation: a name without a symbol that
  // names no primitive (a bare variant, or a name not declared yet), or a call of one.
  bool isBareName(ast::Expr e) const;
  std::optional<Index> optionalType(Index payload);
  // The expectation of argument i of a call, by its callee; of an operand of b whose other
  // operand is sibling (not an untyped number).
  Out<Index> callArgExpectation(ast::CallExpr* call, std::int64_t i, EnvID env);
  Out<Index> binaryOperandExpectation(ast::BinaryExpr* b, ast::Expr sibling, EnvID env);

  // ---- Expectations of the write-back checks (analyze_expect.cc, flow.cc) ----

  // Set while a check asks an expectation after solving: an argument of an overloaded method
  // call then expects the parameter of the overload the call chose, not the first candidate's
  // (typing keeps the first, since the choice needs the arguments' types).
  bool expectChosenOverload = false;
  // The candidate among cands that the call's recorded target holds; null when none.
  ast::ArrowExpr* chosenMethodOverload(ast::CallExpr* call,
                                       std::span<ast::ArrowExpr* const> cands) const;
  // What callArgExpectation finds of a call named by an identifier that is the same for every
  // argument. The write-back asks about each argument of a call in turn, outside any
  // computation, so it keeps the last few calls' (analyze_expect.cc).
  struct NamedCallee {
    enum Form : std::uint8_t { None, IntCast, FnValue, Variant, Fn };
    ast::CallExpr* call = nullptr;  // none: the entry is free
    EnvID env = emptyEnv;
    Form form = None;
    intern::PrimKind cast{};       // of IntCast
    ast::ArrowExpr* fn = nullptr;  // of Fn
    int known = 0;                 // of Fn: its leading known parameters
    bool tailReady = false;        // tail holds the parameters' environment
    EnvID tail = emptyEnv;
  };
  struct NamedCallees {
    std::array<NamedCallee, 4> entries{};
    std::size_t next = 0;  // the entry a new call takes
  };
  // Set by the write-back while it runs; none: nothing is kept.
  NamedCallees* namedCallees_ = nullptr;
  // The expectations the write-back's flow checks found, by node. A node that expects what its
  // parent does (an operand next to an untyped number, a unary operand) asks it of its parent,
  // which the walk asked just before. Kept in the empty environment outside a resume, and only
  // expectations found: one not found yet may be once the solver runs.
  struct ExpectMemo {
    struct Entry {
      ast::NodeID node = 0;  // none: the entry is free
      Index type{};
    };
    std::array<Entry, 64> entries{};
    Entry& at(ast::NodeID n) { return entries[n % entries.size()]; }
    // What an operand of op expects with its sibling of type `sibling` on that side, by rule:
    // the same for every such operand but for the operand itself (binaryOperandExpectation).
    struct Operand {
      Index sibling{};
      token::Kind op{};
      bool siblingIsLHS = false;
      std::uint8_t rule = 0;  // 0: the entry is free
      Index fixed{};
      bool holds(const Operand& o) const {
        return rule != 0 && sibling == o.sibling && op == o.op && siblingIsLHS == o.siblingIsLHS;
      }
    };
    std::array<Operand, 64> operands{};
  };
  // Set by the write-back while it runs, like namedCallees_; filled by recordFlowCoercion.
  ExpectMemo* expectMemo_ = nullptr;
  // The names of the program's enum variants and error-set members, gathered when the
  // write-back first asks; set while it runs, like namedCallees_.
  struct VariantNames {
    bool filled = false;
    std::unordered_set<std::string_view> names;
  };
  VariantNames* variantNames_ = nullptr;
  bool isVariantName(std::string_view name);
  // Whether the memo holds what the node expects, asked as the flow checks ask; then `out`.
  bool rememberedExpectation(ast::NodeID node, EnvID env, Index& out);
  // Fills o's rule from its sibling type, operator and side; false when the rule must not be
  // kept (a parameter type that did not resolve), a blocked step while that type is pending.
  Out<bool> operandRule(ExpectMemo::Operand& o);
  NamedCallee namedCallee(ast::CallExpr* call, const ast::Ident* id, EnvID env);
  Out<Index> namedCallArgExpectation(NamedCallee& c, ast::CallExpr* call, const ast::Ident* id,
                                     std::int64_t i, EnvID env);

  // ---- Type syntax resolution (typecheck_resolve.cc) ----

  // The type denoted by type syntax: like needType, without special treatment of propagation.
  Out<Index> needResolveType(ast::Type t, EnvID env);
  Step solveResolveType(ast::Type t, EnvID env);
  Step evalAsType(ast::Expr e, EnvID env);
  Step needTypeStep(ast::Expr e, EnvID env);
  Step resolveElem(ast::Type elem, EnvID env, const std::function<intern::Value(Index)>& build);
  Out<Index> resolveFnType(std::span<ast::Param> params, ast::Type ret, EnvID env);
  Step internInterface(ast::InterfaceExpr* lit, const intern::OriginKey& origin, EnvID env);
  Step resolveStructDecl(ast::ValueDecl* d, ast::StructExpr* lit, EnvID env);
  Step resolveEnumDecl(ast::ValueDecl* d, ast::EnumExpr* lit, EnvID env);
  Step resolveErrorDecl(ast::ValueDecl* d, ast::ErrorExpr* lit, EnvID env);
  Step resolveInterfaceDecl(ast::ValueDecl* d, ast::InterfaceExpr* lit, EnvID env);

  // ---- Generic type constructor application (typecheck_resolve_generic.cc) ----

  Step resolveGenericTypeCall(ast::CallExpr* call, EnvID env);
  std::optional<Index> internGenericTypeBody(ast::ValueDecl* ctor, std::span<const Index> args,
                                             ast::Expr lit, EnvID env);
  Index rekeyGenericResult(ast::ValueDecl* ctor, std::span<const Index> args, std::uint32_t site,
                           Index result);
  static ast::Expr peekTypeBody(ast::Expr body);
  // peekTypeBody of a constructor's body, remembered by the body's node: a constructor that
  // nests itself asks it once per level.
  ast::Expr typeBodyOf(ast::Expr body);
  NodeMap<ast::NodeID, ast::Expr> typeBodyOf_;

  // ---- Nominal type contents (typecheck_content.cc) ----

  void deferStructContent(Index t, std::span<ast::Field> fields, EnvID env);
  void deferEnumContent(Index t, std::span<ast::Variant> variants, EnvID env);
  void deferInterfaceContent(Index t, std::span<ast::InterfaceMethod> methods, EnvID env);
  // Ok once the type's content key finished in any way (a failed one included).
  Settled needContent(Index t);
  Settled contentDeep(Index t);
  Index unit();
  Settled recordFieldDefaultOwner(Index t);
  Settled foldKnownDefaults(Index t, const ContentSpec& spec);
  Step solveContent(Index t);

  // ---- Identifiers, fields and indexing (typecheck_ident.cc) ----

  Step typeOfIdent(ast::Ident* id, EnvID env);
  Step typeOfField(ast::FieldExpr* f, EnvID env);
  Step typeOfIndex(ast::IndexExpr* x, EnvID env);
  Step typeOfBinary(ast::BinaryExpr* b, EnvID env);
  Out<Index> bareVariantType(std::string_view name, ast::Expr carrier, EnvID env,
                             bool payloadLessOnly);
  // Does not apply when the identifier is not a use of a single-form error.
  Out<Index> singleFormErrorUse(ast::Ident* id, ast::ValueDecl* decl, EnvID env);
  static bool patternHasBinder(ast::Pattern p);

  // ---- Narrowing (typecheck_narrow.cc) ----

  Step typeOfTailNarrow(const transform::Symbol* copy, EnvID env);
  Step finishNarrow(const transform::Symbol* copy, Index unionType, std::span<const Index> from,
                    std::span<const Index> kept, bool literal);
  Out<std::vector<Index>> switchNarrowRemaining(ast::SwitchStmt* s, std::span<const Index> from,
                                                EnvID env);
  Out<TailNarrowing> tailNarrowType(ast::IfStmt* s, EnvID env);
  static std::pair<ast::Expr, bool> tailNarrowLiteral(ast::IfStmt* s);
  static bool literalMatchesMember(const intern::Pool& pool, ast::Expr lit, Index member);
  static bool stmtsDiverge(std::span<const ast::Stmt> stmts);

  // ---- Pattern bindings and writable places (typecheck_pattern.cc) ----

  Step typeOfMatchBinding(ast::Node* binder, EnvID env);
  Out<Index> matchBindingType(ast::Node* binder, EnvID env);
  // The type of a binder of a pattern: its written type (narrowed by the subject where it
  // tests a union member), else the type the match gives it.
  Out<Index> bindPatternType(ast::BindPattern* b, EnvID env);
  // A zero type with ok means the step does not apply.
  Out<Index> applyPatStep(Index t, const PatStep& step);
  bool placeWritable(ast::Expr e, EnvID env);
  static bool symMutable(const transform::Symbol* sym);
  std::optional<Index> structFieldType(Index structType, std::string_view field) const;

  // ---- Blocks, conditional expressions and arrows (typecheck_block.cc) ----

  Step typeOfValueBlock(ast::Block* b, EnvID env);
  Step typeOfBlock(std::span<const ast::Stmt> stmts, EnvID env);
  TailAnswer blockYield(ast::Block* b, EnvID env);
  TailAnswer blockTailType(ast::Block* b, EnvID env);
  // The values of the valued breaks that leave a value block, in walk order: not those inside
  // a nested value block or function literal; labels are not consulted.
  static std::vector<ast::Expr> valuedBreaks(ast::Block* b);
  // Does not apply when no return is found.
  Out<Index> typeOfBlockReturn(std::span<const ast::Stmt> stmts, EnvID env);
  Step typeOfIfExpr(ast::IfStmt* s, EnvID env);
  Step typeOfSwitchExpr(ast::SwitchStmt* s, EnvID env);
  Step typeOfArrow(ast::ArrowExpr* a, EnvID env);
  Out<Index> closureEnvType(const transform::ClosureInfo& info, EnvID env);
  Out<Index> typeOfBindingSym(const transform::Symbol* sym, EnvID env);
  Step rangeType(EnvID env);
  bool isRangeType(Index t);
  // Does not apply when the binder has no narrowing.
  Out<BinderNarrowing> narrowBinderType(ast::Node* binder, ast::Type typeSyntax, EnvID env);
  // Does not apply when the pattern picks no member.
  Out<Index> unionArmMember(SeqIndex members, ast::Pattern pat, EnvID env);
  void emitInferHole(ast::Ident* hole, std::string_view contextWord);
  std::optional<Index> interfaceMethodReturn(Index iface, std::string_view method);
  std::optional<Index> interfaceMethodParam(Index iface, std::string_view method, std::int64_t pos);

  // ---- Call typing (typecheck_call.cc) ----

  Step typeOfCall(ast::CallExpr* call, EnvID env);
  Step typeOfNonIdentCall(ast::CallExpr* call, EnvID env);
  Step typeOfDynCall(ast::CallExpr* call, ast::ComputedName* callee, EnvID env);

  // ---- Known-parameter binding (typecheck_call_known.cc) ----

  Out<Bindings> bindFreeFnKnownParams(ast::ArrowExpr* arrow, ast::CallExpr* call, EnvID env);
  Out<Index> inferKnownParam(ast::ArrowExpr* arrow, std::int64_t pos, ast::CallExpr* call,
                             EnvID env);
  Out<Bindings> explicitKnownBindings(ast::ArrowExpr* arrow, ast::CallExpr* call, EnvID env);
  Index matchTypeVar(ast::Type paramType, Index argType, std::string_view var);

  // ---- Inference of placeholder types (typecheck_call_hole.cc) ----

  Out<Index> resolveReturnType(ast::ArrowExpr* arrow, EnvID env);
  Out<Index> arrowBodyType(ast::Expr body, EnvID env);
  Step inferReturnHole(ast::ArrowExpr* arrow, ast::Ident* hole, EnvID env);
  Step inferAnnotationHole(ast::ValueDecl* decl, ast::Ident* hole, EnvID env);
  Settled constrainHoleFromExpr(ast::Type declared, ast::Expr e, ast::Ident* hole, EnvID env,
                                const std::function<void(Index)>& add);
  Step finishHoleConstraints(ast::Type declared, ast::Ident* hole, EnvID env,
                             std::span<const Index> constraints, std::string_view contextWord);
  static std::vector<ast::Expr> valueYieldLeaves(ast::Expr e);
  static std::vector<ast::Expr> stmtYieldLeaves(ast::Stmt s);
  static std::vector<ast::Expr> blockYieldLeaves(ast::Block* b);
  // Does not apply when the leaf is no bare variant of the declared type's family.
  Out<Index> bareVariantHoleConstraint(ast::Type declared, ast::Expr leaf, ast::Ident* hole,
                                       EnvID env);
  FamilyVariant returnFamilyVariant(ast::CallExpr* typeCall, std::string_view variant);
  void collectHoleBindings(ast::Type t, Index type, EnvID env,
                           std::unordered_map<ast::NodeID, Index>& binds);
  Out<Index> propagateHoleConstraint(ast::Type declared, ast::CatchExpr* c, ast::Ident* hole,
                                     EnvID env);
  Out<Index> resultFailurePayload(Index t);
  bool holeAllowsEmptySet(ast::Type declared, ast::Ident* hole, EnvID env);

  // ---- Expectations under a declared type with holes (typecheck_call_hole.cc) ----

  // The written type a tuple element is expected to have when its tuple, alone or nested in
  // tuples, is the value of a declared type that holds `_` holes. Resolving that whole type
  // would wait on its holes, and they on this very element. nullopt when no such type encloses
  // the element; an empty type when the element's own syntax is or holds a hole.
  std::optional<ast::Type> holedTupleElemSyntax(ast::NodeID node) const;
  // The same for a payload argument of a bare variant constructor that a declared type call with
  // holes expects, directly or as a branch or break value: the declared family's argument that
  // the variant's payload names, as written. nullopt when no such type encloses the call; an
  // empty type when the argument is or holds a hole, or the payload names no argument.
  std::optional<ast::Type> holedVariantPayloadSyntax(ast::CallExpr* call, std::string_view variant,
                                                     std::int64_t payloadIndex);
  // Whether the expectation of a number literal passes, through unary minus, untyped arithmetic
  // and branch values, to a declared type that holds holes (analyze_expect.cc). The literal is
  // then one of the values those holes are inferred from: it cannot wait on them.
  bool literalUnderHoledType(ast::NodeID node);

  // ---- Intrinsic and function-value calls (typecheck_call_intrinsic.cc) ----

  Step typeOfIntrinsicCall(ast::CallExpr* call, const transform::Symbol* callee, EnvID env);
  Step typeOfFnValueCall(ast::Expr callee, EnvID env);
  Step typeOfGeneralCalleeCall(ast::CallExpr* call, EnvID env);
  void emitNotCallable(ast::Expr callee, Index calleeType);
  // Where a report at span lands: the file of node (the current file for a node without one,
  // or for no node), so that the report-once sets tell files apart.
  FileSpan reportPlace(const ast::Node* node, token::Span span) const;
  const intern::FnType* fnSigOf(Index t) const;

  // ---- Optional casts (typecheck_call_optional.cc) ----

  // A step when a demand is pending (the caller hands it back); nullopt when the caller
  // answers with the target type.
  std::optional<Step> recordOptionalInCast(ast::CallExpr* cast, Index target, EnvID env);
  std::optional<Step> recordCPtrOptionalOut(ast::CallExpr* cast, Index target, EnvID env);
  std::optional<Index> optionalPointerElem(Index t);
  std::optional<Index> optionalEnumPayload(Index t);
  void recordOptionalCast(ast::CallExpr* call, transform::OptionalCastKind kind);

  // ---- Method lookup and dispatch (dispatch.cc) ----

  std::vector<ast::ArrowExpr*> methodCandidates(ast::Node* site, Index recv, std::string_view name,
                                                std::int64_t argc, CallKind kind, EnvID env);
  const std::vector<ast::ArrowExpr*>& collectMethodCandidates(ast::Node* site, Index recv,
                                                              std::string_view name,
                                                              std::int64_t argc, CallKind kind);
  std::vector<ast::ArrowExpr*> filterRankMethodCandidates(
      ast::Node* site, Index recv, EnvID env, const std::vector<ast::ArrowExpr*>& cands);
  std::string excludedMethodHint(ast::ArrowExpr* cand, Index recv, ast::Node* site, EnvID env);
  std::vector<ast::ArrowExpr*> interfaceMethodCandidates(Index recv, std::string_view name,
                                                         std::int64_t argc);
  ast::InterfaceExpr* interfaceDecl(std::string_view name);
  bool typeNamedHasMethod(std::string_view sourceName, std::string_view method);
  static bool arityMatches(const ast::ArrowExpr* arrow, std::int64_t argc);
  Out<ast::ArrowExpr*> dispatchMethod(ast::Node* site, Index recv, std::string_view name,
                                      std::span<const ast::Expr> args, EnvID env, CallKind kind);
  // The first ranked instance method, or nullptr.
  ast::ArrowExpr* resolveMethod(Index recv, std::string_view name, std::int64_t argc);
  // The list stays valid for the analyzer's life.
  const std::vector<ast::ArrowExpr*>& freeFnCandidates(std::string_view name, std::int64_t argc);
  bool freeFnNameOverloaded(std::string_view name);
  // The name whose free functions a callee identifier calls: an import under a local alias
  // calls those of the imported name. sym: the identifier's symbol, when looked up already.
  std::string_view freeFnNameOf(const ast::Ident* id);
  std::string_view freeFnNameOf(const ast::Ident* id, const transform::Symbol* sym) const;
  // Does not apply when overload dispatch does not apply to the call.
  Out<ast::ArrowExpr*> dispatchFreeFn(ast::Node* site, std::string_view name,
                                      std::span<const ast::Expr> args, EnvID env,
                                      token::Span callSpan);
  Index typeOfValue(Index v);

  // ---- Overload selection (dispatch_overload.cc) ----

  Out<ast::ArrowExpr*> selectOverload(std::span<ast::ArrowExpr* const> cands,
                                      std::span<const ast::Expr> args, EnvID env,
                                      token::Span callSpan, std::string_view name,
                                      ast::Node* callNode);
  bool underCatch(const ast::Node* n);
  Out<int> channelRank(ast::ArrowExpr* cand, EnvID env, bool underCatch);

  // ---- Type relations (dispatch_relations.cc) ----

  bool assignable(Index from, Index to);
  bool pointerAssignable(Index from, Index to, bool topLevel);
  bool cPtrElemCompatible(Index from, Index to);
  bool genericArgsWiden(const intern::OriginKey& from, const intern::OriginKey& to);
  bool genericWidenApplies(Index from, Index to);
  bool isGenericWidenSlot(Index t);
  bool shapeCompatible(Index from, Index to);
  // seen: pairs (from in the low, to in the high 32 bits); may be null.
  bool shapeCompatibleSeen(Index from, Index to, std::unordered_set<std::uint64_t>* seen);
  bool fieldShapeCompatibleSeen(Index from, Index to, std::unordered_set<std::uint64_t>* seen);
  bool satisfiesInterfaceType(Index from, Index iface);

  // ---- Union merging (dispatch_union.cc) ----

  Index mergeToMinimalUnion(std::span<const Index> types);
  Index mergePair(Index a, Index b);
  std::optional<Index> mergeGenericStruct(Index a, Index b);
  std::optional<Index> mergeGenericEnum(Index a, Index b);
  Index unionOf(Index a, Index b);

  // ---- Union-receiver dispatch and interface satisfaction (dispatch_union_recv.cc) ----

  Out<UnionDispatch> dispatchUnionMethod(ast::FieldExpr* callee, ast::CallExpr* call,
                                         Index unionType, EnvID env, CallKind kind);
  Out<UnionMemberBindings> unionMemberCallBindings(ast::CallExpr* call, ast::ArrowExpr* arrow,
                                                   Index member, EnvID env);
  void emitUnionMethodMissing(ast::FieldExpr* callee, Index member);
  std::vector<ast::ArrowExpr*> captureMethodCandidates(ast::Node* site, Index t,
                                                       std::string_view name, std::int64_t argc);
  bool satisfiesAtSite(ast::Node* site, Index concrete, Index iface);
  bool unrepresentableConcrete(Index t);

  // ---- C interop types (cnamespace.cc) ----

  // Does not apply to a symbol of another kind.
  Out<Index> cTypeValue(transform::Symbol* sym, EnvID env);
  Step resolveCTwin(ast::CTwinType* twin, Index operand);
  std::optional<std::vector<intern::FieldEntry>> cStructTwinFields(ast::CTwinType* twin,
                                                                   std::string_view operandText,
                                                                   Index structType);
  void diagCTwin(ast::CTwinType* twin, std::string_view which, std::string_view operand,
                 std::string_view field, std::string_view reason);
  std::optional<CEnumMemberRef> cEnumMember(ast::FieldExpr* f);
  void diagOpaqueFields(std::span<ast::Field> declared,
                        std::span<const intern::FieldEntry> entries);
  // The field reports of the C declarations whose types were made before the answers for
  // their fields were known, made once the run is over.
  void diagOpaqueFieldsAfterRun();
  bool containsOpaque(Index t);
  Out<Index> cCallType(ast::CallExpr* call, ast::FieldExpr* callee, EnvID env);

  // ---- Services of the solver pass used by the engine and the type side ----

  // frame_fold.cc; with a scanner, the same walk scans the live nodes as scan->Scan(body)
  // would with the facts' dead nodes skipped. With paths (and no scanner), the walk enters only
  // the nodes they hold: the others hold no `if` to fold.
  FrameFacts specializeFrame(ast::Node* body, EnvID env, EdgeScanner* scan = nullptr,
                             const NodeSet<const ast::Node*>* paths = nullptr);
  // instance.cc
  Out<transform::MonomorphInstance*> buildInstance(ast::ValueDecl* decl, ast::ArrowExpr* arrow,
                                                   Index recv,
                                                   const std::vector<Index>* recvBindings,
                                                   const Bindings& known,
                                                   std::span<const Index> argTypes);
  // The computation of a KindInstance key: the instance chosen for a call in an environment.
  Step solveInstance(ast::CallExpr* call, EnvID env);
  static std::vector<std::string> referencedEnclosingKnownNames(ast::ArrowExpr* closure,
                                                                ast::ArrowExpr* enclosing);
  static std::vector<ast::Expr> factoryReturnValues(ast::ArrowExpr* arrow);
  static std::vector<ast::CatchExpr*> collectPropagates(ast::Node* body);
  static bool hasUnionRuntimeParam(const ast::ArrowExpr* arrow);
  std::optional<std::vector<Index>> singletonMembers(Index t);
  std::optional<std::vector<Index>> mixedSingletonMembers(Index t);
  // recursive_types.cc
  // Whether t (a struct, enum or C union) reaches itself through members held by value.
  bool hasValueCycle(Index t);
  bool valueReaches(Index t, Index target, std::unordered_set<Index>& seen);
  // Reports RecursiveValueType for t at span, once per type for the analyzer's life: in the
  // file of `at` when given (the span is that node's), else in the file declaring t.
  void emitRecursiveValueType(Index t, token::Span span, const ast::Node* at = nullptr);

  // ---- Receiver forms, lookup indexes and overload sets (dispatch*.cc) ----

  // The name a method's receiver type syntax matches: through one pointer, an identifier, the
  // callee of a generic application, or an array pointer of an identifier ("[*con]u8"); empty
  // for anything else.
  static std::string receiverPatternName(ast::Type recvType);
  static bool admitsReceiver(CallKind kind, const ast::ArrowExpr* arrow);
  // The symbol whose flavour methods apply to a subject (an import, or the type name of its
  // annotation), or nullptr.
  transform::Symbol* flavorOf(ast::Expr subject);
  transform::Symbol* flavorOfDepth(ast::Expr subject, int depth);
  static bool placeKnownRvalue(ast::Expr subject);
  bool placeKnownImmutable(ast::Expr subject, EnvID env);
  bool placeAddressable(ast::Expr e);
  // 1 value, 2 *mut pointer, 3 *con pointer.
  int subjectRecvShape(Index recv) const;
  // 0 none (type receiver or no type), 1 value, 2 *mut T, 3 *con T.
  static int declaredRecvShape(const ast::ArrowExpr* arrow);
  bool typeSatisfies(std::string_view sourceName, const ast::InterfaceExpr* iface);
  // The free functions of a name whose arity fits, in Files and declaration order, from the
  // lookup index; records nothing (freeFnCandidates records the declaration-set read).
  const std::vector<ast::ArrowExpr*>& freeFnList(std::string_view name, std::int64_t argc);
  // The top-level declaration whose value is the arrow (first in Files order), or nullptr.
  ast::ValueDecl* topDeclOf(const ast::ArrowExpr* arrow);
  // The parameter types of every free function of a name resolved in env, demanded together
  // (a KindOverloads key): ok once all of them finished.
  Settled needOverloadSet(std::string_view name, EnvID env);
  Step solveOverloadSet(ast::ValueDecl* first, EnvID env);
  // freeFnList(name, argc) split for selection in env; made once the overload set is resolved.
  const OverloadIndex& overloadIndex(std::string_view name, std::int64_t argc, EnvID env,
                                     const std::vector<ast::ArrowExpr*>& list);

  // Indexes over the program's declarations and scopes that answer what the lookups would find
  // by scanning, built once per analyzer on first use (the program does not change under an
  // analyzer; an incremental update adopts into a new one). dispatch_impl.h defines them.
  struct LookupIndex;
  std::shared_ptr<LookupIndex> lookupIndex_;
  LookupIndex& lookupIndex();
  void sweepScopes(LookupIndex& ix);
  // The scopes holding the program's methods, by owner, when the noted owners find them all.
  bool methodScopes(std::vector<std::pair<ast::Node*, transform::Scope*>>& out);

  // ---- The solver pass: reachability, frames and instances ----

  // pass.cc: the walk from the program's roots.
  void materializeReachable();
  // The body a frame of the declaration processes: an arrow's body, or the value of a con or
  // mut declaration; none for a type declaration without an arrow.
  static ast::Node* frameBody(ast::ValueDecl* vd);
  void forceEmitMainErrorMethods(const EnqueueFn& enqueue);
  void forceEmitMethod(Index t, std::string_view name, const EnqueueFn& enqueue);
  // The failure payload of an instance of the well-known Result; 0 for anything else.
  Index resultErrPayload(Index t);
  // The declared return type of a function declaration in env; 0 without one.
  Index arrowReturnType(ast::ValueDecl* vd, EnvID env);
  // Runs the scheduler until nothing is ready; its errors are the program run's to report.
  void drainSolver();
  // The first top-level value declaration, over Files in order, whose value is the arrow.
  ast::ValueDecl* declForArrow(const ast::ArrowExpr* arrow);
  // One receiver binding per receiver type parameter of the arrow, in order; 0 where unbound.
  static std::vector<Index> positionalRecvBindings(const ast::ArrowExpr* arrow, const Bindings& b);

  // frames.cc: processing one frame.
  void processFrame(ast::ValueDecl* vd, ast::Node* body, EnvID env,
                    transform::MonomorphInstance* inst, const EnqueueFn& enqueue);
  void processFrameBody(ast::ValueDecl* vd, ast::Node* body, EnvID env,
                        transform::MonomorphInstance* inst, const EnqueueFn& enqueue);
  void seedBodyEdges(EdgeScanner& scan, std::span<const ast::Expr> exprs, EnvID env);
  void recordBodyOverlays(const EdgeScanner& scan, std::span<const ast::Expr> exprs, EnvID env,
                          transform::MonomorphInstance* inst);
  // The type to record for an expression: its type, or for type syntax the type it denotes.
  std::optional<Index> overlayType(ast::Expr e, EnvID env);
  void stampParamOverlays(std::span<const ast::Expr> exprs, transform::MonomorphInstance* inst);
  void stampSubstOverlays(const EdgeScanner& scan, EnvID env, transform::MonomorphInstance* inst);
  void recordInstanceClosures(std::span<const ast::Expr> exprs, EnvID env,
                              transform::MonomorphInstance* inst);
  // The closure type with the largest environment among the closures an arrow returns, when
  // every returned value is a closure of one signature; 0 otherwise.
  Index instanceConcreteReturn(ast::ArrowExpr* arrow, EnvID env);
  void enqueueReachableCallees(const EdgeScanner& scan, std::span<const ast::Expr> exprs, EnvID env,
                               transform::MonomorphInstance* inst, const EnqueueFn& enqueue);
  // The instance chosen for the call in env, or nullptr; a read of the call's instance key.
  transform::MonomorphInstance* readCallInst(ast::CallExpr* call, EnvID env);

  // frame_fold.cc: a frame's known conditions and dead nodes into its overlays (the
  // instance's, or the context's without one).
  void recordSpecialization(const FrameFacts& facts, transform::MonomorphInstance* inst);

  // instance.cc: the instance questions of calls.
  Step solveFreeInstance(ast::CallExpr* call, ast::Ident* callee, EnvID env);
  // Outside any computation: whether the call's instance question would answer with no
  // instance whatever its environment (a free function called as it is, a callee without a
  // declared function, a callee of another form); then it does here what that answer records.
  // decl: the declaration of an identifier callee, as declOf finds it; nullptr otherwise.
  bool settleInstanceFree(ast::CallExpr* call, ast::ValueDecl*& decl);
  Step solveMethodInstance(ast::CallExpr* call, ast::FieldExpr* callee, EnvID env);
  Settled solveUnionMethodInstances(ast::CallExpr* call, ast::FieldExpr* callee, Index recv,
                                    EnvID env, CallKind kind);
  // Binds leading Known parameter l of the arrow from the call, with f explicit compile-time
  // arguments at the call's front.
  Settled bindKnownParam(ast::ArrowExpr* arrow, std::size_t l, std::int64_t f, ast::CallExpr* call,
                         EnvID env, Bindings& binds, std::vector<Index>& argVec);
  void recordDefaultArgs(ast::CallExpr* call, const ast::ArrowExpr* arrow);
  void recordCallInstance(ast::CallExpr* call, EnvID env, transform::MonomorphInstance* inst,
                          std::int64_t knownPrefix);

  // Operations of later steps of the walk, called from frame processing and the walk.
  // witness.cc
  void resolveClosureWitness(ast::ArrowExpr* arrow, transform::ClosureInfo& info, EnvID env,
                             transform::MonomorphInstance* inst);
  void followInterfaceImpls(std::span<const ast::Expr> exprs, EnvID env,
                            transform::MonomorphInstance* inst, const EnqueueFn& enqueue);
  // A conversion's witness built, its methods' frames enqueued and the witness recorded at
  // witnessNode (none: not recorded). Nothing when any method is missing.
  void reachInterfaceImpl(ast::Node* site, ast::Node* witnessNode, Index concrete, Index iface,
                          EnvID env, transform::MonomorphInstance* inst, const EnqueueFn& enqueue);
  // The interface witness of a concrete type and the instances of its slots, one per method
  // in the interface's order; false, leaving both untouched, unless every method is found and
  // instantiated.
  bool resolveWitness(ast::Node* site, Index concrete, Index iface, transform::Witness& out,
                      std::vector<transform::MonomorphInstance*>& instances);
  // Into the frame's overlays (the instance's, or the context's); an interface witness outside
  // the checking-only phase is filed in WitnessTables too.
  void recordWitness(ast::NodeID node, transform::Witness w, transform::MonomorphInstance* inst);
  // The values env binds to the enclosing instance's known names the closure mentions.
  std::vector<Index> referencedEnclosingKnowns(ast::ArrowExpr* closure, EnvID env,
                                               transform::MonomorphInstance* inst);
  // synth_calls.cc
  void synthIndexEdges(EdgeScanner& scan, EnvID env, transform::MonomorphInstance* inst);
  void synthBinaryEdges(EdgeScanner& scan, EnvID env, transform::MonomorphInstance* inst);
  void synthCompoundEdges(EdgeScanner& scan, EnvID env, transform::MonomorphInstance* inst);
  void synthForInEdges(EdgeScanner& scan, EnvID env, transform::MonomorphInstance* inst);
  // A call of method on recv with args (the nodes themselves) at span: new nodes in the
  // synthesis arena, stamped from the receiver's file. method must outlive the context (the
  // reserved names are literals).
  ast::CallExpr* synthCall(token::Span span, ast::Expr recv, std::string_view method,
                           std::span<const ast::Expr> args);
  // Demands a synthesized call's type and records it at the context level once finished.
  void typeSynthCall(ast::CallExpr* call, EnvID env);
  // Ranges, arrays, array pointers and structs of a C pointer "ptr" and a "len"; t not 0.
  bool builtinIterable(Index t);
  // Whether an operand denotes a type rather than a value.
  bool exprIsTypeValue(ast::Expr e, EnvID env);
  // catch.cc: the expressions of the synthesized replacements.
  std::vector<ast::Expr> synthCatchEdges(EdgeScanner& scan, EnvID env,
                                         transform::MonomorphInstance* inst, ast::ArrowExpr* arrow);
  // fn_values.cc
  void recordFnValueDecls();
  void checkUnresolvedMethodCall(ast::CallExpr* call, EnvID env);
  // Reports UnknownMethod once per span, with the type's declaration and the first hint of
  // why a candidate of that name and arity does not apply.
  void emitUnknownMethod(token::Span span, std::string_view name, Index recv, ast::Node* node,
                         std::int64_t argc, CallKind kind, EnvID env);
  // field_defaults.cc
  void enqueueFieldDefaultEdges(std::span<const ast::Expr> exprs, EnvID env,
                                transform::MonomorphInstance* inst,
                                const std::unordered_set<ast::NodeID>& dead,
                                const EnqueueFn& enqueue);
  void typeFieldDefaultsUnderOwners();
  // writeback.cc: the solver's finished answers into the context.
  void Writeback();

  // ---- The write-back (writeback.cc) ----

  // The type an expression of type t denotes as a type annotation: a type-valued expression
  // that is also type syntax, standing alone or in a struct literal's type position.
  std::optional<Index> denotedTypeAnnotation(ast::Expr e, Index t);
  // Fills the arrow's closure record from its finished closure type.
  void writebackClosure(ast::ArrowExpr* arrow);
  // The text under which the write-back checks name a type: its source name, else its printed
  // form.
  std::string displayType(Index t) const;
  // The finished type that type syntax denotes in the empty environment; nothing for none, an
  // unfinished answer or 0.
  std::optional<Index> finishedResolvedType(ast::Type t);

  // ---- Write-back expression checks (writeback_checks.cc); project files only ----

  void checkEnumCtorInference(ast::CallExpr* call);
  // A name bound to nothing that its context does not type as a variant.
  void checkBareVariant(ast::Ident* id);
  void checkNotIterable(ast::ForInStmt* s);
  void checkNotIndexable(ast::IndexExpr* x);
  void checkFieldNotFound(ast::FieldExpr* f);
  void checkCannotDeref(ast::UnaryExpr* u);
  // stamped: the literal's NodeType when the caller has just stamped it, else it is looked up.
  void checkIntLitOverflow(ast::IntLit* lit, std::optional<Index> stamped = std::nullopt);
  // The checks of a call below, its plain callee looked up once for those that take it.
  void checkCall(ast::CallExpr* call);
  // plain, decl: the callee as the arity and known-argument checks take it, or null.
  void checkArity(ast::CallExpr* call, ast::ArrowExpr* plain, ast::ValueDecl* decl);
  void checkUnknownMethod(ast::CallExpr* call);
  void checkNotCallable(ast::CallExpr* call);
  // A call through a function value whose signature takes another number of arguments.
  void checkFnValueArity(ast::CallExpr* call, ast::Expr callee, std::string_view name,
                         std::optional<transform::RelatedLocation> note);
  void checkKnownArgs(ast::CallExpr* call, ast::ArrowExpr* plain);
  void checkKnownArgTypes(ast::CallExpr* call, ast::ArrowExpr* plain);
  void checkStructLitFields(ast::StructLit* lit);

  // ---- Flow coercions (flow.cc) ----

  // expectedType of node whose parent link is link (parentOf(node)), looked up already.
  Out<Index> expectedTypeAt(ast::NodeID node, const ParentLink* link, EnvID env);

  // Runs in every file; reports only when checked (a project file). type: TypeOf(e), read
  // already.
  void recordFlowCoercion(ast::Expr e, bool checked, std::optional<Index> type);
  // What the flow check of e asks, e's parent link given: its expectation with the overload
  // the call chose, kept in expectMemo_ when that is set.
  Out<Index> flowExpectation(ast::Expr e, const ParentLink* link);
  // Whether e, of finished type t, may flow where e (link: its parent link, may be null) is
  // expected: the rules above plain assignability (literal singletons and ranges as types,
  // unions, widening instances, structs of one shape).
  bool flowAccepts(ast::Expr e, const ParentLink* link, Index t, Index expected);
  bool narrowedMembersFit(ast::Expr x, Index expected);

  // ---- Write-back checks of C interop and declarations (cchecks.cc); project files only ----

  // A value declaration's annotation of finished type t holding an opaque C struct by value.
  void checkOpaqueAnnotation(ast::Type annotation, Index t);
  void checkCFnDeclSignature(ast::CFnDecl* decl);
  // kind: "c_struct" or "c_union".
  void checkCFieldDefaults(std::string_view kind, std::string_view name,
                           std::span<ast::Field> fields);
  // cfnParams: the parameters of the C function declarations met so far in the file (may be
  // null), which checkCFnDeclSignature covers.
  void checkOpaqueParam(ast::Param* p, const std::unordered_set<ast::NodeID>* cfnParams);
  void checkOpaqueValue(ast::Expr e);
  // An index expression or a binary expression.
  void checkOpaquePointerArithmetic(ast::Expr e);
  void checkStructDeclDefaults(ast::StructExpr* s);

  // ---- The write-back checks' own steps (writeback_checks.cc, flow.cc, cchecks.cc) ----

  // A for-in statement over a value of type t: iterable built in or through "@index" with a
  // length; the length through "len" or a synthesized length call.
  bool forInProtocolOK(ast::ForInStmt* s, Index t);
  bool hasForInLength(ast::ForInStmt* s, Index t);
  // An index expression whose own type is finished: a constant index past an array's length.
  void checkKnownIndexOOB(ast::IndexExpr* x);
  void diagKnownArgType(ast::Expr arg, std::string_view param, Index expected, std::string got);
  // A call argument that a union parameter of the call's instance wraps; or the same of the
  // argument with that parent link and TypeOf.
  bool callArgUnionWraps(ast::Expr e);
  bool callArgUnionWraps(const ParentLink* link, std::optional<Index> type);
  // The instantiated parameter type for argument i of a call, from its recorded instance.
  std::optional<Index> callArgSubstParamType(ast::CallExpr* call, std::int64_t i);
  // At most one NotAssignable for e of type from where to is expected, by e's parent link.
  void emitNotAssignable(ast::Expr e, Index from, Index to);
  // An integer initialising, or returned as, a pointer to a C-namespace type.
  bool isCLandIntToPointer(Index from, Index to, const ParentLink& link);
  // The note "expected type declared here" at the type the link's place declares.
  std::optional<transform::RelatedLocation> expectedTypeNote(const ParentLink& link);
  std::optional<transform::RelatedLocation> callArgExpectedNote(ast::CallExpr* call,
                                                                std::int64_t i);
  // The expression's finished type is a C pointer to an opaque C type.
  bool opaqueElemCPtr(ast::Expr e);
  // A field default of finished type that does not fit the field's type p.
  void checkFieldDefault(ast::Expr def, Index p, std::string_view field);

  // ---- Concrete closure types of factory functions (factory_closures.cc) ----

  void recordFnConcreteReturns();

  // ---- Switch arm types and symbol values (switch_values.cc) ----

  // The arm values of a switch over a type, at a switch the write-back walk meets.
  void recordTypeArmValues(ast::SwitchStmt* s);
  void recordSymbolValues();
  void recordSwitchArmTypes();

  // ---- Program-wide analyses of the write-back ----

  // stability.cc
  void recordStability();
  // canpanic.cc
  void recordCanPanic();
  // recvescape.cc
  void recordReceiverEscapes();
  // valuedbreak.cc
  void recordValuedBreaks();
  // underscore_types.cc
  void recordUnderscoreTypes();
  // recursive_types.cc
  void checkRecursiveValueTypes();
  void checkClosureSelfCapture();
  // runtime_length.cc
  void checkRuntimeLengthArrays();

  // ---- Helpers of the program-wide analyses ----

  // recursive_types.cc: whether a value of type t holds, by value, a function value of
  // signature sig.
  bool reachesFnSig(Index t, Index sig, std::unordered_set<Index>& seen);
  // The well-known Template of @fmt, which the self-capture check leaves alone.
  bool isWellKnownTemplate(Index t) const;
  // stability.cc: whether the closure value of the arrow may outlive its defining frame.
  bool closureValueEscapes(ast::ArrowExpr* arrow, const transform::ClosureInfo& info);
  // The closure types of the pool by signature (reachesFnSig's view of "any closure of this
  // signature"), built for the pool as long as it was then.
  std::unordered_map<Index, std::vector<Index>> closuresBySig_;
  std::uint32_t closuresBySigLen_ = 0;  // the pool length the index covers

  // ---- Catch rewrite, field defaults and factory closures (catch.cc, field_defaults.cc,
  // factory_closures.cc) ----

  // catch.cc: the switch that replaces a catch, or nullopt when the catch is not rewritten.
  std::optional<CatchRewrite> desugarCatch(ast::CatchExpr* c, EnvID env, ast::ArrowExpr* enclosing);
  // A pattern binder of the rewrite: its match path (one step into variant) and its symbol,
  // entered for the binder and each use.
  void synthBinder(ast::BindPattern* binder, std::span<ast::Ident* const> uses, ast::Expr subject,
                   std::string_view variant);
  // Whether a catch's default is a function to call with the failure payload; a default whose
  // type is not known yet is not one.
  bool catchDefaultIsHandler(ast::Expr def, EnvID env);

  // field_defaults.cc
  std::vector<DefaultSeed> usedDefaultSeeds(std::span<const ast::Expr> exprs, EnvID env,
                                            transform::MonomorphInstance* inst,
                                            std::unordered_set<DefaultSeed, DefaultSeedHash>& seen,
                                            const EnqueueFn& enqueue);
  // The defaults of an owned struct type typed in its owner's environment and checked against
  // their fields.
  void typeInstanceDefaults(Index t, transform::MonomorphInstance* owner);
  void stampKnownIdents(std::span<const ast::Expr> exprs, EnvID env,
                        transform::MonomorphInstance* inst);
  bool stampableKnownValue(Index v) const;
  void checkInstanceDefault(Index structType, std::string_view name, ast::Expr def, EnvID env);

  // factory_closures.cc (recordFnConcreteReturns is declared with the write-back's steps)
  // Every function literal with a body, in walk order, with what factoryReturnValues gives.
  struct FactoryReturns {
    ast::ArrowExpr* arrow = nullptr;
    std::vector<ast::Expr> returns;
  };
  std::vector<FactoryReturns> collectFactoryReturns();
  void recordFnConcreteReturn(ast::ArrowExpr* arrow, std::span<const ast::Expr> returns);
  // The concrete closure type of an expression's value, traced through the bindings it names
  // within scope; nullopt when it cannot be traced. trace: the declarations being followed.
  std::optional<Index> concreteClosureType(ast::Expr e, ast::Node* scope, ClosureTrace& trace);
  // The closure with the largest environment among a binding's value and what scope stores
  // into it.
  std::optional<Index> widestClosureInto(ast::ValueDecl* decl, ast::Node* scope,
                                         ClosureTrace& trace);
  // The size of a closure's environment, 0 without one; none when it has no size (too large,
  // too deep): such a closure has no concrete representation to choose.
  std::optional<std::uint32_t> closureEnvSize(const intern::ClosureType& ct) const;

  // ---- The solver pass: state ----

  NodeMap<const ast::ArrowExpr*, ast::ValueDecl*> declOfArrow_;  // built on first use
  bool declOfArrowBuilt_ = false;

  // ---- Declaration-set reads through one group key (analyze.cc) ----

  // A declaration-set read is one read of a group key that reads the declaration set of every
  // project file in its readers' stead: one edge per reader instead of one per file. Groups
  // are told apart by Env (never emptyEnv) and found again by their exact reads; a group that
  // lost one (an evicted file key) is never used again.
  static bool isDeclSetGroup(const Key& k) {
    return k.Kind == KindDeclSet && k.Node == 0 && k.Env != emptyEnv;
  }
  sched::KeyID declSetGroup();  // kNoKey when no project file has a declaration set
  struct DeclSetGroupMemo {
    sched::KeyID id = sched::kNoKey;
    sched::Key key;
    std::size_t reads = 0;
    const void* files = nullptr;  // the context's file list it was made from
    std::size_t fileCount = 0, idCount = 0, packageCount = 0;
  } declSetGroup_;

  // ---- Seeding economy (analyze.cc, analyze_run.cc) ----

  // Whether the compile-time value of the identifier in the empty environment fails without
  // evaluating anything: a name bound by a parameter or a pattern, or a mut binding. Otherwise
  // next is the value a con's name evaluates there (else nullptr) and decl the declaration
  // behind the name, if any. A name declared as the type of an expression is neither: its
  // type syntax question answers without a value.
  bool nameValueStep(const ast::Ident* id, const ast::Node*& next, const ast::ValueDecl*& decl);
  // Whether the value of n in the empty environment fails that way, reading only such
  // values: such a name; a con whose value does; a field read or a method call on a name
  // whose value does (unless the name denotes an enum type or the field a C member); an
  // operator whose left operand's does (or, for arithmetic and comparisons, whose left
  // operand's value is asked anyway and whose right operand's does); a call of a function of
  // the program whose first argument other than such a one does, and a field read or method
  // call on such a call. A name of a frame's closure that captures anything fails so too.
  // Its type syntax question then fails too, and the run need not ask it.
  bool valueFailsAtOnce(const ast::Node* n);
  // The first value a call of a plain function of the program reads that is not asked
  // anyway: its first such argument's, bound before the body runs; nullptr when the call
  // reads anything else first.
  const ast::Node* freeCallFirstRead(const ast::CallExpr* call);
  // Whether the run asks the value of n in the empty environment anyway, and that value is
  // found without a report: a number literal, or a con's name whose value is one. Type syntax
  // questions ask them.
  bool valueAskedAnyway(const ast::Node* n);
  // Whether a call makes an enum type (its value is then read as that type first).
  bool callMakesEnumType(const ast::CallExpr* call);
  // Off: every piece of type syntax gets its question (the tests compare both ways).
  bool seedEconomy = true;

  // ---- Tail waits (tasks_impl.h, typecheck.cc, typecheck_ident.cc, typecheck_resolve.cc) ----

  // How a computation that blocked on one question finishes once that question has finished:
  // every other question it read before had finished already, so running it again from the
  // start would read the same answers and come to the same place. Its task then applies the
  // rule instead.
  enum class TailRule : std::uint8_t {
    Answer,  // the question's answer is the answer (a failed one fails; needType, needResolveType)
    Value,   // the same, with need's propagation (a propagated value is handed on)
    AsType,  // need of the expression, then the rest of evalAsType
  };
  struct TailWait {
    sched::KeyID key = sched::kNoKey;
    ast::NodeID node = 0;
    EnvID env{};
    TailRule rule = TailRule::Answer;
  };
  // The wait the computation resuming now marked, if it blocked at a tail.
  TailWait tailWait_;
  // Marks r, when it is a block, as the tail of the computation of node n in env.
  void markTail(const Out<Index>& r, const ast::Node* n, EnvID env, TailRule rule) {
    if (!r.Ok() && r.Applies() && r.Step().Status == sched::StatusBlocked)
      tailWait_ = TailWait{r.Step().BlockedOn, n->NodeID(), env, rule};
  }
  // Whether the step st of the computation of node n in env ended at its marked tail; clears
  // the mark.
  bool tookTail(const Step& st, const ast::Node* n, EnvID env) {
    const TailWait w = std::exchange(tailWait_, TailWait{});
    return st.Status == sched::StatusBlocked && st.BlockedOn != sched::kNoKey &&
           w.key == st.BlockedOn && w.node == n->NodeID() && w.env == env;
  }
  // Whether the computation resuming now still read the key it waits on at its tail (an
  // eviction since leaves it to run from the start).
  bool tailLive(sched::KeyID key) const;
  // The key's outcome as the rule reads it, and the computation of node n in env resumed at
  // its tail.
  Out<Index> tailValue(sched::KeyID key, TailRule rule);
  Step resumeTail(sched::KeyID key, TailRule rule, ast::Node* n, EnvID env);
  // evalAsType once need(e, env) gave v.
  Step evalAsTypeWith(ast::Expr e, EnvID env, const Out<Index>& v);

  // ---- Method resolution without a site (dispatch.cc) ----

  // resolveMethod's answers by name '\0' receiver '\0' argument count: without a call site
  // they depend on nothing else the analyzer learns later. resolveMethodKey_ is the probe.
  std::unordered_map<std::string, ast::ArrowExpr*> resolvedMethods_;
  std::string resolveMethodKey_;

  // ---- resolveMethod's latest answers, read before its memo (dispatch.cc) ----

  // One answer per place, by receiver, short name and argument count: the write-back asks the
  // same few questions of every operand, and building the memo's key costs more than this.
  struct RecentMethod {
    Index recv{};
    std::int64_t argc = -1;  // -1: the place is empty
    std::uint8_t len = 0;
    char name[23] = {};
    ast::ArrowExpr* found = nullptr;
    bool Holds(Index r, std::string_view n, std::int64_t c) const {
      return argc == c && recv == r && len == n.size() && n.compare(0, len, name, len) == 0;
    }
  };
  std::array<RecentMethod, 64> recentMethods_{};
  // The place of a question, or nullptr for a name too long to keep.
  RecentMethod* recentMethodPlace(Index recv, std::string_view name, std::int64_t argc) {
    if (name.size() > sizeof(RecentMethod::name) || argc < 0) return nullptr;
    const std::uint32_t h =
        (static_cast<std::uint32_t>(recv) * 0x9E3779B1u) ^
        static_cast<std::uint32_t>(name.size() * 0x85EBCA6Bu) ^
        static_cast<std::uint32_t>(argc * 0xC2B2AE35u) ^
        (name.empty() ? 0u : static_cast<unsigned char>(name.back()) * 0x27D4EB2Fu);
    return &recentMethods_[(h >> 26) & 63];
  }
  static void keepRecentMethod(RecentMethod* place, Index recv, std::string_view name,
                               std::int64_t argc, ast::ArrowExpr* found) {
    if (place == nullptr) return;
    place->recv = recv;
    place->argc = argc;
    place->len = static_cast<std::uint8_t>(name.size());
    name.copy(place->name, name.size());
    place->found = found;
  }

  // ---- Project files by file ID (analyze.cc) ----

  // Whether a file ID names a project file (registered, of no package), for the IDs looked up
  // so far. Made again when the file tables change size.
  NodeMap<ast::FileID, bool> projectFileByID_;
  ast::FileID lastProjectFile_ = 0;  // the ID asked about last (0: none) and its answer
  bool lastProjectAnswer_ = false;
  std::size_t projectFileIDs_ = 0, projectFilePackages_ = 0;
  bool isProjectFileID(ast::FileID file);

  // ---- Declarations behind imported names (analyze.cc) ----

  // What each import's names resolve to, looked up once: the files and their declarations do
  // not change under an analyzer.
  NodeMap<const ast::ImportDecl*, std::vector<std::pair<std::string, ast::ValueDecl*>>>
      importedDecls_;

  // ---- Block interpreter: simple expressions evaluated in place (exec_inplace.cc) ----

  // The value of e in env as need gives it, with the same steps counted and the same answer
  // kept for every later asker; but a simple expression (literals, names the environment
  // binds, int and bool operators over them) is evaluated here, without a key per node, when
  // nothing else waits to run and the budget holds for it. Anything else goes through need.
  Out<Index> needSimple(ast::Expr e, EnvID env);
  // The value of a simple expression that reads elements of unsealed sequences, evaluated in
  // place in env with one step per node, keeping no answer (env does not hold those elements);
  // 0, with nothing counted, when the expression is not simple or reads one of them whole.
  Index evalOverUnsealed(ast::Expr e, EnvID env, std::span<const UnsealedSeq> unsealed);
  // need's hook for a question about to be registered: the answer recorded for it when it was
  // evaluated in place; otherwise notes that env has a value key of the scheduler's.
  std::optional<Index> inPlaceAnswer(ast::NodeID node, EnvID env);
  // Drops the recorded answers of the files the evicted keys belong to.
  void forgetInPlace(std::span<const Key> evicted);
  // Off: every expression goes through its key (the tests compare both ways).
  bool evalInPlace = true;
  // The answers of expressions evaluated in place, by environment: what their value keys would
  // hold. An entry holds one expression's answer; when every node of it was evaluated then, it
  // stands for its nodes too (found again by evaluating it anew: the ids of its nodes lie within
  // below and above of its own). Entries of one environment are chained newest first and few.
  struct InPlaceAnswers {
    struct Entry {
      ast::NodeID node = 0;
      ast::Node* at = nullptr;  // the node itself
      std::uint32_t value = 0;  // Index
      std::uint32_t next = 0;   // 1 + position of the environment's previous entry; 0: none
      std::uint32_t below = 0, above = 0;  // 0, 0: the node alone
    };
    struct PerEnv {
      std::uint32_t newest = 0;  // 1 + position of the newest entry; 0: none
      std::uint16_t count = 0;
      bool keyed = false;  // a value question in this environment went through the scheduler
    };
    // Entries live in chunks that never move: a long loop adds some for every iteration.
    static constexpr std::uint32_t kChunkBits = 12;
    const Entry& at(std::uint32_t pos) const {
      return chunks[pos >> kChunkBits][pos & ((1u << kChunkBits) - 1)];
    }
    // Adds an entry and gives its position + 1. The fields come apart and are stored straight
    // into the chunk: an entry built aside and copied in stalls on its own stores.
    std::uint32_t add(ast::NodeID node, ast::Node* at, std::uint32_t value, std::uint32_t next,
                      std::uint32_t below, std::uint32_t above);
    void growEnvs(std::size_t slot);
    std::vector<PerEnv> envs;  // by EnvID
    std::vector<std::unique_ptr<Entry[]>> chunks;
    std::uint32_t count = 0;
  } inPlace_;
  NodeMap<ast::NodeID, Index> litValue_;  // integer, char and bool literals, by node
  std::array<Index, 2> boolHandles_{};    // false, true; 0 until first asked

  // ---- The run's answers by node, for the write-back (writeback.cc) ----

  // The stored answers of the value, type and resolved-type questions of the empty environment,
  // read off the scheduler in one scan over its ids once the run is over. The walk from the
  // roots and the write-back ask them of every node in tree order, and each question through
  // the scheduler's table is a cache miss on a large program. A stored answer never changes
  // until its key is evicted, and keys finish only while the scheduler runs: until a run
  // (drainSolver) finishes one, a question the scan did not meet has no answer either; after
  // it, such a question is asked of the scheduler. Made at the start of the walk from the roots,
  // scanned again by the write-back and dropped when it ends (or by an eviction); read only outside
  // a resume (a read inside one must be recorded).
  struct RunAnswers {
    // Per Kind: bit 2k found, bit 2k+1 the answer is set; then kValuePropagated and
    // kInstanceRegistered.
    static constexpr std::uint8_t kValuePropagated = 1u << 6;  // the value key propagated
    // The node's instance question (KindInstance) is registered: demanding it adds nothing.
    static constexpr std::uint8_t kInstanceRegistered = 1u << 7;
    // What the scan found of one node, read out of its page.
    struct Slot {
      std::uint8_t flags = 0;
      const std::uint32_t* word = nullptr;  // by Kind: KindValue, KindType, KindResolvedType
      // Whether the scan found the question of this kind; then `out` is its answer.
      bool Found(Kind kind, sched::Answer& out) const {
        const int bit = 2 * kind;
        if ((flags & (1u << bit)) == 0) return false;
        out = sched::Answer{word[kind], (flags & (2u << bit)) != 0};
        return true;
      }
    };
    // The slots of a run of a file's nodes, several runs to one of the arenas' pooled blocks:
    // the flags, zeroed when the page is made, then the words, read only where the flags say
    // found. A run is short, so that a file's last page holds little it does not use.
    struct Page {
      static constexpr unsigned kBits = 10;
      static constexpr std::uint32_t kNodes = 1u << kBits;
      std::uint8_t flags[kNodes];
      std::uint32_t word[kNodes][3];
      std::uint32_t* live;  // the count of pages and holders of its block, at the block's start
    };
    // Carves pages from blocks shared by the files made in a row: a block goes back once its
    // pages went back and the carver moved on to another.
    struct PageCarver {
      PageCarver() = default;
      PageCarver(const PageCarver&) = delete;
      PageCarver& operator=(const PageCarver&) = delete;
      ~PageCarver();
      std::byte* block = nullptr;  // the block pages are carved from now, held
      std::uint32_t carved = 0;    // pages carved from it
    };
    // A file's slots by local identity, in pages each made when the scan first writes into it.
    // The write-back gives a file's pages back once it has stamped the file: the tables it
    // fills next take that memory, faulted in already, where fresh pages would each cost a
    // first touch. The scan knows nothing of such a file.
    struct FileSlots {
      std::vector<Page*> pages;      // null: nothing written there
      PageCarver* carver = nullptr;  // none: a page takes a block of its own
      bool given = false;            // the pages went back
      // The node's slot; one that found nothing, without words, where no page was made.
      Slot find(std::uint32_t local) const {
        const std::size_t p = local >> Page::kBits;
        if (p >= pages.size() || pages[p] == nullptr) return Slot{};
        const std::uint32_t i = local & (Page::kNodes - 1);
        return Slot{pages[p]->flags[i], pages[p]->word[i]};
      }
      Page& make(std::uint32_t local);  // the node's page, made on first use
      void giveBack();
    };
    PageCarver carver;  // before files: pages go back before their blocks' carver
    RunAnswers() = default;
    RunAnswers(const RunAnswers&) = delete;
    RunAnswers& operator=(const RunAnswers&) = delete;
    ~RunAnswers();
    std::unordered_map<ast::FileID, FileSlots> files;
    ast::FileID lastFile = ~ast::FileID{0};
    const FileSlots* last = nullptr;
    bool complete = true;               // no key finished since the scan
    std::uint64_t finishes = 0;         // the scheduler's finish count at the scan
    std::size_t types = 0, values = 0;  // answers found of the type and value questions
    // A refresh looks again only at the ids the scans met without an answer, failed ones
    // aside, and at those handed out since.
    std::uint32_t scannedTo = 1;
    std::vector<sched::KeyID> open;
    // An update's scan reads only the files of its reach: the other files' slots stand given,
    // so that their questions are asked of the scheduler, until the reach takes them in.
    bool partial = false;
    std::unordered_set<ast::FileID> unscanned;
    // Whether the scan's silence on a node of the file looked up last means it has no answer.
    bool silent() const { return complete && (last == nullptr || !last->given); }
  };
  std::unique_ptr<RunAnswers> runAnswers_;
  // Scans the scheduler's answers into runAnswers_, made or refreshed.
  void snapshotRunAnswers();
  // Whether the scan answers the question (KindValue or KindType) of the node in the empty
  // environment; then `out` is its stored answer, or none.
  bool runAnswer(Kind kind, ast::NodeID node, std::optional<sched::Answer>& out);
  // The demands' fast path: whether the scan met the question (any scanned Kind) of the node in
  // the empty environment finished with a stored answer; then `out` is that answer and, for
  // KindValue, `propagated` says whether the key propagated. Otherwise the scheduler is asked.
  // Inline: the write-back's expectations ask it of most operands and arguments.
  bool scannedAnswer(Kind kind, ast::NodeID node, sched::Answer& out, bool* propagated = nullptr) {
    if (runAnswers_ == nullptr || sol->Current() != sched::kNoKey) return false;
    const RunAnswers::Slot slot = scannedSlot(node);
    if (!slot.Found(kind, out)) return false;
    if (propagated != nullptr) *propagated = (slot.flags & RunAnswers::kValuePropagated) != 0;
    return true;
  }
  // The slot of the node in the scan, one that found nothing where the scan has none; outside
  // a resume only. Inline: every expression of the write-back and of frame seeding reads it.
  RunAnswers::Slot scannedSlot(ast::NodeID node) {
    RunAnswers* ra = runAnswers_.get();
    const ast::FileID f = ast::FileOf(node);
    if (f != ra->lastFile) {
      ra->lastFile = f;
      const auto it = ra->files.find(f);
      ra->last = it == ra->files.end() ? nullptr : &it->second;
    }
    if (ra->last == nullptr) return RunAnswers::Slot{};
    return ra->last->find(ast::LocalOf(node));
  }
  // Whether the scan met the call's instance question of the empty environment registered.
  bool scannedInstanceRegistered(ast::NodeID call);

  // ---- Frame scratch (frames.cc) ----

  // The lists of the last frame processed, emptied and filled again by the next: a program's
  // frames are many and small, and each would otherwise grow its lists anew.
  std::unique_ptr<EdgeScanner> spareScan_;
  std::vector<ast::Expr> spareExprs_;
  std::vector<const transform::Symbol*> spareSyms_;  // the symbols of the scan's identifiers
  struct EnqueuedFrame {
    ast::ValueDecl* decl;
    EnvID env;
    transform::MonomorphInstance* inst;
    friend bool operator==(const EnqueuedFrame&, const EnqueuedFrame&) = default;
  };
  std::vector<EnqueuedFrame> spareEnqueued_;  // the frames a frame has enqueued so far

  // ---- Frames replayed by the walk of an incremental update (pass.cc) ----

  // What processing a frame did that the walk needs again: the frames it enqueued, in order,
  // and the interface witnesses it recorded (by node, in the instance's overlays or the
  // context's). The walk of an update replays a frame of a file the update did not reach,
  // whose questions are answered and whose facts are kept, instead of processing it again.
  struct FrameLog {
    std::vector<EnqueuedFrame> enqueued;
    std::vector<std::pair<ast::NodeID, transform::MonomorphInstance*>> witnesses;
    std::uint32_t walk = 0;  // the last walk that met the frame
  };
  struct FrameHash {
    std::size_t operator()(const EnqueuedFrame& f) const;
  };
  std::unordered_map<EnqueuedFrame, FrameLog, FrameHash> frameLogs_;
  FrameLog* logging_ = nullptr;  // the log of the frame being processed
  std::uint32_t walks_ = 0;
  // The top-level declarations of the program's files, for this walk's replays; made on first
  // use.
  std::optional<NodeSet<const ast::ValueDecl*>> topLevelNow_;
  // What stillDeclared said of each declaration, for this walk: a log names the same callees
  // as many others do.
  NodeMap<const ast::ValueDecl*, bool> stillDeclaredMemo_;
  // Processes the frame, or replays it from its log where it may.
  void walkFrame(ast::ValueDecl* vd, ast::Node* body, EnvID env, transform::MonomorphInstance* inst,
                 const EnqueueFn& enqueue);
  bool mayReplay(const ast::ValueDecl* vd, const ast::Node* body, const FrameLog& log);
  // Whether a declaration a log names is still the program's.
  bool stillDeclared(const ast::ValueDecl* d);
  bool stillDeclaredNow(const ast::ValueDecl* d);  // stillDeclared without the memo
  // The frames this walk has queued: plain ones by declaration, roots included; instance ones
  // without leading Known parameters by instance, with their environment. The queue drops a
  // frame it has met, and the walk's first phase marks what it reaches at the first enqueue.
  NodeSet<const ast::ValueDecl*> plainEnqueued_;
  NodeMap<const transform::MonomorphInstance*, EnvID> instEnqueued_;
  // What settleInstanceFree found of a callee's declaration, kept for one walk: a program
  // calls each function from many places.
  enum class CalleeShape : std::uint8_t {
    NoInstance,  // never instantiated: a type constructor or not a function
    Plain,       // a function called as it is unless its name is overloaded
    Asks,        // its calls need their instance questions
  };
  NodeMap<const ast::ValueDecl*, CalleeShape> calleeShapes_;
  // The binding each call written at file scope is processed as: made once, as long as the
  // call stands, so that the walks of an editing session do not make one each.
  std::unordered_map<const ast::CallDecl*, ast::ValueDecl*> callDeclBindings_;
  // Whether the walk began with no call's instance recorded: then only its own instance
  // questions record any, and a settled call has none.
  bool walkFromNoCallInst_ = false;

  // ---- The reach of an incremental update (ConfineToFiles) ----

  // The files whose questions the run seeds; none: every file. Grown, once the write-back is
  // done, by the files of the keys met since the confinement: the ids past idBound and the
  // evicted ids given again.
  struct Confinement {
    std::unordered_set<ast::FileID> files;
    std::uint32_t idBound = 0;
    std::vector<sched::KeyID> freeIDs;
  };
  std::optional<Confinement> confined_;
  bool confinedOut(const ast::File* f) const;
  void widenConfinement();

  // ---- Interface syntax (noted by collectParents, read by followInterfaceImpls) ----

  // Set by collectParents when no program file holds an interface literal. Only such a literal
  // makes an interface type, so then no position expects one and no receiver is one. False
  // until the parent links are collected.
  bool noInterfaceSyntax = false;

  // ---- Facts of the syntax alone, gathered in one walk (writeback.cc) ----

  // What an analysis of the syntax alone does at each node (its Pre always says yes) and once
  // the walk is over. Such analyses share one walk over the files: every walk over a large
  // program's trees costs its reads of every node.
  class SyntaxWalker {
   public:
    // The node kinds a walker's Pre and Post act on (bit k for NodeKind k): it is handed no
    // other node, and most nodes concern no walker.
    struct Kinds {
      std::bitset<ast::kNumNodeKinds> pre, post;
      static Kinds Of(std::initializer_list<ast::NodeKind> pre,
                      std::initializer_list<ast::NodeKind> post);
    };
    virtual ~SyntaxWalker() = default;
    virtual Kinds Wants() const = 0;
    virtual void Pre(ast::Node* n) = 0;
    virtual void Post(ast::Node* n) = 0;
    virtual void Finish() {}
  };
  // Walks the files (none skipped) once with every walker, then finishes each in order.
  static void walkSyntax(std::span<ast::File* const> files, std::span<SyntaxWalker* const> walkers);
  // The same with one walker.
  static void walkSyntax(std::span<ast::File* const> files, SyntaxWalker& walker);
  std::unique_ptr<SyntaxWalker> valuedBreakWalker();     // valuedbreak.cc
  std::unique_ptr<SyntaxWalker> receiverEscapeWalker();  // recvescape.cc
  // The same, listing in out (in the order they record) instead of recording.
  static std::unique_ptr<SyntaxWalker> valuedBreakWalker(std::vector<ast::Block*>& out);
  static std::unique_ptr<SyntaxWalker> receiverEscapeWalker(std::vector<ast::ArrowExpr*>& out);
  // factory_closures.cc: fills out as collectFactoryReturns does.
  static std::unique_ptr<SyntaxWalker> factoryReturnsWalker(std::vector<FactoryReturns>& out);
  void recordFnConcreteReturnsOf(std::span<const FactoryReturns> arrows);
  void recordFnConcreteReturnsOf(std::span<const FactoryReturns* const> arrows);
  // Those of arrows that recordFnConcreteReturnsOf may sweep: not those whose first returned
  // value has a finished type that is no function or closure type (nor those without one).
  std::vector<const FactoryReturns*> factoryCandidates(std::span<const FactoryReturns> arrows);
  // switch_values.cc: every switch, in walk order; recordSwitchArmTypes stamps their arms.
  static std::unique_ptr<SyntaxWalker> switchWalker(std::vector<ast::SwitchStmt*>& out);
  void recordSwitchArmTypesOf(std::span<ast::SwitchStmt* const> switches);
  // runtime_length.cc: the annotations checkRuntimeLengthArrays looks at, in its order.
  static std::unique_ptr<SyntaxWalker> runtimeLengthWalker(std::vector<ast::Type>& out);
  // Reads the resolved types of the file's sites from `from` on out of the scan into types
  // (by site), while it still holds the file; returns where the next file's sites start.
  std::size_t scanRuntimeLengthSites(ast::FileID file, std::span<const ast::Type> sites,
                                     std::size_t from, std::span<std::optional<Index>> types);
  // Reports the sites; a site with no type read ahead asks for it.
  void checkRuntimeLengthArraysOf(std::span<const ast::Type> sites,
                                  std::span<const std::optional<Index>> types = {});
  // underscore_types.cc: the declarations and arrows recordUnderscoreTypes looks at, in its
  // order.
  struct UnderscoreSiteList {
    std::vector<ast::Node*> sites;
  };
  static std::unique_ptr<SyntaxWalker> underscoreSitesWalker(UnderscoreSiteList& out);
  void recordUnderscoreTypesOf(const UnderscoreSiteList& list);
  // stability.cc: the nodes whose patterns bind from a subject, and the returns with a value,
  // in walk order; recordStability looks at them.
  static std::unique_ptr<SyntaxWalker> stabilityWalker(std::vector<ast::Node*>& binders,
                                                       std::vector<ast::Node*>& returns);
  void recordStabilityOf(std::span<ast::Node* const> binders, std::span<ast::Node* const> returns);
  // The same, with a state for each return: kStableByType where its value's recorded type holds
  // no pointer (which the call sets where it finds it), kStabilityOpen where that is not known.
  static constexpr std::uint8_t kStabilityOpen = 0;
  static constexpr std::uint8_t kStableByType = 1;
  void recordStabilityOf(std::span<ast::Node* const> binders, std::span<ast::Node* const> returns,
                         std::span<std::uint8_t> states);
  // The same with the binders by file, those of a file looked at only once one of its bindings
  // is (a file of none: at once).
  void recordStabilityOf(
      std::span<const std::pair<const ast::File*, std::span<ast::Node* const>>> binders,
      std::span<ast::Node* const> returns, std::span<std::uint8_t> states);
  // What the write-back's analyses take of the syntax.
  struct SyntaxFacts {
    std::vector<FactoryReturns> factories;
    std::vector<ast::SwitchStmt*> switches;
    std::vector<ast::Type> runtimeLengthSites;
    std::vector<ast::Node*> binders;
    std::vector<ast::Node*> returns;
    UnderscoreSiteList underscores;
  };
  // The walkers that gather them, and record valued breaks and receiver escapes.
  std::vector<std::unique_ptr<SyntaxWalker>> factWalkers(SyntaxFacts& facts);
  // Gathered by recordFnValueDecls's walk for the write-back that follows, which takes them.
  std::unique_ptr<SyntaxFacts> syntaxFacts_;
  // What recordFnValueDecls's walk finds in one file: kept from one run to the next (Adopt
  // hands it on), so that an update walks again only the files whose trees or names it may
  // have changed, and those it reaches.
  struct FileSyntax {
    SyntaxFacts facts;
    std::vector<ast::ArrowExpr*> receiverEscapes;
    std::vector<ast::Block*> valuedBreaks;
    // The functions its names use as values, in the order met: a declaration of the file or
    // of a package found (each once), or a name looked up again at every run, as the
    // declaration it names (imported, or of another project file) may be replaced.
    struct FnValue {
      ast::ValueDecl* decl = nullptr;
      ast::Ident* name = nullptr;
    };
    std::vector<FnValue> fnValues;
    // The resolved types of facts.runtimeLengthSites that the last write-back read out of the
    // scan: a file the update does not reach has the same answers.
    std::vector<std::optional<Index>> lengthTypes;
    bool lengthTypesRead = false;
    // What the last write-back found of facts.factories (factoryCandidates) and facts.returns
    // (recordStabilityOf's states): the types they rest on stay while the file is not reached.
    std::vector<const FactoryReturns*> factoryCandidates;
    bool factoryCandidatesKnown = false;
    std::vector<std::uint8_t> returnStates;
  };
  std::unordered_map<const ast::File*, std::unique_ptr<FileSyntax>> fileSyntax_;
  // The program's files with their facts, in order, for the write-back that follows the walk
  // (in place of syntaxFacts_).
  std::vector<std::pair<ast::File*, FileSyntax*>> syntaxParts_;
  std::vector<std::unique_ptr<SyntaxWalker>> fileWalkers(FileSyntax& out);

  // ---- Whether any type can hold an opaque C struct (cchecks.cc) ----

  // False while the pool holds no opaque C type: then no type holds one, and the write-back's
  // checks of opaque values have nothing to find. The records interned since the last call
  // are looked at once.
  bool poolHoldsOpaque();
  std::uint32_t opaqueScannedTo_ = 0;  // the records up to this Index hold none
  bool opaqueFound_ = false;
};

// The analyzer a computation runs for: the owner of the scheduler resuming it.
Analyzer& analyzerOf(sched::Scheduler& s);

}  // namespace osk::solver
