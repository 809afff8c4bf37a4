#pragma once
// The structural invariants every producer of the IR keeps and every consumer may rely on,
// checked on one function: every branch names an enclosing block or loop, labels are unique, no
// node has two parents, slots and parameters are in range, statement nodes carry the unit type,
// present children where a kind requires them, recover handlers only inside deferred bodies.
// For tests and fuzzing; it reports and never throws, and walks with a heap stack.
#include <string>
#include <vector>

namespace osk::intern {
class Pool;
}

namespace osk::lir {

struct Fn;

// What is broken in fn, one line per problem ("main: Br to label 4, which no enclosing block or
// loop carries"), at most the first few; empty when the function is sound. The pool tells the
// unit type.
std::vector<std::string> Verify(const Fn& fn, const intern::Pool& pool);

}  // namespace osk::lir
