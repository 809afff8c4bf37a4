/*
 * Hashes pointers into one array whose size is a power of two, stepping to the next slot on a
 * clash; nullptr marks a free slot.
 */
#include "base/ptr_set.h"

namespace osk {

bool PtrSet::Insert(const void* p) {
  // Half the slots stay free, so a probe ends: with 32 of 64 used, the next insert doubles first.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  for (std::size_t i = slot(p);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == p) return false;
    if (slots_[i] == nullptr) {
      slots_[i] = p;
      ++size_;
      return true;
    }
  }
}

bool PtrSet::Contains(const void* p) const {
  if (slots_.empty()) return false;
  for (std::size_t i = slot(p);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i] == p) return true;
    if (slots_[i] == nullptr) return false;
  }
}

void PtrSet::grow() {
  std::vector<const void*> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, nullptr);
  size_ = 0;
  for (const void* p : old) {
    if (p != nullptr) Insert(p);
  }
}

}  // namespace osk
