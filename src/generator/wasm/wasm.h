#pragma once
// The wasm32 layout rules, also used by every 32-bit target: the LP64 rules with 32-bit words
// and without the LP64-only shapes, so an interface or an array pointer is its default size.
#include <cstdint>
#include <expected>

#include "base/error.h"
#include "transform/intern/intern.h"
#include "transform/layout_oracle.h"

namespace osk::wasm {

// Sizes by the wasm32 rules, alignments by the default rules under Layout32.
class Oracle final : public transform::LayoutOracle {
 public:
  std::uint32_t AlignOf(const intern::Pool& pool, intern::Index t) const override;
  std::uint32_t SizeOf(const intern::Pool& pool, intern::Index t) const override;
  std::expected<std::uint32_t, Error> CheckedSizeOf(const intern::Pool& pool,
                                                    intern::Index t) const override;
};

}  // namespace osk::wasm
