/*
 * Writes Osk text from a seed by walking a small grammar at random. In Gen, topLevel picks a
 * declaration and the calls go down through block, stmt, expr and atom, each appending to the
 * shared out_. The draws all come from one state, so adding, removing or reordering a draw changes
 * the text after it. Declared names are stored for later code to refer back to, and depth
 * arguments end the recursion. Nothing checks that types or argument counts match. The dense form
 * is a plain loop with its own generator state and no stored names.
 */
#include "common/osk_source_gen.h"

#include <array>
#include <string_view>
#include <vector>

namespace osk::bench {
namespace {

// No word here ends in a digit. fresh and params append numbers to these words and rely on that to
// keep their names distinct.
constexpr std::array<std::string_view, 32> kWords = {
    "count", "total",  "index", "value",  "buffer", "offset", "length", "node",
    "item",  "parent", "child", "left",   "right",  "key",    "result", "limit",
    "width", "height", "scale", "name",   "entry",  "state",  "token",  "span",
    "depth", "cursor", "slot",  "weight", "score",  "label",  "first",  "last"};
constexpr std::array<std::string_view, 9> kPrims = {"i32", "i64",  "u8",    "u32", "u64",
                                                    "f64", "bool", "usize", "i16"};
constexpr std::array<std::string_view, 12> kTypeWords = {"Point",  "Buffer", "Node",   "Entry",
                                                         "Config", "Shape",  "Token",  "Reader",
                                                         "Table",  "Span",   "Cursor", "Matrix"};
// The spaces belong to the operators, so expr can put them between two atoms without adding any.
constexpr std::array<std::string_view, 16> kBinOps = {
    " + ",  " - ", " * ",  " / ",  " % ",  " == ", " != ", " < ",
    " <= ", " > ", " >= ", " && ", " || ", " & ",  " | ",  " << "};
constexpr std::array<std::string_view, 12> kPhrases = {"the value is out of range",
                                                       "cannot read past the end",
                                                       "skip the header",
                                                       "hello, world",
                                                       "unexpected end of input",
                                                       "retry with a smaller buffer",
                                                       "widths must be positive",
                                                       "the table is full",
                                                       "done",
                                                       "parsing entry",
                                                       "left subtree",
                                                       "flush before closing"};
constexpr std::array<std::string_view, 8> kComments = {
    "Keep the fast path free of allocations.",
    "The caller owns the buffer; we only borrow it.",
    "TODO: merge with the slow path once the table is stable.",
    "Offsets are in bytes, not characters.",
    "Walk the children left to right so the output is stable.",
    "An empty input is valid and yields nothing.",
    "Clamp first: the index may come from user input.",
    "This mirrors the layout of the C struct."};

class Gen {
 public:
  // A zero state would stay zero under the shifts and xors of rnd, making each draw the same, so
  // seed 0 is replaced by a fixed nonzero value.
  explicit Gen(std::uint64_t seed) : s_(seed ? seed : 0x2545F4914F6CDD1Du) {}

  // Size is checked between declarations, so the text ends with a whole one and usually runs past
  // `bytes`. The result is moved out of out_, so a Gen serves for one Run.
  std::string Run(std::size_t bytes) {
    out_.reserve(bytes + 4096);
    out_ += "/// Generated benchmark module.\n";
    out_ += "import \"@io\"\n";
    out_ += "import { Writer, Template: Tpl } from \"@fmt\"\n";
    out_ += "import { helpers } from \"./util.osk\"\n\n";
    while (out_.size() < bytes) topLevel();
    return std::move(out_);
  }

 private:
  std::uint64_t rnd() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  // Returns 0 to n - 1. n must not be zero, which is why callers test a name list for emptiness
  // before picking from it.
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rnd() % n); }
  bool chance(unsigned percent) { return pick(100) < percent; }
  template <std::size_t N>
  std::string_view any(const std::array<std::string_view, N>& a) {
    return a[pick(N)];
  }

  void indent(int ind) { out_.append(static_cast<std::size_t>(ind) * 4, ' '); }
  void num(std::uint64_t v) { out_ += std::to_string(v); }

  // Only structs already written can be named, so the first declarations fall back to primitives.
  // Later about 60 in 100 types name a struct.
  std::string typeName() {
    if (!structs_.empty() && chance(60)) return structs_[pick(structs_.size())];
    return std::string(any(kPrims));
  }

  void type() {
    // Five of the ten draws add a prefix and the other five leave the type plain. The array length
    // runs from 2 to 15, as in `[7]i32`.
    switch (pick(10)) {
      case 0:
        out_ += "*con ";
        break;
      case 1:
        out_ += "*mut ";
        break;
      case 2:
        out_ += "?";
        break;
      case 3:
        out_ += "[";
        num(2 + pick(14));
        out_ += "]";
        break;
      case 4:
        out_ += "[*con]";
        break;
      default:
        break;
    }
    out_ += typeName();
  }

  void intLit() {
    switch (pick(6)) {
      case 0:
        out_ += "0x";
        out_ += "ff";
        // Decimal digits are also hex digits, so appending 0 to 15 gives literals from `0xff0` to
        // `0xff15`.
        num(pick(16));
        break;
      case 1:
        out_ += "1_000";
        break;
      default:
        // The inner chance is drawn first and sets the range: about seven in ten of these numbers
        // are below 16, the rest below 100,000.
        num(pick(chance(70) ? 16 : 100000));
        break;
    }
  }

  void stringLit() {
    out_ += '"';
    out_ += any(kPhrases);
    // Appends a backslash and an n, an escape inside the literal, not a real line break.
    if (chance(20)) out_ += "\\n";
    out_ += '"';
  }

  void templateLit() {
    out_ += "$\"";
    out_ += any(kWords);
    out_ += " = ${";
    out_ += any(kWords);
    out_ += "}";
    if (chance(50)) {
      out_ += ", ";
      out_ += any(kWords);
      out_ += " = ${";
      out_ += any(kWords);
      out_ += ".";
      out_ += any(kWords);
      out_ += "}";
    }
    out_ += "\"";
  }

  void call(int depth) {
    // A function enters fns_ after its body is written, so calls by name go to earlier functions,
    // never to the one being written. Without any, the call is a method on a word, such as
    // `buffer.push(`.
    if (!fns_.empty() && chance(60)) {
      out_ += fns_[pick(fns_.size())];
    } else {
      out_ += any(kWords);
      out_ += '.';
      out_ += chance(50) ? "get" : "push";
    }
    out_ += '(';
    const std::size_t n = pick(4);
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out_ += ", ";
      expr(depth + 1);
    }
    out_ += ')';
  }

  void atom(int depth) {
    // Past depth 2 the draw stays below 40, which reaches just words and integers. Neither
    // recurses, so this bound ends the mutual recursion of atom, expr and call.
    const std::size_t r = depth > 2 ? pick(40) : pick(100);
    if (r < 30) {
      out_ += any(kWords);
    } else if (r < 45) {
      intLit();
    } else if (r < 50) {
      num(pick(100));
      out_ += '.';
      num(pick(1000));
    } else if (r < 62) {
      call(depth);
    } else if (r < 72) {
      out_ += any(kWords);
      out_ += '.';
      out_ += any(kWords);
    } else if (r < 76) {
      out_ += any(kWords);
      out_ += '[';
      expr(depth + 1);
      out_ += ']';
    } else if (r < 82) {
      stringLit();
    } else if (r < 88) {
      // Char and template literals start no statement value: parenthesize them there.
      if (depth == 0) out_ += '(';
      if (r < 84) {
        out_ += chance(50) ? "'a'" : "'\\n'";
      } else {
        templateLit();
      }
      if (depth == 0) out_ += ')';
    } else if (r < 93) {
      out_ += '(';
      expr(depth + 1);
      out_ += ')';
    } else if (r < 96) {
      out_ += chance(50) ? "true" : "false";
    } else if (!structs_.empty()) {
      out_ += structs_[pick(structs_.size())];
      out_ += "{x: ";
      expr(depth + 1);
      out_ += ", y: ";
      intLit();
      out_ += '}';
    } else {
      out_ += "-1";
    }
  }

  void expr(int depth = 0) {
    atom(depth);
    // Up to two operators follow at depths 0 and 1, none deeper. Their operands are written one
    // level down, so a char or template literal after an operator gets no parentheses from atom.
    const std::size_t ops = depth > 1 ? 0 : pick(3);
    for (std::size_t i = 0; i < ops; ++i) {
      out_ += any(kBinOps);
      atom(depth + 1);
    }
  }

  // A condition: no struct literal may stand in it.
  void cond() {
    out_ += any(kWords);
    out_ += any(std::array<std::string_view, 4>{" < ", " != ", " >= ", " == "});
    if (chance(50)) {
      intLit();
    } else {
      out_ += any(kWords);
      out_ += ".len()";
    }
    if (chance(30)) {
      out_ += " && !";
      out_ += any(kWords);
      out_ += ".done";
    }
  }

  // Writes one to six statements, or one to three when depth is above 1, so a block is never
  // empty. No line break follows the closing brace, which lets stmt put ` else ` on the same line.
  void block(int ind, int depth, bool inLoop) {
    out_ += "{\n";
    const std::size_t n = 1 + pick(depth > 1 ? 3 : 6);
    for (std::size_t i = 0; i < n; ++i) stmt(ind + 1, depth + 1, inLoop);
    indent(ind);
    out_ += '}';
  }

  void stmt(int ind, int depth, bool inLoop) {
    indent(ind);
    // Past depth 2 the draw stays below 50, which leaves out if, for and switch. A function body
    // starts at depth 0 and its statements at 1, so blocks nest at most two levels inside it.
    const std::size_t r = depth > 2 ? pick(50) : pick(100);
    if (r < 14) {
      out_ += "con ";
      out_ += any(kWords);
      out_ += " = ";
      expr();
    } else if (r < 22) {
      out_ += "mut ";
      out_ += any(kWords);
      out_ += ": ";
      type();
      out_ += " = ";
      expr();
    } else if (r < 32) {
      out_ += any(kWords);
      out_ += any(std::array<std::string_view, 4>{" = ", " += ", " -= ", " |= "});
      expr();
    } else if (r < 42) {
      call(0);
    } else if (r < 47) {
      out_ += "// ";
      out_ += any(kComments);
    } else if (r < 50) {
      // inLoop is false at the function body, turns true in a for body and passes unchanged
      // through if and switch, so break and continue appear only inside a loop.
      out_ += inLoop && chance(50) ? (chance(50) ? "break" : "continue") : "defer close(buffer)";
    } else if (r < 64) {
      out_ += "if ";
      cond();
      out_ += ' ';
      block(ind, depth, inLoop);
      if (chance(40)) {
        out_ += " else ";
        block(ind, depth, inLoop);
      }
    } else if (r < 74) {
      out_ += "for ";
      if (chance(70)) {
        out_ += any(kWords);
        out_ += " in 0..";
        out_ += any(kWords);
      } else {
        cond();
      }
      out_ += ' ';
      block(ind, depth, true);
    } else if (r < 82 && !enums_.empty()) {
      switchStmt(ind, depth, inLoop);
    } else if (r < 88) {
      // Takes draws 82 to 87, and also 74 to 81 as long as no enum has been written.
      out_ += "log(";
      templateLit();
      out_ += ")";
    } else {
      out_ += "return ";
      expr();
    }
    out_ += '\n';
  }

  void switchStmt(int ind, int depth, bool inLoop) {
    out_ += "switch ";
    out_ += any(kWords);
    out_ += " {\n";
    // Two to four arms, numbered from Variant0. The enums share these variant names, so an arm can
    // be written without knowing which enum is meant.
    const std::size_t arms = 2 + pick(3);
    for (std::size_t i = 0; i < arms; ++i) {
      indent(ind + 1);
      out_ += "Variant";
      num(i);
      if (chance(50)) {
        out_ += '(';
        out_ += any(kWords);
        out_ += ')';
      }
      out_ += ": ";
      if (chance(25) && depth < 3) {
        block(ind + 1, depth, inLoop);
      } else {
        expr();
      }
      out_ += ",\n";
    }
    indent(ind + 1);
    out_ += "_: 0,\n";
    indent(ind);
    out_ += '}';
  }

  void docComment() {
    const std::size_t n = 1 + pick(3);
    for (std::size_t i = 0; i < n; ++i) {
      out_ += "/// ";
      out_ += any(kComments);
      out_ += '\n';
    }
  }

  // One serial runs across all kinds of declaration, so two results never coincide: `count0` may
  // be followed by `Point1` and then `Kind2`.
  std::string fresh(std::string_view base) {
    std::string s(base);
    s += std::to_string(serial_++);
    return s;
  }

  void params() {
    out_ += '(';
    const std::size_t n = pick(4);
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out_ += ", ";
      out_ += any(kWords);
      // The position keeps names distinct within one list even when the same word is drawn twice,
      // as in `key0: i32, key1: bool`.
      num(i);
      out_ += ": ";
      type();
    }
    out_ += ')';
  }

  void fnDecl() {
    if (chance(40)) docComment();
    if (chance(10)) out_ += ":<markInline()\n";
    if (chance(30)) out_ += "export ";
    out_ += "fn ";
    if (!structs_.empty() && chance(30)) {
      out_ += "(self: *con ";
      out_ += structs_[pick(structs_.size())];
      out_ += ") ";
    }
    const std::string name = fresh(any(kWords));
    out_ += name;
    params();
    if (chance(75)) {
      out_ += ' ';
      // An error set goes in front of the return type, as in `Fail3!i32`, once one has been
      // declared.
      if (!errors_.empty() && chance(20)) {
        out_ += errors_[pick(errors_.size())];
        out_ += '!';
      }
      type();
    }
    out_ += ' ';
    block(0, 0, false);
    out_ += "\n\n";
    fns_.push_back(name);
  }

  void structDecl() {
    docComment();
    const std::string name = fresh(any(kTypeWords));
    out_ += "struct ";
    out_ += name;
    out_ += " {\n";
    const std::size_t n = 2 + pick(5);
    for (std::size_t i = 0; i < n; ++i) {
      out_ += "    ";
      if (chance(30)) out_ += "pub ";
      out_ += any(kWords);
      num(i);
      out_ += ": ";
      type();
      if (chance(25)) {
        out_ += " = ";
        intLit();
      }
      out_ += ",\n";
    }
    out_ += "}\n\n";
    // Stored after the fields are written, so a field type can name an earlier struct but never
    // the struct itself.
    structs_.push_back(name);
  }

  void enumDecl() {
    if (chance(50)) docComment();
    const std::string name = fresh("Kind");
    out_ += "enum ";
    out_ += name;
    out_ += " {\n";
    const std::size_t n = 2 + pick(6);
    for (std::size_t i = 0; i < n; ++i) {
      out_ += "    Variant";
      num(i);
      if (chance(40)) {
        out_ += '(';
        type();
        out_ += ')';
      }
      out_ += ",\n";
    }
    out_ += "}\n\n";
    // stmt only asks whether this list is empty; the stored names are not written out again.
    enums_.push_back(name);
  }

  void errorDecl() {
    const std::string name = fresh("Fail");
    out_ += "error ";
    out_ += name;
    out_ += " {\n";
    const std::size_t n = 1 + pick(4);
    for (std::size_t i = 0; i < n; ++i) {
      out_ += "    Case";
      num(i);
      out_ += ' ';
      stringLit();
      out_ += '\n';
    }
    out_ += "}\n\n";
    errors_.push_back(name);
  }

  void topLevel() {
    // Of 100 draws 55 give functions, 15 structs, 10 enums, 5 error sets, 5 constants, 4 aliases
    // and 6 block comments. Constant and alias names are not stored, so later text does not pick
    // them from a list.
    const std::size_t r = pick(100);
    if (r < 55) {
      fnDecl();
    } else if (r < 70) {
      structDecl();
    } else if (r < 80) {
      enumDecl();
    } else if (r < 85) {
      errorDecl();
    } else if (r < 90) {
      out_ += "con ";
      out_ += fresh("limit");
      out_ += ": ";
      out_ += any(kPrims);
      out_ += " = ";
      intLit();
      out_ += "\n\n";
    } else if (r < 94) {
      out_ += "type ";
      out_ += fresh("Alias");
      out_ += " = ";
      type();
      out_ += "\n\n";
    } else {
      out_ += "/*\n * ";
      out_ += any(kComments);
      out_ += "\n * ";
      out_ += any(kComments);
      out_ += "\n */\n";
    }
  }

  std::string out_;
  std::uint64_t s_;
  int serial_ = 0;
  std::vector<std::string> structs_, enums_, errors_, fns_;
};

}  // namespace

std::string GenerateOskSource(std::size_t bytes, std::uint64_t seed) {
  return Gen(seed).Run(bytes);
}

std::string GenerateDenseOskSource(std::size_t bytes, Dense form, std::uint64_t seed) {
  // Uses the same step and zero-seed rule as Gen, because a zero state would never change.
  std::uint64_t s = seed ? seed : 0x2545F4914F6CDD1Du;
  auto pick = [&](std::uint64_t n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s % n;
  };
  static constexpr std::string_view kOps = "+-*/%&|^";
  std::string out;
  out.reserve(bytes + 4096);
  for (int fn = 0; out.size() < bytes; ++fn) {
    out += "fn d" + std::to_string(fn) + "(a: i32, b: i32) i32 {\n";
    for (int line = 0; line < 40; ++line) {
      out += "\tv=";
      // The parenthesized form has 2 to 4 operands a line, the operator form 30 to 59. Thirty
      // operands take 29 operators, so 59 characters follow `v=`.
      const std::uint64_t operands = form == Dense::Parens ? 2 + pick(3) : 30 + pick(30);
      for (std::uint64_t i = 0; i < operands; ++i) {
        if (i > 0) out += kOps[pick(kOps.size())];
        // Drawn once and used on both sides of the letter, so the parentheses balance: 3 around c
        // gives `(((c)))`. The operator form makes no draw here.
        const std::uint64_t parens = form == Dense::Parens ? 1 + pick(8) : 0;
        out.append(parens, '(');
        out += static_cast<char>('a' + pick(6));
        out.append(parens, ')');
      }
      out += '\n';
    }
    out += "\treturn v\n}\n\n";
  }
  return out;
}

}  // namespace osk::bench
