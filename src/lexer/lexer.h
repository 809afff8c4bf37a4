#pragma once
// The lexer: one file's text to its complete token list (trivia included) and the
// lexical diagnostics. It never fails: malformed text still yields tokens.
#include <string>
#include <string_view>
#include <vector>

#include "token/token.h"

namespace osk::lexer {

// One lexical problem, over the span of the token that carries it.
struct Diagnostic {
  token::Span Span;
  std::string Message;
};

struct Result {
  // In text order, gap-free, covering the text exactly; the last one is Eof.
  token::TokenList Tokens;
  // In the order found, which is text order.
  std::vector<Diagnostic> Diagnostics;
};

// Lexes `src`. The tokens read their lexemes from `src`, which must outlive them.
Result Lex(std::string_view src);
// The same into `out`, replacing what it held but keeping its capacity, so that lexing text
// after text of similar size allocates nothing.
void Lex(std::string_view src, Result& out);

// A doc-comment line (`///...`).
struct DocLine {
  token::Span Span;
  // Only white space and line feeds stand between the doc line before it and this one.
  bool Continues = false;
};

// What the parser reads of a text, in the same one pass: into `out` only the significant tokens
// (neither trivia nor ';'), EOF last, so its list has gaps where the others were; a token is
// Marked when a line feed or ';' stands between the token before it and it. `docLines` gets the
// doc-comment lines in order. The diagnostics are Lex's. The buffers are replaced, keeping their
// capacity.
void LexSignificant(std::string_view src, Result& out, std::vector<DocLine>& docLines);

}  // namespace osk::lexer
