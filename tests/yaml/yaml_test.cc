/*
 * Checks the YAML parser through the node tree it returns: kinds, styles, values, and the line and
 * column marks. Other cases pin down what counts as null, how aliases link to their anchors, and
 * the exact message and line of each error. The depth and node limits are tested both at their
 * defaults, with oversized input, and with small values passed in. Nodes are reached through raw
 * pointers from the document, so each test keeps the parse result alive while it looks at them.
 */
#include "yaml/yaml.h"

#include <gtest/gtest.h>

#include <string>

namespace osk::yaml {
namespace {

TEST(Yaml, TreeWithMarks) {
  const std::string text =
      "name: app\n"
      "deps:\n"
      "  json: \"1.2.0\"\n"
      "source: {root: src, include: ['*.osk', x]}\n"
      "list:\n"
      "  - a\n"
      "  - |\n"
      "    block\n";
  auto doc = Parse(text);
  ASSERT_TRUE(doc) << doc.error().Message();
  const Node* top = doc->Top();
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(top->Kind, Kind::Mapping);
  EXPECT_EQ(top->Style, Style::Block);
  ASSERT_EQ(top->Len(), 4u);
  // Lines and columns both count from 1.
  EXPECT_EQ((std::pair{top->Line, top->Column}), (std::pair<std::int64_t, std::int64_t>{1, 1}));

  const Node* name = top->KeyAt(0);
  EXPECT_EQ(name->Value, "name");
  EXPECT_EQ(top->ValueAt(0)->Value, "app");
  EXPECT_EQ(top->ValueAt(0)->Column, 7);

  const Node* deps = top->ValueAt(1);
  ASSERT_EQ(deps->Kind, Kind::Mapping);
  EXPECT_EQ(deps->Line, 3);
  EXPECT_EQ(deps->KeyAt(0)->Line, 3);
  EXPECT_EQ(deps->KeyAt(0)->Column, 3);
  EXPECT_EQ(deps->ValueAt(0)->Value, "1.2.0");
  EXPECT_EQ(deps->ValueAt(0)->Style, Style::DoubleQuoted);
  // The mark of a quoted scalar is its opening quote: two spaces of indent and the six characters
  // of `json: ` put it at column 9.
  EXPECT_EQ(deps->ValueAt(0)->Column, 9);

  const Node* source = top->ValueAt(2);
  ASSERT_EQ(source->Kind, Kind::Mapping);
  EXPECT_EQ(source->Style, Style::Flow);
  EXPECT_EQ(source->Column, 9);
  const Node* include = source->ValueAt(1);
  ASSERT_EQ(include->Kind, Kind::Sequence);
  ASSERT_EQ(include->Len(), 2u);
  EXPECT_EQ(include->Children[0]->Value, "*.osk");
  EXPECT_EQ(include->Children[0]->Style, Style::SingleQuoted);
  // In the flow sequence the bracket is at column 30 and the quoted entry fills 31 to 37, so after
  // the comma and space `x` is at 40.
  EXPECT_EQ(include->Children[1]->Column, 40);

  const Node* list = top->ValueAt(3);
  ASSERT_EQ(list->Kind, Kind::Sequence);
  EXPECT_EQ(list->Style, Style::Block);
  EXPECT_EQ(list->Children[1]->Style, Style::Literal);
  // The literal block loses its indentation but keeps its final newline, and its mark is the line
  // of the `|`, not that of the text.
  EXPECT_EQ(list->Children[1]->Value, "block\n");
  EXPECT_EQ(list->Children[1]->Line, 7);
}

TEST(Yaml, ColumnsCountCharacters) {
  auto doc = Parse("é: x\n");
  ASSERT_TRUE(doc);
  // The accented letter takes two bytes in UTF-8 but one column, so `x` is at 4; counting bytes
  // would give 5.
  EXPECT_EQ(doc->Top()->ValueAt(0)->Column, 4);
}

TEST(Yaml, NullsTagsAndDocuments) {
  auto doc = Parse("a:\nb: ~\nc: null\nd: ''\ne: !!str null\nf: !!null x\ng: 'null'\n");
  ASSERT_TRUE(doc);
  const Node* top = doc->Top();
  // One entry per key, a to g. A plain `null`, a `~` or a missing value is null, but quoting makes
  // it a string, and an explicit tag wins over the text: `!!str null` is not null while `!!null x`
  // is.
  const bool want[] = {true, true, true, false, false, true, false};
  for (std::size_t i = 0; i < top->Len(); ++i) EXPECT_EQ(top->ValueAt(i)->IsNull(), want[i]) << i;
  EXPECT_EQ(top->ValueAt(4)->Tag, "!!str");
  EXPECT_FALSE(top->KeyAt(0)->IsNull());

  // Text without any content parses successfully but has no top node, so callers must check Top()
  // before using it.
  for (const char* empty : {"", "# only a comment\n", "\n\n"}) {
    auto d = Parse(empty);
    ASSERT_TRUE(d) << empty;
    EXPECT_EQ(d->Top(), nullptr) << empty;
  }
  // The `---` marker opens a document, so here a top node exists and is itself null, unlike the
  // empty texts above.
  auto bare = Parse("---\n");
  ASSERT_TRUE(bare);
  ASSERT_NE(bare->Top(), nullptr);
  EXPECT_TRUE(bare->Top()->IsNull());

  // Only the first document is read; a broken second one does not matter.
  auto two = Parse("a: 1\n---\nb: [\n");
  ASSERT_TRUE(two) << two.error().Message();
  EXPECT_EQ(two->Top()->KeyAt(0)->Value, "a");
}

TEST(Yaml, AliasesPointAtTheirAnchor) {
  auto doc = Parse("base: &b {x: 1}\nuse: *b\nagain: *b\n");
  ASSERT_TRUE(doc);
  const Node* top = doc->Top();
  EXPECT_EQ(top->ValueAt(0)->Anchor, "b");
  const Node* use = top->ValueAt(1);
  ASSERT_EQ(use->Kind, Kind::Alias);
  EXPECT_EQ(use->Value, "b");
  EXPECT_EQ(use->Line, 2);
  // Pointer equality shows that an alias refers to the anchored node itself and not to a copy;
  // line and name still belong to the place of use.
  EXPECT_EQ(use->Target, top->ValueAt(0));
  EXPECT_EQ(use->Deref(), top->ValueAt(0));
  EXPECT_EQ(top->ValueAt(2)->Target, top->ValueAt(0));
}

TEST(Yaml, ExpandingAliasesStaySmall) {
  // Each level doubles ten times: fully expanded this would be 10^9 nodes.
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Builds rows such as `a1: &a1 [*a0, *a0, …]`, each with ten aliases to the row before.
  for (int i = 1; i <= 9; ++i) {
    const std::string name = std::string("a").append(std::to_string(i));
    const std::string prev = std::string("a").append(std::to_string(i - 1));
    text.append(name).append(": &").append(name).append(" [");
    for (int j = 0; j < 10; ++j) text.append(j ? ", *" : "*").append(prev);
    text += "]\n";
  }
  auto doc = Parse(text);
  ASSERT_TRUE(doc);
  // As written there are ten rows of a key, a sequence and ten entries, plus the top mapping: 121
  // nodes. The bound leaves some room but fails as soon as aliases are expanded.
  EXPECT_LT(doc->NodeCount(), 200u);
}

TEST(Yaml, Errors) {
  struct Case {
    std::string text;
    std::string want;
  };
  // The brackets are never closed, yet the expected error is the depth limit, so the parser has to
  // stop there before it reaches the end of the text.
  const std::string deepFlow = std::string(5000, '[');
  std::string deepBlock;
  for (int i = 0; i < 200; ++i)
    deepBlock += std::string(static_cast<std::size_t>(i) * 2, ' ') + "k:\n";
  std::string many = "[";
  // A flat list of 300000 entries passes the node limit of 262144 while staying one level deep, so
  // the depth limit plays no part.
  for (int i = 0; i < 300000; ++i) many += "1,";
  many += "]";
  const Case cases[] = {
      {"a: b\nc: d: e\n", "yaml: line 2: mapping values are not allowed in this context"},
      {"a: [1, 2\n", "yaml: line 2: did not find expected ',' or ']'"},
      {"a:\n\t- x\n", "yaml: line 2: found character that cannot start any token"},
      {"a: *nope\n", "yaml: line 1: unknown anchor \"nope\" referenced"},
      {"a: &s [1, *s]\n", "yaml: line 1: anchor \"s\" value contains itself"},
      {"a: \"x\nb: y\n", "yaml: line 3: found unexpected end of stream"},
      {"a: 1\nb: \xff\n", "yaml: line 2: invalid leading UTF-8 octet"},
      {deepFlow, "yaml: line 1: nesting deeper than 128 levels"},
      {deepBlock, "yaml: line 129: nesting deeper than 128 levels"},
      {many, "yaml: line 1: document has more than 262144 nodes"},
  };
  for (const auto& c : cases) {
    auto doc = Parse(c.text);
    ASSERT_FALSE(doc) << c.want;
    EXPECT_EQ(doc.error().Message(), c.want);
  }
}

TEST(Yaml, LimitsAreAdjustable) {
  // Three nested mappings need a depth of exactly 3: the limit itself is still allowed, and the
  // scalar inside adds no level.
  EXPECT_FALSE(Parse("a: {b: {c: 1}}", Limits{.MaxDepth = 2}));
  EXPECT_TRUE(Parse("a: {b: {c: 1}}", Limits{.MaxDepth = 3}));
  // The sequence counts as a node along with its two entries, so 3 is the smallest limit that
  // passes.
  EXPECT_FALSE(Parse("[1, 2]", Limits{.MaxNodes = 2}));
  EXPECT_TRUE(Parse("[1, 2]", Limits{.MaxNodes = 3}));
}

}  // namespace
}  // namespace osk::yaml
