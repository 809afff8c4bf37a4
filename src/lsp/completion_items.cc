// The items of the expression, operand, member, type and struct literal field positions, the
// variants of an expected enum, the postfix items after a complete value, and what they show of a
// symbol (its type, signature and documentation).
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lsp/completion_impl.h"
#include "lsp/decl_type.h"
#include "transform/context.h"
#include "transform/queries.h"
#include "transform/query/engine.h"

namespace osk::lsp {
namespace {

using intern::Index;

// The zero index, which stands for no type throughout these functions.
constexpr Index kNone{};

constexpr std::array<std::string_view, 9> kExpressionKeywords = {
    "if", "switch", "try", "known", "true", "false", "typeof", "sizeof", "alignof"};
constexpr std::array<std::string_view, 4> kTypeKeywords = {"struct", "enum", "interface", "fn"};

// The operator each operator method stands for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kOperatorMethods = {{
    {"@add", "+"},
    {"@sub", "-"},
    {"@mul", "*"},
    {"@div", "/"},
    {"@rem", "%"},
    {"@eq", "=="},
    {"@lt", "<"},
    {"@le", "<="},
    {"@band", "&"},
    {"@bor", "|"},
    {"@bxor", "^"},
    {"@shl", "<<"},
    {"@shr", ">>"},
    {"@index", "[]"},
    {"@slice", "[]"},
}};

// Gives an empty view for a method the table does not list. "@index" and "@slice" both give "[]",
// so a caller that wants each operator once has to drop repeats itself. The views point to string
// literals and stay valid after the call.
std::string_view operatorOf(std::string_view method) {
  for (const auto& [m, op] : kOperatorMethods) {
    if (m == method) return op;
  }
  return {};
}

// The operators a primitive type has built in, by kind.
std::vector<std::string_view> primitiveOperators(intern::PrimKind k) {
  // The range test relies on how the kinds are numbered: a kind placed between PrimI8 and PrimUW
  // gets all of these operators, including the remainder, bit and shift ones that the
  // floating-point kinds lack.
  if (k >= intern::PrimI8 && k <= intern::PrimUW)
    return {"+", "-", "*", "/", "%", "==", "<", "<=", "&", "|", "^", "<<", ">>"};
  if (k == intern::PrimF32 || k == intern::PrimF64) return {"+", "-", "*", "/", "==", "<", "<="};
  if (k == intern::PrimBool) return {"=="};
  if (k == intern::PrimChar) return {"==", "<", "<="};
  return {};
}

bool isOperatorName(std::string_view name) { return name.starts_with('@'); }

// Null when the symbol is not declared by a value declaration, and also when that declaration has
// no value.
const ast::Node* valueOf(const transform::Symbol& s) {
  const auto* d = ast::As<ast::ValueDecl>(s.Decl);
  return d == nullptr ? nullptr : d->Value.get();
}

}  // namespace

int DeclValueKind(const ast::Node* value, int otherwise) {
  // A null value is treated as BadExpr, which no case names, so it ends in the default and yields
  // `otherwise`.
  switch (value == nullptr ? ast::NodeKind::BadExpr : value->kind) {
    case ast::NodeKind::InterfaceExpr:
      return KindInterface;
    case ast::NodeKind::StructExpr:
      return KindStruct;
    case ast::NodeKind::ArrowExpr:
      return KindFunction;
    case ast::NodeKind::EnumExpr:
      return KindEnum;
    default:
      return otherwise;
  }
}

namespace {

int completionKind(const transform::Symbol& s) {
  switch (s.Kind) {
    case transform::SymDecl:
      // A declaration whose value is none of the known forms is shown as a class here, whereas
      // exportedKinds falls back to a variable for the same case.
      return DeclValueKind(valueOf(s), KindClass);
    case transform::SymImport:
      return KindModule;
    case transform::SymPrimType:
      return KindClass;
    default:
      return KindVariable;
  }
}

bool isTypeSymbol(const transform::Symbol& s) {
  if (s.Kind == transform::SymDecl || s.Kind == transform::SymPrimType) return true;
  // A parameter counts as a type name only if it is marked Known; ordinary parameters hold
  // run-time values and stay out of type positions.
  if (s.Kind != transform::SymParam) return false;
  const auto* p = ast::As<ast::Param>(s.Decl);
  return p != nullptr && p->Known;
}

bool isExpressionSymbol(const transform::Symbol& s) {
  switch (s.Kind) {
    case transform::SymGlobal:
    case transform::SymLocal:
    case transform::SymParam:
    case transform::SymImport:
    case transform::SymForVar:
      return true;
    case transform::SymDecl: {
      // Declarations other than value declarations pass. A value declaration passes only with a
      // struct, function or enum as its value, so an interface is not offered in an expression,
      // although isTypeSymbol accepts it in a type position.
      if (ast::As<ast::ValueDecl>(s.Decl) == nullptr) return true;
      const ast::Node* v = valueOf(s);
      return v != nullptr &&
             (v->kind == ast::NodeKind::StructExpr || v->kind == ast::NodeKind::ArrowExpr ||
              v->kind == ast::NodeKind::EnumExpr);
    }
    default:
      return false;
  }
}

bool hasWrittenParams(const ast::ArrowExpr& a) {
  // Implicit parameters are not written at the call, so a function that has no others is inserted
  // as name() with nothing to fill in.
  return std::ranges::any_of(a.Params, [](const ast::Param& p) { return !p.Implicit; });
}

// name($1) with the suggest command for a function with parameters, else name().
void callInsert(CompletionItem& it, std::string_view name, const ast::ArrowExpr& a) {
  // Format 2 marks the text as a snippet, in which $1 is where the cursor lands, and the command
  // reopens completion for the first argument. Without parameters the text stays plain and the
  // cursor ends up after the parentheses.
  if (hasWrittenParams(a)) {
    it.InsertText = std::string(name) + "($1)";
    it.InsertTextFormat = 2;
    it.Command = suggestCommand();
  } else {
    it.InsertText = std::string(name) + "()";
  }
}

}  // namespace

bool Completer::isAggregate(intern::Index t) const {
  // The zero index is answered before the pool is asked. Only one pointer level is looked through,
  // so a pointer to a struct counts as an aggregate but a pointer to a pointer to one does not.
  if (t == kNone) return false;
  const intern::Value& v = ctx_.Pool.Get(behindPointer(t));
  return v.Is<intern::StructType>() || v.Is<intern::EnumType>() || v.Is<intern::InterfaceType>();
}

intern::Index Completer::behindPointer(intern::Index t) const {
  if (t == kNone) return t;
  if (const auto* p = ctx_.Pool.Get(t).As<intern::PointerType>()) return p->Elem;
  return t;
}

ast::ValueDecl* Completer::valueDeclOf(const transform::Symbol& s) const {
  if (auto* d = ast::As<ast::ValueDecl>(s.Decl)) return d;
  if (const auto* imp = ast::As<ast::ImportDecl>(s.Decl))
    return transform::ResolveImportedValueDecl(ctx_, imp, s.Name);
  return nullptr;
}

std::vector<transform::Symbol*> Completer::visibleSymbols(std::int64_t offset) {
  // Without a scope at the offset no symbol is offered, and callers are left with keywords and
  // whatever else they add. The pointers returned still belong to the analysis.
  const transform::Scope* scope = eng_.ScopeAt(doc_, offset);
  if (scope == nullptr) return {};
  std::vector<transform::Symbol*> out;
  for (transform::Symbol* s : scope->VisibleNames()) {
    if (s != nullptr && !isOperatorName(s->Name)) out.push_back(s);
  }
  return out;
}

intern::Index Completer::symbolType(const transform::Symbol& s) {
  // The sources are tried in order, each only when the one before gave no type: the type recorded
  // for the declaration, the type worked out from the declaration, and for a parameter the type
  // recorded for its annotation.
  if (const Index t = typeOf(s.Decl); t != kNone) return t;
  if (const Index t = TypeOfDecl(eng_, s.Decl); t != kNone) return t;
  if (const auto* p = ast::As<ast::Param>(s.Decl); p != nullptr && p->Type)
    return typeOf(p->Type.get());
  return kNone;
}

std::string Completer::symbolDetail(const transform::Symbol& s) {
  if (const Index t = typeOf(s.Decl); t != kNone) return printed(t);
  // Narrower than symbolType: only value declarations get the second attempt, so a parameter
  // without a recorded type shows an empty detail even when its annotation has one.
  if (ast::As<ast::ValueDecl>(s.Decl) != nullptr) return printed(TypeOfDecl(eng_, s.Decl));
  return {};
}

std::string Completer::exprSymbolDetail(const transform::Symbol& s) {
  if (const auto* d = ast::As<ast::ValueDecl>(s.Decl)) {
    // A function shows its signature under the symbol's own name instead of its printed type.
    // Imported functions do not come this way, since their symbol is declared by the import.
    if (const auto* a = ast::As<ast::ArrowExpr>(d->Value)) return signatureLabel(s.Name, *a);
  }
  return symbolDetail(s);
}

std::string Completer::symbolDoc(const transform::Symbol& s) {
  if (const auto* d = ast::As<ast::ValueDecl>(s.Decl)) return std::string(d->Doc);
  if (const auto* imp = ast::As<ast::ImportDecl>(s.Decl)) {
    // An imported name shows the documentation of the declaration it resolves to in the other
    // file, and none when it does not resolve.
    if (const ast::ValueDecl* d = transform::ResolveImportedValueDecl(ctx_, imp, s.Name))
      return std::string(d->Doc);
  }
  return {};
}

std::vector<CompletionItem> Completer::expressionItems(std::int64_t offset) {
  const Index expected = expectedTypeAt(offset);
  std::vector<CompletionItem> items;
  for (transform::Symbol* s : visibleSymbols(offset)) {
    if (!isExpressionSymbol(*s)) continue;
    CompletionItem it;
    it.Label = std::string(s->Name);
    it.Kind = completionKind(*s);
    it.Detail = exprSymbolDetail(*s);
    it.Documentation = symbolDoc(*s);
    if (const auto* d = ast::As<ast::ValueDecl>(s->Decl)) {
      // Only functions declared here without a receiver are inserted as calls. Other symbols,
      // imported functions among them, get no insert text from this function.
      if (const auto* a = ast::As<ast::ArrowExpr>(d->Value); a != nullptr && !a->Receiver)
        callInsert(it, s->Name, *a);
    }
    // With an expected type, symbols of exactly that type come first: a matching count sorts as
    // "0_count" and a total of another type as "1_total". Types are compared by index, which works
    // because they are interned. Without an expectation the sort text is left unset.
    if (expected != kNone) it.SortText = (symbolType(*s) == expected ? "0_" : "1_") + it.Label;
    items.push_back(std::move(it));
  }
  if (expected != kNone) {
    for (CompletionItem& it : variantItems(expected)) items.push_back(std::move(it));
  }
  for (std::string_view kw : kExpressionKeywords) items.push_back(keywordItem(kw));
  for (CompletionItem& it : postfixItems(offset)) items.push_back(std::move(it));
  // Of items with the same label and kind the first one pushed survives, so symbols win over
  // variants, keywords and postfix items.
  return dedupSorted(std::move(items));
}

std::vector<CompletionItem> Completer::operandItems(std::int64_t offset, std::int64_t left) {
  const Index t = typeOf(nodeAt(left));
  // When the left operand has no known type there is nothing to rank by, and the operand is
  // completed like any other expression.
  if (t == kNone) return expressionItems(offset);
  std::unordered_set<std::string> matching;
  for (transform::Symbol* s : visibleSymbols(offset)) {
    if (isExpressionSymbol(*s) && symbolType(*s) == t) matching.emplace(s->Name);
  }
  std::vector<CompletionItem> items = expressionItems(offset);
  // This overwrites the ranking expressionItems made for the expected type, so the type of the
  // left operand alone decides. A variant that came back as "0_Red" becomes "1_Red" unless a
  // visible symbol of that name has the operand's type.
  for (CompletionItem& it : items)
    it.SortText = (matching.contains(it.Label) ? "0_" : "1_") + it.Label;
  return items;
}

intern::Index Completer::receiverType(const ast::Node* n) {
  // The type of the expression is preferred. If that is no aggregate, the symbol's own value is
  // tried, which lets a name that denotes a type, such as an enum's name, act as the receiver.
  if (const Index t = typeOf(n); t != kNone && isAggregate(t)) return t;
  if (const transform::Symbol* s = symbolOf(n); s != nullptr && isAggregate(s->Value))
    return s->Value;
  return kNone;
}

std::optional<std::vector<CompletionItem>> Completer::memberItems(std::int64_t dot) {
  // The byte before the dot is taken as the end of the receiver, so the node found there is the
  // expression whose members are wanted.
  const ast::Node* n = nodeAt(dot - 1);
  if (n == nullptr) return std::nullopt;
  const Index t = receiverType(n);
  if (t == kNone) return std::nullopt;
  // Fields and variants are read from the type behind a pointer, while the methods further down
  // are looked up with the receiver type as it was found.
  const Index b = behindPointer(t);
  const intern::Value& v = ctx_.Pool.Get(b);
  std::vector<CompletionItem> items;
  if (v.Is<intern::EnumType>()) {
    // The empty detail makes enumVariantItems show the payload types, and the empty prefix leaves
    // the sort text unset.
    items = enumVariantItems(b, "", "");
  } else if (const auto* it = v.As<intern::InterfaceType>()) {
    for (const intern::MethodEntry& m : it->Methods) {
      if (isOperatorName(m.Name)) continue;
      items.push_back({.Label = m.Name, .Kind = KindMethod, .Detail = printed(m.Type)});
    }
  } else if (const auto* st = v.As<intern::StructType>()) {
    for (const intern::FieldEntry& f : st->Fields)
      items.push_back({.Label = f.Name, .Kind = KindField, .Detail = printed(f.Type)});
  }
  // Declared methods are added whichever branch ran above. For an interface, an entry already
  // listed under the same name has the same kind and comes first, so dedupSorted keeps that one.
  for (ast::ValueDecl* m : transform::MethodsOf(ctx_, t)) {
    const auto* a = ast::As<ast::ArrowExpr>(m->Value);
    if (a == nullptr || isOperatorName(m->Name)) continue;
    CompletionItem it{.Label = std::string(m->Name), .Kind = KindMethod};
    it.Detail = signatureLabel(m->Name, *a);
    callInsert(it, m->Name, *a);
    items.push_back(std::move(it));
  }
  return dedupSorted(std::move(items));
}

std::vector<CompletionItem> Completer::typeItems(std::int64_t offset) {
  std::vector<CompletionItem> items;
  for (transform::Symbol* s : visibleSymbols(offset)) {
    if (!isTypeSymbol(*s)) continue;
    items.push_back(
        {.Label = std::string(s->Name), .Kind = completionKind(*s), .Detail = symbolDetail(*s)});
  }
  for (std::string_view kw : kTypeKeywords) {
    CompletionItem it{.Label = std::string(kw), .Kind = KindKeyword};
    // These are snippets: $0 is where the cursor finally rests, inside the braces of a struct,
    // enum or interface. For fn it first stops between the parentheses at $1.
    it.InsertText = kw == "fn" ? "fn($1) $0" : std::string(kw) + " { $0 }";
    it.InsertTextFormat = 2;
    items.push_back(std::move(it));
  }
  return dedupSorted(std::move(items));
}

std::vector<CompletionItem> Completer::structLitFieldItems(const ast::StructLit* lit) {
  const Index t = typeOf(lit);
  if (t == kNone) return {};
  // A literal whose type is a pointer to a struct completes the fields of that struct; any other
  // type gives no items.
  const Index b = behindPointer(t);
  const auto* st = ctx_.Pool.Get(b).As<intern::StructType>();
  if (st == nullptr) return {};
  std::unordered_set<std::string_view> written;
  for (const ast::StructLitField& f : lit->Fields) written.insert(f.Name);
  // Defaults are kept per struct type, so the lookup uses the index behind the pointer and not the
  // type of the literal itself.
  const auto defaults = ctx_.FieldDefaults.find(b);
  std::vector<CompletionItem> items;
  for (const intern::FieldEntry& f : st->Fields) {
    if (written.contains(f.Name)) continue;
    CompletionItem it{.Label = f.Name, .Kind = KindField, .Detail = printed(f.Type)};
    if (defaults != ctx_.FieldDefaults.end() && defaults->second.contains(f.Name))
      it.Detail += " (has default)";
    // Choosing a field named x inserts "x: " and reopens completion, so the value can be picked at
    // once.
    it.InsertText = f.Name + ": ";
    it.Command = suggestCommand();
    items.push_back(std::move(it));
  }
  return dedupSorted(std::move(items));
}

std::vector<CompletionItem> Completer::variantItems(intern::Index expected) {
  const Index b = behindPointer(expected);
  // Precondition: expected is a real type, because the pool is asked without a test for zero;
  // expressionItems makes that test. A pointer to an enum also offers the variants, and the detail
  // then shows the pointer type that was expected.
  if (!ctx_.Pool.Get(b).Is<intern::EnumType>()) return {};
  return enumVariantItems(b, printed(expected), "0_");
}

std::vector<CompletionItem> Completer::enumVariantItems(intern::Index enumType,
                                                        const std::string& detail,
                                                        std::string_view sortPrefix) {
  const auto* et = ctx_.Pool.Get(enumType).As<intern::EnumType>();
  if (et == nullptr) return {};
  std::vector<CompletionItem> items;
  for (const intern::VariantEntry& v : et->Variants) {
    CompletionItem it{.Label = v.Name, .Kind = KindEnumMember, .Detail = detail};
    if (!sortPrefix.empty()) it.SortText = std::string(sortPrefix) + v.Name;
    // A variant Pair with a payload becomes the snippet "Pair($1)". Its payload types are shown,
    // as in "(A, B)", only if the caller passed no detail of its own. A variant without a payload
    // gets no insert text, and its detail stays as passed.
    if (!v.Payload.empty()) {
      it.InsertText = v.Name + "($1)";
      it.InsertTextFormat = 2;
      it.Command = suggestCommand();
      if (detail.empty()) {
        std::string d = "(";
        for (std::size_t i = 0; i < v.Payload.size(); ++i) {
          if (i > 0) d += ", ";
          d += intern::FormatSugar(ctx_.Pool, v.Payload[i]);
        }
        it.Detail = d + ")";
      }
    }
    items.push_back(std::move(it));
  }
  return items;
}

std::vector<CompletionItem> Completer::postfixItems(std::int64_t offset) {
  // Nothing precedes offset 0, and the lookup below needs the byte before the cursor.
  if (offset <= 0) return {};
  const ast::Node* n = nodeAt(offset - 1);
  // The value must end exactly at the cursor. After "count " with a trailing space nothing is
  // offered, and neither is anything in the middle of a name.
  if (n == nullptr || n->Span.End != offset || !isValueExpr(n)) return {};
  const Index t = typeOf(n);
  if (t == kNone) return {};
  const std::int64_t start = identStart(text_, offset);
  // The identifier bytes just before the cursor, repeated in front of each insertion. For
  // "a.count" that is "count", so the plus item inserts "count + ". After a closing parenthesis it
  // is empty and only " + " is inserted. The end is clamped to the text, as identStart does for
  // the start.
  const std::string r(text_.substr(start, std::min<std::int64_t>(offset, text_.size()) - start));
  const auto postfix = [&](std::string label, std::string detail, std::string insert) {
    CompletionItem it{.Label = std::move(label), .Kind = KindKeyword, .Detail = std::move(detail)};
    it.InsertText = std::move(insert);
    // A label such as "+" would never match the word already typed, so the item is filtered by
    // that word instead.
    it.FilterText = r;
    it.Command = suggestCommand();
    return it;
  };
  std::vector<CompletionItem> items;
  if (isAggregate(t)) items.push_back(postfix(".", "member access", r + "."));
  std::unordered_set<std::string_view> offered;
  if (const auto* p = ctx_.Pool.Get(t).As<intern::PrimitiveType>()) {
    for (std::string_view op : primitiveOperators(p->Kind)) {
      items.push_back(postfix(std::string(op), "operator", r + " " + std::string(op) + " "));
      offered.insert(op);
    }
  }
  for (const ast::ValueDecl* m : transform::MethodsOf(ctx_, t)) {
    const std::string_view op = operatorOf(m->Name);
    // Methods that stand for no operator are skipped, as is an operator already offered. A type
    // with both "@index" and "@slice" therefore gets one "[]" item, whose detail names whichever
    // came first.
    if (op.empty() || !offered.insert(op).second) continue;
    CompletionItem it = postfix(std::string(op), std::string(std::string_view(m->Name).substr(1)),
                                r + " " + std::string(op) + " ");
    if (op == "[]") {
      // Indexing takes no spaces around it, and the snippet leaves the cursor between the
      // brackets: "list" becomes "list[$0]".
      it.InsertText = r + "[$0]";
      it.InsertTextFormat = 2;
    }
    items.push_back(std::move(it));
  }
  return items;
}

}  // namespace osk::lsp
