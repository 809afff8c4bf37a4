/*
 * Writes random but repeatable Osk source text by appending to one string while walking down from
 * functions to statements to expressions. GenerateProgram feeds a single generator the module
 * numbers in ascending order, so the random state runs on from file to file, then adds the entry
 * file and counts lines. The generator tracks the i32 names in scope, and expressions draw on that
 * list. Depth arguments narrow the random choices, which ends the recursion.
 */
#include "resolve/program_gen.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace osk::bench {
namespace {

class Gen {
 public:
  // A zero state would stay zero through every shift and xor in rnd(), so a zero seed is swapped
  // for a fixed non-zero one.
  explicit Gen(std::uint64_t seed) : s_(seed ? seed : 0x2545F4914F6CDD1Du) {}

  // Fixed declarations come first, then whole functions until the text has at least `lines` lines,
  // so the result can run past the target. Module m > 0 imports from m - 1, which must be
  // generated too.
  std::string Module(std::size_t m, std::size_t lines) {
    out_.clear();
    mod_ = std::to_string(m);
    fns_ = 0;
    out_ += "/// Module " + mod_ + ".\n";
    if (m > 0) {
      const std::string prev = std::to_string(m - 1);
      out_ += "import { Point" + prev + ", Kind" + prev + ", make" + prev + " } from \"./m" + prev +
              ".osk\"\n";
    }
    out_ += "import { Optional } from \"@core\"\n\n";
    out_ += "export struct Point" + mod_ + " {\n    pub x: i32,\n    pub y: i32,\n}\n\n";
    out_ += "export enum Kind" + mod_ + " {\n    Small" + mod_ + ",\n    Large" + mod_ +
            "(i32),\n    Other" + mod_ + ",\n}\n\n";
    out_ += "export fn make" + mod_ + "(x: i32, y: i32) Point" + mod_ + " {\n    return Point" +
            mod_ + "{x: x, y: y}\n}\n\n";
    out_ +=
        "export fn (self: *con Point" + mod_ + ") sum() i32 {\n    return self.x + self.y\n}\n\n";
    out_ += "con base" + mod_ + ": i32 = " + std::to_string(pick(100)) + "\n\n";
    if (m > 0) {
      const std::string prev = std::to_string(m - 1);
      out_ += "export fn bridge" + mod_ + "(a: i32) i32 {\n    con q = make" + prev + "(a, base" +
              mod_ + ")\n    return q.sum()\n}\n\n";
    }
    while (lineCount() < lines) fn();
    return std::move(out_);
  }

 private:
  std::uint64_t rnd() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  // Gives 0 to n - 1; n must not be zero.
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rnd() % n); }
  bool chance(unsigned percent) { return pick(100) < percent; }
  std::size_t lineCount() const {
    return static_cast<std::size_t>(std::count(out_.begin(), out_.end(), '\n'));
  }
  void indent(int ind) { out_.append(static_cast<std::size_t>(ind) * 4, ' '); }
  // One counter serves all prefixes and is never reset, so names such as v0, w1, it2 cannot
  // collide or shadow each other.
  std::string fresh(std::string_view base) { return std::string(base) + std::to_string(serial_++); }

  // A value name visible here.
  void name() {
    if (!locals_.empty() && chance(60)) {
      out_ += locals_[pick(locals_.size())];
    } else {
      switch (pick(4)) {
        case 0:
          out_ += "a";
          break;
        case 1:
          out_ += "b";
          break;
        case 2:
          out_ += "p.x";
          break;
        default:
          out_ += "base" + mod_;
          break;
      }
    }
  }

  void call(int depth) {
    // fns_ counts finished functions only, so a body calls earlier ones and never itself: while
    // f0_2 is being written, pick(2) gives 0 or 1.
    if (fns_ > 0 && chance(60)) {
      out_ += "f" + mod_ + "_" + std::to_string(pick(fns_)) + "(";
      expr(depth + 1);
      out_ += ", b, p, k)";
    } else if (chance(50)) {
      out_ += "p.sum()";
    } else {
      out_ += "make" + mod_ + "(";
      expr(depth + 1);
      out_ += ", 1).x";  // a method of *con receiver is not callable on a temporary
    }
  }

  void atom(int depth) {
    // Past depth 1 the roll stays below 60, leaving only names and literals. A parenthesis at
    // depth 0 opens expr(1), whose own parenthesis opens expr(2), and that ends in a single leaf.
    const std::size_t r = depth > 1 ? pick(60) : pick(100);
    if (r < 40) {
      name();
    } else if (r < 60) {
      out_ += std::to_string(pick(1000));
    } else if (r < 80) {
      call(depth);
    } else {
      out_ += '(';
      expr(depth + 1);
      out_ += ')';
    }
  }

  void expr(int depth = 0) {
    atom(depth);
    const std::size_t ops = depth > 1 ? 0 : pick(3);
    for (std::size_t i = 0; i < ops; ++i) {
      out_ += std::array<std::string_view, 4>{" + ", " - ", " * ", " & "}[pick(4)];
      atom(depth + 1);
    }
  }

  // Comparison operands are parenthesised: `&` binds looser than a comparison.
  void cond() {
    out_ += '(';
    expr(1);
    out_ += ')';
    out_ += std::array<std::string_view, 4>{" < ", " != ", " >= ", " == "}[pick(4)];
    out_ += '(';
    expr(1);
    out_ += ')';
  }

  void block(int ind, int depth) {
    out_ += "{\n";
    // Names declared inside the braces are dropped at the end, so later statements cannot refer to
    // them.
    const std::size_t mark = locals_.size();
    const std::size_t mutMark = muts_.size();
    const std::size_t n = 1 + pick(depth > 1 ? 2 : 5);
    for (std::size_t i = 0; i < n; ++i) stmt(ind + 1, depth + 1);
    locals_.resize(mark);
    muts_.resize(mutMark);
    indent(ind);
    out_ += '}';
  }

  void stmt(int ind, int depth) {
    indent(ind);
    // Below 40 lie only statements without a nested block. fn() starts at depth 1 and block() adds
    // one, so statements at depth 3 open no further blocks.
    const std::size_t r = depth > 2 ? pick(40) : pick(100);
    if (r < 16) {
      const std::string v = fresh("v");
      out_ += "con " + v + " = ";
      expr();
      // Recorded after the initialiser is written, so that cannot mention v itself.
      locals_.push_back(v);
    } else if (r < 24) {
      const std::string w = fresh("w");
      out_ += "mut " + w + ": i32 = ";
      expr();
      muts_.push_back(w);
      locals_.push_back(w);
    } else if (r < 32 && !muts_.empty()) {
      out_ += muts_[pick(muts_.size())] + " = ";
      expr();
    } else if (r < 40) {
      call(0);
    } else if (r < 52) {
      out_ += "if ";
      cond();
      out_ += ' ';
      block(ind, depth);
      if (chance(40)) {
        out_ += " else ";
        block(ind, depth);
      }
    } else if (r < 58) {
      // A test of a parameter that narrows it for the rest of the block.
      out_ += chance(50) ? "if a == " : "if b != ";
      out_ += std::to_string(pick(10)) + " {\n";
      indent(ind + 1);
      out_ += "return " + std::to_string(pick(10)) + "\n";
      indent(ind);
      out_ += '}';
    } else if (r < 68) {
      const std::string i = fresh("it");  // never i32 and the like, which name types
      out_ += "for " + i + " in 0..";
      atom(2);
      out_ += ' ';
      // Added after the bound is written, so the bound cannot use it. block() restores the list to
      // this length, so the pop removes i.
      locals_.push_back(i);
      block(ind, depth);
      locals_.pop_back();
    } else if (r < 76) {
      switchStmt(ind);
    } else if (r < 84) {
      // A closure over parameters and immutable locals, called at once.
      const std::string c = fresh("c");
      const std::string x = fresh("x");
      out_ += "con " + c + " = (" + x + ": i32) i32 => " + x + " + a";
      if (!consOnly().empty()) out_ += " + " + consOnly()[pick(consOnly().size())];
      out_ += '\n';
      indent(ind);
      out_ += "con r" + c + " = " + c + "(b)";
      // Only the call's result is an i32; the closure itself stays out of the list.
      locals_.push_back("r" + c);
    } else {
      out_ += "con " + fresh("s") + " = \"text\"";
    }
    out_ += '\n';
  }

  // Immutable locals: what a closure may capture without a diagnostic.
  std::vector<std::string> consOnly() const {
    std::vector<std::string> out;
    for (const std::string& l : locals_) {
      // The prefix decides: w names are mutable, and loop variables and closure results are left
      // out too.
      if (l[0] == 'v') out.push_back(l);
    }
    return out;
  }

  void switchStmt(int ind) {
    const std::string v = fresh("n");
    out_ += "switch k {\n";
    indent(ind + 1);
    out_ += "Small" + mod_ + ": ";
    expr(1);
    out_ += ",\n";
    indent(ind + 1);
    out_ += "Large" + mod_ + "(" + v + "): " + v + " + 1,\n";
    indent(ind + 1);
    out_ += "any: 0,\n";
    indent(ind);
    out_ += '}';
  }

  void fn() {
    const std::string name = "f" + mod_ + "_" + std::to_string(fns_);
    out_ +=
        "export fn " + name + "(a: i32, b: i32, p: Point" + mod_ + ", k: Kind" + mod_ + ") i32 ";
    locals_.clear();
    muts_.clear();
    out_ += "{\n";
    const std::size_t n = 3 + pick(6);
    for (std::size_t i = 0; i < n; ++i) stmt(1, 1);
    out_ += "    return ";
    expr();
    out_ += "\n}\n\n";
    ++fns_;
  }

  std::string out_;
  std::uint64_t s_;
  std::string mod_;
  std::size_t fns_ = 0;
  int serial_ = 0;
  // Names usable at the current point, all of them i32. muts_ is the assignable subset of locals_,
  // so a mut name goes into both.
  std::vector<std::string> locals_, muts_;
};

}  // namespace

Program GenerateProgram(std::size_t lines, std::size_t linesPerFile, std::uint64_t seed) {
  Program prog;
  Gen gen(seed);
  // Rounds to the nearest number of files, at least one: 10,400 lines at 1000 per file give 10,900
  // / 1000 = 10, while 400 give 0, raised to 1. linesPerFile must be at least 10, or the unsigned
  // subtraction in the loop wraps.
  const std::size_t modules = std::max<std::size_t>(1, (lines + linesPerFile / 2) / linesPerFile);
  for (std::size_t m = 0; m < modules; ++m) {
    // Appended, not "m" + std::to_string(m): GCC 12 at -O3 takes that insert at the front for
    // an overlapping copy (-Wrestrict, a false warning that stops a release build).
    std::string name = "m";
    name += std::to_string(m);
    prog.files[name + ".osk"] = gen.Module(m, linesPerFile - 10);
  }
  // Importing the last module reaches the whole chain, since each module after the first imports
  // the one before it.
  const std::string last = std::to_string(modules - 1);
  prog.files["main.osk"] = "import { make" + last + ", bridge" + last + " } from \"./m" + last +
                           ".osk\"\n\nfn main() !u8 {\n    con p = make" + last +
                           "(1, 2)\n    return Ok(0)\n}\n";
  // Module 0 has no bridge function, so a one-module program needs an entry that does not import
  // it.
  if (modules == 1) {
    prog.files["main.osk"] =
        "import { make0 } from \"./m0.osk\"\n\nfn main() !u8 {\n    con p = make0(1, 2)\n"
        "    return Ok(0)\n}\n";
  }
  for (const auto& [path, text] : prog.files) {
    prog.lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  return prog;
}

}  // namespace osk::bench
