// Intrinsic and function-value calls: the intrinsics imported from "@intrinsics", calls through
// function values and general callees.
#include "transform/context.h"
#include "transform/diag_kinds.h"
#include "transform/solver/analyzer_impl.h"

namespace osk::solver {

namespace {

// How an intrinsic's result type is found.
enum class IntrinsicResult : std::uint8_t {
  I32,          // i32, whatever the arguments
  ArgData,      // the C pointer to u8
  FrameBase,    // the array pointer to mutable u8
  FirstArg,     // the type of the first argument
  FirstAsType,  // the type that the first argument denotes as type syntax
};

struct IntrinsicRow {
  std::string_view name;
  IntrinsicResult result;
};

// Names are matched exactly and each occurs once, so the order of rows does not matter. The lookup
// does not stop at a match: with a repeated name the last row would win.
constexpr IntrinsicRow kIntrinsics[] = {
    {"sizeOf", IntrinsicResult::I32},
    {"argCount", IntrinsicResult::I32},
    {"frameCount", IntrinsicResult::I32},
    {"argData", IntrinsicResult::ArgData},
    {"frameBase", IntrinsicResult::FrameBase},
    {"offsetPtr", IntrinsicResult::FirstArg},
    {"reinterpretPtr", IntrinsicResult::FirstArg},
    {"reinterpretCptr", IntrinsicResult::FirstArg},
    {"transmute", IntrinsicResult::FirstAsType},
    {"dirtyStackAlloc", IntrinsicResult::FirstAsType},
};

}  // namespace

// The result type comes from the table row alone. Argument counts are not checked here beyond the
// presence of a first argument where the row needs one.
Step Analyzer::typeOfIntrinsicCall(ast::CallExpr* call, const transform::Symbol* callee,
                                   EnvID env) {
  const IntrinsicRow* row = nullptr;
  for (const IntrinsicRow& r : kIntrinsics) {
    if (r.name == callee->Name) row = &r;
  }
  if (row == nullptr) return failedStep();  // a decorator name, or no intrinsic of ours
  switch (row->result) {
    case IntrinsicResult::I32:
      return done(i32());
    case IntrinsicResult::ArgData:
      return done(ctx->Pool.Intern(intern::CPointerType{prim(intern::PrimU8)}));
    case IntrinsicResult::FrameBase:
      return done(ctx->Pool.Intern(intern::ArrayPointerType{prim(intern::PrimU8), false}));
    // A call such as offsetPtr(p, n) has the type of p, so p must be typed first; n is not looked
    // at.
    case IntrinsicResult::FirstArg: {
      if (call->Args.empty() || !call->Args[0]) return failedStep();
      OSK_TAKE(const Index t, needType(call->Args[0], env));
      return done(t);
    }
    // The argument is read as type syntax and resolved in the caller's env, not typed as a value:
    // with i32 as first argument the call has type i32, not the type of a type.
    case IntrinsicResult::FirstAsType: {
      if (call->Args.empty()) return failedStep();
      const ast::Type syntax = ast::Type::Of(call->Args[0].get());
      if (!syntax) return failedStep();
      OSK_TAKE(const Index t, needResolveType(syntax, env));
      return done(t);
    }
  }
  return failedStep();
}

Step Analyzer::typeOfFnValueCall(ast::Expr callee, EnvID env) {
  if (!callee) return failedStep();
  OSK_TAKE(const Index t, needType(callee, env));
  const intern::FnType* sig = fnSigOf(t);
  if (sig == nullptr) return failedStep();
  return done(sig->Ret);
}

// A function or closure type is tried first, then a callee that is itself a type; only when both
// are ruled out is the callee reported.
Step Analyzer::typeOfGeneralCalleeCall(ast::CallExpr* call, EnvID env) {
  const ast::Expr callee = call->Callee;
  if (!callee) return failedStep();
  OSK_TAKE(const Index t, needType(callee, env));
  if (fnSigOf(t) != nullptr) return typeOfFnValueCall(callee, env);
  // Calling a type value converts to that type.
  Out<Index> v = needSpeculative(callee, env);
  if (v.Ok() && v.Value() != Index{} && isTypeValue(v.Value())) return done(v.Value());
  // A blocked value may still turn out to be a type, so it is handed back before the report below.
  // Any other failure counts as not callable.
  if (!v.Ok() && v.Step().Status == sched::StatusBlocked) return v.Step();
  emitNotCallable(callee, t);
  return failedStep();
}

void Analyzer::emitNotCallable(ast::Expr callee, Index calleeType) {
  // The set keeps one report per file and span, however often the same callee is typed.
  if (!emittedNotCallable.insert(reportPlace(callee.get(), callee->Span)).second) return;
  const std::string name = calleeType == Index{} ? std::string() : typeSourceName(calleeType);
  ctx->DiagAt(callee.get(), transform::NotCallable(transform::DiagBase{callee->Span}, name));
}

// The file is part of the key because equal spans can occur in different files. A null node, or
// one without a file, falls back to the current file.
FileSpan Analyzer::reportPlace(const ast::Node* node, token::Span span) const {
  const ast::File* file = node != nullptr ? ctx->FileOfNode(node) : nullptr;
  return FileSpan{file != nullptr ? file : ctx->CurrentFile(), span};
}

const intern::FnType* Analyzer::fnSigOf(Index t) const {
  if (t == Index{}) return nullptr;
  const intern::Value& v = ctx->Pool.Get(t);
  if (const auto* fn = v.As<intern::FnType>()) return fn;
  // A closure is unwrapped to its signature; one without a signature gives null, as does any type
  // that is not a function.
  if (const auto* cl = v.As<intern::ClosureType>(); cl != nullptr && cl->Sig != Index{})
    return ctx->Pool.Get(cl->Sig).As<intern::FnType>();
  return nullptr;
}

}  // namespace osk::solver
