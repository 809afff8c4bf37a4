/*
 * Collects from a transform context the functions to emit and gives each one a distinct emit name.
 * Build first works out which functions share a receiver and name, then appends six groups of
 * candidates to one list, sorting each group's candidates so that names or node identities decide
 * their order. Names come from hashes of types, declarations and signature text, or from a file
 * and start offset. A last pass keeps the earliest holder of each name, so the order of the groups
 * decides which function wins a clash. The result holds pointers into the context's tree,
 * instances and closure maps, so those must outlive it.
 */
#include "generator/module/module.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "ast/tree.h"
#include "base/arena.h"
#include "transform/context.h"
#include "transform/queries.h"

namespace osk::module {
namespace {

using intern::Index;
using intern::SeqIndex;

// Every hash of an emit name starts here (not at the FNV-1a offset basis) and mixes each item
// with the 64-bit FNV prime: a byte of text, or a whole 64-bit identity or nested hash.
constexpr std::uint64_t kStart = 0x14650fb0739d0383ULL;
constexpr std::uint64_t kPrime = 0x100000001b3ULL;

// The running state depends on the order of the items. Neither method mixes in a length or a
// separator, so bytes("ab") then bytes("c") leaves the same state as bytes("abc").
struct hasher {
  std::uint64_t h = kStart;
  void word(std::uint64_t x) { h = (h ^ x) * kPrime; }
  void bytes(std::string_view s) {
    // The cast stops a byte above 127 from being sign-extended where char is signed, which would
    // change the hash from one platform to another.
    for (const char c : s) word(static_cast<unsigned char>(c));
  }
};

// Appends v as 16 hex digits.
void appendHex16(std::string& out, std::uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // The digits are written from the last position backwards, lowest four bits first, and leading
  // zeros stay: 0x1f appends fourteen zeros and then "1f".
  const std::size_t at = out.size();
  out.resize(at + 16);
  for (int i = 15; i >= 0; --i, v >>= 4) out[at + static_cast<std::size_t>(i)] = kDigits[v & 0xf];
}

std::string hex16(std::uint64_t v) {
  std::string out;
  appendHex16(out, v);
  return out;
}

// Appends the decimal digits of v.
void appendInt(std::string& out, std::int64_t v) {
  char buf[24];
  // The longest 64-bit value takes 20 characters, sign included, so the buffer always suffices and
  // the error code needs no check.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
// The unsigned overload keeps values above the signed maximum from being printed as negative
// numbers.
void appendInt(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

ast::FileID fileOf(const ast::Node* n) { return ast::FileOf(n->NodeID()); }
std::uint64_t startOf(const ast::Node* n) {
  return static_cast<std::uint64_t>(std::int64_t{n->Span.Start});
}

// The returned pointer points into v, so it is valid only as long as v is. Types other than
// structs and enums give null.
const intern::OriginKey* originOf(const intern::Value& v) {
  if (const auto* s = v.As<intern::StructType>()) return &s->Origin;
  if (const auto* e = v.As<intern::EnumType>()) return &e->Origin;
  return nullptr;
}

// The declaration of a declared struct or enum type (through pointers).
const ast::ValueDecl* nominalDecl(const intern::Pool& pool, Index t) {
  // The guard ends the walk after 64 pointer levels, so a pointer chain that leads back to itself
  // gives null instead of looping. For a pointer to a pointer to a declared struct, two rounds
  // peel the pointers and the third returns its DeclSite.
  for (int guard = 0; static_cast<std::uint32_t>(t) != 0 && guard < 64; ++guard) {
    const intern::Value& v = pool.Get(t);
    if (const auto* p = v.As<intern::PointerType>()) {
      t = p->Elem;
      continue;
    }
    const intern::OriginKey* o = originOf(v);
    return o != nullptr && o->Mode == intern::OriginDeclared ? o->DeclSite : nullptr;
  }
  return nullptr;
}

// The generic declaration of a struct or enum instance type (through pointers).
const ast::ValueDecl* genericOriginCallee(const intern::Pool& pool, Index t) {
  for (int guard = 0; static_cast<std::uint32_t>(t) != 0 && guard < 64; ++guard) {
    const intern::Value& v = pool.Get(t);
    if (const auto* p = v.As<intern::PointerType>()) {
      t = p->Elem;
      continue;
    }
    const intern::OriginKey* o = originOf(v);
    // The test is on the other origin mode than in nominalDecl, so for a given type at most one of
    // the two functions returns a declaration.
    return o != nullptr && o->Mode == intern::OriginInstance ? o->Callee : nullptr;
  }
  return nullptr;
}

// The text alone cannot separate two types that print alike, so the identity of the declaration
// behind the type is mixed in too. The handle number itself is not hashed, so it does not
// influence the name directly. Pointers are looked through only to find the declaration; the text
// is that of t itself.
std::uint64_t contentHash(const intern::Pool& pool, Index t) {
  hasher h;
  h.bytes(intern::Format(pool, t));
  if (const ast::ValueDecl* d = nominalDecl(pool, t)) h.word(d->NodeID());
  if (const ast::ValueDecl* c = genericOriginCallee(pool, t)) h.word(c->NodeID());
  return h.h;
}

bool isPrimType(const intern::Pool& pool, Index t) {
  if (static_cast<std::uint32_t>(t) == 0) return false;
  const auto* p = pool.Get(t).As<intern::PrimitiveType>();
  return p != nullptr && p->Kind == intern::PrimType;
}

// The suffix of a written return type.
std::string returnTypeSuffix(ast::Type t) {
  // A plain name gives itself, and a call C(A, B) whose arguments are names gives "C_A_B";
  // arguments of other forms are left out. A type that matches no case gives the empty string, and
  // the caller then adds no return part.
  if (const auto* id = ast::As<ast::Ident>(t)) return std::string(id->Name);
  if (const auto* o = ast::As<ast::OptionalType>(t)) {
    return "opt_" + std::string(transform::RecvPatternName(o->Element));
  }
  if (const auto* eu = ast::As<ast::ErrorUnionType>(t)) {
    return "eu_" + std::string(transform::RecvPatternName(eu->Success));
  }
  if (const auto* call = ast::As<ast::CallExpr>(t)) {
    if (const auto* callee = ast::As<ast::Ident>(call->Callee)) {
      std::string out(callee->Name);
      for (ast::Expr a : call->Args) {
        if (const auto* id = ast::As<ast::Ident>(a)) out += "_" + std::string(id->Name);
      }
      return out;
    }
  }
  return "";
}

const ast::ArrowExpr* arrowOf(const ast::ValueDecl* d) {
  return d == nullptr ? nullptr : ast::As<ast::ArrowExpr>(d->Value);
}

// Maps each function that shares its receiver and name with another to "<name>__<signature>". A
// function that shares them with no other is absent, and Build relies on that absence to keep its
// plain name.
std::unordered_map<const ast::ValueDecl*, std::string> overloadSet(const transform::Context& ctx) {
  // Each function under its receiver's name (empty for none) and its own: names hold no '.', so
  // the pair tells apart what "<receiver>.<name>" does. Sorted, a group's members are adjacent.
  struct keyed {
    std::string_view recv;
    std::string_view name;
    const ast::ValueDecl* decl;
  };
  std::vector<keyed> all;
  for (const ast::File* f : ctx.Files) {
    if (f == nullptr) continue;
    for (ast::Decl decl : f->Decls) {
      const auto* d = ast::As<ast::ValueDecl>(decl);
      const ast::ArrowExpr* arrow = arrowOf(d);
      if (arrow == nullptr || d->Kind != ast::DeclType) continue;
      std::string_view recv;
      if (arrow->Receiver != nullptr) recv = transform::RecvPatternName(arrow->Receiver->Type);
      all.push_back({recv, d->Name, d});
    }
  }
  // The sort and the grouping below use the same key, which is what makes equal keys form one
  // unbroken run.
  auto key = [](const keyed& k) { return std::pair(k.recv, k.name); };
  std::sort(all.begin(), all.end(),
            [&](const keyed& a, const keyed& b) { return key(a) < key(b); });
  std::unordered_map<const ast::ValueDecl*, std::string> out;
  // Each round takes the run [i, j) of equal keys. With keys f, f, g the first round covers
  // positions 0 and 1 and records both; the second covers g alone and records nothing.
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i + 1;
    while (j < all.size() && key(all[j]) == key(all[i])) ++j;
    if (j - i >= 2) {
      for (; i < j; ++i) {
        const ast::ValueDecl* d = all[i].decl;
        // NameOf cuts the name and the two underscores off again, so the two places must agree on
        // this form.
        out[d] = std::string(d->Name) + "__" + FreeFnSignatureSuffix(d);
      }
    }
    // After a recorded group i already equals j; this step is what moves past a function that
    // stands alone.
    i = j;
  }
  return out;
}

// A closure owned by a function that exists only as instances: made by the instances instead.
bool closureOwnerIsGeneric(const transform::ClosureInfo& info) {
  const auto* owner = ast::As<ast::ValueDecl>(info.Owner);
  const ast::ArrowExpr* arrow = arrowOf(owner);
  return arrow != nullptr && IsGeneric(arrow);
}

// The owner field holds the emit name of the enclosing instance and serves only to order closures
// whose own names are equal. The pointer ci points into the instance's closure map.
struct instClosure {
  std::string emit;
  std::string owner;
  ast::ArrowExpr* arrow = nullptr;
  transform::MonomorphInstance* inst = nullptr;
  const transform::ClosureInfo* ci = nullptr;
};

// Instances by (receiver, arguments): the order among instances whose names tie.
bool instBefore(const transform::MonomorphInstance* a, const transform::MonomorphInstance* b) {
  // Handles are compared as plain numbers, so the order follows the pool's numbering. The
  // declaration is not compared.
  return std::tuple(static_cast<std::uint32_t>(a->Recv), static_cast<std::uint32_t>(a->Args)) <
         std::tuple(static_cast<std::uint32_t>(b->Recv), static_cast<std::uint32_t>(b->Args));
}

}  // namespace

// The special members are defined here because destroying the owned arena needs its complete type,
// which this file includes. Moving a module hands the arena over, so synthetic arrows listed in
// Funcs stay valid.
RuntimeModule::RuntimeModule() = default;
RuntimeModule::~RuntimeModule() = default;
RuntimeModule::RuntimeModule(RuntimeModule&&) noexcept = default;
RuntimeModule& RuntimeModule::operator=(RuntimeModule&&) noexcept = default;

bool IsGeneric(const ast::ArrowExpr* arrow) {
  if (arrow == nullptr) return false;
  // Any receiver at all makes a function generic, so Build emits methods only through their
  // instances.
  if (arrow->Receiver != nullptr || !arrow->RecvTypeParams.empty()) return true;
  for (const ast::Param& p : arrow->Params) {
    if (p.Known) return true;
    const auto* u = ast::As<ast::UnionType>(p.Type);
    if (u == nullptr) continue;
    for (ast::Type m : u->Members) {
      // A union made only of integer and string literals leaves the function plain: 1 | 2 | "a"
      // does, while 1 | T makes it generic, as does a null member.
      if (!m || (ast::As<ast::IntLit>(m) == nullptr && ast::As<ast::StringLit>(m) == nullptr)) {
        return true;
      }
    }
  }
  return false;
}

// Hashes the receiver, the arguments, the place of a method and the suffix, in that order, since
// another order would give other names. The result is the declared name, two underscores and 16
// digits, hence the 18 extra characters reserved.
std::string MonomorphName(const ast::ValueDecl* decl, Index recv, SeqIndex args,
                          const intern::Pool& pool, std::string_view suffix) {
  const ast::ArrowExpr* arrow = arrowOf(decl);
  hasher h;
  // With receiver type parameters, the receiver's own type arguments tell instances apart. A
  // receiver that is not an instance type adds nothing to the hash here.
  if (arrow != nullptr && !arrow->RecvTypeParams.empty()) {
    for (Index a : ReceiverOriginArgs(pool, recv)) h.word(contentHash(pool, a));
  } else if (static_cast<std::uint32_t>(recv) != 0) {
    // The hasher is still fresh at this point, so this gives the same state as one word step with
    // the declaration's identity. A receiver without a declared origin leaves the start value as
    // it is.
    if (const ast::ValueDecl* n = nominalDecl(pool, recv)) h.h = (kStart ^ n->NodeID()) * kPrime;
  }
  for (Index a : pool.SeqGet(args)) h.word(contentHash(pool, a));
  // The file and start offset keep methods of the same name apart when they are declared in
  // different places but used with the same arguments.
  if (arrow != nullptr && arrow->Receiver != nullptr) {
    h.bytes(transform::RecvPatternName(arrow->Receiver->Type));
    h.word(fileOf(decl));
    h.word(startOf(decl));
  }
  // An empty suffix leaves the hash unchanged, so a function that is not overloaded gets the same
  // name with or without this step.
  h.bytes(suffix);
  std::string out;
  out.reserve(decl->Name.size() + 18);
  out += decl->Name;
  out += "__";
  appendHex16(out, h.h);
  return out;
}

std::string RuntimeModule::NameOf(const ast::ValueDecl* decl, Index recv, SeqIndex args,
                                  const intern::Pool& pool) const {
  std::string_view suffix;
  if (const auto it = overloads_.find(decl); it != overloads_.end()) {
    // The view points into the stored string and is used before the call returns. For a function
    // "add" stored as "add__A_B__r_C", five characters are cut and "A_B__r_C" is hashed.
    suffix = it->second;
    suffix.remove_prefix(std::min(suffix.size(), decl->Name.size() + 2));
  }
  return MonomorphName(decl, recv, args, pool, suffix);
}

// An arrow in file 3 at offset 120 gives "closure_3_120"; a key is appended after '@' to separate
// the copies made by different instances.
std::string ClosureEmitName(const ast::ArrowExpr* arrow, std::string_view key) {
  std::string out;
  out.reserve(40 + key.size());
  out += "closure_";
  appendInt(out, fileOf(arrow));
  out += '_';
  appendInt(out, std::int64_t{arrow->Span.Start});
  if (!key.empty()) {
    out += '@';
    out += key;
  }
  return out;
}

// The key hashes the elements of the selector tuple in order. Handle 0, a type that is no tuple
// and an empty tuple all give an empty key, and so the same closure name as outside an instance.
std::string ClosureInstanceKey(Index selector, const intern::Pool& pool) {
  if (static_cast<std::uint32_t>(selector) == 0) return "";
  const auto* tuple = pool.Get(selector).As<intern::TupleType>();
  if (tuple == nullptr || pool.SeqGet(tuple->Elems).empty()) return "";
  hasher h;
  for (Index e : pool.SeqGet(tuple->Elems)) h.word(contentHash(pool, e));
  return hex16(h.h);
}

// A function f in file 2 at offset 40 gives "f$fnval_2_40". The tag differs from that of
// NestedEmitName, so one declaration can have both an adapter and a nested function without a
// clash.
std::string AdapterEmitName(const ast::ValueDecl* decl) {
  return std::string(decl->Name) + "$fnval_" + std::to_string(fileOf(decl)) + "_" +
         std::to_string(std::int64_t{decl->Span.Start});
}

std::string NestedEmitName(const ast::ValueDecl* decl) {
  return std::string(decl->Name) + "$nested_" + std::to_string(fileOf(decl)) + "_" +
         std::to_string(std::int64_t{decl->Span.Start});
}

// Parameters with pattern names A and B and the return type C give "A_B__r_C". A parameter without
// a pattern name contributes "_", so its position still counts. With no parameters and no return
// suffix the result is "0", never empty.
std::string FreeFnSignatureSuffix(const ast::ValueDecl* decl) {
  const ast::ArrowExpr* arrow = arrowOf(decl);
  if (arrow == nullptr) return "0";
  std::string out;
  for (std::size_t i = 0; i < arrow->Params.size(); ++i) {
    if (i > 0) out += "_";
    const std::string_view name = transform::RecvPatternName(arrow->Params[i].Type);
    out += name.empty() ? std::string_view("_") : name;
  }
  if (const std::string ret = returnTypeSuffix(arrow->Return); !ret.empty()) out += "__r_" + ret;
  return out.empty() ? "0" : out;
}

// Unlike genericOriginCallee, this does not look through pointers: a pointer to an instance gives
// an empty list. The arguments are copied out of the pool's sequence.
std::vector<Index> ReceiverOriginArgs(const intern::Pool& pool, Index t) {
  if (static_cast<std::uint32_t>(t) == 0) return {};
  const intern::OriginKey* o = originOf(pool.Get(t));
  if (o == nullptr || o->Mode != intern::OriginInstance) return {};
  const auto args = pool.SeqGet(o->Args);
  return {args.begin(), args.end()};
}

RuntimeModule Build(transform::Context& ctx) {
  const intern::Pool& pool = ctx.Pool;
  RuntimeModule m;
  m.synth_ = std::make_unique<Arena>();
  // This must come before the first call of NameOf, which reads the suffixes from here.
  m.overloads_ = overloadSet(ctx);
  // Everything is listed first; a later function whose name is taken is dropped at the end.
  auto add = [&](Func f) {
    // A function with an empty name is silently left out.
    if (!f.EmitName.empty()) m.Funcs.push_back(std::move(f));
  };
  // Without a solve nothing says what is reachable: every plain function is then emitted.
  const bool reachKnown = ctx.SolverHandle != nullptr || !ctx.ReachableFns.empty();
  // The answer is false for every function when reachability is unknown, so group 1 tests
  // reachKnown first. The cast only matches the set's key type; the lookup changes nothing.
  auto reachable = [&](const ast::ValueDecl* d) {
    return reachKnown && ctx.ReachableFns.contains(const_cast<ast::ValueDecl*>(d));
  };

  // The instances of each declaration, from one scan of the map: sorted by declaration, each
  // declaration's in the map's order.
  using declInst = std::pair<const ast::ValueDecl*, transform::MonomorphInstance*>;
  std::vector<declInst> byDecl;
  for (const auto& [key, inst] : ctx.Monomorphs) {
    if (inst != nullptr) byDecl.emplace_back(key.Decl, inst);
  }
  // std::less gives a total order even for unrelated pointers, which the built-in comparison does
  // not promise. The binary search in group 1 must use the same order.
  std::stable_sort(byDecl.begin(), byDecl.end(), [](const declInst& a, const declInst& b) {
    return std::less<>{}(a.first, b.first);
  });

  // Group 1: top-level functions, instances for the generic ones.
  std::vector<const ast::ValueDecl*> topLevel;  // sorted before use
  for (ast::File* f : ctx.Files) {
    if (f == nullptr) continue;
    for (ast::Decl decl : f->Decls) {
      auto* d = ast::As<ast::ValueDecl>(decl);
      if (d == nullptr) continue;
      // Every value declaration is recorded, before any filter, so that group 2 can tell nested
      // functions from everything declared at the top level.
      topLevel.push_back(d);
      auto* arrow = ast::As<ast::ArrowExpr>(d->Value);
      if (arrow == nullptr || d->Kind != ast::DeclType) continue;
      if (IsGeneric(arrow)) {
        std::vector<Func> insts;
        const auto first = std::lower_bound(
            byDecl.begin(), byDecl.end(), d,
            [](const declInst& a, const ast::ValueDecl* k) { return std::less<>{}(a.first, k); });
        for (auto it = first; it != byDecl.end() && it->first == d; ++it) {
          transform::MonomorphInstance* inst = it->second;
          // Such an instance yields no function of its own, though group 4 may still list its
          // closures.
          if (isPrimType(pool, inst->Return)) continue;
          insts.push_back(Func{d, arrow, m.NameOf(d, inst->Recv, inst->Args, pool), inst});
        }
        // Sorting by name and then by handles makes the survivor of a name clash independent of
        // the order of the instance map.
        std::sort(insts.begin(), insts.end(), [](const Func& a, const Func& b) {
          if (a.EmitName != b.EmitName) return a.EmitName < b.EmitName;
          return instBefore(a.Instance, b.Instance);
        });
        for (Func& fn : insts) add(std::move(fn));
        continue;
      }
      if (reachKnown && !reachable(d)) continue;
      // A plain function that is overloaded gets a hashed name with no receiver or arguments, so
      // only its signature suffix separates it from its namesakes.
      std::string name =
          m.overloads_.contains(d) ? m.NameOf(d, Index{}, SeqIndex{}, pool) : std::string(d->Name);
      add(Func{d, arrow, std::move(name)});
    }
  }

  // Group 2: reachable nested functions that capture nothing.
  if (reachKnown) {
    std::sort(topLevel.begin(), topLevel.end(), std::less<>{});
    std::vector<ast::ValueDecl*> nested;
    for (ast::ValueDecl* d : ctx.ReachableFns) {
      auto* arrow = ast::As<ast::ArrowExpr>(d->Value);
      // Nested functions found in the closure map are skipped because they are listed as closures
      // instead. The null test on the arrow must stand before the map lookup.
      if (std::binary_search(topLevel.begin(), topLevel.end(), d, std::less<>{}) ||
          d->Kind != ast::DeclType || arrow == nullptr || IsGeneric(arrow) ||
          ctx.Closures.contains(arrow)) {
        continue;
      }
      nested.push_back(d);
    }
    std::sort(nested.begin(), nested.end(), [](const ast::ValueDecl* a, const ast::ValueDecl* b) {
      return std::tuple(a->NodeID(), std::int64_t{a->Span.Start}) <
             std::tuple(b->NodeID(), std::int64_t{b->Span.Start});
    });
    for (ast::ValueDecl* d : nested) {
      add(Func{d, ast::As<ast::ArrowExpr>(d->Value), NestedEmitName(d)});
    }
  }

  // Group 3: closures of plain functions.
  std::vector<std::pair<ast::ArrowExpr*, const transform::ClosureInfo*>> closures;
  for (const auto& [arrow, info] : ctx.Closures) {
    // A closure without an owner passes, one owned by a call declaration does not, and one owned
    // by a function follows that function's reachability. Other owners let it pass.
    bool pass = true;
    if (info.Owner) {
      if (ast::As<ast::CallDecl>(info.Owner) != nullptr) {
        pass = false;
      } else if (const auto* owner = ast::As<ast::ValueDecl>(info.Owner);
                 owner != nullptr && owner->Kind == ast::DeclType && arrowOf(owner) != nullptr) {
        pass = reachable(owner);
      }
    }
    // The address of the map entry ends up in the module, so the closure map must not drop its
    // entries while the module is in use.
    if (pass && !closureOwnerIsGeneric(info)) closures.emplace_back(arrow, &info);
  }
  std::sort(closures.begin(), closures.end(), [](const auto& a, const auto& b) {
    return std::tuple(a.first->NodeID(), std::int64_t{a.first->Span.Start}) <
           std::tuple(b.first->NodeID(), std::int64_t{b.first->Span.Start});
  });
  for (const auto& [arrow, info] : closures) {
    add(Func{nullptr, arrow, ClosureEmitName(arrow, ""), nullptr, info});
  }

  // Group 4: closures inside instances.
  std::unordered_set<const transform::MonomorphInstance*> defaultOwners;
  for (const auto& [type, owner] : ctx.FieldDefaultOwner) defaultOwners.insert(owner);
  std::vector<instClosure> instClosures;
  for (const auto& [key, inst] : ctx.Monomorphs) {
    if (inst == nullptr || inst->Closures.empty()) continue;
    // An instance that owns a field default keeps its closures even though group 1 lists no
    // function for it.
    if (isPrimType(pool, inst->Return) && !defaultOwners.contains(inst)) continue;
    const std::string owner = m.NameOf(inst->Decl, inst->Recv, inst->Args, pool);
    for (const auto& [arrow, info] : inst->Closures) {
      std::string k;
      // Without a witness the key stays empty, so several instances can produce the same name,
      // such as "closure_3_120". The last pass then keeps one: an entry from group 3 if there is
      // one, otherwise the first in the sort below.
      if (const auto w = inst->Witnesses.find(arrow->NodeID());
          w != inst->Witnesses.end() && w->second != nullptr) {
        k = ClosureInstanceKey(w->second->Selector, pool);
      }
      instClosures.push_back({ClosureEmitName(arrow, k), owner, arrow, inst, &info});
    }
  }
  std::sort(instClosures.begin(), instClosures.end(),
            [](const instClosure& a, const instClosure& b) {
              if (a.emit != b.emit) return a.emit < b.emit;
              if (a.owner != b.owner) return a.owner < b.owner;
              return instBefore(a.inst, b.inst);
            });
  for (instClosure& c : instClosures) {
    add(Func{nullptr, c.arrow, std::move(c.emit), c.inst, c.ci});
  }

  // Group 5: C functions with a body, each through a synthetic arrow of identity 0.
  for (ast::CFnDecl* c : ctx.CFnDecls) {
    if (c == nullptr || c->Body == nullptr) continue;
    // The arena belongs to the module, so the new arrow lives as long as the list that points to
    // it.
    auto* arrow = ast::NewNode<ast::ArrowExpr>(*m.synth_, c->Span);
    arrow->Params = c->Params;
    arrow->Return = c->Return;
    arrow->Body = c->Body;
    add(Func{nullptr, arrow, std::string(c->Name)});
  }

  // Group 6: adapters of functions used as values (listed, not lowered by the pass).
  std::vector<ast::ValueDecl*> fnValues;
  for (ast::ValueDecl* d : ctx.FnValueDecls) {
    if (arrowOf(d) != nullptr) fnValues.push_back(d);
  }
  std::sort(fnValues.begin(), fnValues.end(), [](const ast::ValueDecl* a, const ast::ValueDecl* b) {
    if (a->Name.view() != b->Name.view()) return a->Name.view() < b->Name.view();
    return a->NodeID() < b->NodeID();
  });
  for (ast::ValueDecl* d : fnValues) {
    // The last field carries the declaration, which is null for functions of the other groups.
    add(Func{d, ast::As<ast::ArrowExpr>(d->Value), AdapterEmitName(d), nullptr, nullptr, d});
  }

  // The first function of each name stays: positions sorted by name, earliest first.
  std::vector<std::uint32_t> order(m.Funcs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  // The position breaks ties, so an unstable sort still puts the earliest holder first. Names b,
  // a, b at positions 0, 1, 2 give the order 1, 0, 2, and position 2 is dropped.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int c = m.Funcs[a].EmitName.compare(m.Funcs[b].EmitName);
    return c != 0 ? c < 0 : a < b;
  });
  std::vector<bool> dropped(m.Funcs.size());
  bool any = false;
  for (std::size_t i = 1; i < order.size(); ++i) {
    // Comparing neighbours is enough for longer runs too, since each later member equals the one
    // before it.
    if (m.Funcs[order[i]].EmitName == m.Funcs[order[i - 1]].EmitName) {
      dropped[order[i]] = true;
      any = true;
    }
  }
  if (any) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m.Funcs.size(); ++i) {
      if (!dropped[i]) {
        // Survivors move down in place and keep their relative order. The test avoids moving an
        // element onto itself, which could lose its contents.
        if (kept != i) m.Funcs[kept] = std::move(m.Funcs[i]);
        ++kept;
      }
    }
    // Cuts off the tail, whose elements have been moved from or dropped.
    m.Funcs.resize(kept);
  }
  return m;
}

}  // namespace osk::module
