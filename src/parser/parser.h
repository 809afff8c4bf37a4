#pragma once
// The recursive-descent parser: one file's text to its syntax tree and syntax diagnostics.
// Parsing never fails: text that does not parse becomes Bad* nodes plus diagnostics. Each thread
// keeps the parser's working buffers (token list, lookahead flags) from one parse to the next;
// only the tree's arena belongs to the caller.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.h"
#include "base/arena.h"
#include "token/token.h"

namespace osk::parser {

// One syntax (or lexical) problem.
struct Diagnostic {
  token::Span Span;
  std::string Message;
};

struct Result {
  std::unique_ptr<osk::Arena> Arena;
  ast::File* File = nullptr;
  // Lexical diagnostics first, then syntax diagnostics in the order recorded.
  std::vector<Diagnostic> Diagnostics;
};

// No tree that Parse builds is taller than this many nodes from root to leaf, whatever the text:
// every later pass walks trees recursively, and the analysis stack (base/thread.h) is sized for
// this height. Deeper text gets "nesting too deep".
inline constexpr int kMaxTreeHeight = 2640;

// The longest text Parse takes: node spans keep 32-bit offsets. Longer text throws FatalError.
inline constexpr std::size_t kMaxText = 0x7FFFFFFF;

// Parses `src` into a tree that owns its own arena.
Result Parse(std::string_view src);

// Parses `src` into `arena` (the text is copied there; every string of the tree views arena
// memory) and appends the diagnostics to `diags`.
ast::File* Parse(osk::Arena& arena, std::string_view src, std::vector<Diagnostic>& diags);

// As above, but the tree views `src` itself instead of a copy: `src` must stay, unchanged and at
// the same address, as long as the tree.
ast::File* ParseInPlace(osk::Arena& arena, std::string_view src, std::vector<Diagnostic>& diags);

// Literal unquoting. Lenient: an escape that is not understood is kept as written.

// The value of a String lexeme; an unterminated lexeme is returned unchanged.
std::string UnquoteString(std::string_view lexeme);
// The value of the text between a literal's delimiters; `tmpl` selects the template flavour,
// in which \$ yields $.
std::string UnquoteInner(std::string_view text, bool tmpl);
// The code point of a Char lexeme (0 for '' and malformed lexemes).
std::int32_t UnquoteChar(std::string_view lexeme);

struct Escape {
  std::uint32_t Value = 0;
  std::size_t Length = 0;  // bytes consumed; 0 when the text does not begin with a valid escape
};
// A \xHH escape at the start of `text`.
Escape HexEscape(std::string_view text);
// A \u{H...} escape (one to six hex digits, a Unicode scalar value) at the start of `text`.
Escape UnicodeEscape(std::string_view text);

}  // namespace osk::parser
