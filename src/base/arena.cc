#include "base/arena.h"

namespace osk {

void* Arena::Allocate(std::size_t size, std::size_t align) {
  std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(cur_) % align) % align;
  if (cur_ == nullptr || pad + size > left_) {
    // Large requests get a block of their own so the current block keeps its slack.
    const std::size_t want = size + align;
    if (want > kBlock / 4) {
      blocks_.emplace_back(new std::byte[want]);
      std::byte* p = blocks_.back().get();
      p += (align - reinterpret_cast<std::uintptr_t>(p) % align) % align;
      used_ += size;
      return p;
    }
    blocks_.emplace_back(new std::byte[kBlock]);
    cur_ = blocks_.back().get();
    left_ = kBlock;
    pad = (align - reinterpret_cast<std::uintptr_t>(cur_) % align) % align;
  }
  std::byte* p = cur_ + pad;
  cur_ = p + size;
  left_ -= pad + size;
  used_ += size;
  return p;
}

std::string_view Arena::Str(std::string_view s) {
  if (s.empty()) return {};
  char* p = static_cast<char*>(Allocate(s.size(), 1));
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

}  // namespace osk
