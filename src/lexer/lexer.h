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

}  // namespace osk::lexer
