/*
 * Expands the diagnostic catalogue into the constructor, JSON form, message, code and copy
 * operation of each kind; the header declares the classes from the same catalogue. An entry gives
 * its name, field sequence, message expression and JSON statements, and the last two are pasted
 * into member functions, where they can name the fields directly. The message helpers take the
 * whole diagnostic and have to stand before the catalogue is included. MarshalJSON gathers the
 * kind's keys in a local object and passes them to marshalDiag, which writes them after the code
 * and span.
 */
#include "transform/diag_kinds.h"

#include <cstddef>

#include <nlohmann/json.hpp>

#include "base/format.h"

namespace osk::transform {
namespace {

// A kind's code: its name with the first letter in lower case.
template <std::size_t N>
struct OpCode {
  char text[N] = {};
  // N counts the terminating zero, which is copied here and dropped by view(): "NotAssignable" has
  // N = 14 and gives the 13 characters "notAssignable".
  constexpr explicit OpCode(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
    if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

nlohmann::json jsonValue(const std::string& s) { return s; }
nlohmann::json jsonValue(bool b) { return b; }
nlohmann::json jsonValue(std::int64_t v) { return v; }
nlohmann::json jsonValue(int v) { return static_cast<std::int64_t>(v); }
// An empty list is the zero value and reads as absent.
nlohmann::json jsonValue(const std::vector<std::string>& list) {
  // KEY still adds the key, with null as its value; KEYIF is the form that can leave a key out.
  if (list.empty()) return nullptr;
  return list;
}

// Messages that depend on a field.

std::string unknownImportMemberMessage(const UnknownImportMember& d) {
  if (d.InCNamespace) return Sprintf("the C namespace of %q has no member %q", {d.Path, d.Name});
  return Sprintf("%q has no exported member %q", {d.Path, d.Name});
}

std::string markWellKnownUnknownRefMessage(const MarkWellKnownUnknownRef& d) {
  if (d.Name.empty())
    return "markWellKnown takes one bare reference name — :<markWellKnown(Optional)";
  return Sprintf(
      "unknown well-known reference %q; the references are Optional, Result, Array, Range, Writer, and Template",
      {d.Name});
}

// Context is compared by its exact text, and a value other than the three tested reads as an
// assignment.
std::string notAssignableMessage(const NotAssignable& d) {
  if (d.Context == "cast") return Sprintf("cannot cast %s to %s", {d.From, d.To});
  if (d.Context == "field") {
    return Sprintf("field %q has type %s, expected %s", {d.FieldName, d.From, d.To});
  }
  if (d.Context == "arg") {
    // ArgIndex counts from zero and the message from one, so ArgIndex 0 reads as "argument 1".
    return Sprintf("argument %d has type %s, expected %s",
                   {static_cast<std::int64_t>(d.ArgIndex) + 1, d.From, d.To});
  }
  return Sprintf("cannot assign %s to %s", {d.From, d.To});
}

std::string cTwinDeriveMessage(const CTwinDerive& d) {
  if (!d.Field.empty()) {
    return Sprintf("cannot derive %s from %s: field %s %s",
                   {d.Which, d.Operand, d.Field, d.Reason});
  }
  return Sprintf("cannot derive %s from %s: %s", {d.Which, d.Operand, d.Reason});
}

std::string loopJumpOutsideLoopMessage(const LoopJumpOutsideLoop& d) {
  if (!d.Label.empty()) {
    return Sprintf(
        "`%s #%s` must target a label on an enclosing loop — no ancestor loop carries `#%s`",
        {d.Stmt, d.Label, d.Label});
  }
  return Sprintf("`%s` is only allowed inside a loop", {d.Stmt});
}

std::string frameBoundEscapeMessage(const FrameBoundEscape& d) {
  std::string msg = Sprintf("frame-bound pointer %s escapes via %s", {d.Type, d.Context});
  if (!d.Suggest.empty()) {
    msg += "; ";
    msg += d.Suggest;
  }
  return msg;
}

std::string nonExhaustiveMatchMessage(const NonExhaustiveMatch& d) {
  std::string msg = "non-exhaustive match; missing ";
  for (std::size_t i = 0; i < d.Missing.size(); ++i) {
    if (i > 0) msg += ", ";
    msg += d.Missing[i];
  }
  return msg;
}

}  // namespace

// Field sequences, as in diag_kinds.h.
#define OSK_DIAG_PARAMS(seq) OSK_DIAG_PARAMS_A seq()
// The sequence (int, a)(bool, b) becomes `, int a, bool b`. The leading comma lets the result
// follow `DiagBase base` directly, and an entry without fields adds nothing.
#define OSK_DIAG_PARAMS_A(...) __VA_OPT__(OSK_DIAG_PARAM(__VA_ARGS__) OSK_DIAG_PARAMS_B)
#define OSK_DIAG_PARAMS_B(...) __VA_OPT__(OSK_DIAG_PARAM(__VA_ARGS__) OSK_DIAG_PARAMS_A)
#define OSK_DIAG_PARAM(t, n) , t n

#define OSK_DIAG_INITS(seq) OSK_DIAG_INITS_A seq()
#define OSK_DIAG_INITS_A(...) __VA_OPT__(OSK_DIAG_INIT(__VA_ARGS__) OSK_DIAG_INITS_B)
#define OSK_DIAG_INITS_B(...) __VA_OPT__(OSK_DIAG_INIT(__VA_ARGS__) OSK_DIAG_INITS_A)
// Inside the parentheses n is the constructor's parameter, which hides the member of the same
// name, so this moves the parameter into the member.
#define OSK_DIAG_INIT(t, n) , n(std::move(n))

#define MSG(format, ...) ::osk::Sprintf(format, {__VA_ARGS__})
#define MSGFN(fn) fn(*this)
// The semicolon is part of the macro, because DIAG pastes an entry's JSON statements straight
// before its return statement.
#define KEY(key, field) keys[key] = jsonValue(field);
#define KEYIF(cond, key, field) \
  if (cond) keys[key] = jsonValue(field);

// Op returns a view into its OpCode, so that object is static: a plain local would leave the view
// dangling. Clone uses the copy constructor, so the copy has its own notes and fields but points
// at the same file.
#define DIAG(K, F, M, J)                                                                      \
  K::K(DiagBase base OSK_DIAG_PARAMS(F)) : DiagKindBase(std::move(base)) OSK_DIAG_INITS(F) {} \
  std::expected<std::string, Error> K::MarshalJSON() const {                                  \
    nlohmann::json keys = nlohmann::json::object();                                           \
    J return marshalDiag(*this, keys);                                                        \
  }                                                                                           \
  std::string K::Message() const { return M; }                                                \
  std::string_view K::Op() const {                                                            \
    static constexpr OpCode code(#K);                                                         \
    return code.view();                                                                       \
  }                                                                                           \
  std::unique_ptr<Diagnostic> K::Clone() const { return std::make_unique<K>(*this); }
#include "transform/diag_catalog.def"
#undef DIAG

}  // namespace osk::transform
