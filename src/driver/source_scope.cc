#include "driver/source_scope.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace osk::driver {
namespace {

// One element of a compiled segment pattern.
struct Token {
  enum Kind : std::uint8_t { Literal, AnyChar, AnyRun, Class } kind = Literal;
  bool negated = false;                               // Class: "[^...]"
  char32_t ch = 0;                                    // Literal
  std::vector<std::pair<char32_t, char32_t>> ranges;  // Class: inclusive ranges
};

// A class character at pat[i]: an escaped or plain character; "-" and "]" must be escaped.
std::optional<char32_t> classChar(std::string_view pat, std::size_t& i) {
  if (i >= pat.size() || pat[i] == '-' || pat[i] == ']') return std::nullopt;
  if (pat[i] == '\\') {
    if (++i >= pat.size()) return std::nullopt;
  }
  const utf8::Decoded d = utf8::Decode(pat, i);
  i += d.size;
  return d.rune;
}

// The tokens of one segment pattern; nullopt when it is malformed.
std::optional<std::vector<Token>> compileSegment(std::string_view pat) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < pat.size()) {
    Token t;
    const char c = pat[i];
    if (c == '*') {
      ++i;
      if (!out.empty() && out.back().kind == Token::AnyRun) continue;  // "**" in a segment is "*"
      t.kind = Token::AnyRun;
    } else if (c == '?') {
      ++i;
      t.kind = Token::AnyChar;
    } else if (c == '[') {
      ++i;
      t.kind = Token::Class;
      if (i < pat.size() && pat[i] == '^') {
        t.negated = true;
        ++i;
      }
      while (true) {
        if (i < pat.size() && pat[i] == ']' && !t.ranges.empty()) {
          ++i;
          break;
        }
        auto lo = classChar(pat, i);
        if (!lo) return std::nullopt;
        char32_t hi = *lo;
        if (i < pat.size() && pat[i] == '-') {
          ++i;
          auto h = classChar(pat, i);
          if (!h) return std::nullopt;
          hi = *h;
        }
        t.ranges.emplace_back(*lo, hi);
      }
    } else {
      if (c == '\\' && ++i >= pat.size()) return std::nullopt;
      const utf8::Decoded d = utf8::Decode(pat, i);
      i += d.size;
      t.ch = d.rune;
    }
    out.push_back(std::move(t));
  }
  return out;
}

bool tokenMatches(const Token& t, char32_t r) {
  switch (t.kind) {
    case Token::Literal:
      return t.ch == r;
    case Token::AnyChar:
      return true;
    case Token::Class: {
      const bool in = std::any_of(t.ranges.begin(), t.ranges.end(),
                                  [&](const auto& rg) { return rg.first <= r && r <= rg.second; });
      return in != t.negated;
    }
    case Token::AnyRun:
      break;
  }
  return false;
}

// A compiled segment against one path segment: the usual wildcard walk that backtracks to the
// last "*" only, so the cost stays within the product of the two lengths.
bool matchSegment(const std::vector<Token>& toks, std::string_view seg) {
  std::vector<char32_t> text;
  for (std::size_t i = 0; i < seg.size();) {
    const utf8::Decoded d = utf8::Decode(seg, i);
    text.push_back(d.rune);
    i += d.size;
  }
  std::size_t p = 0, s = 0;
  std::optional<std::pair<std::size_t, std::size_t>> star;  // token after "*", text resumed at
  while (s < text.size()) {
    if (p < toks.size() && toks[p].kind == Token::AnyRun) {
      star = {++p, s};
    } else if (p < toks.size() && tokenMatches(toks[p], text[s])) {
      ++p;
      ++s;
    } else if (star) {
      p = star->first;
      s = ++star->second;
    } else {
      return false;
    }
  }
  while (p < toks.size() && toks[p].kind == Token::AnyRun) ++p;
  return p == toks.size();
}

std::vector<std::string_view> splitSlash(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find('/', start);
    out.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// The manifest scope of a directory.
struct Scoped {
  std::string dir;  // "." for the top of the tree
  std::optional<manifest::SourceConfig> source;
};

bool contains(const std::string& dir, std::string_view p) {
  return dir == "." || p == dir ||
         (p.starts_with(dir) && p.size() > dir.size() && p[dir.size()] == '/');
}

}  // namespace

bool GlobMatch(std::string_view pattern, std::string_view path) {
  const std::vector<std::string_view> pats = splitSlash(pattern);
  const std::vector<std::string_view> segs = splitSlash(path);
  // Every segment pattern is compiled (and checked) before anything is matched, so a malformed
  // pattern matches nothing wherever the fault lies.
  std::vector<std::optional<std::vector<Token>>> compiled;
  for (std::string_view p : pats) {
    if (p == "**") {
      compiled.emplace_back();
      continue;
    }
    auto toks = compileSegment(p);
    if (!toks) return false;
    compiled.emplace_back(std::move(toks));
  }
  // ok[i][j]: patterns from i match segments from j. Filled backwards, so several "**" cost
  // the product of the two lengths instead of an exponential search.
  const std::size_t np = pats.size(), ns = segs.size();
  std::vector<std::vector<char>> ok(np + 1, std::vector<char>(ns + 1, 0));
  ok[np][ns] = 1;
  for (std::size_t i = np; i-- > 0;) {
    for (std::size_t j = ns + 1; j-- > 0;) {
      if (pats[i] == "**") {
        // Zero segments consumed, or one more than the rest consumes.
        ok[i][j] = ok[i + 1][j] || (j < ns && ok[i][j + 1]);
      } else {
        ok[i][j] = j < ns && ok[i + 1][j + 1] && matchSegment(*compiled[i], segs[j]);
      }
    }
  }
  return ok[0][0] != 0;
}

bool SourceAdmits(const manifest::SourceConfig& cfg, std::string_view rel) {
  const std::string root = cfg.Root.empty() ? "." : cfg.Root;
  if (root != ".") {
    if (rel != root &&
        !(rel.starts_with(root) && rel.size() > root.size() && rel[root.size()] == '/')) {
      return false;
    }
    rel.remove_prefix(root.size());
    if (rel.starts_with('/')) rel.remove_prefix(1);
  }
  if (!cfg.Include.empty() &&
      std::none_of(cfg.Include.begin(), cfg.Include.end(),
                   [&](const std::string& p) { return GlobMatch(p, rel); })) {
    return false;
  }
  return std::none_of(cfg.Exclude.begin(), cfg.Exclude.end(),
                      [&](const std::string& p) { return GlobMatch(p, rel); });
}

std::vector<std::string> FilterSourceFiles(const FS& fsys, const std::vector<std::string>& paths) {
  std::vector<Scoped> scopes;
  for (const std::string& p : paths) {
    if (path::Base(p) != "package.oskpac") continue;
    auto m = manifest::Load(fsys, p);
    if (!m || !m->has_value()) continue;
    scopes.push_back({path::Dir(p), (*m)->Source});
  }
  if (scopes.empty()) return paths;
  // Longest directory first: the nearest manifest judges a file.
  std::stable_sort(scopes.begin(), scopes.end(),
                   [](const Scoped& a, const Scoped& b) { return a.dir.size() > b.dir.size(); });

  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) {
    if (!p.ends_with(".osk")) {
      out.push_back(p);
      continue;
    }
    const auto sc = std::find_if(scopes.begin(), scopes.end(),
                                 [&](const Scoped& s) { return contains(s.dir, p); });
    if (sc == scopes.end() || !sc->source) {
      out.push_back(p);
      continue;
    }
    std::string_view rel = p;
    if (sc->dir != ".") {
      rel.remove_prefix(sc->dir.size());
      if (rel.starts_with('/')) rel.remove_prefix(1);
    }
    if (SourceAdmits(*sc->source, rel)) out.push_back(p);
  }
  return out;
}

}  // namespace osk::driver
