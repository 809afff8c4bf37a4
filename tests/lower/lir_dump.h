#pragma once
// Test support: the IR rendered as indented text, one node per line, for golden shapes and for
// failure messages. A line is the kind, its fields other than nodes as Name=value (labels L<n>,
// slots s<n>, constants and types printed by intern::Format; false flags, empty names and
// label 0 left out), then ": <type>" unless the node is of the unit type; children follow,
// indented, in walk order; a switch arm shows as "arm <values>" above its body.
#include <string>

namespace osk::intern {
class Pool;
}
namespace osk::lir {
struct Node;
struct Fn;
}  // namespace osk::lir

namespace osk::lowertest {

// The tree under n.
std::string Dump(const lir::Node* n, const intern::Pool& pool);
// The head line "fn <name>(<params>) <result>", the slots, then the body.
std::string DumpFn(const lir::Fn& fn, const intern::Pool& pool);

}  // namespace osk::lowertest
