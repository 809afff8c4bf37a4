/*
 * Compiles small source programs through the driver and gives tests the lowered functions as
 * dumps, evaluated results and error text. The source text is first split into a set of in-memory
 * files and compiled as a library. From there Lower takes the IR that the compile itself produced,
 * while LowerInlined and LowerOne compile without lowering, build the runtime module from the
 * context and drive a lower::producer themselves. All three run lir::Verify over what was lowered
 * and report problems as failures of the calling test. CheckCase sits on top of Lower and compares
 * evaluated results with the expected text.
 */
#include "lower/lower_util.h"

#include <gtest/gtest.h>

#include <map>

#include "base/fs.h"
#include "driver/driver.h"
#include "driver/target.h"
#include "generator/module/module.h"
#include "lower/lir_dump.h"
#include "lower/lir_eval.h"
#include "transform/context.h"
#include "transform/lir/lir.h"
#include "transform/lir/verify.h"
#include "transform/lower/lower_impl.h"

namespace osk::lowertest {

// The pointer is owned by the context's LIR, so it is valid only while that entry and the context
// live.
const lir::Fn* Lowering::Fn(std::string_view name) const {
  if (ctx == nullptr || !ctx->LIR) return nullptr;
  const auto it = ctx->LIR->find(std::string(name));
  return it == ctx->LIR->end() ? nullptr : dynamic_cast<const lir::Fn*>(it->second.get());
}

std::vector<std::string> Lowering::Names() const {
  std::vector<std::string> out;
  if (ctx == nullptr || !ctx->LIR) return out;
  for (const auto& [name, fn] : *ctx->LIR) out.push_back(name);
  return out;
}

std::string Lowering::Dump(std::string_view name) const {
  const lir::Fn* f = Fn(name);
  if (f == nullptr) return "no function " + std::string(name);
  return DumpFn(*f, ctx->Pool);
}

std::string Lowering::Run(std::string_view name, const std::vector<std::string>& args) const {
  if (ctx == nullptr) return "error: no context";
  return Eval(*ctx, name, args);
}

namespace {

std::map<std::string, std::string> filesOf(std::string_view source) {
  std::map<std::string, std::string> files;
  // The entry for main.osk is made up front, so it exists even for an empty source. Map nodes do
  // not move on insertion, which keeps `cur` valid while further files are added.
  std::string* cur = &files["main.osk"];
  constexpr std::string_view kSep = "// --- ";
  while (!source.empty()) {
    const std::size_t nl = source.find('\n');
    // The newline stays part of the line, so the text of each file keeps its line structure. A
    // last line without a newline takes all that remains.
    const std::string_view line =
        source.substr(0, nl == std::string_view::npos ? source.size() : nl + 1);
    source.remove_prefix(line.size());
    if (line.starts_with(kSep)) {
      std::string path(line.substr(kSep.size()));
      while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
      // A path named twice continues the same text instead of starting it again. For example
      // "a\n// --- b.osk\nc\n" gives main.osk "a\n" and b.osk "c\n"; the separator line lands in
      // neither.
      cur = &files[path];
      continue;
    }
    cur->append(line);
  }
  return files;
}

driver::Compiled compile(std::string_view source, std::string_view target, bool emit) {
  const auto t = driver::ResolveTarget(target);
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
  // and the next line leaves by hand.
  EXPECT_TRUE(t.has_value());
  if (!t) return {};
  return driver::CompileProgram(std::make_shared<MapFS>(filesOf(source)), "main.osk",
                                transform::EntryLibrary, {}, emit, t->OS, t->Arch,
                                std::string(OSK_SOURCE_DIR) + "/packages");
}

// Needs a non-null ctx, which both callers check first. Failures are non-fatal, so one bad
// function does not hide the problems of the others.
void verifyAll(const Lowering& out) {
  if (out.ctx->LIR) {
    for (const auto& [name, fn] : *out.ctx->LIR) {
      const auto* f = dynamic_cast<const lir::Fn*>(fn.get());
      if (f == nullptr) {
        ADD_FAILURE() << name << " is not an lir::Fn";
        continue;
      }
      for (const std::string& p : lir::Verify(*f, out.ctx->Pool)) {
        ADD_FAILURE() << p << "\n" << DumpFn(*f, out.ctx->Pool);
      }
    }
  }
}

// An error does not end the conversion: a compile that has both an error and a result yields both.
// Diagnostics are copied to strings and the context is shared, so nothing here depends on `c`
// staying alive.
Lowering fromCompile(const driver::Compiled& c) {
  Lowering out;
  if (c.Err) out.error = c.Err->Message();
  if (!c.Result) return out;
  out.ctx = c.Result->Ctx;
  for (const transform::Diagnostic* d : c.Result->Diags) {
    out.diags.push_back(std::string(d->Op()) + ": " + d->Message());
  }
  return out;
}

}  // namespace

Lowering Lower(std::string_view source, std::string_view target) {
  Lowering out = fromCompile(compile(source, target, true));
  if (out.ctx != nullptr) verifyAll(out);
  return out;
}

Lowering LowerInlined(std::string_view source, std::optional<std::int64_t> budget) {
  Lowering out = fromCompile(compile(source, "wasm", false));
  if (out.ctx == nullptr) return out;
  transform::Context& ctx = *out.ctx;
  // The loop below writes through *ctx.LIR, so the map has to exist first. The compile ran with
  // emit off, and this starts from an empty map.
  ctx.LIR.emplace();
  const module::RuntimeModule mod = module::Build(ctx);
  const lower::declEmitMap declEmit = lower::declEmitOf(mod);
  lower::lowerErrors errs(ctx);
  for (const module::Func& f : mod.Funcs) {
    if (f.AdapterFor != nullptr) continue;
    lower::producer p(ctx, mod, declEmit, f, errs);
    (*ctx.LIR)[f.EmitName] = p.lowerFunc();
  }
  if (const std::optional<Error> e = errs.err()) out.error = e->Message();
  lower::synthesizeReceiverThunks(ctx, mod);
  // Inlining runs once every function and thunk is in the map, and verification comes after it, so
  // the inlined bodies are what gets checked. The test is for presence, not value: a budget of 0
  // still calls ApplyInlining.
  if (budget) lower::ApplyInlining(&ctx, &mod, *budget);
  verifyAll(out);
  return out;
}

OneFn LowerOne(std::string_view source, std::string_view prefix, int nth, std::string_view target) {
  OneFn out;
  driver::Compiled c = compile(source, target, false);
  if (c.Err) ADD_FAILURE() << c.Err->Message();
  if (!c.Result) return out;
  for (const transform::Diagnostic* d : c.Result->Diags) {
    ADD_FAILURE() << d->Op() << ": " << d->Message();
  }
  out.ctx = c.Result->Ctx;
  const module::RuntimeModule mod = module::Build(*out.ctx);
  const lower::declEmitMap declEmit = lower::declEmitOf(mod);
  lower::lowerErrors errs(*out.ctx);
  for (const module::Func& f : mod.Funcs) {
    // The count drops only on a prefix match, because || stops at the first true operand. With nth
    // 1 and the names a__1, b__1, a__2 and prefix "a__", a__1 lowers nth to 0, b__1 leaves it
    // alone and a__2 is lowered.
    if (!f.EmitName.starts_with(prefix) || nth-- > 0) continue;
    lower::producer p(*out.ctx, mod, declEmit, f, errs);
    out.fn = p.lowerFunc();
    break;
  }
  if (out.fn == nullptr) {
    ADD_FAILURE() << "no function named " << prefix << "...";
    return out;
  }
  // Lowering failures are handed back as text and do not fail the test, so a caller can expect
  // them. Diagnostics and verifier problems do fail it.
  if (const std::optional<Error> e = errs.err()) out.errors = e->Message();
  out.dump = DumpFn(*out.fn, out.ctx->Pool);
  for (const std::string& p : lir::Verify(*out.fn, out.ctx->Pool)) {
    ADD_FAILURE() << p << "\n" << out.dump;
  }
  return out;
}

// A failed ASSERT returns from this function only, so CheckCases still goes on to the next case.
// The trace puts the case name on each failure.
void CheckCase(const Case& c) {
  SCOPED_TRACE(c.name);
  const Lowering l = Lower(c.source, c.target);
  ASSERT_TRUE(l.error.empty()) << l.error;
  ASSERT_TRUE(l.diags.empty()) << ::testing::PrintToString(l.diags);
  for (const Run& r : c.runs) {
    EXPECT_EQ(l.Run(c.fn, r.args), r.want) << c.fn << ::testing::PrintToString(r.args) << "\n"
                                           << l.Dump(c.fn);
  }
}

void CheckCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) CheckCase(c);
}

// Matches the first line that is exactly "Block"; nested blocks are indented and so do not match.
// The +1 drops the newline before it. A dump without such a line comes back whole, so a failed
// comparison shows it.
std::string BodyOf(const std::string& dump) {
  const std::size_t at = dump.find("\nBlock\n");
  return at == std::string::npos ? dump : dump.substr(at + 1);
}

}  // namespace osk::lowertest
