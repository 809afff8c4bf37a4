/*
 * Runs LIR directly on the host, so that tests can compare what programs compute. Eval makes an
 * evaluator for one run; Run finds the function, reads the arguments from text, calls it and
 * renders the outcome as text. exec walks the tree and returns an Out, whose kind says whether
 * control goes on, branches, returns or panics, and each enclosing node either handles that or
 * passes it up. Memory is made of shared cells holding Val trees, and a pointer is a cell plus a
 * path into it. Steps, call depth, globals and recorded calls belong to the evaluator, and
 * whatever it cannot run ends as an evalError that Run turns into text.
 */
#include "lower/lir_eval.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/format.h"
#include "transform/context.h"
#include "transform/intern/intern.h"
#include "transform/intern/layout.h"
#include "transform/lir/lir.h"

namespace osk::lowertest {
namespace {

using intern::Index;

// Past this many nodes a run is taken for a loop that never ends.
constexpr std::int64_t kStepBudget = 2'000'000;
// Calls nested deeper than this end the run (the host stack is not unbounded).
constexpr int kMaxCallDepth = 200;

// Thrown for malformed LIR, an unsupported operation or an exceeded limit. It is a C++ exception
// that passes through the evaluated calls without running their deferred bodies, unlike a panic of
// the program, which travels as an Out.
struct evalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The width and signedness of an integer type.
struct intInfo {
  // The defaults describe an i32, the fallback used where a type does not say which integer it is.
  int width = 32;
  bool sign = true;
};

// A runtime value; k says which of the other fields count. Copying one copies the whole tree below
// elems, which gives structs and arrays value semantics, but a copied pointer shares its cell with
// the original.
struct Val {
  enum class K : std::uint8_t {
    Unit,
    Int,
    Float,
    Bool,
    Str,
    Type,
    Agg,
    Variant,
    Union,
    Closure,
    Ptr
  };
  K k = K::Unit;
  std::uint64_t bits = 0;  // Int: two's complement, truncated to the width
  intInfo info;
  double f = 0;
  bool b = false;
  std::string str;  // Str bytes; Closure code
  Index type{};     // a type value; the static type of an aggregate, variant or union
  // The ordinal of the variant held, or the position of the held member in the member list of the
  // union type.
  std::int64_t tag = 0;
  std::vector<Val> elems;  // fields, elements, payload, the union's member, a closure's env
  bool array = false;      // Agg: the elements of an array (or a witness table), addressable
  // Ptr: the storage cell and the path from its value down to the place (field and element
  // positions; the last one may be a byte of a string). A null pointer is the integer 0.
  std::shared_ptr<Val> cell;
  std::vector<std::int64_t> path;
};

// Width 64 is returned as it is, because shifting a 64-bit one by 64 is undefined. For width 8,
// 300 becomes 300 & 255 = 44.
std::uint64_t truncate(std::uint64_t v, int width) {
  return width >= 64 ? v : v & ((std::uint64_t{1} << width) - 1);
}
std::int64_t signedOf(const Val& v) {
  if (v.info.width >= 64) return static_cast<std::int64_t>(v.bits);
  // Extends the sign by flipping the sign bit and subtracting it. Eight bits holding 255: 255 ^
  // 128 = 127, and 127 - 128 = -1. For 5 it is 133 - 128 = 5. This needs the bits above the width
  // to be clear.
  const std::uint64_t sign = std::uint64_t{1} << (v.info.width - 1);
  return static_cast<std::int64_t>((v.bits ^ sign) - sign);
}

// The one place where an Int is made. Truncating here keeps the rule that bits above the width are
// zero, on which equality, unsigned comparison and signedOf depend.
Val mkInt(std::uint64_t bits, intInfo info) {
  Val v;
  v.k = Val::K::Int;
  v.info = info;
  v.bits = truncate(bits, info.width);
  return v;
}
Val mkBool(bool b) {
  Val v;
  v.k = Val::K::Bool;
  v.b = b;
  return v;
}
// Both float types are held as a double; f32 is narrowed where a cast or a reinterpretation asks
// for it.
Val mkFloat(double f) {
  Val v;
  v.k = Val::K::Float;
  v.f = f;
  return v;
}

// How a run goes on after a node.
struct Out {
  // label counts for Branch alone. v is the value of a Normal node, the result of a Return, or the
  // reason of a Panic.
  enum class K : std::uint8_t { Normal, Branch, Return, Panic } k = K::Normal;
  lir::LabelID label{};
  Val v;
};

Out normal(Val v) { return Out{Out::K::Normal, {}, std::move(v)}; }

// The state of one call. Slots are shared cells, so a pointer taken to a slot keeps the cell alive
// after the call has ended.
struct frame {
  const lir::Fn* fn = nullptr;
  std::vector<std::shared_ptr<Val>> slots;  // cells, so that a slot's address can be taken
  std::vector<const lir::Node*> defers;     // registered bodies, in order
  // Set while the deferred bodies run after a panic. Recover clears it, and call looks at it once
  // more at the end to decide how the call finishes.
  bool panicking = false;
  Val reason;
};

class evaluator {
 public:
  explicit evaluator(const transform::Context& ctx) : ctx_(ctx), pool_(ctx.Pool) {
    const std::string& arch = ctx.Target.Arch;
    // The width of iw, uw and pointers. Targets other than these three architectures run with 32
    // bits.
    word_ = arch == "x86-64" || arch == "arm64" || arch == "risc-v-64" ? 64 : 32;
  }

  // The text is the rendered result, then the touched globals in brackets, then the recorded
  // calls. A run that returns 3, sets g to 1 and calls tick(2) gives: 3 [g=1] calls: tick(2).
  std::string Run(std::string_view name, const std::vector<std::string>& args) {
    try {
      const lir::Fn& f = fnNamed(name);
      // Checked here because call puts argument i into the slot of parameter i without comparing
      // the counts.
      if (args.size() != f.Params.size()) {
        throw evalError(
            Sprintf("%s takes %d arguments, given %d", {f.Name, f.Params.size(), args.size()}));
      }
      std::vector<Val> vals;
      for (std::size_t i = 0; i < args.size(); ++i) {
        // The text is read at the declared type of the parameter's slot, so the same "-1" becomes
        // a different value for i32 and u32.
        vals.push_back(parseArg(args[i], f.Slots[static_cast<std::size_t>(f.Params[i])].Type));
      }
      const Out r = call(f, std::move(vals));
      std::string out = r.k == Out::K::Panic ? "panic: " + render(r.v) : render(r.v);
      if (!shown_.empty()) {
        out += " [";
        // shown_ is an ordered set, so the globals come out by name and not in the order of the
        // writes. at cannot fail, since a name is put there only after globalCell has made its
        // cell.
        for (auto it = shown_.begin(); it != shown_.end(); ++it) {
          out += (it == shown_.begin() ? "" : " ") + *it + "=" + render(*globals_.at(*it));
        }
        out += "]";
      }
      if (!calls_.empty()) {
        out += " calls:";
        for (const std::string& c : calls_) out += " " + c;
      }
      return out;
    } catch (const evalError& e) {
      // Becomes an ordinary result text, so a test that compares strings shows the reason in its
      // failure message.
      return std::string("error: ") + e.what();
    }
  }

 private:
  const lir::Fn& fnNamed(std::string_view name) const {
    if (!ctx_.LIR) throw evalError("no LIR");
    const auto it = ctx_.LIR->find(std::string(name));
    if (it == ctx_.LIR->end()) throw evalError(Sprintf("no function %s", {name}));
    const auto* f = dynamic_cast<const lir::Fn*>(it->second.get());
    if (f == nullptr) throw evalError("not an lir::Fn");
    return *f;
  }

  // Decides which types are held as Int, with their width and sign. Besides the integer primitives
  // these are char, error, integer literal types, unions that begin with an integer literal, and
  // pointers. No value means that the type is not held as an integer.
  std::optional<intInfo> intInfoOf(Index t) const {
    if (static_cast<std::uint32_t>(t) == 0) return std::nullopt;
    const intern::Value& v = pool_.Get(t);
    if (const auto* p = v.As<intern::PrimitiveType>()) {
      switch (p->Kind) {
        case intern::PrimI8:
          return intInfo{8, true};
        case intern::PrimI16:
          return intInfo{16, true};
        case intern::PrimI32:
          return intInfo{32, true};
        case intern::PrimI64:
          return intInfo{64, true};
        case intern::PrimIW:
          return intInfo{word_, true};
        case intern::PrimU8:
          return intInfo{8, false};
        case intern::PrimU16:
          return intInfo{16, false};
        case intern::PrimU32:
          return intInfo{32, false};
        case intern::PrimU64:
          return intInfo{64, false};
        case intern::PrimUW:
          return intInfo{word_, false};
        case intern::PrimChar:
          return intInfo{32, false};
        case intern::PrimError:
          return intInfo{32, true};
        default:
          return std::nullopt;
      }
    }
    // A literal type is as wide as the type it is a literal of.
    if (const auto* i = v.As<intern::IntValue>()) return intInfoOf(i->Type);
    // Such a union is held as the plain integer, without a tag. The first member decides the width
    // for the whole union.
    if (const auto* u = v.As<intern::UnionType>()) {
      const auto members = pool_.SeqGet(u->Members);
      if (!members.empty() && pool_.Get(members.front()).Is<intern::IntValue>()) {
        return intInfoOf(members.front());
      }
    }
    // Lets zeroOf give a pointer the integer 0, which is how a null is held. Pointers that reach
    // something are of kind Ptr instead.
    if (v.Is<intern::PointerType>() || v.Is<intern::CPointerType>()) return intInfo{word_, false};
    return std::nullopt;
  }

  Val parseArg(const std::string& text, Index t) const {
    // A string argument is written in double quotes, without escapes.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
      // Comes before the look at the type, so quoted text is a string whatever the parameter is.
      // The size test keeps a lone quote character from matching as both ends.
      Val v;
      v.k = Val::K::Str;
      v.str = text.substr(1, text.size() - 2);
      return v;
    }
    if (const std::optional<intInfo> info = intInfoOf(t)) {
      std::int64_t n = 0;
      const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      // The whole text must be a number, so "12x" is refused. Numbers are read as signed 64-bit
      // values, and mkInt then cuts them to the type: "-1" for a u32 is 4294967295.
      if (ec != std::errc() || p != text.data() + text.size()) {
        throw evalError("bad integer argument " + text);
      }
      return mkInt(static_cast<std::uint64_t>(n), *info);
    }
    // Reached for parameters that are not integers. Text other than the two bool words is taken as
    // a float.
    if (text == "true" || text == "false") return mkBool(text == "true");
    return mkFloat(std::strtod(text.c_str(), nullptr));
  }

  // A constant used at type t.
  Val constant(Index value, Index t) const {
    const intern::Value& v = pool_.Get(value);
    if (const auto* i = v.As<intern::IntValue>()) {
      const std::optional<std::int64_t> n = pool_.IntNumber(value);
      if (!n) throw evalError("integer constant " + i->Lit + " does not read");
      // The type at the place of use wins, then the literal's own type, then i32. So the literal 1
      // used at i64 is 64 bits wide and compares equal to other i64 values bit by bit.
      std::optional<intInfo> info = intInfoOf(t);
      if (!info) info = intInfoOf(i->Type);
      if (!info) info = intInfo{32, true};
      return mkInt(static_cast<std::uint64_t>(*n), *info);
    }
    if (const auto* fl = v.As<intern::FloatValue>())
      return mkFloat(std::strtod(fl->Lit.c_str(), nullptr));
    if (const auto* b = v.As<intern::BoolValue>()) return mkBool(b->V);
    if (const auto* s = v.As<intern::StringValue>()) {
      Val out;
      out.k = Val::K::Str;
      out.str = s->V;
      return out;
    }
    // What is not a number, bool or string is a type used as a value, and is kept as its index.
    Val out;
    out.k = Val::K::Type;
    out.type = value;
    return out;
  }

  // Builds the zero value of a type, going down through its parts. Integers come first because
  // intInfoOf also claims pointers and unions of integer literals, which would otherwise be taken
  // for something else below.
  Val zeroOf(Index t) const {
    if (const std::optional<intInfo> info = intInfoOf(t)) return mkInt(0, *info);
    if (static_cast<std::uint32_t>(t) == 0) return Val{};
    const intern::Value& v = pool_.Get(t);
    if (const auto* p = v.As<intern::PrimitiveType>()) {
      if (p->Kind == intern::PrimBool) return mkBool(false);
      if (p->Kind == intern::PrimF32 || p->Kind == intern::PrimF64) return mkFloat(0);
    }
    Val out;
    // Kept even when no case below applies: the value is then Unit but still knows its type, which
    // FieldSet uses to build the aggregate later.
    out.type = t;
    if (const auto* st = v.As<intern::StructType>()) {
      out.k = Val::K::Agg;
      for (const intern::FieldEntry& fe : st->Fields) out.elems.push_back(zeroOf(fe.Type));
    } else if (const auto* tu = v.As<intern::TupleType>()) {
      out.k = Val::K::Agg;
      for (Index e : pool_.SeqGet(tu->Elems)) out.elems.push_back(zeroOf(e));
    } else if (const auto* ar = v.As<intern::ArrayType>()) {
      out.k = Val::K::Agg;
      out.array = true;
      for (std::int64_t i = 0; i < ar->Len; ++i) out.elems.push_back(zeroOf(ar->Elem));
    } else if (const auto* en = v.As<intern::EnumType>()) {
      // The zero of an enum is its first variant, tag 0, with a zeroed payload.
      out.k = Val::K::Variant;
      if (!en->Variants.empty()) {
        for (Index pt : en->Variants.front().Payload) out.elems.push_back(zeroOf(pt));
      }
    } else if (const auto* un = v.As<intern::UnionType>()) {
      const auto members = pool_.SeqGet(un->Members);
      // A union of singleton types does not get the Union form here; its zero stays Unit with the
      // type noted.
      if (!members.empty() && !intern::SingletonUnion(pool_, *un)) {
        out.k = Val::K::Union;
        // The tag stays 0, which matches the member put in, the first one.
        out.elems.push_back(zeroOf(members.front()));
      }
    }
    return out;
  }

  // Functions by name.

  bool hasFn(const std::string& name) const { return ctx_.LIR && ctx_.LIR->contains(name); }

  // The function a function value names. An adapter of a top-level function taken as a value
  // is not lowered: it runs the function itself.
  const lir::Fn& valueFn(const std::string& code) const {
    // Cuts the name at the marker: "inc$fnval_0" runs "inc". This is tried only when no function
    // of the full name was lowered, so a lowered adapter runs as itself.
    if (!hasFn(code)) {
      if (const std::size_t at = code.find("$fnval_"); at != std::string::npos) {
        return fnNamed(code.substr(0, at));
      }
    }
    return fnNamed(code);
  }

  // A call the run does not model (a C function without a body, an intrinsic): recorded as
  // "name(args)", giving the zero of its type.
  Val effect(const std::string& name, const std::vector<Val>& args, Index ty) {
    // The arguments are rendered at once, so the record shows them as they were at the time of the
    // call, even if memory changes later.
    std::string text = name + "(";
    for (std::size_t i = 0; i < args.size(); ++i) text += (i > 0 ? ", " : "") + render(args[i]);
    calls_.push_back(text + ")");
    return zeroOf(ty);
  }

  // Memory: a pointer is a cell and a path of positions below it.

  static Val pointerTo(std::shared_ptr<Val> cell, std::vector<std::int64_t> path) {
    Val p;
    p.k = Val::K::Ptr;
    p.cell = std::move(cell);
    p.path = std::move(path);
    return p;
  }

  bool isPointerType(Index t) const {
    if (static_cast<std::uint32_t>(t) == 0) return false;
    const intern::Value& v = pool_.Get(t);
    return v.Is<intern::PointerType>() || v.Is<intern::CPointerType>();
  }

  // Makes the cell on first use with the zero of ty. Later uses find the same cell whatever type
  // they pass, so addresses of a global stay equal and see each other's writes.
  std::shared_ptr<Val>& globalCell(const std::string& name, Index ty) {
    std::shared_ptr<Val>& c = globals_[name];
    if (c == nullptr) c = std::make_shared<Val>(zeroOf(ty));
    return c;
  }

  // What a pointer reaches: a value, or a byte of a string (byte >= 0).
  struct target {
    Val* v = nullptr;
    std::int64_t byte = -1;
  };
  target resolve(const Val& p) const {
    // A null is an Int and so fails the kind test here, as does any other value that is no
    // pointer.
    if (p.k != Val::K::Ptr || p.cell == nullptr) throw evalError("a null pointer dereferenced");
    Val* cur = p.cell.get();
    // Follows the path one position at a time: {1, 2} goes to element 1 of the cell's value and
    // then to element 2 of that. Each step is checked against the size of the value it enters, so
    // a pointer may be formed out of range and is refused when used.
    for (std::size_t k = 0; k < p.path.size(); ++k) {
      const std::int64_t i = p.path[k];
      // A byte of a string is not a Val, so the last step into a string yields the string with the
      // byte's position. An earlier step into a string finds no elems and fails below.
      if (cur->k == Val::K::Str && k + 1 == p.path.size()) {
        if (i < 0 || static_cast<std::size_t>(i) >= cur->str.size()) {
          throw evalError("a byte read out of the string");
        }
        return {cur, i};
      }
      if (i < 0 || static_cast<std::size_t>(i) >= cur->elems.size()) {
        throw evalError("an access out of the object");
      }
      cur = &cur->elems[static_cast<std::size_t>(i)];
    }
    // The address found points into the cell. It is good until an assignment or a resize replaces
    // the value around it, so callers resolve again after evaluating other nodes.
    return {cur, -1};
  }

  // The container of the place p points at (its parent), or nullptr at the top of a cell.
  const Val* container(const Val& p) const {
    // An empty path means the cell's own value, which has nothing around it.
    if (p.path.empty()) return nullptr;
    Val q = p;
    q.path.pop_back();
    return resolve(q).v;
  }

  Val load(const Val& p, Index ty) const {
    if (p.k != Val::K::Ptr) throw evalError("a load through a non-pointer");
    // An array read through a pointer to its first element takes the elements that follow.
    if (static_cast<std::uint32_t>(ty) != 0) {
      // Needed because a pointer made from an array points at element 0, not at the array. With
      // the path {3} and an array type of length 2, the result is built from elements 3 and 4 of
      // the parent.
      if (const auto* ar = pool_.Get(ty).As<intern::ArrayType>()) {
        const Val* parent = container(p);
        if (parent != nullptr && parent->array) {
          const target t = resolve(p);
          // In an array of arrays the element itself may already be the wanted array; then the
          // normal read below returns it.
          if (!(t.v->k == Val::K::Agg && t.v->type == ty)) {
            Val out;
            out.k = Val::K::Agg;
            out.array = true;
            out.type = ty;
            for (std::int64_t i = 0; i < ar->Len; ++i) {
              const auto at = static_cast<std::size_t>(p.path.back() + i);
              if (at >= parent->elems.size()) throw evalError("an array read past the end");
              out.elems.push_back(parent->elems[at]);
            }
            return out;
          }
        }
      }
    }
    const target t = resolve(p);
    // A byte reads as an unsigned 8-bit integer; going through unsigned char keeps bytes above 127
    // from turning negative.
    if (t.byte >= 0) return mkInt(static_cast<unsigned char>(t.v->str[t.byte]), intInfo{8, false});
    return *t.v;
  }

  void store(const Val& p, Val v) {
    if (p.k != Val::K::Ptr) throw evalError("a store through a non-pointer");
    const target t = resolve(p);
    if (t.byte >= 0) {
      if (v.k != Val::K::Int) throw evalError("a non-byte stored into a string");
      // Keeps the low eight bits of the integer.
      t.v->str[t.byte] = static_cast<char>(v.bits);
      return;
    }
    *t.v = std::move(v);
  }

  // p moved by d elements: within the array or string it points into, or into the array it
  // points at.
  Val advance(Val p, std::int64_t d) const {
    if (p.k != Val::K::Ptr) {
      // Adding nothing to a null gives the null back; any other distance has no object to move in.
      if (d == 0) return p;
      throw evalError("pointer arithmetic on a null pointer");
    }
    // The pointer is already inside an array or string, so the last position moves: {0, 2}
    // advanced by 3 is {0, 5}. The range is not checked here, which allows a pointer just past the
    // end, and resolve refuses it if it is read.
    if (const Val* parent = container(p);
        parent != nullptr && (parent->array || parent->k == Val::K::Str)) {
      p.path.back() += d;
      return p;
    }
    // The pointer is to the array as a whole, so moving it goes one level down: {} advanced by 3
    // becomes {3}.
    if (resolve(p).v->array) {
      p.path.push_back(d);
      return p;
    }
    if (d == 0) return p;
    throw evalError("pointer arithmetic outside an array");
  }

  // Nodes whose value is a place that can be addressed without copying it.
  static bool placeLike(const lir::Node* n) {
    // These kinds have a case of their own in place; keep the two lists in step, since the default
    // there copies the value into a new cell.
    switch (n->kind) {
      case lir::NodeKind::Get:
      case lir::NodeKind::GlobalGet:
      case lir::NodeKind::FieldGet:
      case lir::NodeKind::Load:
        return true;
      default:
        return false;
    }
  }

  // The address of the place n denotes; a value that lives nowhere gets a cell of its own.
  Out place(const lir::Node* n, frame& fr, Val& out) {
    // Counts here too, because place walks nodes without passing through exec.
    step();
    switch (n->kind) {
      case lir::NodeKind::Get:
        out = pointerTo(slotCell(fr, lir::As<lir::Get>(n)->Slot), {});
        return normal(Val{});
      case lir::NodeKind::GlobalGet: {
        const std::string& name = lir::As<lir::GlobalGet>(n)->Name;
        out = pointerTo(globalCell(name, n->Ty), {});
        // The address may be used to write, so the global is shown after the run even if no
        // GlobalSet names it.
        shown_.insert(name);
        return normal(Val{});
      }
      case lir::NodeKind::FieldGet: {
        const auto* x = lir::As<lir::FieldGet>(n);
        Val p;
        // Goes down to the outermost subject first and adds one position on the way back: for
        // a.b.c, with a in a slot, the cell is the slot's and the path ends as {b, c}. No part of
        // the struct is copied, so a write through the result reaches the slot.
        if (placeLike(x->Subject)) {
          if (Out o = place(x->Subject, fr, p); o.k != Out::K::Normal) return o;
          // A field through a pointer is a field of what it points at.
          if (const Val* t = resolve(p).v; t->k == Val::K::Ptr) p = *t;
        } else {
          Out o = exec(x->Subject, fr);
          if (o.k != Out::K::Normal) return o;
          // A computed pointer is used as it is. A computed struct has no storage, so it moves
          // into a new cell to which the field position can be added.
          p = o.v.k == Val::K::Ptr ? std::move(o.v)
                                   : pointerTo(std::make_shared<Val>(std::move(o.v)), {});
        }
        p.path.push_back(x->Field);
        out = std::move(p);
        return normal(Val{});
      }
      case lir::NodeKind::Load: {
        // The address of what a pointer reaches is the pointer itself, so the pointer is evaluated
        // and nothing is read through it.
        Out o = exec(lir::As<lir::Load>(n)->Ptr, fr);
        if (o.k != Out::K::Normal) return o;
        if (o.v.k != Val::K::Ptr) throw evalError("a load through a non-pointer");
        out = std::move(o.v);
        return normal(Val{});
      }
      default: {
        Out o = exec(n, fr);
        if (o.k != Out::K::Normal) return o;
        // The new cell is reachable only through this pointer, so writes to it do not change where
        // the value came from.
        out = pointerTo(std::make_shared<Val>(std::move(o.v)), {});
        return normal(Val{});
      }
    }
  }

  // n used as a pointer: an aggregate's value is its address (an array's is that of its first
  // element); a pointer or a null is itself.
  Out asPointer(const lir::Node* n, frame& fr, Val& out) {
    Val v;
    // A place is addressed where it lives, so that pointer arithmetic on an array in a slot reads
    // and writes the slot and not a copy.
    if (placeLike(n)) {
      Val p;
      if (Out o = place(n, fr, p); o.k != Out::K::Normal) return o;
      const target t = resolve(p);
      // Field 0 of a string place is its data: the address of its first byte.
      if (t.byte >= 0) {
        out = std::move(p);
        return normal(Val{});
      }
      if (t.v->k == Val::K::Agg || t.v->k == Val::K::Str) {
        // An array or a string becomes the address of element or byte 0; a struct stays the
        // address of itself, without a further position.
        if (t.v->array || t.v->k == Val::K::Str) p.path.push_back(0);
        out = std::move(p);
        return normal(Val{});
      }
      // The place holds a pointer, a null or another simple value, so its content is what is
      // wanted and not its address.
      v = *t.v;
    } else {
      Out o = exec(n, fr);
      if (o.k != Out::K::Normal) return o;
      v = std::move(o.v);
    }
    if (v.k == Val::K::Agg || v.k == Val::K::Str) {
      // Read before v is moved into the cell, since the move leaves nothing dependable to look at
      // afterwards.
      const bool first = v.array || v.k == Val::K::Str;
      out = pointerTo(std::make_shared<Val>(std::move(v)), {});
      if (first) out.path.push_back(0);
      return normal(Val{});
    }
    out = std::move(v);
    return normal(Val{});
  }

  // The bits of v read as type t: integers and floats of the same width trade bits; anything
  // else keeps its value.
  Val reinterpret(Val v, Index t) const {
    if (static_cast<std::uint32_t>(t) == 0) return v;
    const auto* p = pool_.Get(t).As<intern::PrimitiveType>();
    const bool toFloat = p != nullptr && (p->Kind == intern::PrimF32 || p->Kind == intern::PrimF64);
    if (toFloat && v.k == Val::K::Int) {
      // The low 32 bits are copied into a float, then widened: 1065353216, hexadecimal 3F800000,
      // becomes 1. memcpy is the defined way to trade bits between the types.
      if (p->Kind == intern::PrimF32) {
        float f = 0;
        const auto bits = static_cast<std::uint32_t>(v.bits);
        std::memcpy(&f, &bits, sizeof f);
        return mkFloat(f);
      }
      double d = 0;
      std::memcpy(&d, &v.bits, sizeof d);
      return mkFloat(d);
    }
    if (const std::optional<intInfo> info = intInfoOf(t)) {
      if (v.k == Val::K::Float) {
        // The value is held as a double, so it must be narrowed to a float first; copying half of
        // the double's bits would give something else.
        if (info->width == 32) {
          const auto f = static_cast<float>(v.f);
          std::uint32_t bits = 0;
          std::memcpy(&bits, &f, sizeof bits);
          return mkInt(bits, *info);
        }
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v.f, sizeof bits);
        return mkInt(bits, *info);
      }
      // Same bits under another sign: the u32 4294967295 read as i32 is -1.
      if (v.k == Val::K::Int) return mkInt(v.bits, *info);
    }
    return v;
  }

  // Run by exec and place for each node they visit. The count covers the whole run, called
  // functions included, so endless recursion and endless loops both end in an error.
  void step() {
    if (++steps_ > kStepBudget) throw evalError("step budget exhausted");
  }

  // Returns the cell and not its value, so that place can share it in a pointer.
  std::shared_ptr<Val>& slotCell(frame& fr, lir::SlotID s) {
    const auto i = static_cast<std::size_t>(s);
    if (i >= fr.slots.size()) throw evalError("slot out of range");
    return fr.slots[i];
  }
  Val& slot(frame& fr, lir::SlotID s) { return *slotCell(fr, s); }

  // The value of a node that must yield one (Normal), or the abnormal outcome to pass up.
#define OSK_EVAL(var, node)                          \
  Out var##Out = exec(node, fr);                     \
  if (var##Out.k != Out::K::Normal) return var##Out; \
  Val var = std::move(var##Out.v)

  Out call(const lir::Fn& f, std::vector<Val> args) {
    // The count goes down again at the normal end of the call. A throw skips that, which does no
    // harm because the run is over then.
    if (++depth_ > kMaxCallDepth) throw evalError("calls nested too deeply");
    frame fr;
    fr.fn = &f;
    fr.slots.resize(f.Slots.size());
    // Each call gets new cells, so recursive calls do not share slots, and a pointer kept from an
    // earlier call does not see this one. The values are Unit until an argument, a Let or a Set
    // fills them.
    for (std::shared_ptr<Val>& c : fr.slots) c = std::make_shared<Val>();
    for (std::size_t i = 0; i < args.size(); ++i) slot(fr, f.Params[i]) = std::move(args[i]);
    if (f.Body == nullptr) throw evalError(f.Name + " has no body");
    Out r = exec(f.Body, fr);
    Val result;
    switch (r.k) {
      // Control fell off the end of the body: the result stays Unit.
      case Out::K::Normal:
        break;
      case Out::K::Return:
        result = std::move(r.v);
        break;
      case Out::K::Branch:
        // Blocks and loops take the branches to their own labels, so one that arrives here names a
        // label that does not enclose it.
        throw evalError("a branch left the function");
      case Out::K::Panic:
        // The panic is parked in the frame and not returned yet, because the deferred bodies still
        // have to run and may end it.
        fr.panicking = true;
        fr.reason = std::move(r.v);
        break;
    }
    // The registered bodies run last first; a recover handler among them ends the panic.
    while (!fr.defers.empty()) {
      const lir::Node* body = fr.defers.back();
      // Taken off before it runs, so a body that panics is not run again and one it registers runs
      // next.
      fr.defers.pop_back();
      Out d = exec(body, fr);
      // A panic in a deferred body takes the place of the one before, and the remaining bodies
      // still run.
      if (d.k == Out::K::Panic) {
        fr.panicking = true;
        fr.reason = std::move(d.v);
      } else if (d.k == Out::K::Branch) {
        throw evalError("a branch left a deferred body");
      }
    }
    --depth_;
    // Still set if no Recover cleared it. After a recovered panic the call returns Unit, since no
    // result had been computed.
    if (fr.panicking) return Out{Out::K::Panic, {}, std::move(fr.reason)};
    return Out{Out::K::Return, {}, std::move(result)};
  }

  Out exec(const lir::Node* n, frame& fr) {
    if (n == nullptr) throw evalError("an absent node");
    step();
    switch (n->kind) {
      case lir::NodeKind::Block: {
        const auto* b = lir::As<lir::Block>(n);
        Val last;
        for (const lir::Node* s : b->Stmts) {
          Out r = exec(s, fr);
          // A branch to this block's label means leaving the block, and execution goes on after
          // it. The test against kNoLabel keeps a block without a label from catching a branch.
          if (r.k == Out::K::Branch && r.label == b->Label && b->Label != lir::kNoLabel) {
            return normal(Val{});
          }
          // A return, a panic or a branch to an outer label skips the remaining statements and
          // goes up unchanged.
          if (r.k != Out::K::Normal) return r;
          last = std::move(r.v);
        }
        // A block with a type has the value of its last statement. That is how a spliced call
        // hands over its result: the last statement reads the result slot.
        if (intern::IsUnit(&pool_, n->Ty)) return normal(Val{});
        return normal(std::move(last));
      }
      case lir::NodeKind::If: {
        const auto* x = lir::As<lir::If>(n);
        OSK_EVAL(c, x->Cond);
        if (c.k != Val::K::Bool) throw evalError("if over a non-bool");
        if (c.b) return exec(x->Then, fr);
        if (x->Else != nullptr) return exec(x->Else, fr);
        return normal(Val{});
      }
      case lir::NodeKind::Loop: {
        const auto* x = lir::As<lir::Loop>(n);
        for (;;) {
          Out r = exec(x->Body, fr);
          // A branch to a loop's label starts the next round, the opposite of what it means for a
          // block. The loop is left by a branch further out, a return or a panic; reaching the end
          // of the body is an error and not a repeat.
          if (r.k == Out::K::Branch && r.label == x->Label) continue;
          if (r.k == Out::K::Normal) throw evalError("control reached the end of a loop body");
          return r;
        }
      }
      case lir::NodeKind::Br:
        return Out{Out::K::Branch, lir::As<lir::Br>(n)->Label, {}};
      case lir::NodeKind::BrIf: {
        const auto* x = lir::As<lir::BrIf>(n);
        OSK_EVAL(c, x->Cond);
        if (c.k != Val::K::Bool) throw evalError("br_if over a non-bool");
        if (c.b) return Out{Out::K::Branch, x->Label, {}};
        return normal(Val{});
      }
      case lir::NodeKind::Switch: {
        const auto* x = lir::As<lir::Switch>(n);
        OSK_EVAL(s, x->Subject);
        for (const lir::SwitchArm& a : x->Arms) {
          for (Index v : a.Values) {
            // Arms are tried in order and the first equal value wins. The constant is read at the
            // subject's type, so both sides have the same width.
            if (equal(s, constant(v, x->Subject->Ty))) return exec(a.Body, fr);
          }
        }
        if (x->Default != nullptr) return exec(x->Default, fr);
        // Without a default, a switch used as a statement may match nothing; one that must give a
        // value may not.
        if (!intern::IsUnit(&pool_, n->Ty)) throw evalError("no switch arm takes the value");
        return normal(Val{});
      }
      case lir::NodeKind::Let: {
        const auto* x = lir::As<lir::Let>(n);
        if (x->Init != nullptr) {
          OSK_EVAL(v, x->Init);
          slot(fr, x->Slot) = std::move(v);
        } else {
          // Runs each time the Let is reached, so in a loop the slot is zero again in each round
          // and does not keep the value from the round before.
          slot(fr, x->Slot) = zeroOf(fr.fn->Slots[static_cast<std::size_t>(x->Slot)].Type);
        }
        return normal(Val{});
      }
      case lir::NodeKind::Get:
        // Returns a copy of the slot's value; changing the copy leaves the slot as it was. AddrOf
        // goes through place to reach the slot itself.
        return normal(slot(fr, lir::As<lir::Get>(n)->Slot));
      case lir::NodeKind::Set: {
        const auto* x = lir::As<lir::Set>(n);
        OSK_EVAL(v, x->Value);
        slot(fr, x->Slot) = std::move(v);
        return normal(Val{});
      }
      case lir::NodeKind::Const:
        return normal(constant(lir::As<lir::Const>(n)->Value, n->Ty));
      case lir::NodeKind::BinOp: {
        const auto* x = lir::As<lir::BinOp>(n);
        // Both operands are evaluated, left first, for bool operators as well: there is no short
        // circuit at this level, and a panic on the right side shows even when the left would
        // decide.
        OSK_EVAL(l, x->L);
        OSK_EVAL(r, x->R);
        return normal(binop(x->Op, l, r, n->Ty));
      }
      case lir::NodeKind::UnOp: {
        const auto* x = lir::As<lir::UnOp>(n);
        OSK_EVAL(o, x->Operand);
        return normal(unop(x->Op, o));
      }
      case lir::NodeKind::Cast: {
        OSK_EVAL(o, lir::As<lir::Cast>(n)->Operand);
        return normal(cast(o, n->Ty));
      }
      case lir::NodeKind::Call: {
        const auto* x = lir::As<lir::Call>(n);
        std::vector<Val> args;
        for (const lir::Node* a : x->Args) {
          // Arguments are evaluated from left to right before the callee is looked up, and a panic
          // in one of them means that the call does not happen.
          OSK_EVAL(v, a);
          args.push_back(std::move(v));
        }
        // A C function without a body is an effect the run records.
        if (x->CABI && !hasFn(x->Target)) return normal(effect(x->Target, args, n->Ty));
        // The callee's return ends here: it becomes a Normal value of this node, while a panic
        // goes on upwards.
        Out r = call(fnNamed(x->Target), std::move(args));
        if (r.k == Out::K::Panic) return r;
        return normal(std::move(r.v));
      }
      case lir::NodeKind::CallIndirect: {
        const auto* x = lir::As<lir::CallIndirect>(n);
        OSK_EVAL(callee, x->Callee);
        // The callee was evaluated before the arguments, so an argument that changes the variable
        // holding the closure does not change which function runs.
        std::vector<Val> args;
        for (const lir::Node* a : x->Args) {
          OSK_EVAL(v, a);
          args.push_back(std::move(v));
        }
        if (callee.k != Val::K::Closure) throw evalError("a call through a non-function value");
        const lir::Fn& f = valueFn(callee.str);
        // A closure's function takes its environment first.
        if (f.Params.size() == args.size() + 1 &&
            f.Slots[static_cast<std::size_t>(f.Params.front())].Name == "env") {
          // The captured values go into a new cell per call, so what the function writes into its
          // environment is not seen by its next call. Captured pointers still reach the shared
          // storage.
          Val env;
          env.k = Val::K::Agg;
          env.elems = std::move(callee.elems);
          args.insert(args.begin(), pointerTo(std::make_shared<Val>(std::move(env)), {}));
        }
        Out r = call(f, std::move(args));
        if (r.k == Out::K::Panic) return r;
        return normal(std::move(r.v));
      }
      case lir::NodeKind::Intrinsic: {
        const auto* x = lir::As<lir::Intrinsic>(n);
        std::vector<Val> args;
        for (const lir::Node* a : x->Args) {
          OSK_EVAL(v, a);
          args.push_back(std::move(v));
        }
        // The @ tells intrinsics from C functions in the list of recorded calls.
        return normal(effect("@" + x->Name, args, n->Ty));
      }
      case lir::NodeKind::MakeStruct:
      case lir::NodeKind::MakeArray: {
        const auto& list = n->kind == lir::NodeKind::MakeStruct
                               ? lir::As<lir::MakeStruct>(n)->Fields
                               : lir::As<lir::MakeArray>(n)->Elems;
        Val out;
        out.k = Val::K::Agg;
        out.type = n->Ty;
        // This flag makes the elements reachable by pointer arithmetic; struct fields stay out of
        // its reach.
        out.array = n->kind == lir::NodeKind::MakeArray;
        for (const lir::Node* e : list) {
          OSK_EVAL(v, e);
          out.elems.push_back(std::move(v));
        }
        // An array made without elements is the zero array of its type.
        if (const auto* ar = static_cast<std::uint32_t>(n->Ty) == 0
                                 ? nullptr
                                 : pool_.Get(n->Ty).As<intern::ArrayType>();
            ar != nullptr && out.elems.empty()) {
          for (std::int64_t i = 0; i < ar->Len; ++i) out.elems.push_back(zeroOf(ar->Elem));
        }
        return normal(std::move(out));
      }
      case lir::NodeKind::WitnessRef: {
        // A table of function values, one per slot: the slot's target once thunks named it,
        // else the method itself.
        const auto* x = lir::As<lir::WitnessRef>(n);
        Val out;
        out.k = Val::K::Agg;
        out.array = true;
        for (std::size_t i = 0; i < x->Methods.size(); ++i) {
          Val m;
          m.k = Val::K::Closure;
          m.str = i < x->SlotTargets.size() && !x->SlotTargets[i].empty() ? x->SlotTargets[i]
                                                                          : x->Methods[i];
          out.elems.push_back(std::move(m));
        }
        return normal(std::move(out));
      }
      case lir::NodeKind::FieldGet: {
        const auto* x = lir::As<lir::FieldGet>(n);
        OSK_EVAL(s, x->Subject);
        // A subject that is a pointer is followed once, so a field can be read through it without
        // a Load.
        if (s.k == Val::K::Ptr) s = *resolve(s).v;
        const auto i = static_cast<std::size_t>(x->Field);
        // A string is a view of its bytes: the address of the first, and the count.
        if (s.k == Val::K::Str) {
          if (i == 1) return normal(mkInt(s.str.size(), intInfo{32, true}));
          // The string read is a copy, so the pointer leads to a new cell holding that copy, at
          // byte 0.
          if (i == 0) return normal(pointerTo(std::make_shared<Val>(std::move(s)), {0}));
        }
        if (s.k != Val::K::Agg || x->Field < 0 || i >= s.elems.size()) {
          throw evalError("a field read of something that has no such field");
        }
        return normal(std::move(s.elems[i]));
      }
      case lir::NodeKind::AddrOf: {
        Val p;
        // Evaluates the place without reading it, so the pointer shares the storage of the slot,
        // global or field.
        if (Out o = place(lir::As<lir::AddrOf>(n)->Place, fr, p); o.k != Out::K::Normal) return o;
        return normal(std::move(p));
      }
      case lir::NodeKind::Load: {
        OSK_EVAL(p, lir::As<lir::Load>(n)->Ptr);
        return normal(load(p, n->Ty));
      }
      case lir::NodeKind::Store: {
        const auto* x = lir::As<lir::Store>(n);
        OSK_EVAL(p, x->Ptr);
        OSK_EVAL(v, x->Value);
        store(p, std::move(v));
        return normal(Val{});
      }
      case lir::NodeKind::PtrAdd: {
        const auto* x = lir::As<lir::PtrAdd>(n);
        Val p;
        // Goes through asPointer so that an array used as the base is addressed where it lives.
        // exec would give a copy of it.
        if (Out o = asPointer(x->Ptr, fr, p); o.k != Out::K::Normal) return o;
        OSK_EVAL(d, x->Delta);
        if (d.k != Val::K::Int) throw evalError("pointer arithmetic by a non-integer");
        // The distance counts elements, not bytes, and is read as signed at its own width, so a
        // negative one moves backwards.
        return normal(advance(std::move(p), signedOf(d)));
      }
      case lir::NodeKind::Reinterpret: {
        const lir::Node* operand = lir::As<lir::Reinterpret>(n)->Operand;
        // For a pointer type an aggregate gives its address, so an array turned into a pointer
        // leads to its first element. Other types trade bits in reinterpret.
        if (isPointerType(n->Ty)) {
          Val p;
          if (Out o = asPointer(operand, fr, p); o.k != Out::K::Normal) return o;
          return normal(std::move(p));
        }
        OSK_EVAL(o, operand);
        return normal(reinterpret(std::move(o), n->Ty));
      }
      case lir::NodeKind::FieldSet: {
        const auto* x = lir::As<lir::FieldSet>(n);
        // The subject is a struct place, or a pointer to one.
        Val p;
        if (placeLike(x->Subject)) {
          if (Out o = place(x->Subject, fr, p); o.k != Out::K::Normal) return o;
          // The place holds a pointer, so the field belongs to what it points at and not to the
          // slot that holds the pointer.
          if (const Val* t = resolve(p).v; t->k == Val::K::Ptr) p = *t;
        } else {
          Out o = exec(x->Subject, fr);
          if (o.k != Out::K::Normal) return o;
          p = std::move(o.v);
        }
        if (p.k != Val::K::Ptr) throw evalError("a field write to something that is no place");
        OSK_EVAL(v, x->Value);
        // Resolved after the value was evaluated, because that may have replaced the storage an
        // earlier result pointed to.
        Val& s = *resolve(p).v;
        // A slot not yet given a value is Unit. The first field written turns it into the zero
        // aggregate of its type, so the other fields can be read afterwards.
        if (s.k != Val::K::Agg) {
          // Copied first, because the assignment to s replaces the type it is read from.
          const Index st = s.type;
          s = zeroOf(static_cast<std::uint32_t>(st) != 0 ? st : x->Subject->Ty);
          s.k = Val::K::Agg;
        }
        const auto i = static_cast<std::size_t>(x->Field);
        // Makes room for the field when the aggregate has fewer; the positions between are filled
        // with Unit.
        if (s.elems.size() <= i) s.elems.resize(i + 1);
        s.elems[i] = std::move(v);
        return normal(Val{});
      }
      case lir::NodeKind::StructCopy: {
        const auto* x = lir::As<lir::StructCopy>(n);
        OSK_EVAL(from, x->From);
        Val out;
        out.k = Val::K::Agg;
        out.type = n->Ty;
        // Builds the new struct from the pairs alone: with Dst 0, Src 2 and Dst 1, Src 0, the
        // source {a, b, c} becomes {c, a}. The pairs may come in any order, as the result grows to
        // the highest Dst.
        for (const lir::FieldPair& p : x->FieldMap) {
          if (static_cast<std::size_t>(p.Src) >= from.elems.size()) {
            throw evalError("a struct copy from a missing field");
          }
          if (out.elems.size() <= static_cast<std::size_t>(p.Dst)) {
            out.elems.resize(static_cast<std::size_t>(p.Dst) + 1);
          }
          out.elems[static_cast<std::size_t>(p.Dst)] = from.elems[static_cast<std::size_t>(p.Src)];
        }
        return normal(std::move(out));
      }
      case lir::NodeKind::MakeVariant: {
        const auto* x = lir::As<lir::MakeVariant>(n);
        Val out;
        out.k = Val::K::Variant;
        out.type = n->Ty;
        // The ordinal, not the name; VariantTag returns it and render turns it back into the name.
        out.tag = x->TagIdx;
        for (const lir::Node* p : x->Payload) {
          OSK_EVAL(v, p);
          out.elems.push_back(std::move(v));
        }
        return normal(std::move(out));
      }
      case lir::NodeKind::VariantTag: {
        OSK_EVAL(s, lir::As<lir::VariantTag>(n)->Subject);
        if (s.k != Val::K::Variant) throw evalError("the tag of a non-variant");
        // The tag takes the node's type so that it compares at the right width in a switch; i32 is
        // used when that type is no integer.
        return normal(
            mkInt(static_cast<std::uint64_t>(s.tag), intInfoOf(n->Ty).value_or(intInfo{})));
      }
      case lir::NodeKind::VariantPayload: {
        const auto* x = lir::As<lir::VariantPayload>(n);
        OSK_EVAL(s, x->Subject);
        if (s.k != Val::K::Variant) throw evalError("a payload read of a non-variant");
        // Variants differ in layout: a payload read of a variant the value does not hold reads
        // foreign memory (pattern tests read payloads only once the tag test has held).
        if (s.tag != x->TagIdx) {
          throw evalError("a payload read of a variant the value does not hold");
        }
        if (x->Index < 0 || static_cast<std::size_t>(x->Index) >= s.elems.size()) {
          throw evalError("a payload read past the payload");
        }
        return normal(std::move(s.elems[static_cast<std::size_t>(x->Index)]));
      }
      case lir::NodeKind::UnionWrap: {
        const auto* x = lir::As<lir::UnionWrap>(n);
        OSK_EVAL(m, x->Member);
        const auto* u = pool_.Get(n->Ty).As<intern::UnionType>();
        if (u == nullptr) throw evalError("a union wrap of a non-union type");
        const auto members = pool_.SeqGet(u->Members);
        Val out;
        out.k = Val::K::Union;
        out.type = n->Ty;
        // Stays -1 unless the search below finds the member, which tells an absent member from
        // position 0.
        out.tag = -1;
        Index member = x->MemberType;
        // A narrower union flowing into a wider one: the value held is the narrower union's
        // member, found again among the wider union's members.
        if (m.k == Val::K::Union && pool_.Get(member).Is<intern::UnionType>()) {
          const auto inner = pool_.SeqGet(pool_.Get(member).As<intern::UnionType>()->Members);
          if (m.tag < 0 || static_cast<std::size_t>(m.tag) >= inner.size()) {
            throw evalError("a union with a tag out of range");
          }
          // The tag is translated through the member type, since positions differ between unions:
          // a member at 1 in the narrower union may be at 2 in the wider one. The inner wrapper is
          // dropped, so a union does not hold another union here.
          member = inner[static_cast<std::size_t>(m.tag)];
          Val held = std::move(m.elems.front());
          m = std::move(held);
        }
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (members[i] == member) {
            out.tag = static_cast<std::int64_t>(i);
            break;
          }
        }
        if (out.tag < 0) throw evalError("a union wrap with a member type not in the union");
        out.elems.push_back(std::move(m));
        return normal(std::move(out));
      }
      case lir::NodeKind::UnionTag: {
        OSK_EVAL(s, lir::As<lir::UnionTag>(n)->Subject);
        if (s.k != Val::K::Union) throw evalError("the tag of a non-union");
        return normal(mkInt(static_cast<std::uint64_t>(s.tag), intInfo{32, true}));
      }
      case lir::NodeKind::UnionPayload: {
        OSK_EVAL(s, lir::As<lir::UnionPayload>(n)->Subject);
        if (s.k != Val::K::Union || s.elems.empty()) throw evalError("the payload of a non-union");
        // Members differ in layout: reading the payload as a member the union does not hold
        // reads foreign memory, so a run that does it is wrong whatever it then computes.
        if (const auto* u = static_cast<std::uint32_t>(s.type) != 0
                                ? pool_.Get(s.type).As<intern::UnionType>()
                                : nullptr) {
          const auto members = pool_.SeqGet(u->Members);
          if (s.tag >= 0 && static_cast<std::size_t>(s.tag) < members.size() &&
              members[static_cast<std::size_t>(s.tag)] != n->Ty) {
            throw evalError("a payload read of a member the union does not hold");
          }
        }
        return normal(std::move(s.elems.front()));
      }
      // The captured values are copied when the closure is made, so later changes to a variable do
      // not show unless the captured value is a pointer to it.
      case lir::NodeKind::MakeClosure: {
        const auto* x = lir::As<lir::MakeClosure>(n);
        Val out;
        out.k = Val::K::Closure;
        out.str = x->Code;
        for (const lir::Node* e : x->Env) {
          OSK_EVAL(v, e);
          out.elems.push_back(std::move(v));
        }
        return normal(std::move(out));
      }
      case lir::NodeKind::GlobalGet: {
        const auto it = globals_.find(lir::As<lir::GlobalGet>(n)->Name);
        // A global that was not written or addressed reads as zero, and reading does not create
        // it, so it does not appear after the result.
        if (it == globals_.end()) return normal(zeroOf(n->Ty));
        return normal(*it->second);
      }
      case lir::NodeKind::GlobalSet: {
        const auto* x = lir::As<lir::GlobalSet>(n);
        // The value comes first, so a global assigned from its own old content reads that content
        // before the write.
        OSK_EVAL(v, x->Value);
        *globalCell(x->Name, n->Ty) = std::move(v);
        shown_.insert(x->Name);
        return normal(Val{});
      }
      case lir::NodeKind::SizeOf:
        // Size and alignment come from the layout code of the compiler for the target in the
        // context. The aggregates held here have no byte layout of their own.
        return normal(mkInt(transform::ValueSize(&ctx_, lir::As<lir::SizeOf>(n)->Of),
                            intInfoOf(n->Ty).value_or(intInfo{})));
      case lir::NodeKind::AlignOf:
        return normal(mkInt(transform::ValueAlign(&ctx_, lir::As<lir::AlignOf>(n)->Of),
                            intInfoOf(n->Ty).value_or(intInfo{})));
      case lir::NodeKind::Return: {
        const auto* x = lir::As<lir::Return>(n);
        if (x->Value == nullptr) return Out{Out::K::Return, {}, {}};
        OSK_EVAL(v, x->Value);
        // The value is computed here, before call runs the deferred bodies, so what those write to
        // slots does not alter it.
        return Out{Out::K::Return, {}, std::move(v)};
      }
      case lir::NodeKind::Panic: {
        OSK_EVAL(v, lir::As<lir::Panic>(n)->Reason);
        return Out{Out::K::Panic, {}, std::move(v)};
      }
      case lir::NodeKind::DeferRegister:
        // Only the node is kept. The body runs later in this same frame and sees the slots as they
        // are then; a registration inside a loop adds one entry per round.
        fr.defers.push_back(lir::As<lir::DeferRegister>(n)->Body);
        return normal(Val{});
      case lir::NodeKind::DeferRunAll:
        // Runs the registered bodies last first and takes them off the list, so call does not run
        // them a second time. If one panics or leaves otherwise, the rest remain on the list and
        // call runs them.
        while (!fr.defers.empty()) {
          const lir::Node* body = fr.defers.back();
          fr.defers.pop_back();
          Out d = exec(body, fr);
          if (d.k != Out::K::Normal) return d;
        }
        return normal(Val{});
      case lir::NodeKind::Recover: {
        const auto* x = lir::As<lir::Recover>(n);
        // Without a panic under way the handler is passed over. Since the flag is set in call,
        // this matters for bodies that run while deferred.
        if (!fr.panicking) return normal(Val{});
        // Cleared before the handler runs, so the call ends normally afterwards. A panic raised by
        // the handler sets it again.
        fr.panicking = false;
        slot(fr, x->Slot) = std::move(fr.reason);
        return exec(x->Body, fr);
      }
      default:
        throw evalError("the evaluator does not model " + std::string(lir::KindName(n->kind)));
    }
  }
#undef OSK_EVAL

  bool equal(const Val& a, const Val& b) const {
    if (a.k == Val::K::Int && b.k == Val::K::Int) {
      // At equal width the bits decide, whatever the sign; at different widths the values are
      // compared sign-extended, so an i8 of -1 equals an i64 of -1.
      if (a.info.width == b.info.width) return a.bits == b.bits;
      return signedOf(a) == signedOf(b);
    }
    if (a.k != b.k) return false;
    switch (a.k) {
      case Val::K::Unit:
        return true;
      case Val::K::Float:
        return a.f == b.f;
      case Val::K::Bool:
        return a.b == b.b;
      case Val::K::Str:
        return a.str == b.str;
      case Val::K::Type:
        return a.type == b.type;
      case Val::K::Ptr:
        return a.cell == b.cell && a.path == b.path;
      // The cases build on each other: a closure compares its code, then like a variant its tag
      // and count, then like an aggregate its parts one by one. The static type of an aggregate is
      // not compared.
      case Val::K::Closure:
        if (a.str != b.str) return false;
        [[fallthrough]];
      case Val::K::Variant:
        if (a.tag != b.tag || a.elems.size() != b.elems.size()) return false;
        [[fallthrough]];
      case Val::K::Agg:
      case Val::K::Union:
        if (a.elems.size() != b.elems.size() || a.tag != b.tag) return false;
        for (std::size_t i = 0; i < a.elems.size(); ++i) {
          if (!equal(a.elems[i], b.elems[i])) return false;
        }
        return true;
      default:
        return false;
    }
  }

  Val binop(lir::OpKind op, const Val& l, const Val& r, Index ty) {
    // Relies on the comparison operators standing together in OpKind, from OpEq to OpGe.
    const bool compare = op >= lir::OpEq && op <= lir::OpGe;
    if (l.k == Val::K::Int && r.k == Val::K::Int) {
      // The left operand's sign and width govern comparison, division and shifts. With the same
      // bits, 255 < 1 is true for an i8, where 255 is -1, and false for a u8.
      const intInfo info = l.info;
      if (compare) {
        int c = 0;
        if (info.sign) {
          const std::int64_t a = signedOf(l), b = signedOf(r);
          c = a < b ? -1 : a > b ? 1 : 0;
        } else {
          c = l.bits < r.bits ? -1 : l.bits > r.bits ? 1 : 0;
        }
        return mkBool(cmp(op, c));
      }
      // The result takes the node's type. Sums, differences and products are computed on unsigned
      // 64-bit numbers and then cut, so they wrap without undefined behaviour: 2147483647 + 1 as
      // i32 is -2147483648.
      const intInfo out = intInfoOf(ty).value_or(info);
      const std::uint64_t a = l.bits, b = r.bits;
      switch (op) {
        case lir::OpAdd:
          return mkInt(a + b, out);
        case lir::OpSub:
          return mkInt(a - b, out);
        case lir::OpMul:
          return mkInt(a * b, out);
        case lir::OpDiv:
        case lir::OpRem: {
          // An error of the run and not a panic, so a deferred Recover cannot catch it.
          if (b == 0) throw evalError("division by zero");
          if (info.sign) {
            const std::int64_t x = signedOf(l), y = signedOf(r);
            // Kept apart because the smallest 64-bit number divided by -1 overflows on the host.
            // Negating as unsigned wraps instead, and the remainder by -1 is 0.
            if (y == -1)
              return mkInt(op == lir::OpDiv ? 0 - static_cast<std::uint64_t>(x) : 0, out);
            return mkInt(static_cast<std::uint64_t>(op == lir::OpDiv ? x / y : x % y), out);
          }
          return mkInt(op == lir::OpDiv ? a / b : a % b, out);
        }
        case lir::OpAnd:
          return mkInt(a & b, out);
        case lir::OpOr:
          return mkInt(a | b, out);
        case lir::OpXor:
          return mkInt(a ^ b, out);
        case lir::OpShl:
          // A count of the width or more gives 0; the host shift would be undefined from 64 on. A
          // negative count has large unsigned bits and falls under the same rule.
          return mkInt(b >= static_cast<std::uint64_t>(info.width) ? 0 : a << b, out);
        case lir::OpShr:
          if (info.sign) {
            const std::int64_t x = signedOf(l);
            // Shifting a signed number out entirely leaves copies of its sign: -1 for a negative
            // one, else 0. Smaller counts shift the sign-extended value, so -8 >> 1 is -4.
            if (b >= static_cast<std::uint64_t>(info.width)) return mkInt(x < 0 ? ~0ull : 0, out);
            return mkInt(static_cast<std::uint64_t>(x >> b), out);
          }
          return mkInt(b >= static_cast<std::uint64_t>(info.width) ? 0 : a >> b, out);
        default:
          break;
      }
      throw evalError("an integer operator " + std::string(lir::String(op)));
    }
    if (l.k == Val::K::Float && r.k == Val::K::Float) {
      if (compare) return mkBool(cmp(op, l.f < r.f ? -1 : l.f > r.f ? 1 : 0));
      switch (op) {
        case lir::OpAdd:
          return mkFloat(l.f + r.f);
        case lir::OpSub:
          return mkFloat(l.f - r.f);
        case lir::OpMul:
          return mkFloat(l.f * r.f);
        case lir::OpDiv:
          return mkFloat(l.f / r.f);
        case lir::OpRem:
          return mkFloat(std::fmod(l.f, r.f));
        default:
          throw evalError("a float operator " + std::string(lir::String(op)));
      }
    }
    if (l.k == Val::K::Bool && r.k == Val::K::Bool) {
      switch (op) {
        case lir::OpEq:
          return mkBool(l.b == r.b);
        case lir::OpNe:
          return mkBool(l.b != r.b);
        case lir::OpAnd:
          return mkBool(l.b && r.b);
        case lir::OpOr:
          return mkBool(l.b || r.b);
        case lir::OpXor:
          return mkBool(l.b != r.b);
        default:
          throw evalError("a bool operator " + std::string(lir::String(op)));
      }
    }
    if (l.k == r.k && (op == lir::OpEq || op == lir::OpNe)) {
      // Covers strings, pointers, closures, types, aggregates, variants and unions of the same
      // kind, compared part by part; the second comparison turns the answer round for OpNe.
      return mkBool(equal(l, r) == (op == lir::OpEq));
    }
    // A pointer is never the null integer 0.
    if ((l.k == Val::K::Ptr && r.k == Val::K::Int) || (l.k == Val::K::Int && r.k == Val::K::Ptr)) {
      if (op == lir::OpEq) return mkBool(false);
      if (op == lir::OpNe) return mkBool(true);
    }
    if (l.k == Val::K::Variant && r.k == Val::K::Variant && compare) {
      // Equality has been answered above, so this orders variants by ordinal alone; payloads play
      // no part.
      return mkBool(cmp(op, l.tag < r.tag ? -1 : l.tag > r.tag ? 1 : 0));
    }
    throw evalError("operator " + std::string(lir::String(op)) + " over unlike values");
  }

  // Turns a three-way result, negative, zero or positive, into the answer for one operator. The
  // default stands for OpGe, so call it with comparison operators only.
  static bool cmp(lir::OpKind op, int c) {
    switch (op) {
      case lir::OpEq:
        return c == 0;
      case lir::OpNe:
        return c != 0;
      case lir::OpLt:
        return c < 0;
      case lir::OpLe:
        return c <= 0;
      case lir::OpGt:
        return c > 0;
      default:
        return c >= 0;
    }
  }

  Val unop(lir::OpKind op, const Val& o) {
    // A value without content passes through whatever the operator is.
    if (o.k == Val::K::Unit) return o;
    if (op == lir::OpNeg) {
      // Wraps like two's complement hardware: negating an i8 of -128 gives -128 again.
      if (o.k == Val::K::Int) return mkInt(0 - o.bits, o.info);
      if (o.k == Val::K::Float) return mkFloat(-o.f);
    }
    if (op == lir::OpNot) {
      if (o.k == Val::K::Bool) return mkBool(!o.b);
      // The inverted bits above the width are cut off by mkInt, so the complement of a u8 of 0 is
      // 255.
      if (o.k == Val::K::Int) return mkInt(~o.bits, o.info);
    }
    throw evalError("operator " + std::string(lir::String(op)) + " over this value");
  }

  Val cast(const Val& o, Index ty) const {
    // An integer cast to a payload-less enum is the variant of that ordinal.
    if (static_cast<std::uint32_t>(ty) != 0 && o.k == Val::K::Int &&
        pool_.Get(ty).Is<intern::EnumType>()) {
      Val v;
      v.k = Val::K::Variant;
      v.type = ty;
      v.tag = signedOf(o);
      return v;
    }
    if (const std::optional<intInfo> info = intInfoOf(ty)) {
      if (o.k == Val::K::Int) {
        // The sign of the source decides how it is widened: an i8 of -1 becomes the i32 -1, while
        // a u8 of 255 stays 255. Narrowing keeps the low bits, so 300 as u8 is 44.
        return mkInt(o.info.sign ? static_cast<std::uint64_t>(signedOf(o)) : o.bits, *info);
      }
      // Drops the fraction towards zero, so 2.9 becomes 2 and -2.9 becomes -2.
      if (o.k == Val::K::Float)
        return mkInt(static_cast<std::uint64_t>(static_cast<std::int64_t>(o.f)), *info);
      if (o.k == Val::K::Bool) return mkInt(o.b ? 1 : 0, *info);
    }
    if (static_cast<std::uint32_t>(ty) != 0) {
      if (const auto* p = pool_.Get(ty).As<intern::PrimitiveType>();
          p != nullptr && (p->Kind == intern::PrimF32 || p->Kind == intern::PrimF64)) {
        if (o.k == Val::K::Int) {
          return mkFloat(o.info.sign ? static_cast<double>(signedOf(o))
                                     : static_cast<double>(o.bits));
        }
        // Going through float rounds the value to what an f32 can hold, although it is stored as a
        // double again.
        if (o.k == Val::K::Float)
          return mkFloat(p->Kind == intern::PrimF32 ? static_cast<float>(o.f) : o.f);
      }
    }
    // Other pairs of types need no change of representation here, so the value is passed on with
    // the type it had.
    return o;
  }

  // Gives the text that tests compare against, so a change of format here changes the wanted
  // strings of tests.
  std::string render(const Val& v) const {
    switch (v.k) {
      case Val::K::Unit:
        return "()";
      case Val::K::Int:
        return v.info.sign ? std::to_string(signedOf(v)) : std::to_string(v.bits);
      case Val::K::Float: {
        char buf[64];
        // Writes the shortest text that reads back as the same number: 1.5 as 1.5 and 2.0 as 2. A
        // float can thus look like an integer in a result.
        const auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v.f);
        return std::string(buf, p);
      }
      case Val::K::Bool:
        return v.b ? "true" : "false";
      case Val::K::Str:
        return Quote(v.str);
      case Val::K::Type:
        return intern::Format(pool_, v.type);
      case Val::K::Agg:
      case Val::K::Closure: {
        std::string out = v.k == Val::K::Closure ? v.str + "{" : "{";
        for (std::size_t i = 0; i < v.elems.size(); ++i) {
          out += (i > 0 ? ", " : "") + render(v.elems[i]);
        }
        return out + "}";
      }
      case Val::K::Variant: {
        // Used when the type is unknown or the ordinal has no variant in it, as after a cast from
        // an integer out of range: ordinal 7 then prints as #7.
        std::string name = "#" + std::to_string(v.tag);
        if (static_cast<std::uint32_t>(v.type) != 0) {
          if (const auto* en = pool_.Get(v.type).As<intern::EnumType>();
              en != nullptr && v.tag >= 0 &&
              static_cast<std::size_t>(v.tag) < en->Variants.size()) {
            name = en->Variants[static_cast<std::size_t>(v.tag)].Name;
          }
        }
        if (v.elems.empty()) return name;
        std::string out = name + "(";
        for (std::size_t i = 0; i < v.elems.size(); ++i) {
          out += (i > 0 ? ", " : "") + render(v.elems[i]);
        }
        return out + ")";
      }
      case Val::K::Union:
        // Shows the held member alone, without the tag, so two unions that differ only in which
        // member type holds the same text look alike.
        return v.elems.empty() ? "<empty union>" : render(v.elems.front());
      case Val::K::Ptr: {
        std::string out = "&";
        // Shows the path and not the cell: a pointer to element 2 of field 1 is &.1.2, and a
        // pointer to a whole slot is just &. Addresses of the host stay out of the text, which
        // keeps results repeatable.
        for (const std::int64_t i : v.path) out += "." + std::to_string(i);
        return out;
      }
    }
    return "?";
  }

  // Borrowed from the caller, as is the pool, so the context must outlive the evaluator.
  const transform::Context& ctx_;
  const intern::Pool& pool_;
  int word_ = 32;
  std::int64_t steps_ = 0;
  int depth_ = 0;
  // Filled on first write or address-taking. The cells are shared with the pointers to them, so a
  // write through a pointer shows in the global.
  std::map<std::string, std::shared_ptr<Val>> globals_;
  std::set<std::string> shown_;     // the globals written or addressed, rendered after the result
  std::vector<std::string> calls_;  // the C functions and intrinsics called, in order
};

}  // namespace

std::string Eval(const transform::Context& ctx, std::string_view name,
                 const std::vector<std::string>& args) {
  // A new evaluator for each run: globals start at zero, the step budget is full again, and
  // nothing recorded by an earlier run shows up in this one.
  return evaluator(ctx).Run(name, args);
}

}  // namespace osk::lowertest
