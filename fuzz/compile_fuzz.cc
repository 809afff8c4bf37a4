// Compiles arbitrary bytes as the entry of a program, the way the language server does: the
// analysis pass list over an in-memory tree, against the shipped packages. The bytes are
// main.osk; a line "//>> <path>" starts a further file of the tree (a comment to the parser,
// so the entry alone is valid input too), which lets imports, manifests and projects of several
// files be fuzzed; "//>> @<target>" (x86-64, arm64-linux, ...) compiles for that target instead of
// wasm, and "//>> @library" compiles the entry as a library. Besides the sanitizers' checks and
// libFuzzer's timeout and memory limits (scripts/fuzz), every compile must end with a result (a
// broken invariant of ours gives none) and without an error but for the outside world's, and
// every diagnostic and note must carry a message and an ordered span inside its file's text. So
// an allocation failure is a finding however the compile ends on it: a crash, a compile without
// a result, or a pass that fails on it. A program that analyses without an error or a diagnostic
// is compiled again with the emitting pass list: that compile must succeed, and every function it
// lowers must pass lir::Verify.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "driver/diagnostics.h"
#include "driver/driver.h"
#include "driver/target.h"
#include "transform/context.h"
#include "transform/diag.h"
#include "transform/lir/lir.h"
#include "transform/lir/verify.h"

namespace {

constexpr std::string_view kEntry = "main.osk";
constexpr std::string_view kFileMark = "//>> ";
// The pass whose failure an input may cause: the loading of manifests and files.
constexpr std::string_view kOutsideWorld = "imports: ";

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "compile_fuzz: %s\n", what);
  std::abort();
}

bool inside(osk::token::Span s, std::size_t size) {
  return 0 <= s.Start && s.Start <= s.End && s.End <= static_cast<std::int64_t>(size);
}

struct Input {
  std::map<std::string, std::string> files;
  std::string target = "wasm";
  osk::transform::EntryKind kind = osk::transform::EntryProgram;
};

// Splits the input into the files of the tree (the entry comes first) and the target.
Input inputOf(std::string_view src) {
  Input in;
  std::map<std::string, std::string>& files = in.files;
  std::string* cur = &files[std::string(kEntry)];
  while (!src.empty()) {
    const std::size_t nl = src.find('\n');
    const std::string_view line = src.substr(0, nl == std::string_view::npos ? src.size() : nl + 1);
    src.remove_prefix(line.size());
    if (line.starts_with(kFileMark)) {
      std::string_view path = line.substr(kFileMark.size());
      while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.remove_suffix(1);
      if (path == "@library") {
        in.kind = osk::transform::EntryLibrary;
        continue;
      }
      if (path.starts_with('@')) {
        in.target = std::string(path.substr(1));
        continue;
      }
      if (!path.empty() && path != kEntry) {
        cur = &files[std::string(path)];
        continue;
      }
    }
    cur->append(line);
  }
  return in;
}

// The file a diagnostic or note without one belongs to: the entry in a program of one file.
const osk::ast::File* fileOf(const osk::transform::Context& ctx, const osk::ast::File* f) {
  if (f != nullptr) return f;
  return ctx.Files.size() <= 1 ? ctx.Entry : nullptr;
}

void checkSpan(const osk::transform::Context& ctx, const osk::ast::File* f, osk::token::Span s) {
  f = fileOf(ctx, f);
  if (f == nullptr) return;  // unattributable: shown at 1:1
  auto src = ctx.Sources.find(const_cast<osk::ast::File*>(f));
  check(src != ctx.Sources.end(), "a diagnostic's file has no text");
  check(inside(s, src->second.str().size()), "a diagnostic's span lies outside its file");
}

// The emitting compile of a program that analysed cleanly: a result, every function lowered
// (the checker accepted each construct, so a "cannot lower" is a gap of the lowering) and sound.
void checkLowering(const std::shared_ptr<osk::MapFS>& fsys, const Input& in,
                   const osk::driver::Target& target) {
  osk::driver::Compiled c = osk::driver::CompileProgram(fsys, kEntry, in.kind, {}, true, target.OS,
                                                        target.Arch, OSK_PACKAGES_DIR);
  if (c.Err) std::fprintf(stderr, "compile_fuzz: %s\n", c.Err->Message().c_str());
  check(c.Result.has_value(), "the emitting compile ended without a result");
  const osk::transform::Context& ctx = *c.Result->Ctx;
  check(!c.Err, "a program that analysed cleanly does not lower");
  check(ctx.LIR.has_value(), "a lowering that succeeded left no IR");
  for (const auto& [name, lowered] : *ctx.LIR) {
    const auto* fn = dynamic_cast<const osk::lir::Fn*>(lowered.get());
    check(fn != nullptr && fn->Name == name, "LIR holds a function under another name");
    for (const std::string& p : osk::lir::Verify(*fn, ctx.Pool)) {
      std::fprintf(stderr, "compile_fuzz: %s\n", p.c_str());
    }
    check(osk::lir::Verify(*fn, ctx.Pool).empty(), "a lowered function is not sound");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view src(reinterpret_cast<const char*>(data), size);
  Input in = inputOf(src);
  const auto target = osk::driver::ResolveTarget(in.target);
  if (!target) return -1;  // no such target: not worth keeping in the corpus
  const auto fsys = std::make_shared<osk::MapFS>(in.files);
  const std::size_t entrySize = fsys->Files().at(std::string(kEntry)).str().size();

  osk::driver::Compiled c = osk::driver::CompileProgram(fsys, kEntry, in.kind, {}, false,
                                                        target->OS, target->Arch, OSK_PACKAGES_DIR);
  if (c.Err) std::fprintf(stderr, "compile_fuzz: %s\n", c.Err->Message().c_str());
  check(c.Result.has_value(), "the compile ended without a result");
  // The only failures an input may make are the outside world's: a manifest of the tree that
  // does not load fails the "imports" pass. Any other pass must not fail.
  check(!c.Err || c.Err->Message().starts_with(kOutsideWorld), "a pass of the compile failed");
  const osk::driver::Result& r = *c.Result;
  for (const auto& d : r.ParseDiags) {
    check(!d.Message.empty(), "a syntax error without a message");
    check(inside(d.Span, entrySize), "a syntax error's span lies outside the entry");
  }
  for (const osk::transform::Diagnostic* d : r.Diags) {
    check(d != nullptr, "a null diagnostic");
    check(!d->Message().empty() && !d->Op().empty(), "a diagnostic without a message or code");
    checkSpan(*r.Ctx, d->DiagFile(), d->DiagSpan());
    for (const osk::transform::RelatedLocation& n : d->Related()) {
      check(!n.Message.empty(), "a note without a message");
      checkSpan(*r.Ctx, n.File != nullptr ? n.File : d->DiagFile(), n.Span);
    }
  }
  for (const osk::driver::ResolvedDiag& d :
       osk::driver::ResolveDiags(r.Ctx.get(), r.ParseDiags, r.Diags)) {
    check(d.Range.Start.Line >= 1 && d.Range.Start.Col >= 1, "a diagnostic before 1:1");
    check(d.Range.Start.Line <= d.Range.End.Line, "a diagnostic ending before it starts");
  }
  // A tree the outside world broke has nothing to lower.
  if (!c.Err && r.Diags.empty() && r.ParseDiags.empty()) checkLowering(fsys, in, *target);
  return 0;
}
