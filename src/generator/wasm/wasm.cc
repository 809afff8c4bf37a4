/*
 * Answers wasm32 layout queries, taking sizes from the checked LP64 computation under the Wasm32
 * rules and alignments from the default rules under Layout32.
 */
#include "generator/wasm/wasm.h"

#include "base/check.h"
#include "generator/layout/lp64/lp64.h"
#include "transform/intern/layout.h"

namespace osk::wasm {
namespace {

std::expected<std::uint32_t, Error> memberByteSize(const intern::Pool& pool, intern::Index t) {
  return lp64::CheckedTargetSize(pool, t, lp64::Wasm32);
}

}  // namespace

std::uint32_t Oracle::AlignOf(const intern::Pool& pool, intern::Index t) const {
  return intern::AlignOf(pool, t, intern::Layout32);
}

std::uint32_t Oracle::SizeOf(const intern::Pool& pool, intern::Index t) const {
  // The same computation as CheckedSizeOf, but an error goes to OrFatal instead of back to the
  // caller.
  return OrFatal(memberByteSize(pool, t));
}

std::expected<std::uint32_t, Error> Oracle::CheckedSizeOf(const intern::Pool& pool,
                                                          intern::Index t) const {
  return memberByteSize(pool, t);
}

}  // namespace osk::wasm
