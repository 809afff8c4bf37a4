#pragma once
// The solver as other packages see it: the identity of a solver question (Key), the analyzer's
// construction and reuse across incremental updates (it lives in the context's SolverHandle),
// the key sets through which the driver evicts stale answers, the dependency graph as the
// context holds it, and the type relations lowering asks through Flow. Everything else of the
// analyzer is internal to the package (analyzer_impl.h).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "ast/ast.h"
#include "base/error.h"
#include "transform/context_fwd.h"
#include "transform/handles.h"
#include "transform/intern/intern.h"
#include "transform/solver/sched/sched.h"

namespace osk::pipeline {
class Pass;
}

namespace osk::solver {

class Analyzer;

// The pass named "solver": gives every node of every file its identity, then Resolve over a
// new analyzer.
std::unique_ptr<pipeline::Pass> Pass();
// The body of the solver pass over an analyzer of the context (new, or adopted from the
// previous run by an incremental update): the whole-program analysis, the functions used as
// values, the walk from the program's roots that instantiates what it reaches, and the
// write-back. It leaves the analyzer in the context's SolverHandle; an error of the analysis
// (other than the stalls and runaways it reports) is returned at once and stores nothing.
std::expected<void, Error> Resolve(std::shared_ptr<Analyzer> a);

// An interned environment of compile-time bindings. Ids are dense and never reused; equal
// bindings always get the same id.
enum class EnvID : std::uint32_t {};
inline constexpr EnvID emptyEnv{0};  // the environment without bindings

// The kind of a solver question.
enum Kind : std::uint8_t {
  KindValue = 0,         // compile-time value of an expression
  KindType = 1,          // type of an expression
  KindResolvedType = 2,  // type denoted by type syntax
  KindContent = 3,       // members of a nominal type (Idx); Node and Env are 0
  KindExec = 4,          // result of executing a block
  KindInstance = 5,      // instance chosen for a call
  KindDeclSet =
      6,  // dependency only: a project file's top-level declarations (Node = FileID << 24)
  KindDeclInput = 7,  // dependency only: one declaration of a project file
  // The parameter types of every free function of one name, resolved together in Env (Node:
  // the first such declaration): what overload selection reads of all of them at once.
  KindOverloads = 8,
  // The compile-time values of the field defaults of a struct type (Idx) in the environment of
  // its content (Env); Node is 0.
  KindFieldDefaults = 9,
};

// The identity of one solver question; equal when all four fields are equal.
struct Key {
  solver::Kind Kind = KindValue;
  ast::NodeID Node = 0;  // the node asked about; its bits above the low 24 are its FileID
  intern::Index Idx{};   // the nominal type of a content key; 0 otherwise
  EnvID Env{};           // emptyEnv for content and dependency-only keys
  friend bool operator==(const Key&, const Key&) = default;

  // The scheduler's opaque form and back.
  sched::Key Sched() const {
    return sched::Key{Node,
                      static_cast<std::uint64_t>(Idx) | (static_cast<std::uint64_t>(Env) << 32),
                      static_cast<std::uint64_t>(Kind)};
  }
  static Key FromSched(const sched::Key& k) {
    return Key{static_cast<solver::Kind>(k.W2), k.W0,
               intern::Index{static_cast<std::uint32_t>(k.W1)},
               EnvID{static_cast<std::uint32_t>(k.W1 >> 32)}};
  }
};
struct KeyHash {
  std::size_t operator()(const Key& k) const;
};

// A new analyzer for the context: a fresh scheduler, the empty environment, and the parent
// links and hole tables of every program file. It derives from transform::SolverState, so the
// solver pass leaves it in the context's SolverHandle.
std::shared_ptr<Analyzer> NewAnalyzer(transform::Context& ctx);
// NewAnalyzer, taking over from prev (when given) its scheduler with every answer, mark and
// dependency edge, its environments, instance tables and nominal contents. The step count starts
// again at 0; parent links, hole tables, condition facts and report-once sets are rebuilt.
// prev is left with an empty scheduler and environment table.
std::shared_ptr<Analyzer> Adopt(transform::Context& ctx, Analyzer* prev);
// The analyzer in the context's SolverHandle, or nullptr when it holds none.
Analyzer* AnalyzerOf(const transform::Context& ctx);

// The keys the analyzer's scheduler knows whose node lies in the file, then the file's
// declaration-set key. A key may occur twice; treat the result as a set.
std::vector<Key> KeysOfFile(const Analyzer& a, ast::FileID file);
// The keys the scheduler knows whose node is in the set, registered keys first.
std::vector<Key> KeysOfNodes(const Analyzer& a, const std::unordered_set<ast::NodeID>& nodes);
// The keys and every key that reads one of them, directly or through others (each once).
std::vector<Key> CollectClosure(const Analyzer& a, std::span<const Key> keys);
// Forgets the keys in the analyzer's scheduler; their readers stay unless they are in the set.
void EvictSet(Analyzer& a, std::span<const Key> keys);
// Forgets what the analyzer keeps beside its scheduler about nodes that left the program for
// good (the replaced declarations of an incremental update): the bodies of the types they declared.
void ForgetNodes(Analyzer& a, const std::unordered_set<ast::NodeID>& gone);
// The analyzer's scheduler (the incremental update evicts from it and restarts its count).
sched::Scheduler& SchedulerOf(Analyzer& a);
// Confines the next Resolve of an adopted analyzer, once its stale answers are evicted, to the
// files an incremental update can have changed: it seeds the questions of the given files
// (edited, or holding an evicted question) only, the others' being answered already, and
// folds and writes back only theirs: the others keep the facts of the last run (the context's
// tables of those files must not have been cleared). The confined files grow by every file
// where the run meets a question the scheduler did not hold.
void ConfineToFiles(Analyzer& a, std::unordered_set<ast::FileID> files);
// The files of the last Resolve of a confined analyzer (only their reports can have changed);
// nullptr when it was not confined.
const std::unordered_set<ast::FileID>* ConfinedFiles(const Analyzer& a);

// One direction of an analyzer's dependency graph, as the context holds it (QueryDeps,
// QueryDependents): the scheduler's own edges, read live, not a copy. It keeps the analyzer.
class QueryEdges final : public transform::QueryGraph {
 public:
  enum Direction : std::uint8_t {
    Reads,    // a key to the keys it read
    Readers,  // a key to the keys that read it
  };
  QueryEdges(std::shared_ptr<const Analyzer> a, Direction d);
  ~QueryEdges() override;
  // The edges of k in first-read order.
  std::vector<Key> Of(const Key& k) const;

 private:
  std::shared_ptr<const Analyzer> a_;
  Direction dir_;
};

// The type relations lowering asks, over a minimal analyzer of its own (only the context and a
// new scheduler).
class Flow {
 public:
  explicit Flow(transform::Context& ctx);
  ~Flow();
  Flow(Flow&&) noexcept;
  Flow& operator=(Flow&&) noexcept;

  bool Assignable(intern::Index from, intern::Index to);
  bool ShapeCompatible(intern::Index from, intern::Index to);
  bool IsGenericWidenSlot(intern::Index t);
  bool GenericWidenApplies(intern::Index from, intern::Index to);
  // The literal members of a singleton union (or of one literal), and of a union mixing
  // integer and string literals; not ok (nullopt) for anything else.
  std::optional<std::vector<intern::Index>> SingletonMembers(intern::Index t);
  std::optional<std::vector<intern::Index>> MixedSingletonMembers(intern::Index t);

 private:
  std::unique_ptr<Analyzer> a_;
};
Flow NewFlow(transform::Context& ctx);

}  // namespace osk::solver
