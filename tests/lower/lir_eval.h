#pragma once
// Test support, not a product feature: a small evaluator of the lowered IR, so that tests check
// what a lowered program computes and not only its shape. It runs the functions of a context's
// LIR with integers of the target's widths that wrap, floats, bools, strings, type values,
// structs, tuples and arrays, enum variants, unions, slots, loops, blocks left by branches,
// deferred bodies, panics and recovery, direct calls between lowered functions and calls
// through function and closure values. Memory is a set of cells: a pointer is a cell (a slot, a
// global, a temporary) and a path of field and element positions below it, so addresses of
// slots, fields and elements, loads, stores and pointer steps within an array or a string run;
// the null pointer is the integer 0. A C function without a body and an intrinsic are effects:
// each call is recorded and gives the zero of its type. A payload read of a variant or union
// member the value does not hold is an error of the run: in memory it reads another layout.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace osk::transform {
struct Context;
}

namespace osk::lowertest {

// Runs the function `name` of ctx.LIR with arguments written as source literals ("5", "-3",
// "true", "2.5", "\"text\"" without escapes), each read at its parameter's type. The outcome as
// text: the result ("7", "true", "{1, 2}", "Red", "Circle(3)", "()"), or "panic: <reason>" when a
// panic leaves the function, followed by " [<global>=<value> ...]" for the globals the run wrote or
// addressed, by name, and by " calls: <name>(<args>) ..." for the effects in order; or "error:
// <what>" when the IR cannot be run (a branch to no enclosing label, a node it does not model, a
// step budget of two million nodes exhausted). Globals start out as the zero of their type: the
// initializers of top-level bindings are not part of the IR.
std::string Eval(const transform::Context& ctx, std::string_view name,
                 const std::vector<std::string>& args);

}  // namespace osk::lowertest
