#pragma once
// The solver in the pass tests: the answers that fixtures and tests read back from the analyzer
// the "solver" pass leaves in the context's SolverHandle. Fixtures run that pass by default (it
// is the last of the table in passes.cc).
//
// Reading answers back in a fixture: a marker line whose text starts with one of these words
// asks for the solver's answer about the node its caret covers, in the empty environment:
//   //    ^~~ type: i32        the expression's type
//   //    ^~~ value: 3         its compile-time value
//   //    ^~~ resolved: *con u8   the type that this type syntax denotes
//   //    ^~~ node: Point      the node type the write-back stamped into the context
// The caret covers the node's span exactly ("//@<column>+<length>" where a caret cannot show
// it); of several nodes with that span the outermost is meant. The harness renders the marker
// again with the actual answer, printed with the intern pool's Format (values that Format does
// not print: a float's literal text, a sequence as [a, b], an enum value as Type.Variant(payload),
// a closure as <closure>): "<none>" when the solver has no answer (never asked, failed or still
// pending), "<no node>" when no expression has that span, "<not solved>" when the run stopped
// before the solver. Diagnostics of the run render as the usual markers.
#include <string>
#include <string_view>

#include "ast/ast.h"
#include "token/token.h"

namespace osk::transform {
struct Context;
}

namespace osk::testsupport {

struct Outcome;

// What a marker asks of the solver.
enum class SolverQuery { Type, Value, Resolved, Node };

// The marker word of a query ("type", "value", "resolved", "node"), and back (false for another
// word).
std::string_view QueryWord(SolverQuery q);
bool ParseQueryWord(std::string_view word, SolverQuery& q);

// The answer about the outermost expression of file whose span is span, as a marker shows it.
std::string SolverAnswer(const transform::Context& ctx, ast::File* file, token::Span span,
                         SolverQuery q);

// The same for the first occurrence of snippet in the source of the loaded file with key path
// file ("main.osk"); "<no snippet>" when the text does not occur.
std::string TypeOf(const Outcome& o, std::string_view file, std::string_view snippet);
std::string ValueOf(const Outcome& o, std::string_view file, std::string_view snippet);
std::string ResolvedOf(const Outcome& o, std::string_view file, std::string_view snippet);
std::string NodeTypeOf(const Outcome& o, std::string_view file, std::string_view snippet);

}  // namespace osk::testsupport
