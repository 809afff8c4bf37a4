// Receiver escapes: the methods whose body may let their receiver escape (a write through a
// place rooted at the receiver, its address taken, or a method called on it), for lowering.
#include <memory>
#include <string_view>
#include <vector>

#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"
#include "visitor/visitor.h"

namespace osk::solver {

namespace {

// The name at the root of a place: field and index subjects followed down to an identifier;
// empty when the root is anything else.
std::string_view placeRoot(ast::Expr e) {
  for (;;) {
    if (auto* f = ast::As<ast::FieldExpr>(e)) {
      e = f->Subject;
    } else if (auto* x = ast::As<ast::IndexExpr>(e)) {
      e = x->Subject;
    } else if (auto* id = ast::As<ast::Ident>(e)) {
      return id->Name;
    } else {
      return {};
    }
  }
}

// Names are compared as written: a shadowing local of the receiver's name counts as the
// receiver.
class RecvEscapeCollector : public visitor::Visitor {
 public:
  explicit RecvEscapeCollector(std::string_view name) : name_(name) {}

  bool Pre(ast::Node* n) override {
    if (escaped) return false;
    if (auto* s = ast::As<ast::AssignStmt>(n)) {
      if (isRecv(s->LHS)) escaped = true;
    } else if (auto* c = ast::As<ast::CallExpr>(n)) {
      if (auto* f = ast::As<ast::FieldExpr>(c->Callee); f != nullptr && isRecv(f->Subject))
        escaped = true;
    } else if (auto* u = ast::As<ast::UnaryExpr>(n)) {
      if (u->Op == token::Kind::Amp && isRecv(u->Operand)) escaped = true;
    }
    return true;
  }
  void Post(ast::Node*) override {}

  bool escaped = false;

 private:
  bool isRecv(ast::Expr e) const {
    const std::string_view root = placeRoot(e);
    return !root.empty() && root == name_;
  }
  std::string_view name_;
};

// Judges every method met, those nested in another method's body included (each by a walk of
// its own body).
class MethodArrowFinder : public Analyzer::SyntaxWalker {
 public:
  // Records into the context, or lists in out.
  explicit MethodArrowFinder(transform::Context* ctx, std::vector<ast::ArrowExpr*>* out = nullptr)
      : ctx_(ctx), out_(out) {}

  Kinds Wants() const override { return Kinds::Of({ast::NodeKind::ArrowExpr}, {}); }
  void Pre(ast::Node* n) override {
    auto* arrow = ast::As<ast::ArrowExpr>(n);
    if (arrow == nullptr || arrow->Receiver == nullptr || !arrow->Body) return;
    RecvEscapeCollector collector(arrow->Receiver->Name);
    visitor::Walk(collector, arrow->Body.get());
    if (!collector.escaped) return;
    if (out_ != nullptr) {
      out_->push_back(arrow);
    } else {
      ctx_->ReceiverEscapes.insert(arrow);
    }
  }
  void Post(ast::Node*) override {}

 private:
  transform::Context* ctx_;
  std::vector<ast::ArrowExpr*>* out_;
};

}  // namespace

std::unique_ptr<Analyzer::SyntaxWalker> Analyzer::receiverEscapeWalker() {
  return std::make_unique<MethodArrowFinder>(ctx);
}

std::unique_ptr<Analyzer::SyntaxWalker> Analyzer::receiverEscapeWalker(
    std::vector<ast::ArrowExpr*>& out) {
  return std::make_unique<MethodArrowFinder>(nullptr, &out);
}

void Analyzer::recordReceiverEscapes() { walkSyntax(programFiles(), *receiverEscapeWalker()); }

}  // namespace osk::solver
