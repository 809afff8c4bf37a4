#include "ast/verify.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ast/ast.h"
#include "ast/fields.h"
#include "base/format.h"
#include "base/ptr_set.h"

namespace osk::ast {
namespace {

using detail::nodeFields;
using detail::recordFields;

// Enough to show what broke; a tree broken everywhere would otherwise give one line per node.
constexpr std::size_t kMaxProblems = 20;

bool ordered(token::Span s) { return 0 <= s.Start && s.Start <= s.End; }
bool inside(token::Span in, token::Span out) { return out.Start <= in.Start && in.End <= out.End; }
bool unset(token::Span s) { return s.Start == 0 && s.End == 0; }

// Where a child's span lies relative to its parent's.
enum class Place {
  Inside,
  // Decorator lines stand above their declaration, outside its span. A call whose ')' is missing
  // ends with the token found there (the parser's rule for every missing closer), which may be
  // the declaration's keyword: it may reach into the keywords, never the name or a part.
  Before,
  // A c_fn with neither return type nor body ends at its name: its parameters (its one inline
  // list) follow its start but may run past its end.
  AfterStart,
};

std::string familyName(unsigned fam) {
  switch (fam) {
    case kFamExpr:
      return "Expr";
    case kFamType:
      return "Type";
    case kFamDecl:
      return "Decl";
    case kFamPattern:
      return "Pattern";
    case kFamStmt:
      return "Stmt";
  }
  return Sprintf("family %d", {fam});
}

std::string describe(const Node* n) {
  return Sprintf("%s @%d..%d",
                 {KindName(n->kind), std::int64_t{n->Span.Start}, std::int64_t{n->Span.End}});
}

// Depth-first with an explicit stack. A node is open while its subtree is being walked: meeting
// an open node again closes a cycle; meeting a finished one is sharing, which passes may do.
struct Verifier {
  std::vector<std::string> problems;
  std::vector<std::pair<Node*, bool>> stack;  // node, children already pushed
  std::unordered_set<const Node*> open;
  PtrSet seen;
  std::unordered_map<NodeID, const Node*> ids;
  token::Span root;              // what every span lies in
  Node* parent = nullptr;        // the node whose fields are being read
  const char* record = nullptr;  // the record list being read, if any
  std::size_t recordIndex = 0;

  bool full() const { return problems.size() >= kMaxProblems; }
  void report(const Node* at, const std::string& what) {
    if (!full()) problems.push_back(at != nullptr ? describe(at) + ": " + what : what);
  }

  std::string label(const char* name, std::ptrdiff_t index) const {
    std::string l = record != nullptr ? Sprintf("%s[%d].", {record, recordIndex}) : "";
    l += name;
    if (index >= 0) l += Sprintf("[%d]", {index});
    return l;
  }

  void run(Node* root) {
    if (root == nullptr) return;
    if (!known(root, nullptr, "root", -1)) return;
    this->root = root->Span;
    enter(root);
    while (!stack.empty() && !full()) {
      Node* n = stack.back().first;
      if (stack.back().second) {
        open.erase(n);
        stack.pop_back();
        continue;
      }
      stack.back().second = true;
      parent = n;
      open.insert(n);
      const std::size_t first = stack.size();
      nodeFields(n, *this);
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());  // field order
    }
  }

  // A node kind the table knows; anything else is garbage and is not read further.
  bool known(const Node* n, const Node* from, const char* name, std::ptrdiff_t index) {
    if (static_cast<int>(n->kind) < kNumNodeKinds) return true;
    report(from, Sprintf("%s holds a node of unknown kind %d",
                         {label(name, index), static_cast<int>(n->kind)}));
    return false;
  }

  // First sight of a node: its own invariants, then its children later.
  void enter(Node* n) {
    seen.Insert(n);
    if (!ordered(n->Span)) report(n, "span is not an ordered range");
    if (const NodeID id = n->Identity.ID; id != 0) {
      auto [it, fresh] = ids.try_emplace(id, n);
      if (!fresh) report(n, Sprintf("NodeID %d also stamps %s", {id, describe(it->second)}));
    }
    stack.emplace_back(n, false);
  }

  // The edge parent -> n, reached through field `name`.
  void edge(Node* n, const char* name, std::ptrdiff_t index, Place place) {
    if (!known(n, parent, name, index)) return;
    const token::Span s = n->Span, p = parent->Span;
    switch (place) {
      case Place::Inside:
        if (!inside(s, p))
          report(parent,
                 Sprintf("%s %s lies outside its parent", {label(name, index), describe(n)}));
        break;
      case Place::Before:
        if (s.Start >= p.Start || (s.End > p.Start && s.End > firstPart(parent))) {
          report(parent, Sprintf("%s %s does not precede its declaration",
                                 {label(name, index), describe(n)}));
        }
        break;
      case Place::AfterStart:
        if (s.Start < p.Start)
          report(parent,
                 Sprintf("%s %s starts before its parent", {label(name, index), describe(n)}));
        break;
    }
    // Nested spans lie in the root by induction; the exceptions are held to it directly.
    if (place != Place::Inside && !inside(s, root)) {
      report(parent, Sprintf("%s %s lies outside the root", {label(name, index), describe(n)}));
    }
    if (open.contains(n)) {
      report(parent, Sprintf("%s %s is its own ancestor", {label(name, index), describe(n)}));
    } else if (!seen.Contains(n)) {
      enter(n);
    }
  }

  template <unsigned Fam>
  void ref(Handle<Fam> h, const char* name, std::ptrdiff_t index, Place place = Place::Inside) {
    Node* n = h.get();
    if (n == nullptr) return;
    if (static_cast<int>(n->kind) < kNumNodeKinds && (FamiliesOf(n->kind) & Fam) == 0) {
      report(parent, Sprintf("%s holds %s, which is no %s",
                             {label(name, index), KindName(n->kind), familyName(Fam)}));
    }
    edge(n, name, index, place);
  }
  // A field of one node type; `held` when the node is stored in the field itself (inline), so
  // its memory is a T whatever its tag says and is not read by the tag.
  template <class T>
  void ref(T* p, const char* name, std::ptrdiff_t index, Place place = Place::Inside,
           bool held = false) {
    if (p == nullptr) return;
    if (static_cast<int>(p->kind) < kNumNodeKinds && p->kind != T::kKind) {
      report(parent, Sprintf("%s holds %s where a %s belongs",
                             {label(name, index), KindName(p->kind), KindName(T::kKind)}));
      if (held) return;
    }
    edge(p, name, index, place);
  }

  // Where the first part of a declaration after its keywords starts: the earliest start of its
  // span fields and children (decorators aside) that lies past its own start (a sugar node such
  // as the StructExpr of `struct S {}` shares the declaration's span); its end when none does.
  static std::int64_t firstPart(Node* n) {
    struct Earliest : detail::ChildTraversal<Earliest> {
      std::int64_t from = 0, at = 0;
      void take(std::int64_t start) {
        if (start > from) at = std::min(at, start);
      }
      void visit(Node* c) {
        if (c != nullptr) take(c->Span.Start);
      }
      void span(const char*, Span32& s) {
        if (!unset(s)) take(s.Start);
      }
      void decorators(const char*, DecoratorList&) {}
    } e;
    e.from = n->Span.Start;
    e.at = n->Span.End;
    nodeFields(n, e);
    return e.at;
  }

  // Field handlers for nodeFields / recordFields.
  template <class T>
  void value(const char*, T&) {}
  void str(const char*, Str&) {}
  void strList(const char*, List<std::string_view>&) {}
  void span(const char* name, Span32& s) {
    if (unset(s)) return;  // nothing was written (a parameter without a name)
    if (!ordered(s)) {
      report(parent, Sprintf("%s is not an ordered range", {label(name, -1)}));
    } else if (!inside(s, parent->Span)) {
      report(parent, Sprintf("%s @%d..%d lies outside the node",
                             {label(name, -1), std::int64_t{s.Start}, std::int64_t{s.End}}));
    }
  }
  template <class H>
  void child(const char* name, H& h) {
    ref(h, name, -1);
  }
  template <class H>
  void list(const char* name, List<H>& l) {
    for (std::size_t i = 0; i < l.size(); ++i) ref(l[i], name, static_cast<std::ptrdiff_t>(i));
  }
  void decorators(const char* name, DecoratorList& l) {
    for (std::size_t i = 0; i < l.size(); ++i)
      ref(l[i], name, static_cast<std::ptrdiff_t>(i), Place::Before);
  }
  template <class T>
  void inlineNode(const char* name, T& t) {
    ref(&t, name, -1, Place::Inside, true);
  }
  template <class T>
  void inlineList(const char* name, List<T>& l) {
    const Place place = parent->kind == NodeKind::CFnDecl ? Place::AfterStart : Place::Inside;
    for (std::size_t i = 0; i < l.size(); ++i)
      ref(&l[i], name, static_cast<std::ptrdiff_t>(i), place, true);
  }
  template <class R>
  void recordList(const char* name, List<R>& l) {
    for (std::size_t i = 0; i < l.size(); ++i) {
      record = name;
      recordIndex = i;
      recordFields(l[i], *this);
    }
    record = nullptr;
  }
};

}  // namespace

std::vector<std::string> Verify(const Node* root) {
  Verifier v;
  v.run(const_cast<Node*>(root));
  return std::move(v.problems);
}

int Height(const ast::Node* root) {
  struct Children : detail::ChildTraversal<Children> {
    std::vector<std::pair<Node*, int>>* stack;
    int depth;
    void visit(Node* n) {
      if (n != nullptr) stack->emplace_back(n, depth);
    }
  };
  std::vector<std::pair<Node*, int>> stack;
  if (root != nullptr) stack.emplace_back(const_cast<Node*>(root), 1);
  int height = 0;
  while (!stack.empty()) {
    const auto [n, depth] = stack.back();
    stack.pop_back();
    height = std::max(height, depth);
    Children children;
    children.stack = &stack;
    children.depth = depth + 1;
    detail::nodeFields(n, children);
  }
  return height;
}

}  // namespace osk::ast
