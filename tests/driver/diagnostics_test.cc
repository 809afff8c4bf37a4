// Diagnostic resolution: attribution to files, positions, the one-per-position rule, the order,
// and the empty view of what cannot be attributed.
#include "driver/diagnostics.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/fs.h"
#include "parser/parser.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"

namespace osk::driver {
namespace {

using transform::DiagBase;
using transform::Diagnostic;

// A context of files given as (key path, text); the first is the entry.
class Program {
 public:
  // The order of the list fixes the indexes that file() takes. Each file's path and text are keyed
  // by its File pointer, and an empty path is accepted, which the last test relies on.
  explicit Program(std::vector<std::pair<std::string, std::string>> files) {
    for (auto& [path, text] : files) {
      parsed_.push_back(parser::Parse(text));
      ast::File* f = parsed_.back().File;
      if (ctx_ == nullptr) {
        // The file system is empty, so a source text can reach the resolver only through Sources.
        ctx_ = transform::NewContext(f, std::make_shared<MapFS>());
      } else {
        ctx_->Files.push_back(f);
      }
      ctx_->FilePaths[f] = path;
      ctx_->Sources[f] = text;
    }
  }
  transform::Context* ctx() const { return ctx_.get(); }
  const ast::File* file(std::size_t i) const { return ctx_->Files[i]; }

  // A diagnostic of file i (or of none) over [start, end), with notes.
  const Diagnostic* diag(const ast::File* f, std::int64_t start, std::int64_t end, std::string name,
                         std::vector<transform::RelatedLocation> notes = {}) {
    // The span holds byte offsets into the text of f; a null f leaves the diagnostic without a
    // file.
    DiagBase base{token::Span{start, end}};
    base.file = f;
    base.related = std::move(notes);
    // Each diagnostic has its own allocation, so pointers returned earlier stay valid when owned_
    // grows. They last as long as this Program.
    owned_.push_back(std::make_unique<transform::UndefinedName>(std::move(base), std::move(name)));
    return owned_.back().get();
  }

 private:
  // The context refers to the File nodes by pointer. Members are destroyed in reverse order, so
  // these results outlive ctx_.
  std::vector<parser::Result> parsed_;
  std::shared_ptr<transform::Context> ctx_;
  std::vector<std::unique_ptr<Diagnostic>> owned_;
};

// Lines and columns count from 1 and the end is exclusive: the span 8 to 9 on the first line
// prints as 1:9-1:10.
std::string pos(const Range& r) {
  return Sprintf("%d:%d-%d:%d", {r.Start.Line, r.Start.Col, r.End.Line, r.End.Col});
}

// Each record as "path line:col-line:col op: message", each note as "  = message @ path range".
std::vector<std::string> render(const std::vector<ResolvedDiag>& ds) {
  std::vector<std::string> out;
  for (const ResolvedDiag& d : ds) {
    // With an empty path the line starts with the space, as the expectations for unattributed
    // diagnostics show.
    out.push_back(d.Path + " " + pos(d.Range) + " " + d.Op + ": " + d.Message);
    for (const ResolvedRelated& n : d.Related)
      out.push_back("  = " + n.Message + " @ " + n.Path + " " + pos(n.Range));
  }
  return out;
}

using Lines = std::vector<std::string>;
using Files = std::vector<std::pair<std::string, std::string>>;

// The same syntax error is handed over twice, as the parser's own diagnostic and as a ParseError
// among the program's. The expected list has it once, after "a", because column 1 sorts before
// column 9.
TEST(ResolveDiags, EntrySyntaxErrorsAppearOnceFromTheParser) {
  Program p(Files{{"main.osk", "con x = )\n"}});
  const std::vector<parser::Diagnostic> parse = {{token::Span{8, 9}, "expected expression"}};
  DiagBase base{token::Span{8, 9}};
  // The file has to be set before base is moved into the ParseError below.
  base.file = p.file(0);
  transform::ParseError copy(std::move(base), "expected expression");
  const std::vector<const Diagnostic*> diags = {&copy, p.diag(nullptr, 0, 3, "a")};
  EXPECT_EQ(render(ResolveDiags(p.ctx(), parse, diags)),
            (Lines{"main.osk 1:1-1:4 undefinedName: undefined name \"a\"",
                   "main.osk 1:9-1:10 parseError: expected expression"}));
}

// The first line takes 10 bytes with its newline, so offset 10 is 2:1 and offset 14 is 2:5. Only
// the start decides what counts as the same position: "second" is dropped although it ends at 19
// and not at 13.
TEST(ResolveDiags, OnePerPositionTheEarlierWins) {
  Program p(Files{{"main.osk", "con x = 1\ncon y = 2\n"}});
  const std::vector<const Diagnostic*> diags = {
      p.diag(p.file(0), 10, 13, "first"),
      p.diag(p.file(0), 10, 19, "second"),  // same start, other end and message
      p.diag(p.file(0), 14, 15, "third"),
  };
  EXPECT_EQ(render(ResolveDiags(p.ctx(), {}, diags)),
            (Lines{"main.osk 2:1-2:4 undefinedName: undefined name \"first\"",
                   "main.osk 2:5-2:6 undefinedName: undefined name \"third\""}));
}

TEST(ResolveDiags, SortedByPathThenPosition) {
  Program p(Files{{"main.osk", "a\nb\nc\n"}, {"lib/b.osk", "xx\nyy\n"}, {"lib/a.osk", "q\n"}});
  const std::vector<const Diagnostic*> diags = {
      p.diag(p.file(0), 4, 5, "m3"), p.diag(p.file(1), 3, 4, "b2"), p.diag(p.file(0), 0, 1, "m1"),
      p.diag(p.file(2), 0, 1, "a1"), p.diag(p.file(1), 1, 2, "b1"), p.diag(p.file(0), 2, 3, "m2"),
  };
  Lines got;
  for (const ResolvedDiag& d : ResolveDiags(p.ctx(), {}, diags))
    got.push_back(d.Path + " " + pos(d.Range) + " " + d.Message);
  EXPECT_EQ(
      got,
      (Lines{"lib/a.osk 1:1-1:2 undefined name \"a1\"", "lib/b.osk 1:2-1:3 undefined name \"b1\"",
             "lib/b.osk 2:1-2:2 undefined name \"b2\"", "main.osk 1:1-1:2 undefined name \"m1\"",
             "main.osk 2:1-2:2 undefined name \"m2\"", "main.osk 3:1-3:2 undefined name \"m3\""}));
}

// The first note names its own file, so offset 13 is counted in b.osk, where two empty lines put
// it at 3:12. The second names none and is counted in main.osk, the file of the diagnostic.
TEST(ResolveDiags, NotesResolveInTheirOwnFileOrTheDiagnostics) {
  Program p(Files{{"main.osk", "import x\ncon y = x\n"}, {"b.osk", "\n\nexport con x = 1\n"}});
  const std::vector<const Diagnostic*> diags = {
      p.diag(p.file(0), 17, 18, "x",
             {transform::NoteIn(token::Span{13, 14}, "declared here", p.file(1)),
              transform::Note(token::Span{0, 6}, "imported here")})};
  const std::vector<ResolvedDiag> got = ResolveDiags(p.ctx(), {}, diags);
  EXPECT_EQ(render(got),
            (Lines{"main.osk 2:9-2:10 undefinedName: undefined name \"x\"",
                   "  = declared here @ b.osk 3:12-3:13", "  = imported here @ main.osk 1:1-1:7"}));
  // This has to stop the test on failure, since the lines below index got[0].
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Src(), "import x\ncon y = x\n");
  EXPECT_EQ(got[0].Related[0].Src(), "\n\nexport con x = 1\n");
  EXPECT_EQ(got[0].Related[1].LineMap, got[0].LineMap);  // one view per file
}

TEST(ResolveDiags, UnattributedDiagnostics) {
  // One file: the entry's.
  Program one(Files{{"main.osk", "con x = 1\ncon y = 2\n"}});
  // Offset 10 becomes 2:1, so the entry's text is used for the position and not just its path.
  EXPECT_EQ(render(ResolveDiags(one.ctx(), {}, std::vector{one.diag(nullptr, 10, 13, "a")})),
            Lines{"main.osk 2:1-2:4 undefinedName: undefined name \"a\""});

  // Several files: the empty path at 1:1, one position for all of them, before every path; a
  // note without a file takes the empty view too.
  Program many(Files{{"main.osk", "con x = 1\n"}, {"b.osk", "con z = 1\n"}});
  // The diagnostic of b.osk is listed first but expected last, because the empty path sorts before
  // it. Offsets 4 and 0 both collapse to 1:1, which makes "second" a duplicate of "first".
  const std::vector<const Diagnostic*> diags = {
      many.diag(many.file(1), 0, 3, "b"),
      many.diag(nullptr, 4, 5, "first", {transform::Note(token::Span{4, 9}, "note")}),
      many.diag(nullptr, 0, 0, "second"),
  };
  EXPECT_EQ(render(ResolveDiags(many.ctx(), {}, diags)),
            (Lines{" 1:1-1:1 undefinedName: undefined name \"first\"", "  = note @  1:1-1:1",
                   "b.osk 1:1-1:4 undefinedName: undefined name \"b\""}));

  // No context at all: everything at the empty path's 1:1, and only the first survives.
  Program none(Files{{"main.osk", ""}});
  // The parser's diagnostics are taken before the others, so "bad" wins the shared position over
  // "a", whatever their offsets.
  const std::vector<parser::Diagnostic> parse = {{token::Span{3, 4}, "bad"}};
  EXPECT_EQ(render(ResolveDiags(nullptr, parse, std::vector{none.diag(nullptr, 7, 9, "a")})),
            Lines{" 1:1-1:1 parseError: bad"});
}

TEST(ResolveDiags, FileWithoutKeyPathTakesTheEntrysPathButKeepsItsText) {
  // The position shows which text was used: offset 10 is 3:9 after the two empty lines of the
  // second file, while the entry's text has no third line with content.
  Program p(Files{{"main.osk", "con x = 1\n"}, {"", "\n\ncon q = r\n"}});
  EXPECT_EQ(render(ResolveDiags(p.ctx(), {}, std::vector{p.diag(p.file(1), 10, 11, "r")})),
            Lines{"main.osk 3:9-3:10 undefinedName: undefined name \"r\""});
}

}  // namespace
}  // namespace osk::driver
