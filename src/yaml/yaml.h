#pragma once
// A YAML reader: decodes the first document of a text into a node tree with 1-based line and
// column marks. Aliases stay alias nodes pointing at their anchored node, so the tree is never
// larger than the text; readers that follow aliases bound their own work.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace osk::yaml {

enum class Kind : std::uint8_t { Scalar, Sequence, Mapping, Alias };

enum class Style : std::uint8_t {
  Plain,
  SingleQuoted,
  DoubleQuoted,
  Literal,
  Folded,  // scalars
  Block,
  Flow,  // sequences and mappings
};

struct Node {
  yaml::Kind Kind = yaml::Kind::Scalar;
  yaml::Style Style = yaml::Style::Plain;
  std::int64_t Line = 0;    // 1-based, of the node's start
  std::int64_t Column = 0;  // 1-based, in characters, as the YAML reader counts them
  std::string Value;        // a scalar's text; an alias's anchor name; empty otherwise
  std::string Tag;          // explicit tag ("!!str" for the standard ones), empty when none
  std::string Anchor;       // the anchor defined on this node, empty when none
  // A sequence's elements; a mapping's keys and values alternately, key first.
  std::vector<const Node*> Children;
  const Node* Target = nullptr;  // an alias's anchored node (never itself an alias)

  // A mapping's number of entries and its i-th key and value.
  std::size_t Len() const {
    return Kind == yaml::Kind::Mapping ? Children.size() / 2 : Children.size();
  }
  const Node* KeyAt(std::size_t i) const { return Children[2 * i]; }
  const Node* ValueAt(std::size_t i) const { return Children[2 * i + 1]; }
  // The node an alias stands for; the node itself otherwise.
  const Node* Deref() const { return Kind == yaml::Kind::Alias ? Target : this; }
  // A plain scalar spelling null ("", "~", null, Null, NULL) or one tagged !!null.
  bool IsNull() const;
};

struct Limits {
  int MaxDepth = 128;              // nesting of sequences and mappings
  std::size_t MaxNodes = 1 << 18;  // nodes of the document, aliases counted once
};

class Document {
 public:
  // The document's top node; nullptr when the text holds no document (empty, comments only).
  const Node* Top() const { return top_; }
  std::size_t NodeCount() const { return nodes_->size(); }

 private:
  friend std::expected<Document, Error> Parse(std::string_view text, const Limits& limits);
  Document() : nodes_(std::make_unique<std::deque<Node>>()) {}
  std::unique_ptr<std::deque<Node>> nodes_;  // stable addresses across moves
  const Node* top_ = nullptr;
};

// Decodes the first document of `text`; later documents are not read. Errors read
// "yaml: line N: <problem>" with the reader's problem text; going past a limit is an error.
std::expected<Document, Error> Parse(std::string_view text, const Limits& limits = {});

}  // namespace osk::yaml
