#pragma once
// The LP64 layout rules of x86-64 and arm64: two-word interfaces, array pointers and range and
// slice records, tag-and-payload enums, tagged unions, and function values as wide as the
// largest closure environment of their signature. Kinds they do not treat take the default
// rules under Layout64. The wasm32 rules are these same rules with 32-bit words and without
// the LP64-only shapes, so both are built here.
#include <cstdint>
#include <expected>

#include "base/error.h"
#include "transform/intern/intern.h"
#include "transform/intern/layout.h"
#include "transform/layout_oracle.h"

namespace osk::lp64 {

// One family of target rules: the word layout, and whether the LP64-only shapes apply (the
// 24-byte start/end/inclusive record, 16-byte ptr/len and start/end pairs, array pointers
// and interfaces).
struct Rules {
  intern::Layout Words;
  bool WideShapes;
};
inline constexpr Rules LP64{intern::Layout64, true};
inline constexpr Rules Wasm32{intern::Layout32, false};

// The size of t under `rules`, or why it has none (the reasons of intern::CheckedSizeOf).
std::expected<std::uint32_t, Error> CheckedTargetSize(const intern::Pool& pool, intern::Index t,
                                                      Rules rules);

// The LP64 size of t; a FatalError with the checked error's message when it has none.
std::uint32_t FieldByteSize(const intern::Pool& pool, intern::Index t);
std::expected<std::uint32_t, Error> CheckedFieldByteSize(const intern::Pool& pool, intern::Index t);

// An array pointer, or a struct whose fields are exactly "ptr", "len" or "start", "end".
bool IsWideSpecialPair(const intern::Pool& pool, intern::Index t);

// The LP64 size of a function value: for a closure type a word plus its environment; for a
// function type a word plus the largest environment of the closure types of that signature
// now in the pool whose environment does not reach the function type itself; a word for
// handle 0 and for every other kind.
std::uint32_t FnValuePayloadBytes(const intern::Pool& pool, intern::Index t);

// True when t reaches the function type f by value: through unions, tuples, enum payloads,
// array elements and struct fields, a function type through the environments of its closure
// types, a closure type through its signature and environment.
bool EnvReachesSig(const intern::Pool& pool, intern::Index t, intern::Index f);

// The LP64 oracle: sizes by FieldByteSize, alignments by the default rules under Layout64.
class Oracle : public transform::LayoutOracle {
 public:
  std::uint32_t AlignOf(const intern::Pool& pool, intern::Index t) const override;
  std::uint32_t SizeOf(const intern::Pool& pool, intern::Index t) const override;
  std::expected<std::uint32_t, Error> CheckedSizeOf(const intern::Pool& pool,
                                                    intern::Index t) const override;
};

}  // namespace osk::lp64
