/*
 * Pins down the observable form of each diagnostic kind: its op code, its severity, its exact
 * message text and its exact JSON. Table rows built by mk pass through expectCase, which compares
 * the text byte for byte, and the first test then checks the table against the catalogue in
 * diag_catalog.def so that a kind cannot be added without a row. The later tests leave the table
 * and exercise shared behaviour directly: JSON escaping and key order, span shifting, file
 * assignment, attached notes, severity names and cloning. The table rows share one base
 * diagnostic, so their expected JSON shares one span.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "transform/diag.h"
#include "transform/diag_kinds.h"

namespace osk::transform {
namespace {

using token::Span;

// Two separate objects guarantee two different non-null addresses, and that is all the file tests
// need.
int kFileA = 0;
int kFileB = 0;
// The pointers are good for identity comparison only. No ast::File lives at these addresses, so
// reading through one would be undefined behaviour; code reached from these tests must do no more
// than store, copy and compare them.
const ast::File* const fileA = reinterpret_cast<const ast::File*>(&kFileA);
const ast::File* const fileB = reinterpret_cast<const ast::File*>(&kFileB);

// The span 3..7 is repeated as literal text in expectCase and in the escaping test, so a change
// here must be made in those two places as well.
const DiagBase B{Span{3, 7}};

// One table row: a built diagnostic together with the text it must produce. Op and message are
// plain text, while keys is JSON source and must already carry its quotes and escapes.
struct Case {
  // Shared ownership keeps a row copyable. The tables are filled from braced lists, whose elements
  // are const and can only be copied into the vector, which a unique_ptr member would not allow.
  std::shared_ptr<const Diagnostic> d;
  std::string op;
  std::string message;
  // Members must be listed in sorted key order, since the comparison is on the raw string and not
  // on parsed JSON. When this is empty the expected object ends right after the span.
  std::string keys;  // the JSON members after the span, without braces
};

// Builds a K on the shared base B and returns it as a Diagnostic. The arguments are the kind's own
// fields in constructor order, which often differs from the sorted order in the JSON:
// MissingPackage takes "lib", "@lib", "0.1" as path, name and version, yet the row expects name,
// path, version.
template <class K, class... Args>
std::shared_ptr<const Diagnostic> mk(Args&&... args) {
  return std::make_shared<K>(B, std::forward<Args>(args)...);
}

// Runs the checks common to both tables. The first three are non-fatal, so one run shows a wrong
// op, severity and message together.
void expectCase(const Case& c) {
  // Every row fails at the same source lines, so the trace is what tells the reader which row went
  // wrong.
  SCOPED_TRACE(c.op + ": " + c.message);
  EXPECT_EQ(c.d->Op(), c.op);
  // Rows have no severity column: a kind that reported anything but an error would fail here and
  // would need one added.
  EXPECT_EQ(c.d->Severity(), SeverityError);
  EXPECT_EQ(c.d->Message(), c.message);
  // Assembles the expected text by hand to fix the member order and the absence of whitespace. For
  // the ParseError row it becomes
  // {"op":"parseError","span":{"start":3,"end":7},"message":"expected expression"}.
  std::string want = "{\"op\":\"" + c.op + "\",\"span\":{\"start\":3,\"end\":7}";
  // The comma belongs to the members that follow it. Adding it without any would leave a dangling
  // comma and make the rows of kinds without fields fail.
  if (!c.keys.empty()) want += "," + c.keys;
  want += "}";
  auto got = c.d->MarshalJSON();
  // Must be fatal, because the next line dereferences the result. ASSERT only returns from this
  // helper, so the calling loop still goes on to the next row.
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, want);
}

// Holds at least one row for each kind in the catalogue; a new kind needs a row here or the set
// comparison in the test below fails. Kinds whose wording or members vary with their fields show
// one form here and further forms in ConditionalForms.
std::vector<Case> catalogueCases() {
  // Some values are picked to expose mistakes. The NotAssignable row passes index 0 and expects
  // "argument 1", so the JSON counts from zero and the message from one. The IndexOutOfRange row
  // uses 7000000000, which does not fit in 32 bits, and a negative length, so narrowing or an
  // unsigned conversion would change the text.
  return {
      // Parsing and loading.
      {mk<ParseError>("expected expression"), "parseError", "expected expression",
       R"("message":"expected expression")"},
      {mk<UnresolvedImport>("./a"), "unresolvedImport", R"(cannot resolve import "./a")",
       R"("path":"./a")"},
      {mk<ImportFileNotFound>("./a", "src/a.osk"), "importFileNotFound",
       R"(imported file "./a" not found (looked for src/a.osk))",
       R"("path":"./a","resolved":"src/a.osk")"},
      {mk<ImportedFileParseError>("./b", "unexpected token"), "importedFileParseError",
       R"(parse error in imported file "./b": unexpected token)",
       R"("message":"unexpected token","path":"./b")"},
      {mk<UnknownImportMember>("./m", "foo", false), "unknownImportMember",
       R"("./m" has no exported member "foo")", R"("name":"foo","path":"./m")"},
      {mk<ImportEscapesRoot>("../x", "../x.osk"), "importEscapesRoot",
       R"(import "../x" escapes the package root (resolved to ../x.osk))",
       R"("path":"../x","resolved":"../x.osk")"},
      {mk<UnknownDependency>("dep"), "unknownDependency", R"(unknown dependency "dep")",
       R"("path":"dep")"},
      {mk<MissingPackage>("lib", "@lib", "0.1"), "missingPackage",
       R"(package "lib" (@lib@0.1) not found)", R"("name":"@lib","path":"lib","version":"0.1")"},
      {mk<MalformedPackage>("lib", "@lib", "0.1", "no package.osk"), "malformedPackage",
       R"(malformed package "lib" (@lib@0.1): no package.osk)",
       R"("name":"@lib","path":"lib","reason":"no package.osk","version":"0.1")"},
      // Compile-time reduction, resolution and markers.
      {mk<KnownImpureExpr>("division by zero at known time"), "knownImpureExpr",
       "expression is not valid in a known context: division by zero at known time",
       R"("reason":"division by zero at known time")"},
      {mk<KnownRecursion>("fact"), "knownRecursion",
       R"(known evaluation of "fact" recurses on itself)", R"("func":"fact")"},
      {mk<ArityMismatch>("markWellKnown", 1, 2), "arityMismatch",
       R"("markWellKnown" expects 1 argument(s), got 2)",
       R"("expected":1,"func":"markWellKnown","got":2)"},
      {mk<UndefinedName>("x"), "undefinedName", R"(undefined name "x")", R"("name":"x")"},
      {mk<CapturedMutable>("count"), "capturedMutable",
       R"(closure captures mutable binding "count"; capture an immutable snapshot or a stable pointer instead)",
       R"("name":"count")"},
      {mk<DuplicateDeclaration>("f"), "duplicateDeclaration",
       R"(duplicate declaration of "f" in this scope (functions may share a name — overloads — but other declarations may not))",
       R"("name":"f")"},
      {mk<UnknownDecorator>("inline"), "unknownDecorator",
       R"(unknown decorator "inline"; the decorators are markInline, markBuiltIn, markStablePtr, and markWellKnown)",
       R"("name":"inline")"},
      {mk<DecoratorWrongTarget>("markInline", "a type declaration", "a function declaration"),
       "decoratorWrongTarget",
       ":<markInline() cannot decorate a type declaration; it applies to a function declaration",
       R"("allowed":"a function declaration","decorator":"markInline","target":"a type declaration")"},
      {mk<MarkWellKnownUnknownRef>("Opt"), "markWellKnownUnknownRef",
       R"(unknown well-known reference "Opt"; the references are Optional, Result, Array, Range, Writer, and Template)",
       R"("name":"Opt")"},
      {mk<MarkWellKnownDuplicate>("Optional"), "markWellKnownDuplicate",
       R"(well-known reference "Optional" is already linked to another declaration; each reference links exactly once per program)",
       R"("name":"Optional")"},
      {mk<MissingWellKnown>("Writer"), "missingWellKnown",
       R"(nothing in this program links well-known reference "Writer"; import the stdlib package that provides it (Writer lives in @io; Template in @fmt))",
       R"("name":"Writer")"},
      {mk<MarkBuiltInWithoutManifestOptIn>("mypkg"), "markBuiltInWithoutManifestOptIn",
       R"(markBuiltIn used without manifest opt-in in package "mypkg")", R"("pkg":"mypkg")"},
      {mk<MarkInlineWithoutManifestOptIn>("mypkg"), "markInlineWithoutManifestOptIn",
       R"(markInline used without manifest opt-in in package "mypkg")", R"("pkg":"mypkg")"},
      // Compile-time evaluation.
      {mk<ComptimeBudgetExceeded>(), "comptimeBudgetExceeded",
       "compile-time evaluation did not terminate within the step budget (a runaway loop or unbounded recursion)",
       ""},
      {mk<UnresolvableCycle>(), "unresolvableCycle",
       "compile-time evaluation stalled on an unresolvable cycle", ""},
      {mk<KnownNotComptime>(), "knownNotComptime",
       "operand of `known` is not computable at compile time (it reads a runtime value)", ""},
      {mk<NonKnownArgToKnownParam>("n"), "nonKnownArgToKnownParam",
       R"(argument to known parameter "n" is not known at compile time)", R"("param":"n")"},
      {mk<KnownArgTypeMismatch>("n", "i32", "bool"), "knownArgTypeMismatch",
       R"(known argument "n" has type bool, expected i32)",
       R"("expected":"i32","got":"bool","param":"n")"},
      // Calls, members and operators.
      {mk<NotCallable>("i32"), "notCallable", "value of type i32 is not callable",
       R"("type":"i32")"},
      {mk<AmbiguousCall>("put"), "ambiguousCall",
       R"(ambiguous call to "put": multiple overloads with distinct signatures match)",
       R"("name":"put")"},
      {mk<UnknownMethod>("push", "Vec"), "unknownMethod", R"(type Vec has no method "push")",
       R"("name":"push","type":"Vec")"},
      {mk<UnionMethodMissing>("area", "Circle"), "unionMethodMissing",
       R"(method "area" is not defined for union member Circle — a union-receiver call dispatches member-wise, so every member must define it)",
       R"("member":"Circle","method":"area")"},
      {mk<OperatorNotImplemented>("+", "@add", "Point"), "operatorNotImplemented",
       "operator `+` is not implemented for type Point — define `fn (a: Point) @add(b: Point) …` (operators desugar "
       "to `@`-method calls)",
       R"("method":"@add","operator":"+","type":"Point")"},
      {mk<FieldNotFound>("z", "Point"), "fieldNotFound", R"(type Point has no field "z")",
       R"("field":"z","type":"Point")"},
      {mk<UnknownVariant>("Purple", "Color"), "unknownVariant",
       R"(enum Color has no variant "Purple")", R"("enum":"Color","variant":"Purple")"},
      {mk<MissingField>("y", "Point"), "missingField", R"(missing field "y" in Point literal)",
       R"("field":"y","type":"Point")"},
      {mk<CannotDeref>("i32"), "cannotDeref",
       "cannot dereference value of type i32 (not a pointer)", R"("type":"i32")"},
      {mk<NotIndexable>("bool"), "notIndexable", "type bool is not indexable", R"("type":"bool")"},
      {mk<NotIterable>("bool"), "notIterable",
       "type bool is not iterable — for-in needs a range, array, [*]T, or a type with `@index` and `len()`",
       R"("type":"bool")"},
      {mk<IndexOutOfRange>(std::int64_t{7000000000}, std::int64_t{-3}, "[3]i32"), "indexOutOfRange",
       "index 7000000000 is out of range for type [3]i32 (length -3)",
       R"("index":7000000000,"length":-3,"type":"[3]i32")"},
      // Assignability and inference.
      {mk<NotAssignable>("arg", "bool", "i32", 0, ""), "notAssignable",
       "argument 1 has type bool, expected i32",
       R"("argIndex":0,"context":"arg","from":"bool","to":"i32")"},
      {mk<IntLitOverflow>("300", "u8"), "intLitOverflow", "integer literal 300 overflows u8",
       R"("literal":"300","target":"u8")"},
      {mk<CannotInferType>("switch arm"), "cannotInferType",
       "cannot infer switch arm type from the surrounding code", R"("context":"switch arm")"},
      {mk<RuntimeArrayLength>(), "runtimeArrayLength",
       "array length here is a runtime value; a return, parameter, or binding type needs a compile-time-known length",
       ""},
      {mk<RecursiveValueType>("Node"), "recursiveValueType",
       "type Node contains itself by value, so it has no finite size; recursion needs indirection (a pointer field "
       "such as `?*con Node`)",
       R"("type":"Node")"},
      {mk<UnsizableType>("[4611686018427387904]i64", "size does not fit in 32 bits"),
       "unsizableType", "type [4611686018427387904]i64 has no size: size does not fit in 32 bits",
       R"("reason":"size does not fit in 32 bits","type":"[4611686018427387904]i64")"},
      {mk<ShapeOfBinder>(), "shapeOfBinder",
       "`shapeof` is a pure match test and cannot bind names; use `if Pattern = subject { … }` to destructure, or "
       "`_` / `Variant(_)` discards in the shapeof pattern",
       ""},
      // Closures.
      {mk<CapturedUnstablePointer>("buf"), "capturedUnstablePointer",
       R"(closure captures "buf", whose pointer may not outlive the defining frame; capture a stable pointer instead)",
       R"("name":"buf")"},
      {mk<CapturedOwnSignature>("self"), "capturedOwnSignature",
       R"(closure captures "self", a fn value of the closure's own signature, so the closure value has no finite size; recursion through a fn value needs indirection (capture a stable pointer to it instead))",
       R"("name":"self")"},
      // C interop.
      {mk<CByValueAggregate>("write", "param buf", "Buffer"), "cByValueAggregate",
       "by-value non-C aggregate at a c_fn boundary: param buf of write has type Buffer; pass a pointer or use a "
       "c_struct",
       R"("fn":"write","type":"Buffer","where":"param buf")"},
      {mk<COpaqueByValue>("FILE"), "cOpaqueByValue",
       "FILE is or contains an opaque c_struct: it has no size and can only be used behind a pointer",
       R"("type":"FILE")"},
      {mk<CTwinDerive>("c_struct", "Point", "name", "has a non-C type"), "cTwinDerive",
       "cannot derive c_struct from Point: field name has a non-C type",
       R"("field":"name","operand":"Point","reason":"has a non-C type","which":"c_struct")"},
      {mk<COpaquePointerArithmetic>("FILE"), "cOpaquePointerArithmetic",
       "cannot index or offset a pointer to FILE: an opaque c_struct has no size to scale by — use the pointer itself",
       R"("type":"FILE")"},
      {mk<CFnKnownParam>("puts", "s"), "cFnKnownParam",
       "c_fn puts: parameter \"s\" cannot be `known` — a C signature is fixed at runtime and never monomorphizes",
       R"("fn":"puts","param":"s")"},
      {mk<CFieldDefault>("c_struct", "Pair", "a"), "cFieldDefault",
       R"(c_struct Pair: field "a" cannot declare a default — C fields follow C initialization; a field omitted from a literal zero-fills)",
       R"("field":"a","kind":"c_struct","type":"Pair")"},
      // Validation.
      {mk<MainSignature>(), "mainSignature",
       "main must be `fn main() !u8` — return Ok(code) for the exit status, or let an error propagate to the host",
       ""},
      {mk<BareReturnInTypedFn>(), "bareReturnInTypedFn",
       "bare `return` in a function that must return a value", ""},
      {mk<MissingReturn>("f"), "missingReturn", R"("f" does not return a value on all paths)",
       R"("func":"f")"},
      {mk<UnreachableCode>(), "unreachableCode", "unreachable code", ""},
      {mk<IfExprNeedsElse>(), "ifExprNeedsElse",
       "if-expression requires an else branch (without one the expression has no value when the condition is false)",
       ""},
      {mk<LoopJumpOutsideLoop>("continue", "outer"), "loopJumpOutsideLoop",
       "`continue #outer` must target a label on an enclosing loop — no ancestor loop carries `#outer`",
       R"("label":"outer","stmt":"continue")"},
      {mk<BreakValueTarget>("blk"), "breakValueTarget",
       "`break` with a value yields from a VALUE-position block (`con x = { … break v … }`) — loops and statement "
       "blocks take a plain `break`",
       R"("label":"blk")"},
      {mk<InvalidTry>("the enclosing function does not return an error union or optional"),
       "invalidTry",
       "invalid `try`: the enclosing function does not return an error union or optional",
       R"("reason":"the enclosing function does not return an error union or optional")"},
      {mk<RecoverOutsideDefer>("`recover` is a panic handler usable only inside a `defer` body"),
       "recoverOutsideDefer",
       "invalid `recover`: `recover` is a panic handler usable only inside a `defer` body",
       R"("reason":"`recover` is a panic handler usable only inside a `defer` body")"},
      {mk<PanicReasonType>("i32"), "panicReasonType", "`panic` reason must be `[*]u8`, got i32",
       R"("got":"i32")"},
      {mk<InvalidErrorMember>("Io", "its message must be a fixed string literal"),
       "invalidErrorMember",
       "error member Io is not well-formed: its message must be a fixed string literal",
       R"("name":"Io","reason":"its message must be a fixed string literal")"},
      {mk<ConReassign>("x"), "conReassign",
       "cannot reassign immutable binding \"x\" (declared with `con`)", R"("name":"x")"},
      {mk<AssignThroughConst>(), "assignThroughConst",
       "cannot assign through a pointer to an immutable `con`", ""},
      {mk<ParamFieldAssign>("p"), "paramFieldAssign",
       "cannot write through parameter \"p\" — parameters are read-only views; copy it first (`mut v = p`)",
       R"("name":"p")"},
      {mk<CompoundEffectfulPlace>(), "compoundEffectfulPlace",
       "compound assignment would evaluate this place twice (it contains a call) — bind the effectful part first: "
       "`con i = f(); xs[i] += v`",
       ""},
      {mk<FrameBoundEscape>("return", "*i32", "use an allocator"), "frameBoundEscape",
       "frame-bound pointer *i32 escapes via return; use an allocator",
       R"("context":"return","suggest":"use an allocator","type":"*i32")"},
      {mk<NonExhaustiveMatch>(std::vector<std::string>{"A", "B"}), "nonExhaustiveMatch",
       "non-exhaustive match; missing A, B", R"("missing":["A","B"])"},
      {mk<RefutableDestructure>("Some", "Option"), "refutableDestructure",
       "cannot irrefutably destructure Option with \"Some\": it has more than one variant; use `switch` or "
       "`if Some(…) = …`",
       R"("type":"Option","variant":"Some")"},
      {mk<MutDestructure>(), "mutDestructure",
       "destructuring binds immutably; use `con`, then copy into a `mut` if you need to mutate",
       ""},
      {mk<MultiPatternBinder>(), "multiPatternBinder",
       "a multi-pattern arm matches without binding — its patterns are alternatives sharing one body, so a binder "
       "would be undefined when another alternative matched",
       ""},
      {mk<UnionSwitchOverValue>(), "unionSwitchOverValue",
       "a `switch` over a union VALUE matches patterns — dispatch on its member type with `switch typeof <subject>`",
       ""},
      {mk<DuplicateVariant>("Red"), "duplicateVariant",
       "duplicate enum variant \"Red\": variant names must be unique — give it a distinct name or use a union "
       "payload (`Red(A | B)`)",
       R"("name":"Red")"},
      {mk<PointerArithmetic>("+", "*i32"), "pointerArithmetic",
       "operator `+` is not allowed on *i32 — strict pointers support only `==`/`!=`; use `c_ptr` (via cPtrOf) for "
       "C-style scaled `+`/`-`",
       R"("sym":"+","type":"*i32")"},
      {mk<InvalidPrimitiveCast>("Point", "i64"), "invalidPrimitiveCast",
       "cannot cast Point to i64 — an aggregate's value is its address; read a field/element or convert explicitly",
       R"("from":"Point","to":"i64")"},
      {mk<EnumFromIntCast>("u8", "Shape"), "enumFromIntCast",
       "cannot cast u8 to ?Shape — `?Enum(integer)` selects a variant by ordinal, so the target must be a "
       "payload-less enum; Shape has payload-carrying variants",
       R"("enum":"Shape","from":"u8")"},
      {mk<FieldPrivate>("secret"), "fieldPrivate",
       R"(field "secret" is private to its defining file)", R"("name":"secret")"},
      {mk<UnresolvedTypePlaceholder>(), "unresolvedTypePlaceholder",
       "`_` type placeholder could not be resolved from the surrounding code", ""},
      {mk<PlainStringInterpolation>(), "plainStringInterpolation",
       "`${` interpolation is only available in a templated string; write `$\"…\"` (a plain string treats `${` as "
       "literal text)",
       ""},
  };
}

// Works in two steps: each row is checked on its own while its op is collected, then the collected
// ops are compared with those the catalogue generates.
TEST(DiagCatalogue, EveryKindHasItsCodeMessageAndJSON) {
  const auto cases = catalogueCases();
  // A set, so several rows for one kind count once and the order of the table does not matter.
  std::set<std::string> tested;
  for (const auto& c : cases) {
    expectCase(c);
    tested.insert(c.op);
  }
  // Every kind of the catalogue has a case here, and the catalogue has all 82.
  std::set<std::string> catalogue;
// The catalogue is a list of DIAG(...) entries, so defining the macro first turns the include into
// one insert statement per kind inside this function. Only K is used here. Each kind must be
// default constructible, and its Op() must not depend on its fields.
#define DIAG(K, F, M, J) catalogue.insert(std::string(K().Op()));
#include "transform/diag_catalog.def"
#undef DIAG
  // Guards against a kind vanishing from the catalogue together with its row, which the set
  // comparison alone would accept. It also fails when two kinds share an op, since the set would
  // then hold fewer entries than the catalogue. Adding or removing a kind means changing this
  // number.
  EXPECT_EQ(catalogue.size(), 82u);
  // Equality works in both directions: it catches a kind that has no row and a row whose op is not
  // in the catalogue.
  EXPECT_EQ(tested, catalogue);
}

// Covers the other branches of kinds whose message or JSON members depend on field values. These
// rows take no part in the completeness check, so a kind listed only here would still be reported
// as untested.
TEST(DiagCatalogue, ConditionalForms) {
  // The three NotAssignable rows pass the same 4 and "f" and differ only in context. "init" and
  // "cast" drop both values, and "field" keeps "f" in message and JSON, while the index appears
  // only for "arg" in the main table. Likewise inCNamespace is written when true and left out when
  // false, as the UnknownImportMember row of the main table shows.
  const std::vector<Case> cases = {
      {mk<UnknownImportMember>("./m", "puts", true), "unknownImportMember",
       R"(the C namespace of "./m" has no member "puts")",
       R"("inCNamespace":true,"name":"puts","path":"./m")"},
      {mk<NotAssignable>("init", "bool", "i32", 4, "f"), "notAssignable",
       "cannot assign bool to i32", R"("context":"init","from":"bool","to":"i32")"},
      {mk<NotAssignable>("field", "bool", "i32", 4, "f"), "notAssignable",
       R"(field "f" has type bool, expected i32)",
       R"("context":"field","field":"f","from":"bool","to":"i32")"},
      {mk<NotAssignable>("cast", "bool", "i32", 4, "f"), "notAssignable", "cannot cast bool to i32",
       R"("context":"cast","from":"bool","to":"i32")"},
      {mk<CTwinDerive>("c_enum", "Color", "", "has payloads"), "cTwinDerive",
       "cannot derive c_enum from Color: has payloads",
       R"("field":"","operand":"Color","reason":"has payloads","which":"c_enum")"},
      {mk<LoopJumpOutsideLoop>("break", ""), "loopJumpOutsideLoop",
       "`break` is only allowed inside a loop", R"("label":"","stmt":"break")"},
      {mk<FrameBoundEscape>("return", "*i32", ""), "frameBoundEscape",
       "frame-bound pointer *i32 escapes via return",
       R"("context":"return","suggest":"","type":"*i32")"},
      {mk<MarkWellKnownUnknownRef>(""), "markWellKnownUnknownRef",
       "markWellKnown takes one bare reference name — :<markWellKnown(Optional)", R"("name":"")"},
      {mk<UnknownDecorator>(""), "unknownDecorator",
       R"(unknown decorator ""; the decorators are markInline, markBuiltIn, markStablePtr, and markWellKnown)",
       R"("name":"")"},
      // An empty list is the zero value and is written as null.
      {mk<NonExhaustiveMatch>(), "nonExhaustiveMatch", "non-exhaustive match; missing ",
       R"("missing":null)"},
      {mk<ParseError>("expected `}`, found \"x\""), "parseError", "expected `}`, found \"x\"",
       R"("message":"expected `}`, found \"x\"")"},
  };
  for (const auto& c : cases) expectCase(c);
}

// Uses spans other than 3..7, which shows that the numbers come from the diagnostic itself. It
// also fixes the order: op, then span, then the kind's own members.
TEST(DiagJSON, Envelope) {
  EXPECT_EQ(UndefinedName(DiagBase{Span{10, 13}}, "x").MarshalJSON().value(),
            R"({"op":"undefinedName","span":{"start":10,"end":13},"name":"x"})");
  EXPECT_EQ(UnreachableCode(DiagBase{Span{5, 9}}).MarshalJSON().value(),
            R"({"op":"unreachableCode","span":{"start":5,"end":9}})");
  // Notes, file and severity stay out of the JSON form.
  UndefinedName d(DiagBase{Span{1, 2}}.WithRelated({Note(Span{4, 5}, "here")}), "y");
  // Gives the diagnostic a file in addition to the note it already has, so the exact comparison
  // below would reveal either one leaking into the output.
  d.RetargetFile(fileA);
  EXPECT_EQ(d.MarshalJSON().value(),
            R"({"op":"undefinedName","span":{"start":1,"end":2},"name":"y"})");
}

TEST(DiagJSON, StringsUseGoDefaultEscaping) {
  // The input holds no zero byte, because building a std::string from a literal would stop there
  // and silently drop the rest of the cases.
  const std::string name =
      "<a&b>\"\\\n\r\t\b\f\x01\x1f\x7f"
      "\xc3\xa9"      // é, kept
      "\xe2\x80\xa8"  // U+2028
      "\xe2\x80\xa9"  // U+2029
      "\xef\xbf\xbd"  // a valid U+FFFD, kept as is
      "\xff"          // invalid byte
      "\xe2\x82"      // truncated sequence: one replacement per byte
      "\xed\xa0\x80"  // surrogate
      "\xc0\xaf";     // overlong
  const std::string want = R"({"op":"undefinedName","span":{"start":3,"end":7},"name":")"
                           R"(\u003ca\u0026b\u003e\"\\\n\r\t\b\f\u0001\u001f)"
                           "\x7f\xc3\xa9"
                           R"(\u2028\u2029)"
                           "\xef\xbf\xbd"
                           R"(\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd"})";
  auto got = UndefinedName(B, name).MarshalJSON();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, want);
  // The written form is valid JSON that reads back to the text with invalid bytes replaced.
  auto parsed = nlohmann::json::parse(*got);
  EXPECT_EQ(parsed["name"].get<std::string>().substr(0, 5), "<a&b>");
}

// Calls marshalDiag directly with a hand-made member object, which reaches value types and key
// orders that the table rows do not contain.
TEST(DiagJSON, MarshalDiagSortsKeysAndReportsUnsupportedValues) {
  const UnreachableCode d(DiagBase{Span{0, 0}});
  nlohmann::json keys = nlohmann::json::object();
  // Keys are added out of order on purpose. The expected order is by byte value, so capitals
  // precede small letters: Alpha, alpha, beta, delta, gamma, zeta.
  keys["zeta"] = 1;
  keys["Alpha"] = "x";
  keys["alpha"] = std::vector<std::string>{"<", ">"};
  keys["beta"] = nullptr;
  keys["gamma"] = false;
  // The largest unsigned 64-bit value. Passing it through a signed integer would make it negative,
  // and through a double would lose digits.
  keys["delta"] = std::uint64_t{18446744073709551615u};
  EXPECT_EQ(
      marshalDiag(d, keys).value(),
      R"({"op":"unreachableCode","span":{"start":0,"end":0},"Alpha":"x","alpha":["\u003c","\u003e"],)"
      R"("beta":null,"delta":18446744073709551615,"gamma":false,"zeta":1})");
  // Null and an empty object both mean that there are no members, and the output must then close
  // after the span without a comma.
  EXPECT_EQ(marshalDiag(d, nullptr).value(),
            R"({"op":"unreachableCode","span":{"start":0,"end":0}})");
  EXPECT_EQ(marshalDiag(d, nlohmann::json::object()).value(),
            R"({"op":"unreachableCode","span":{"start":0,"end":0}})");

  // What the writer cannot write is an error, never an exception or partial output.
  nlohmann::json bad = nlohmann::json::object();
  // A binary value exists in the library's data model but has no JSON counterpart, so one such
  // member makes the whole result an error.
  bad["b"] = nlohmann::json::binary({1, 2});
  EXPECT_FALSE(marshalDiag(d, bad).has_value());
  // Members need names, so an array at the top level is refused even though the number inside it
  // could be written.
  EXPECT_FALSE(marshalDiag(d, nlohmann::json::array({1})).has_value());
}

// A shift moves the diagnostic and those notes that lie in the same file and have a real span. The
// three notes cover the three outcomes: moved, skipped for having no span, and skipped for naming
// another file.
TEST(DiagBase, ShiftSpan) {
  UndefinedName d(DiagBase{Span{10, 12}}.WithRelated({
                      Note(Span{20, 25}, "same file"),
                      Note(Span{0, 0}, "no span"),
                      NoteIn(Span{30, 31}, "other file", fileB),
                  }),
                  "x");
  // With +5 the diagnostic goes from 10..12 to 15..17 and the first note from 20..25 to 25..30.
  d.ShiftSpan(5);
  EXPECT_EQ(d.DiagSpan(), (Span{15, 17}));
  // Fatal, because the lines below index into the list.
  ASSERT_EQ(d.Related().size(), 3u);
  EXPECT_EQ(d.Related()[0].Span, (Span{25, 30}));
  EXPECT_EQ(d.Related()[1].Span, (Span{0, 0}));
  // This note's offsets count within fileB, so an edit in the diagnostic's own file must not move
  // them.
  EXPECT_EQ(d.Related()[2].Span, (Span{30, 31}));
  // The offset is signed and applies to the current spans, not the original ones: 15..17 becomes
  // 0..2, and the note at 25..30 becomes 10..15.
  d.ShiftSpan(-15);
  EXPECT_EQ(d.DiagSpan(), (Span{0, 2}));
  EXPECT_EQ(d.Related()[0].Span, (Span{10, 15}));

  // A diagnostic at 0..0 does not move, nor do its notes.
  UndefinedName none(DiagBase{}.WithRelated({Note(Span{4, 6}, "note")}), "x");
  // The note has a real span and no file, so taken alone it would move to 13..15. The diagnostic's
  // own empty span is what holds it back.
  none.ShiftSpan(9);
  EXPECT_EQ(none.DiagSpan(), (Span{0, 0}));
  EXPECT_EQ(none.Related()[0].Span, (Span{4, 6}));
}

// Two setters with different rules: setDiagFile only fills in a missing file, while RetargetFile
// replaces whatever is there. The order of calls below matters, since each check depends on the
// file left by the previous step.
TEST(DiagBase, FileAssignment) {
  UndefinedName d(B, "x");
  // The calls go through the base reference, so the test covers the interface that code handling
  // diagnostics of unknown kind would use.
  Diagnostic& di = d;
  EXPECT_EQ(di.DiagFile(), nullptr);
  di.setDiagFile(fileA);
  EXPECT_EQ(di.DiagFile(), fileA);
  // The file is already set, so this call has no effect and fileA stays.
  di.setDiagFile(fileB);
  EXPECT_EQ(di.DiagFile(), fileA);
  di.RetargetFile(fileB);
  EXPECT_EQ(di.DiagFile(), fileB);
  // A file set by RetargetFile counts as set, so it too is kept.
  di.setDiagFile(fileA);
  EXPECT_EQ(di.DiagFile(), fileB);

  // A file set by the creator wins over setDiagFile.
  DiagBase withFile{Span{1, 2}};
  // Set on the base before the diagnostic is built, which shows that the constructor carries the
  // file over.
  withFile.file = fileB;
  UndefinedName created(withFile, "y");
  created.setDiagFile(fileA);
  EXPECT_EQ(created.DiagFile(), fileB);
}

// WithRelated leaves its object untouched and returns a base with the new notes after the old
// ones. A caller that ignores the return value therefore loses the notes.
TEST(DiagBase, WithRelatedAppendsToACopy) {
  const DiagBase first = DiagBase{Span{1, 2}}.WithRelated({Note(Span{3, 4}, "a")});
  const DiagBase second =
      first.WithRelated({NoteIn(Span{5, 6}, "b", fileA), Note(Span{7, 8}, "c")});
  // The first base still has one note after the second was derived from it. Both size checks are
  // fatal because the indexing below relies on them.
  ASSERT_EQ(first.related.size(), 1u);
  ASSERT_EQ(second.related.size(), 3u);
  EXPECT_EQ(second.Span, (Span{1, 2}));
  EXPECT_EQ(second.related[0].Message, "a");
  EXPECT_EQ(second.related[1].Message, "b");
  EXPECT_EQ(second.related[1].File, fileA);
  EXPECT_EQ(second.related[2].Message, "c");
  // Note leaves the file null and NoteIn sets it; ShiftSpan relies on this difference to decide
  // which notes to move.
  EXPECT_EQ(second.related[2].File, nullptr);

  // Earlier calls pass a braced list; this one passes a named vector, so both ways of calling have
  // to keep compiling.
  const std::vector<RelatedLocation> more = {Note(Span{9, 10}, "d")};
  EXPECT_EQ(second.WithRelated(more).related.back().Message, "d");
}

TEST(DiagBase, SeverityText) {
  EXPECT_EQ(String(SeverityError), "error");
  EXPECT_EQ(String(SeverityWarning), "warning");
  EXPECT_EQ(String(SeverityInfo), "info");
  EXPECT_EQ(String(SeverityHint), "hint");
  // Values with no name fall back to "error". One lies above the named severities and one is
  // negative, so a lookup that checked only the upper bound would fail.
  EXPECT_EQ(String(static_cast<Severity>(7)), "error");
  EXPECT_EQ(String(static_cast<Severity>(-1)), "error");
}

// Changes the original after cloning and then checks that the clone kept its state, which covers
// both the shared base data and the kind's own fields.
TEST(DiagBase, CloneIsIndependent) {
  NonExhaustiveMatch d(DiagBase{Span{2, 4}}.WithRelated({Note(Span{6, 8}, "enum defined here")}),
                       {"A"});
  d.RetargetFile(fileA);
  // The caller owns the clone. The file is set before this point so that the clone has one to
  // carry over.
  std::unique_ptr<Diagnostic> c = d.Clone();
  // Together with the shift below, this turns the original into "missing A, B" at 12..14 with its
  // note at 16..18. Storage shared between the two objects would show up as those values in the
  // clone.
  d.Missing.push_back("B");
  d.ShiftSpan(10);
  // Confirms that the clone keeps its concrete type: a clone made as some other kind would give
  // null here.
  auto* copy = dynamic_cast<NonExhaustiveMatch*>(c.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Missing, std::vector<std::string>{"A"});
  EXPECT_EQ(c->DiagSpan(), (Span{2, 4}));
  EXPECT_EQ(c->Related()[0].Span, (Span{6, 8}));
  EXPECT_EQ(c->DiagFile(), fileA);
  // The message is built from the clone's own list, so it names A alone.
  EXPECT_EQ(c->Message(), "non-exhaustive match; missing A");
}

}  // namespace
}  // namespace osk::transform
