// Recursive value types: structs and enums that contain themselves by value (they have no
// finite size), and their report, once per type for the analyzer's life.
#include <vector>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

bool Analyzer::valueReaches(Index t, Index target, std::unordered_set<Index>& seen) {
  // A walk on a stack of our own: types may nest as deep as the program makes them.
  std::vector<Index> work{t};
  const intern::Pool& pool = ctx->Pool;
  while (!work.empty()) {
    const Index cur = work.back();
    work.pop_back();
    if (cur == target) return true;
    if (cur == Index{} || !seen.insert(cur).second) continue;
    const intern::Value& v = pool.Get(cur);
    const auto push = [&](std::span<const Index> parts) {
      work.insert(work.end(), parts.begin(), parts.end());
    };
    if (const auto* a = v.As<intern::ArrayType>()) {
      work.push_back(a->Elem);  // whatever the length
    } else if (const auto* u = v.As<intern::UnionType>()) {
      push(pool.SeqGet(u->Members));
    } else if (const auto* s = v.As<intern::StructType>()) {
      for (const auto& f : s->Fields) work.push_back(f.Type);
    } else if (const auto* cu = v.As<intern::CUnionType>()) {
      for (const auto& f : cu->Fields) work.push_back(f.Type);
    } else if (const auto* c = v.As<intern::ClosureType>()) {
      work.push_back(c->Env);
    } else if (const auto* e = v.As<intern::EnumType>()) {
      for (const auto& var : e->Variants) push(var.Payload);
    } else if (const auto* tt = v.As<intern::TupleType>()) {
      push(pool.SeqGet(tt->Elems));
    }
    // Pointers, array pointers, C pointers, function types, interfaces, primitives and values
    // hold nothing by value.
  }
  return false;
}

bool Analyzer::hasValueCycle(Index t) {
  if (t == Index{}) return false;
  const intern::Value& v = ctx->Pool.Get(t);
  std::vector<Index> members;
  if (const auto* s = v.As<intern::StructType>()) {
    for (const auto& f : s->Fields) members.push_back(f.Type);
  } else if (const auto* e = v.As<intern::EnumType>()) {
    for (const auto& var : e->Variants)
      members.insert(members.end(), var.Payload.begin(), var.Payload.end());
  }
  for (const Index m : members) {
    std::unordered_set<Index> seen;
    if (valueReaches(m, t, seen)) return true;
  }
  return false;
}

void Analyzer::emitRecursiveValueType(Index t, token::Span span, const ast::Node* at) {
  if (!emittedRecursiveType.insert(t).second) return;
  transform::RecursiveValueType d(transform::DiagBase{span}, typeSourceName(t));
  if (at != nullptr) {
    ctx->DiagAt(at, std::move(d));
    return;
  }
  // The file of the type's declaration, whose field or payload syntax the span points at.
  if (const auto note = transform::TypeDeclNote(ctx, t, ""); note && note->File != nullptr) {
    d.file = note->File;
  }
  ctx->Diag(std::move(d));
}

// not built yet
void Analyzer::checkRecursiveValueTypes() {}
// not built yet
void Analyzer::checkClosureSelfCapture() {}

}  // namespace osk::solver
