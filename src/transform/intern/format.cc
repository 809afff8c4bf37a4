// Printing of interned types and values in the language's own syntax.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "transform/intern/intern.h"

namespace osk::intern {
namespace {

constexpr std::string_view kUnionSep = " | ";
// Printing is recursive over the handles a record names. Declared and instance types print
// by name, so well-formed recursive types end there; these bounds keep a malformed cycle
// (a forward reference to a handle not yet issued), a very deep type or a type whose
// printed form doubles at each level from exhausting the stack or the memory. Both depths lie
// past what source can write (600 nested levels, chains of 2000 stars), so only types built by
// compile-time recursion are cut short.
constexpr std::size_t kMaxDepth = 2048;
// Directly nested pointers fold in a loop, without recursion.
constexpr std::size_t kMaxFold = 4096;
constexpr std::size_t kMaxEntries = 1u << 16;
constexpr std::string_view kElided = "...";

std::string_view declName(const ast::ValueDecl* d) { return ast::DeclName(d); }

bool isUnitTuple(const Pool& pool, Index i) {
  if (i == IndexUnresolved) return false;
  const auto* t = pool.Get(i).As<TupleType>();
  return t != nullptr && pool.SeqGet(t->Elems).empty();
}

// A literal that reads as a decimal signed 64-bit number.
bool decimalInt(std::string_view lit, std::int64_t& out) {
  if (lit.starts_with('+')) {
    lit.remove_prefix(1);
    if (lit.starts_with('-')) return false;
  }
  if (lit.empty()) return false;
  const char* end = lit.data() + lit.size();
  const auto r = std::from_chars(lit.data(), end, out, 10);
  return r.ec == std::errc() && r.ptr == end;
}

class Printer {
 public:
  explicit Printer(const Pool& pool) : pool_(pool) {}

  void print(std::string& out, Index i, bool sugar) {
    ++entries_;
    if (i == IndexUnresolved) {
      out += "<unresolved>";
      return;
    }
    const Value& v = pool_.Get(i);
    bool again = onPath(i);
    if (again && !spent()) {
      // A C struct or union met again inside its own fields goes by its name; a pointer to it
      // that recurs prints as usual, down to the name.
      if (const std::string_view name = recurringCName(i); !name.empty()) {
        if (v.Is<StructType>() || v.Is<CUnionType>()) {
          out += "c.";
          out += name;
          return;
        }
        again = false;
      }
    }
    if (again || depth_ >= kMaxDepth || spent()) {
      out += kElided;
      return;
    }
    path_.push_back(i);
    ++depth_;
    printValue(out, v, sugar);
    --depth_;
    path_.pop_back();
  }

 private:
  // Every entry printed counts, elided ones too, and member loops stop once the budget is
  // spent, so the work of one call is bounded whatever the shape of the type.
  bool spent() const { return entries_ >= kMaxEntries; }
  // Separates the next member; false (after the elision mark) when the budget is spent.
  bool next(std::string& out, bool& first, std::string_view sep) {
    if (!first) out += sep;
    first = false;
    if (!spent()) return true;
    out += kElided;
    return false;
  }

  bool onPath(Index i) const {
    for (const Index p : path_)
      if (p == i) return true;
    return false;
  }

  // The name of the C struct or union identified by its declaration that i is, or that the
  // pointers i is made of lead to, when it is on the path; else empty.
  std::string_view recurringCName(Index i) const {
    for (std::size_t n = 0; n < kMaxFold && i != IndexUnresolved; ++n) {
      const Value& v = pool_.Get(i);
      if (const auto* p = v.As<PointerType>()) {
        i = p->Elem;
      } else if (const auto* c = v.As<CPointerType>()) {
        i = c->Elem;
      } else if (const auto* a = v.As<ArrayPointerType>()) {
        i = a->Elem;
      } else {
        return onPath(i) ? CDeclName(v) : std::string_view{};
      }
    }
    return {};
  }

  void join(std::string& out, SeqIndex s, std::string_view sep, bool sugar) {
    bool first = true;
    for (const Index e : pool_.SeqGet(s)) {
      if (!next(out, first, sep)) return;
      print(out, e, sugar);
    }
  }

  void printValue(std::string& out, const Value& v, bool sugar) {
    switch (v.Kind()) {
      case ValueKind::PrimitiveType: {
        const auto& p = *v.As<PrimitiveType>();
        if (!p.CName.empty()) {
          out += "c.";
          out += p.CName;
        } else {
          out += PrimName(p.Kind);
        }
        return;
      }
      case ValueKind::PointerType:
        printPointer(out, *v.As<PointerType>(), sugar);
        return;
      case ValueKind::ArrayPointerType: {
        const auto& p = *v.As<ArrayPointerType>();
        out += p.Const ? "[*con]" : "[*mut]";
        print(out, p.Elem, sugar);
        return;
      }
      case ValueKind::CPointerType:
        out += "*c_ptr ";
        print(out, v.As<CPointerType>()->Elem, sugar);
        return;
      case ValueKind::ArrayType: {
        const auto& a = *v.As<ArrayType>();
        out += '[';
        out += std::to_string(a.Len);
        out += ']';
        print(out, a.Elem, sugar);
        return;
      }
      case ValueKind::TupleType:
        out += '(';
        join(out, v.As<TupleType>()->Elems, ", ", sugar);
        out += ')';
        return;
      case ValueKind::FnType: {
        const auto& f = *v.As<FnType>();
        out += "fn(";
        join(out, f.Params, ", ", sugar);
        out += ')';
        if (sugar && isUnitTuple(pool_, f.Ret)) return;
        out += ' ';
        print(out, f.Ret, sugar);
        return;
      }
      case ValueKind::ClosureType:
        print(out, v.As<ClosureType>()->Sig, sugar);
        return;
      case ValueKind::StructType:
        printStruct(out, *v.As<StructType>(), sugar);
        return;
      case ValueKind::EnumType:
        printEnum(out, *v.As<EnumType>(), sugar);
        return;
      case ValueKind::InterfaceType:
        printInterface(out, *v.As<InterfaceType>());
        return;
      case ValueKind::UnionType:
        join(out, v.As<UnionType>()->Members, kUnionSep, sugar);
        return;
      case ValueKind::COpaqueType:
        out += "c.";
        out += v.As<COpaqueType>()->Name;
        return;
      case ValueKind::CUnionType: {
        out += "c_union { ";
        bool first = true;
        for (const FieldEntry& f : v.As<CUnionType>()->Fields) {
          if (!next(out, first, ", ")) break;
          printField(out, f);
        }
        out += " }";
        return;
      }
      case ValueKind::IntValue:
        printInt(out, *v.As<IntValue>());
        return;
      case ValueKind::BoolValue:
        out += v.As<BoolValue>()->V ? "true" : "false";
        return;
      case ValueKind::StringValue:
        out += Quote(v.As<StringValue>()->V);
        return;
      case ValueKind::FnValue: {
        const std::string_view name = declName(v.As<FnValue>()->Decl);
        out += name.empty() ? std::string_view("<fn>") : name;
        return;
      }
      case ValueKind::StructValue:
        printStructValue(out, *v.As<StructValue>());
        return;
      case ValueKind::FloatValue:
      case ValueKind::SeqValue:
      case ValueKind::ClosureValue:
      case ValueKind::EnumValue:
      case ValueKind::None:
        break;
    }
    out += "<unknown>";
  }

  // Directly nested pointers of one mutability fold into the stars: **con i32.
  void printPointer(std::string& out, const PointerType& p, bool sugar) {
    std::size_t stars = 1;
    Index elem = p.Elem;
    const std::size_t base = path_.size();
    while (elem != IndexUnresolved && !onPath(elem) && stars < kMaxFold) {
      const auto* inner = pool_.Get(elem).As<PointerType>();
      if (inner == nullptr || inner->Const != p.Const) break;
      path_.push_back(elem);
      ++stars;
      elem = inner->Elem;
    }
    out.append(stars, '*');
    out += p.Const ? "con " : "mut ";
    if (stars < kMaxFold) {
      print(out, elem, sugar);
    } else {
      out += kElided;
    }
    path_.resize(base);
  }

  void printField(std::string& out, const FieldEntry& f) {
    out += f.Name;
    out += ": ";
    print(out, f.Type, false);
  }

  // The name of a declared type, or of an instance with its arguments; false for a
  // structural type, which the caller prints member by member.
  bool printOrigin(std::string& out, const OriginKey& o, std::string_view keyword) {
    if (o.Mode == OriginDeclared || o.Mode == OriginInstance) {
      const std::string_view name = declName(o.Mode == OriginDeclared ? o.DeclSite : o.Callee);
      out += name.empty() ? keyword : name;
      if (o.Mode == OriginInstance) {
        out += '(';
        join(out, o.Args, ", ", false);
        out += ')';
      }
      return true;
    }
    return false;
  }

  void printStruct(std::string& out, const StructType& t, bool sugar) {
    if (sugar && t.Origin.Mode == OriginInstance && t.Origin.Callee != nullptr &&
        t.Origin.Callee == pool_.SugarArray()) {
      const auto args = pool_.SeqGet(t.Origin.Args);
      if (args.size() == 2) {
        out += '[';
        print(out, args[1], true);
        out += ']';
        print(out, args[0], true);
        return;
      }
    }
    if (printOrigin(out, t.Origin, "struct")) return;
    out += "struct { ";
    bool first = true;
    for (const FieldEntry& f : t.Fields) {
      if (!next(out, first, "; ")) break;
      printField(out, f);
    }
    out += " }";
  }

  void printEnum(std::string& out, const EnumType& t, bool sugar) {
    if (sugar && t.Origin.Mode == OriginInstance && t.Origin.Callee != nullptr) {
      const auto args = pool_.SeqGet(t.Origin.Args);
      if (t.Origin.Callee == pool_.SugarOptional() && args.size() == 1) {
        out += '?';
        print(out, args[0], true);
        return;
      }
      if (t.Origin.Callee == pool_.SugarResult() && args.size() == 2) {
        // An inferred error set (unresolved or empty) prints as !T.
        if (args[0] != IndexUnresolved && !IsEmptyUnion(pool_, args[0])) print(out, args[0], true);
        out += '!';
        print(out, args[1], true);
        return;
      }
    }
    if (printOrigin(out, t.Origin, "enum")) return;
    out += "enum { ";
    bool first = true;
    for (const VariantEntry& var : t.Variants) {
      if (!next(out, first, "; ")) break;
      out += var.Name;
      if (var.Payload.empty()) continue;
      out += '(';
      bool firstPayload = true;
      for (const Index p : var.Payload) {
        if (!next(out, firstPayload, ", ")) break;
        print(out, p, false);
      }
      out += ')';
    }
    out += " }";
  }

  void printInterface(std::string& out, const InterfaceType& t) {
    if (printOrigin(out, t.Origin, "interface")) return;
    out += "interface { ";
    bool first = true;
    for (const MethodEntry& m : t.Methods) {
      if (!next(out, first, "; ")) break;
      out += "fn ";
      out += m.Name;
      // The method's function type without its leading "fn": fn len() i32.
      std::string sig;
      print(sig, m.Type, false);
      out += std::string_view(sig).starts_with("fn") ? std::string_view(sig).substr(2) : sig;
    }
    out += " }";
  }

  void printInt(std::string& out, const IntValue& v) {
    std::int64_t n = 0;
    const bool isChar = v.Type != IndexUnresolved && [&] {
      const auto* p = pool_.Get(v.Type).As<PrimitiveType>();
      return p != nullptr && p->Kind == PrimChar;
    }();
    if (!isChar || !decimalInt(v.Lit, n)) {
      out += v.Lit;
      return;
    }
    // The number taken as a 32-bit code point; Append turns an invalid one into U+FFFD.
    const auto cp = static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
    out += '\'';
    utf8::Append(out, cp < 0 ? utf8::kRuneError : static_cast<char32_t>(cp));
    out += '\'';
  }

  // A range value prints as a..b; any other struct value as its type and field values.
  void printStructValue(std::string& out, const StructValue& v) {
    const auto fields = pool_.SeqGet(v.Fields);
    if (v.Type != IndexUnresolved && fields.size() == 2) {
      const auto* t = pool_.Get(v.Type).As<StructType>();
      if (t != nullptr && t->Fields.size() == 2 && t->Fields[0].Name == "start" &&
          t->Fields[1].Name == "end") {
        print(out, fields[0], false);
        out += "..";
        print(out, fields[1], false);
        return;
      }
    }
    print(out, v.Type, false);
    out += '{';
    join(out, v.Fields, ", ", false);
    out += '}';
  }

  const Pool& pool_;
  std::vector<Index> path_;
  std::size_t depth_ = 0;
  std::size_t entries_ = 0;
};

}  // namespace

std::string Format(const Pool& pool, Index i) {
  std::string out;
  Printer(pool).print(out, i, false);
  return out;
}

std::string FormatSugar(const Pool& pool, Index i) {
  std::string out;
  Printer(pool).print(out, i, true);
  return out;
}

bool IsNoValue(const Pool* pool, Index i) {
  if (pool == nullptr || i == IndexUnresolved) return false;
  const auto* p = pool->Get(i).As<PrimitiveType>();
  if (p != nullptr) return p->Kind == PrimVoid;
  return isUnitTuple(*pool, i);
}

bool IsUnit(const Pool* pool, Index i) { return pool != nullptr && isUnitTuple(*pool, i); }

std::string_view PrimName(PrimKind k) {
  static constexpr std::string_view kNames[] = {
      "<invalid>", "i8",  "i16", "i32",  "i64",  "iw",   "u8",   "u16", "u32",  "u64",
      "uw",        "f32", "f64", "bool", "char", "void", "type", "any", "error"};
  const auto n = static_cast<std::size_t>(k);
  return n < std::size(kNames) ? kNames[n] : kNames[0];
}

}  // namespace osk::intern
