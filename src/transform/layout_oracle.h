#pragma once
// The size and alignment rules of one target, installed in the context by the driver.
#include <cstdint>
#include <expected>

#include "base/error.h"

namespace osk::intern {
class Pool;
enum class Index : std::uint32_t;
}  // namespace osk::intern

namespace osk::transform {

class LayoutOracle {
 public:
  virtual ~LayoutOracle() = default;
  virtual std::uint32_t AlignOf(const intern::Pool& pool, intern::Index t) const = 0;
  // A FatalError for a type that has no size; ask CheckedSizeOf first where that can happen.
  virtual std::uint32_t SizeOf(const intern::Pool& pool, intern::Index t) const = 0;
  // The size, or why there is none (an error wrapping one of the intern layout reasons:
  // opaque, self-containing, unknown array length, past 32 bits, too deep). Rules that
  // cannot fail need not override it.
  virtual std::expected<std::uint32_t, Error> CheckedSizeOf(const intern::Pool& pool,
                                                            intern::Index t) const {
    return SizeOf(pool, t);
  }
};

}  // namespace osk::transform
