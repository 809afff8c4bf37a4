#pragma once
// Diagnostics: the interface every kind answers, the shared base record, severities,
// related notes and the JSON form.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "token/token.h"

namespace osk::ast {
struct File;
}

namespace osk::transform {

enum Severity : int {
  SeverityError = 0,
  SeverityWarning = 1,
  SeverityInfo = 2,
  SeverityHint = 3,
};

// "warning", "info", "hint"; any other value reads as "error".
std::string_view String(Severity s);

// A note that points at another place. A null File means the diagnostic's own file.
struct RelatedLocation {
  token::Span Span;
  std::string Message;
  const ast::File* File = nullptr;
};

// A note in the diagnostic's own file.
RelatedLocation Note(token::Span span, std::string message);
// A note in the given file.
RelatedLocation NoteIn(token::Span span, std::string message, const ast::File* file);

class Diagnostic {
 public:
  virtual ~Diagnostic() = default;

  // The file the diagnostic belongs to, or null.
  virtual const ast::File* DiagFile() const = 0;
  // Byte offsets in that file.
  virtual token::Span DiagSpan() const = 0;
  virtual std::expected<std::string, Error> MarshalJSON() const = 0;
  virtual std::string Message() const = 0;
  // The kind's code: its name with a lower-case first letter.
  virtual std::string_view Op() const = 0;
  virtual const std::vector<RelatedLocation>& Related() const = 0;
  virtual osk::transform::Severity Severity() const = 0;

  // Moves the diagnostic and its same-file notes by a byte delta; 0..0 spans stay.
  virtual void ShiftSpan(std::int64_t delta) = 0;
  // Sets the file unconditionally.
  virtual void RetargetFile(const ast::File* file) = 0;
  // Sets the file only when none is set yet.
  virtual void setDiagFile(const ast::File* file) = 0;

  virtual std::unique_ptr<Diagnostic> Clone() const = 0;
};

// The part every kind starts with. Creators build it with the span and notes first,
// then fill the kind's own fields.
struct DiagBase {
  token::Span Span;
  std::vector<RelatedLocation> related;
  const ast::File* file = nullptr;

  token::Span DiagSpan() const { return Span; }
  const ast::File* DiagFile() const { return file; }
  const std::vector<RelatedLocation>& Related() const { return related; }
  osk::transform::Severity Severity() const { return SeverityError; }
  void ShiftSpan(std::int64_t delta);
  void RetargetFile(const ast::File* f) { file = f; }
  void setDiagFile(const ast::File* f) {
    if (file == nullptr) file = f;
  }

  // A copy whose notes are this base's notes followed by `notes`.
  DiagBase WithRelated(std::initializer_list<RelatedLocation> notes) const;
  DiagBase WithRelated(std::span<const RelatedLocation> notes) const;
};

// Implements the shared operations of every kind over its DiagBase part.
class DiagKindBase : public Diagnostic, public DiagBase {
 public:
  DiagKindBase() = default;
  explicit DiagKindBase(DiagBase base) : DiagBase(std::move(base)) {}

  const ast::File* DiagFile() const final { return DiagBase::DiagFile(); }
  token::Span DiagSpan() const final { return DiagBase::DiagSpan(); }
  const std::vector<RelatedLocation>& Related() const final { return DiagBase::Related(); }
  osk::transform::Severity Severity() const final { return DiagBase::Severity(); }
  void ShiftSpan(std::int64_t delta) final { DiagBase::ShiftSpan(delta); }
  void RetargetFile(const ast::File* f) final { DiagBase::RetargetFile(f); }
  void setDiagFile(const ast::File* f) final { DiagBase::setDiagFile(f); }
};

// The JSON form: {"op":…,"span":{"start":…,"end":…}} followed by `keys` (a JSON object, or
// null for none) in ascending byte order, compact. Strings are escaped as a Go JSON writer
// does by default: "<", ">" and "&" as \u003c, \u003e, \u0026, and invalid UTF-8 bytes as
// \ufffd. Values other than null, booleans, integers, strings, arrays and objects are errors.
std::expected<std::string, Error> marshalDiag(const Diagnostic& d, const nlohmann::json& keys);

}  // namespace osk::transform
