/*
 * Gives token kinds their names and source text, recognises keywords, parses integer literals,
 * stores tokens compactly and turns byte offsets into lines and columns. Keyword lookup filters by
 * length and first byte before it probes a hash table built from the keyword list. The token list
 * packs a 32-bit start and a 16-bit entry per token into one buffer, and keeps further 4 GiB steps
 * and long lengths in side lists. Those are filed under the current token count, so they must be
 * noted before the token itself is counted. Reading them back and finding a line are binary
 * searches over ascending lists.
 */
#include "token/token.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/check.h"
#include "base/format.h"

namespace osk::token {
namespace {

// Indexed by the numeric value of Kind, as kTexts is, so both must follow the order of the enum. A
// forgotten entry would still compile, but would shift every later name by one and leave the last
// one empty.
constexpr std::array<std::string_view, kNumKinds> kNames = {
    "Illegal",
    "EOF",
    "Ident",
    "Int",
    "Float",
    "String",
    "Char",
    "Label",
    "TemplateFull",
    "TemplateHead",
    "TemplateMiddle",
    "TemplateTail",
    "Whitespace",
    "Newline",
    "LineComment",
    "BlockComment",
    "DocComment",
    "Con",
    "Mut",
    "Fn",
    "Return",
    "If",
    "Else",
    "For",
    "In",
    "Break",
    "Continue",
    "Switch",
    "Struct",
    "Enum",
    "Interface",
    "Type",
    "Import",
    "Export",
    "Pub",
    "From",
    "Defer",
    "Catch",
    "Try",
    "Recover",
    "Known",
    "True",
    "False",
    "CFn",
    "CStruct",
    "CEnum",
    "CUnion",
    "CInclude",
    "CPtr",
    "Panic",
    "Typeof",
    "Sizeof",
    "Alignof",
    "Shapeof",
    "Error",
    "LParen",
    "RParen",
    "LBrace",
    "RBrace",
    "LBracket",
    "RBracket",
    "Comma",
    "Dot",
    "Colon",
    "Semicolon",
    "Plus",
    "Minus",
    "Star",
    "Slash",
    "Percent",
    "Assign",
    "Eq",
    "NotEq",
    "Lt",
    "Gt",
    "LtEq",
    "GtEq",
    "Question",
    "Bang",
    "Pipe",
    "Amp",
    "Caret",
    "Shl",
    "Shr",
    "AmpAmp",
    "PipePipe",
    "FatArrow",
    "PlusAssign",
    "MinusAssign",
    "StarAssign",
    "SlashAssign",
    "PercentAssign",
    "AmpAssign",
    "PipeAssign",
    "CaretAssign",
    "ShlAssign",
    "ShrAssign",
    "DotDot",
    "DotDotDot",
    "ColonLt",
};

// The fixed source text of the keyword and punctuation kinds; empty for the others.
constexpr std::array<std::string_view, kNumKinds> kTexts = {
    "",       "",       "",         "",       "",         "",        "",          "",
    "",       "",       "",         "",       "",         "",        "",          "",
    "",       "con",    "mut",      "fn",     "return",   "if",      "else",      "for",
    "in",     "break",  "continue", "switch", "struct",   "enum",    "interface", "type",
    "import", "export", "pub",      "from",   "defer",    "catch",   "try",       "recover",
    "known",  "true",   "false",    "c_fn",   "c_struct", "c_enum",  "c_union",   "c_include",
    "c_ptr",  "panic",  "typeof",   "sizeof", "alignof",  "shapeof", "error",     "(",
    ")",      "{",      "}",        "[",      "]",        ",",       ".",         ":",
    ";",      "+",      "-",        "*",      "/",        "%",       "=",         "==",
    "!=",     "<",      ">",        "<=",     ">=",       "?",       "!",         "|",
    "&",      "^",      "<<",       ">>",     "&&",       "||",      "=>",        "+=",
    "-=",     "*=",     "/=",       "%=",     "&=",       "|=",      "^=",        "<<=",
    ">>=",    "..",     "...",      ":<",
};

using KW = std::pair<std::string_view, Kind>;
// Feeds both the hash table and Keywords(). The count must match the entries, as hash() cannot
// read the empty text of a spare one. KeywordOrIdent turns away texts outside two to nine bytes,
// so a keyword of another length would go unrecognised.
constexpr std::array<KW, 38> kKeywords = {{
    {"con", Kind::Con},
    {"mut", Kind::Mut},
    {"fn", Kind::Fn},
    {"return", Kind::Return},
    {"if", Kind::If},
    {"else", Kind::Else},
    {"for", Kind::For},
    {"break", Kind::Break},
    {"continue", Kind::Continue},
    {"in", Kind::In},
    {"switch", Kind::Switch},
    {"struct", Kind::Struct},
    {"enum", Kind::Enum},
    {"interface", Kind::Interface},
    {"type", Kind::Type},
    {"import", Kind::Import},
    {"export", Kind::Export},
    {"pub", Kind::Pub},
    {"from", Kind::From},
    {"defer", Kind::Defer},
    {"catch", Kind::Catch},
    {"try", Kind::Try},
    {"recover", Kind::Recover},
    {"known", Kind::Known},
    {"true", Kind::True},
    {"false", Kind::False},
    {"c_fn", Kind::CFn},
    {"c_struct", Kind::CStruct},
    {"c_enum", Kind::CEnum},
    {"c_union", Kind::CUnion},
    {"c_include", Kind::CInclude},
    {"c_ptr", Kind::CPtr},
    {"panic", Kind::Panic},
    {"typeof", Kind::Typeof},
    {"sizeof", Kind::Sizeof},
    {"alignof", Kind::Alignof},
    {"shapeof", Kind::Shapeof},
    {"error", Kind::Error},
}};

// Open-addressed on the length and three bytes: an ordinary identifier usually costs one probe
// and no compare (the lexer looks every identifier up).
struct KeywordTable {
  // Far more slots than the 38 keywords. Lookup stops only at a match or a free slot, so the table
  // must never be full.
  static constexpr std::size_t kSlots = 256;
  struct Slot {
    std::string_view text;  // empty when free
    Kind kind = Kind::Ident;
  };
  std::array<Slot, kSlots> slots{};
  // Bit n of lengths[c]: some keyword of n bytes starts with c. Most identifiers fail here.
  std::array<std::uint16_t, 128> lengths{};

  // Reads the first two bytes, so the text needs at least two. For `fn` the sum is 2 * 61 + 102 *
  // 31 + 110 * 7 + 110 = 4164, which is slot 68.
  static constexpr std::size_t hash(std::string_view t) {
    const auto b = [&](std::size_t i) {
      return static_cast<std::size_t>(static_cast<unsigned char>(t[i]));
    };
    return (t.size() * 61 + b(0) * 31 + b(1) * 7 + b(t.size() - 1)) % kSlots;
  }
  constexpr KeywordTable() {
    for (const auto& [text, kind] : kKeywords) {
      // When two keywords hash alike, the later one moves on to the next free slot, wrapping at
      // the end; lookup must walk the same way.
      std::size_t h = hash(text);
      while (!slots[h].text.empty()) h = (h + 1) % kSlots;
      slots[h] = Slot{text, kind};
      // For 'f' the keywords `fn`, `for`, `from` and `false` set bits 2, 3, 4 and 5, which makes
      // 60. The longest keyword has nine bytes, so 16 bits are enough.
      lengths[static_cast<unsigned char>(text[0])] |= static_cast<std::uint16_t>(1u << text.size());
    }
  }
};
// Being constexpr, the table is built during compilation and needs no initialisation at start-up.
constexpr KeywordTable kKeywordTable;

}  // namespace

std::string_view String(Kind k) {
  // The value is checked before it is used as an index, because a Kind converted from an integer
  // may lie outside the table.
  const auto v = static_cast<int>(k);
  if (v < 0 || v >= kNumKinds) return "Unknown";
  return kNames[v];
}

// An empty result means either a kind without fixed text, such as Ident, or a value out of range.
std::string_view Text(Kind k) {
  const auto v = static_cast<int>(k);
  if (v < 0 || v >= kNumKinds) return "";
  return kTexts[v];
}

// Maps `+=` to `+` and so on. Plain `=` has no operator to apply and gives nullopt like every
// other kind.
std::optional<Kind> CompoundAssignBaseOp(Kind k) {
  switch (k) {
    case Kind::PlusAssign:
      return Kind::Plus;
    case Kind::MinusAssign:
      return Kind::Minus;
    case Kind::StarAssign:
      return Kind::Star;
    case Kind::SlashAssign:
      return Kind::Slash;
    case Kind::PercentAssign:
      return Kind::Percent;
    case Kind::AmpAssign:
      return Kind::Amp;
    case Kind::PipeAssign:
      return Kind::Pipe;
    case Kind::CaretAssign:
      return Kind::Caret;
    case Kind::ShlAssign:
      return Kind::Shl;
    case Kind::ShrAssign:
      return Kind::Shr;
    default:
      return std::nullopt;
  }
}

std::span<const std::pair<std::string_view, Kind>> Keywords() { return kKeywords; }

namespace {

// Whether n bytes (2 to 9) at a and b are equal: two words that overlap in the middle cover them,
// with no call to memcmp for every word of the text that could be a keyword.
bool sameShort(const char* a, const char* b, std::size_t n) {
  // The first argument only selects the word type. The bytes are copied with memcpy because
  // neither address need be aligned for that type.
  const auto same = [&]<class W>(W, std::size_t at) {
    W x, y;
    std::memcpy(&x, a + at, sizeof x);
    std::memcpy(&y, b + at, sizeof y);
    return x == y;
  };
  // For 9 bytes the words start at 0 and 1, for 6 bytes at 0 and 2, and for 3 bytes at 0 and 1.
  // With fewer than 2 bytes the last line would read outside the text.
  if (n >= 8) return same(std::uint64_t{}, 0) && same(std::uint64_t{}, n - 8);
  if (n >= 4) return same(std::uint32_t{}, 0) && same(std::uint32_t{}, n - 4);
  return same(std::uint16_t{}, 0) && same(std::uint16_t{}, n - 2);
}

}  // namespace

Kind KeywordOrIdent(std::string_view text) {
  const std::size_t n = text.size();
  // This test also protects the steps below: hash() reads the second byte, and the shift by n
  // stays small.
  if (n < 2 || n > 9) return Kind::Ident;  // keyword lengths
  const auto first = static_cast<unsigned char>(text[0]);
  // lengths has entries for ASCII only, so the range test must come before the index.
  if (first >= 128 || (kKeywordTable.lengths[first] & (1u << n)) == 0) return Kind::Ident;
  for (std::size_t h = KeywordTable::hash(text);; h = (h + 1) % KeywordTable::kSlots) {
    const auto& slot = kKeywordTable.slots[h];
    // Insertion takes the first free slot on the same path, so reaching a free one proves that the
    // text is no keyword.
    if (slot.text.empty()) return Kind::Ident;
    if (slot.text.size() == n && sameShort(slot.text.data(), text.data(), n)) return slot.kind;
  }
}

std::optional<Kind> LookupKeyword(std::string_view text) {
  const Kind k = KeywordOrIdent(text);
  if (k == Kind::Ident) return std::nullopt;
  return k;
}

// Returns the 64 bits of the value in a signed integer. With isUnsigned, 18446744073709551615 is
// accepted and comes back as -1, so the caller must know how to read the result. Underscores are
// dropped wherever they stand.
std::expected<std::int64_t, Error> ParseIntLitBits(std::string_view text, bool isUnsigned) {
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (c != '_') digits.push_back(c);
  }
  unsigned base = 10;
  std::string_view d = digits;
  // A prefix counts only if something follows it. `0x` alone stays decimal and fails on the 'x',
  // while `007` is simply decimal 7.
  if (d.size() > 2 && d[0] == '0') {
    switch (d[1]) {
      case 'b':
      case 'B':
        base = 2;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'x':
      case 'X':
        base = 16;
        break;
      default:
        break;
    }
    if (base != 10) d.remove_prefix(2);
  }
  auto fail = [&](std::string_view why) {
    return std::unexpected(Errorf("parse int %q: %s", {digits, why}));
  };
  if (d.empty()) return fail("invalid syntax");
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : d) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'z') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'Z') digit = static_cast<unsigned>(c - 'A' + 10);
    else return fail("invalid syntax");
    // Letters map to 10 through 35 whatever the base, so this one test rejects a 2 in binary as
    // well as a 'g' in hexadecimal.
    if (digit >= base) return fail("invalid syntax");
    // Tested before multiplying, since the product itself would wrap. For 18446744073709551616 the
    // last step has v = 1844674407370955161 and digit 6; the limit is 1844674407370955160, so it
    // overflows. The loop goes on so that a bad digit later is still reported as a syntax error.
    if (v > (UINT64_MAX - digit) / base) overflow = true;
    v = v * base + digit;
  }
  if (overflow) return fail("value out of range");
  // Negating in unsigned arithmetic lets -9223372036854775808 through without signed overflow.
  if (negative) return static_cast<std::int64_t>(~v + 1);
  if (!isUnsigned && v > static_cast<std::uint64_t>(INT64_MAX)) return fail("value out of range");
  return static_cast<std::int64_t>(v);
}

// Forgets the tokens but keeps the buffer and its capacity, so a list used again for another text
// need not allocate afresh.
void TokenList::Reset(std::string_view src) {
  src_ = src;
  size_ = 0;
  longs_.clear();
  wraps_.clear();
  nextWrap_ = k4GiB;
}

// Places both arrays in one block, six bytes per token: for n = 100 the starts take bytes 0 to 399
// and the 16-bit entries follow from 400. The starts come first so that both arrays are aligned.
// Entries from size_ on are uninitialised.
void TokenList::Reserve(std::size_t n) {
  if (n <= cap_) return;
  constexpr std::size_t kPerToken = sizeof(std::uint32_t) + 2;
  auto buf = std::make_unique_for_overwrite<std::byte[]>(n * kPerToken);
  auto* starts = reinterpret_cast<std::uint32_t*>(buf.get());
  auto* kindLengths = reinterpret_cast<std::uint16_t*>(starts + n);
  if (size_ > 0) {
    std::memcpy(starts, starts_, size_ * sizeof(std::uint32_t));
    std::memcpy(kindLengths, kindLengths_, size_ * sizeof(std::uint16_t));
  }
  // The old block is released here, so the copies above must be finished first.
  buf_ = std::move(buf);
  starts_ = starts;
  kindLengths_ = kindLengths;
  cap_ = n;
}

void TokenList::grow(std::uint64_t start) {
  // Guess the final count from the density of the text so far, so that a list does not end up
  // twice as large as it needs; grow by a quarter at least. While the text read so far is a
  // small sample, grow at most twofold; from an eighth of the text on, go to the guess at once:
  // each step holds the old buffer and the new one together, and on token-dense text the steps
  // of doubling (a fifth, two fifths, four fifths, the whole) peaked at twice the final list.
  // A text of n bytes has at most n + 1 tokens.
  const std::size_t n = src_.size();
  std::size_t want = cap_ + cap_ / 4 + 64;
  if (start >= n) {
    want = cap_ + 16;  // only EOF starts at the end
  } else if (start > 0) {
    const double perByte = static_cast<double>(size_) / static_cast<double>(start);
    // Adds three percent and 64 entries as slack. With 1000 tokens in the first 4000 bytes of
    // 40000, the guess is 0.25 * 40000 * 1.03 + 64 = 10364; as 4000 is under an eighth of the
    // text, a capacity of 1000 grows only to 2064.
    const double guess = perByte * static_cast<double>(n) * 1.03 + 64;
    const std::size_t most = start >= n / 8 ? std::max(n + 2, cap_ + 16) : 2 * cap_ + 64;
    // The cap of 1e18 keeps the conversion from double in range, and the inner min keeps the lower
    // bound from passing the upper one, which std::clamp requires.
    want = std::clamp(static_cast<std::size_t>(std::min(guess, 1e18)), std::min(want, most), most);
  }
  Reserve(want);
}

// Files the index of the token about to be added once for every 4 GiB boundary reached. It is a
// loop because a huge token may cross several: if the next start is at 9 GiB and none was noted,
// two entries are added.
void TokenList::noteWrap(std::uint64_t start) {
  for (; start >= nextWrap_; nextWrap_ += k4GiB) wraps_.push_back(size_);
}

// Entries arrive in token order, which keeps the list sorted for the search in longLength.
void TokenList::noteLong(std::uint64_t len) { longs_.emplace_back(size_, len); }

TokenList::NarrowView TokenList::Narrow() const {
  // The view carries no upper halves of the offsets, so it would give wrong starts once a boundary
  // has been passed.
  Check(wraps_.empty(), "token: a narrow view of a text of 4 GiB or more");
  return NarrowView(starts_, kindLengths_);
}

// The number of boundaries noted at or before token i is the upper half of its start. If wraps_
// holds only 10, token 9 gets 0 and token 10 gets 4294967296.
std::int64_t TokenList::high(std::size_t i) const {
  const auto n = std::upper_bound(wraps_.begin(), wraps_.end(), i) - wraps_.begin();
  return static_cast<std::int64_t>(n) << 32;
}

// Ask only for a token that noteLong recorded; the search result is used without checking that the
// index matches.
std::int64_t TokenList::longLength(std::size_t i) const {
  const auto it = std::lower_bound(longs_.begin(), longs_.end(), i,
                                   [](const auto& e, std::size_t j) { return e.first < j; });
  return static_cast<std::int64_t>(it->second);
}

// Line starts are collected once, beginning with 0, so even an empty text has one line. For "a\nb"
// they are 0 and 2; a final newline opens an empty last line.
LineMap::LineMap(std::string src) : src_(std::move(src)) {
  lines_.push_back(0);
  for (std::size_t i = 0; i < src_.size(); ++i) {
    if (src_[i] == '\n') lines_.push_back(static_cast<std::int64_t>(i) + 1);
  }
}

std::size_t LineMap::lineIndex(std::int64_t clamped) const {
  const auto it = std::upper_bound(lines_.begin(), lines_.end(), clamped);
  // The first line starts at 0 and the offset is not negative, so the search always passes at
  // least one entry and the subtraction cannot wrap.
  return static_cast<std::size_t>(it - lines_.begin()) - 1;
}

// The size itself is allowed, so that an offset at the end of the text still has a position.
static std::int64_t clampOffset(std::int64_t off, std::size_t size) {
  return std::clamp<std::int64_t>(off, 0, static_cast<std::int64_t>(size));
}

LineCol LineMap::Position(std::int64_t offset) const {
  const std::int64_t c = clampOffset(offset, src_.size());
  const std::size_t i = lineIndex(c);
  return {static_cast<std::int64_t>(i) + 1, c - lines_[i] + 1};
}

LineRange LineMap::Range(Span span) const { return {Position(span.Start), Position(span.End)}; }

std::string_view LineMap::LineText(std::int64_t offset) const {
  const std::size_t i = lineIndex(clampOffset(offset, src_.size()));
  const auto start = static_cast<std::size_t>(lines_[i]);
  // Leaves out the newline by ending one byte before the next line's start. The last line has no
  // successor and runs to the end of the text.
  const std::size_t end =
      i + 1 < lines_.size() ? static_cast<std::size_t>(lines_[i + 1]) - 1 : src_.size();
  return std::string_view(src_).substr(start, end - start);
}

bool IsComparison(Kind k) {
  switch (k) {
    case Kind::Eq:
    case Kind::NotEq:
    case Kind::Lt:
    case Kind::Gt:
    case Kind::LtEq:
    case Kind::GtEq:
      return true;
    default:
      return false;
  }
}

}  // namespace osk::token
