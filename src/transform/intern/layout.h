#pragma once
// The default size and alignment rules of interned types, and the layout predicates that the
// rules and the passes share. Every size and alignment is an unsigned 32-bit byte count.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "transform/intern/intern.h"

namespace osk::intern {

// The word layout of a target: the size of a pointer, iw and uw, and the alignment of every
// non-aggregate kind, to whose multiples arrays and unions are raised.
struct Layout {
  std::uint32_t PtrSize;
  std::uint32_t WordAlign;
};
inline constexpr Layout Layout32{4, 4};
inline constexpr Layout Layout64{8, 8};

// Layout64 for the 64-bit architectures ("x86-64", "arm64", "risc-v-64"), Layout32 for every
// other one.
Layout LayoutForArch(std::string_view arch);

// Why a type has no size. The checked queries fail with an error that wraps one of these.
inline const Error ErrSizeOverflow{"size does not fit in 32 bits"};
inline const Error ErrSelfContaining{"type contains itself by value"};
inline const Error ErrOpaqueNoSize{"opaque C type has no size"};
inline const Error ErrUnsizedArray{"array length is not a compile-time constant"};
inline const Error ErrLayoutTooDeep{"type nests too deeply to lay out"};

// Nesting depth of by-value members beyond which sizing gives up with ErrLayoutTooDeep.
inline constexpr int kMaxLayoutDepth = 512;

// The size of t, or why it has none: an opaque C type reached by value, a type that contains
// itself by value, an array whose length is unknown, a size past 32 bits or a nesting deeper
// than kMaxLayoutDepth. Handle 0 or out of range, here or inside a record, stays the pool's
// fatal error: it is a broken invariant, not a property of the type.
std::expected<std::uint32_t, Error> CheckedSizeOf(const Pool& pool, Index t, Layout layout);
// CheckedSizeOf for callers that have ruled the failures out: each one is a FatalError with
// the checked error's message ("intern: opaque C type FILE has no size", "intern: cannot
// size S: type contains itself by value", ...).
std::uint32_t SizeOf(const Pool& pool, Index t, Layout layout);
// SizeOf under Layout32.
std::uint32_t ByteSize(const Pool& pool, Index t);

// The alignment of t; WordAlign without a pool or for handle 0. Total: a type met again
// inside itself adds nothing, and no nesting depth is too deep.
std::uint32_t AlignOf(const Pool* pool, Index t, Layout layout);
inline std::uint32_t AlignOf(const Pool& pool, Index t, Layout layout) {
  return AlignOf(&pool, t, layout);
}

// True when t is or reaches an opaque C type by value: through struct and C-union fields,
// enum payloads, tuple elements, array and array-pointer elements.
bool ContainsOpaque(const Pool& pool, Index t);
// Appends the parts ContainsOpaque looks through in v (its fields, payloads or elements).
void OpaqueReachParts(const Pool& pool, const Value& v, std::vector<Index>& out);
// True for an enum whose every payload type compares bitwise: a primitive other than void,
// type and any, a pointer, a C pointer, or an enum without payloads.
bool EquatableEnum(const Pool& pool, Index t);
// True for a union of literal values of one kind: all integers, all strings or all bools.
bool SingletonUnion(const Pool& pool, const UnionType& u);
// True for a non-empty union whose members are all integer, string or bool values.
bool AllValueUnion(const Pool& pool, const UnionType& u);
// True when some variant carries a payload; false for no record.
bool EnumHasPayload(const EnumType* e);

// "intern: cannot size <t>: <reason>", wrapping reason; for the target rules built on these.
Error LayoutError(const Pool& pool, Index t, const Error& reason);

// The bookkeeping of one size query, shared by every set of sizing rules: sizes already
// computed (a type shared many times over is sized once), types being sized (one met again
// contains itself by value) and the nesting depth.
class SizeMemo {
 public:
  using Size = std::expected<std::uint64_t, Error>;
  explicit SizeMemo(const Pool& pool) : pool_(pool) {}

  // The finished size of t or the failure that stops it; nullopt means: size t now and hand
  // the result to Leave.
  std::optional<Size> Enter(Index t);
  Size Leave(Index t, Size r);
  // n as the size of t, or ErrSizeOverflow when it does not fit in 32 bits.
  Size Fits(Index t, std::uint64_t n) const;

 private:
  const Pool& pool_;
  int depth_ = 0;
  std::unordered_map<std::uint32_t, std::uint64_t> memo_;
};

}  // namespace osk::intern
