#pragma once
// The solver's scheduler of resumable computations. A computation registered under a key runs
// until it finishes or blocks on another key; the scheduler resumes it once that key finished,
// keeps every finished key's answer, records which computation read which key, and counts steps
// against a budget. It knows nothing of the solver: keys are opaque words compared by equality,
// answers are opaque 32-bit words. Single-threaded; Run is never entered from inside a resume.
//
// Keys are interned into dense ids; every per-key fact lives in records indexed by id. A
// finished key's computation object is freed; its registration, marks and answer stay until the
// key is evicted. Only a resume carried on inside its asker (ResumeInside) stands on another,
// to a small bound: chains of any length are safe on the host stack.
#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "transform/solver/sched/table.h"

namespace osk::sched {

// The dense id of a key, given when the scheduler first meets the key. kNoKey (0) is no key.
// Once a key is evicted its id may be given to another key.
enum class KeyID : std::uint32_t {};
inline constexpr KeyID kNoKey{0};

// An opaque key: three words that the user fills; equal words, equal key.
struct Key {
  std::uint64_t W0 = 0;
  std::uint64_t W1 = 0;
  std::uint64_t W2 = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

// A finished key's answer: an opaque 32-bit word, or the empty answer.
struct Answer {
  std::uint32_t Word = 0;
  bool Set = false;  // false: the empty answer (a key that finished without a value)
  friend bool operator==(const Answer&, const Answer&) = default;
};

enum Status : std::uint8_t {
  StatusDone = 0,        // finished; Result is the answer
  StatusBlocked = 1,     // waits for the key in BlockedOn
  StatusFailed = 2,      // finished without an answer; the key is poisoned
  StatusPropagated = 3,  // finished by propagating an error value, held in Result
  // No outcome: the step beside an answer that is ready. A resume never gives it; the
  // scheduler treats it as a broken invariant rather than mistaking it for a finished key.
  StatusEmpty = 4,
};

// The outcome of one resume.
struct Step {
  sched::Status Status = StatusEmpty;
  Answer Result;             // with StatusDone and StatusPropagated
  KeyID BlockedOn = kNoKey;  // with StatusBlocked; kNoKey blocks without a key

  static constexpr Step Done(Answer a) { return {StatusDone, a, kNoKey}; }
  static constexpr Step Blocked(KeyID on) { return {StatusBlocked, {}, on}; }
  static constexpr Step Failed() { return {StatusFailed, {}, kNoKey}; }
  static constexpr Step Propagated(Answer a) { return {StatusPropagated, a, kNoKey}; }
  bool Empty() const { return Status == StatusEmpty; }
  friend bool operator==(const Step&, const Step&) = default;
};

class Scheduler;

// A resumable computation. Resume runs it from its start (or from state it saved in itself)
// and says how far it got; it may demand other keys through the scheduler.
class Comp {
 public:
  virtual ~Comp() = default;
  virtual sched::Key Key() const = 0;
  virtual Step Resume(Scheduler& s) = 0;
};

// Whatever owns a scheduler and is reached from its computations through it (the solver's
// analyzer), so that a scheduler handed to a new owner leaves no stale pointer behind.
class Owner {
 public:
  virtual ~Owner() = default;
};

// The two errors of Run, compared by identity (Error::Is). Both leave every answer, mark and
// dependency in place; a later Run resumes the pending keys again.
inline const Error ErrNoProgress{"solver: no progress"};
inline const Error ErrBudgetExceeded{"solver: compile-time execution budget exceeded"};

// The scheduler's dependency graph itself, not a copy: it shows every later read and eviction.
class DepGraph {
 public:
  explicit DepGraph(const Scheduler& s) : s_(&s) {}
  // The keys k read, and the readers of k, in first-read order.
  std::vector<Key> Deps(const Key& k) const;
  std::vector<Key> Dependents(const Key& k) const;

 private:
  const Scheduler* s_;
};

// The bytes that schedulers hold outside the heap (large per-key arrays mapped from the system):
// what a measure of memory in use adds to the heap's own statistics.
inline std::size_t MappedBytes() { return detail::MappedBytes(); }
// Its highest value since ResetMappedPeak, for a peak of memory in use.
inline std::size_t MappedPeakBytes() { return detail::MappedPeakBytes(); }
inline void ResetMappedPeak() { detail::ResetMappedPeak(); }

class Scheduler {
 public:
  Scheduler();
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // The owner its computations reach it through; nullptr until set.
  Owner* OwnedBy() const { return owner_; }
  void SetOwner(Owner* o) { owner_ = o; }

  // Registration and running.

  // Registers c under its key and queues it, unless the key is registered already (finished
  // keys included): then c is dropped and nothing changes. Gives the key's id. A caller that
  // has the id of c's key already (from Read) passes it and saves the lookup.
  KeyID Add(std::unique_ptr<Comp> c, KeyID known = kNoKey);
  // Add of a computation C built from args in the scheduler's own memory, which it reuses once
  // the key finishes: the many small computations of a solver run cost no heap object each. A
  // known id that is registered already builds nothing.
  template <class C, class... A>
  KeyID Emplace(KeyID known, A&&... args) {
    static_assert(std::is_base_of_v<Comp, C> && alignof(C) <= 16);
    if (known != kNoKey && Registered(known)) {
      if (demandsRequired()) claim(known);
      return known;
    }
    constexpr std::uint32_t cls = taskClass(sizeof(C));
    if constexpr (cls == 0) {
      return Add(std::make_unique<C>(std::forward<A>(args)...), known);
    } else {
      void* mem = lists_.Take(cls);
      C* c;
      try {
        c = new (mem) C(std::forward<A>(args)...);
      } catch (...) {
        lists_.Give(static_cast<std::uint32_t*>(mem), cls);
        throw;
      }
      return emplaced(c, cls, known);
    }
  }
  // Makes room for n keys in all, taken when the key table first (or next) grows: a run whose
  // key count is known roughly in advance builds its table once rather than doubling it, and
  // a scheduler dropped before it meets a key maps nothing for it. Changes nothing else.
  void Reserve(std::size_t n) { table_.Reserve(n); }
  // Resumes queued computations until none is queued. ErrBudgetExceeded as soon as a resume
  // leaves the step count over a non-zero budget; ErrNoProgress when the queue ran dry with a
  // registered key unfinished (a cycle of waits, a key-less block, a key that waits for itself,
  // one that keeps coming back blocked on a finished key without counting a step).
  std::expected<void, Error> Run();

  // Reads. Each records the current computation's read of the key (none outside a resume, none
  // of a key by itself, each pair once).

  // The stored answer of a key that finished done or propagated; nullopt otherwise.
  std::optional<Answer> Result(const sched::Key& k);
  bool Solved(const sched::Key& k);      // finished in any way
  bool Poisoned(const sched::Key& k);    // finished failed
  bool Propagated(const sched::Key& k);  // finished by propagation
  // Records a read of k only: k may be a key that no computation produces.
  void RecordRead(const sched::Key& k);
  // RecordRead of a known key by its id.
  void RecordReadID(KeyID k);
  // Records reader's read of k whatever runs now: a key that stands for a group of others
  // (read by its readers in their stead) reads each of them this way.
  void RecordReadBy(KeyID reader, KeyID k);

  // The readers of k in first-read order, recording nothing.
  std::vector<sched::Key> Dependents(const sched::Key& k) const;
  // Registered keys in registration order, then the keys only ever read (ordered by their words).
  std::vector<sched::Key> Keys() const;
  // The keys Keys lists for which keep(key) holds, in its order, without copying the others.
  template <class F>
  std::vector<sched::Key> KeysWhere(F&& keep) const {
    std::vector<sched::Key> out, readOnly;
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (!inOrder(i)) continue;
      const sched::Key k = keyOf(rec(order_[i]), raw(order_[i]));
      if (keep(k)) out.push_back(k);
    }
    for (std::uint32_t i = 1; i < size_; ++i) {
      const Rec& h = rec(KeyID{i});
      if ((h.Flags & kLive) == 0 || (h.Flags & kRead) == 0 || (h.Flags & kRegistered) != 0)
        continue;
      const sched::Key k = keyOf(h, i);
      if (keep(k)) readOnly.push_back(k);
    }
    sortByWords(readOnly);
    out.insert(out.end(), readOnly.begin(), readOnly.end());
    return out;
  }
  // The keys KeysWhere lists whose group is one of groups and for which keep(key) holds, in
  // its order. A key's group is its first word shifted right by `shift`; a first word of 0 is
  // in no group. The first call builds an index of the groups from every key, and keys met
  // later join it: the keys of a few groups cost what they hold, not a pass over all keys.
  template <class F>
  std::vector<sched::Key> KeysOfGroups(unsigned shift, std::span<const std::uint64_t> groups,
                                       F&& keep) const {
    std::vector<sched::Key> out;
    for (const KeyID id : groupIDs(shift, groups, keep)) out.push_back(keyOf(rec(id), raw(id)));
    return out;
  }
  // Calls f(id, key, state) on every live key of the groups (as KeysOfGroups groups them):
  // what ScanIDs gives of each, in no set order.
  template <class F>
  void ScanGroups(unsigned shift, std::span<const std::uint64_t> groups, F&& f) const {
    for (const KeyID id : groupMembers(shift, groups)) {
      const Rec& r = rec(id);
      f(id, keyOf(r, raw(id)), stateOf(r, raw(id)));
    }
  }
  // Registered keys not finished, in registration order.
  std::vector<sched::Key> Pending() const;
  // Calls fn on each key Pending lists, in its order, until fn returns false; a run that stopped
  // may leave millions of them, and a reader of the first few need not copy them all.
  void EachPending(const std::function<bool(const sched::Key&)>& fn) const;
  // Both dependency maps: reader to the keys it read, key to its readers.
  DepGraph Graph() const { return DepGraph(*this); }

  // Forgets each key of the set entirely: computation, marks, answer, queue place, waiters and
  // the dependency edges in both directions. Readers of an evicted key stay as they are; pass
  // the closure (ReadersClosure) to evict them too. Budget and step count are untouched.
  void Evict(std::span<const sched::Key> keys);

  // Carrying a resume on inside its asker.

  // How deep ResumeInside may nest resumes; 0, the default, never nests. Each level stands on
  // the host stack: the bound stays a small constant, whatever the chains of questions.
  static constexpr std::uint32_t kMaxNesting = 16;
  void SetNesting(std::uint32_t depth) { nestMax_ = std::min(depth, kMaxNesting); }
  std::uint32_t Nesting() const { return nestMax_; }
  // Resumes k's computation here, inside the current one, and applies its step as the queue
  // would have, when k waits in the queue (registered, unfinished and resumed at no depth now),
  // the nesting is below its bound and the budget is not exceeded. Gives whether k finished
  // within the budget: the asker then reads k's answer and goes on rather than blocking. A key
  // being resumed is never resumed inside itself: its readers block on it, and a cycle of waits
  // is found as in a queue's run. Returning false, it leaves the asker to block on k as it
  // would have; k keeps its queue place unless it was resumed.
  bool ResumeInside(KeyID k);

  // Budget. Each counted step (Tick) raises the count; once it is over a non-zero budget it
  // stays over until ResetSteps, so every further Tick reports it and every Run stops after its
  // first resume. Only the steps of the run's own computations count here: a speculative one
  // counts against its account (below).
  void SetBudget(std::int64_t budget) {
    budget_ = budget;
    limit_ = bytesOver_ ? -1 : budget != 0 ? budget : INT64_MAX;
  }
  std::int64_t Budget() const { return budget_; }
  bool Tick() {
    if (curAccount_ == 0) [[likely]]
      return ++steps_ > limit_;
    return tickSpeculative();
  }
  std::int64_t Steps() const { return steps_; }
  void ResetSteps() {
    steps_ = 0;
    specSteps_ = 0;
    bytes_ = 0;
    bytesOver_ = false;
    SetBudget(budget_);
  }

  // Memory. A computation charges the bytes it came to hold (Charge) where it counts its steps:
  // the run's own past the byte budget exceed the budget as too many steps do (every further
  // Tick reports it, every Run stops after its first resume, until ResetSteps); a speculative
  // account past its byte cap is cut.
  void SetByteBudget(std::int64_t bytes) { byteLimit_ = bytes != 0 ? bytes : INT64_MAX; }
  void Charge(std::int64_t bytes);
  // The bytes the run's own computations charged since the last ResetSteps.
  std::int64_t ChargedBytes() const { return bytes_; }

  // Speculation. A question whose answer nothing requires (a value that would only be nice to
  // know) is asked speculatively: its key, and every key its computation and theirs register,
  // count their steps against an account of their own, not against the budget. An account that
  // spends more than its cap, or once all of them together spent the total cap, is cut: each of
  // its computations fails when it next counts a step or is resumed, silently, and its key is
  // marked cut (so is a speculative key that read a cut one). A key the run itself asks for is
  // claimed from its account while it is unfinished; once cut, it is asked anew when the run
  // itself next reads it. A speculative key stalled when the queue runs dry (in a cycle of
  // speculative keys, not waiting on one of the run's own) fails, cut, instead of stalling the
  // run; Pending and EachPending leave speculative keys out.

  // Demands made while a Speculation lives are speculative: a key they register is charged to
  // the account of the computation being resumed when it has one, else to a new account; their
  // reads claim nothing.
  class Speculation {
   public:
    explicit Speculation(Scheduler& s) : s_(s), was_(std::exchange(s.speculating_, true)) {}
    ~Speculation() { s_.speculating_ = was_; }
    Speculation(const Speculation&) = delete;
    Speculation& operator=(const Speculation&) = delete;

   private:
    Scheduler& s_;
    bool was_;
  };
  // The steps one account may count, and all accounts together, before they are cut (0: no cap).
  void SetSpeculationCaps(std::int64_t perAccount, std::int64_t total,
                          std::int64_t bytesPerAccount = 0) {
    specCap_ = perAccount != 0 ? perAccount : INT64_MAX;
    specTotalCap_ = total != 0 ? total : INT64_MAX;
    specByteCap_ = bytesPerAccount != 0 ? bytesPerAccount : INT64_MAX;
  }
  // Steps counted by speculative computations since the last ResetSteps.
  std::int64_t SpeculativeSteps() const { return specSteps_; }
  // Whether demands made now are speculative: a Speculation lives, or the computation being
  // resumed counts against an account.
  bool Speculating() const { return speculating_ || curAccount_ != 0; }
  // Whether a Run that ran dry fails the speculative keys left stalled (the default). Off, they
  // stay pending for a later Run, as they do when the run's own keys wait on them; either way a
  // Run gives ErrNoProgress only for keys of the run's own.
  void SettleSpeculation(bool on) { settleSpeculation_ = on; }
  // How many times a key finished (in any way) since the scheduler was made; evictions do not
  // lower it. Compared before and after a Run, it says whether the run finished any key.
  std::uint64_t FinishCount() const { return finishes_; }

  // Ids: the fast path of the solver's demands, which meet a key once and then work on its id.

  // What a demand needs to know of a key, read in one go. Packed in two registers' worth.
  class KeyState {
   public:
    KeyState() = default;
    KeyID ID() const { return KeyID{static_cast<std::uint32_t>(idWord_)}; }  // kNoKey: unknown
    bool Registered() const { return (flags_ & kRegistered) != 0; }
    bool Done() const { return (flags_ & kDone) != 0; }
    bool Poisoned() const { return (flags_ & kPoisoned) != 0; }
    bool Propagated() const { return (flags_ & kPropagated) != 0; }
    bool Cut() const { return (flags_ & kCut) != 0; }
    // The stored answer of a key finished done or propagated.
    std::optional<Answer> Result() const {
      if ((flags_ & kHasResult) == 0) return std::nullopt;
      return Answer{static_cast<std::uint32_t>(idWord_ >> 32), (flags_ & kAnswerSet) != 0};
    }

   private:
    friend class Scheduler;
    KeyState(std::uint64_t idWord, std::uint16_t flags) : idWord_(idWord), flags_(flags) {}
    std::uint64_t idWord_ = 0;  // the id in the low, the stored answer in the high 32 bits
    std::uint16_t flags_ = 0;
  };
  // Records the current computation's read of k (Touch) and gives k's state.
  KeyState Read(const sched::Key& k);

  // The id of a known key, or kNoKey.
  KeyID Find(const sched::Key& k) const;
  // The id of k, given now when k is new (k is then known but neither registered nor read).
  KeyID Intern(const sched::Key& k);
  // Records the current computation's read of k and gives k's id; outside a resume it records
  // nothing and gives kNoKey for an unknown key.
  KeyID Touch(const sched::Key& k);
  sched::Key KeyOf(KeyID id) const;
  bool Registered(KeyID id) const { return has(id, kRegistered); }
  bool Done(KeyID id) const { return has(id, kDone); }
  bool PoisonedID(KeyID id) const { return has(id, kPoisoned); }
  bool PropagatedID(KeyID id) const { return has(id, kPropagated); }
  std::optional<Answer> ResultOf(KeyID id) const {
    if (!has(id, kHasResult)) return std::nullopt;
    return Answer{resultOf(rec(id)), has(id, kAnswerSet)};
  }
  // The key whose computation is being resumed; kNoKey outside a resume.
  KeyID Current() const { return cur_; }
  // Whether a computation other than the one resuming waits in the queue. Places spent by a
  // resume inside an asker are passed over, as the queue passes them.
  bool OthersQueued() {
    while (readyHead_ < ready_.size() && !runBits_.Test(inReadyBit(ready_[readyHead_]))) {
      ++readyHead_;
    }
    return readyHead_ < ready_.size();
  }
  // The keys a reader read, and the readers of a key, in first-read order (no copies).
  std::span<const KeyID> DepsOf(KeyID id) const {
    if (!has(id, kLive)) return {};
    return rec(id).Deps.span();
  }
  std::span<const KeyID> DependentsOf(KeyID id) const;
  // The given keys (each once, unknown ones included) and every key that reads one of them,
  // directly or through others: given keys first, then readers breadth first.
  std::vector<sched::Key> ReadersClosure(std::span<const sched::Key> keys);
  // How many keys are known (registered or read) and how many registered keys are unfinished.
  std::size_t KnownCount() const { return known_; }
  std::size_t PendingCount() const { return pendingCount_; }
  // Every id in use lies below this bound (a scan over the ids in order stops here).
  std::uint32_t IDBound() const { return size_; }
  // The ids of evicted keys not given again yet: the next keys met take them first.
  std::span<const KeyID> FreeIDs() const { return free_; }

  // Bulk reads: what a reader of many keys' answers wants of each, with one record read per
  // id and no check or call per id. Both record nothing. f is called as f(id, key, state); an
  // id that names no key (never given, or evicted) comes with the all-zero key and the state
  // of an unknown key (ID kNoKey, no marks).

  // Every id in [from, to), ids at or past IDBound left out, in id order.
  template <class F>
  void ScanIDs(std::uint32_t from, std::uint32_t to, F&& f) const {
    to = std::min(to, size_);
    for (std::uint32_t i = std::max<std::uint32_t>(from, 1); i < to; ++i) {
      const Rec& r = recs_[i];
      f(KeyID{i}, keyOf(r, i), stateOf(r, i));
    }
  }
  // The given ids, in their order.
  template <class F>
  void ScanIDs(std::span<const KeyID> ids, F&& f) const {
    static const sched::Key none{};
    for (const KeyID id : ids) {
      if (raw(id) == 0 || raw(id) >= size_) {
        f(id, none, KeyState{});
        continue;
      }
      const Rec& r = rec(id);
      f(id, keyOf(r, raw(id)), stateOf(r, raw(id)));
    }
  }

  // Whether id names k now: an id a caller kept is good until its key is evicted, after which
  // it may name another key or none.
  bool Holds(KeyID id, const sched::Key& k) const {
    return has(id, kLive) && holds(rec(id), raw(id), k);
  }

 private:
  // Flags of a record. What a demand reads:
  static constexpr std::uint16_t kLive = 1 << 0;        // the id names a key
  static constexpr std::uint16_t kRegistered = 1 << 1;  // in order_
  static constexpr std::uint16_t kDone = 1 << 2;
  static constexpr std::uint16_t kPoisoned = 1 << 3;
  static constexpr std::uint16_t kPropagated = 1 << 4;
  static constexpr std::uint16_t kHasResult = 1 << 5;
  static constexpr std::uint16_t kAnswerSet = 1 << 6;  // with kHasResult: not the empty answer
  static constexpr std::uint16_t kRead = 1 << 7;       // some reader recorded it
  // What recording reads:
  static constexpr std::uint16_t kManyReads = 1 << 8;    // its read list outgrew the scan
  static constexpr std::uint16_t kManyReaders = 1 << 9;  // its reader list outgrew the scan
  static constexpr std::uint16_t kBoxed = 1 << 10;  // Held points to its Box (keys waiting on it)
  // Three bits above these flags: the pool class of an emplaced computation less one, 0 for one
  // from the heap.
  static constexpr std::uint32_t kTaskClassShift = 11;
  static constexpr std::uint16_t kTaskClassMask = 7 << kTaskClassShift;
  // Unfinished and charged to a speculative account (in account_).
  static constexpr std::uint16_t kSpeculative = 1 << 14;
  // Finished while its account was cut, or after reading a cut key.
  static constexpr std::uint16_t kCut = 1 << 15;
  // The pool class of blocks of at least n bytes (4 << class bytes); 0 when too large.
  static constexpr std::uint32_t taskClass(std::size_t n) {
    std::uint32_t cls = 2;
    while ((std::size_t{4} << cls) < n) ++cls;
    return cls <= 8 ? cls : 0;
  }

  // Everything a key's demands, resumes, recording, registration and eviction touch, in 48
  // bytes: a new key costs less than a cache line. Records sit 16 bytes apart, so that each
  // of the three pairs of words below is read from one line. All zero is the state of an
  // unused id. Records at and above size_ are never read: their memory starts unwritten.
  struct alignas(16) Rec {
    std::uint64_t W0;  // the key's first two words
    std::uint64_t W1;
    // While the key is unfinished: its computation (owned) when it is registered, or 0; or,
    // with kBoxed, the Box holding that and the keys waiting on it. Once it finished: the
    // answer (low 32 bits, with kHasResult).
    std::uint64_t Held;
    std::uint16_t Flags;
    // The key's third word, or kWideW2 when it does not fit: then it is in wide_.
    std::uint16_t W2;
    std::uint32_t OrderPos;               // one past its place in order_; 0: unregistered
    detail::SmallList<KeyID> Deps;        // keys it read, first-read order
    detail::SmallList<KeyID> Dependents;  // its readers, first-read order
  };
  static_assert(sizeof(Rec) == 48);
  static constexpr std::uint16_t kWideW2 = 0xFFFF;
  // The keys blocked on an unfinished key, in blocking order, beside its computation: few keys
  // are waited on at a time, so their records keep no room for it.
  struct Box {
    Comp* Task;  // nullptr for an unregistered key
    detail::SmallList<KeyID> Waiters;
  };
  static_assert(sizeof(Box) == 16);
  static constexpr std::uint32_t kBoxClass = 2;  // the pool class of 16 bytes
  static Box* boxOf(const Rec& r) {
    return reinterpret_cast<Box*>(static_cast<std::uintptr_t>(r.Held));
  }
  // The computation of a registered, unfinished key; nullptr otherwise.
  static Comp* taskOf(const Rec& r) {
    if ((r.Flags & (kRegistered | kDone)) != kRegistered) return nullptr;
    if ((r.Flags & kBoxed) != 0) return boxOf(r)->Task;
    return reinterpret_cast<Comp*>(static_cast<std::uintptr_t>(r.Held));
  }
  // The stored answer word of a key finished with one; 0 otherwise.
  static std::uint32_t resultOf(const Rec& r) {
    return (r.Flags & kHasResult) != 0 ? static_cast<std::uint32_t>(r.Held) : 0;
  }
  // Whether record r of id holds the key k.
  bool holds(const Rec& r, std::uint32_t id, const sched::Key& k) const {
    if (r.W0 != k.W0 || r.W1 != k.W1) return false;
    if (k.W2 < kWideW2) return r.W2 == k.W2;
    return r.W2 == kWideW2 && wideW2(id) == k.W2;
  }
  sched::Key keyOf(const Rec& r, std::uint32_t id) const {
    return sched::Key{r.W0, r.W1, r.W2 != kWideW2 ? r.W2 : wideW2(id)};
  }
  std::uint64_t wideW2(std::uint32_t id) const;
  // What Read gives of the key of record r of id, for a scan.
  static KeyState stateOf(const Rec& r, std::uint32_t id) {
    if ((r.Flags & kLive) == 0) return {};
    return KeyState((static_cast<std::uint64_t>(resultOf(r)) << 32) | id, r.Flags);
  }
  Rec& rec(KeyID id) { return recs_[raw(id)]; }
  const Rec& rec(KeyID id) const { return recs_[raw(id)]; }
  static std::uint32_t raw(KeyID id) { return static_cast<std::uint32_t>(id); }
  bool has(KeyID id, std::uint16_t f) const {
    return raw(id) != 0 && raw(id) < size_ && (rec(id).Flags & f) != 0;
  }
  std::uint16_t& flags(KeyID id) { return rec(id).Flags; }
  void checkLive(KeyID id, const char* what) const {
    if (!has(id, kLive)) [[unlikely]]
      unknownID(what);
  }
  [[noreturn]] static void unknownID(const char* what);

  void record(KeyID k);
  // What a read of a key marked speculative or cut does: a read by the run itself claims an
  // unfinished key and asks a cut one anew; a speculative computation's read of a cut key
  // marks it. Gives the key's state after that.
  [[gnu::noinline]] KeyState readMarked(KeyID id);
  // Whether demands made now are the run's own.
  bool demandsRequired() const { return !speculating_ && curAccount_ == 0; }
  // A speculative key the run itself now asks for counts against the budget from now on.
  void claim(KeyID id) {
    Rec& r = rec(id);
    if ((r.Flags & (kSpeculative | kDone)) == kSpeculative) r.Flags &= ~kSpeculative;
  }
  // Makes a finished cut key registrable again, keeping its edges.
  void reopen(KeyID id);
  // The account of a registration made now.
  std::uint32_t registrationAccount();
  // The cut mark a key finishing now gets.
  std::uint16_t cutMark(KeyID k) const;
  [[gnu::noinline]] bool tickSpeculative();
  // Calls fn on every registered, unfinished key of pending_ and of this run's registrations.
  void eachUnfinished(const std::function<void(KeyID)>& fn) const;
  // Whether a key of the run's own is unfinished.
  bool requiredPending() const;
  // Once the queue ran dry: fails, cut, the unfinished speculative keys that nothing of the
  // run's own waits on below them (a cycle of speculative keys, or one waiting on such); whether
  // there were any.
  bool failStalledSpeculation();
  // The read of k by the current computation, not recorded yet.
  [[gnu::noinline]] void addRead(KeyID k);
  // What addRead does for an edge with a long list at either end: the index of such edges.
  [[gnu::noinline]] void indexRead(KeyID k, std::uint32_t readCount, std::uint32_t readerCount);
  bool hasRead(KeyID reader, KeyID k);
  // hasRead of a reader with a long read list.
  [[gnu::noinline]] bool hasReadMany(KeyID reader, KeyID k) const;
  // Whether the edge reader -> k belongs in readPairs_ (both lists long).
  bool indexed(KeyID reader, KeyID k) const;
  void enqueue(KeyID k);
  [[gnu::noinline]] void enqueueFull(KeyID k);  // enqueue when the queue has no room left
  // Drops the queue's keys already resumed, before readyHead_.
  void dropResumed();
  // The waiter list of an unfinished key, boxing it first.
  detail::SmallList<KeyID>& waitersOf(Rec& r);
  // Undoes the box of a record, if any: Held holds its computation again, and the caller owns
  // the waiter list it gives.
  detail::SmallList<KeyID> unbox(Rec& r);
  // The answer comes as its two fields: read out of a step as one word, it would straddle the
  // step's two register halves just stored.
  void finish(KeyID k, std::uint16_t marks, std::uint32_t word, bool set);
  void apply(KeyID k, Step st, std::int64_t stepsBefore);
  void resume(KeyID k, Comp* c);
  // Resumes queued keys until the queue runs dry, or (true) a resume leaves the step count over
  // the budget.
  bool resumeQueued();
  // Once a run ends: drops the finished keys from pending_ and adds the run's own unfinished
  // ones, which it left out while nothing read the list.
  void settlePending();
  void compactOrder();
  static void sortByWords(std::vector<sched::Key>& keys);
  // The index of KeysOfGroups: each group's ids, with stale ones (of evicted keys, or given
  // again to a key of another group) until the group is next read.
  struct GroupIndex;
  // The live ids of the groups, each once.
  std::vector<KeyID> groupMembers(unsigned shift, std::span<const std::uint64_t> groups) const;
  // The ids of the groups' keys that keep holds for, in the order KeysWhere lists them.
  std::vector<KeyID> groupIDs(unsigned shift, std::span<const std::uint64_t> groups,
                              const std::function<bool(const sched::Key&)>& keep) const;
  void noteGroup(std::uint32_t id, std::uint64_t w0);
  // Whether order_[i] names a key registered there, not an evicted one or its id given again.
  bool inOrder(std::size_t i) const {
    const KeyID k = order_[i];
    return raw(k) < size_ && rec(k).OrderPos == i + 1;
  }
  KeyID emplaced(Comp* c, std::uint32_t cls, KeyID known);
  // Registers c unless its key is; taken says whether the scheduler now owns it.
  KeyID place(Comp* c, std::uint32_t cls, KeyID known, bool& taken);
  // Destroys a record's computation, if any.
  void dropTask(Rec& r);
  // Makes room for the record of id size_; records may move.
  void addRecs();
  // Gives back a record's lists and computation and zeroes it.
  void clearRec(KeyID id);
  // Fills the record of a fresh or cleared id with a new key.
  void fillRec(Rec& r, std::uint32_t id, const sched::Key& k);
  // Fetches every line of a record ahead.
  void prefetchRec(KeyID id) const {
    const char* p = reinterpret_cast<const char*>(&rec(id));
    __builtin_prefetch(p, 1);
    __builtin_prefetch(p + sizeof(Rec) - 1, 1);
  }
  // Starts fetching the table slots and records of the keys a loop over keys reaches soon, and
  // gives the tag of keys[i]. tags holds kRing tags between the calls of one loop, which runs i
  // up from 0.
  static constexpr std::size_t kRing = 32;
  std::uint32_t prefetchAhead(std::span<const sched::Key> keys, std::size_t i,
                              std::uint32_t* tags) const;

  Owner* owner_ = nullptr;

  detail::KeyTable table_;    // key -> id, for the keys dense_ does not cover
  detail::DenseIndex dense_;  // key -> id, for the keys it covers
  // The id of a known key whose table tag is given (ignored for a dense key), or 0.
  std::uint32_t findKey(const sched::Key& k, std::uint32_t tag) const;
  // The records by id, in one array that grows in place; no reference to a record is held
  // across a call that may give a new id.
  Rec* recs_ = nullptr;
  std::uint32_t recCap_ = 0;  // the records that fit in recSpace_
  detail::GrowingRange recSpace_;
  detail::ListPool lists_;           // the blocks of the records' lists
  std::uint32_t size_ = 1;           // ids below are in use or free; id 0 stands for kNoKey
  detail::PairSet readPairs_;        // the edges whose two ends both have long lists
  detail::BlockVector<KeyID> free_;  // ids of evicted keys, given again first
  detail::IDMarks marks_[3];         // scratch marks of the closure and of eviction, clear between
  // The ids of the keys ReadersClosure gave last, in its order, until the next Evict.
  std::vector<KeyID> closureIDs_;
  // Two bits per id, queued and finished: what queueing asks of a key, without its records.
  detail::IDMarks runBits_;
  static std::size_t inReadyBit(KeyID id) { return 2 * std::size_t{raw(id)}; }
  static std::size_t doneBit(KeyID id) { return 2 * std::size_t{raw(id)} + 1; }
  std::size_t known_ = 0;
  std::uint64_t finishes_ = 0;
  // The third words of live keys that do not fit their record, by id.
  std::unordered_map<std::uint32_t, std::uint64_t> wide_;
  // None until the first KeysOfGroups; then each new key joins it.
  mutable std::unique_ptr<GroupIndex> groups_;

  // Registration order, each registered key once. An evicted key leaves its entry as it was:
  // an entry counts only while its key's OrderPos points back at it (inOrder). Stale entries
  // are squeezed out once they make up half of it.
  // Its reservation is its own: the records' ranges are larger.
  detail::GrowingVector<KeyID> order_{detail::GrowingRange::kReserve / 4};
  std::size_t orderHoles_ = 0;
  // Registration order, each unfinished key at least once outside a Run; finished keys are
  // dropped when a Run ends.
  detail::BlockVector<KeyID> pending_;
  std::size_t runFrom_ = 0;  // the keys a Run registers are order_'s from here
  std::size_t pendingCount_ = 0;
  detail::BlockVector<KeyID> ready_;  // first-in first-out from readyHead_
  std::size_t readyHead_ = 0;
  // Resumes in a row that came back blocked on a finished key without counting a step.
  std::unordered_map<std::uint32_t, std::uint32_t> idle_;

  std::int64_t budget_ = 0;         // 0: no budget
  std::int64_t limit_ = INT64_MAX;  // the most steps within the budget: one compare per check
  std::int64_t steps_ = 0;
  // Speculative accounts, by number from 1 (0 is the run's own, which the budget bounds).
  struct Account {
    std::int64_t steps = 0;
    std::int64_t bytes = 0;
    bool cut = false;
  };
  std::vector<Account> accounts_ = std::vector<Account>(1);
  std::vector<std::uint32_t> account_;  // by id: the account of a key marked kSpeculative
  detail::IDMarks taint_;               // by id: a speculative computation that read a cut key
  std::uint32_t curAccount_ = 0;        // the resumed computation's; 0 outside a resume
  bool speculating_ = false;            // a Speculation lives
  bool settleSpeculation_ = true;       // see SettleSpeculation
  std::int64_t specSteps_ = 0;
  std::int64_t specCap_ = INT64_MAX;
  std::int64_t specTotalCap_ = INT64_MAX;
  std::int64_t specByteCap_ = INT64_MAX;
  std::int64_t bytes_ = 0;  // charged by the run's own computations
  std::int64_t byteLimit_ = INT64_MAX;
  bool bytesOver_ = false;  // bytes_ went past byteLimit_: limit_ stays below every count
  KeyID cur_ = kNoKey;
  // ResumeInside's bound, how many resumes stand nested now, and the keys they stand inside of,
  // outermost first.
  std::uint32_t nestMax_ = 0;
  std::uint32_t nest_ = 0;
  std::array<KeyID, kMaxNesting> outer_{};
  // The key being resumed by Run, and the place in its read list where its next read is
  // expected: a computation that runs again from its start reads what it read before, in the
  // same order.
  KeyID resumed_ = kNoKey;
  std::uint32_t cursor_ = 0;
  bool running_ = false;
};

}  // namespace osk::sched
