#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ast/tree.h"
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "tree_builder.h"

namespace osk::transform {
namespace {

using osk::testing::FatalMessage;

class FilesTest : public ::testing::Test {
 public:
  testing::TreeBuilder tb;
  ast::File* entry = tb.file();
  std::shared_ptr<Context> ctx = NewContext(entry, nullptr);

  static std::unique_ptr<Diagnostic> undefined(std::string name, const ast::File* file = nullptr) {
    auto d = std::make_unique<UndefinedName>(DiagBase{token::Span{1, 2}}, std::move(name));
    d->file = file;
    return d;
  }
  // A file with one declaration, so stamping has more than the root to do.
  ast::File* fileWithDecl() {
    ast::File* f = tb.file({tb.decl("x", tb.intLit("1"))});
    return f;
  }
};

TEST_F(FilesTest, FileIDsHashTheKeyPath) {
  EXPECT_EQ(fileIDFromPath(""), 0xcbf29ce484u);
  EXPECT_EQ(fileIDFromPath("a"), 0xaf63dc4c86u);
  ASSERT_TRUE(ctx->RegisterFileID(entry, "a"));
  EXPECT_EQ(ctx->fileGenFor(entry).Next(), 0xaf63dc4c86000001u);
  EXPECT_EQ(ctx->FileIDs.at(entry), 0xaf63dc4c86u);
  EXPECT_EQ(ctx->FileByID.at(0xaf63dc4c86u), entry);
  EXPECT_EQ(ctx->FileIDPaths.at(0xaf63dc4c86u), "a");
}

TEST_F(FilesTest, CollisionIsRefusedAndChangesNothing) {
  // Two key paths with one 40-bit file ID.
  const std::string first = "f2838400.osk";
  const std::string second = "f3024100.osk";
  ASSERT_EQ(fileIDFromPath(first), fileIDFromPath(second));
  ast::File* other = tb.file();
  ASSERT_TRUE(ctx->RegisterFileID(entry, first));

  auto r = ctx->RegisterFileID(other, second);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "ast.FileID collision: paths \"f2838400.osk\" and \"f3024100.osk\" both hash to fileID "
            "808109460096 — recompile is required");
  EXPECT_FALSE(ctx->FileIDs.contains(other));
  EXPECT_FALSE(ctx->FileGens.contains(other));
  EXPECT_EQ(ctx->FileByID.at(808109460096u), entry);
  EXPECT_EQ(ctx->FileIDPaths.at(808109460096u), first);

  // Met while handing out identities, the collision is fatal.
  ctx->FilePaths[other] = second;
  EXPECT_EQ(FatalMessage([&] { ctx->fileGenFor(other); }), r.error().Message());
}

TEST_F(FilesTest, RegisteringAgainKeepsCounting) {
  ASSERT_TRUE(ctx->RegisterFileID(entry, "main.osk"));
  const ast::NodeID first = ctx->fileGenFor(entry).Next();
  ctx->fileGenFor(entry).Next();

  // The same file and path again: the counter goes on, no identity is handed out twice.
  ASSERT_TRUE(ctx->RegisterFileID(entry, "main.osk"));
  EXPECT_EQ(ctx->fileGenFor(entry).Next(), first + 2);

  // A new tree of the same file (an edit reloaded under its key path) goes on counting too.
  ast::File* reloaded = tb.file();
  ASSERT_TRUE(ctx->RegisterFileID(reloaded, "main.osk"));
  EXPECT_EQ(ctx->fileGenFor(reloaded).Next(), first + 3);
  EXPECT_EQ(ctx->FileByID.at(ast::FileOf(first)), reloaded);
}

TEST_F(FilesTest, FilesWithoutKeyPathAreNamedInOrder) {
  ast::File* a = tb.file();
  ast::File* b = tb.file();
  ast::File* named = tb.file();
  ctx->FilePaths[named] = "named.osk";
  EXPECT_EQ(ctx->fileGenFor(a).File(), fileIDFromPath("unregistered:0"));
  EXPECT_EQ(ctx->fileGenFor(named).File(), fileIDFromPath("named.osk"));
  EXPECT_EQ(ctx->fileGenFor(b).File(), fileIDFromPath("unregistered:1"));
  EXPECT_EQ(&ctx->fileGenFor(a), &ctx->fileGenFor(a));
  EXPECT_EQ(ctx->unregisteredSeq, 2);
}

TEST_F(FilesTest, EnsureNodeIDsStampsEveryFileOnce) {
  ast::File* other = fileWithDecl();
  ctx->Files.push_back(other);
  ctx->FilePaths[entry] = "main.osk";
  ctx->FilePaths[other] = "lib.osk";
  ctx->EnsureNodeIDs();

  auto* d = ast::As<ast::ValueDecl>(other->Decls[0]);
  EXPECT_EQ(entry->NodeID(), ast::MakeNodeID(fileIDFromPath("main.osk"), 1));
  EXPECT_EQ(other->NodeID(), ast::MakeNodeID(fileIDFromPath("lib.osk"), 1));
  const ast::NodeID declID = d->NodeID();
  EXPECT_EQ(ast::FileOf(declID), fileIDFromPath("lib.osk"));

  // A node added later is stamped by the next call; stamped nodes keep their identities.
  auto* added = tb.decl("y", tb.intLit("2"));
  tb.setDecls(other, {d, added});
  ctx->EnsureNodeIDs();
  EXPECT_EQ(d->NodeID(), declID);
  EXPECT_EQ(added->NodeID(), ast::MakeNodeID(fileIDFromPath("lib.osk"), 4));
}

TEST_F(FilesTest, AssignIDsAnchoredUsesTheAnchorsFile) {
  ctx->FilePaths[entry] = "main.osk";
  ctx->EnsureNodeIDs();

  auto* synth = tb.ident("x");
  ctx->AssignIDsAnchored(synth, entry);
  EXPECT_EQ(synth->NodeID(), ast::MakeNodeID(fileIDFromPath("main.osk"), 2));

  // An anchor of a file ID that no file is registered under: the context's own generator.
  auto* foreign = tb.ident("f");
  foreign->Identity.ID = ast::MakeNodeID(12345, 7);
  auto* synth2 = tb.ident("y");
  ctx->AssignIDsAnchored(synth2, foreign);
  EXPECT_EQ(synth2->NodeID(), ast::MakeNodeID(0, 1));

  EXPECT_EQ(FatalMessage([&] { ctx->AssignIDsAnchored(tb.ident("z"), tb.ident("unstamped")); }),
            "AssignIDsAnchored: anchor has no NodeID — synthesized before its file was stamped");
}

TEST_F(FilesTest, NextIDFollowsTheCurrentFile) {
  ctx->FilePaths[entry] = "main.osk";
  ast::NodeID id = 0;
  ctx->WithFile(entry, [&] { id = ctx->NextID(); });
  EXPECT_EQ(id, ast::MakeNodeID(fileIDFromPath("main.osk"), 1));
  EXPECT_EQ(ctx->CurrentFile(), nullptr);
  // Outside any file the context's own generator (file ID 0) answers.
  EXPECT_EQ(ctx->NextID(), ast::MakeNodeID(0, 1));
}

TEST_F(FilesTest, FileOfNode) {
  ctx->FilePaths[entry] = "main.osk";
  ctx->EnsureNodeIDs();
  auto* unstamped = tb.ident("x");
  auto* unregistered = tb.ident("y");
  unregistered->Identity.ID = ast::MakeNodeID(99, 1);
  EXPECT_EQ(ctx->FileOfNode(entry), entry);
  EXPECT_EQ(ctx->FileOfNode(unstamped), nullptr);
  EXPECT_EQ(ctx->FileOfNode(unregistered), nullptr);
  EXPECT_EQ(ctx->FileOfNode(nullptr), nullptr);
}

TEST_F(FilesTest, DiagnosticsFindTheirFile) {
  ast::File* other = tb.file();
  ctx->Files.push_back(other);
  ctx->FilePaths[entry] = "main.osk";
  ctx->FilePaths[other] = "other.osk";
  ctx->EnsureNodeIDs();

  ctx->Diag(undefined("none"));  // no current file: none
  ctx->WithFile(entry, [&] {
    ctx->Diag(undefined("current"));                               // the current file
    ctx->Diag(undefined("own", other));                            // its own file wins
    ctx->DiagAt(other, undefined("at"));                           // the node's file
    ctx->DiagAt(tb.ident("unstamped"), undefined("atUnstamped"));  // falls back to the current file
    EXPECT_EQ(ctx->CurrentFile(), entry);
  });
  ctx->DiagAt(entry, undefined("atOutside"));
  EXPECT_EQ(ctx->CurrentFile(), nullptr);

  struct Want {
    std::string name;
    const ast::File* file;
  };
  const Want want[] = {{"none", nullptr}, {"current", entry},     {"own", other},
                       {"at", other},     {"atUnstamped", entry}, {"atOutside", entry}};
  ASSERT_EQ(ctx->Diagnostics.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].name);
    const auto* d = dynamic_cast<const UndefinedName*>(ctx->Diagnostics[i]);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Name, want[i].name);
    EXPECT_EQ(d->DiagFile(), want[i].file);
  }
}

TEST_F(FilesTest, CurrentFileComesBackWhenWorkThrows) {
  ast::File* other = tb.file();
  ctx->FilePaths[entry] = "main.osk";
  ctx->FilePaths[other] = "other.osk";
  ctx->EnsureNodeIDs();
  ctx->WithFile(entry, [&] {
    EXPECT_EQ(FatalMessage([&] { ctx->WithFile(other, [] { throw FatalError("broken"); }); }),
              "broken");
    EXPECT_EQ(ctx->CurrentFile(), entry);
    // The next diagnostic goes to the file of the work under way, not the one that failed.
    ctx->Diag(undefined("after"));
  });
  EXPECT_EQ(ctx->CurrentFile(), nullptr);
  ASSERT_EQ(ctx->Diagnostics.size(), 1u);
  EXPECT_EQ(ctx->Diagnostics[0]->DiagFile(), entry);
}

TEST_F(FilesTest, RecordsOutliveTheListAndResultsShareTheContext) {
  // What a compiled program's result keeps: its context and its list of diagnostics.
  struct Result {
    std::shared_ptr<Context> ctx;
    std::vector<Diagnostic*> diags;
  };
  ctx->Diag(undefined("kept", entry));
  ctx->Diag(undefined("moved", entry));
  const Result previous{ctx, ctx->Diagnostics};

  // An update filters the list of the same context, then re-attaches a record of the previous
  // run, changed in place.
  ctx->Diagnostics.clear();
  ast::File* reloaded = tb.file();
  Diagnostic* moved = previous.diags[1];
  moved->ShiftSpan(10);
  moved->RetargetFile(reloaded);
  ctx->Diagnostics.push_back(moved);
  ctx->Diag(undefined("new"));
  const Result next{ctx, ctx->Diagnostics};
  ctx.reset();

  ASSERT_EQ(next.diags.size(), 2u);
  EXPECT_EQ(next.diags[0], moved);
  EXPECT_EQ(moved->DiagSpan(), (token::Span{11, 12}));
  EXPECT_EQ(moved->DiagFile(), reloaded);
  EXPECT_EQ(dynamic_cast<const UndefinedName*>(previous.diags[0])->Name, "kept");
  EXPECT_EQ(next.ctx, previous.ctx);
}

}  // namespace
}  // namespace osk::transform
