#pragma once
// An open-addressing set of pointers: no allocation per element, for visited-sets over big trees.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace osk {

class PtrSet {
 public:
  // True when p was not yet in the set (and is now).
  bool Insert(const void* p);
  bool Contains(const void* p) const;
  std::size_t Size() const { return size_; }

 private:
  std::size_t slot(const void* p) const {
    const auto h =
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 32) & (slots_.size() - 1);
  }
  void grow();
  std::vector<const void*> slots_;
  std::size_t size_ = 0;
};

}  // namespace osk
