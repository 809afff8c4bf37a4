#pragma once
// Internal to the tree services: calls a field handler for every field of a node or record, in
// declaration order, straight from nodes.def. Handlers implement value/str/span/child/list/
// decorators/inlineNode/inlineList/recordList/strList for the field kinds they care about.
#include "ast/ast.h"

namespace osk::ast::detail {

#define SKIP_NODES
#define RECORD(Name)                       \
  template <class F>                       \
  void recordFields(Name& x, F& f) {       \
    (void)x;                               \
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
#define NODE(Name, Fam)                  \
  case NodeKind::Name: {                 \
    auto& x = *static_cast<Name*>(n);    \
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

// The node behind a child reference of either form.
template <unsigned Fam>
Node* nodeOf(Handle<Fam> h) {
  return h.get();
}
template <class T>
Node* nodeOf(T* p) {
  return p;
}

}  // namespace osk::ast::detail
