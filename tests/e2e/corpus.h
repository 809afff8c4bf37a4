#pragma once
// The e2e corpus as its readers take it: the cases of a directory (a program of one file, or a
// project directory), their files and texts, the options an entry's first line sets, and the
// points at which an editor's text stands while a line is typed. Shared by the e2e tests and
// the half-typed benchmark; knows nothing of GoogleTest.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "transform/context.h"

namespace osk::e2e {

inline const std::string kRoot = std::string(OSK_SOURCE_DIR) + "/tests/e2e";
inline const std::string kPackages = std::string(OSK_SOURCE_DIR) + "/packages";

struct Case {
  std::string name;  // the file or directory name, without ".osk"
  std::string path;  // the .osk file or the project directory
  bool project = false;
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.path; }

// The cases of a corpus directory, in name order.
inline std::vector<Case> CasesIn(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<Case> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const fs::path p = e.path();
    if (e.is_directory()) {
      out.push_back({p.filename().string(), p.string(), true});
    } else if (p.extension() == ".osk") {
      out.push_back({p.stem().string(), p.string(), false});
    }
  }
  std::sort(out.begin(), out.end(), [](const Case& a, const Case& b) { return a.name < b.name; });
  return out;
}

inline std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The text of a case's entry.
inline std::string EntryText(const Case& c) {
  return ReadFile(c.project ? c.path + "/main.osk" : c.path).value_or("");
}

// What a case's entry asks for on its first line, "// e2e: <key>=<value> ...": kind=program or
// library (default program) and target=<target name> (default wasm).
struct Options {
  transform::EntryKind kind = transform::EntryProgram;
  std::string target = "wasm";
  std::vector<std::string> unknown;  // words of the line that set nothing
};

inline Options OptionsOf(const std::string& entryText) {
  Options o;
  std::string_view first(entryText);
  first = first.substr(0, first.find('\n'));
  constexpr std::string_view kPrefix = "// e2e:";
  if (!first.starts_with(kPrefix)) return o;
  std::istringstream words{std::string(first.substr(kPrefix.size()))};
  for (std::string w; words >> w;) {
    const auto eq = w.find('=');
    const std::string key = w.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
    if (key == "kind" && (value == "program" || value == "library")) {
      o.kind = value == "library" ? transform::EntryLibrary : transform::EntryProgram;
    } else if (key == "target") {
      o.target = value;
    } else {
      o.unknown.push_back(w);
    }
  }
  return o;
}

// Every file of a case by its path in the case's tree (a project's installed packages left
// out), and the path of its entry.
struct CaseFiles {
  std::map<std::string, std::string> files;
  std::string entry;
};

inline CaseFiles FilesOf(const Case& c) {
  namespace fs = std::filesystem;
  CaseFiles out;
  if (!c.project) {
    out.entry = fs::path(c.path).filename().string();
    out.files[out.entry] = ReadFile(c.path).value_or("");
    return out;
  }
  out.entry = "main.osk";
  for (const auto& e : fs::recursive_directory_iterator(c.path)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), c.path).generic_string();
    if (rel.starts_with("installed/")) continue;
    out.files[rel] = ReadFile(e.path().string()).value_or("");
  }
  return out;
}

// Where an editor's text stands while a line of it is typed, as offsets to cut the text at,
// ascending and each once. On every line that holds anything: its end, one character into one
// of its words (a name or keyword being typed), and one more point inside it; the word and the
// point are drawn from the seed.
inline std::vector<std::size_t> TypingCuts(std::string_view text, std::uint32_t seed) {
  const auto wordChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  std::set<std::size_t> cuts;
  std::uint32_t s = seed;
  const auto rnd = [&] {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  std::vector<std::size_t> words;  // where the words of a line start
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
      cuts.insert(end);
      words.clear();
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (wordChar(line[i]) && (i == 0 || !wordChar(line[i - 1]))) words.push_back(i);
      }
      if (!words.empty()) cuts.insert(start + words[rnd() % words.size()] + 1);
      if (line.size() > 1) cuts.insert(start + 1 + rnd() % (line.size() - 1));
    }
    start = end + 1;
  }
  return {cuts.begin(), cuts.end()};
}

}  // namespace osk::e2e
