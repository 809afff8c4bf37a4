#pragma once
// Type builders for the layout tests of the default rules and of the target oracles.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "transform/intern/fixture.h"
#include "transform/intern/intern.h"

namespace osk::intern::testing {

class LayoutTest : public PoolTest {
 public:
  Index i8() { return prim(PrimI8); }
  Index i16() { return prim(PrimI16); }
  Index i64() { return prim(PrimI64); }
  Index iw() { return prim(PrimIW); }
  Index f64() { return prim(PrimF64); }
  Index voidT() { return prim(PrimVoid); }

  static FieldEntry f(std::string name, Index t) { return FieldEntry{std::move(name), false, t}; }
  static VariantEntry v(std::string name, std::vector<Index> payload = {}) {
    return VariantEntry{std::move(name), std::move(payload)};
  }

  Index arr(std::int64_t len, Index elem) { return pool.Intern(ArrayType{len, elem}); }
  Index arrPtr(Index elem) { return pool.Intern(ArrayPointerType{elem, true}); }
  Index strct(std::vector<FieldEntry> fields) { return structOf(structural(), std::move(fields)); }
  Index enm(std::vector<VariantEntry> variants) {
    return enumOf(structural(), std::move(variants));
  }
  Index iface() { return ifaceOf(structural()); }
  Index cunion(std::vector<FieldEntry> fields) {
    return pool.Intern(CUnionType{std::move(fields)});
  }
  Index opaque(std::string name) { return pool.Intern(COpaqueType{std::move(name)}); }
  Index closure(Index sig, Index env) { return pool.Intern(ClosureType{sig, env}); }
  Index strV(std::string s) { return pool.Intern(StringValue{std::move(s)}); }
  Index boolV(bool b) { return pool.Intern(BoolValue{b}); }

  // A declared struct whose fields are filled after interning, so they may name it.
  Index declaredStruct(std::string_view name) { return structOf(declared(decl(name))); }
  void complete(Index s, std::vector<FieldEntry> fields) {
    pool.MutableFields(s) = std::move(fields);
  }
  Index declaredEnum(std::string_view name) { return enumOf(declared(decl(name))); }

  // The well-known Optional instantiated at t: None, Some(t).
  Index optional(Index t) {
    if (optionalDecl_ == nullptr) optionalDecl_ = decl("Optional");
    return enumOf(instance(optionalDecl_, seq({t})), {v("None"), v("Some", {t})});
  }

  // `depth` tuples, each holding the next, around `inner`.
  Index nestedTuples(int depth, Index inner) {
    Index t = inner;
    for (int i = 0; i < depth; ++i) t = tuple({t});
    return t;
  }

  // A DAG of pair tuples `levels` high over the unit: tiny in the pool, 2^levels paths.
  Index sharedPairs(int levels) {
    Index t = unit();
    for (int i = 0; i < levels; ++i) t = tuple({t, t});
    return t;
  }

 private:
  ast::ValueDecl* optionalDecl_ = nullptr;
};

}  // namespace osk::intern::testing
