#pragma once
// Protocol positions (0-based line, character in UTF-16 code units) against the byte offsets
// that spans and line maps use. Lines split on '\n' only; a byte that is no valid UTF-8 counts
// as one character of one unit. Pure functions: out-of-range input is clamped, never rejected.
#include <cstdint>
#include <string_view>

#include "lsp/protocol.h"
#include "token/token.h"

namespace osk::lsp {

// The byte offset of (line, character) in text: never past that line's end or the text's end;
// a character inside a surrogate pair moves past the whole code point.
std::int64_t OffsetAt(std::string_view text, std::int64_t line, std::int64_t character);

// The length of text in UTF-16 code units.
std::int64_t UTF16Len(std::string_view text);

// The UTF-16 units of the offset's line from its start up to the offset (at most the line).
std::int64_t UTF16Column(const token::LineMap& lines, std::int64_t offset);

Position LSPPosition(const token::LineMap& lines, std::int64_t offset);
Range LSPRange(const token::LineMap& lines, token::Span span);

}  // namespace osk::lsp
