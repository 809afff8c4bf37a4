/*
 * Turns a diagnostic into one compact JSON object and supplies the small operations on severities,
 * notes and spans that diagnostics need. marshalDiag writes the op and span itself, then hands
 * each extra key's value to a recursive value writer; keys and string values at every depth go
 * through the same escaper. The writers append to one caller-owned string, so output order is
 * simply call order. Notes with a null file move with their diagnostic when it is shifted, while
 * notes that name a file stay put.
 */
#include "transform/diag.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/utf8.h"

namespace osk::transform {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Only 0..0 means "no span"; an empty span elsewhere, such as 5..5, is a real position.
bool isNoSpan(token::Span s) { return s.Start == 0 && s.End == 0; }

// The one JSON string escaper of the diagnostics: the default escaping of a Go JSON
// writer, which also keeps the text safe to embed in HTML.
void appendJSONString(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      continue;
    }
    const auto d = utf8::Decode(s, i);
    // The size test separates a byte that failed to decode from a correctly encoded character
    // equal to kRuneError, which takes several bytes and is copied unchanged below.
    if (d.rune == utf8::kRuneError && d.size == 1) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      // Line and paragraph separators end lines in JavaScript.
      out += "\\u202";
      out.push_back(kHex[d.rune & 0xF]);
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  out.push_back('"');
}

// Appends v without whitespace, recursing into arrays and objects. Floating-point and binary
// values are errors, and on failure out keeps the text written so far, so the caller must discard
// it.
std::expected<void, Error> appendJSONValue(std::string& out, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
      out += "null";
      return {};
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return {};
    case T::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return {};
    case T::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return {};
    case T::string:
      appendJSONString(out, v.get_ref<const std::string&>());
      return {};
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (auto r = appendJSONValue(out, e); !r) return r;
      }
      out.push_back(']');
      return {};
    }
    case T::object: {
      // The object's map is ordered by byte-wise key comparison.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, e] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        appendJSONString(out, key);
        out.push_back(':');
        if (auto r = appendJSONValue(out, e); !r) return r;
      }
      out.push_back('}');
      return {};
    }
    default:
      return std::unexpected(Errorf("json: unsupported value of type %s", {v.type_name()}));
  }
}

}  // namespace

std::string_view String(Severity s) {
  switch (s) {
    case SeverityWarning:
      return "warning";
    case SeverityInfo:
      return "info";
    case SeverityHint:
      return "hint";
    default:
      return "error";
  }
}

RelatedLocation Note(token::Span span, std::string message) {
  return RelatedLocation{span, std::move(message), nullptr};
}

RelatedLocation NoteIn(token::Span span, std::string message, const ast::File* file) {
  return RelatedLocation{span, std::move(message), file};
}

// Moves the diagnostic by delta: with delta 10, 5..8 becomes 15..18. A diagnostic without a span
// returns at once, leaving its notes unshifted too.
void DiagBase::ShiftSpan(std::int64_t delta) {
  if (isNoSpan(Span)) return;
  Span.Start += delta;
  Span.End += delta;
  for (auto& n : related) {
    // Offsets of a note in a named file don't depend on this shift, and moving 0..0 would turn "no
    // span" into a position.
    if (n.File != nullptr || isNoSpan(n.Span)) continue;
    n.Span.Start += delta;
    n.Span.End += delta;
  }
}

DiagBase DiagBase::WithRelated(std::initializer_list<RelatedLocation> notes) const {
  return WithRelated(std::span<const RelatedLocation>(notes.begin(), notes.size()));
}

// Works on a copy, so the receiver keeps its own notes; the new ones follow those already there.
DiagBase DiagBase::WithRelated(std::span<const RelatedLocation> notes) const {
  DiagBase b = *this;
  b.related.insert(b.related.end(), notes.begin(), notes.end());
  return b;
}

// Null keys give just op and span; any other non-object is rejected before output is built.
std::expected<std::string, Error> marshalDiag(const Diagnostic& d, const nlohmann::json& keys) {
  if (!keys.is_null() && !keys.is_object()) {
    return std::unexpected(
        Errorf("json: diagnostic keys must be an object, got %s", {keys.type_name()}));
  }
  const token::Span span = d.DiagSpan();
  std::string out = "{\"op\":";
  appendJSONString(out, d.Op());
  out += ",\"span\":{\"start\":";
  out += std::to_string(span.Start);
  out += ",\"end\":";
  out += std::to_string(span.End);
  out.push_back('}');
  if (keys.is_object()) {
    for (const auto& [key, v] : keys.items()) {
      out.push_back(',');
      appendJSONString(out, key);
      out.push_back(':');
      if (auto r = appendJSONValue(out, v); !r) return std::unexpected(r.error());
    }
  }
  out.push_back('}');
  return out;
}

}  // namespace osk::transform
