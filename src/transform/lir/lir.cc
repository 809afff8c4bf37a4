#include "transform/lir/lir.h"

#include <array>
#include <vector>

#include "base/check.h"
#include "base/format.h"

namespace osk::lir {

std::string_view String(OpKind op) {
  static constexpr std::array<std::string_view, 19> kNames = {
      "invalid", "add", "sub", "mul", "div", "rem", "and", "or",  "xor", "shl",
      "shr",     "eq",  "ne",  "lt",  "le",  "gt",  "ge",  "neg", "not"};
  const auto i = static_cast<std::size_t>(op);
  return i < kNames.size() ? kNames[i] : kNames[0];
}

std::string_view KindName(NodeKind k) {
  static constexpr std::array<std::string_view, kNumNodeKinds> kNames = {
#define NODE(Name) #Name,
#include "transform/lir/nodes.def"
  };
  const auto i = static_cast<std::size_t>(k);
  return i < kNames.size() ? kNames[i] : "Unknown";
}

void EachChild(Node* n, const std::function<void(Node*&)>& f) {
  switch (n->kind) {
#define NODE(Name)       \
  case NodeKind::Name: { \
    [[maybe_unused]] auto* x = static_cast<Name*>(n);
#define END_NODE \
  return;        \
  }
#define CHILD(N) \
  if (x->N != nullptr) f(x->N);
#define OPT(N) \
  if (x->N != nullptr) f(x->N);
#define LIST(N)          \
  for (Node * &c : x->N) \
    if (c != nullptr) f(c);
#define ARMS(N)              \
  for (SwitchArm & a : x->N) \
    if (a.Body != nullptr) f(a.Body);
#include "transform/lir/nodes.def"
  }
  Fatal(Sprintf("lir: Walk: unhandled node %s", {KindName(n->kind)}));
}

void Walk(Node* n, const std::function<void(Node*)>& visit) {
  if (n == nullptr) return;
  std::vector<Node*> stack{n};
  std::vector<Node*> kids;
  while (!stack.empty()) {
    Node* cur = stack.back();
    stack.pop_back();
    visit(cur);
    kids.clear();
    EachChild(cur, [&](Node*& c) { kids.push_back(c); });
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
}

}  // namespace osk::lir
