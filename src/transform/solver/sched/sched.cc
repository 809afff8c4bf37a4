#include "transform/solver/sched/sched.h"

#include <algorithm>
#include <string>
#include <tuple>

namespace osk::sched {

namespace {

// A resume that comes back blocked on a finished key is queued again; a sound computation then
// finds the answer memoised. One that keeps doing so without counting a step would spin for
// ever, so after this many such resumes in a row its key fails. The number leaves room for a
// computation that yields on purpose a few times.
constexpr std::uint32_t kMaxIdleResumes = 64;

// A reader whose read list grows past this many keys has its reads indexed in a set; shorter
// lists are scanned, which is faster for the few reads most computations make.
constexpr std::uint32_t kScanLimit = 8;

std::uint64_t hashKey(const Key& k) {
  return detail::mix64(k.W0 ^ detail::mix64(k.W1 ^ detail::mix64(k.W2 ^ 0x9e3779b97f4a7c15ULL)));
}

std::uint32_t raw(KeyID id) { return static_cast<std::uint32_t>(id); }

std::uint64_t pairOf(KeyID reader, KeyID k) {
  return (static_cast<std::uint64_t>(raw(reader)) << 32) | raw(k);
}

// Clears the current key and the running mark however a resume ends, exceptions included.
struct RunGuard {
  KeyID& cur;
  bool& running;
  ~RunGuard() {
    cur = kNoKey;
    running = false;
  }
};

}  // namespace

Scheduler::Scheduler() {
  // Slot 0 stands for kNoKey.
  keys_.emplace_back();
  flags_.push_back(0);
  result_.push_back(0);
  comps_.emplace_back();
  waiters_.emplace_back();
  deps_.emplace_back();
  dependents_.emplace_back();
}

Scheduler::~Scheduler() = default;

void Scheduler::checkLive(KeyID id, const char* what) const {
  if (!has(id, kLive)) throw FatalError(std::string("sched: ") + what + " of an unknown key id");
}

// Ids.

KeyID Scheduler::Find(const Key& k) const {
  return KeyID{table_.Find(hashKey(k), [&](std::uint32_t id) { return keys_[id] == k; })};
}

KeyID Scheduler::Intern(const Key& k) {
  const std::uint64_t h = hashKey(k);
  if (std::uint32_t id = table_.Find(h, [&](std::uint32_t i) { return keys_[i] == k; }); id != 0) {
    return KeyID{id};
  }
  KeyID id;
  if (!free_.empty()) {
    id = free_.back();
    free_.pop_back();
    keys_[raw(id)] = k;
  } else {
    if (keys_.size() > 0xFFFFFFFEu) throw FatalError("sched: more than 2^32 keys");
    id = KeyID{static_cast<std::uint32_t>(keys_.size())};
    keys_.push_back(k);
    flags_.push_back(0);
    result_.push_back(0);
    comps_.emplace_back();
    waiters_.emplace_back();
    deps_.emplace_back();
    dependents_.emplace_back();
  }
  flags(id) = kLive;
  table_.Insert(h, raw(id));
  return id;
}

KeyID Scheduler::Touch(const Key& k) {
  if (cur_ == kNoKey) return Find(k);
  const KeyID id = Intern(k);
  record(id);
  return id;
}

const Key& Scheduler::KeyOf(KeyID id) const {
  checkLive(id, "KeyOf");
  return keys_[raw(id)];
}

std::optional<Answer> Scheduler::ResultOf(KeyID id) const {
  if (!has(id, kHasResult)) return std::nullopt;
  return Answer{result_[raw(id)], has(id, kAnswerSet)};
}

std::span<const KeyID> Scheduler::DepsOf(KeyID id) const {
  if (!has(id, kLive)) return {};
  return deps_[raw(id)].span();
}

std::span<const KeyID> Scheduler::DependentsOf(KeyID id) const {
  if (!has(id, kLive)) return {};
  return dependents_[raw(id)].span();
}

// Dependencies.

bool Scheduler::hasRead(KeyID reader, KeyID k) const {
  if ((flags_[raw(reader)] & kIndexed) != 0) return readPairs_.Contains(pairOf(reader, k));
  for (KeyID d : deps_[raw(reader)].span()) {
    if (d == k) return true;
  }
  return false;
}

void Scheduler::record(KeyID k) {
  if (cur_ == kNoKey || cur_ == k) return;
  if (hasRead(cur_, k)) return;
  auto& reads = deps_[raw(cur_)];
  reads.push_back(k);
  std::uint16_t& rf = flags(cur_);
  if ((rf & kIndexed) != 0) {
    readPairs_.Insert(pairOf(cur_, k));
  } else if (reads.size() > kScanLimit) {
    for (KeyID d : reads.span()) readPairs_.Insert(pairOf(cur_, d));
    rf |= kIndexed;
  }
  dependents_[raw(k)].push_back(cur_);
  std::uint16_t& kf = flags(k);
  if ((kf & (kRead | kRegistered)) == 0) ++known_;
  kf |= kRead;
}

// Registration and running.

KeyID Scheduler::Add(std::unique_ptr<Comp> c) {
  const KeyID id = Intern(c->Key());
  if (has(id, kRegistered)) return id;
  flags(id) |= kRegistered;
  comps_[raw(id)] = std::move(c);
  order_.push_back(id);
  pending_.push_back(id);
  ++pendingCount_;
  if ((flags(id) & kRead) == 0) ++known_;  // a key that was read is counted already
  enqueue(id);
  return id;
}

void Scheduler::enqueue(KeyID k) {
  std::uint16_t& f = flags(k);
  if ((f & (kInReady | kDone)) != 0) return;
  f |= kInReady;
  ready_.push_back(k);
}

void Scheduler::wake(KeyID k) {
  auto& list = waiters_[raw(k)];
  if (list.empty()) return;
  detail::SmallList<KeyID> taken = std::move(list);
  for (KeyID w : taken.span()) enqueue(w);
}

void Scheduler::finish(KeyID k, std::uint16_t marks, Answer result) {
  std::uint16_t& f = flags(k);
  f |= kDone | marks;
  if ((marks & kHasResult) != 0) {
    result_[raw(k)] = result.Word;
    if (result.Set) f |= kAnswerSet;
  }
  comps_[raw(k)].reset();
  --pendingCount_;
  if (!idle_.empty()) idle_.erase(raw(k));
  wake(k);
}

void Scheduler::apply(KeyID k, const Step& st, std::int64_t stepsBefore) {
  switch (st.Status) {
    case StatusDone:
      finish(k, kHasResult, st.Result);
      return;
    case StatusFailed:
      finish(k, kPoisoned, {});
      return;
    case StatusPropagated:
      finish(k, kHasResult | kPropagated, st.Result);
      return;
    case StatusBlocked: {
      const KeyID b = st.BlockedOn;
      if (b == kNoKey) return;  // left without a queue place until the next Run
      checkLive(b, "a block on");
      cur_ = k;
      record(b);
      cur_ = kNoKey;
      if (!has(b, kDone)) {
        if (!idle_.empty()) idle_.erase(raw(k));
        auto& list = waiters_[raw(b)];
        list.push_back(k);
        if ((flags(b) & kWaitListed) == 0) {
          flags(b) |= kWaitListed;
          waitedOn_.push_back(b);
        }
        return;
      }
      if (steps_ != stepsBefore) {
        if (!idle_.empty()) idle_.erase(raw(k));
      } else if (++idle_[raw(k)] > kMaxIdleResumes) {
        finish(k, kPoisoned, {});
        return;
      }
      enqueue(k);
      return;
    }
    case StatusEmpty:
      break;
  }
  throw FatalError("sched: a resume gave no outcome");
}

std::expected<void, Error> Scheduler::Run() {
  if (running_) throw FatalError("sched: Run entered from inside a resume");
  running_ = true;
  RunGuard guard{cur_, running_};

  // Every unfinished key gets one more resume, in registration order.
  std::erase_if(pending_, [&](KeyID k) { return has(k, kDone); });
  for (KeyID k : pending_) enqueue(k);

  while (readyHead_ < ready_.size()) {
    const KeyID k = ready_[readyHead_++];
    std::uint16_t& f = flags(k);
    f &= static_cast<std::uint16_t>(~kInReady);
    if ((f & kDone) != 0) continue;
    Comp* c = comps_[raw(k)].get();
    if (c == nullptr) throw FatalError("sched: a pending key has no computation");
    const std::int64_t before = steps_;
    cur_ = k;
    const Step st = c->Resume(*this);
    cur_ = kNoKey;
    apply(k, st, before);
    if (budget_ != 0 && steps_ > budget_) {
      // The rest of the queue stays for a later Run.
      ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(readyHead_));
      readyHead_ = 0;
      return std::unexpected(ErrBudgetExceeded);
    }
  }
  ready_.clear();
  readyHead_ = 0;
  if (pendingCount_ != 0) return std::unexpected(ErrNoProgress);
  return {};
}

// Reads.

std::optional<Answer> Scheduler::Result(const Key& k) { return ResultOf(Touch(k)); }

bool Scheduler::Solved(const Key& k) { return has(Touch(k), kDone); }

bool Scheduler::Poisoned(const Key& k) { return has(Touch(k), kPoisoned); }

bool Scheduler::Propagated(const Key& k) { return has(Touch(k), kPropagated); }

void Scheduler::RecordRead(const Key& k) {
  if (cur_ == kNoKey) return;
  record(Intern(k));
}

std::vector<Key> Scheduler::Dependents(const Key& k) const {
  std::vector<Key> out;
  for (KeyID r : DependentsOf(Find(k))) out.push_back(keys_[raw(r)]);
  return out;
}

std::vector<Key> Scheduler::Keys() const {
  std::vector<Key> out;
  out.reserve(known_);
  for (KeyID k : order_) out.push_back(keys_[raw(k)]);
  std::vector<Key> readOnly;
  for (std::uint32_t i = 1; i < flags_.size(); ++i) {
    const std::uint16_t f = flags_[i];
    if ((f & kLive) != 0 && (f & kRead) != 0 && (f & kRegistered) == 0) readOnly.push_back(keys_[i]);
  }
  std::sort(readOnly.begin(), readOnly.end(), [](const Key& a, const Key& b) {
    return std::tie(a.W0, a.W1, a.W2) < std::tie(b.W0, b.W1, b.W2);
  });
  out.insert(out.end(), readOnly.begin(), readOnly.end());
  return out;
}

std::vector<Key> Scheduler::Pending() const {
  std::vector<Key> out;
  for (KeyID k : order_) {
    if (!has(k, kDone)) out.push_back(keys_[raw(k)]);
  }
  return out;
}

std::vector<Key> Scheduler::ReadersClosure(std::span<const Key> keys) {
  std::vector<Key> out;
  std::vector<KeyID> marked;
  std::vector<KeyID> stack;
  std::vector<Key> unknown;  // given keys the scheduler never met: in the set, without readers
  for (const Key& k : keys) {
    const KeyID id = Find(k);
    if (id == kNoKey) {
      if (std::find(unknown.begin(), unknown.end(), k) == unknown.end()) {
        unknown.push_back(k);
        out.push_back(k);
      }
      continue;
    }
    if ((flags(id) & kMark) != 0) continue;
    flags(id) |= kMark;
    marked.push_back(id);
    out.push_back(k);
    stack.push_back(id);
  }
  while (!stack.empty()) {
    const KeyID k = stack.back();
    stack.pop_back();
    for (KeyID r : dependents_[raw(k)].span()) {
      if ((flags(r) & kMark) != 0) continue;
      flags(r) |= kMark;
      marked.push_back(r);
      out.push_back(keys_[raw(r)]);
      stack.push_back(r);
    }
  }
  for (KeyID k : marked) flags(k) &= static_cast<std::uint16_t>(~kMark);
  return out;
}

// Eviction.

void Scheduler::clearKey(KeyID k) {
  const std::uint32_t i = raw(k);
  if ((flags_[i] & kIndexed) != 0) {
    for (KeyID d : deps_[i].span()) readPairs_.Erase(pairOf(k, d));
  }
  deps_[i].clear();
  dependents_[i].clear();
  waiters_[i].clear();
  comps_[i].reset();
  result_[i] = 0;
  if (!idle_.empty()) idle_.erase(i);
  const Key key = keys_[i];
  table_.Erase(hashKey(key), [&](std::uint32_t id) { return id == i; });
  keys_[i] = Key{};
  flags_[i] = 0;
  free_.push_back(k);
}

void Scheduler::Evict(std::span<const Key> keys) {
  if (running_) throw FatalError("sched: Evict inside a resume");
  // The evicted ids, each once, marked kMark.
  std::vector<KeyID> gone;
  for (const Key& k : keys) {
    const KeyID id = Find(k);
    if (id == kNoKey || (flags(id) & kMark) != 0) continue;
    flags(id) |= kMark;
    gone.push_back(id);
  }
  if (gone.empty()) return;
  auto isGone = [&](KeyID id) { return (flags(id) & kMark) != 0; };

  // Lists of surviving keys that name an evicted key, each filtered once (kMark2).
  std::vector<KeyID> readersOfGone;  // their read lists name an evicted key
  std::vector<KeyID> readOfGone;     // their reader lists name an evicted key
  for (KeyID k : gone) {
    for (KeyID d : deps_[raw(k)].span()) {
      if (isGone(d) || (flags(d) & kMark2) != 0) continue;
      flags(d) |= kMark2;
      readOfGone.push_back(d);
    }
  }
  for (KeyID d : readOfGone) {
    dependents_[raw(d)].erase_if(isGone);
    flags(d) &= static_cast<std::uint16_t>(~kMark2);
  }
  for (KeyID k : gone) {
    for (KeyID r : dependents_[raw(k)].span()) {
      if (isGone(r) || (flags(r) & kMark2) != 0) continue;
      flags(r) |= kMark2;
      readersOfGone.push_back(r);
    }
  }
  for (KeyID r : readersOfGone) {
    const bool indexed = (flags(r) & kIndexed) != 0;
    deps_[raw(r)].erase_if([&](KeyID d) {
      if (!isGone(d)) return false;
      if (indexed) readPairs_.Erase(pairOf(r, d));
      return true;
    });
    flags(r) &= static_cast<std::uint16_t>(~kMark2);
  }

  // Queue, registration order and waiter lists keep the order of what stays.
  std::erase_if(order_, isGone);
  std::erase_if(pending_, isGone);
  ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(readyHead_));
  readyHead_ = 0;
  std::erase_if(ready_, isGone);
  std::erase_if(waitedOn_, [&](KeyID w) {
    if (isGone(w)) return true;
    auto& list = waiters_[raw(w)];
    list.erase_if(isGone);
    if (!list.empty()) return false;
    flags(w) &= static_cast<std::uint16_t>(~kWaitListed);
    return true;
  });

  for (KeyID k : gone) {
    const std::uint16_t f = flags(k);
    if ((f & kRegistered) != 0 && (f & kDone) == 0) --pendingCount_;
    if ((f & (kRegistered | kRead)) != 0) --known_;
    clearKey(k);
  }
}

}  // namespace osk::sched
