#pragma once
// Minimal UTF-8 decoding with the usual replacement rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace osk::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Decoded {
  char32_t rune;  // kRuneError with size 1 for an invalid or truncated encoding
  std::size_t size;
};

// Decodes one character at s[pos]; pos must be < s.size(). Overlong forms, surrogates
// and values above U+10FFFF are invalid (size 1).
Decoded Decode(std::string_view s, std::size_t pos);

// Appends the UTF-8 encoding of r (invalid runes become U+FFFD).
void Append(std::string& out, char32_t r);

// Number of UTF-16 code units that encode the text (invalid bytes count as one each).
std::size_t UTF16Length(std::string_view s);

}  // namespace osk::utf8
