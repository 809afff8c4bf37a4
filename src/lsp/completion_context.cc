// Where the cursor stands: byte scans of the document text and searches of the syntax trees for
// the nodes around the cursor, and the predicates that classification builds from them. The trees
// may lag behind or miss what the user is typing, so every test also reads the raw text.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "ast/tree.h"
#include "lsp/compiled.h"
#include "lsp/completion_impl.h"
#include "transform/context.h"
#include "transform/query/engine.h"

namespace osk::lsp {
namespace {

// The result may equal the text size, which is a valid cursor position but not a valid index, so
// callers look at the byte before it.
std::int64_t clampTo(std::string_view text, std::int64_t offset) {
  return std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(text.size()));
}

// Bytes that can close a value. operandPosition uses this to tell a binary operator from a prefix
// one: in "= -x" the byte before "-" is "=", so there is no left operand.
bool endsStatement(char c) {
  return isIdentByte(c) || c == ')' || c == ']' || c == '}' || c == '"' || c == '\'';
}

// Two-byte operators first, so that "<<" is never read as "<".
constexpr std::array<std::string_view, 16> kBinaryOperators = {
    "<<", ">>", "==", "!=", "<=", ">=", "+", "-", "*", "/", "%", "<", ">", "&", "|", "^"};

// Start <= offset <= End (inclusive) or Start <= offset < End (exclusive), non-empty spans only.
bool holds(const ast::Node* n, std::int64_t offset, bool endInclusive) {
  const std::int64_t s = n->Span.Start, e = n->Span.End;
  // A node with an empty or reversed span holds no offset; otherwise its tiny width would beat
  // real nodes in the searches for the narrowest one.
  if (s >= e) return false;
  return s <= offset && (endInclusive ? offset <= e : offset < e);
}

// Nodes that hold the same offset normally nest, so the searches below take the smallest width as
// the innermost node. Their strict comparison keeps the first node visited on a tie.
std::int64_t width(const ast::Node* n) { return n->Span.End - n->Span.Start; }

// Marks a type expression and the parts of it that are types again.
void markType(ast::Type t, std::unordered_set<const ast::Node*>& slots) {
  // Wrappers with a single element are followed by the loop, while forms with several parts
  // recurse into each and return.
  while (t) {
    slots.insert(t.get());
    if (auto* p = ast::As<ast::PointerType>(t)) {
      t = p->Element;
    } else if (auto* ap = ast::As<ast::ArrayPointerType>(t)) {
      t = ap->Element;
    } else if (auto* cp = ast::As<ast::CPointerType>(t)) {
      t = cp->Element;
    } else if (auto* a = ast::As<ast::ArrayType>(t)) {
      t = a->Element;
    } else if (auto* o = ast::As<ast::OptionalType>(t)) {
      t = o->Element;
    } else if (auto* c = ast::As<ast::CallExpr>(t)) {
      // The callee needs no mark of its own: the call was inserted above and its span covers the
      // name, so a cursor on "Foo" in "Foo(Bar)" still finds a type.
      for (ast::Expr arg : c->Args) markType(ast::Type::Of(arg.get()), slots);
      return;
    } else if (auto* u = ast::As<ast::UnionType>(t)) {
      for (ast::Type m : u->Members) markType(m, slots);
      return;
    } else if (auto* eu = ast::As<ast::ErrorUnionType>(t)) {
      markType(eu->ErrorSet, slots);
      markType(eu->Success, slots);
      return;
    } else {
      // Other kinds are marked whole and not entered. For a function type, typeSlots marks the
      // return and parameter types from the node itself.
      return;
    }
  }
}

void markParams(const ast::List<ast::Param>& params, std::unordered_set<const ast::Node*>& slots) {
  for (const ast::Param& p : params) markType(p.Type, slots);
}

}  // namespace

// ASCII only and independent of the locale. A byte of a multi-byte UTF-8 character therefore ends
// a word.
bool isIdentByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Steps back over the word being typed. For "foo.ba" with the cursor at 6 it gives 4; with no
// identifier byte before the cursor it gives the clamped offset itself.
std::int64_t identStart(std::string_view text, std::int64_t offset) {
  std::int64_t p = clampTo(text, offset);
  while (p > 0 && isIdentByte(text[p - 1])) --p;
  return p;
}

// Returns -1 when only white space precedes the offset, so callers check the sign before indexing.
// Newlines are skipped too, which is why startsAfter looks for them separately.
std::int64_t prevMeaningful(std::string_view text, std::int64_t offset) {
  std::int64_t i = clampTo(text, offset) - 1;
  while (i >= 0 && isSpace(text[i])) --i;
  return i;
}

std::optional<std::int64_t> memberDot(std::string_view text, std::int64_t offset) {
  const std::int64_t p = identStart(text, offset);
  // Only the word is stepped over, not blanks, so the dot must touch the word or the cursor. The
  // check on p keeps the index from going below zero.
  if (p > 0 && text[p - 1] == '.') return p - 1;
  return std::nullopt;
}

// In "return fo" with the cursor at the end, the word starts at 7, the blank is skipped to 6, and
// the first six bytes end with the keyword. Newlines are not skipped, so the keyword has to be on
// the same line.
bool precededByKeyword(std::string_view text, std::int64_t offset, std::string_view keyword) {
  std::int64_t i = identStart(text, clampTo(text, offset));
  const std::int64_t word = i;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  // At least one blank is required: with the cursor right after "return" the user may still be
  // typing a longer name.
  if (i == word) return false;
  if (!text.substr(0, i).ends_with(keyword)) return false;
  const std::int64_t start = i - static_cast<std::int64_t>(keyword.size());
  // Requires a whole word. In "myreturn x" the keyword would start at 2, where the byte before it
  // is "y", so the test fails.
  return start == 0 || !isIdentByte(text[start - 1]);
}

// An odd number of double quotes between the line start and the cursor means one is open: up to
// the cursor, 'f("a' has one and 'f("a")' has two. Starting at the last newline keeps an unclosed
// quote on an earlier line from affecting this one.
bool insideStringLiteral(std::string_view text, std::int64_t offset) {
  const std::int64_t end = clampTo(text, offset);
  const std::size_t nl = text.substr(0, end).rfind('\n');
  const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
  const auto quotes = std::count(text.begin() + start, text.begin() + end, '"');
  return quotes % 2 == 1;
}

// Takes the first entry that fits, so the table order matters. An assignment such as "+=" matches
// nothing, because the entries ending in "=" are only the four comparisons. An empty view means no
// operator.
std::string_view matchOperatorSuffix(std::string_view before) {
  for (std::string_view op : kBinaryOperators) {
    if (before.ends_with(op)) return op;
  }
  return {};
}

// Several tests of one request ask about the same offset, so the walk is done once per offset and
// kept. The list holds whole declarations, not just nodes around the cursor; callers still have to
// check spans.
const std::vector<ast::Node*>& Completer::nodes(std::int64_t offset) {
  for (const auto& [at, list] : nodesAt_) {
    if (at == offset) return list;
  }
  std::vector<ast::Node*> list;
  for (ast::File* f : searched_) {
    for (ast::Decl d : f->Decls) {
      // Skips null declarations and those that cannot hold the offset, which saves walking the
      // whole file on each request.
      if (!d || !MayHoldOffset(d.get(), offset)) continue;
      ast::EachNode(d.get(), [&](ast::Node* n) { list.push_back(n); });
    }
  }
  return nodesAt_.emplace_back(offset, std::move(list)).second;
}

// Identifiers and calls have the same node kind in types and in values, so the kind alone cannot
// tell them apart. The slots are found from the parent instead: each case marks the fields of a
// node that hold types.
std::unordered_set<const ast::Node*> Completer::typeSlots(std::int64_t offset) {
  std::unordered_set<const ast::Node*> slots;
  {
    for (ast::Node* n : nodes(offset)) {
      switch (n->kind) {
        case ast::NodeKind::ValueDecl:
          markType(static_cast<ast::ValueDecl*>(n)->Type, slots);
          break;
        case ast::NodeKind::Binding:
          markType(static_cast<ast::Binding*>(n)->Type, slots);
          break;
        case ast::NodeKind::Param:
          markType(static_cast<ast::Param*>(n)->Type, slots);
          break;
        case ast::NodeKind::Field:
          markType(static_cast<ast::Field*>(n)->Type, slots);
          break;
        case ast::NodeKind::InterfaceMethod: {
          auto* m = static_cast<ast::InterfaceMethod*>(n);
          // Parameters may also be reached through the Param case; marking a node twice does no
          // harm in a set.
          markType(m->Return, slots);
          markParams(m->Params, slots);
          break;
        }
        case ast::NodeKind::FnTypeExpr: {
          auto* f = static_cast<ast::FnTypeExpr*>(n);
          markType(f->Return, slots);
          markParams(f->Params, slots);
          break;
        }
        case ast::NodeKind::ArrowExpr:
          // Only the return type is marked here, since parameter types belong to the Param case.
          markType(static_cast<ast::ArrowExpr*>(n)->Return, slots);
          break;
        case ast::NodeKind::Variant:
          for (ast::Type t : static_cast<ast::Variant*>(n)->Payload) markType(t, slots);
          break;
        case ast::NodeKind::ArrayLit:
          markType(static_cast<ast::ArrayLit*>(n)->ElemType, slots);
          break;
        default:
          break;
      }
    }
  }
  return slots;
}

// The end is inclusive, so a cursor right after the last byte of a declaration still belongs to
// it.
ast::Node* Completer::declCovering(std::int64_t offset) {
  ast::Node* best = nullptr;
  for (ast::Node* n : nodes(offset)) {
    switch (n->kind) {
      case ast::NodeKind::Field:
      case ast::NodeKind::Binding:
      case ast::NodeKind::Param:
      case ast::NodeKind::ValueDecl:
        if (holds(n, offset, true) && (best == nullptr || width(n) < width(best))) best = n;
        break;
      default:
        break;
    }
  }
  return best;
}

// The end is exclusive here: a cursor just behind a finished type is not inside it. inTypePosition
// covers that spot through the colon in the text.
ast::Node* Completer::enclosingType(std::int64_t offset) {
  const auto slots = typeSlots(offset);
  ast::Node* best = nullptr;
  for (ast::Node* n : nodes(offset)) {
    if (!holds(n, offset, false) || !slots.contains(n)) continue;
    if (best == nullptr || width(n) < width(best)) best = n;
  }
  return best;
}

// With an exclusive end, a cursor right after the closing brace is outside the block, which lets
// atTopLevelDeclStart accept the position after a function body.
ast::Block* Completer::enclosingBlock(std::int64_t offset) {
  ast::Block* best = nullptr;
  for (ast::Node* n : nodes(offset)) {
    auto* b = ast::As<ast::Block>(n);
    if (b != nullptr && holds(b, offset, false) && (best == nullptr || width(b) < width(best)))
      best = b;
  }
  return best;
}

// Walks the files itself instead of using nodes, because the search stops at the first file with a
// match. Within a file the last import visited wins, and the end is inclusive.
ast::ImportDecl* Completer::enclosingImport(std::int64_t offset) {
  for (ast::File* f : searched_) {
    ast::ImportDecl* last = nullptr;
    for (ast::Decl d : f->Decls) {
      if (!d || !MayHoldOffset(d.get(), offset)) continue;
      ast::EachNode(d.get(), [&](ast::Node* n) {
        auto* imp = ast::As<ast::ImportDecl>(n);
        if (imp != nullptr && holds(imp, offset, true)) last = imp;
      });
    }
    if (last != nullptr) return last;
  }
  return nullptr;
}

ast::ArrowExpr* Completer::enclosingArrow(std::int64_t offset) {
  ast::ArrowExpr* best = nullptr;
  for (ast::Node* n : nodes(offset)) {
    auto* a = ast::As<ast::ArrowExpr>(n);
    if (a != nullptr && holds(a, offset, true) && (best == nullptr || width(a) < width(best)))
      best = a;
  }
  return best;
}

ast::StructLit* Completer::enclosingStructLit(std::int64_t offset) {
  ast::StructLit* best = nullptr;
  for (ast::Node* n : nodes(offset)) {
    auto* l = ast::As<ast::StructLit>(n);
    if (l == nullptr || l->Span.Start >= l->Span.End) continue;
    // The start is strict and the end inclusive: a cursor before the first byte is not yet in the
    // literal, while one after the last byte still counts, which helps while the literal is
    // unfinished.
    if (l->Span.Start < offset && offset <= l->Span.End &&
        (best == nullptr || width(l) < width(best)))
      best = l;
  }
  return best;
}

// The tree answers first, and the text covers what it misses. For "x: i32" with the cursor at the
// end, no type span holds offset 6, so the word is stepped over, the colon at 1 is found and
// annotationColon decides.
bool Completer::inTypePosition(std::int64_t offset) {
  if (enclosingType(offset) != nullptr) return true;
  const std::int64_t q = prevMeaningful(text_, identStart(text_, offset));
  // The sign test guards the index. A colon that follows another colon is refused, so "::" does
  // not count as an annotation.
  if (q < 0 || text_[q] != ':' || (q > 0 && text_[q - 1] == ':')) return false;
  return annotationColon(q);
}

// A colon introduces a type only if it comes after the name of the narrowest declaration around
// it.
bool Completer::annotationColon(std::int64_t k) {
  ast::Node* d = declCovering(k);
  if (d == nullptr) return false;
  const auto afterName = [&](ast::Span32 name) { return k >= name.End; };
  switch (d->kind) {
    case ast::NodeKind::Field:
      return afterName(static_cast<ast::Field*>(d)->NameSpan);
    case ast::NodeKind::Binding:
      return afterName(static_cast<ast::Binding*>(d)->NameSpan);
    case ast::NodeKind::Param: {
      auto* p = static_cast<ast::Param*>(d);
      // A parameter with a pattern is refused, because colons inside the pattern could not be told
      // from the annotation by the name span.
      return !p->Pattern && afterName(p->NameSpan);
    }
    case ast::NodeKind::ValueDecl: {
      auto* v = static_cast<ast::ValueDecl*>(d);
      if (v->Pattern || !afterName(v->NameSpan)) return false;
      // A colon at or beyond the start of the initialiser belongs to the value, for instance to a
      // struct literal field, and not to this declaration.
      return !v->Value || k < v->Value->Span.Start;
    }
    default:
      return false;
  }
}

namespace {

// Steps 2 to 6 of the statement and declaration start tests.
bool startsAfter(std::string_view text, std::int64_t offset) {
  const std::int64_t i = identStart(text, offset);
  const std::int64_t q = prevMeaningful(text, i);
  // Nothing but white space before the word: the start of the text is also a start.
  if (q < 0) return true;
  const char c = text[q];
  if (c == ';' || c == '{' || c == '}') return true;
  // After something that can end a statement, a newline must come before the word. In "foo\n  ba"
  // q is 2 and i is 6, so the slice holds the newline and the test passes; in "foo ba" it does
  // not.
  if (isIdentByte(c) || c == ')' || c == ']' || c == '"' || c == '\'')
    return text.substr(q, i - q).find('\n') != std::string_view::npos;
  // After any other byte, such as an operator, a comma or an opening parenthesis, the expression
  // goes on, even across a newline.
  return false;
}

}  // namespace

bool Completer::atStatementStart(std::int64_t offset) {
  return enclosingBlock(offset) != nullptr && startsAfter(text_, offset);
}

// Needs the absence of a block where atStatementStart needs its presence, so the two cannot both
// hold for one offset.
bool Completer::atTopLevelDeclStart(std::int64_t offset) {
  return enclosingBlock(offset) == nullptr && startsAfter(text_, offset);
}

CompletionClass Completer::classifyImport(std::int64_t offset, const ast::ImportDecl& d) const {
  const std::int64_t ps = d.PathSpan.Start, pe = d.PathSpan.End;
  // Both ends are inclusive, so a cursor touching either edge of the path completes the path.
  if (ps < pe && ps <= offset && offset <= pe) return CompletionClass::ImportPath;
  const std::int64_t start = d.Span.Start;
  if (start >= 0 && start <= offset && offset <= static_cast<std::int64_t>(text_.size())) {
    const std::string_view seg = text_.substr(start, offset - start);
    const std::size_t brace = seg.rfind('}');
    // The path may not be parsed yet, so the text up to the cursor is read. "import { a } from "
    // has "from" after the last brace and gives a path, while "import { a" has no closing brace
    // and gives names.
    if (brace != std::string_view::npos && seg.substr(brace).find("from") != std::string_view::npos)
      return CompletionClass::ImportPath;
  }
  return CompletionClass::ImportNames;
}

ast::StructLit* Completer::structLitFieldPosition(std::int64_t offset) {
  ast::StructLit* lit = enclosingStructLit(offset);
  if (lit == nullptr) return nullptr;
  for (const ast::StructLitField& f : lit->Fields) {
    // Inside a field's value the cursor wants an expression, not a field name. The strict start
    // leaves a cursor at the value's first byte to the text test below.
    if (f.Value && f.Value->Span.Start < offset && offset <= f.Value->Span.End) return nullptr;
  }
  const std::int64_t q = prevMeaningful(text_, identStart(text_, offset));
  // A field name can follow only the opening brace or a comma. In "{x: 1, y" the byte before "y"
  // is a comma and the literal is returned; after "x: " it is a colon and the answer is null.
  if (q >= 0 && (text_[q] == ',' || text_[q] == '{')) return lit;
  return nullptr;
}

// Steps back over the word, the blanks, the operator and the blanks again. For "a + b" with the
// cursor at 5, a goes to 4 and then 3, the operator is "+", c ends at 1, and the result is 0, the
// last byte of the left operand.
std::optional<std::int64_t> Completer::operandPosition(std::int64_t offset) {
  std::int64_t a = identStart(text_, offset);
  while (a > 0 && isSpace(text_[a - 1])) --a;
  const std::string_view op = matchOperatorSuffix(text_.substr(0, a));
  if (op.empty()) return std::nullopt;
  std::int64_t c = a - static_cast<std::int64_t>(op.size());
  while (c > 0 && isSpace(text_[c - 1])) --c;
  if (c == 0 || !endsStatement(text_[c - 1])) return std::nullopt;
  // The text alone cannot separate a product from a pointer type or other uses of the same
  // symbols, so the tree must confirm a value on the left.
  if (!isValueExpr(nodeAt(c - 1))) return std::nullopt;
  return c - 1;
}

bool Completer::isValueExpr(const ast::Node* n) const {
  if (n == nullptr) return false;
  switch (n->kind) {
    case ast::NodeKind::CallExpr:
    case ast::NodeKind::FieldExpr:
    case ast::NodeKind::IndexExpr:
    case ast::NodeKind::IntLit:
    case ast::NodeKind::FloatLit:
    case ast::NodeKind::CharLit:
    case ast::NodeKind::StringLit:
    case ast::NodeKind::BoolLit:
      return true;
    case ast::NodeKind::Ident: {
      // A name counts only when it resolves to a variable, parameter or loop variable. Unresolved
      // names and names of other kinds are refused.
      const transform::Symbol* s = symbolOf(n);
      if (s == nullptr) return false;
      return s->Kind == transform::SymGlobal || s->Kind == transform::SymLocal ||
             s->Kind == transform::SymParam || s->Kind == transform::SymForVar;
    }
    default:
      return false;
  }
}

}  // namespace osk::lsp
