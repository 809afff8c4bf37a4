#pragma once
// The records of the Language Server Protocol that the server speaks: what it writes (each with
// its JSON writer, members in their fixed order, empty optional members left out) and the params
// it reads (lenient readers: member names match without regard to ASCII case, unknown members are
// ignored, a member of the wrong kind stays empty). Plain data; nothing here fails or locks.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace osk::lsp {

// The open documents handed to one call: URI to full text, a private copy.
using Docs = std::map<std::string, std::string>;

// 0-based line; character counted in UTF-16 code units from the start of the line.
struct Position {
  std::int64_t Line = 0;
  std::int64_t Character = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// End exclusive.
struct Range {
  Position Start;
  Position End;
  friend bool operator==(const Range&, const Range&) = default;
};

struct Location {
  std::string URI;
  lsp::Range Range;
  friend bool operator==(const Location&, const Location&) = default;
};

struct DiagnosticRelatedInformation {
  lsp::Location Location;
  std::string Message;
  friend bool operator==(const DiagnosticRelatedInformation&,
                         const DiagnosticRelatedInformation&) = default;
};

struct Diagnostic {
  lsp::Range Range;
  int Severity = 0;    // 1 error, 2 warning, 3 information, 4 hint
  std::string Code;    // omitted when empty
  std::string Source;  // omitted when empty
  std::string Message;
  std::vector<DiagnosticRelatedInformation> RelatedInformation;  // omitted when empty
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// "diagnostics" is always an array.
struct PublishDiagnosticsParams {
  std::string URI;
  std::vector<Diagnostic> Diagnostics;
  friend bool operator==(const PublishDiagnosticsParams&,
                         const PublishDiagnosticsParams&) = default;
};

// The params of "osk/status": one entry per tracked program.
struct ProgramStatus {
  std::string Entry;
  std::string State;  // "queued", "solving", "ok" or "error"
  std::int64_t Ms = 0;
  int ErrDiags = 0;
  friend bool operator==(const ProgramStatus&, const ProgramStatus&) = default;
};

struct StatusParams {
  int Busy = 0;                         // programs "queued" or "solving"
  std::vector<ProgramStatus> Programs;  // by entry; always an array
  friend bool operator==(const StatusParams&, const StatusParams&) = default;
};

// Receives each status snapshot; an empty function means no sink.
using StatusSink = std::function<void(const StatusParams&)>;

struct DocumentHighlight {
  lsp::Range Range;
  int Kind = 0;  // 2 read, 3 write
  friend bool operator==(const DocumentHighlight&, const DocumentHighlight&) = default;
};

struct TextEdit {
  lsp::Range Range;
  std::string NewText;
  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

// Written as an object whose members are the URIs in ascending order.
struct WorkspaceEdit {
  std::map<std::string, std::vector<TextEdit>> Changes;
  friend bool operator==(const WorkspaceEdit&, const WorkspaceEdit&) = default;
};

struct ParameterInformation {
  std::string Label;
  friend bool operator==(const ParameterInformation&, const ParameterInformation&) = default;
};

struct SignatureInformation {
  std::string Label;
  std::vector<ParameterInformation> Parameters;  // always an array
  std::string Documentation;                     // omitted when empty
  friend bool operator==(const SignatureInformation&, const SignatureInformation&) = default;
};

struct SignatureHelp {
  std::vector<SignatureInformation> Signatures;
  int ActiveSignature = 0;
  int ActiveParameter = 0;
  friend bool operator==(const SignatureHelp&, const SignatureHelp&) = default;
};

// A flat outline entry: no children.
struct DocumentSymbol {
  std::string Name;
  std::string Detail;  // omitted when empty
  int Kind = 0;        // the protocol's symbol kind
  lsp::Range Range;
  lsp::Range SelectionRange;
  friend bool operator==(const DocumentSymbol&, const DocumentSymbol&) = default;
};

struct SymbolInformation {
  std::string Name;
  int Kind = 0;
  lsp::Location Location;
  friend bool operator==(const SymbolInformation&, const SymbolInformation&) = default;
};

// Five integers per token; "data" is always an array.
struct SemanticTokens {
  std::vector<std::uint32_t> Data;
  friend bool operator==(const SemanticTokens&, const SemanticTokens&) = default;
};

// One argument of a command: the commands the server attaches take a URI and a position.
using CommandArgument = std::variant<std::string, Position>;

struct Command {
  std::string Title;
  std::string Identifier;                  // "command": the handler the editor runs
  std::vector<CommandArgument> Arguments;  // omitted when empty
  friend bool operator==(const Command&, const Command&) = default;
};

// Every member but "title" is omitted when empty.
struct CodeAction {
  std::string Title;
  std::string Kind;
  std::vector<Diagnostic> Diagnostics;
  std::optional<WorkspaceEdit> Edit;
  std::optional<lsp::Command> Command;
  friend bool operator==(const CodeAction&, const CodeAction&) = default;
};

struct CompletionCommand {
  std::string Title;
  std::string Command;
  friend bool operator==(const CompletionCommand&, const CompletionCommand&) = default;
};

// "label" and "kind" are always written; the rest is omitted when empty.
struct CompletionItem {
  std::string Label;
  int Kind = 0;
  std::string Detail;
  std::string InsertText;
  int InsertTextFormat = 0;  // 2 marks a snippet
  std::string SortText;
  std::string FilterText;
  std::optional<CompletionCommand> Command;
  std::string Documentation;
  friend bool operator==(const CompletionItem&, const CompletionItem&) = default;
};

struct CompletionList {
  bool IsIncomplete = false;
  std::vector<CompletionItem> Items;  // always an array
  friend bool operator==(const CompletionList&, const CompletionList&) = default;
};

struct MarkupContent {
  std::string Kind;  // "markdown" or "plaintext"
  std::string Value;
  friend bool operator==(const MarkupContent&, const MarkupContent&) = default;
};

struct Hover {
  MarkupContent Contents;
  std::optional<lsp::Range> Range;  // omitted when absent
  friend bool operator==(const Hover&, const Hover&) = default;
};

struct InlayHint {
  lsp::Position Position;
  std::string Label;
  int Kind = 0;               // 1 type
  bool PaddingLeft = false;   // omitted when false
  bool PaddingRight = false;  // omitted when false
  friend bool operator==(const InlayHint&, const InlayHint&) = default;
};

// 0-based lines.
struct FoldingRange {
  std::int64_t StartLine = 0;
  std::int64_t EndLine = 0;
  friend bool operator==(const FoldingRange&, const FoldingRange&) = default;
};

// JSON writers (found by nlohmann's to_json lookup, so vectors of records convert too).
void to_json(nlohmann::ordered_json& j, const Position& v);
void to_json(nlohmann::ordered_json& j, const Range& v);
void to_json(nlohmann::ordered_json& j, const Location& v);
void to_json(nlohmann::ordered_json& j, const DiagnosticRelatedInformation& v);
void to_json(nlohmann::ordered_json& j, const Diagnostic& v);
void to_json(nlohmann::ordered_json& j, const PublishDiagnosticsParams& v);
void to_json(nlohmann::ordered_json& j, const ProgramStatus& v);
void to_json(nlohmann::ordered_json& j, const StatusParams& v);
void to_json(nlohmann::ordered_json& j, const DocumentHighlight& v);
void to_json(nlohmann::ordered_json& j, const TextEdit& v);
void to_json(nlohmann::ordered_json& j, const WorkspaceEdit& v);
void to_json(nlohmann::ordered_json& j, const ParameterInformation& v);
void to_json(nlohmann::ordered_json& j, const SignatureInformation& v);
void to_json(nlohmann::ordered_json& j, const SignatureHelp& v);
void to_json(nlohmann::ordered_json& j, const DocumentSymbol& v);
void to_json(nlohmann::ordered_json& j, const SymbolInformation& v);
void to_json(nlohmann::ordered_json& j, const SemanticTokens& v);
void to_json(nlohmann::ordered_json& j, const Command& v);
void to_json(nlohmann::ordered_json& j, const CodeAction& v);
void to_json(nlohmann::ordered_json& j, const CompletionCommand& v);
void to_json(nlohmann::ordered_json& j, const CompletionItem& v);
void to_json(nlohmann::ordered_json& j, const CompletionList& v);
void to_json(nlohmann::ordered_json& j, const MarkupContent& v);
void to_json(nlohmann::ordered_json& j, const Hover& v);
void to_json(nlohmann::ordered_json& j, const InlayHint& v);
void to_json(nlohmann::ordered_json& j, const FoldingRange& v);

// The compact JSON text the server writes: invalid UTF-8 in strings becomes U+FFFD.
std::string WriteJSON(const nlohmann::ordered_json& j);

// ---- Incoming messages and params ----

// The member `name` of an object, matched exactly first and then without regard to ASCII case
// (the first such member in key order); nullptr when v is no object or has no such member.
const nlohmann::json* Member(const nlohmann::json& v, std::string_view name);

struct InitializeParams {
  std::string RootURI;
  std::string RootPath;
  std::vector<std::string> WorkspaceFolders;  // the "uri" of each folder, in order
};

struct TextDocumentItem {
  std::string URI;
  std::string LanguageID;
  std::int64_t Version = 0;
  std::string Text;
};

struct DidOpenParams {
  TextDocumentItem TextDocument;
};

struct DidChangeParams {
  std::string URI;
  std::int64_t Version = 0;
  std::vector<std::string> ContentChanges;  // each a full document text
};

// didClose and every request that names only a document.
struct DocParams {
  std::string URI;
};

struct PosParams {
  std::string URI;
  lsp::Position Position;
};

struct CompletionParams {
  std::string URI;
  lsp::Position Position;
  std::int64_t TriggerKind = 0;  // decoded, not used
  std::string TriggerCharacter;  // decoded, not used
};

struct ReferenceParams {
  std::string URI;
  lsp::Position Position;
  bool IncludeDeclaration = false;
};

struct RenameParams {
  std::string URI;
  lsp::Position Position;
  std::string NewName;
};

struct CodeActionParams {
  std::string URI;
  lsp::Range Range;
  std::vector<Diagnostic> Diagnostics;  // the context's
};

struct InlayParams {
  std::string URI;
  lsp::Range Range;
};

struct WorkspaceSymbolParams {
  std::string Query;
};

// Params readers: never fail; what does not decode stays empty or zero. v may be any value.
InitializeParams ReadInitializeParams(const nlohmann::json& v);
DidOpenParams ReadDidOpenParams(const nlohmann::json& v);
DidChangeParams ReadDidChangeParams(const nlohmann::json& v);
DocParams ReadDocParams(const nlohmann::json& v);
PosParams ReadPosParams(const nlohmann::json& v);
CompletionParams ReadCompletionParams(const nlohmann::json& v);
ReferenceParams ReadReferenceParams(const nlohmann::json& v);
RenameParams ReadRenameParams(const nlohmann::json& v);
CodeActionParams ReadCodeActionParams(const nlohmann::json& v);
InlayParams ReadInlayParams(const nlohmann::json& v);
WorkspaceSymbolParams ReadWorkspaceSymbolParams(const nlohmann::json& v);
Position ReadPosition(const nlohmann::json& v);
Range ReadRange(const nlohmann::json& v);
Diagnostic ReadDiagnostic(const nlohmann::json& v);

}  // namespace osk::lsp
