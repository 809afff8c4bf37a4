#include "visitor/visitor.h"

#include "ast/fields.h"

namespace osk::visitor {
namespace {

using ast::detail::nodeFields;
using ast::detail::nodeOf;
using ast::detail::recordFields;

// Walks the children of one node; decorators are walked before everything else.
struct Children {
  Visitor& v;
  bool decoratorsOnly;

  template <class T>
  void value(const char*, T&) {}
  void str(const char*, std::string_view&) {}
  void span(const char*, token::Span&) {}
  template <class H>
  void child(const char*, H& h) {
    if (!decoratorsOnly) Walk(v, nodeOf(h));
  }
  template <class H>
  void list(const char*, ast::List<H>& l) {
    if (decoratorsOnly) return;
    for (H& h : l) Walk(v, nodeOf(h));
  }
  void decorators(const char*, ast::DecoratorList& l) {
    if (!decoratorsOnly) return;
    for (ast::CallExpr* c : l) Walk(v, c);
  }
  template <class T>
  void inlineNode(const char*, T& t) {
    if (!decoratorsOnly) Walk(v, &t);
  }
  template <class T>
  void inlineList(const char*, ast::List<T>& l) {
    if (decoratorsOnly) return;
    for (T& t : l) Walk(v, &t);
  }
  template <class R>
  void recordList(const char*, ast::List<R>& l) {
    if (decoratorsOnly) return;
    for (R& r : l) recordFields(r, *this);
  }
  void strList(const char*, ast::List<std::string_view>&) {}
};

}  // namespace

void Walk(Visitor& v, ast::Node* n) {
  if (n == nullptr) return;
  if (v.Pre(n)) {
    if (n->kind == ast::NodeKind::FnDecl || n->kind == ast::NodeKind::ValueDecl) {
      Children first{v, true};
      nodeFields(n, first);
    }
    Children rest{v, false};
    nodeFields(n, rest);
  }
  v.Post(n);
}

}  // namespace osk::visitor
