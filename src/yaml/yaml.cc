/*
 * Turns libyaml's event stream into a node tree. Parse pulls one event at a time: a scalar, an
 * alias or a collection start adds a node under the innermost open collection, and a collection
 * end closes that collection. The nodes sit in the document's deque, so the plain pointers in the
 * open stack, the anchor map, Children and Target hold while more nodes are added. An error ends
 * the parse at once and no partial document is returned.
 */
#include "yaml/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <unordered_map>

#include "base/format.h"

namespace osk::yaml {
namespace {

// RAII owners of libyaml's parser and event records.
struct Parser {
  yaml_parser_t p{};
  bool live = false;
  // Whether deletion is due depends on this result; Parse reports a false `live` as out of memory.
  Parser() { live = yaml_parser_initialize(&p) != 0; }
  ~Parser() {
    if (live) yaml_parser_delete(&p);
  }
  // A copy would leave two owners freeing the same libyaml buffers.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

// `live` is set after yaml_parser_parse succeeds, so the event of a failed call is not deleted.
struct Event {
  yaml_event_t e{};
  bool live = false;
  ~Event() {
    if (live) yaml_event_delete(&e);
  }
};

std::int64_t line1(const yaml_mark_t& m) { return static_cast<std::int64_t>(m.line) + 1; }

Error atLine(std::int64_t line, std::string_view what) {
  return Error(Sprintf("yaml: line %d: %s", {line, what}));
}

Error parserError(const yaml_parser_t& p, std::string_view text) {
  const std::string_view problem = p.problem != nullptr ? p.problem : "unknown error";
  switch (p.error) {
    case YAML_MEMORY_ERROR:
      return Error("yaml: out of memory");
    case YAML_READER_ERROR: {
      // Reader problems carry a byte offset rather than a mark.
      const std::size_t off = std::min(p.problem_offset, text.size());
      // In "a: 1\nb" with offset 5, one newline lies before the offset, so the line is 1 + 1 = 2.
      const auto line =
          1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(off), '\n');
      return atLine(line, problem);
    }
    default:
      return atLine(line1(p.problem_mark), problem);
  }
}

std::string shortTag(const yaml_char_t* tag) {
  if (tag == nullptr) return {};
  std::string_view t(reinterpret_cast<const char*>(tag));
  constexpr std::string_view kStd = "tag:yaml.org,2002:";
  // "tag:yaml.org,2002:null" becomes "!!null", the spelling IsNull compares with; a local tag such
  // as "!x" is kept whole.
  if (t.starts_with(kStd)) return "!!" + std::string(t.substr(kStd.size()));
  return std::string(t);
}

std::string text(const yaml_char_t* s) {
  return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

Style scalarStyle(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return Style::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return Style::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return Style::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return Style::Folded;
    default:
      return Style::Plain;
  }
}

}  // namespace

// An explicit tag outranks the spelling: `!!str ~` is not null, while `!!null` makes even a quoted
// scalar null. An untagged "null" in quotes fails on its style. An alias gives false whatever its
// target holds, so Deref comes first where that matters.
bool Node::IsNull() const {
  if (Kind != yaml::Kind::Scalar) return false;
  if (Tag == "!!null") return true;
  if (!Tag.empty() || Style != yaml::Style::Plain) return false;
  return Value.empty() || Value == "~" || Value == "null" || Value == "Null" || Value == "NULL";
}

std::expected<Document, Error> Parse(std::string_view src, const Limits& limits) {
  Document doc;
  Parser parser;
  if (!parser.live) return std::unexpected(Error("yaml: out of memory"));
  yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(src.data()),
                               src.size());

  std::vector<Node*> open;  // the collections being built, innermost last
  // Anchor name -> node; nullptr while the anchored collection is still open.
  std::unordered_map<std::string, const Node*> anchors;

  // Creates a node at `mark` and hangs it under the innermost open collection.
  auto add = [&](Kind kind, const yaml_mark_t& mark) -> std::expected<Node*, Error> {
    // Checked before the node is created: with MaxNodes 2 the third node fails.
    if (doc.nodes_->size() >= limits.MaxNodes) {
      return std::unexpected(
          atLine(line1(mark), Sprintf("document has more than %d nodes", {limits.MaxNodes})));
    }
    Node& n = doc.nodes_->emplace_back();
    n.Kind = kind;
    n.Line = line1(mark);
    n.Column = static_cast<std::int64_t>(mark.column) + 1;
    if (open.empty()) {
      doc.top_ = &n;
    } else {
      // A mapping's events arrive as key, value, key, value, so appending in event order gives the
      // layout KeyAt and ValueAt index into.
      open.back()->Children.push_back(&n);
    }
    return &n;
  };

  for (;;) {
    // A fresh owner each turn frees the event on every way out of the body, so whatever a node
    // keeps from it has to be copied before then.
    Event ev;
    if (yaml_parser_parse(&parser.p, &ev.e) == 0)
      return std::unexpected(parserError(parser.p, src));
    ev.live = true;
    const yaml_event_t& e = ev.e;
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
      case YAML_DOCUMENT_END_EVENT:
        // Only the first document is read.
        return doc;
      case YAML_SCALAR_EVENT: {
        auto n = add(Kind::Scalar, e.start_mark);
        if (!n) return std::unexpected(n.error());
        (*n)->Style = scalarStyle(e.data.scalar.style);
        (*n)->Value.assign(reinterpret_cast<const char*>(e.data.scalar.value),
                           e.data.scalar.length);
        (*n)->Tag = shortTag(e.data.scalar.tag);
        (*n)->Anchor = text(e.data.scalar.anchor);
        // A reused name is bound to the newer node; aliases already read keep the node they point
        // at.
        if (!(*n)->Anchor.empty()) anchors[(*n)->Anchor] = *n;
        break;
      }
      case YAML_ALIAS_EVENT: {
        const std::string name = text(e.data.alias.anchor);
        auto it = anchors.find(name);
        if (it == anchors.end()) {
          return std::unexpected(
              atLine(line1(e.start_mark), Sprintf("unknown anchor %q referenced", {name})));
        }
        // In `&a [*a]` the alias arrives while the sequence is still open. Refusing it keeps
        // Target links free of cycles, so following aliases ends.
        if (it->second == nullptr) {
          return std::unexpected(
              atLine(line1(e.start_mark), Sprintf("anchor %q value contains itself", {name})));
        }
        auto n = add(Kind::Alias, e.start_mark);
        if (!n) return std::unexpected(n.error());
        (*n)->Value = name;
        (*n)->Target = it->second;
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // With MaxDepth 2, a third nested start finds two collections open and fails. A negative
        // limit counts as 0, since casting it unclamped would give a huge size.
        if (open.size() >= static_cast<std::size_t>(std::max(limits.MaxDepth, 0))) {
          return std::unexpected(atLine(
              line1(e.start_mark), Sprintf("nesting deeper than %d levels", {limits.MaxDepth})));
        }
        const bool seq = e.type == YAML_SEQUENCE_START_EVENT;
        auto n = add(seq ? Kind::Sequence : Kind::Mapping, e.start_mark);
        if (!n) return std::unexpected(n.error());
        if (seq) {
          (*n)->Style =
              e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE ? Style::Flow : Style::Block;
          (*n)->Tag = shortTag(e.data.sequence_start.tag);
          (*n)->Anchor = text(e.data.sequence_start.anchor);
        } else {
          (*n)->Style =
              e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE ? Style::Flow : Style::Block;
          (*n)->Tag = shortTag(e.data.mapping_start.tag);
          (*n)->Anchor = text(e.data.mapping_start.anchor);
        }
        // The null marks the collection as unfinished until its end event stores the node.
        if (!(*n)->Anchor.empty()) anchors[(*n)->Anchor] = nullptr;
        open.push_back(*n);
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        if (open.empty()) return std::unexpected(Error("yaml: unbalanced collection end"));
        const Node* n = open.back();
        open.pop_back();
        if (!n->Anchor.empty()) anchors[n->Anchor] = n;
        break;
      }
      default:  // stream and document starts
        break;
    }
  }
}

}  // namespace osk::yaml
