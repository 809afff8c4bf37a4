// Functions used as values, and the report of method calls that found no method.
//
// A top-level function named anywhere but as the direct callee of a call is used as a value:
// the walk reaches it through any mention and lowering makes an adapter for it. A method call
// whose instance question found nothing is reported only when the receiver's type has no
// method of that name and arity at all; each span is reported once per analyzer.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/intern/layout.h"
#include "transform/queries.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

// The identifiers met as the direct callee of a call: a bit per identity in its file, a hash
// set for one without.
class CalleeSet {
 public:
  void insert(const ast::Ident* id) {
    const ast::NodeID n = id->NodeID();
    if (n == 0) {
      other_.insert(id);
      return;
    }
    std::vector<std::uint64_t>& bits = bitsOf(ast::FileOf(n));
    const std::size_t local = ast::LocalOf(n);
    if (local / 64 >= bits.size()) bits.resize(local / 64 + 1 + local / 128);
    bits[local / 64] |= std::uint64_t{1} << (local % 64);
  }
  bool contains(const ast::Ident* id) {
    const ast::NodeID n = id->NodeID();
    if (n == 0) return other_.contains(id);
    const std::vector<std::uint64_t>& bits = bitsOf(ast::FileOf(n));
    const std::size_t local = ast::LocalOf(n);
    return local / 64 < bits.size() && (bits[local / 64] >> (local % 64) & 1) != 0;
  }

 private:
  std::vector<std::uint64_t>& bitsOf(ast::FileID f) {
    if (last_ == nullptr || f != lastFile_) {
      lastFile_ = f;
      last_ = &files_[f];
    }
    return *last_;
  }
  std::unordered_map<ast::FileID, std::vector<std::uint64_t>> files_;
  ast::FileID lastFile_ = 0;
  std::vector<std::uint64_t>* last_ = nullptr;  // files_[lastFile_]
  NodeSet<const ast::Ident*> other_;
};

// Finds the identifiers that name a top-level function without calling it. A call is met
// before its callee, so a direct callee is never taken for a value.
class FnValueSeeker : public Analyzer::SyntaxWalker {
 public:
  FnValueSeeker(Analyzer& a, const NodeSet<const ast::ValueDecl*>& topLevel)
      : a_(a), topLevel_(topLevel) {}

  Kinds Wants() const override {
    return Kinds::Of({ast::NodeKind::CallExpr, ast::NodeKind::Ident}, {});
  }
  void Pre(ast::Node* n) override {
    if (n->kind == ast::NodeKind::CallExpr) {
      if (auto* id = ast::As<ast::Ident>(static_cast<ast::CallExpr*>(n)->Callee))
        callees_.insert(id);
      return;
    }
    auto* id = static_cast<ast::Ident*>(n);
    if (id->Name == "_" || callees_.contains(id)) return;
    auto s = a_.ctx->Symbols.Of.find(id);
    if (s == a_.ctx->Symbols.Of.end()) return;
    ast::ValueDecl* d = a_.declForSym(s->second);
    // Most names are of locals, whose value is no arrow: that read spares the set lookup.
    const auto* arrow = d != nullptr ? ast::As<ast::ArrowExpr>(d->Value) : nullptr;
    if (arrow == nullptr || arrow->Receiver != nullptr || !topLevel_.contains(d) ||
        Analyzer::leadingKnownCount(arrow) > 0)
      return;
    a_.ctx->FnValueDecls.insert(d);
  }
  void Post(ast::Node*) override {}

 private:
  Analyzer& a_;
  CalleeSet callees_;  // shared by the walks of every file
  const NodeSet<const ast::ValueDecl*>& topLevel_;
};

}  // namespace

void Analyzer::recordFnValueDecls() {
  const std::vector<ast::File*> files = programFiles();
  NodeSet<const ast::ValueDecl*> topLevel;
  std::size_t decls = 0;  // sized once: the set would double its way up otherwise
  for (const ast::File* f : files) decls += f != nullptr ? f->Decls.size() : 0;
  topLevel.reserve(decls);
  for (ast::File* f : files) {
    if (f == nullptr) continue;
    for (ast::Decl decl : f->Decls) {
      if (auto* d = ast::As<ast::ValueDecl>(decl)) topLevel.insert(d);
    }
  }
  // The same walk gathers what the write-back takes of the syntax.
  FnValueSeeker seeker(*this, topLevel);
  syntaxFacts_ = std::make_unique<SyntaxFacts>();
  std::vector<std::unique_ptr<SyntaxWalker>> facts = factWalkers(*syntaxFacts_);
  std::vector<SyntaxWalker*> walkers{&seeker};
  for (const auto& w : facts) walkers.push_back(w.get());
  walkSyntax(files, walkers);
}

void Analyzer::checkUnresolvedMethodCall(ast::CallExpr* call, EnvID env) {
  auto* f = ast::As<ast::FieldExpr>(call->Callee);
  if (f == nullptr || !f->Subject) return;
  // Operator and protocol methods are never reported here.
  if (f->Name.starts_with("@")) return;
  // A call through a field that holds a function value.
  if (const std::optional<Index> ft = overlayType(f, env); ft && fnSigOf(*ft) != nullptr) return;
  const Out<ReceiverDispatch> r = dispatchReceiver(f->Subject, env);
  if (!r.Ok() || r.Value().type == Index{} || r.Value().kind != callInstance) return;
  const Index recv = r.Value().type;
  // A union receiver is dispatched member by member, which reports the member without it.
  if (const auto* u = ctx->Pool.Get(recv).As<intern::UnionType>();
      u != nullptr && !intern::SingletonUnion(ctx->Pool, *u))
    return;
  Index seen = recv;
  if (const auto* p = ctx->Pool.Get(seen).As<intern::PointerType>(); p != nullptr) seen = p->Elem;
  if (seen != Index{}) {
    const intern::Value& v = ctx->Pool.Get(seen);
    if (v.Is<intern::InterfaceType>()) return;
    if (v.Is<intern::EnumType>() && variantIndex(seen, f->Name) >= 0) return;  // a constructor
  }
  const auto argc = static_cast<std::int64_t>(call->Args.size());
  if (!methodCandidates(f, recv, f->Name, argc, callInstance, env).empty()) return;
  emitUnknownMethod(f->NameSpan, f->Name, recv, f, argc, callInstance, env);
}

void Analyzer::emitUnknownMethod(token::Span span, std::string_view name, Index recv,
                                 ast::Node* node, std::int64_t argc, CallKind kind, EnvID env) {
  if (!emittedUnknownMethod.insert(reportPlace(node, span)).second) return;
  std::string type = transform::TypeSourceName(ctx->Pool, recv);
  if (type.empty()) type = intern::Format(ctx->Pool, recv);
  std::vector<transform::RelatedLocation> notes;
  if (std::optional<transform::RelatedLocation> decl =
          transform::TypeDeclNote(ctx, recv, "type defined here"))
    notes.push_back(std::move(*decl));
  for (ast::ArrowExpr* cand : collectMethodCandidates(node, recv, name, argc, kind)) {
    std::string hint = excludedMethodHint(cand, recv, node, env);
    if (hint.empty()) continue;
    notes.push_back(transform::RelatedLocation{span, std::move(hint), nullptr});
    break;
  }
  ctx->Diag(transform::UnknownMethod(transform::DiagBase{span}.WithRelated(notes),
                                     std::string(name), std::move(type)));
}

}  // namespace osk::solver
