/*
 * Walks, stamps, copies, shifts and prints syntax trees, and pairs up two lists of declaration
 * keys. The tree services are small visitor structs: nodeFields switches on a node's kind and
 * calls one handler per field, and the handler recurses through visit, clone or node. The public
 * functions at the end build such a visitor on the stack and start it at the root. The visitors
 * keep no state between calls, so what lasts is in the tree, the arena or the IDGen passed in.
 */
#include "ast/tree.h"

#include "ast/fields.h"
#include "base/check.h"
#include "base/format.h"
#include "base/ptr_set.h"

namespace osk::ast {
namespace {

using detail::nodeFields;
using detail::nodeOf;
using detail::recordFields;

// Pre-order over every node, children in field order. Fn is called as fn(Node*) and returns
// whether to descend.
template <class Fn>
struct Enumerator : detail::ChildTraversal<Enumerator<Fn>> {
  explicit Enumerator(Fn& f) : fn(f) {}
  Fn& fn;

  void visit(Node* n) {
    // fn runs before the node's fields are read, so the walk follows any children that fn has just
    // replaced. There is no record of visited nodes: one reachable along two paths is passed to fn
    // twice.
    if (n == nullptr || !fn(n)) return;
    nodeFields(n, *this);
  }
};

template <class Fn>
void enumerate(Node* root, Fn fn) {
  Enumerator<Fn> e(fn);
  e.visit(root);
}

// Stamps in pre-order; a leaf (about half the nodes of a file) is stamped without a call.
struct Stamper : detail::ChildTraversal<Stamper> {
  IDGen& gen;

  void visit(Node* n) {
    if (n == nullptr) return;
    // An identity that is already set is kept, yet the walk still goes below it, so new nodes
    // under a stamped parent get theirs on a later run.
    if (n->Identity.ID == 0) n->Identity.ID = gen.Next();
    if (!detail::kChildless[static_cast<std::size_t>(n->kind)]) descend(n);
  }
  [[gnu::noinline]] void descend(Node* n) { nodeFields(n, *this); }
};

// Deep copy: `fixup` runs on a fresh shallow copy and replaces everything it refers to by copies.
struct Cloner {
  Arena& arena;

  // Copies are not remembered, so a node shared by two parents becomes two separate nodes in the
  // copy, and a cycle would recurse without end.
  Node* clone(Node* n) {
    if (n == nullptr) return nullptr;
    Node* c = nullptr;
    switch (n->kind) {
#define SKIP_RECORDS
// One case per node kind, so that the copy is made with the concrete type and takes the fields of
// that type along, not just the Node base.
#define NODE(Name, Fam)                                \
  case NodeKind::Name:                                 \
    c = arena.New<Name>(*static_cast<const Name*>(n)); \
    break;
#include "ast/nodes.def"
    }
    fixup(c);
    return c;
  }
  // Works in place on a node that is already a copy. The identity is cleared first because the
  // shallow copy brought the source's ID with it, and two nodes must not share one.
  void fixup(Node* c) {
    c->Identity = {};
    nodeFields(c, *this);
  }
  template <class T>
  void value(const char*, T&) {}
  void str(const char*, Str&) {}
  void span(const char*, Span32&) {}
  template <unsigned Fam>
  void child(const char*, Handle<Fam>& h) {
    h = Handle<Fam>::Of(clone(h.get()));
  }
  template <class T>
  void child(const char*, T*& p) {
    p = static_cast<T*>(clone(p));
  }
  template <class H>
  void list(const char* name, List<H>& l) {
    // The array has to be copied before the loop: until then the list still refers to the source's
    // elements, and assigning the cloned children would overwrite the original tree.
    l = List<H>(arena.Copy<H>(l.span()));
    for (H& h : l) child(name, h);
  }
  void decorators(const char* name, DecoratorList& l) { list(name, l); }
  template <class T>
  void inlineNode(const char*, T& t) {
    // The node's storage lies inside its owner and was copied with it, so it only needs fixing up,
    // not a new allocation.
    fixup(&t);
  }
  template <class T>
  void inlineList(const char*, List<T>& l) {
    l = List<T>(arena.Copy<T>(l.span()));
    for (T& t : l) fixup(&t);
  }
  template <class R>
  void recordList(const char*, List<R>& l) {
    l = List<R>(arena.Copy<R>(l.span()));
    for (R& r : l) recordFields(r, *this);
  }
  void strList(const char*, List<std::string_view>& l) {
    l = List<std::string_view>(arena.Copy<std::string_view>(l.span()));
  }
};

// Moves the spans of each node once, with the spans of the records it holds.
struct Shifter : detail::ChildTraversal<Shifter> {
  explicit Shifter(std::int64_t d) : delta(d) {}
  std::int64_t delta;
  PtrSet seen;

  void visit(Node* n) {
    // Insertion comes before the descent, which makes a shared node move once and also ends the
    // walk on a cycle.
    if (n == nullptr || !seen.Insert(n)) return;
    shift(n->Span);
    nodeFields(n, *this);
  }
  void shift(Span32& s) {
    // {0,0} marks a span that was never set. With a delta of 10, {5,9} becomes {15,19} while {0,0}
    // stays as it is.
    if (s.Start == 0 && s.End == 0) return;
    s.Start += delta;
    s.End += delta;
  }
  void span(const char*, Span32& s) { shift(s); }
};

// Readable dump.
struct Dumper {
  DumpOptions opts;
  std::string out;
  int depth = 0;
  std::string scalars;  // the scalar fields of the node or record being printed

  void indent() { out.append(static_cast<std::size_t>(depth) * 2, ' '); }
  static std::string spanText(token::Span s) { return Sprintf("%d..%d", {s.Start, s.End}); }

  void node(const char* label, const Node* n) {
    indent();
    if (label != nullptr) {
      out += label;
      out += ": ";
    }
    if (n == nullptr) {
      out += "<nil>\n";
      return;
    }
    out += KindName(n->kind);
    if (opts.spans) out += " @" + spanText(n->Span);
    if (opts.ids) out += Sprintf(" #%d", {n->Identity.ID});
    // Scalars first, on the node's own line; children on the following lines.
    ScalarCollector sc{opts, {}};
    // The const_cast is needed because the field handlers take mutable references; neither the
    // collector nor the dumper writes through them.
    nodeFields(const_cast<Node*>(n), sc);
    out += sc.text;
    out += '\n';
    ++depth;
    nodeFields(const_cast<Node*>(n), *this);
    --depth;
  }

  struct ScalarCollector {
    DumpOptions opts;
    std::string text;
    void value(const char* name, bool& v) {
      if (v) text += Sprintf(" %s=true", {name});
    }
    void value(const char* name, std::int32_t& v) {
      if (v != 0) text += Sprintf(" %s=%d", {name, v});
    }
    void value(const char* name, token::Kind& k) {
      if (k == token::Kind::Illegal) return;
      const std::string_view t = token::Text(k);
      // A token kind without a fixed text is shown by its name instead.
      text += Sprintf(" %s=%s", {name, t.empty() ? token::String(k) : t});
    }
    void value(const char* name, DeclKind& k) { text += Sprintf(" %s=%s", {name, String(k)}); }
    void value(const char* name, CatchForm& f) { text += Sprintf(" %s=%s", {name, String(f)}); }
    void str(const char* name, Str& s) {
      if (!s.empty()) text += Sprintf(" %s=%q", {name, s.view()});
    }
    void span(const char* name, Span32& s) {
      if (opts.spans && !(s.Start == 0 && s.End == 0))
        text += Sprintf(" %s=%s", {name, spanText(s)});
    }
    template <class H>
    void child(const char*, H&) {}
    template <class H>
    void list(const char*, List<H>&) {}
    void decorators(const char*, DecoratorList&) {}
    template <class T>
    void inlineNode(const char*, T&) {}
    template <class T>
    void inlineList(const char*, List<T>&) {}
    template <class R>
    void recordList(const char*, List<R>&) {}
    void strList(const char* name, List<std::string_view>& l) {
      text += Sprintf(" %s=[", {name});
      for (std::size_t i = 0; i < l.size(); ++i) {
        if (i > 0) text += ", ";
        text += Quote(l[i]);
      }
      text += "]";
    }
  };

  template <class T>
  void value(const char*, T&) {}
  void str(const char*, Str&) {}
  void span(const char*, Span32&) {}
  template <class H>
  void child(const char* name, H& h) {
    // An absent child is left out altogether, whereas a null list element is printed as <nil> so
    // that the printed indexes stay complete.
    if (nodeOf(h) != nullptr) node(name, nodeOf(h));
  }
  template <class H>
  void list(const char* name, List<H>& l) {
    for (std::size_t i = 0; i < l.size(); ++i) {
      const std::string label = Sprintf("%s[%d]", {name, i});
      node(label.c_str(), nodeOf(l[i]));
    }
  }
  void decorators(const char* name, DecoratorList& l) { list(name, l); }
  template <class T>
  void inlineNode(const char* name, T& t) {
    node(name, &t);
  }
  template <class T>
  void inlineList(const char* name, List<T>& l) {
    for (std::size_t i = 0; i < l.size(); ++i) {
      const std::string label = Sprintf("%s[%d]", {name, i});
      node(label.c_str(), &l[i]);
    }
  }
  template <class R>
  void recordList(const char* name, List<R>& l) {
    for (std::size_t i = 0; i < l.size(); ++i) {
      indent();
      ScalarCollector sc{opts, {}};
      recordFields(l[i], sc);
      // Each collected scalar starts with its own space, hence the lone space before the brace: "
      // a=1" prints as "{ a=1 }" and a record without scalars as "{ }".
      out += Sprintf("%s[%d]: {%s }\n", {name, i, sc.text});
      ++depth;
      recordFields(l[i], *this);
      --depth;
    }
  }
  // Nothing to do here, as the collector has already put the strings on the owner's line.
  void strList(const char*, List<std::string_view>&) {}
};

}  // namespace

// Reached when the counter hits 1 << 24 = 16777216, so 16777215 is the last local number given
// out. One more would spill into the file part of the identity.
void IDGen::overflow() const {
  Fatal(Sprintf("ast.IDGen: local counter overflows %d-bit limit for fileID %d",
                {kLocalBits, fileID_}));
}

void EachNode(Node* root, const std::function<void(Node*)>& fn) {
  enumerate(root, [&](Node* n) {
    fn(n);
    return true;
  });
}

void AssignIDs(Node* root, IDGen& gen) { Stamper{{}, gen}.visit(root); }

Node* Clone(Arena& arena, Node* n) { return Cloner{arena}.clone(n); }

void ShiftSpans(Node* root, std::int64_t delta) {
  // A zero delta would change nothing, so the walk and its set of seen nodes are spared.
  if (root == nullptr || delta == 0) return;
  Shifter(delta).visit(root);
}

std::string DeclMatchKey(ast::Decl d) {
  if (!d) return {};
  std::string key(KindName(d.kind()));
  switch (d.kind()) {
#define SKIP_RECORDS
#define NODE(Name, Fam)  \
  case NodeKind::Name: { \
    [[maybe_unused]] auto* x = static_cast<Name*>(d.get());
#define END_NODE \
  break;         \
  }
// Compares the field's spelling, so other string fields add nothing to the key. The zero byte
// keeps kind and name apart, and it is added even for an empty Name, which therefore differs from
// a kind that has no such field.
#define STR(N)                          \
  if (std::string_view(#N) == "Name") { \
    key.push_back('\0');                \
    key.append(x->N);                   \
  }
#include "ast/nodes.def"
  }
  return key;
}

std::vector<std::pair<int, int>> LCSPairs(const std::vector<std::string>& a,
                                          const std::vector<std::string>& b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::pair<int, int>> pairs;
  if (n == 0 || m == 0) return pairs;
  // at(i, j) is the length of the longest common subsequence of a from i on and b from j on. The
  // extra row and column stay 0 and stand for an exhausted list. Time and memory grow with n * m.
  std::vector<std::uint32_t> t((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return t[i * (m + 1) + j]; };
  // Runs backwards because each cell needs its neighbours below, to the right and diagonally
  // below.
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  // Follows the table forwards, so pairs come out ascending in both indexes. For a = {x, y} and b
  // = {y, x}, both neighbours of (0, 0) hold 1; the tie advances i, and the result is the single
  // pair (1, 0).
  for (std::size_t i = 0, j = 0; i < n && j < m;) {
    if (a[i] == b[j]) {
      pairs.emplace_back(static_cast<int>(i), static_cast<int>(j));
      ++i, ++j;
    } else if (at(i + 1, j) < at(i, j + 1)) {
      ++j;
    } else {
      ++i;
    }
  }
  return pairs;
}

std::string Dump(const Node* n, DumpOptions opts) {
  Dumper d{opts, {}, 0, {}};
  d.node(nullptr, n);
  return d.out;
}

}  // namespace osk::ast
