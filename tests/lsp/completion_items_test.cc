// The items each completion position offers, rendered as text, over whole and half-typed code.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/completion.h"
#include "lsp/completion_impl.h"
#include "lsp/feature_fixture.h"
#include "lsp/positions.h"

namespace osk::lsp {
namespace {

using lsptest::Open;
using lsptest::Program;

// One item as label[kind], then the fields that are set: "detail", =insert (with "~" for a
// snippet), #sort, ?filter, ! for the suggest command, and the documentation after "//".
std::string render(const CompletionItem& it) {
  std::string s = it.Label + "[" + std::to_string(it.Kind) + "]";
  if (!it.Detail.empty()) s += " \"" + it.Detail + "\"";
  if (!it.InsertText.empty()) {
    s += " =" + std::string(it.InsertTextFormat == 2 ? "~" : "");
    for (char ch : it.InsertText) s += ch == '\n' ? "\\n" : ch == '\t' ? "\\t" : std::string(1, ch);
  }
  if (!it.SortText.empty()) s += " #" + it.SortText;
  if (!it.FilterText.empty()) s += " ?" + it.FilterText;
  if (it.Command) s += " !";
  if (!it.Documentation.empty()) s += " //" + it.Documentation;
  return s;
}

// The names the prelude makes visible everywhere, which most lists hold and the tests leave out.
const std::set<std::string>& ambient() {
  static const std::set<std::string> names = [] {
    std::set<std::string> out;
    Program p = Open("fn probe() {\n  @|\n}\n");
    Completer c(p.c->Ctx(), p.c->Eng(), p.c->FileForURI(p.CursorURI()), p.CursorText());
    for (const CompletionItem& it : c.expressionItems(p.cursor)) {
      if (it.Kind != KindKeyword && it.Label != "probe") out.insert(it.Label);
    }
    for (const CompletionItem& it : c.typeItems(p.cursor)) {
      if (it.Kind != KindKeyword && it.Label != "probe") out.insert(it.Label);
    }
    return out;
  }();
  return names;
}

// What a rendered list leaves out unless asked: the ambient names, and the keywords (the items
// of kind keyword without a detail; postfix items have one).
// PostfixOnly keeps the items that carry a filter text alone.
enum Keep { KeepSymbols = 0, KeepKeywords = 1, KeepAmbient = 2, PostfixOnly = 4 };

// The completion list at the cursor, one rendered item a line.
std::string completeAt(std::string_view fixture, int keep = KeepSymbols) {
  Program p = Open(fixture);
  if (p.c == nullptr) return "no program";
  const Position at = p.CursorPosition();
  const auto list = CompletionAt(*p.c, p.CursorURI(), p.docs, at.Line, at.Character);
  if (!list) return "null";
  std::string out;
  for (const CompletionItem& it : list->Items) {
    if ((keep & PostfixOnly) && it.FilterText.empty()) continue;
    if (!(keep & KeepAmbient) && ambient().contains(it.Label) && it.Kind != KindKeyword) continue;
    if (!(keep & KeepKeywords) && it.Kind == KindKeyword && it.Detail.empty()) continue;
    out += render(it) + "\n";
  }
  return out;
}

struct Row {
  std::string fixture;
  std::string want;
  int keep = KeepSymbols;
};

void checkRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    const std::string got = completeAt(r.fixture, r.keep);
    EXPECT_EQ(got, r.want) << r.fixture;
  }
}

constexpr std::string_view kShapes = R"~(enum Color {
  Red,
  Custom(i32, bool),
}
fn (c: Color) brightness() i32 {
  return 1
}
struct Point {
  pub x: i32,
  pub y: i32,
  pub label: [*con]u8 = "p",
  pub z: i32,
}
/// The distance from the origin.
fn (p: Point) norm() i32 {
  return p.x
}
fn (p: Point) scale(by: i32) Point {
  return p
}
fn (a: Point) @add(b: Point) Point {
  return a
}
fn (a: Point) @eq(b: Point) bool {
  return true
}
struct Row {
  pub a: i32,
}
fn (r: Row) @index(i: i32) i32 {
  return r.a
}
fn (r: Row) @slice(s: Range) [*con]i32 {
  return "x"
}
/// Makes a point.
fn origin() Point {
  return Point{ x: 0, y: 0, z: 0 }
}
fn shift(p: Point, dx: i32) Point {
  return p
}
)~";

std::string shapes(std::string_view body) { return std::string(kShapes) + std::string(body); }

TEST(CompletionItems, Expressions) {
  checkRows({
      // Everything an empty function sees: the prelude's constructors, the keywords.
      {"fn f() {\n  con a = @|\n}\n",
       R"~(Optional[3] "Optional(known T: type) type" =~Optional($1) !
Result[3] "Result(known E: type, known T: type) type" =~Result($1) !
a[6]
alignof[14] =~alignof($1) !
f[3] "f()" =f()
false[14]
if[14] =~if $1 {\n\t$0\n} !
known[14] =~known($1) !
sizeof[14] =~sizeof($1) !
switch[14] =~switch $1 {\n\t$0\n} !
true[14]
try[14] =try  !
typeof[14] =~typeof($1) !
)~",
       KeepKeywords | KeepAmbient},
      // An expected enum: its variants first (sort "0_"), the one with a payload inserting a
      // snippet; symbols of the expected type "0_", the others "1_". A function with parameters
      // inserts name($1) and reopens completion, one without inserts name(); documentation
      // comes from the declaration.
      {shapes("fn main() !u8 {\n  con fav = Color.Red\n  con n = 3\n  con c: Color = @|\n  "
              "return Ok(0)\n}\n"),
       R"~(Color[13] "Color" #0_Color
Custom[20] "Color" =~Custom($1) #0_Custom !
Point[22] "Point" #1_Point
Red[20] "Color" #0_Red
Row[22] "Row" #1_Row
brightness[3] "brightness() i32" #1_brightness
c[6] "Color" #0_c
fav[6] "Color" #0_fav
main[3] "main() !u8" =main() #1_main
n[6] "i32" #1_n
norm[3] "norm() i32" #1_norm //The distance from the origin.
origin[3] "origin() Point" =origin() #1_origin //Makes a point.
scale[3] "scale(by: i32) Point" #1_scale
shift[3] "shift(p: Point, dx: i32) Point" =~shift($1) #1_shift !
)~"},
  });
}

TEST(CompletionItems, Members) {
  const std::string point = R"~(label[5] "[*con]u8"
norm[2] "norm() i32" =norm()
scale[2] "scale(by: i32) Point" =~scale($1) !
x[5] "i32"
y[5] "i32"
z[5] "i32"
)~";
  checkRows({
      // Behind a struct value: its fields and its methods with their signatures; operator
      // methods never.
      {shapes("fn main() !u8 {\n  con q = origin()\n  con n = q.@|\n  return Ok(0)\n}\n"), point},
      // Half-typed: a name begun after the dot, nothing after it on the line.
      {shapes("fn main() !u8 {\n  con q = origin()\n  q.n@|\n  return Ok(0)\n}\n"), point},
      // Behind a pointer to the struct: the same.
      {shapes("fn f(q: *con Point) i32 {\n  return q.@|\n}\n"), point},
      // Behind the name of an enum type: its variants (a payload shown as its types) and its
      // methods.
      {shapes("fn main() !u8 {\n  con c = Color.@|\n  return Ok(0)\n}\n"),
       R"~(Custom[20] "(i32, bool)" =~Custom($1) !
Red[20]
brightness[2] "brightness() i32" =brightness()
)~"},
      // No receiver type: an empty list.
      {shapes("fn main() !u8 {\n  con c = 5.@|\n  return Ok(0)\n}\n"), ""},
  });
}

TEST(CompletionItems, StructLiteralFields) {
  checkRows({
      // The fields not written yet; a default is shown.
      {shapes("fn main() !u8 {\n  con q = Point{ x: 1, y: 2, @| }\n  return Ok(0)\n}\n"),
       R"~(label[5] "[*con]u8 (has default)" =label:  !
z[5] "i32" =z:  !
)~"},
      {shapes("fn main() !u8 {\n  con q = Point{ @| }\n  return Ok(0)\n}\n"),
       R"~(label[5] "[*con]u8 (has default)" =label:  !
x[5] "i32" =x:  !
y[5] "i32" =y:  !
z[5] "i32" =z:  !
)~"},
  });
}

TEST(CompletionItems, PostfixAfterACompleteValue) {
  checkRows({
      // An integer: its thirteen operators, each inserting the name, the operator and spaces
      // (sorted with the other items).
      {shapes("fn f(count: i32) i32 {\n  return count@|\n}\n"),
       R"~(%[14] "operator" =count %  ?count !
&[14] "operator" =count &  ?count !
*[14] "operator" =count *  ?count !
+[14] "operator" =count +  ?count !
-[14] "operator" =count -  ?count !
/[14] "operator" =count /  ?count !
<[14] "operator" =count <  ?count !
<<[14] "operator" =count <<  ?count !
<=[14] "operator" =count <=  ?count !
==[14] "operator" =count ==  ?count !
>>[14] "operator" =count >>  ?count !
^[14] "operator" =count ^  ?count !
|[14] "operator" =count |  ?count !
)~",
       PostfixOnly},
      {shapes("fn f(ok: bool) bool {\n  return ok@|\n}\n"), "==[14] \"operator\" =ok ==  ?ok !\n",
       PostfixOnly},
      // A struct value: member access and the operators of its operator methods.
      {shapes("fn f(p: Point) Point {\n  return p@|\n}\n"), R"~(+[14] "add" =p +  ?p !
.[14] "member access" =p. ?p !
==[14] "eq" =p ==  ?p !
)~",
       PostfixOnly},
      // @index and @slice make one "[]" item.
      {shapes("fn f(r: Row) i32 {\n  return r@|\n}\n"), R"~(.[14] "member access" =r. ?r !
[][14] "index" =~r[$0] ?r !
)~",
       PostfixOnly},
      // Not right after a value: none.
      {shapes("fn f(count: i32) i32 {\n  return count @|\n}\n"), "", PostfixOnly},
  });
}

TEST(CompletionItems, OperandsRankTheLeftOperandsType) {
  checkRows({
      {shapes("fn f(a: i32, b: i32, ok: bool) i32 {\n  return a + @|\n}\n"),
       R"~(Color[13] "Color" #1_Color
Point[22] "Point" #1_Point
Row[22] "Row" #1_Row
a[6] #0_a
alignof[14] =~alignof($1) #1_alignof !
b[6] #0_b
brightness[3] "brightness() i32" #1_brightness
f[3] "f(a: i32, b: i32, ok: bool) i32" =~f($1) #1_f !
false[14] #1_false
if[14] =~if $1 {\n\t$0\n} #1_if !
known[14] =~known($1) #1_known !
norm[3] "norm() i32" #1_norm //The distance from the origin.
ok[6] #1_ok
origin[3] "origin() Point" =origin() #1_origin //Makes a point.
scale[3] "scale(by: i32) Point" #1_scale
shift[3] "shift(p: Point, dx: i32) Point" =~shift($1) #1_shift !
sizeof[14] =~sizeof($1) #1_sizeof !
switch[14] =~switch $1 {\n\t$0\n} #1_switch !
true[14] #1_true
try[14] =try  #1_try !
typeof[14] =~typeof($1) #1_typeof !
)~",
       KeepKeywords},
  });
}

TEST(CompletionItems, TypesStatementsAndTopLevel) {
  checkRows({
      // Types: type declarations, compile-time parameters, and the type keywords.
      {shapes("fn f(known T: type, a: @|) i32 {\n  return 1\n}\n"),
       R"~(Color[13] "Color"
Point[22] "Point"
Row[22] "Row"
T[6]
brightness[3] "fn() i32"
enum[14] =~enum { $0 }
f[3]
fn[14] =~fn($1) $0
interface[14] =~interface { $0 }
norm[3] "fn() i32"
origin[3] "fn() Point"
scale[3] "fn(i32) Point"
shift[3] "fn(Point, i32) Point"
struct[14] =~struct { $0 }
)~",
       KeepKeywords},
      // A statement start: the expression items and the statement keywords.
      {"fn f(a: i32) i32 {\n  @|\n  return 1\n}\n", R"~(a[6]
alignof[14] =~alignof($1) !
break[14]
con[14] =con  !
continue[14]
defer[14] =defer  !
enum[14] =~enum $1 {\n\t$0\n}
f[3] "f(a: i32) i32" =~f($1) !
false[14]
fn[14] =~fn $1($2) $3 {\n\t$0\n} !
for[14] =~for $1 {\n\t$0\n} !
if[14] =~if $1 {\n\t$0\n} !
interface[14] =~interface $1 {\n\t$0\n}
known[14] =~known($1) !
mut[14] =mut  !
panic[14] =~panic($1) !
return[14] =return  !
sizeof[14] =~sizeof($1) !
struct[14] =~struct $1 {\n\t$0\n}
switch[14] =~switch $1 {\n\t$0\n} !
true[14]
try[14] =try  !
type[14] =type  !
typeof[14] =~typeof($1) !
)~",
       KeepKeywords},
      // The start of an empty document: the top-level keywords.
      {"@|", R"~(con[14] =con  !
enum[14] =~enum $1 {\n\t$0\n}
export[14] =export  !
fn[14] =~fn $1($2) $3 {\n\t$0\n} !
import[14] =~import { $2 } from "$1" !
interface[14] =~interface $1 {\n\t$0\n}
mut[14] =mut  !
pub[14] =pub  !
struct[14] =~struct $1 {\n\t$0\n}
type[14] =type  !
)~",
       KeepKeywords},
      // After an unclosed quote: nothing.
      {"fn main() !u8 {\n  con s = \"ab@|\n  return Ok(0)\n}\n", "", KeepKeywords | KeepAmbient},
  });
}

TEST(CompletionItems, Imports) {
  const std::string lib = R"~(
// --- lib.osk
export fn (a: Thing) @add(b: Thing) Thing {
  return a
}
export struct Thing {
  pub v: i32,
}
export fn make() Thing {
  return Thing{ v: 1 }
}
con hidden = 1
export { hidden }
// --- other.osk
fn helper() i32 {
  return 1
}
)~";
  checkRows({
      // Names: what the file exports, less what the import names already and the operator
      // methods; a name exported by a list alone is a variable.
      {"import { make, @| } from \"./lib\"\n" + lib, "Thing[22]\nhidden[6]\n"},
      // An import that did not load offers nothing.
      {"import { @| } from \"./nowhere\"\n" + lib, ""},
      // Paths: the standard packages once each, then the open siblings (never the document
      // itself), filtered without "@" and "./".
      {"import { make } from \"@|\"\n" + lib, R"~(./lib[9] #2_./lib ?lib
./other[9] #2_./other ?other
@c[9] #0_@c ?c
@core[9] #0_@core ?core
@fmt[9] #0_@fmt ?fmt
@io[9] #0_@io ?io
)~"},
  });
}

TEST(CompletionItems, HalfTypedCode) {
  checkRows({
      // A call left open: the argument's type is still expected.
      {shapes("fn main() !u8 {\n  con n = 2\n  con q = origin()\n  con s = shift(q, @|\n  "
              "return Ok(0)\n}\n"),
       R"~(Color[13] "Color" #1_Color
Point[22] "Point" #1_Point
Row[22] "Row" #1_Row
brightness[3] "brightness() i32" #1_brightness
main[3] "main() !u8" =main() #1_main
n[6] "i32" #0_n
norm[3] "norm() i32" #1_norm //The distance from the origin.
origin[3] "origin() Point" =origin() #1_origin //Makes a point.
q[6] "Point" #1_q
s[6] "Point" #1_s
scale[3] "scale(by: i32) Point" #1_scale
shift[3] "shift(p: Point, dx: i32) Point" =~shift($1) #1_shift !
)~"},
      // The text ends in the middle of a declaration.
      {shapes("fn main() !u8 {\n  con c: Color = @|"), R"~(Color[13] "Color" #0_Color
Custom[20] "Color" =~Custom($1) #0_Custom !
Point[22] "Point" #1_Point
Red[20] "Color" #0_Red
Row[22] "Row" #1_Row
brightness[3] "brightness() i32" #1_brightness
main[3] "main() !u8" =main() #1_main
norm[3] "norm() i32" #1_norm //The distance from the origin.
origin[3] "origin() Point" =origin() #1_origin //Makes a point.
scale[3] "scale(by: i32) Point" #1_scale
shift[3] "shift(p: Point, dx: i32) Point" =~shift($1) #1_shift !
)~"},
      // A member begun on a line that more code follows.
      {shapes("fn main() !u8 {\n  con q = origin()\n  q.sc@|\n  con z = 1\n  return Ok(0)\n}\n"),
       R"~(label[5] "[*con]u8"
norm[2] "norm() i32" =norm()
scale[2] "scale(by: i32) Point" =~scale($1) !
x[5] "i32"
y[5] "i32"
z[5] "i32"
)~"},
      // A struct literal left open.
      {shapes("fn main() !u8 {\n  con q = Point{ x: 1, @|\n  return Ok(0)\n}\n"),
       R"~(label[5] "[*con]u8 (has default)" =label:  !
y[5] "i32" =y:  !
z[5] "i32" =z:  !
)~"},
  });
}

TEST(CompletionItems, DependenciesOfTheManifestSortAfterTheOtherPackages) {
  checkRows({
      {"import { x } from \"@|\"\n// --- package.oskpac\nname: app\nversion: 0.0.1\n"
       "deps:\n  io: 0.0.1\n",
       R"~(@c[9] #0_@c ?c
@core[9] #0_@core ?core
@fmt[9] #0_@fmt ?fmt
@io[9] #1_@io ?io
)~"},
  });
}

TEST(CompletionItems, InsideATemplateHole) {
  // The quote count alone decides: a hole of a template literal is inside the string.
  checkRows({
      {"import { Writer } from \"@io\"\nimport { Template } from \"@fmt\"\n"
       "fn show(count: i32) Template {\n  con t = $\"n is ${co@|unt}!\"\n  return t\n}\n",
       "", KeepKeywords | KeepAmbient},
  });
}

TEST(CompletionItems, KeywordItems) {
  std::string out;
  for (std::string_view kw : {"fn", "if", "panic", "import", "sizeof", "enum", "return", "break"})
    out += render(keywordItem(kw)) + "\n";
  EXPECT_EQ(out, R"~(fn[14] =~fn $1($2) $3 {\n\t$0\n} !
if[14] =~if $1 {\n\t$0\n} !
panic[14] =~panic($1) !
import[14] =~import { $2 } from "$1" !
sizeof[14] =~sizeof($1) !
enum[14] =~enum $1 {\n\t$0\n}
return[14] =return  !
break[14]
)~");
}

TEST(CompletionItems, DedupKeepsTheFirstOfALabelAndKind) {
  std::vector<CompletionItem> items = {
      {.Label = "b", .Kind = 6, .Detail = "first"},
      {.Label = "a", .Kind = 14},
      {.Label = "b", .Kind = 6, .Detail = "second"},
      {.Label = "b", .Kind = 3},
  };
  std::string out;
  for (const CompletionItem& it : dedupSorted(items)) out += render(it) + "\n";
  EXPECT_EQ(out, "a[14]\nb[3]\nb[6] \"first\"\n");
}

}  // namespace
}  // namespace osk::lsp
