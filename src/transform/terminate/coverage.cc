// What the arms of a switch cover: enum variants (with payload members narrowed by type),
// live union members and literal values, and the subject types these rules start from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "token/token.h"
#include "transform/context.h"
#include "transform/intern/layout.h"
#include "transform/terminate/terminate.h"
#include "transform/terminate/terminate_impl.h"

namespace osk::terminate {

namespace {

// A payload position of a variant pattern that names one member of the payload's type.
struct NarrowedSlot {
  std::size_t slot = 0;
  std::string_view name;  // the member's printed name, as the pattern wrote it
};

// Per payload slot of one variant, the member names that narrowed patterns covered. Ordered by
// slot, so that of two slots leaving equally many members uncovered the lower one is reported.
using SlotMap = std::map<std::size_t, std::set<std::string, std::less<>>>;

const intern::EnumType* enumOf(const intern::Pool& pool, intern::Index t) {
  const intern::Value* v = entryOf(pool, t);
  return v != nullptr ? v->As<intern::EnumType>() : nullptr;
}

// The names a payload type divides into: the printed members of a union of types, the
// variants of an enum; none for anything else (a union of literal values included).
std::vector<std::string> payloadSlotMemberNames(const intern::Pool& pool, intern::Index t) {
  std::vector<std::string> names;
  const intern::Value* v = entryOf(pool, t);
  if (v == nullptr) return names;
  if (const auto* u = v->As<intern::UnionType>()) {
    if (intern::SingletonUnion(pool, *u)) return names;
    for (const intern::Index m : pool.SeqGet(u->Members)) names.push_back(intern::Format(pool, m));
  } else if (const auto* e = v->As<intern::EnumType>()) {
    for (const intern::VariantEntry& var : e->Variants) names.push_back(var.Name);
  }
  return names;
}

const intern::VariantEntry* variantNamed(const intern::EnumType& e, std::string_view name) {
  for (const intern::VariantEntry& v : e.Variants) {
    if (v.Name == name) return &v;
  }
  return nullptr;
}

// The payload positions of a call pattern whose argument, a wildcard or binder, is typed with a
// plain name that is one of the members of that payload's type.
std::vector<NarrowedSlot> callPatternNarrowedSlots(const intern::Pool& pool,
                                                   const intern::EnumType& e,
                                                   const ast::CallPattern& p) {
  std::vector<NarrowedSlot> slots;
  const intern::VariantEntry* var = variantNamed(e, p.Name);
  if (var == nullptr) return slots;
  const std::size_t n = std::min(p.Args.size(), var->Payload.size());
  for (std::size_t i = 0; i < n; ++i) {
    ast::Type written;
    if (const auto* w = ast::As<ast::WildcardPattern>(p.Args[i])) {
      written = w->Type;
    } else if (const auto* b = ast::As<ast::BindPattern>(p.Args[i])) {
      written = b->Type;
    }
    const auto* id = ast::As<ast::Ident>(written);
    if (id == nullptr) continue;
    const std::vector<std::string> names = payloadSlotMemberNames(pool, var->Payload[i]);
    if (std::find(names.begin(), names.end(), id->Name) != names.end()) {
      slots.push_back({i, id->Name});
    }
  }
  return slots;
}

// The missing cases of a variant that no pattern covered plainly: per narrowed slot, the
// members left uncovered; a slot with none left covers the variant. The shortest list is
// reported; without a narrowed slot, the variant's name.
std::vector<std::string> variantCoverageMissing(const intern::Pool& pool,
                                                const intern::VariantEntry& var,
                                                const SlotMap* slots) {
  std::optional<std::vector<std::string>> kept;
  if (slots != nullptr) {
    for (const auto& [slot, covered] : *slots) {
      if (slot >= var.Payload.size()) continue;
      const std::vector<std::string> names = payloadSlotMemberNames(pool, var.Payload[slot]);
      if (names.empty()) continue;
      std::vector<std::string> missing;
      for (const std::string& name : names) {
        if (!covered.contains(name)) missing.push_back(var.Name + "(" + name + ")");
      }
      if (missing.empty()) return {};
      if (!kept || missing.size() < kept->size()) kept = std::move(missing);
    }
  }
  if (kept) return std::move(*kept);
  return {var.Name};
}

// The declared type expression of a parameter or value binding.
ast::Type declTypeExpr(const transform::Symbol* sym) {
  if (sym == nullptr) return nullptr;
  if (const auto* p = ast::As<ast::Param>(sym->Decl)) return p->Type;
  if (const auto* d = ast::As<ast::ValueDecl>(sym->Decl)) return d->Type;
  return nullptr;
}

transform::Symbol* symbolOf(const transform::Context& ctx, ast::Node* n) {
  const auto it = ctx.Symbols.Of.find(n);
  return it != ctx.Symbols.Of.end() ? it->second : nullptr;
}

}  // namespace

const intern::Value* entryOf(const intern::Pool& pool, intern::Index i) {
  if (i == intern::IndexUnresolved || static_cast<std::uint32_t>(i) > pool.Len()) return nullptr;
  return &pool.Get(i);
}

intern::Index recordedType(const transform::Context& ctx, const ast::Node* n) {
  if (n == nullptr || n->NodeID() == 0) return intern::IndexUnresolved;
  const auto it = ctx.NodeType.find(n->NodeID());
  return it != ctx.NodeType.end() ? it->second : intern::IndexUnresolved;
}

std::vector<std::string> EnumCoverageMissing(const intern::Pool& pool, intern::Index enumType,
                                             std::span<const ast::Arm> arms) {
  std::vector<std::string> missing;
  const intern::EnumType* e = enumOf(pool, enumType);
  if (e == nullptr) return missing;

  std::unordered_set<std::string_view> covered;
  std::unordered_map<std::string_view, SlotMap> narrowed;  // variant name -> its slots
  for (const ast::Arm& arm : arms) {
    eachPattern(arm, [&](ast::Pattern p) {
      if (const auto* np = ast::As<ast::NamePattern>(p)) {
        covered.insert(np->Name);
      } else if (const auto* cp = ast::As<ast::CallPattern>(p)) {
        const std::vector<NarrowedSlot> slots = callPatternNarrowedSlots(pool, *e, *cp);
        if (slots.empty()) {
          covered.insert(cp->Name);
        } else if (slots.size() == 1) {
          narrowed[cp->Name][slots[0].slot].emplace(slots[0].name);
        }
        // A pattern narrowing several slots at once covers no whole member of any slot.
      }
    });
  }

  for (const intern::VariantEntry& var : e->Variants) {
    if (covered.contains(var.Name)) continue;
    const auto it = narrowed.find(var.Name);
    std::vector<std::string> more =
        variantCoverageMissing(pool, var, it != narrowed.end() ? &it->second : nullptr);
    for (std::string& m : more) missing.push_back(std::move(m));
  }
  return missing;
}

std::vector<intern::Index> LiveMembersOf(const transform::Context& ctx, ast::Expr subject,
                                         intern::Index unionType) {
  const intern::Value* v = entryOf(ctx.Pool, unionType);
  const auto* u = v != nullptr ? v->As<intern::UnionType>() : nullptr;
  if (u == nullptr) return {};
  if (const auto [operand, ok] = ast::TypeSwitchOperand(subject); ok) subject = operand;
  if (auto* id = ast::As<ast::Ident>(subject)) {
    if (transform::Symbol* sym = symbolOf(ctx, id)) {
      const auto it = ctx.NarrowedLive.find(sym);
      if (it != ctx.NarrowedLive.end()) return it->second;
    }
  }
  const std::span<const intern::Index> members = ctx.Pool.SeqGet(u->Members);
  return {members.begin(), members.end()};
}

bool LiteralCoversValue(const intern::Pool& pool, ast::Expr literal, intern::Index value) {
  if (!literal) return false;
  switch (literal.kind()) {
    case ast::NodeKind::CharLit:
    case ast::NodeKind::StringLit:
    case ast::NodeKind::IntLit:
    case ast::NodeKind::BoolLit:
      break;
    default:
      return false;
  }
  const intern::Value* v = entryOf(pool, value);
  if (v == nullptr) return false;
  if (const auto* c = ast::As<ast::CharLit>(literal)) {
    const auto* iv = v->As<intern::IntValue>();
    if (iv == nullptr) return false;
    const auto n = token::ParseIntLit(iv->Lit);
    return n.has_value() && *n == c->Value;
  }
  if (const auto* s = ast::As<ast::StringLit>(literal)) {
    const auto* sv = v->As<intern::StringValue>();
    return sv != nullptr && sv->V == s->Value;
  }
  if (const auto* i = ast::As<ast::IntLit>(literal)) {
    const auto* iv = v->As<intern::IntValue>();
    return iv != nullptr && iv->Lit == i->Value;
  }
  const auto* b = ast::As<ast::BoolLit>(literal);
  const auto* bv = v->As<intern::BoolValue>();
  return bv != nullptr && bv->V == b->Value;
}

intern::Index UnionOfSwitchSubject(const transform::Context& ctx, ast::Expr subject) {
  const intern::Pool& pool = ctx.Pool;
  if (const auto [operand, ok] = ast::TypeSwitchOperand(subject); ok) {
    const intern::Index t = recordedType(ctx, operand.get());
    const intern::Value* v = entryOf(pool, t);
    return v != nullptr && v->Is<intern::UnionType>() ? t : intern::IndexUnresolved;
  }
  // Without `typeof`, only a union of values is discriminated: a union of types is not.
  const intern::Index t = recordedType(ctx, subject.get());
  const intern::Value* v = entryOf(pool, t);
  const auto* u = v != nullptr ? v->As<intern::UnionType>() : nullptr;
  return u != nullptr && intern::AllValueUnion(pool, *u) ? t : intern::IndexUnresolved;
}

intern::Index EnumOfSwitchSubject(const transform::Context& ctx, ast::Expr subject) {
  if (!subject) return intern::IndexUnresolved;
  const intern::Pool& pool = ctx.Pool;
  if (intern::Index t = recordedType(ctx, subject.get()); t != intern::IndexUnresolved) {
    const intern::Value* v = entryOf(pool, t);
    if (const auto* p = v != nullptr ? v->As<intern::PointerType>() : nullptr) t = p->Elem;
    if (enumOf(pool, t) != nullptr) return t;
  }
  if (auto* id = ast::As<ast::Ident>(subject)) {
    if (const ast::Type written = declTypeExpr(symbolOf(ctx, id))) {
      return EnumFromTypeExpr(ctx, written);
    }
  }
  return intern::IndexUnresolved;
}

intern::Index EnumFromTypeExpr(const transform::Context& ctx, ast::Type typeExpr) {
  if (!typeExpr) return intern::IndexUnresolved;
  if (const intern::Index t = recordedType(ctx, typeExpr.get()); enumOf(ctx.Pool, t) != nullptr) {
    return t;
  }
  if (auto* id = ast::As<ast::Ident>(typeExpr)) {
    const transform::Symbol* sym = symbolOf(ctx, id);
    if (sym != nullptr && enumOf(ctx.Pool, sym->Value) != nullptr) return sym->Value;
  }
  return intern::IndexUnresolved;
}

}  // namespace osk::terminate
