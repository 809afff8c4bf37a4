#pragma once
// Node identities and the generic services over a subtree, all derived from nodes.def.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ast/ast.h"

namespace osk::ast {

inline constexpr int kLocalBits = 24;

constexpr ast::NodeID MakeNodeID(FileID file, std::uint32_t local) {
  return (file << kLocalBits) | local;
}
// The file part of an identity (named File in the node-identity vocabulary).
constexpr FileID FileOf(ast::NodeID id) { return id >> kLocalBits; }
// The place of an identity within its file.
constexpr std::uint32_t LocalOf(ast::NodeID id) {
  return static_cast<std::uint32_t>(id & ((ast::NodeID{1} << kLocalBits) - 1));
}

// Hands out the identities of one file; the counter only grows.
class IDGen {
 public:
  IDGen() = default;
  explicit IDGen(FileID file) : fileID_(file) {}
  // The next identity; throws FatalError once the 24-bit counter is exhausted. Inline: a file's
  // stamping asks it for every node.
  ast::NodeID Next() {
    if (++local_ >= (1u << kLocalBits)) overflow();
    return MakeNodeID(fileID_, local_);
  }
  FileID File() const { return fileID_; }
  std::uint32_t Local() const { return local_; }

 private:
  [[noreturn]] void overflow() const;

  FileID fileID_ = 0;
  std::uint32_t local_ = 0;
};
inline IDGen NewIDGen(FileID file) { return IDGen(file); }

// Calls fn for every node of the subtree in pre-order, children in field order
// (decorators last), inline list elements and records' node fields included.
void EachNode(Node* root, const std::function<void(Node*)>& fn);

// Stamps every unstamped node of the subtree.
void AssignIDs(Node* root, IDGen& gen);

// A deep copy allocated in `arena`; every node of the copy is unstamped.
Node* Clone(Arena& arena, Node* n);
template <class T>
T* CloneAs(Arena& arena, T* n) {
  return static_cast<T*>(Clone(arena, n));
}

// Adds delta to every span of the subtree (the nodes' own spans, their other span fields and the
// spans of the records inside them); a {0,0} span stays unset. A node reachable along several
// paths is moved once.
void ShiftSpans(Node* root, std::int64_t delta);

// The pairing key of a declaration: its type name, then a 0 byte and Name when it has one.
std::string DeclMatchKey(ast::Decl d);

// Longest-common-subsequence pairing of two key lists (ties pass over the first list's element).
std::vector<std::pair<int, int>> LCSPairs(const std::vector<std::string>& a,
                                          const std::vector<std::string>& b);

struct DumpOptions {
  bool spans = true;
  bool ids = false;
};
// A readable indented dump: kind, span, non-default scalar fields, then the children by field.
std::string Dump(const Node* n, DumpOptions opts = {});

}  // namespace osk::ast
