// Turning literal lexemes into their values.
#include "base/utf8.h"
#include "parser/parser.h"
#include "parser/parser_impl.h"

namespace osk::parser {
namespace {

// Returns -1 for a byte that is not a hex digit, which the escape readers test for with `< 0`.
int hexVal(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Needs exactly two digits and ignores whatever follows them: `\x41` gives 4 * 16 + 1 = 65 with
// length 4. The empty result means the text is no valid escape, and callers recognise it by a
// Length of 0.
Escape HexEscape(std::string_view text) {
  if (text.size() <= 3 || text[0] != '\\' || text[1] != 'x') return {};
  const int hi = hexVal(static_cast<unsigned char>(text[2]));
  const int lo = hexVal(static_cast<unsigned char>(text[3]));
  if (hi < 0 || lo < 0) return {};
  return {static_cast<std::uint32_t>(hi * 16 + lo), 4};
}

Escape UnicodeEscape(std::string_view text) {
  if (text.size() <= 3 || text[0] != '\\' || text[1] != 'u' || text[2] != '{') return {};
  std::uint32_t v = 0;
  std::size_t i = 3;
  int digits = 0;
  for (; i < text.size(); ++i) {
    const int h = hexVal(static_cast<unsigned char>(text[i]));
    if (h < 0) break;
    // Six digits fill at most 24 bits, so v cannot overflow before the range check below.
    if (++digits > 6) return {};
    v = v * 16 + static_cast<std::uint32_t>(h);
  }
  if (digits == 0 || i >= text.size() || text[i] != '}') return {};
  // Surrogates and values above 0x10FFFF are not Unicode scalar values and have no valid UTF-8
  // form.
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return {};
  return {v, i + 1};
}

// Copies each run up to the next backslash in one piece, then decodes one escape and moves i past
// it. Existing content of out is kept. Malformed or unknown escapes do not fail; they come through
// as written.
void AppendUnquoted(std::string& out, std::string_view text, bool tmpl) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t bs = text.find('\\', i);
    if (bs == std::string_view::npos) {
      out.append(text.substr(i));
      return;
    }
    out.append(text.substr(i, bs - i));
    i = bs;
    if (i + 1 >= text.size()) {  // a trailing backslash is an ordinary byte
      out.push_back('\\');
      return;
    }
    const char b = text[i + 1];
    switch (b) {
      case '"':
        out.push_back('"');
        i += 2;
        break;
      case '$':
        // `\$` is an escape only in template text; elsewhere both bytes are kept.
        if (!tmpl) out.push_back('\\');
        out.push_back('$');
        i += 2;
        break;
      case '0':
        out.push_back('\0');
        i += 2;
        break;
      case '\\':
        out.push_back('\\');
        i += 2;
        break;
      case 'n':
        out.push_back('\n');
        i += 2;
        break;
      case 'r':
        out.push_back('\r');
        i += 2;
        break;
      case 't':
        out.push_back('\t');
        i += 2;
        break;
      case 'u': {
        const Escape e = UnicodeEscape(text.substr(i));
        if (e.Length == 0) {
          out.append("\\u");
          i += 2;
        } else {
          utf8::Append(out, static_cast<char32_t>(e.Value));
          i += e.Length;
        }
        break;
      }
      case 'x': {
        const Escape e = HexEscape(text.substr(i));
        if (e.Length == 0) {
          out.append("\\x");
          i += 2;
        } else {
          out.push_back(static_cast<char>(e.Value));  // raw byte, not UTF-8 encoded
          i += e.Length;
        }
        break;
      }
      default:
        out.push_back('\\');
        out.push_back(b);
        i += 2;
        break;
    }
  }
}

std::string UnquoteInner(std::string_view text, bool tmpl) {
  std::string out;
  out.reserve(text.size());
  AppendUnquoted(out, text, tmpl);
  return out;
}

// A lexeme that lacks either quote is returned whole, with its escapes undecoded; a single `"`
// also falls under this because of the size test.
std::string UnquoteString(std::string_view lexeme) {
  if (lexeme.size() >= 2 && lexeme.front() == '"' && lexeme.back() == '"') {
    return UnquoteInner(lexeme.substr(1, lexeme.size() - 2), false);
  }
  return std::string(lexeme);
}

// Yields the code point as a number, and 0 for a lexeme that is empty inside or does not start
// with a quote. A `'\0'` literal also gives 0, so the result alone does not tell them apart.
std::int32_t UnquoteChar(std::string_view lexeme) {
  if (lexeme.size() <= 1 || lexeme[0] != '\'' || lexeme.size() == 2) return 0;
  const std::string_view content = lexeme.substr(1, lexeme.size() - 2);
  if (content.empty()) return 0;
  // Without an escape the first character is decoded and any others are ignored. A lone backslash
  // has nothing to escape and stands for itself.
  if (content[0] != '\\' || content.size() == 1) {
    return static_cast<std::int32_t>(utf8::Decode(content, 0).rune);
  }
  const char b = content[1];
  switch (b) {
    case '\'':
      return 39;
    case '\\':
      return 92;
    case 'n':
      return 10;
    case 'r':
      return 13;
    case 't':
      return 9;
    case '0':
      return 0;
    case 'u': {
      const Escape e = UnicodeEscape(content);
      // The escape has to fill the whole literal. If it is malformed or something follows it, the
      // result is the letter after the backslash, here 'u'.
      return e.Length != 0 && e.Length == content.size() ? static_cast<std::int32_t>(e.Value) : 'u';
    }
    case 'x': {
      const Escape e = HexEscape(content);
      return e.Length != 0 && e.Length == content.size() ? static_cast<std::int32_t>(e.Value) : 'x';
    }
    default:
      return static_cast<unsigned char>(b);
  }
}

// Arena-backed forms used while building the tree: no copy when nothing is escaped.
std::string_view Parser::unquoteStringIn(std::string_view lexeme) {
  if (lexeme.size() >= 2 && lexeme.front() == '"' && lexeme.back() == '"') {
    return unquoteInnerIn(lexeme.substr(1, lexeme.size() - 2), false);
  }
  return lexeme;
}

std::string_view Parser::unquoteInnerIn(std::string_view text, bool tmpl) {
  // Without a backslash the result is a view into the given text, so it stays valid only as long
  // as that text does.
  if (text.find('\\') == std::string_view::npos) return text;
  // The scratch string is reused between calls and must be emptied first, because AppendUnquoted
  // only adds to it.
  s_.str.clear();
  AppendUnquoted(s_.str, text, tmpl);
  return str(s_.str);
}

}  // namespace osk::parser
