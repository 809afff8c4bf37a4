#pragma once
// Parsed files loaded into a compilation context, registered and stamped, for the solver's
// tests; and a scripted computation that runs with the analyzer of its scheduler.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "ast/tree.h"
#include "base/fs.h"
#include "parser/parser.h"
#include "transform/context.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver::testing {

struct SourceFile {
  std::string path;
  std::string text;
  bool package = false;  // belongs to a package rather than to the project
};

// A context over the files, the first one the entry, every file registered under its path and
// stamped. Parse errors fail the test.
struct Program {
  std::shared_ptr<transform::Context> ctx;
  std::vector<ast::File*> files;

  explicit Program(const std::vector<SourceFile>& sources) {
    auto fsys = std::make_shared<MapFS>();
    for (const SourceFile& s : sources) fsys->Set(s.path, s.text);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      parser::Result r = parser::Parse(sources[i].text);
      for (const auto& d : r.Diagnostics) ADD_FAILURE() << sources[i].path << ": " << d.Message;
      files.push_back(r.File);
      if (i == 0) {
        ctx = transform::NewContext(r.File, fsys, std::move(r.Arena));
      } else {
        ctx->Files.push_back(r.File);
        ctx->AdoptArena(std::move(r.Arena));
      }
      ctx->FilePaths[r.File] = sources[i].path;
      EXPECT_TRUE(ctx->RegisterFileID(r.File, sources[i].path));
      if (sources[i].package)
        ctx->FilePackage[r.File] = std::make_shared<transform::FilePackageRef>();
    }
    ctx->EnsureNodeIDs();
  }

  ast::FileID fileID(std::size_t i) const { return ctx->FileIDs.at(files[i]); }
  // The top-level value declaration named name, in any file.
  ast::ValueDecl* decl(std::string_view name) const {
    for (ast::File* f : files) {
      for (ast::Decl d : f->Decls) {
        if (auto* v = ast::As<ast::ValueDecl>(d); v != nullptr && v->Name == name) return v;
      }
    }
    ADD_FAILURE() << "no declaration " << name;
    return nullptr;
  }
};

// A computation for a given key whose resume runs a function with the scheduler's analyzer.
class Probe : public sched::Comp {
 public:
  using Body = std::function<Step(Analyzer&)>;
  Probe(solver::Key key, Body body, int* resumes = nullptr)
      : key_(key), body_(std::move(body)), resumes_(resumes) {}
  sched::Key Key() const override { return key_.Sched(); }
  Step Resume(sched::Scheduler& s) override {
    if (resumes_ != nullptr) ++*resumes_;
    return body_(analyzerOf(s));
  }

 private:
  solver::Key key_;
  Body body_;
  int* resumes_;
};

inline sched::Answer A(std::uint32_t w) { return sched::Answer{w, true}; }

}  // namespace osk::solver::testing
