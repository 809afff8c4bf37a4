#pragma once
// Internal to the tree services: calls a field handler for every field of a node or record, in
// declaration order, straight from nodes.def. Handlers implement value/str/span/child/list/
// decorators/inlineNode/inlineList/recordList/strList for the field kinds they care about.
#include "ast/ast.h"

namespace osk::ast::detail {

#define SKIP_NODES
#define RECORD(Name)                 \
  template <class F>                 \
  void recordFields(Name& x, F& f) { \
    (void)x;                         \
    (void)f;
#define END_RECORD }
#define VALUE(T, N) f.value(#N, x.N);
#define STR(N) f.str(#N, x.N);
#define SPAN(N) f.span(#N, x.N);
#define CHILD(H, N) f.child(#N, x.N);
#include "ast/nodes.def"

template <class F>
void nodeFields(Node* n, F& f) {
  switch (n->kind) {
#define SKIP_RECORDS
#define NODE(Name, Fam)               \
  case NodeKind::Name: {              \
    auto& x = *static_cast<Name*>(n); \
    (void)x;
#define END_NODE \
  break;         \
  }
#define VALUE(T, N) f.value(#N, x.N);
#define STR(N) f.str(#N, x.N);
#define SPAN(N) f.span(#N, x.N);
#define CHILD(H, N) f.child(#N, x.N);
#define LIST(H, N) f.list(#N, x.N);
#define DECORATORS(N) f.decorators(#N, x.N);
#define INLINE(T, N) f.inlineNode(#N, x.N);
#define INLINE_LIST(T, N) f.inlineList(#N, x.N);
#define RECORD_LIST(T, N) f.recordList(#N, x.N);
#define STR_LIST(N) f.strList(#N, x.N);
#include "ast/nodes.def"
  }
}

// By node kind: whether its nodes never have a child (no node field of any form), so that a walk
// can take them without a call.
inline constexpr bool kChildless[] = {
#define SKIP_RECORDS
#define NODE(Name, Fam) true
#define END_NODE ,
#define CHILD(H, N) &&false
#define LIST(H, N) &&false
#define DECORATORS(N) &&false
#define INLINE(T, N) &&false
#define INLINE_LIST(T, N) &&false
#define RECORD_LIST(T, N) &&false
#include "ast/nodes.def"
};
static_assert(sizeof(kChildless) == kNumNodeKinds);

// The node behind a child reference of either form.
template <unsigned Fam>
Node* nodeOf(Handle<Fam> h) {
  return h.get();
}
template <class T>
Node* nodeOf(T* p) {
  return p;
}

// Goes through the children of one node in field order (list elements, inline nodes and the
// node fields of records included). Derived supplies visit(Node*); it may also declare span(),
// decorators() and the other handlers to take over those fields.
template <class Derived>
struct ChildTraversal {
  Derived& self() { return static_cast<Derived&>(*this); }

  template <class T>
  void value(const char*, T&) {}
  void str(const char*, Str&) {}
  void span(const char*, Span32&) {}
  template <class H>
  void child(const char*, H& h) {
    self().visit(nodeOf(h));
  }
  template <class H>
  void list(const char*, List<H>& l) {
    for (H& h : l) self().visit(nodeOf(h));
  }
  void decorators(const char* name, DecoratorList& l) { list(name, l); }
  template <class T>
  void inlineNode(const char*, T& t) {
    self().visit(&t);
  }
  template <class T>
  void inlineList(const char*, List<T>& l) {
    for (T& t : l) self().visit(&t);
  }
  template <class R>
  void recordList(const char*, List<R>& l) {
    for (R& r : l) recordFields(r, self());
  }
  void strList(const char*, List<std::string_view>&) {}
};

}  // namespace osk::ast::detail
