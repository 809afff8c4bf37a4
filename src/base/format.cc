/*
 * Renders printf-like templates from tagged arguments and builds Error values from them. Sprintf
 * walks the template once and takes the arguments in order, as plain text or through Quote for %q.
 * An unknown verb or a wrong argument count leaves a %! mark in the result instead of failing.
 * Errorf formats first, then walks the template again to find the argument to wrap as the cause.
 */
#include "base/format.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/utf8.h"

namespace osk {
namespace {

bool isPrint(char32_t r) {
  if (r == U' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

void appendText(std::string& out, const FmtArg& a) {
  switch (a.tag()) {
    case FmtArg::Tag::Str:
      out += a.str();
      break;
    case FmtArg::Tag::Int:
      out += fmt::to_string(a.i64());
      break;
    case FmtArg::Tag::Uint:
      out += fmt::to_string(a.u64());
      break;
    case FmtArg::Tag::Float:
      out += fmt::to_string(a.f64());
      break;
    case FmtArg::Tag::Bool:
      out += a.i64() ? "true" : "false";
      break;
    case FmtArg::Tag::Err:
      out += a.err()->Message();
      break;
  }
}

std::string textOf(const FmtArg& a) {
  std::string s;
  appendText(s, a);
  return s;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const auto d = utf8::Decode(s, i);
    const auto c = static_cast<unsigned char>(s[i]);
    // The size tells a byte that does not decode, written as \xff for 0xff, from a genuine U+FFFD
    // in the text, which takes three bytes and is copied as printable.
    if (d.rune == utf8::kRuneError && d.size == 1) {
      out += fmt::format("\\x{:02x}", c);
    } else if (d.rune == U'"' || d.rune == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (isPrint(d.rune)) {
      out.append(s.substr(i, d.size));
    } else {
      switch (d.rune) {
        case U'\a':
          out += "\\a";
          break;
        case U'\b':
          out += "\\b";
          break;
        case U'\f':
          out += "\\f";
          break;
        case U'\n':
          out += "\\n";
          break;
        case U'\r':
          out += "\\r";
          break;
        case U'\t':
          out += "\\t";
          break;
        case U'\v':
          out += "\\v";
          break;
        default:
          if (d.rune < 0x20 || d.rune == 0x7F) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(d.rune));
          } else if (d.rune < 0x10000) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(d.rune));
          } else {
            out += fmt::format("\\U{:08x}", static_cast<unsigned>(d.rune));
          }
      }
    }
    i += d.size;
  }
  out.push_back('"');
  return out;
}

std::string Sprintf(std::string_view format, std::initializer_list<FmtArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A lone % at the very end has no verb and is copied as it stands.
    if (c != '%' || i + 1 == format.size()) {
      out.push_back(c);
      continue;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next == args.end()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = *next++;
    switch (verb) {
      case 'q':
        // Quotes the rendered text whatever the argument's type, so the integer 5 gives "5" with
        // its quotes.
        out += Quote(textOf(a));
        break;
      case 's':
      case 'v':
      case 'd':
      case 'w':
        appendText(out, a);
        break;
      default:
        // The argument is used up even so: %x with 5 gives %!x(5), and the next verb takes the
        // next argument.
        out += "%!";
        out.push_back(verb);
        out.push_back('(');
        appendText(out, a);
        out.push_back(')');
    }
  }
  for (; next != args.end(); ++next) {
    out += "%!(EXTRA ";
    appendText(out, *next);
    out.push_back(')');
  }
  return out;
}

Error Errorf(std::string_view format, std::initializer_list<FmtArg> args) {
  std::string text = Sprintf(format, args);
  // argi must keep step with Sprintf's use of arguments: %% takes none, every other verb takes
  // one, known or not.
  for (std::size_t i = 0, argi = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    const char verb = format[++i];
    if (verb == '%') continue;
    if (argi >= args.size()) break;
    const FmtArg& a = *(args.begin() + argi++);
    // Only the first %w that meets an Err argument becomes the cause; a %w given anything else is
    // just text.
    if (verb == 'w' && a.tag() == FmtArg::Tag::Err) return Error(std::move(text), *a.err());
  }
  return Error(std::move(text));
}

}  // namespace osk
