/*
 * Parses the server's command line from a single table that also produces the usage text. flagsOf
 * ties each flag name to a field of a given ServerFlags; ParseServerFlags writes through those
 * pointers and returns the filled struct. Help requests and errors come back as a FlagExit
 * instead. ServerUsage builds the same table over a temporary struct, so a new row shows up in
 * both.
 */
#include "lsp/flags.h"

#include <variant>

#include "base/format.h"

namespace osk::lsp {

namespace {

// The pointer type held in value decides the parsing: a bool may stand alone, a string needs a
// value.
struct Flag {
  std::string_view name;
  std::variant<std::string*, bool*> value;
  std::string_view usage;
  std::string_view def;  // shown in the usage when not empty
};

// The rows point into f, which must stay in place while the table is used. The last column is only
// display text; the real default is the initializer in ServerFlags, so the two must be changed
// together.
std::vector<Flag> flagsOf(ServerFlags& f) {
  return {
      {"packages", &f.Packages, "package search root (default: auto)", ""},
      {"stdio", &f.Stdio, "communicate over stdin/stdout (the default and only transport)", ""},
      {"target", &f.Target,
       "analysis target: wasm, x86-64, x86-32, arm64, arm32 or risc-v-64, each also with -linux",
       "wasm"},
  };
}

// Only these exact spellings count; "yes" or "tRUE" is an error.
std::expected<bool, std::string> parseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == f) return false;
  }
  return std::unexpected(std::string("parse error"));
}

FlagExit bad(std::string message) { return FlagExit{message + "\n" + ServerUsage(), 2}; }

}  // namespace

std::string ServerUsage() {
  ServerFlags f;
  std::string out = "Usage of osk-language-server:\n";
  for (const Flag& flag : flagsOf(f)) {
    out += Sprintf(
        "  -%s%s\n    \t%s",
        {flag.name, std::holds_alternative<std::string*>(flag.value) ? " string" : "", flag.usage});
    if (!flag.def.empty()) out += Sprintf(" (default %q)", {flag.def});
    out += "\n";
  }
  return out;
}

std::expected<ServerFlags, FlagExit> ParseServerFlags(const std::vector<std::string_view>& args) {
  ServerFlags out;
  std::vector<Flag> flags = flagsOf(out);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" is too short to be a flag and also ends the parsing.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first argument that is no flag
    std::string_view name = arg.substr(1);
    if (name.starts_with('-')) {
      name.remove_prefix(1);
      if (name.empty()) break;  // "--" ends the flags
    }
    // At most two dashes are accepted, so "---x" fails here, as does "-=v", which has no name.
    if (name.empty() || name.starts_with('-') || name.starts_with('=')) {
      return std::unexpected(bad(Sprintf("bad flag syntax: %s", {arg})));
    }
    std::string_view value;
    bool hasValue = false;
    // Only the first '=' splits: "-packages=a=b" yields the value "a=b". "-target=" yields an
    // empty value but still sets hasValue, so the next argument is not consumed.
    if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const Flag* flag = nullptr;
    for (const Flag& f : flags) {
      if (f.name == name) flag = &f;
    }
    if (flag == nullptr) {
      // Help is recognised only after the table search fails, and exits with status 0.
      if (name == "h" || name == "help") return std::unexpected(FlagExit{ServerUsage(), 0});
      return std::unexpected(bad(Sprintf("flag provided but not defined: -%s", {name})));
    }
    // A boolean never takes the next argument: "-stdio false" sets it to true, and "false" then
    // ends the parsing.
    if (bool* const* b = std::get_if<bool*>(&flag->value)) {
      if (!hasValue) {
        **b = true;
        continue;
      }
      auto v = parseBool(value);
      if (!v) {
        return std::unexpected(
            bad(Sprintf("invalid boolean value %q for -%s: %s", {value, name, v.error()})));
      }
      **b = *v;
      continue;
    }
    if (!hasValue) {
      if (i + 1 == args.size()) {
        return std::unexpected(bad(Sprintf("flag needs an argument: -%s", {name})));
      }
      // Advancing i keeps the loop from reading the value as a flag, even when it begins with a
      // dash.
      value = args[++i];
    }
    *std::get<std::string*>(flag->value) = std::string(value);
  }
  return out;
}

}  // namespace osk::lsp
