// Union merging: several inferred types merge into a minimal union, instances of one generic
// struct or enum widened. Members keep the order of their first appearance; nothing is sorted.
#include <unordered_set>
#include <vector>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

// How deep merges may nest before the rest is joined as a plain union. Type syntax nests far
// less (the parser's limit); only types built by compile-time loops could go deeper, and they
// must not overflow the host stack.
constexpr int kMaxMergeDepth = 1024;

// The merges of one call, with the nesting depth they reached.
class Merger {
 public:
  explicit Merger(Analyzer& a) : a_(a), pool_(a.ctx->Pool) {}

  Index pair(Index x, Index y) {
    if (x == Index{}) return y;
    if (y == Index{} || y == x) return x;
    if (depth_ >= kMaxMergeDepth) return a_.unionOf(x, y);
    ++depth_;
    const Index r = sameKind(x, y);
    --depth_;
    return r != Index{} ? r : a_.unionOf(x, y);
  }

  std::optional<Index> structs(Index x, Index y) {
    const auto* sx = pool_.Get(x).As<intern::StructType>();
    const auto* sy = pool_.Get(y).As<intern::StructType>();
    if (sx == nullptr || sy == nullptr || !sameInstance(sx->Origin, sy->Origin) ||
        sx->Fields.size() != sy->Fields.size()) {
      return std::nullopt;
    }
    intern::StructType merged{mergedOrigin(sx->Origin, sy->Origin), {}};
    // The instance's identity does not hold its fields: intern it first, so that a field that
    // reaches the same pair again (a recursive generic type) finds this handle and stops.
    const std::uint32_t before = pool_.Len();
    const Index h = pool_.Intern(std::move(merged));
    if (pool_.Len() == before) return h;  // interned before: the first record stays
    std::vector<intern::FieldEntry> fields;
    fields.reserve(sx->Fields.size());
    for (std::size_t i = 0; i < sx->Fields.size(); ++i) {
      const intern::FieldEntry& fx = pool_.Get(x).As<intern::StructType>()->Fields[i];
      const Index fy = pool_.Get(y).As<intern::StructType>()->Fields[i].Type;
      fields.push_back(intern::FieldEntry{fx.Name, fx.Public, pair(fx.Type, fy)});
    }
    pool_.MutableFields(h) = std::move(fields);
    return h;
  }

  std::optional<Index> enums(Index x, Index y) {
    const auto* ex = pool_.Get(x).As<intern::EnumType>();
    const auto* ey = pool_.Get(y).As<intern::EnumType>();
    if (ex == nullptr || ey == nullptr || !sameInstance(ex->Origin, ey->Origin) ||
        ex->Variants.size() != ey->Variants.size()) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < ex->Variants.size(); ++i) {
      if (ex->Variants[i].Name != ey->Variants[i].Name ||
          ex->Variants[i].Payload.size() != ey->Variants[i].Payload.size()) {
        return std::nullopt;
      }
    }
    intern::EnumType merged{mergedOrigin(ex->Origin, ey->Origin), {}};
    const std::uint32_t before = pool_.Len();
    const Index h = pool_.Intern(std::move(merged));
    if (pool_.Len() == before) return h;
    const std::size_t n = ex->Variants.size();
    std::vector<intern::VariantEntry> variants;
    variants.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Read the records again after each merge: a merge may intern, and only records, not
      // the vectors of a record being filled, stay at their addresses.
      intern::VariantEntry v{pool_.Get(x).As<intern::EnumType>()->Variants[i].Name, {}};
      const std::size_t m = pool_.Get(x).As<intern::EnumType>()->Variants[i].Payload.size();
      for (std::size_t j = 0; j < m; ++j) {
        const Index px = pool_.Get(x).As<intern::EnumType>()->Variants[i].Payload[j];
        const Index py = pool_.Get(y).As<intern::EnumType>()->Variants[i].Payload[j];
        v.Payload.push_back(pair(px, py));
      }
      variants.push_back(std::move(v));
    }
    pool_.MutableVariants(h) = std::move(variants);
    return h;
  }

 private:
  // The merge of two types of the same kind, or 0 where only their union fits.
  Index sameKind(Index x, Index y) {
    const intern::Value& vx = pool_.Get(x);
    const intern::Value& vy = pool_.Get(y);
    if (vx.Kind() != vy.Kind()) return {};
    switch (vx.Kind()) {
      case intern::ValueKind::ArrayType: {
        const auto ax = *vx.As<intern::ArrayType>();
        const auto ay = *vy.As<intern::ArrayType>();
        if (ax.Len != ay.Len || ax.LenExpr != ay.LenExpr) return {};
        return pool_.Intern(intern::ArrayType{ax.Len, pair(ax.Elem, ay.Elem), ax.LenExpr});
      }
      case intern::ValueKind::PointerType: {
        const auto px = *vx.As<intern::PointerType>();
        const auto py = *vy.As<intern::PointerType>();
        if (px.Const != py.Const) return {};
        return pool_.Intern(intern::PointerType{pair(px.Elem, py.Elem), px.Const});
      }
      case intern::ValueKind::ArrayPointerType: {
        const auto px = *vx.As<intern::ArrayPointerType>();
        const auto py = *vy.As<intern::ArrayPointerType>();
        return pool_.Intern(intern::ArrayPointerType{pair(px.Elem, py.Elem), px.Const});
      }
      case intern::ValueKind::CPointerType: {
        const Index ex = vx.As<intern::CPointerType>()->Elem;
        const Index ey = vy.As<intern::CPointerType>()->Elem;
        return pool_.Intern(intern::CPointerType{pair(ex, ey)});
      }
      case intern::ValueKind::StructType:
        return structs(x, y).value_or(Index{});
      case intern::ValueKind::EnumType:
        return enums(x, y).value_or(Index{});
      case intern::ValueKind::TupleType: {
        const auto ex = pool_.SeqGet(vx.As<intern::TupleType>()->Elems);
        const auto ey = pool_.SeqGet(vy.As<intern::TupleType>()->Elems);
        if (ex.size() != ey.size()) return {};
        const std::vector<Index> lx(ex.begin(), ex.end());
        const std::vector<Index> ly(ey.begin(), ey.end());
        std::vector<Index> elems;
        elems.reserve(lx.size());
        for (std::size_t i = 0; i < lx.size(); ++i) elems.push_back(pair(lx[i], ly[i]));
        return pool_.Intern(intern::TupleType{pool_.SeqIntern(elems)});
      }
      default:
        return {};
    }
  }

  bool sameInstance(const intern::OriginKey& x, const intern::OriginKey& y) const {
    return x.Mode == intern::OriginInstance && y.Mode == intern::OriginInstance &&
           x.Callee == y.Callee && x.Site == y.Site &&
           pool_.SeqGet(x.Args).size() == pool_.SeqGet(y.Args).size();
  }

  // x's origin with the arguments merged position by position.
  intern::OriginKey mergedOrigin(intern::OriginKey x, const intern::OriginKey& y) {
    const auto ax = pool_.SeqGet(x.Args);
    const auto ay = pool_.SeqGet(y.Args);
    const std::vector<Index> lx(ax.begin(), ax.end());
    const std::vector<Index> ly(ay.begin(), ay.end());
    std::vector<Index> args;
    args.reserve(lx.size());
    for (std::size_t i = 0; i < lx.size(); ++i) args.push_back(pair(lx[i], ly[i]));
    x.Args = pool_.SeqIntern(args);
    return x;
  }

  Analyzer& a_;
  intern::Pool& pool_;
  int depth_ = 0;
};

}  // namespace

Index Analyzer::mergeToMinimalUnion(std::span<const Index> types) {
  if (types.empty()) return {};
  Index acc = types.front();
  for (std::size_t i = 1; i < types.size(); ++i) acc = mergePair(acc, types[i]);
  return acc;
}

Index Analyzer::mergePair(Index a, Index b) { return Merger(*this).pair(a, b); }

std::optional<Index> Analyzer::mergeGenericStruct(Index a, Index b) {
  return Merger(*this).structs(a, b);
}

std::optional<Index> Analyzer::mergeGenericEnum(Index a, Index b) {
  return Merger(*this).enums(a, b);
}

Index Analyzer::unionOf(Index a, Index b) {
  std::vector<Index> members;
  std::unordered_set<Index> seen;
  auto gather = [&](Index t) {
    if (const auto* u = ctx->Pool.Get(t).As<intern::UnionType>()) {
      const auto ms = ctx->Pool.SeqGet(u->Members);
      for (Index m : std::vector<Index>(ms.begin(), ms.end())) {
        if (seen.insert(m).second) members.push_back(m);
      }
      return;
    }
    if (seen.insert(t).second) members.push_back(t);
  };
  gather(a);
  gather(b);
  if (members.size() == 1) return members.front();
  return ctx->Pool.Intern(intern::UnionType{ctx->Pool.SeqIntern(members)});
}

}  // namespace osk::solver
