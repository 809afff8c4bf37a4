/*
 * Converts between byte offsets and UTF-16 positions by decoding the text before the wanted point,
 * with no state kept between calls.
 */
#include "lsp/positions.h"

#include <algorithm>

#include "base/utf8.h"

namespace osk::lsp {

std::int64_t OffsetAt(std::string_view text, std::int64_t line, std::int64_t character) {
  const auto size = static_cast<std::int64_t>(text.size());
  std::int64_t off = 0;
  for (std::int64_t i = 0; i < line; ++i) {
    const std::size_t nl = text.find('\n', static_cast<std::size_t>(off));
    if (nl == std::string_view::npos) return size;
    off = static_cast<std::int64_t>(nl) + 1;
  }
  std::int64_t units = 0;
  while (off < size && text[static_cast<std::size_t>(off)] != '\n' && units < character) {
    const utf8::Decoded d = utf8::Decode(text, static_cast<std::size_t>(off));
    // Code points above U+FFFF take a surrogate pair. With "a", such a code point and "b",
    // character 2 falls inside the pair: the count goes from 1 to 3 and the offset from 1 to 5,
    // just before "b".
    units += d.rune > 0xFFFF ? 2 : 1;
    off += static_cast<std::int64_t>(d.size);
  }
  return off;
}

std::int64_t UTF16Len(std::string_view text) {
  return static_cast<std::int64_t>(utf8::UTF16Length(text));
}

std::int64_t UTF16Column(const token::LineMap& lines, std::int64_t offset) {
  const std::string_view line = lines.LineText(offset);
  const std::int64_t col = lines.Position(offset).Column;
  const std::int64_t n =
      std::clamp<std::int64_t>(col - 1, 0, static_cast<std::int64_t>(line.size()));
  return UTF16Len(line.substr(0, static_cast<std::size_t>(n)));
}

Position LSPPosition(const token::LineMap& lines, std::int64_t offset) {
  return Position{lines.Position(offset).Line - 1, UTF16Column(lines, offset)};
}

Range LSPRange(const token::LineMap& lines, token::Span span) {
  return Range{LSPPosition(lines, span.Start), LSPPosition(lines, span.End)};
}

}  // namespace osk::lsp
