// Recursive value types: structs, enums and C unions that contain themselves by value (they
// have no finite size), and their report, once per type for the analyzer's life; closures that
// hold a function value of their own signature in their environment (no finite size either).
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/arena.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

// The parts a value of type t holds by value, appended to out. Pointers, array pointers, C
// pointers, function types, interfaces, primitives and values hold nothing by value.
void valueParts(const intern::Pool& pool, Index t, std::vector<Index>& out) {
  const intern::Value& v = pool.Get(t);
  const auto add = [&](std::span<const Index> parts) {
    out.insert(out.end(), parts.begin(), parts.end());
  };
  if (const auto* a = v.As<intern::ArrayType>()) {
    out.push_back(a->Elem);  // whatever the length
  } else if (const auto* u = v.As<intern::UnionType>()) {
    add(pool.SeqGet(u->Members));
  } else if (const auto* s = v.As<intern::StructType>()) {
    for (const auto& f : s->Fields) out.push_back(f.Type);
  } else if (const auto* cu = v.As<intern::CUnionType>()) {
    for (const auto& f : cu->Fields) out.push_back(f.Type);
  } else if (const auto* c = v.As<intern::ClosureType>()) {
    out.push_back(c->Env);
  } else if (const auto* e = v.As<intern::EnumType>()) {
    for (const auto& var : e->Variants) add(var.Payload);
  } else if (const auto* tt = v.As<intern::TupleType>()) {
    add(pool.SeqGet(tt->Elems));
  }
}

// 32-bit cells by type handle, in memory from the arenas' pool: a table as long as the pool
// comes faulted in and goes back for the next one, instead of touching fresh pages each time.
class HandleCells {
 public:
  HandleCells(std::size_t n, std::uint32_t fill)
      : bytes_(n * sizeof(std::uint32_t)),
        cells_(static_cast<std::uint32_t*>(Arena::TakeTable(bytes_))) {
    std::fill_n(cells_, n, fill);
  }
  ~HandleCells() { Arena::GiveTable(cells_, bytes_); }
  HandleCells(HandleCells&& o) noexcept
      : bytes_(o.bytes_), cells_(std::exchange(o.cells_, nullptr)) {}
  HandleCells(const HandleCells&) = delete;
  HandleCells& operator=(const HandleCells&) = delete;
  HandleCells& operator=(HandleCells&&) = delete;
  std::uint32_t& operator[](Index t) { return cells_[static_cast<std::size_t>(t)]; }
  std::uint32_t operator[](Index t) const { return cells_[static_cast<std::size_t>(t)]; }

 private:
  std::size_t bytes_;
  std::uint32_t* cells_;
};

// The strongly connected components of the by-value graph among the types reachable from the
// roots, as a component number per type handle (kNoComponent for a type not reached): a member
// type f of t reaches t exactly when f is t or shares t's component. Tarjan's algorithm on a
// stack of our own, so that a check costs time linear in the types instead of a walk per member;
// its tables are indexed by handle, as runaway type constructors make types by the ten thousand.
constexpr std::uint32_t kNoComponent = UINT32_MAX;

HandleCells valueComponents(const intern::Pool& pool, std::span<const Index> roots) {
  const std::size_t n = std::size_t{pool.Len()} + 1;
  constexpr std::uint32_t kUnseen = UINT32_MAX;
  // A type seen is on the stack until its component is numbered.
  HandleCells order(n, kUnseen);  // visiting order; kUnseen before the visit
  HandleCells low(n, 0);
  HandleCells comp(n, kNoComponent);
  std::vector<Index> stack;
  // The open types; each frame's parts are the tail of `parts` from its first part on.
  struct Frame {
    Index t;
    std::uint32_t first = 0;
    std::uint32_t next = 0;
  };
  std::vector<Frame> frames;
  std::vector<Index> parts;
  std::uint32_t counter = 0;
  std::uint32_t comps = 0;
  const auto open = [&](Index t) {
    order[t] = low[t] = counter++;
    stack.push_back(t);
    const auto first = static_cast<std::uint32_t>(parts.size());
    frames.push_back(Frame{t, first, first});
    valueParts(pool, t, parts);
  };
  for (const Index root : roots) {
    if (root == Index{} || order[root] != kUnseen) continue;
    open(root);
    while (!frames.empty()) {
      Frame& f = frames.back();
      if (f.next < parts.size()) {
        const Index w = parts[f.next++];
        if (w == Index{}) continue;
        if (order[w] == kUnseen) {
          open(w);
        } else if (comp[w] == kNoComponent) {  // on the stack
          low[f.t] = std::min(low[f.t], order[w]);
        }
        continue;
      }
      const Index t = f.t;
      parts.resize(f.first);
      frames.pop_back();
      if (!frames.empty()) low[frames.back().t] = std::min(low[frames.back().t], low[t]);
      if (low[t] == order[t]) {
        for (;;) {
          const Index w = stack.back();
          stack.pop_back();
          comp[w] = comps;
          if (w == t) break;
        }
        ++comps;
      }
    }
  }
  return comp;
}

}  // namespace

bool Analyzer::valueReaches(Index t, Index target, std::unordered_set<Index>& seen) {
  // A walk on a stack of our own: types may nest as deep as the program makes them.
  std::vector<Index> work{t};
  const intern::Pool& pool = ctx->Pool;
  while (!work.empty()) {
    const Index cur = work.back();
    work.pop_back();
    if (cur == target) return true;
    if (cur == Index{} || !seen.insert(cur).second) continue;
    valueParts(pool, cur, work);
  }
  return false;
}

bool Analyzer::hasValueCycle(Index t) {
  if (t == Index{}) return false;
  const intern::Value& v = ctx->Pool.Get(t);
  std::vector<Index> members;
  if (const auto* s = v.As<intern::StructType>()) {
    for (const auto& f : s->Fields) members.push_back(f.Type);
  } else if (const auto* cu = v.As<intern::CUnionType>()) {
    for (const auto& f : cu->Fields) members.push_back(f.Type);
  } else if (const auto* e = v.As<intern::EnumType>()) {
    for (const auto& var : e->Variants)
      members.insert(members.end(), var.Payload.begin(), var.Payload.end());
  }
  for (const Index m : members) {
    std::unordered_set<Index> seen;
    if (valueReaches(m, t, seen)) return true;
  }
  return false;
}

void Analyzer::emitRecursiveValueType(Index t, token::Span span, const ast::Node* at) {
  if (!emittedRecursiveType.insert(t).second) return;
  std::string name = typeSourceName(t);
  // A C struct or union has no source name, as no method is declared on it: it goes by its C
  // name.
  if (const std::string_view c = intern::CDeclName(ctx->Pool.Get(t)); name.empty() && !c.empty())
    name = "c." + std::string(c);
  transform::RecursiveValueType d(transform::DiagBase{span}, std::move(name));
  if (at != nullptr) {
    ctx->DiagAt(at, std::move(d));
    return;
  }
  // The file of the type's declaration, whose field or payload syntax the span points at.
  if (const auto note = transform::TypeDeclNote(ctx, t, ""); note && note->File != nullptr) {
    d.file = note->File;
  }
  ctx->Diag(std::move(d));
}

void Analyzer::checkRecursiveValueTypes() {
  // Type handles in order, so the reports do not follow the map's order: marked by handle and
  // read back in order, which costs less than sorting as many handles.
  const intern::Pool& pool = ctx->Pool;
  std::vector<bool> hasContent(std::size_t{pool.Len()} + 1, false);
  for (const auto& [t, spec] : content) hasContent[static_cast<std::size_t>(t)] = true;
  std::vector<Index> types;
  types.reserve(content.size());
  for (std::size_t i = 1; i < hasContent.size(); ++i) {
    if (hasContent[i]) types.push_back(Index{static_cast<std::uint32_t>(i)});
  }
  const HandleCells comp = valueComponents(pool, types);
  const auto compOf = [&](Index t) { return comp[t]; };
  // Whether member type m of t reaches t.
  const auto reaches = [&](Index m, Index t) {
    if (m == t) return true;
    if (m == Index{}) return false;
    return compOf(m) != kNoComponent && compOf(m) == compOf(t);
  };
  // An instance of a generic type that is caught in a cycle with a declared type is reported
  // through that type, at the field the program wrote: the generic's own body (in the core
  // prelude for `?T`) is not where the recursion was made.
  const auto isInstance = [&](Index t) {
    const intern::Value& v = pool.Get(t);
    if (const auto* s = v.As<intern::StructType>()) return s->Origin.Mode == intern::OriginInstance;
    if (const auto* e = v.As<intern::EnumType>()) return e->Origin.Mode == intern::OriginInstance;
    return false;
  };
  std::unordered_set<std::uint32_t> declaredComps;
  for (const Index t : types) {
    if (t == Index{} || isInstance(t)) continue;
    if (compOf(t) != kNoComponent) declaredComps.insert(compOf(t));
  }
  for (const Index t : types) {
    if (t == Index{} || emittedRecursiveType.contains(t)) continue;
    if (isInstance(t) && declaredComps.contains(compOf(t))) continue;
    const intern::Value& v = pool.Get(t);
    const std::vector<intern::FieldEntry>* fields = nullptr;
    if (const auto* s = v.As<intern::StructType>()) {
      fields = &s->Fields;
    } else if (const auto* cu = v.As<intern::CUnionType>()) {
      fields = &cu->Fields;  // a C union named by its declaration
    }
    if (fields != nullptr) {
      for (std::size_t i = 0; i < fields->size(); ++i) {
        if (!reaches((*fields)[i].Type, t)) continue;
        const ContentSpec& spec = content.at(t);
        const ast::Node* at = i < spec.fields.size() ? spec.fields[i].Type.get() : nullptr;
        emitRecursiveValueType(t, at != nullptr ? at->NodeSpan() : token::Span{}, at);
        break;
      }
    } else if (const auto* e = v.As<intern::EnumType>()) {
      bool reported = false;
      for (std::size_t vi = 0; vi < e->Variants.size() && !reported; ++vi) {
        const std::vector<Index>& payload = e->Variants[vi].Payload;
        for (std::size_t j = 0; j < payload.size(); ++j) {
          if (!reaches(payload[j], t)) continue;
          const ContentSpec& spec = content.at(t);
          const ast::Node* at = nullptr;
          if (vi < spec.variants.size() && j < spec.variants[vi].Payload.size())
            at = spec.variants[vi].Payload[j].get();
          emitRecursiveValueType(t, at != nullptr ? at->NodeSpan() : token::Span{}, at);
          reported = true;
          break;
        }
      }
    }
  }
}

bool Analyzer::reachesFnSig(Index t, Index sig, std::unordered_set<Index>& seen) {
  const intern::Pool& pool = ctx->Pool;
  // A function value may hold any closure of its signature: the closure types by signature,
  // indexed once for the pool as it stands.
  if (closuresBySigLen_ != pool.Len()) {
    closuresBySig_.clear();
    for (std::uint32_t i = 1; i <= pool.Len(); ++i) {
      if (const auto* c = pool.Get(Index{i}).As<intern::ClosureType>())
        closuresBySig_[c->Sig].push_back(Index{i});
    }
    closuresBySigLen_ = pool.Len();
  }
  // A walk on a stack of our own; which part is met first does not change the answer.
  std::vector<Index> work{t};
  while (!work.empty()) {
    const Index cur = work.back();
    work.pop_back();
    if (cur == Index{} || !seen.insert(cur).second) continue;
    const intern::Value& v = pool.Get(cur);
    if (v.Is<intern::FnType>()) {
      if (cur == sig) return true;
      if (auto it = closuresBySig_.find(cur); it != closuresBySig_.end()) {
        for (const Index c : it->second) work.push_back(pool.Get(c).As<intern::ClosureType>()->Env);
      }
    } else if (const auto* c = v.As<intern::ClosureType>()) {
      if (c->Sig == sig) return true;
      work.push_back(c->Env);
    } else if (const auto* u = v.As<intern::UnionType>()) {
      const auto ms = pool.SeqGet(u->Members);
      work.insert(work.end(), ms.begin(), ms.end());
    } else if (const auto* tt = v.As<intern::TupleType>()) {
      const auto es = pool.SeqGet(tt->Elems);
      work.insert(work.end(), es.begin(), es.end());
    } else if (const auto* e = v.As<intern::EnumType>()) {
      for (const auto& var : e->Variants)
        work.insert(work.end(), var.Payload.begin(), var.Payload.end());
    } else if (const auto* s = v.As<intern::StructType>()) {
      for (const auto& f : s->Fields) work.push_back(f.Type);
    } else if (const auto* a = v.As<intern::ArrayType>()) {
      work.push_back(a->Elem);
    }
    // Pointers, C unions, interfaces, primitives and values hold no function value by value.
  }
  return false;
}

bool Analyzer::isWellKnownTemplate(Index t) const {
  const auto* s = ctx->Pool.Get(t).As<intern::StructType>();
  return s != nullptr && ctx->WellKnown.Template != nullptr &&
         s->Origin.Mode == intern::OriginDeclared && s->Origin.DeclSite == ctx->WellKnown.Template;
}

void Analyzer::checkClosureSelfCapture() {
  std::unordered_set<token::Span, SpanHash> reported;
  const auto visit = [&](ast::ArrowExpr* arrow, const transform::ClosureInfo& info) {
    if (info.FnType == Index{} || info.Captures.empty()) return;
    const auto check = [&] {
      for (const transform::Capture& cap : info.Captures) {
        if (cap.Type == Index{} || reported.contains(cap.Span)) continue;
        // A primitive holds no function value.
        if (ctx->Pool.Get(cap.Type).Is<intern::PrimitiveType>()) continue;
        // A template held in another one's hole: @fmt renders nested templates by design.
        if (isWellKnownTemplate(cap.Type)) continue;
        std::unordered_set<Index> seen;
        if (!reachesFnSig(cap.Type, info.FnType, seen)) continue;
        reported.insert(cap.Span);
        ctx->Diag(transform::CapturedOwnSignature(transform::DiagBase{cap.Span}, cap.Name));
      }
    };
    if (ast::File* f = ctx->FileOfNode(arrow)) {
      ctx->WithFile(f, check);
    } else {
      check();
    }
  };
  for (const auto& [arrow, info] : ctx->Closures) visit(arrow, info);
  // The instances in a fixed order: the first to meet a capture reports it.
  std::vector<transform::MonomorphInstance*> insts;
  for (const auto& [key, inst] : ctx->Monomorphs) {
    if (inst != nullptr) insts.push_back(inst);
  }
  std::sort(insts.begin(), insts.end(), [](const auto* x, const auto* y) {
    const ast::NodeID dx = x->Decl != nullptr ? x->Decl->NodeID() : 0;
    const ast::NodeID dy = y->Decl != nullptr ? y->Decl->NodeID() : 0;
    if (dx != dy) return dx < dy;
    if (x->Recv != y->Recv) return x->Recv < y->Recv;
    return x->Args < y->Args;
  });
  for (transform::MonomorphInstance* inst : insts) {
    for (const auto& [arrow, info] : inst->Closures) visit(arrow, info);
  }
}

}  // namespace osk::solver
