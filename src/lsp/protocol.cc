/*
 * Converts between the records declared in the header and JSON, in two halves that share no state.
 * The writers are to_json overloads that nlohmann finds by argument type, so assigning a nested
 * record or optional's value runs that record's own writer, and the order of the assignments is
 * the member order on the wire. WriteJSON then turns the finished tree into text. The readers go
 * the other way: they start from a default record and overwrite just the fields whose members are
 * present with a fitting kind. They reach nested values through memberOrNull, which yields a null
 * value for what is missing, so lookups can be chained without checks.
 */
#include "lsp/protocol.h"

#include <nlohmann/json.hpp>

namespace osk::lsp {

using ojson = nlohmann::ordered_json;
using json = nlohmann::json;

namespace {

// Lists that are always written, an empty one as [].
template <class T>
ojson array(const std::vector<T>& v) {
  // Needed because a default ojson is null and would stay null when the loop adds nothing.
  ojson out = ojson::array();
  for (const T& x : v) out.push_back(x);
  return out;
}

}  // namespace

void to_json(ojson& j, const Position& v) {
  j = ojson::object();
  j["line"] = v.Line;
  j["character"] = v.Character;
}

void to_json(ojson& j, const Range& v) {
  j = ojson::object();
  j["start"] = v.Start;
  j["end"] = v.End;
}

void to_json(ojson& j, const Location& v) {
  j = ojson::object();
  j["uri"] = v.URI;
  j["range"] = v.Range;
}

void to_json(ojson& j, const DiagnosticRelatedInformation& v) {
  j = ojson::object();
  j["location"] = v.Location;
  j["message"] = v.Message;
}

void to_json(ojson& j, const Diagnostic& v) {
  j = ojson::object();
  j["range"] = v.Range;
  j["severity"] = v.Severity;
  if (!v.Code.empty()) j["code"] = v.Code;
  if (!v.Source.empty()) j["source"] = v.Source;
  j["message"] = v.Message;
  if (!v.RelatedInformation.empty()) j["relatedInformation"] = array(v.RelatedInformation);
}

void to_json(ojson& j, const PublishDiagnosticsParams& v) {
  j = ojson::object();
  j["uri"] = v.URI;
  // An empty list must still be sent as [], because that is how a client is told to clear the
  // diagnostics it shows for the document.
  j["diagnostics"] = array(v.Diagnostics);
}

void to_json(ojson& j, const ProgramStatus& v) {
  j = ojson::object();
  j["entry"] = v.Entry;
  j["state"] = v.State;
  j["ms"] = v.Ms;
  j["errDiags"] = v.ErrDiags;
}

void to_json(ojson& j, const StatusParams& v) {
  j = ojson::object();
  j["busy"] = v.Busy;
  j["programs"] = array(v.Programs);
}

void to_json(ojson& j, const DocumentHighlight& v) {
  j = ojson::object();
  j["range"] = v.Range;
  j["kind"] = v.Kind;
}

void to_json(ojson& j, const TextEdit& v) {
  j = ojson::object();
  j["range"] = v.Range;
  j["newText"] = v.NewText;
}

void to_json(ojson& j, const WorkspaceEdit& v) {
  // Created as an object so that an edit without changes gives {"changes":{}} and not a null
  // member.
  ojson changes = ojson::object();
  for (const auto& [uri, edits] : v.Changes) changes[uri] = array(edits);  // std::map: sorted
  j = ojson::object();
  j["changes"] = std::move(changes);
}

void to_json(ojson& j, const ParameterInformation& v) {
  j = ojson::object();
  j["label"] = v.Label;
}

void to_json(ojson& j, const SignatureInformation& v) {
  j = ojson::object();
  j["label"] = v.Label;
  j["parameters"] = array(v.Parameters);
  if (!v.Documentation.empty()) j["documentation"] = v.Documentation;
}

void to_json(ojson& j, const SignatureHelp& v) {
  j = ojson::object();
  j["signatures"] = array(v.Signatures);
  j["activeSignature"] = v.ActiveSignature;
  j["activeParameter"] = v.ActiveParameter;
}

void to_json(ojson& j, const DocumentSymbol& v) {
  j = ojson::object();
  j["name"] = v.Name;
  if (!v.Detail.empty()) j["detail"] = v.Detail;
  j["kind"] = v.Kind;
  j["range"] = v.Range;
  j["selectionRange"] = v.SelectionRange;
}

void to_json(ojson& j, const SymbolInformation& v) {
  j = ojson::object();
  j["name"] = v.Name;
  j["kind"] = v.Kind;
  j["location"] = v.Location;
}

void to_json(ojson& j, const SemanticTokens& v) {
  j = ojson::object();
  j["data"] = array(v.Data);
}

void to_json(ojson& j, const Command& v) {
  j = ojson::object();
  j["title"] = v.Title;
  j["command"] = v.Identifier;
  if (!v.Arguments.empty()) {
    ojson args = ojson::array();
    for (const CommandArgument& a : v.Arguments) {
      std::visit([&](const auto& x) { args.push_back(x); }, a);
    }
    j["arguments"] = std::move(args);
  }
}

void to_json(ojson& j, const CodeAction& v) {
  j = ojson::object();
  j["title"] = v.Title;
  if (!v.Kind.empty()) j["kind"] = v.Kind;
  if (!v.Diagnostics.empty()) j["diagnostics"] = array(v.Diagnostics);
  // Presence of the optional decides here, not its content: an edit that is set but has no changes
  // is still written.
  if (v.Edit) j["edit"] = *v.Edit;
  if (v.Command) j["command"] = *v.Command;
}

void to_json(ojson& j, const CompletionCommand& v) {
  j = ojson::object();
  j["title"] = v.Title;
  j["command"] = v.Command;
}

void to_json(ojson& j, const CompletionItem& v) {
  j = ojson::object();
  j["label"] = v.Label;
  j["kind"] = v.Kind;
  if (!v.Detail.empty()) j["detail"] = v.Detail;
  if (!v.InsertText.empty()) j["insertText"] = v.InsertText;
  // Zero stands for "not set" and leaves the member out, unlike kind above, which is written even
  // when 0.
  if (v.InsertTextFormat != 0) j["insertTextFormat"] = v.InsertTextFormat;
  if (!v.SortText.empty()) j["sortText"] = v.SortText;
  if (!v.FilterText.empty()) j["filterText"] = v.FilterText;
  if (v.Command) j["command"] = *v.Command;
  if (!v.Documentation.empty()) j["documentation"] = v.Documentation;
}

void to_json(ojson& j, const CompletionList& v) {
  j = ojson::object();
  j["isIncomplete"] = v.IsIncomplete;
  j["items"] = array(v.Items);
}

void to_json(ojson& j, const MarkupContent& v) {
  j = ojson::object();
  j["kind"] = v.Kind;
  j["value"] = v.Value;
}

void to_json(ojson& j, const Hover& v) {
  j = ojson::object();
  j["contents"] = v.Contents;
  if (v.Range) j["range"] = *v.Range;
}

void to_json(ojson& j, const InlayHint& v) {
  j = ojson::object();
  j["position"] = v.Position;
  j["label"] = v.Label;
  j["kind"] = v.Kind;
  // False is expressed by absence, so the value written can be the constant true.
  if (v.PaddingLeft) j["paddingLeft"] = true;
  if (v.PaddingRight) j["paddingRight"] = true;
}

void to_json(ojson& j, const FoldingRange& v) {
  j = ojson::object();
  j["startLine"] = v.StartLine;
  j["endLine"] = v.EndLine;
}

std::string WriteJSON(const ojson& j) {
  return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// ---- Readers ----

namespace {

// Compares byte by byte, folding just A to Z: 'U' (85) becomes 85 - 65 + 97 = 117, 'u'. Bytes
// outside that range, including those of multi-byte UTF-8 characters, must be identical. Comparing
// the sizes first keeps b[i] in range.
bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Lenient member readers: a missing member or one of another kind leaves `out` unchanged.
void readString(const json& obj, std::string_view name, std::string& out) {
  const json* m = Member(obj, name);
  if (m != nullptr && m->is_string()) out = m->get<std::string>();
}

// Floating-point numbers are not accepted, so 3.0 leaves `out` as it was.
void readInt(const json& obj, std::string_view name, std::int64_t& out) {
  const json* m = Member(obj, name);
  if (m == nullptr) return;
  // nlohmann's is_number_integer is also true for unsigned values, hence the second test. Its
  // parser stores non-negative literals as unsigned, so -1 takes this branch and 5 the next one.
  if (m->is_number_integer() && !m->is_number_unsigned()) {
    out = m->get<std::int64_t>();
  } else if (m->is_number_unsigned()) {
    const auto u = m->get<std::uint64_t>();
    // A value above INT64_MAX would turn negative in the cast, so it is treated like a missing
    // member.
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) out = static_cast<std::int64_t>(u);
  }
}

void readBool(const json& obj, std::string_view name, bool& out) {
  const json* m = Member(obj, name);
  if (m != nullptr && m->is_boolean()) out = m->get<bool>();
}

// The fallback is static because a reference to it is returned. Otherwise the reference points
// into `obj` and is valid as long as that member is.
const json& memberOrNull(const json& obj, std::string_view name) {
  static const json null;
  const json* m = Member(obj, name);
  return m != nullptr ? *m : null;
}

// Gives "" when textDocument is missing, is not an object, or has no string uri.
std::string docURI(const json& params) {
  std::string uri;
  readString(memberOrNull(params, "textDocument"), "uri", uri);
  return uri;
}

}  // namespace

// The result points into v, so v must outlive it unchanged. A member whose value is JSON null is
// found and gives a non-null pointer. Asked for "uri", {"URI":1,"uri":2} gives 2 by the exact
// match; {"URI":1,"Uri":2} gives 1, because "URI" sorts first.
const json* Member(const json& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  if (auto it = v.find(std::string(name)); it != v.end()) return &*it;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (asciiEqualFold(it.key(), name)) return &*it;
  }
  return nullptr;
}

Position ReadPosition(const json& v) {
  Position p;
  readInt(v, "line", p.Line);
  readInt(v, "character", p.Character);
  return p;
}

Range ReadRange(const json& v) {
  return Range{ReadPosition(memberOrNull(v, "start")), ReadPosition(memberOrNull(v, "end"))};
}

Diagnostic ReadDiagnostic(const json& v) {
  Diagnostic d;
  d.Range = ReadRange(memberOrNull(v, "range"));
  // Read at 64 bits and narrowed only if it fits an int; an out-of-range number leaves Severity at
  // 0 instead of a truncated value.
  std::int64_t severity = 0;
  readInt(v, "severity", severity);
  if (severity >= INT32_MIN && severity <= INT32_MAX) d.Severity = static_cast<int>(severity);
  readString(v, "code", d.Code);
  readString(v, "source", d.Source);
  readString(v, "message", d.Message);
  const json& related = memberOrNull(v, "relatedInformation");
  if (related.is_array()) {
    // An element of the wrong kind still adds an entry, with empty fields, so the entries match
    // the incoming array in count and order.
    for (const json& r : related) {
      DiagnosticRelatedInformation info;
      const json& loc = memberOrNull(r, "location");
      readString(loc, "uri", info.Location.URI);
      info.Location.Range = ReadRange(memberOrNull(loc, "range"));
      readString(r, "message", info.Message);
      d.RelatedInformation.push_back(std::move(info));
    }
  }
  return d;
}

InitializeParams ReadInitializeParams(const json& v) {
  InitializeParams p;
  readString(v, "rootUri", p.RootURI);
  readString(v, "rootPath", p.RootPath);
  const json& folders = memberOrNull(v, "workspaceFolders");
  if (folders.is_array()) {
    for (const json& f : folders) {
      std::string uri;
      readString(f, "uri", uri);
      // Pushed even when no uri was read, so position i here is folder i of the message.
      p.WorkspaceFolders.push_back(std::move(uri));
    }
  }
  return p;
}

DidOpenParams ReadDidOpenParams(const json& v) {
  DidOpenParams p;
  const json& doc = memberOrNull(v, "textDocument");
  readString(doc, "uri", p.TextDocument.URI);
  readString(doc, "languageId", p.TextDocument.LanguageID);
  readInt(doc, "version", p.TextDocument.Version);
  readString(doc, "text", p.TextDocument.Text);
  return p;
}

DidChangeParams ReadDidChangeParams(const json& v) {
  DidChangeParams p;
  const json& doc = memberOrNull(v, "textDocument");
  readString(doc, "uri", p.URI);
  readInt(doc, "version", p.Version);
  const json& changes = memberOrNull(v, "contentChanges");
  if (changes.is_array()) {
    // Just the text of a change is read; a range in it is ignored. The order is kept, and a change
    // without a string text adds an empty string.
    for (const json& c : changes) {
      std::string text;
      readString(c, "text", text);
      p.ContentChanges.push_back(std::move(text));
    }
  }
  return p;
}

DocParams ReadDocParams(const json& v) { return DocParams{docURI(v)}; }

PosParams ReadPosParams(const json& v) {
  return PosParams{docURI(v), ReadPosition(memberOrNull(v, "position"))};
}

CompletionParams ReadCompletionParams(const json& v) {
  CompletionParams p;
  p.URI = docURI(v);
  p.Position = ReadPosition(memberOrNull(v, "position"));
  const json& ctx = memberOrNull(v, "context");
  readInt(ctx, "triggerKind", p.TriggerKind);
  readString(ctx, "triggerCharacter", p.TriggerCharacter);
  return p;
}

ReferenceParams ReadReferenceParams(const json& v) {
  ReferenceParams p;
  p.URI = docURI(v);
  p.Position = ReadPosition(memberOrNull(v, "position"));
  readBool(memberOrNull(v, "context"), "includeDeclaration", p.IncludeDeclaration);
  return p;
}

RenameParams ReadRenameParams(const json& v) {
  RenameParams p;
  p.URI = docURI(v);
  p.Position = ReadPosition(memberOrNull(v, "position"));
  readString(v, "newName", p.NewName);
  return p;
}

CodeActionParams ReadCodeActionParams(const json& v) {
  CodeActionParams p;
  p.URI = docURI(v);
  p.Range = ReadRange(memberOrNull(v, "range"));
  // The chained lookup works without a context: the inner call then gives null, the outer one
  // finds nothing in it, and the array test fails.
  const json& diags = memberOrNull(memberOrNull(v, "context"), "diagnostics");
  if (diags.is_array()) {
    for (const json& d : diags) p.Diagnostics.push_back(ReadDiagnostic(d));
  }
  return p;
}

InlayParams ReadInlayParams(const json& v) {
  return InlayParams{docURI(v), ReadRange(memberOrNull(v, "range"))};
}

WorkspaceSymbolParams ReadWorkspaceSymbolParams(const json& v) {
  WorkspaceSymbolParams p;
  readString(v, "query", p.Query);
  return p;
}

}  // namespace osk::lsp
