/*
 * Gives an intern test its own pool and arena, with short builders that intern a record and return
 * its handle. Types are built from the inside out: the primitive builders return handles, seq
 * turns a list of them into one sequence handle, and the record that needs the list holds that.
 * Equal input interns to the same handle, so tests call a builder again instead of keeping its
 * result.
 */
#pragma once
// A pool with the usual primitives and shorthand builders for the intern tests.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ast/ast.h"
#include "base/arena.h"
#include "base/error.h"
#include "common/fatal.h"
#include "transform/intern/intern.h"

namespace osk::intern::testing {

using osk::testing::FatalMessage;

class PoolTest : public ::testing::Test {
 public:
  Pool pool;
  Arena arena;

  Index prim(PrimKind k, std::string cname = "") {
    return pool.Intern(PrimitiveType{k, std::move(cname)});
  }
  Index i32() { return prim(PrimI32); }
  Index u8() { return prim(PrimU8); }
  Index boolT() { return prim(PrimBool); }
  Index charT() { return prim(PrimChar); }

  SeqIndex seq(std::vector<Index> items) { return pool.SeqIntern(items); }
  Index tuple(std::vector<Index> elems) { return pool.Intern(TupleType{seq(std::move(elems))}); }
  Index unit() { return pool.Intern(TupleType{}); }
  Index fn(std::vector<Index> params, Index ret) {
    return pool.Intern(FnType{seq(std::move(params)), ret});
  }
  Index ptr(Index elem, bool isConst) { return pool.Intern(PointerType{elem, isConst}); }
  Index intV(Index type, std::string lit) { return pool.Intern(IntValue{type, std::move(lit)}); }
  Index unionOf(std::vector<Index> members) {
    return pool.Intern(UnionType{seq(std::move(members))});
  }

  // Allocates a new node on each call, so two declarations of the same name are two identities;
  // keep the pointer to name the same type again.
  ast::ValueDecl* decl(std::string_view name) {
    auto* d = ast::NewNode<ast::ValueDecl>(arena);
    d->Name = name;
    return d;
  }
  static OriginKey declared(ast::ValueDecl* d) { return OriginKey{OriginDeclared, d}; }
  // The site is part of the key: the same callee and arguments at another site make another type.
  static OriginKey instance(ast::ValueDecl* callee, SeqIndex args, std::uint32_t site = 0) {
    return OriginKey{OriginInstance, nullptr, callee, args, site};
  }
  static OriginKey structural() { return OriginKey{OriginStructural}; }

  Index structOf(OriginKey o, std::vector<FieldEntry> fields = {}) {
    return pool.Intern(StructType{o, std::move(fields)});
  }
  Index enumOf(OriginKey o, std::vector<VariantEntry> variants = {}) {
    return pool.Intern(EnumType{o, std::move(variants)});
  }
  Index ifaceOf(OriginKey o, std::vector<MethodEntry> methods = {}) {
    return pool.Intern(InterfaceType{o, std::move(methods)});
  }
};

}  // namespace osk::intern::testing
