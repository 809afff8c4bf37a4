// Completion: classification of the cursor, the keyword items and the final order of a list.
#include "lsp/completion.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>

#include "lsp/compiled.h"
#include "lsp/completion_impl.h"
#include "lsp/positions.h"
#include "lsp/signature.h"
#include "transform/context.h"
#include "transform/query/engine.h"

namespace osk::lsp {
namespace {

// statementItems adds these to the expression items. The order here has no effect, because
// dedupSorted sorts the finished list by label. The array size must match the number of words: a
// larger size would leave empty entries, and each of those would become an item with an empty
// label.
constexpr std::array<std::string_view, 16> kStatementKeywords = {
    "con",      "mut", "return", "if", "for",    "switch", "defer",     "break",
    "continue", "try", "panic",  "fn", "struct", "enum",   "interface", "type"};
constexpr std::array<std::string_view, 10> kTopLevelKeywords = {
    "import", "export", "pub", "con", "mut", "fn", "struct", "enum", "interface", "type"};

}  // namespace

CompletionCommand suggestCommand() { return {"Suggest", "editor.action.triggerSuggest"}; }

// The label stays the bare keyword and only the inserted text varies. A word with no branch below,
// such as "break", keeps InsertText and Command unset.
CompletionItem keywordItem(std::string_view keyword) {
  CompletionItem it;
  it.Label = std::string(keyword);
  it.Kind = KindKeyword;
  const auto snippet = [&](std::string text, bool command) {
    it.InsertText = std::move(text);
    // In the protocol, 2 marks the text as a snippet, so $1 and $2 are tab stops and $0 is where
    // the cursor ends. Without it the editor would insert the dollar signs literally.
    it.InsertTextFormat = 2;
    if (command) it.Command = suggestCommand();
  };
  const std::string kw(keyword);
  if (kw == "fn") {
    snippet("fn $1($2) $3 {\n\t$0\n}", true);
  } else if (kw == "if" || kw == "for" || kw == "switch") {
    snippet(kw + " $1 {\n\t$0\n}", true);
  } else if (kw == "panic") {
    snippet("panic($1)", true);
  } else if (kw == "import") {
    // Tab stops are visited by number, so the cursor lands in the path first and between the
    // braces second.
    snippet("import { $2 } from \"$1\"", true);
  } else if (kw == "known" || kw == "typeof" || kw == "sizeof" || kw == "alignof") {
    snippet(kw + "($1)", true);
  } else if (kw == "enum" || kw == "struct" || kw == "interface") {
    snippet(kw + " $1 {\n\t$0\n}", false);
  } else if (kw == "con" || kw == "mut" || kw == "pub" || kw == "try" || kw == "type" ||
             kw == "defer" || kw == "export" || kw == "return") {
    // Plain text, so the insert format is left alone. The trailing blank matters:
    // precededByKeyword recognises "return" only when a blank separates it from the cursor, and
    // the command reopens the list at that point.
    it.InsertText = kw + " ";
    it.Command = suggestCommand();
  }
  return it;
}

// The first item with a given label and kind wins, so the caller's order decides which duplicate
// survives. Items that share a label but differ in kind are both kept.
std::vector<CompletionItem> dedupSorted(std::vector<CompletionItem> items) {
  std::vector<CompletionItem> kept;
  std::set<std::pair<std::string, int>> seen;
  for (CompletionItem& it : items) {
    // The set copies the label before the item is moved into the kept list; moving first would
    // record an empty or unspecified key.
    if (seen.emplace(it.Label, it.Kind).second) kept.push_back(std::move(it));
  }
  // std::sort is not stable, but no two kept items agree in both label and kind, so the order is
  // fully determined. Labels compare by byte, which puts "Z" before "a".
  std::sort(kept.begin(), kept.end(), [](const CompletionItem& a, const CompletionItem& b) {
    if (a.Label != b.Label) return a.Label < b.Label;
    return a.Kind < b.Kind;
  });
  return kept;
}

Completer::Completer(transform::Context& ctx, const query::Engine& eng, ast::File* doc,
                     std::string_view text)
    : ctx_(ctx), eng_(eng), doc_(doc), text_(text) {
  if (doc != nullptr) {
    searched_.push_back(doc);
  } else if (ctx.Entry != nullptr) {
    searched_.push_back(ctx.Entry);
  } else {
    // With neither a document nor an entry file, all files are searched, so nodes from different
    // files can hold the same offset.
    searched_ = ctx.Files;
  }
}

ast::Node* Completer::nodeAt(std::int64_t offset) const { return eng_.NodeAt(doc_, offset); }

// The default Index means "no type" throughout; a null node gives the same answer as an untyped
// one.
intern::Index Completer::typeOf(const ast::Node* n) const {
  return n == nullptr ? intern::Index{} : eng_.TypeOf(n);
}

// Null means either no node or no symbol recorded for it, and callers treat both alike.
transform::Symbol* Completer::symbolOf(const ast::Node* n) const {
  if (n == nullptr) return nullptr;
  return ctx_.Symbols.Of.Find(n).value_or(nullptr);
}

std::string Completer::printed(intern::Index t) const {
  return t == intern::Index{} ? std::string() : intern::FormatSugar(ctx_.Pool, t);
}

std::string Completer::signatureLabel(std::string_view name, const ast::ArrowExpr& arrow) const {
  return BuildSignature(ctx_, name, arrow, text_).Label;
}

// The first matching test wins, so the order of the branches is part of the result. When none
// matches, the site keeps the class it was initialised with.
CompletionSite Completer::classify(std::int64_t offset) {
  CompletionSite site;
  if (ast::ImportDecl* imp = enclosingImport(offset)) {
    // Imports come first because their path is written in quotes: the string test below would
    // otherwise claim it and offer nothing.
    site.Class = classifyImport(offset, *imp);
    site.Import = imp;
  } else if (insideStringLiteral(text_, offset)) {
    // Tested before the member dot, so a dot typed inside a string does not bring up members.
    site.Class = CompletionClass::InString;
  } else if (const auto dot = memberDot(text_, offset)) {
    site.Class = CompletionClass::Member;
    site.DotOffset = *dot;
  } else if (inTypePosition(offset)) {
    site.Class = CompletionClass::Type;
  } else if (ast::StructLit* lit = structLitFieldPosition(offset)) {
    // Before the statement starts: the opening brace of a literal would count as a block's.
    site.Class = CompletionClass::StructLitField;
    site.StructLit = lit;
  } else if (atStatementStart(offset)) {
    // This test and the top-level one below read the text in the same way and differ only in
    // whether a block encloses the cursor.
    site.Class = CompletionClass::Statement;
  } else if (atTopLevelDeclStart(offset)) {
    site.Class = CompletionClass::TopLevel;
  } else if (const auto left = operandPosition(offset)) {
    site.Class = CompletionClass::Operand;
    site.OperandEnd = *left;
  }
  return site;
}

std::vector<CompletionItem> Completer::statementItems(std::int64_t offset) {
  // Expression items go in first, so dedupSorted prefers them to a keyword item of equal label and
  // kind.
  std::vector<CompletionItem> items = expressionItems(offset);
  for (std::string_view kw : kStatementKeywords) items.push_back(keywordItem(kw));
  return dedupSorted(std::move(items));
}

std::vector<CompletionItem> Completer::topLevelItems() {
  std::vector<CompletionItem> items;
  for (std::string_view kw : kTopLevelKeywords) items.push_back(keywordItem(kw));
  return dedupSorted(std::move(items));
}

// The extra fields of the site are meaningful only for the class that classify set them with, so
// each case reads just its own.
std::optional<std::vector<CompletionItem>> Completer::itemsAt(std::int64_t offset,
                                                              const std::string& uri,
                                                              const Docs& docs) {
  const CompletionSite site = classify(offset);
  switch (site.Class) {
    case CompletionClass::Expression:
      return expressionItems(offset);
    case CompletionClass::Member:
      return memberItems(site.DotOffset);
    case CompletionClass::Operand:
      return operandItems(offset, site.OperandEnd);
    case CompletionClass::Type:
      return typeItems(offset);
    case CompletionClass::Statement:
      return statementItems(offset);
    case CompletionClass::ImportNames:
      // The dereference relies on classify storing Import in the same branch that yields the
      // import classes.
      return importNameItems(*site.Import);
    case CompletionClass::ImportPath:
      return importPathItems(uri, docs);
    case CompletionClass::TopLevel:
      return topLevelItems();
    case CompletionClass::StructLitField:
      return structLitFieldItems(site.StructLit);
    case CompletionClass::InString:
      return std::vector<CompletionItem>{};
  }
  return std::vector<CompletionItem>{};
}

CompletionList CompleteAt(transform::Context& ctx, const query::Engine& eng, ast::File* doc,
                          std::string_view text, std::int64_t offset, const std::string& uri,
                          const Docs& docs) {
  // A new Completer for each request keeps its node cache from outliving the trees and text it was
  // built from.
  Completer c(ctx, eng, doc, text);
  CompletionList list;
  // A member position without a receiver type offers nothing; the list stays an array, as the
  // protocol requires of "items".
  if (auto items = c.itemsAt(offset, uri, docs)) list.Items = std::move(*items);
  return list;
}

std::optional<CompletionList> CompletionAt(const Compiled& c, const std::string& uri,
                                           const Docs& docs, std::int64_t line,
                                           std::int64_t character) {
  // The line and character are converted against the same text that is scanned afterwards; using
  // two different texts would shift the offset. The local string outlives the call that reads it.
  const std::string text = c.SourceForURI(uri, docs);
  return CompleteAt(c.Ctx(), c.Eng(), c.FileForURI(uri), text, OffsetAt(text, line, character), uri,
                    docs);
}

}  // namespace osk::lsp
