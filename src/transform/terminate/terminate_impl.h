#pragma once
// Internal to the terminate package (not interface): lookups shared by the oracle and the
// coverage rules, tolerant of handles and nodes that have no entry.
#include "ast/ast.h"
#include "transform/context_fwd.h"
#include "transform/intern/intern.h"

namespace osk::terminate {

// The stored record of i; nullptr for 0 and for a handle past the pool's end.
const intern::Value* entryOf(const intern::Pool& pool, intern::Index i);

// The type the context records for the node; 0 when none (or for an absent or unstamped node).
intern::Index recordedType(const transform::Context& ctx, const ast::Node* n);

// Calls f on each pattern of the arm: its pattern, then its alternatives, in order.
template <class F>
void eachPattern(const ast::Arm& arm, F&& f) {
  f(arm.Pattern);
  for (const ast::Pattern p : arm.Alts) f(p);
}

}  // namespace osk::terminate
