// The harness itself: fixtures build the project they describe, and every marker form renders
// back to the text that produced it.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/harness.h"
#include "transform/context.h"

namespace osk::testsupport {
namespace {

// Goes through Compile instead of CheckFixture because it needs the context itself as well as the
// rendered text. The first .osk section, src/main.osk, becomes the entry.
TEST(Harness, ProjectFilesManifestAndStores) {
  Outcome o = Compile(R"(// --- src/main.osk
import { x } from "./util"
import { j } from "json"
// --- src/util.osk
export con x = 1
// --- package.oskpac
name: app
deps:
  json: "1.0.0"
// --- dep:json-1.0.0/package.osk
export con j = 2
)",
                      "imports");
  // Stops the test here on a null context, since the lines below dereference it.
  ASSERT_NE(o.ctx, nullptr);
  EXPECT_EQ(o.ctx->Root, ".");
  // The expected order is the entry, then the prelude, then the two imports in the order the entry
  // names them. Store files are keyed as name:version:path.
  EXPECT_EQ(KeyPaths(*o.ctx), (std::vector<std::string>{"src/main.osk", "core:0.0.1:prelude.osk",
                                                        "src/util.osk", "json:1.0.0:package.osk"}));
  EXPECT_EQ(o.rendered, o.text);
}

// Every marker form: aligned caret, spelled-out span (first columns, empty, past the line),
// related notes, unplaced diagnostics and the run's error.
TEST(Harness, MarkerFormsRoundTrip) {
  CheckFixture(R"(import { a, nope } from "./lib"
//          ^~~~ unknownImportMember: "./lib" has no exported member "nope"
//          = import path @ main.osk:1:25+7
import { b } from "./broken"
con = 1
//  ^ parseError: expected Ident, got Assign
)
//@1+1 parseError: unexpected RParen at top level
// --- lib.osk
export con a = 1
// --- broken.osk
export con b = )
//             ^ importedFileParseError: parse error in imported file "./broken": expected expression, got RParen
//             = imported here @ main.osk:2:19+10
)",
               "imports");
}

TEST(Harness, UnplacedDiagnosticAndError) {
  // With stdlib: fixture the store holds just the std: section, so @core has no prelude.osk. The
  // diagnostic belongs to no file, which gives the loc "-".
  CheckFixture(R"(con x = 1
//! - malformedPackage: malformed package "@core" (@core@0.0.1): missing prelude.osk: open prelude.osk: file does not exist
// --- options
stdlib: fixture
// --- std:@core-0.0.1/package.osk
export con y = 1
)",
               "imports");
  // The unclosed [ makes the manifest unreadable, so the pass itself fails and the error carries
  // its name as a prefix.
  CheckFixture(R"(con x = 1
// --- package.oskpac
name: [
// --- error
imports: parse manifest package.oskpac: yaml: line 2: did not find expected node content
)",
               "imports");
}

TEST(Harness, DumpSectionsShowTheTree) {
  // The dump section is both the request and the expectation, and nospans keeps byte offsets out
  // of the compared tree.
  CheckFixture(R"(import { a } from "./lib"
// --- lib.osk
export con a = 1
// --- dump lib.osk nospans
File
  Decls[0]: ValueDecl Exported=true Kind=DeclCon Name="a"
    Value: IntLit Value="1"
)",
               "imports");
}

TEST(Harness, RewritesFixtureFilesOnRequest) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("osk-harness-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "case.osk";
  {
    // The inner scope closes the stream, so the text is on disk before the fixture is read.
    std::ofstream out(file);
    // The marker is wrong on purpose: only a rewrite, not a comparison, can get past it.
    out << "import { nope } from \"./lib\"\n//@1+1 wrong: expectation\n// --- lib.osk\nexport con a = 1\n";
  }
  ::setenv("OSK_UPDATE_FIXTURES", "1", 1);
  CheckFixtureFile(file.string(), "imports");
  ::unsetenv("OSK_UPDATE_FIXTURES");
  std::ifstream in(file);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), R"(import { nope } from "./lib"
//       ^~~~ unknownImportMember: "./lib" has no exported member "nope"
//       = import path @ main.osk:1:22+7
// --- lib.osk
export con a = 1
)");
  // With the variable unset the same call compares, so the rewritten file has to pass as a fixture
  // in its own right.
  CheckFixtureFile(file.string(), "imports");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace osk::testsupport
