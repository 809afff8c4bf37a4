// Run-time length arrays: an array whose length is a run-time value, held by value in a
// parameter type, a return type or the annotation of a con or mut binding, has no size the
// signature can promise. Functions with compile-time parameters are left out: their
// instances know the lengths.
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

bool hasKnownParam(const ast::ArrowExpr* arrow) {
  for (const ast::Param& p : arrow->Params) {
    if (p.Known) return true;
  }
  return false;
}

// The types one walk has seen, marked by handle and unmarked after it: a walk through a type
// that a runaway constructor nested ten thousand levels deep meets as many types.
class SeenTypes {
 public:
  bool Insert(Index t) {
    const auto i = static_cast<std::size_t>(t);
    if (i >= marks_.size()) marks_.resize(i + 1 + i / 2, false);
    if (marks_[i]) return false;
    marks_[i] = true;
    touched_.push_back(t);
    return true;
  }
  void Clear() {
    for (const Index t : touched_) marks_[static_cast<std::size_t>(t)] = false;
    touched_.clear();
  }

 private:
  std::vector<bool> marks_;
  std::vector<Index> touched_;
};

// The length expression of the first run-time length array held by value in t, in the order
// of a depth-first walk (fields, payloads and elements in order); none behind a pointer.
ast::Expr findRuntimeLen(const intern::Pool& pool, Index t, SeenTypes& visited) {
  // A stack of our own: by-value nesting is as deep as the program makes it.
  std::vector<Index> work{t};
  const auto pushReversed = [&](std::span<const Index> parts) {
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) work.push_back(*it);
  };
  while (!work.empty()) {
    const Index cur = work.back();
    work.pop_back();
    if (cur == Index{} || !visited.Insert(cur)) continue;
    const intern::Value& v = pool.Get(cur);
    if (const auto* a = v.As<intern::ArrayType>()) {
      if (a->Len == -1 && a->LenExpr) return a->LenExpr;
      work.push_back(a->Elem);
    } else if (const auto* s = v.As<intern::StructType>()) {
      for (auto it = s->Fields.rbegin(); it != s->Fields.rend(); ++it) work.push_back(it->Type);
    } else if (const auto* e = v.As<intern::EnumType>()) {
      for (auto it = e->Variants.rbegin(); it != e->Variants.rend(); ++it)
        pushReversed(it->Payload);
    } else if (const auto* tt = v.As<intern::TupleType>()) {
      pushReversed(pool.SeqGet(tt->Elems));
    }
  }
  return nullptr;
}

// The annotations the check looks at, in walk order: return and parameter types of arrows,
// annotations of bindings that are not type declarations, none inside an arrow with a
// compile-time parameter.
class RuntimeLenSites : public Analyzer::SyntaxWalker {
 public:
  explicit RuntimeLenSites(std::vector<ast::Type>& out) : out_(out) {}

  Kinds Wants() const override {
    return Kinds::Of({ast::NodeKind::ArrowExpr, ast::NodeKind::ValueDecl},
                     {ast::NodeKind::ArrowExpr});
  }
  void Pre(ast::Node* n) override {
    auto* arrow = ast::As<ast::ArrowExpr>(n);
    if (arrow != nullptr && hasKnownParam(arrow)) {
      ++skip_;  // nothing inside, the arrow itself included, is examined
      return;
    }
    if (skip_ > 0) return;
    if (arrow != nullptr) {
      add(arrow->Return);
      for (ast::Param& p : arrow->Params) add(p.Type);
    } else if (auto* vd = ast::As<ast::ValueDecl>(n); vd != nullptr && vd->Kind != ast::DeclType) {
      add(vd->Type);
    }
  }
  void Post(ast::Node* n) override {
    if (auto* arrow = ast::As<ast::ArrowExpr>(n); arrow != nullptr && hasKnownParam(arrow)) --skip_;
  }

 private:
  void add(ast::Type t) {
    if (t) out_.push_back(t);
  }

  std::vector<ast::Type>& out_;
  int skip_ = 0;  // enclosing arrows with a known parameter
};

}  // namespace

std::unique_ptr<Analyzer::SyntaxWalker> Analyzer::runtimeLengthWalker(std::vector<ast::Type>& out) {
  return std::make_unique<RuntimeLenSites>(out);
}

void Analyzer::checkRuntimeLengthArrays() {
  std::vector<ast::Type> sites;
  walkSyntax(programFiles(), *runtimeLengthWalker(sites));
  checkRuntimeLengthArraysOf(sites);
}

std::size_t Analyzer::scanRuntimeLengthSites(ast::FileID file, std::span<const ast::Type> sites,
                                             std::size_t from,
                                             std::span<std::optional<Index>> types) {
  std::size_t i = from;
  for (; i < sites.size(); ++i) {
    const ast::NodeID node = sites[i]->NodeID();
    if (node == 0) continue;  // asked as ever by the check
    if (ast::FileOf(node) != file) break;
    if (sched::Answer a; scannedAnswer(KindResolvedType, node, a)) types[i] = indexOf(a);
  }
  return i;
}

void Analyzer::checkRuntimeLengthArraysOf(std::span<const ast::Type> sites,
                                          std::span<const std::optional<Index>> types) {
  // A type is looked at once, whatever number of signatures holds it.
  std::unordered_map<Index, ast::Expr> found;
  SeenTypes visited;
  for (std::size_t i = 0; i < sites.size(); ++i) {
    Index t;
    if (i < types.size() && types[i]) {
      t = *types[i];
    } else {
      const Out<Index> r = needResolveType(sites[i], emptyEnv);
      if (!r.Ok()) continue;
      t = r.Value();
    }
    if (t == Index{}) continue;
    auto [it, fresh] = found.try_emplace(t);
    if (fresh) {
      it->second = findRuntimeLen(ctx->Pool, t, visited);
      visited.Clear();
    }
    if (const ast::Expr len = it->second) {
      ctx->DiagAt(len.get(), transform::RuntimeArrayLength(transform::DiagBase{len->Span}));
    }
  }
}

}  // namespace osk::solver
