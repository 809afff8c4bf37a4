#pragma once
// The intern pool: the hash-consed store of every type and compile-time value of one
// compilation. Structurally equal records get one handle, so type equality is handle equality.
// Types and values share one handle space; ordered lists of handles are interned as sequences.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ast/ast.h"

namespace osk::intern {

// 1-based position of a record in the pool; 0 names no entry.
enum class Index : std::uint32_t {};
// 1-based position of an interned sequence of handles; 0 is the empty sequence.
enum class SeqIndex : std::uint32_t {};

inline constexpr Index IndexUnresolved{0};

enum PrimKind : std::uint8_t {
  PrimI8 = 1,
  PrimI16 = 2,
  PrimI32 = 3,
  PrimI64 = 4,
  PrimIW = 5,
  PrimU8 = 6,
  PrimU16 = 7,
  PrimU32 = 8,
  PrimU64 = 9,
  PrimUW = 10,
  PrimF32 = 11,
  PrimF64 = 12,
  PrimBool = 13,
  PrimChar = 14,
  PrimVoid = 15,
  PrimType = 16,
  PrimAny = 17,
  PrimError = 18,
};

enum OriginMode : std::uint8_t {
  OriginDeclared = 0,
  OriginInstance = 1,
  OriginStructural = 2,
};

// A struct or C-union field.
struct FieldEntry {
  std::string Name;
  bool Public = false;
  Index Type{};
};

// An enum variant; Payload is empty for a variant without payload.
struct VariantEntry {
  std::string Name;
  std::vector<Index> Payload;
};

// An interface method; Type is a FnType.
struct MethodEntry {
  std::string Name;
  Index Type{};
};

// The identity of a struct, enum or interface type.
struct OriginKey {
  OriginMode Mode = OriginDeclared;
  ast::ValueDecl* DeclSite = nullptr;  // the declaring declaration of a declared type
  ast::ValueDecl* Callee = nullptr;    // the generic declaration of an instance
  SeqIndex Args{};                     // the instance's arguments (types and values)
  std::uint32_t Site = 0;              // start offset of the type expression inside the generic
  bool Structural = false;             // informational only: no rule of the pool reads it
  // A structural C struct whose fields reach it again: identified by its declaration, as its
  // fields cannot be known before it is (they are written after interning).
  const ast::CStructDecl* CDecl = nullptr;
};

// Types.
struct PrimitiveType {
  PrimKind Kind = PrimI8;
  std::string CName;  // C type name in the C namespace; part of the identity
};
struct PointerType {
  Index Elem{};
  bool Const = false;
};
struct CPointerType {
  Index Elem{};
};
struct ArrayPointerType {
  Index Elem{};
  bool Const = false;
};
struct ArrayType {
  std::int64_t Len = 0;  // -1 when the length is not a compile-time constant
  Index Elem{};
  ast::Expr LenExpr;  // part of the identity, by node object
};
struct TupleType {
  SeqIndex Elems{};
};
struct FnType {
  SeqIndex Params{};
  Index Ret{};
};
struct ClosureType {
  Index Sig{};
  Index Env{};  // 0 without an environment
};
struct StructType {
  OriginKey Origin;
  std::vector<FieldEntry> Fields;
};
struct EnumType {
  OriginKey Origin;
  std::vector<VariantEntry> Variants;
};
struct InterfaceType {
  OriginKey Origin;
  std::vector<MethodEntry> Methods;
};
struct UnionType {
  SeqIndex Members{};
};
struct COpaqueType {
  std::string Name;
};
struct CUnionType {
  std::vector<FieldEntry> Fields;
  // One whose fields reach it again: identified by its declaration, as for a C struct.
  const ast::CUnionDecl* CDecl = nullptr;
};

// Values.
struct IntValue {
  Index Type{};
  std::string Lit;  // compared as text: 16 and 0x10 are two values
};
struct FloatValue {
  Index Type{};
  std::string Lit;
};
struct BoolValue {
  bool V = false;
};
struct StringValue {
  std::string V;
};
struct FnValue {
  ast::ValueDecl* Decl = nullptr;
};
struct SeqValue {
  SeqIndex Elements{};
};
struct ClosureValue {
  ast::ArrowExpr* Arrow = nullptr;
  SeqIndex Env{};
  SeqIndex Knowns{};
};
struct StructValue {
  Index Type{};
  SeqIndex Fields{};
};
struct EnumValue {
  Index Type{};
  std::int64_t Variant = 0;
  SeqIndex Payload{};
};

// The kind of a record, in the order of the alternatives of Value; None is no record.
enum class ValueKind : std::uint8_t {
  None,
  PrimitiveType,
  PointerType,
  CPointerType,
  ArrayPointerType,
  ArrayType,
  TupleType,
  FnType,
  ClosureType,
  StructType,
  EnumType,
  InterfaceType,
  UnionType,
  COpaqueType,
  CUnionType,
  IntValue,
  FloatValue,
  BoolValue,
  StringValue,
  FnValue,
  SeqValue,
  ClosureValue,
  StructValue,
  EnumValue,
};

template <class T, class V>
struct isAlternative : std::false_type {};
template <class T, class... Ts>
struct isAlternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {
};

// One record of any kind. A default-constructed Value holds no record.
class Value {
 public:
  using Rep =
      std::variant<std::monostate, PrimitiveType, PointerType, CPointerType, ArrayPointerType,
                   ArrayType, TupleType, FnType, ClosureType, StructType, EnumType, InterfaceType,
                   UnionType, COpaqueType, CUnionType, IntValue, FloatValue, BoolValue, StringValue,
                   FnValue, SeqValue, ClosureValue, StructValue, EnumValue>;

  Value() = default;
  // Any record converts implicitly: pool.Intern(PointerType{elem, true}).
  template <class T>
  requires isAlternative<std::remove_cvref_t<T>, Rep>::value Value(T&& record)
      : rep_(std::forward<T>(record)) {}

  ValueKind Kind() const { return static_cast<ValueKind>(rep_.index()); }
  explicit operator bool() const { return rep_.index() != 0; }

  // The record as kind T, or nullptr when it is of another kind.
  template <class T>
  const T* As() const {
    return std::get_if<T>(&rep_);
  }
  template <class T>
  bool Is() const {
    return std::holds_alternative<T>(rep_);
  }
  const Rep& Variant() const { return rep_; }

  // Picks the bucket: equal records hash alike. Node references enter by address.
  std::uint64_t StructuralHash() const;

 private:
  friend class Pool;
  // A record made in place from its fields, for the pool.
  template <class T, class... Args>
  explicit Value(std::in_place_type_t<T> kind, Args&&... args)
      : rep_(kind, std::forward<Args>(args)...) {}

  Rep rep_;
};

class Pool {
 public:
  Pool();
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The handle of the stored record equal to `v`, else `v` is stored under a new handle.
  // The first record interned for an identity stays the stored one.
  Index Intern(Value v);
  // Intern(IntValue{type, n's decimal digits}) without making the record when it is stored
  // already: the interpreter's integers take this path on every operation.
  Index InternInt(Index type, std::int64_t n);
  // The number an integer record's text reads as (any literal form, as a signed 64-bit
  // number); nullopt for a text that does not read so and for records of other kinds. Read
  // once per record.
  std::optional<std::int64_t> IntNumber(Index i) const;
  // The stored record; it stays at its address while the pool grows.
  const Value& Get(Index i) const;
  // The number of stored records: the highest valid Index.
  std::uint32_t Len() const;
  // The bytes the stored records and sequences take (their text and member lists aside); it
  // only grows.
  std::size_t HeldBytes() const;

  // The handle of the stored sequence with the same items in order, else a copy is stored.
  // The empty sequence is 0, so there is one empty tuple, one empty union, one unit type.
  SeqIndex SeqIntern(std::span<const Index> items);
  SeqIndex SeqIntern(std::initializer_list<Index> items) {
    return SeqIntern(std::span<const Index>(items.begin(), items.size()));
  }
  // The stored items (stable while the pool grows); 0 gives the empty list.
  std::span<const Index> SeqGet(SeqIndex s) const;

  // The well-known Optional, Result and Array declarations, read by FormatSugar.
  void SetSugarCallees(ast::ValueDecl* optional, ast::ValueDecl* result, ast::ValueDecl* array);
  ast::ValueDecl* SugarOptional() const { return sugarOptional_; }
  ast::ValueDecl* SugarResult() const { return sugarResult_; }
  ast::ValueDecl* SugarArray() const { return sugarArray_; }

  // The member list of a declared or instance type (or of a C struct or C union identified by
  // its declaration), for its creator to complete after interning (members take part in neither
  // hash nor equality of those). Any other entry is a fatal error: structural members are the
  // record's identity.
  std::vector<FieldEntry>& MutableFields(Index i);
  std::vector<VariantEntry>& MutableVariants(Index i);
  std::vector<MethodEntry>& MutableMethods(Index i);

 private:
  struct Impl;
  Value& getMutable(Index i);
  std::unique_ptr<Impl> impl_;
  ast::ValueDecl* sugarOptional_ = nullptr;
  ast::ValueDecl* sugarResult_ = nullptr;
  ast::ValueDecl* sugarArray_ = nullptr;
};

// An empty pool.
std::unique_ptr<Pool> New();

// The interned union without members.
Index EmptyUnion(Pool& pool);
// True for the union without members.
bool IsEmptyUnion(const Pool& pool, Index i);
// The name of a C struct or C union identified by its declaration; empty for any other value.
std::string_view CDeclName(const Value& v);

// The 64-bit pattern of an integer constant. An integer or char `hint` decides signedness,
// otherwise the value's own type does. nullopt when the literal does not parse.
std::optional<std::uint64_t> IntBits(const Pool& pool, const IntValue& value, Index hint);

// Printing in source syntax: Format for messages, FormatSugar (with ?T, E!T, [N]T and no unit
// return type) for editor features. Both print 0 as "<unresolved>".
std::string Format(const Pool& pool, Index i);
std::string FormatSugar(const Pool& pool, Index i);

// True for void (of any C name) and the unit tuple; false for 0 and a missing pool.
bool IsNoValue(const Pool* pool, Index i);
// True for the unit tuple only.
bool IsUnit(const Pool* pool, Index i);
// The source name of a primitive kind; "<invalid>" for any other number.
std::string_view PrimName(PrimKind k);

}  // namespace osk::intern
