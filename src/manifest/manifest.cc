/*
 * Reads a package manifest from YAML and answers questions about built-ins, inline markers and
 * dependencies. Load reads and parses the file, then Decoder walks the node tree: manifest picks a
 * method for each known key, and that method follows an alias, checks the node's kind and writes
 * the field it was given. Null leaves a field as it was, unknown keys are passed over, and the
 * first error ends the decoding. The free functions before Load let a null pointer stand for a
 * package without a manifest.
 */
#include "manifest/manifest.h"

#include <array>

#include "base/format.h"
#include "yaml/yaml.h"

namespace osk::manifest {
namespace {

using yaml::Kind;
using yaml::Node;

// Matched by exact spelling, so "tRUE" is no boolean.
constexpr std::array<std::string_view, 11> kTrue = {"true", "True", "TRUE", "y",  "Y", "yes",
                                                    "Yes",  "YES",  "on",   "On", "ON"};
constexpr std::array<std::string_view, 11> kFalse = {"false", "False", "FALSE", "n",   "N",  "no",
                                                     "No",    "NO",    "off",   "Off", "OFF"};

bool oneOf(std::string_view s, const std::array<std::string_view, 11>& words) {
  for (std::string_view w : words) {
    if (s == w) return true;
  }
  return false;
}

using Status = std::expected<void, Error>;

// A quoted value for a message; long values are cut at a character boundary.
std::string quoteShort(std::string_view s) {
  constexpr std::size_t kMax = 40;
  if (s.size() <= kMax) return Quote(s);
  // Bytes of the form 10xxxxxx continue a character. If a two-byte character lies at 39 and 40,
  // s[40] is such a byte, cut falls to 39 and the character is left out whole.
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return Quote(s.substr(0, cut)) + "...";
}

// Decodes the node tree by key. Aliases are followed, yet decoding stays linear in the size
// of the tree: every key it reads is unique in its mapping, and an alias below the fixed
// record shape must be a scalar (anything larger is a type error), so no anchored node is
// decoded more than a few times.
class Decoder {
 public:
  std::expected<Manifest, Error> manifest(const Node* top) {
    Manifest m;
    if (top == nullptr) return m;
    const Node* v = top->Deref();
    // A null document gives a manifest with its defaults, just as a missing top node does, and no
    // error.
    if (v->IsNull()) return m;
    if (v->Kind != Kind::Mapping) return std::unexpected(typeError(top, v, "manifest"));
    std::map<std::string, std::int64_t, std::less<>> seen;
    for (std::size_t i = 0; i < v->Len(); ++i) {
      auto key = mapKey(v->KeyAt(i), seen, /*strict=*/false);
      if (!key) return std::unexpected(key.error());
      const Node* val = v->ValueAt(i);
      const std::string& k = *key;
      // Starts as success, so a key that matches no branch is skipped with its value undecoded.
      // This also covers the "" that mapKey gives for a non-scalar key.
      Status st;
      if (k == "name") st = text(val, m.Name);
      else if (k == "version") st = text(val, m.Version);
      else if (k == "lang") st = text(val, m.Lang);
      else if (k == "deps") st = stringMap(val, m.Deps);
      else if (k == "hasBuiltIns") st = boolean(val, m.HasBuiltInsField);
      else if (k == "hasInlineMarkers") st = boolean(val, m.HasInlineMarkersField);
      else if (k == "entries") st = stringMap(val, m.Entries);
      else if (k == "source") st = source(val, m.Source);
      else if (k == "export") st = text(val, m.Export);
      if (!st) return std::unexpected(st.error());
    }
    return m;
  }

 private:
  static Error typeError(const Node* at, const Node* v, std::string_view into) {
    std::string what;
    if (v->Kind == Kind::Mapping) {
      what = "mapping";
    } else if (v->Kind == Kind::Sequence) {
      what = "sequence";
    } else {
      what = quoteShort(v->Value);
    }
    // The line is that of the node as written, while the kind comes from the node behind the
    // alias, so the message points to the use and not to the anchor.
    return Error(Sprintf("yaml: line %d: cannot decode %s into %s", {at->Line, what, into}));
  }

  // The text of a mapping key. Non-scalar keys are refused when `strict`, else read as "" with
  // no duplicate check (they can name no known key). A repeated key is an error.
  std::expected<std::string, Error> mapKey(const Node* k,
                                           std::map<std::string, std::int64_t, std::less<>>& seen,
                                           bool strict) {
    const Node* kv = k->Deref();
    if (kv->Kind != Kind::Scalar) {
      if (strict) return std::unexpected(typeError(k, kv, "string"));
      return std::string();
    }
    // A null key reads as "" and is recorded, so it clashes with an explicit "" in the same
    // mapping.
    const std::string key = kv->IsNull() ? std::string() : kv->Value;
    auto [it, inserted] = seen.emplace(key, k->Line);
    if (!inserted) {
      return std::unexpected(
          Error(Sprintf("yaml: line %d: mapping key %s already defined at line %d",
                        {k->Line, quoteShort(key), it->second})));
    }
    return key;
  }

  // Takes a scalar by its text whatever its type, so an unquoted true is stored as "true". Null is
  // accepted and leaves out untouched, which keeps the field's default.
  Status text(const Node* n, std::string& out) {
    const Node* v = n->Deref();
    if (v->IsNull()) return {};
    if (v->Kind != Kind::Scalar) return std::unexpected(typeError(n, v, "string"));
    out = v->Value;
    return {};
  }

  // Null leaves the flag at its default; a scalar outside both word lists is an error and does not
  // count as false.
  Status boolean(const Node* n, bool& out) {
    const Node* v = n->Deref();
    if (v->IsNull()) return {};
    // Only a plain scalar (or one tagged !!bool) is a YAML boolean: "true" in quotes is a string.
    const bool word = v->Kind == Kind::Scalar &&
                      (v->Tag == "!!bool" || (v->Tag.empty() && v->Style == yaml::Style::Plain));
    if (word && oneOf(v->Value, kTrue)) {
      out = true;
    } else if (word && oneOf(v->Value, kFalse)) {
      out = false;
    } else {
      return std::unexpected(typeError(n, v, "bool"));
    }
    return {};
  }

  Status stringMap(const Node* n, std::map<std::string, std::string>& out) {
    const Node* v = n->Deref();
    if (v->IsNull()) return {};
    if (v->Kind != Kind::Mapping) return std::unexpected(typeError(n, v, "map of strings"));
    std::map<std::string, std::int64_t, std::less<>> seen;
    for (std::size_t i = 0; i < v->Len(); ++i) {
      // Strict, because each key becomes an entry here: a sequence or mapping read as "" would add
      // an entry nobody wrote.
      auto key = mapKey(v->KeyAt(i), seen, /*strict=*/true);
      if (!key) return std::unexpected(key.error());
      // Fresh for each entry, so a null value is stored as "".
      std::string val;
      if (auto st = text(v->ValueAt(i), val); !st) return st;
      out[std::move(*key)] = std::move(val);
    }
    return {};
  }

  // A null item goes in as "", since text leaves the fresh string empty; a null list adds nothing.
  Status stringList(const Node* n, std::vector<std::string>& out) {
    const Node* v = n->Deref();
    if (v->IsNull()) return {};
    if (v->Kind != Kind::Sequence) return std::unexpected(typeError(n, v, "list of strings"));
    for (const Node* e : v->Children) {
      std::string s;
      if (auto st = text(e, s); !st) return st;
      out.push_back(std::move(s));
    }
    return {};
  }

  Status source(const Node* n, std::optional<SourceConfig>& out) {
    const Node* v = n->Deref();
    if (v->IsNull()) return {};
    if (v->Kind != Kind::Mapping) return std::unexpected(typeError(n, v, "source mapping"));
    SourceConfig sc;
    std::map<std::string, std::int64_t, std::less<>> seen;
    for (std::size_t i = 0; i < v->Len(); ++i) {
      auto key = mapKey(v->KeyAt(i), seen, /*strict=*/false);
      if (!key) return std::unexpected(key.error());
      const Node* val = v->ValueAt(i);
      Status st;
      if (*key == "root") st = text(val, sc.Root);
      else if (*key == "include") st = stringList(val, sc.Include);
      else if (*key == "exclude") st = stringList(val, sc.Exclude);
      if (!st) return st;
    }
    // Set only once the whole mapping is decoded. An empty mapping still gives a SourceConfig with
    // its defaults, whereas null leaves the optional unset.
    out = std::move(sc);
    return {};
  }
};

}  // namespace

const std::set<std::string, std::less<>>& TrustedPackages() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::set<std::string, std::less<>> trusted{"@core"};
  return trusted;
}

// Membership in the fixed set outweighs the file: for "@core" the result is true even when the
// manifest says hasBuiltIns: false. HasInlineMarkers follows the same rule.
bool Manifest::HasBuiltIns() const { return TrustedPackages().contains(Name) || HasBuiltInsField; }

bool Manifest::HasInlineMarkers() const {
  return TrustedPackages().contains(Name) || HasInlineMarkersField;
}

bool Manifest::HasDep(std::string_view name) const {
  // Asking for "@core" or "core" looks up the same key, "core"; only one "@" is taken off.
  if (name.starts_with('@')) name.remove_prefix(1);
  return Deps.find(std::string(name)) != Deps.end();
}

bool HasBuiltIns(const Manifest* m) { return m != nullptr && m->HasBuiltIns(); }
bool HasInlineMarkers(const Manifest* m) { return m != nullptr && m->HasInlineMarkers(); }
bool HasDep(const Manifest* m, std::string_view name) { return m != nullptr && m->HasDep(name); }

// Has three outcomes: a manifest, an empty optional when the file does not exist, and an error for
// another read failure or for text that cannot be parsed or decoded.
std::expected<std::optional<Manifest>, Error> Load(const FS& fs, std::string_view path) {
  auto data = fs.ReadFile(path);
  if (!data) {
    // A missing manifest is not a failure: the callers act as if there were none.
    if (data.error().Is(ErrNotExist)) return std::optional<Manifest>();
    return std::unexpected(Errorf("read manifest %s: %w", {path, data.error()}));
  }
  auto doc = yaml::Parse(*data);
  if (!doc) return std::unexpected(Errorf("parse manifest %s: %w", {path, doc.error()}));
  // The nodes are reached through doc, which has to live through this call; the decoder copies the
  // texts it keeps into the Manifest.
  auto m = Decoder().manifest(doc->Top());
  if (!m) return std::unexpected(Errorf("parse manifest %s: %w", {path, m.error()}));
  return std::optional<Manifest>(std::move(*m));
}

}  // namespace osk::manifest
