#include "transform/solver/sched/sched.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "base/check.h"

namespace osk::sched {

namespace {

// A resume that comes back blocked on a finished key is queued again; a sound computation then
// finds the answer memoised. One that keeps doing so without counting a step would spin for
// ever, so after this many such resumes in a row its key is set aside like a block without a
// key: it stays pending, the run ends with ErrNoProgress, and the next run tries it again. The
// number leaves room for a computation that yields on purpose a few times.
constexpr std::uint32_t kMaxIdleResumes = 64;

// Whether a reader has read a key is answered by scanning whichever of the two lists has at
// most this many entries. Only an edge between a reader with a long read list and a key with a
// long reader list goes into an index set: a computation that reads many fresh keys (an
// interpreter loop) and a key that many computations read each index nothing.
constexpr std::uint32_t kScanLimit = 32;

// Loops over many keys fetch the records of the key this many places ahead, so that the cache
// misses of neighbouring keys overlap.
constexpr std::size_t kAhead = 8;
// Evict erases its keys in one pass up the key table when they are at least this many per group.
constexpr std::size_t kEraseAllPerGroup = 2;
// How many keys ahead its loop over the table fetches their slots (their groups twice as far):
// each step is short, and the table far larger than the cache.
constexpr std::size_t kTakeAhead = 24;
// How many places ahead in the queue Run fetches records.
constexpr std::size_t kQueueAhead = 6;
// How many places ahead Run fetches the records of a key's earlier reads, and how many of them.
constexpr std::size_t kReadsAhead = 2;
constexpr std::size_t kReadsFetched = 16;
// How many ids ahead of the one it gives Intern fetches the records of.
constexpr std::uint32_t kFreshAhead = 6;
// The queue drops the keys it has resumed only once it is this long: a short one grows instead.
constexpr std::size_t kMinDrop = 1024;

// The table tag of a key. Keys whose first two words differ only in their low four bits share
// a home group of the table, told apart by those bits in their control bytes: a computation
// that asks about neighbouring nodes then touches few cache lines, which keeps lookups cheap in
// tables far larger than the cache. The high half of the second word (the solver's
// environment) is hashed without its low four bits, which pick one of sixteen neighbouring
// groups instead: a loop that asks the same questions in one new environment after the other
// then stays within a few pages of the table. Keys whose high half is zero are placed as if it
// were not there. Bits 0-3 of the tag: the low bits; 4-6: hash bits apart from those of the
// group, so that keys of one group differ there too; 7 on: the group. Both come from the high
// half of a sum of products, whose bits there depend on every lower bit of the words: no
// further mixing is needed.
[[gnu::always_inline]] inline std::uint32_t tagOf(const Key& k) {
  const std::uint64_t high = k.W1 >> 32;
  const std::uint64_t second = ((k.W1 & 0xFFFFFFFFu) >> 4) | ((high >> 4) << 28);
  const std::uint64_t hash = (k.W0 >> 4) * 0x9e3779b97f4a7c15ULL ^ second * 0xc2b2ae3d27d4eb4fULL ^
                             k.W2 * 0x165667b19e3779f9ULL;
  return ((static_cast<std::uint32_t>(hash >> 39) ^ static_cast<std::uint32_t>(high & 15)) << 7) |
         (static_cast<std::uint32_t>(hash >> 32) & 0x70) |
         static_cast<std::uint32_t>((k.W0 ^ k.W1) & 15);
}

// Whether the dense index holds the key rather than the table.
bool isDense(const Key& k) { return detail::DenseIndex::Covers(k.W1, k.W2); }

struct KeyHash {
  std::size_t operator()(const Key& k) const {
    return detail::mix64(k.W0 ^ detail::mix64(k.W1 ^ detail::mix64(k.W2)));
  }
};

std::uint64_t pairOf(KeyID reader, KeyID k) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(reader)) << 32) |
         static_cast<std::uint32_t>(k);
}

// Faults in the pages of a large list just reserved with one request rather than page by page
// as it fills: its memory is most often fresh. Older systems refuse the advice harmlessly.
template <class T>
void populate(const std::vector<T>& v) {
  constexpr std::uintptr_t kPage = 4096;
  if (v.capacity() * sizeof(T) < (std::size_t{64} << 10)) return;
  const auto from = (reinterpret_cast<std::uintptr_t>(v.data()) + kPage - 1) & ~(kPage - 1);
  const auto to = reinterpret_cast<std::uintptr_t>(v.data() + v.capacity()) & ~(kPage - 1);
#ifdef MADV_POPULATE_WRITE
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

// Clears the current key and the running mark however Run ends, exceptions included.
struct RunGuard {
  KeyID& cur;
  KeyID& resumed;
  bool& running;
  std::uint32_t& account;
  ~RunGuard() {
    cur = kNoKey;
    resumed = kNoKey;
    running = false;
    account = 0;
  }
};

}  // namespace

struct Scheduler::GroupIndex {
  unsigned shift = 0;
  std::unordered_map<std::uint64_t, std::vector<KeyID>> ids;
  std::size_t entries = 0;  // ids listed, stale ones included
  void Add(std::uint32_t id, std::uint64_t w0) {
    if (w0 == 0) return;
    ids[w0 >> shift].push_back(KeyID{id});
    ++entries;
  }
};

Scheduler::Scheduler() = default;

Scheduler::~Scheduler() {
  // Only registered keys not yet finished hold a computation, and each is in pending_.
  for (KeyID k : pending_) dropTask(rec(k));
}

void Scheduler::addRecs() {
  recSpace_.Fit((std::size_t{size_} + 1) * sizeof(Rec));
  const std::size_t cap = recSpace_.size() / sizeof(Rec);
  runBits_.Fit(2 * cap);
  taint_.Fit(cap);
  if (account_.size() < cap) account_.resize(cap);
  recs_ = static_cast<Rec*>(recSpace_.data());
  recCap_ = static_cast<std::uint32_t>(std::min<std::size_t>(cap, 0x80000000u));
}

void Scheduler::clearRec(KeyID id) {
  Rec& r = rec(id);
  r.Deps.Free(lists_);
  r.Dependents.Free(lists_);
  unbox(r).Free(lists_);
  dropTask(r);
  if (r.W2 == kWideW2) wide_.erase(raw(id));
  taint_.Clear(raw(id));
  std::memset(static_cast<void*>(&r), 0, sizeof(Rec));
}

void Scheduler::fillRec(Rec& r, std::uint32_t id, const Key& k) {
  // The side entry first: should it fail, the record is as it was. Field by field: a
  // whole-record copy goes through the stack and reads back stores it cannot forward.
  if (k.W2 >= kWideW2) wide_[id] = k.W2;
  r.W0 = k.W0;
  r.W1 = k.W1;
  r.Held = 0;
  r.Flags = kLive;
  r.W2 = k.W2 >= kWideW2 ? kWideW2 : static_cast<std::uint16_t>(k.W2);
  r.OrderPos = 0;
  r.Deps = {};
  r.Dependents = {};
  if (groups_ != nullptr) [[unlikely]]
    noteGroup(id, k.W0);
}

void Scheduler::noteGroup(std::uint32_t id, std::uint64_t w0) { groups_->Add(id, w0); }

std::vector<KeyID> Scheduler::groupMembers(unsigned shift,
                                           std::span<const std::uint64_t> groups) const {
  // Built from every key on first use, and again once stale ids outnumber live ones.
  if (groups_ == nullptr || groups_->shift != shift || groups_->entries > 2 * size_ + 4096) {
    auto index = std::make_unique<GroupIndex>();
    index->shift = shift;
    for (std::uint32_t i = 1; i < size_; ++i) {
      if ((recs_[i].Flags & kLive) != 0) index->Add(i, recs_[i].W0);
    }
    groups_ = std::move(index);
  }
  std::vector<KeyID> out;
  std::vector<std::uint64_t> seen;
  std::vector<bool> listed(size_);  // an id given again within its group is listed twice
  for (const std::uint64_t g : groups) {
    if (std::ranges::find(seen, g) != seen.end()) continue;
    seen.push_back(g);
    const auto it = groups_->ids.find(g);
    if (it == groups_->ids.end()) continue;
    // The group's live ids, once each, from now on.
    std::vector<KeyID>& list = it->second;
    const std::size_t before = list.size();
    std::erase_if(list, [&](KeyID id) {
      if (raw(id) >= size_ || listed[raw(id)]) return true;
      const Rec& r = rec(id);
      if ((r.Flags & kLive) == 0 || r.W0 == 0 || (r.W0 >> shift) != g) return true;
      listed[raw(id)] = true;
      return false;
    });
    groups_->entries -= before - list.size();
    out.insert(out.end(), list.begin(), list.end());
  }
  return out;
}

std::vector<KeyID> Scheduler::groupIDs(unsigned shift, std::span<const std::uint64_t> groups,
                                       const std::function<bool(const sched::Key&)>& keep) const {
  std::vector<KeyID> registered, readOnly;
  for (const KeyID id : groupMembers(shift, groups)) {
    const Rec& r = rec(id);
    const bool inOrder = r.OrderPos != 0 && order_[r.OrderPos - 1] == id;
    const bool readOnlyKey = (r.Flags & kRead) != 0 && (r.Flags & kRegistered) == 0;
    if ((!inOrder && !readOnlyKey) || !keep(keyOf(r, raw(id)))) continue;
    if (inOrder) registered.push_back(id);
    if (readOnlyKey) readOnly.push_back(id);
  }
  std::ranges::sort(registered, {}, [&](KeyID id) { return rec(id).OrderPos; });
  std::ranges::sort(readOnly, [&](KeyID a, KeyID b) {
    const sched::Key ka = keyOf(rec(a), raw(a)), kb = keyOf(rec(b), raw(b));
    return std::tie(ka.W0, ka.W1, ka.W2) < std::tie(kb.W0, kb.W1, kb.W2);
  });
  registered.insert(registered.end(), readOnly.begin(), readOnly.end());
  return registered;
}

std::uint64_t Scheduler::wideW2(std::uint32_t id) const {
  const auto it = wide_.find(id);
  return it != wide_.end() ? it->second : 0;
}

void Scheduler::unknownID(const char* what) {
  Fatal(std::string("sched: ") + what + " of an unknown key id");
}

// Ids.

std::uint32_t Scheduler::findKey(const Key& k, std::uint32_t tag) const {
  if (isDense(k)) return dense_.Find(k.W0, k.W2);
  return table_.Find(tag, [&](std::uint32_t id) { return holds(rec(KeyID{id}), id, k); });
}

KeyID Scheduler::Find(const Key& k) const {
  if (isDense(k)) return KeyID{dense_.Find(k.W0, k.W2)};
  return KeyID{findKey(k, tagOf(k))};
}

KeyID Scheduler::Intern(const Key& k) {
  auto make = [&]() __attribute__((always_inline)) {
    if (!free_.empty()) {
      const KeyID id = free_.back();
      fillRec(rec(id), raw(id), k);
      free_.pop_back();
      if (free_.size() > kFreshAhead) prefetchRec(free_[free_.size() - 1 - kFreshAhead]);
      return raw(id);
    }
    // Ids stay below 2^31: the top bit of a list's second place marks a list in a block.
    Check(size_ < 0x80000000u, "sched: more than 2^31 keys");
    if (size_ >= recCap_) addRecs();
    // A record is written whole when its id is first given, while its line is wanted
    // anyway, rather than a chunk at a time ahead.
    const KeyID id{size_};
    Rec& r = rec(id);
    fillRec(r, size_, k);
    ++size_;
    // New ids come in order: the records of ids soon given are fetched ahead, for writing.
    if (raw(id) + kFreshAhead < recCap_) __builtin_prefetch(&r + kFreshAhead, 1);
    return raw(id);
  };
  if (isDense(k)) {
    // The cell stays put while make runs: it touches records and ids only.
    std::uint32_t& cell = dense_.Cell(k.W0, k.W2);
    if (cell == 0) {
      table_.Ready();  // a reservation is taken with the first key, of either kind
      cell = make();
    }
    return KeyID{cell};
  }
  // Keys often come in runs of consecutive first words (a computation's children, a file's
  // nodes in order), sixteen of which share a home group: a new key that starts a group's
  // share has the group of the next sixteen fetched, a group's worth of keys before it is used.
  auto made = [&]() __attribute__((always_inline)) {
    const std::uint32_t id = make();
    if ((k.W0 & 15) == 0) table_.PrefetchHome(tagOf(Key{k.W0 + 16, k.W1, k.W2}));
    return id;
  };
  return KeyID{table_.FindOrInsert(
      tagOf(k), [&](std::uint32_t i) { return holds(rec(KeyID{i}), i, k); }, made)};
}

Scheduler::KeyState Scheduler::Read(const Key& k) {
  // A key new to the resumed computation, a read outside any, or a key whose third word does
  // not fit its record: out of line, so that the common path below saves no registers.
  auto anew = [](Scheduler & s, const Key& k) __attribute__((noinline))->KeyState {
    KeyID id = kNoKey;
    if (s.cur_ == kNoKey) {
      id = s.Find(k);
      if (id == kNoKey) return {};
    } else {
      id = s.Intern(k);
      s.record(id);
    }
    const Rec& h = s.rec(id);
    if ((h.Flags & (kSpeculative | kCut)) != 0) [[unlikely]]
      return s.readMarked(id);
    return KeyState((static_cast<std::uint64_t>(resultOf(h)) << 32) | raw(id), h.Flags);
  };
  if (cur_ == kNoKey || cur_ != resumed_ || k.W2 >= kWideW2) return anew(*this, k);
  // Most often k is the resumed computation's next read of its previous resume, or the same key
  // asked again right away: found in its read list, the read recorded already.
  const std::span<const KeyID> reads = rec(cur_).Deps.span();
  auto is = [&](KeyID id) {
    const Rec& r = rec(id);
    return r.W0 == k.W0 && r.W1 == k.W1 && r.W2 == k.W2;
  };
  KeyID id = kNoKey;
  if (cursor_ < reads.size() && is(reads[cursor_])) {
    id = reads[cursor_++];
  } else if (cursor_ != 0 && cursor_ <= reads.size() && is(reads[cursor_ - 1])) {
    id = reads[cursor_ - 1];
  } else {
    return anew(*this, k);
  }
  const Rec& h = rec(id);
  if ((h.Flags & (kSpeculative | kCut)) != 0) [[unlikely]]
    return readMarked(id);
  return KeyState((static_cast<std::uint64_t>(resultOf(h)) << 32) | raw(id), h.Flags);
}

Scheduler::KeyState Scheduler::readMarked(KeyID id) {
  const std::uint16_t f = rec(id).Flags;
  if ((f & kCut) != 0) {
    // Asked anew only inside a resume: outside one, nothing would run the registration.
    if (demandsRequired() && cur_ != kNoKey) {
      reopen(id);
    } else if (cur_ != kNoKey && curAccount_ != 0) {
      taint_.Set(raw(cur_));
    }
  } else if (demandsRequired()) {
    claim(id);
  }
  const Rec& h = rec(id);
  return KeyState((static_cast<std::uint64_t>(resultOf(h)) << 32) | raw(id), h.Flags);
}

void Scheduler::reopen(KeyID id) {
  Rec& r = rec(id);
  // Finished: it holds no computation and no waiters.
  r.Flags &=
      static_cast<std::uint16_t>(~(kDone | kPoisoned | kPropagated | kHasResult | kAnswerSet |
                                   kCut | kRegistered | kSpeculative | kTaskClassMask));
  r.Held = 0;
  runBits_.Clear(doneBit(id));
  taint_.Clear(raw(id));
  if (r.OrderPos != 0) {
    r.OrderPos = 0;
    ++orderHoles_;
  }
}

std::uint32_t Scheduler::registrationAccount() {
  if (curAccount_ != 0) return curAccount_;
  if (!speculating_) return 0;
  Check(accounts_.size() < 0xFFFFFFFFu, "sched: more than 2^32 speculative accounts");
  accounts_.emplace_back();
  // An account opened once every account together is spent starts cut.
  accounts_.back().cut = specSteps_ >= specTotalCap_;
  return static_cast<std::uint32_t>(accounts_.size() - 1);
}

std::uint16_t Scheduler::cutMark(KeyID k) const {
  const Rec& r = rec(k);
  if ((r.Flags & kSpeculative) == 0) return 0;
  return accounts_[account_[raw(k)]].cut || taint_.Test(raw(k)) ? kCut : 0;
}

void Scheduler::Charge(std::int64_t bytes) {
  if (curAccount_ != 0) {
    Account& a = accounts_[curAccount_];
    a.bytes += bytes;
    if (a.bytes > specByteCap_) a.cut = true;
    return;
  }
  bytes_ += bytes;
  if (bytes_ > byteLimit_ && !bytesOver_) {
    bytesOver_ = true;
    limit_ = -1;
  }
}

bool Scheduler::tickSpeculative() {
  Account& a = accounts_[curAccount_];
  ++a.steps;
  ++specSteps_;
  if (!a.cut && (a.steps > specCap_ || specSteps_ > specTotalCap_)) a.cut = true;
  return a.cut;
}

void Scheduler::eachUnfinished(const std::function<void(KeyID)>& fn) const {
  const auto visit = [&](KeyID k) {
    if ((rec(k).Flags & (kRegistered | kDone)) == kRegistered) fn(k);
  };
  for (std::size_t i = 0; i < pending_.size(); ++i) visit(pending_[i]);
  for (std::size_t i = runFrom_; i < order_.size(); ++i) {
    if (inOrder(i)) visit(order_[i]);
  }
}

bool Scheduler::requiredPending() const {
  bool any = false;
  eachUnfinished([&](KeyID k) { any = any || (rec(k).Flags & kSpeculative) == 0; });
  return any;
}

bool Scheduler::failStalledSpeculation() {
  // What waits, however indirectly, on an unfinished key of the run's own is not stalled: it
  // goes on once that key does, or the run's stall is reported.
  detail::IDMarks& waiting = marks_[0];
  waiting.Fit(size_);
  std::vector<KeyID> work;
  std::vector<KeyID> speculative;
  eachUnfinished([&](KeyID k) {
    if ((rec(k).Flags & kSpeculative) == 0) {
      work.push_back(k);
    } else {
      speculative.push_back(k);
    }
  });
  std::vector<KeyID> marked;
  while (!work.empty()) {
    const KeyID k = work.back();
    work.pop_back();
    const Rec& r = rec(k);
    if ((r.Flags & kBoxed) == 0) continue;
    for (const KeyID w : boxOf(r)->Waiters.span()) {
      if (waiting.Set(raw(w))) {
        marked.push_back(w);
        work.push_back(w);
      }
    }
  }
  bool any = false;
  for (const KeyID k : speculative) {
    if (waiting.Test(raw(k)) || (rec(k).Flags & kDone) != 0 || runBits_.Test(inReadyBit(k)))
      continue;
    finish(k, kPoisoned | kCut, 0, false);
    any = true;
  }
  for (const KeyID k : marked) waiting.Clear(raw(k));
  return any;
}

KeyID Scheduler::Touch(const Key& k) { return Read(k).ID(); }

Key Scheduler::KeyOf(KeyID id) const {
  checkLive(id, "KeyOf");
  return keyOf(rec(id), raw(id));
}

std::span<const KeyID> Scheduler::DependentsOf(KeyID id) const {
  if (!has(id, kLive)) return {};
  return rec(id).Dependents.span();
}

// Dependencies.

[[gnu::always_inline]] inline bool Scheduler::hasRead(KeyID reader, KeyID k) {
  // The reader lists mirror the read lists. A flag, once set, stays while the key lives, and
  // lists only shrink otherwise: a list without its flag is short. The reader's own list comes
  // first: it is the one in the cache.
  const Rec& rc = rec(reader);
  if ((rc.Flags & kManyReads) != 0) [[unlikely]]
    return hasReadMany(reader, k);
  const std::span<const KeyID> d = rc.Deps.span();
  for (std::uint32_t i = 0, n = static_cast<std::uint32_t>(d.size()); i < n; ++i) {
    if (d[i] != k) continue;
    if (reader == resumed_) cursor_ = i + 1;
    return true;
  }
  return false;
}

bool Scheduler::hasReadMany(KeyID reader, KeyID k) const {
  const Rec& kc = rec(k);
  if ((kc.Flags & kManyReaders) == 0) {
    for (KeyID r : kc.Dependents.span()) {
      if (r == reader) return true;
    }
    return false;
  }
  return readPairs_.Contains(pairOf(reader, k));
}

bool Scheduler::indexed(KeyID reader, KeyID k) const {
  return (rec(reader).Flags & kManyReads) != 0 && (rec(k).Flags & kManyReaders) != 0;
}

[[gnu::always_inline]] inline void Scheduler::record(KeyID k) {
  if (cur_ == kNoKey || cur_ == k) return;
  // A key nobody read yet needs no search.
  if ((rec(k).Flags & kRead) != 0 && hasRead(cur_, k)) return;
  addRead(k);
}

void Scheduler::addRead(KeyID k) {
  Rec& kc = rec(k);
  std::uint16_t& kf = kc.Flags;
  Rec& rc = rec(cur_);
  auto& reads = rc.Deps;
  const std::uint32_t readCount = reads.push_back(lists_, k);
  if (cur_ == resumed_) cursor_ = readCount;
  auto& readers = kc.Dependents;
  const std::uint32_t readerCount = readers.push_back(lists_, cur_);
  // Most edges join two short lists that stay short: one test for all the index work.
  if (((rc.Flags & kManyReads) | (kf & kManyReaders)) != 0 || readCount > kScanLimit ||
      readerCount > kScanLimit) [[unlikely]] {
    indexRead(k, readCount, readerCount);
  }
  if ((kf & (kRead | kRegistered)) == 0) ++known_;
  kf |= kRead;
}

void Scheduler::indexRead(KeyID k, std::uint32_t readCount, std::uint32_t readerCount) {
  Rec& kc = rec(k);
  Rec& rc = rec(cur_);
  if ((rc.Flags & kManyReads) != 0 && (kc.Flags & kManyReaders) != 0) {
    readPairs_.Insert(pairOf(cur_, k));
  }
  // A list that outgrows the scan indexes its edges to the other side's long lists.
  if ((rc.Flags & kManyReads) == 0 && readCount > kScanLimit) {
    rc.Flags |= kManyReads;
    for (KeyID d : rc.Deps.span()) {
      if (indexed(cur_, d)) readPairs_.Insert(pairOf(cur_, d));
    }
  }
  if ((kc.Flags & kManyReaders) == 0 && readerCount > kScanLimit) {
    kc.Flags |= kManyReaders;
    for (KeyID r : kc.Dependents.span()) {
      if (indexed(r, k)) readPairs_.Insert(pairOf(r, k));
    }
  }
}

// Registration and running.

KeyID Scheduler::Add(std::unique_ptr<Comp> c, KeyID known) {
  bool taken = false;
  const KeyID id = place(c.get(), 0, known, taken);
  if (taken) (void)c.release();
  return id;
}

KeyID Scheduler::emplaced(Comp* c, std::uint32_t cls, KeyID known) {
  bool taken = false;
  KeyID id = kNoKey;
  try {
    id = place(c, cls, known, taken);
  } catch (...) {
    c->~Comp();
    lists_.Give(reinterpret_cast<std::uint32_t*>(c), cls);
    throw;
  }
  if (!taken) {
    c->~Comp();
    lists_.Give(reinterpret_cast<std::uint32_t*>(c), cls);
  }
  return id;
}

[[gnu::always_inline]] inline KeyID Scheduler::place(Comp* c, std::uint32_t cls, KeyID known,
                                                     bool& taken) {
  KeyID id = known;
  if (id == kNoKey) {
    id = Intern(c->Key());
  } else {
    checkLive(id, "Add");
    Check(holds(rec(id), raw(id), c->Key()), "sched: Add under the id of another key");
  }
  if ((flags(id) & kRegistered) != 0) {
    if (demandsRequired()) claim(id);
    return id;
  }
  // The lists grow and the account opens first: should one fail, the computation is still the
  // caller's, and the record names none.
  order_.push_back(id);
  if (!running_) pending_.push_back(id);  // a run lists its own keys once it ends
  enqueue(id);
  const std::uint32_t acct = registrationAccount();
  Rec& cd = rec(id);
  if ((cd.Flags & kRead) == 0) ++known_;  // a key that was read is counted already
  if ((cd.Flags & kBoxed) != 0) {
    boxOf(cd)->Task = c;  // keys waited on it before it had a computation
  } else {
    cd.Held = reinterpret_cast<std::uintptr_t>(c);
  }
  cd.Flags = static_cast<std::uint16_t>(cd.Flags | kRegistered |
                                        ((cls == 0 ? 0 : cls - 1) << kTaskClassShift));
  if (acct != 0) {
    cd.Flags |= kSpeculative;
    account_[raw(id)] = acct;
  }
  cd.OrderPos = static_cast<std::uint32_t>(order_.size());
  ++pendingCount_;
  taken = true;
  return id;
}

[[gnu::always_inline]] inline void Scheduler::dropTask(Rec& c) {
  Comp* t = taskOf(c);
  if (t == nullptr) return;
  if ((c.Flags & kBoxed) != 0) {
    boxOf(c)->Task = nullptr;
  } else {
    c.Held = 0;
  }
  const std::uint32_t code = (c.Flags & kTaskClassMask) >> kTaskClassShift;
  const std::uint32_t cls = code == 0 ? 0 : code + 1;
  c.Flags &= static_cast<std::uint16_t>(~kTaskClassMask);
  if (cls == 0) {
    delete t;
  } else {
    t->~Comp();
    lists_.Give(reinterpret_cast<std::uint32_t*>(t), cls);
  }
}

[[gnu::always_inline]] inline void Scheduler::enqueue(KeyID k) {
  if (runBits_.TestPair(inReadyBit(k))) return;  // queued or finished
  runBits_.Set(inReadyBit(k));
  // The common step, with room in the queue, saves no registers.
  if (ready_.size() == ready_.capacity()) [[unlikely]] {
    enqueueFull(k);
    return;
  }
  ready_.push_back(k);
}

void Scheduler::enqueueFull(KeyID k) {
  // A full queue of some size that has resumed a quarter of it moves the rest down rather than
  // growing: it then needs room for about the most keys queued at once, not for every key queued
  // in a run.
  if (ready_.size() >= kMinDrop && readyHead_ * 4 >= ready_.size()) dropResumed();
  ready_.push_back(k);
}

void Scheduler::dropResumed() {
  ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(readyHead_));
  readyHead_ = 0;
}

detail::SmallList<KeyID>& Scheduler::waitersOf(Rec& r) {
  if ((r.Flags & kBoxed) == 0) {
    // Held is the computation of a registered key, 0 for another.
    Box* b = new (lists_.Take(kBoxClass))
        Box{reinterpret_cast<Comp*>(static_cast<std::uintptr_t>(r.Held)), {}};
    r.Held = reinterpret_cast<std::uintptr_t>(b);
    r.Flags |= kBoxed;
  }
  return boxOf(r)->Waiters;
}

detail::SmallList<KeyID> Scheduler::unbox(Rec& r) {
  if ((r.Flags & kBoxed) == 0) return {};
  Box* b = boxOf(r);
  const detail::SmallList<KeyID> waiters = b->Waiters;
  r.Held = reinterpret_cast<std::uintptr_t>(b->Task);
  r.Flags &= static_cast<std::uint16_t>(~kBoxed);
  lists_.Give(reinterpret_cast<std::uint32_t*>(b), kBoxClass);
  return waiters;
}

[[gnu::always_inline]] inline void Scheduler::finish(KeyID k, std::uint16_t marks,
                                                     std::uint32_t word, bool set) {
  Rec& h = rec(k);
  detail::SmallList<KeyID> waiters = unbox(h);
  dropTask(h);  // before the answer takes the computation's place
  h.Flags = static_cast<std::uint16_t>((h.Flags & ~kSpeculative) | kDone | marks);
  taint_.Clear(raw(k));
  runBits_.Set(doneBit(k));
  if ((marks & kHasResult) != 0) {
    h.Held = word;
    if (set) h.Flags |= kAnswerSet;
  }
  --pendingCount_;
  ++finishes_;
  if (!idle_.empty()) idle_.erase(raw(k));
  // Waking in blocking order.
  for (KeyID w : waiters.span()) enqueue(w);
  waiters.Free(lists_);
}

[[gnu::always_inline]] inline void Scheduler::apply(KeyID k, Step st, std::int64_t stepsBefore) {
  switch (st.Status) {
    case StatusDone:
      finish(k, kHasResult | cutMark(k), st.Result.Word, st.Result.Set);
      return;
    case StatusFailed:
      finish(k, kPoisoned | cutMark(k), 0, false);
      return;
    case StatusPropagated:
      finish(k, kHasResult | kPropagated | cutMark(k), st.Result.Word, st.Result.Set);
      return;
    case StatusBlocked: {
      const KeyID b = st.BlockedOn;
      if (b == kNoKey) return;  // left without a queue place until the next Run
      checkLive(b, "a block on");
      cur_ = k;
      record(b);
      cur_ = kNoKey;
      if ((flags(b) & kDone) == 0) {
        if (!idle_.empty()) idle_.erase(raw(k));
        waitersOf(rec(b)).push_back(lists_, k);
        return;
      }
      if (steps_ != stepsBefore) {
        if (!idle_.empty()) idle_.erase(raw(k));
      } else if (++idle_[raw(k)] > kMaxIdleResumes) {
        idle_.erase(raw(k));
        return;
      }
      enqueue(k);
      return;
    }
    case StatusEmpty:
      break;
  }
  Fatal("sched: a resume gave no outcome");
}

std::expected<void, Error> Scheduler::Run() {
  Check(!running_, "sched: Run entered from inside a resume");
  Check(!speculating_, "sched: Run inside a speculation");
  running_ = true;
  RunGuard guard{cur_, resumed_, running_, curAccount_};

  // Every unfinished key gets one more resume, in registration order.
  std::erase_if(pending_, [&](KeyID k) { return runBits_.Test(doneBit(k)); });
  for (KeyID k : pending_) enqueue(k);
  runFrom_ = order_.size();
  bool cut = false;
  try {
    cut = resumeQueued();
    while (!cut && settleSpeculation_ && pendingCount_ != 0 && failStalledSpeculation()) {
      cut = resumeQueued();
    }
  } catch (...) {
    settlePending();
    throw;
  }
  if (cut) {
    dropResumed();  // the rest of the queue stays for a later Run
    settlePending();
    return std::unexpected(ErrBudgetExceeded);
  }
  ready_.clear();
  readyHead_ = 0;
  settlePending();
  if (pendingCount_ != 0 && requiredPending()) return std::unexpected(ErrNoProgress);
  return {};
}

// Resumes c, the computation of k, and applies the step it gives.
[[gnu::always_inline]] inline void Scheduler::resume(KeyID k, Comp* c) {
  const std::int64_t before = steps_;
  curAccount_ = 0;
  if ((rec(k).Flags & kSpeculative) != 0) [[unlikely]] {
    if (accounts_[account_[raw(k)]].cut) {  // fails unresumed
      apply(k, Step::Failed(), before);
      return;
    }
    curAccount_ = account_[raw(k)];
  }
  cur_ = k;
  resumed_ = k;
  cursor_ = 0;
  // A speculative demand that resumes a computation inside its asker makes that computation's
  // own demands no more speculative than its account says.
  const bool speculating = std::exchange(speculating_, false);
  const Step st = c->Resume(*this);
  speculating_ = speculating;
  cur_ = kNoKey;
  resumed_ = kNoKey;
  curAccount_ = 0;
  apply(k, st, before);
}

bool Scheduler::resumeQueued() {
  static_assert(kReadsAhead < kQueueAhead / 2);
  while (readyHead_ < ready_.size()) {
    const KeyID* const q = ready_.data() + readyHead_;
    const std::size_t queued = ready_.size() - readyHead_;
    const KeyID k = q[0];
    ++readyHead_;
    // A key resumed inside an asker since it was queued has spent its place: it is passed over,
    // with nothing fetched for it.
    if (!runBits_.Take(inReadyBit(k))) continue;
    // The records and computations of the keys queued next are fetched while this one runs,
    // far enough ahead for short resumes: the record of a key some places on, then the
    // computation and read list of a nearer one, whose record has arrived by then. A key
    // resumed again reads what it read before, in order: the records of its first reads are
    // fetched last, from the list that has arrived. A run that resumes keys inside their askers
    // resumes few keys again: it fetches no read lists. The queue is read once for all three: a
    // resume may move it, but not before the next pass.
    const bool again = nestMax_ == 0;
    if (queued > kReadsAhead) {
      if (queued > kQueueAhead / 2) {
        if (queued > kQueueAhead) prefetchRec(q[kQueueAhead]);
        const Rec& r = rec(q[kQueueAhead / 2]);
        if (const Comp* next = taskOf(r)) __builtin_prefetch(next);
        if (again) __builtin_prefetch(r.Deps.data());  // its address needs no read of the list
      }
      if (again) {
        const std::span<const KeyID> reads = rec(q[kReadsAhead]).Deps.span();
        for (std::size_t i = 0, n = std::min(reads.size(), kReadsFetched); i < n; ++i) {
          prefetchRec(reads[i]);
        }
      }
    }
    Comp* c = taskOf(rec(k));
    if (c == nullptr) {
      Check(has(k, kDone), "sched: a pending key has no computation");
      continue;
    }
    resume(k, c);

    if (steps_ > limit_) return true;
  }
  return false;
}

bool Scheduler::ResumeInside(KeyID k) {
  if (nest_ >= nestMax_ || cur_ == kNoKey || steps_ > limit_) return false;
  if (raw(k) == 0 || raw(k) >= size_ || !runBits_.Test(inReadyBit(k))) return false;
  // A key may be queued again while it runs further out (a key it waited on finished inside).
  if (k == cur_) return false;
  for (std::uint32_t i = 0; i < nest_; ++i) {
    if (outer_[i] == k) return false;
  }
  Comp* c = taskOf(rec(k));
  if (c == nullptr) return false;
  runBits_.Clear(inReadyBit(k));
  // A key queued just now (the asker registered it) leaves no spent place behind.
  if (ready_.size() > readyHead_ && ready_.back() == k) ready_.pop_back();
  // The asker's place, put back however the nested resume ends, exceptions included.
  struct Outer {
    Scheduler& s;
    KeyID cur, resumed;
    std::uint32_t cursor, account;
    bool speculating;
    ~Outer() {
      s.cur_ = cur;
      s.resumed_ = resumed;
      s.cursor_ = cursor;
      s.curAccount_ = account;
      s.speculating_ = speculating;
      --s.nest_;
    }
  } outer{*this, cur_, resumed_, cursor_, curAccount_, speculating_};
  outer_[nest_++] = cur_;
  resume(k, c);
  return has(k, kDone) && steps_ <= limit_;
}

void Scheduler::settlePending() {
  if (pendingCount_ == 0) {
    pending_.clear();
    return;
  }
  std::erase_if(pending_, [&](KeyID k) { return runBits_.Test(doneBit(k)); });
  for (std::size_t i = runFrom_; i < order_.size(); ++i) {
    if (inOrder(i) && !runBits_.Test(doneBit(order_[i]))) pending_.push_back(order_[i]);
  }
}

// Reads.

std::optional<Answer> Scheduler::Result(const Key& k) { return ResultOf(Touch(k)); }

bool Scheduler::Solved(const Key& k) { return has(Touch(k), kDone); }

bool Scheduler::Poisoned(const Key& k) { return has(Touch(k), kPoisoned); }

bool Scheduler::Propagated(const Key& k) { return has(Touch(k), kPropagated); }

void Scheduler::RecordRead(const Key& k) {
  if (cur_ == kNoKey) return;
  (void)Read(k);
}

void Scheduler::RecordReadID(KeyID k) {
  if (cur_ == kNoKey) return;
  checkLive(k, "RecordReadID");
  record(k);
}

void Scheduler::RecordReadBy(KeyID reader, KeyID k) {
  checkLive(reader, "RecordReadBy");
  checkLive(k, "RecordReadBy");
  const KeyID saved = std::exchange(cur_, reader);
  record(k);
  cur_ = saved;
}

std::vector<Key> Scheduler::Dependents(const Key& k) const {
  std::vector<Key> out;
  for (KeyID r : DependentsOf(Find(k))) out.push_back(keyOf(rec(r), raw(r)));
  return out;
}

std::vector<Key> DepGraph::Deps(const Key& k) const {
  std::vector<Key> out;
  for (KeyID d : s_->DepsOf(s_->Find(k))) out.push_back(s_->KeyOf(d));
  return out;
}

std::vector<Key> DepGraph::Dependents(const Key& k) const { return s_->Dependents(k); }

std::vector<Key> Scheduler::Keys() const {
  return KeysWhere([](const Key&) { return true; });
}

void Scheduler::sortByWords(std::vector<Key>& keys) {
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return std::tie(a.W0, a.W1, a.W2) < std::tie(b.W0, b.W1, b.W2);
  });
}

std::vector<Key> Scheduler::Pending() const {
  std::vector<Key> out;
  EachPending([&](const Key& k) {
    out.push_back(k);
    return true;
  });
  return out;
}

void Scheduler::EachPending(const std::function<bool(const Key&)>& fn) const {
  for (std::size_t i = 0; i < order_.size(); ++i) {
    if (!inOrder(i) || has(order_[i], kDone) || has(order_[i], kSpeculative)) continue;
    if (!fn(keyOf(rec(order_[i]), raw(order_[i])))) return;
  }
}

std::vector<Key> Scheduler::ReadersClosure(std::span<const Key> keys) {
  // The ids of the closure in its order, and the queue of the walk: kNoKey for a given key the
  // scheduler never met. Its working lists come from the blocks kept for the next user, faulted
  // in already; its answer and the ids kept for an Evict of the closure are faulted in at once.
  detail::BlockVector<KeyID> ids;
  detail::IDMarks& seen = marks_[0];
  seen.Fit(size_);
  // Given keys the scheduler never met: in the set, without readers.
  std::unordered_set<Key, KeyHash> unknown;
  // Where each given key of the closure stands in keys: its words come from there.
  detail::BlockVector<std::size_t> givenAt;
  ids.reserve(keys.size());
  givenAt.reserve(keys.size());
  std::uint32_t tags[kRing];
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint32_t tag = prefetchAhead(keys, i, tags);
    const Key& k = keys[i];
    const KeyID id{findKey(k, tag)};
    if (id == kNoKey ? !unknown.insert(k).second : !seen.Set(raw(id))) continue;
    ids.push_back(id);
    givenAt.push_back(i);
  }
  // Breadth first, so that the records of many keys of the frontier are fetched at once rather
  // than one reader after the other down a chain.
  auto fetch = [&](std::size_t i) {
    if (i < ids.size() && ids[i] != kNoKey) prefetchRec(ids[i]);
  };
  // The words of the readers' keys are taken while their records are visited, into a list of
  // their own: the answer is made once its size is known.
  detail::BlockVector<Key> found;
  found.reserve(keys.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    fetch(i + kAhead);
    if (ids[i] == kNoKey) continue;
    const Rec& r = rec(ids[i]);
    if (i >= givenAt.size()) found.push_back(keyOf(r, raw(ids[i])));
    for (KeyID d : r.Dependents.span()) {
      if (seen.Set(raw(d))) ids.push_back(d);
    }
  }
  std::vector<Key> out;
  out.reserve(ids.size());
  populate(out);
  for (const std::size_t at : givenAt) out.push_back(keys[at]);
  out.insert(out.end(), found.begin(), found.end());
  for (const KeyID k : ids) {
    if (k != kNoKey) seen.Clear(raw(k));
  }
  closureIDs_.clear();
  closureIDs_.reserve(ids.size());
  populate(closureIDs_);
  closureIDs_.assign(ids.begin(), ids.end());
  return out;
}

// Eviction.

std::uint32_t Scheduler::prefetchAhead(std::span<const Key> keys, std::size_t i,
                                       std::uint32_t* tags) const {
  static_assert(3 * kAhead < kRing);
  const std::size_t n = keys.size();
  auto tagAt = [&](std::size_t j) -> std::uint32_t& { return tags[j & (kRing - 1)]; };
  if (i == 0) {
    for (std::size_t j = 0; j < n && j < 3 * kAhead; ++j) {
      tagAt(j) = tagOf(keys[j]);
      table_.PrefetchGroup(tagAt(j));
    }
  }
  // Each step waits on what the one before fetched: the group of a key far ahead, the slot of
  // a nearer one, the record of a nearer one still.
  if (i + 3 * kAhead < n) {
    tagAt(i + 3 * kAhead) = tagOf(keys[i + 3 * kAhead]);
    table_.PrefetchGroup(tagAt(i + 3 * kAhead));
  }
  if (i + 2 * kAhead < n) table_.PrefetchSlot(tagAt(i + 2 * kAhead));
  if (i + kAhead < n) {
    if (const std::uint32_t id = table_.Guess(tagAt(i + kAhead)); id != 0) {
      prefetchRec(KeyID{id});
    }
  }
  return tagAt(i);
}

void Scheduler::Evict(std::span<const Key> keys) {
  Check(!running_, "sched: Evict inside a resume");
  // Only what the evicted keys touch is visited: the cost follows them and their edges, not the
  // size of the scheduler. Marks live in bitmaps, which stay in the cache where the records
  // do not.
  detail::IDMarks& isGone = marks_[0];
  detail::IDMarks& listedOf = marks_[1];
  detail::IDMarks& listedBy = marks_[2];
  isGone.Fit(size_);
  listedOf.Fit(size_);
  listedBy.Fit(size_);
  // The ids ReadersClosure found for these keys, when they are its answer: each is taken once
  // its record shows the key, which spares the table lookup.
  std::vector<KeyID> found = std::exchange(closureIDs_, {});
  const bool known = found.size() == keys.size();

  // Each key's record is done with in the one visit of its line: counts, edges, queue place.
  // A key given twice is met once. The keys on the other ends of its edges that are not known
  // to go yet are gathered, each once per side, and the survivors among them filtered
  // afterwards. A key waits only on a key it read, so the keys the evicted ones read hold every
  // waiter list that can name them. The table lets go of the keys afterwards, in one pass up
  // its groups when they are many.
  // Large lists come from the blocks kept for the next user, faulted in already.
  detail::BlockVector<KeyID> gone;
  detail::BlockVector<KeyID> tabled;  // the gone keys of the table, with their tags
  detail::BlockVector<std::uint32_t> goneTags;
  detail::BlockVector<KeyID> readOf;  // keys an evicted key read
  detail::BlockVector<KeyID> readBy;  // keys that read an evicted key
  std::size_t goneRegistered = 0;     // their entries in order_ turn stale
  bool gonePending = false;
  bool goneReady = false;
  gone.reserve(keys.size());
  tabled.reserve(keys.size());
  goneTags.reserve(keys.size());
  std::uint32_t tags[kRing];
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Key& key = keys[i];
    std::uint32_t id = 0;
    std::uint32_t tag;
    if (known) {
      if (i + kAhead < keys.size() && found[i + kAhead] != kNoKey) {
        prefetchRec(found[i + kAhead]);
      }
      tag = tagOf(key);
      if (const KeyID f = found[i]; f != kNoKey && has(f, kLive) && holds(rec(f), raw(f), key)) {
        id = raw(f);
      }
    } else {
      tag = prefetchAhead(keys, i, tags);
    }
    const bool dense = isDense(key);
    if (id == 0) {
      // Keys evicted earlier in this loop are still in the table, their records cleared; the
      // dense index lets go of its keys at once.
      id = dense ? dense_.Find(key.W0, key.W2) : table_.Find(tag, [&](std::uint32_t j) {
        return !isGone.Test(j) && holds(rec(KeyID{j}), j, key);
      });
    }
    if (id == 0 || !isGone.Set(id)) continue;
    const KeyID k{id};
    gone.push_back(k);
    if (dense) {
      dense_.Cell(key.W0, key.W2) = 0;
    } else {
      tabled.push_back(k);
      goneTags.push_back(tag);
    }
    Rec& c = rec(k);
    if ((c.Flags & kRegistered) != 0 && (c.Flags & kDone) == 0) {
      --pendingCount_;
      gonePending = true;
    }
    if ((c.Flags & (kRegistered | kRead)) != 0) --known_;
    // An indexed edge leaves the index when the first of its two ends goes: the other end's
    // record is then still whole.
    const bool manyReads = (c.Flags & kManyReads) != 0;
    const bool manyReaders = (c.Flags & kManyReaders) != 0;
    for (KeyID d : c.Deps.span()) {
      if (manyReads && (rec(d).Flags & kManyReaders) != 0) readPairs_.Erase(pairOf(k, d));
      if (!isGone.Test(raw(d)) && listedOf.Set(raw(d))) readOf.push_back(d);
    }
    for (KeyID r : c.Dependents.span()) {
      if (manyReaders && (rec(r).Flags & kManyReads) != 0) readPairs_.Erase(pairOf(r, k));
      if (!isGone.Test(raw(r)) && listedBy.Set(raw(r))) readBy.push_back(r);
    }
    if (runBits_.Test(inReadyBit(k))) goneReady = true;
    runBits_.Clear(inReadyBit(k));
    runBits_.Clear(doneBit(k));
    if (c.OrderPos != 0) ++goneRegistered;
    if (!idle_.empty()) idle_.erase(raw(k));
    clearRec(k);
  }
  // The list's memory serves the next closure.
  found.clear();
  closureIDs_.swap(found);
  if (gone.empty()) return;
  auto goneID = [&](KeyID id) { return isGone.Test(raw(id)); };

  // A pass up the whole table pays only when the keys fill a large part of it; otherwise each
  // key's slot is taken, with the groups and slots of the keys some places on fetched ahead.
  if (tabled.size() >= kEraseAllPerGroup * table_.Groups()) {
    table_.EraseMany(goneTags, isGone);
  } else {
    const std::size_t n = tabled.size();
    for (std::size_t j = 0; j < n && j < 2 * kTakeAhead; ++j) table_.PrefetchGroup(goneTags[j]);
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 2 * kTakeAhead < n) table_.PrefetchGroup(goneTags[i + 2 * kTakeAhead]);
      if (i + kTakeAhead < n) table_.PrefetchSlot(goneTags[i + kTakeAhead]);
      table_.TakeID(goneTags[i], raw(tabled[i]));
    }
  }

  orderHoles_ += goneRegistered;
  for (KeyID d : readOf) {
    listedOf.Clear(raw(d));
    if (goneID(d)) continue;
    Rec& c = rec(d);
    c.Dependents.erase_if(goneID);
    if ((c.Flags & kBoxed) != 0) boxOf(c)->Waiters.erase_if(goneID);
  }
  for (KeyID r : readBy) {
    listedBy.Clear(raw(r));
    if (!goneID(r)) rec(r).Deps.erase_if(goneID);
  }

  // Queue and pending list keep the order of what stays. The pending list holds finished keys
  // too after a run cut by a throw: then a finished key that goes may be listed.
  if (gonePending || pending_.size() != pendingCount_) std::erase_if(pending_, goneID);
  if (goneReady) {
    dropResumed();
    std::erase_if(ready_, goneID);
  }
  // Ids are given again lowest first (from free_'s back), so that new keys fill records in the
  // order of their addresses; a walk over the marks sorts them where they are dense.
  if (const std::size_t need = free_.size() + gone.size(); need > free_.capacity()) {
    free_.reserve(std::max(need, 2 * free_.capacity()));
  }
  if (gone.size() * 64 >= size_) {
    isGone.TakeDescending(
        size_, [&](std::size_t id) { free_.push_back(KeyID{static_cast<std::uint32_t>(id)}); });
  } else {
    for (KeyID k : gone) {
      isGone.Clear(raw(k));
      free_.push_back(k);
    }
  }
  if (orderHoles_ * 2 > order_.size()) compactOrder();
}

void Scheduler::compactOrder() {
  std::size_t w = 0;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    if (!inOrder(i)) continue;
    const KeyID k = order_[i];
    order_[w++] = k;
    rec(k).OrderPos = static_cast<std::uint32_t>(w);
  }
  order_.truncate(w);
  orderHoles_ = 0;
}

}  // namespace osk::sched
