#pragma once
// Semantic tokens: the names of one document coloured by what the analysis says they denote (a
// type, a function, a parameter, a variable, a field or an enum variant), in the protocol's
// relative five-integer form. Only whole documents. Reads the analysed program; never fails: a
// document without a program or text gets no tokens.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/protocol.h"

namespace osk::ast {
struct File;
}

namespace osk::transform {
struct Context;
}

namespace osk::lsp {

struct Compiled;

// The legend announced at "initialize", by index; no modifiers.
enum TokenType : std::uint32_t {
  TokType = 0,
  TokFunction = 1,
  TokParameter = 2,
  TokVariable = 3,
  TokProperty = 4,
  TokEnumMember = 5,
};

// One token before encoding, in UTF-16 units on one line.
struct SemTok {
  std::uint32_t Line = 0;    // 0-based
  std::uint32_t Col = 0;     // 0-based
  std::uint32_t Length = 0;  // at least 1
  TokenType Type = TokType;
  friend bool operator==(const SemTok&, const SemTok&) = default;
};

// The tokens of one file of the context, whose text is `text`, sorted by line then column.
std::vector<SemTok> FileTokens(const transform::Context& ctx, ast::File* file,
                               std::string_view text);

// Five integers per token: line and column relative to the previous token (the column only on
// the same line), length, type and no modifiers.
std::vector<std::uint32_t> EncodeTokens(const std::vector<SemTok>& toks);

// The answer to "textDocument/semanticTokens/full" for the document of the compiled program.
lsp::SemanticTokens SemanticTokensOf(const Compiled& c, const std::string& uri, const Docs& docs);

}  // namespace osk::lsp
