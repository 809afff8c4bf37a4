/*
 * Keeps the texts of an edited program and turns each batch of edits into rendered diagnostics,
 * from the incremental update and, on request, from a full compile. EditSession compiles the
 * starting texts once; each Apply then updates from the result the previous one left, so a wrong
 * update can carry over into later steps. EditScript supplies the batches: Next picks files and
 * passes each text to editOne, which returns a changed copy. Its choices come from one seeded
 * state, so the same seed and texts give the same edits. After a syntax error, the following Next
 * returns the whole earlier text, which discards changes made to that file in between.
 */
#include "driver/edit_session.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>

#include "base/format.h"
#include "driver/diagnostics.h"

namespace osk::driver::testing {

namespace {

std::string where(const std::string& path, const Range& r) {
  return Sprintf("%s:%d:%d-%d:%d", {path, r.Start.Line, r.Start.Col, r.End.Line, r.End.Col});
}

// There is one more element than there are newlines: "a\nb\n" gives "a", "b" and "", and an empty
// text gives one empty line. That keeps the split exact, so joinLines restores the text byte for
// byte.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// True for exactly n spaces followed by something other than a space or a slash, so deeper lines
// and comment lines are refused. The length check keeps line[n] in range.
bool startsWithSpaces(const std::string& line, std::size_t n) {
  if (line.size() <= n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (line[i] != ' ') return false;
  }
  return line[n] != ' ' && line[n] != '/';
}

// The cast is needed because isalnum is undefined for negative values, which bytes of multi-byte
// characters can be where char is signed.
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The places of the whole-word integer literals of a text outside comments and strings.
std::vector<std::pair<std::size_t, std::size_t>> intLiterals(const std::string& t) {
  // Each pair is an offset and a length: "a1 = 23" gives only (5, 2), as the 1 follows an
  // identifier character.
  std::vector<std::pair<std::size_t, std::size_t>> out;
  bool inString = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      // A newline ends the string as well, so an unclosed quote, which the syntax error edit can
      // add, hides only the rest of its line.
      if (c == '"' || c == '\n') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      while (i < t.size() && t[i] != '\n') ++i;
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(c)) || (i > 0 && isIdentChar(t[i - 1]))) continue;
    std::size_t j = i;
    while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j;
    // In 0x1F the run "0" is passed over here, and the 1 is refused above because it follows the
    // x.
    if (j < t.size() && (isIdentChar(t[j]) || t[j] == '.')) {
      i = j;
      continue;
    }
    out.emplace_back(i, j - i);
    i = j;
  }
  return out;
}

}  // namespace

std::string PackagesDir() { return std::string(OSK_SOURCE_DIR) + "/packages"; }

// A result and an error can both be present, and both are printed. The tests compare these
// strings, so a difference in order counts as a difference too.
std::string Render(const Compiled& c) {
  std::string out;
  if (c.Result) {
    for (const ResolvedDiag& d :
         ResolveDiags(c.Result->Ctx.get(), c.Result->ParseDiags, c.Result->Diags)) {
      out += where(d.Path, d.Range) + " " + std::string(transform::String(d.Severity)) + " " +
             d.Op + ": " + d.Message + "\n";
      for (const ResolvedRelated& n : d.Related)
        out += "  = " + n.Message + " @ " + where(n.Path, n.Range) + "\n";
    }
  }
  if (c.Err) out += "error: " + c.Err->Message() + "\n";
  return out;
}

EditSession::EditSession(std::map<std::string, std::string> files, std::string entry,
                         transform::EntryKind kind, std::string os, std::string arch)
    : files_(std::move(files)),
      entry_(std::move(entry)),
      kind_(kind),
      os_(std::move(os)),
      arch_(std::move(arch)) {
  // The compile needs files_ filled in. It may leave no result, in which case the next Apply
  // passes a null previous result.
  current_ = CompileProgram(snapshot(), entry_, kind_, {}, false, os_, arch_, PackagesDir());
}

std::shared_ptr<MapFS> EditSession::snapshot() const { return std::make_shared<MapFS>(files_); }

EditSession::Step EditSession::Apply(const std::map<std::string, std::string>& edits, bool compare,
                                     const UpdateOptions& options) {
  std::vector<std::string> changed;
  for (const auto& [path, text] : edits) {
    // An edit replaces a text or adds a path; there is no way to remove a file.
    files_[path] = text;
    changed.push_back(path);
  }
  // Both compiles below read this one snapshot, taken after the edits, so a difference between
  // them cannot come from the texts.
  const std::shared_ptr<MapFS> fsys = snapshot();
  Step step;
  // The update reads the previous result through a pointer into current_, so its outcome goes into
  // a separate variable, and current_ is replaced only after the call.
  Compiled next =
      UpdateProgram(current_.Result ? &*current_.Result : nullptr, fsys, os_, arch_, PackagesDir(),
                    entry_, kind_, {}, false, changed, &step.report, options);
  step.updated = Render(next);
  current_ = std::move(next);
  if (compare) {
    // The fresh compile is rendered and dropped. The session goes on from the updated result,
    // which is what makes long edit sequences worth testing.
    step.fresh = Render(CompileProgram(fsys, entry_, kind_, {}, false, os_, arch_, PackagesDir()));
  }
  return step;
}

// A xorshift generator. A zero state would stay zero for good, which is why the constructor
// replaces a zero seed. Changing the shifts or their order changes every scripted sequence.
std::uint64_t EditScript::rnd() {
  s_ ^= s_ << 13;
  s_ ^= s_ >> 7;
  s_ ^= s_ << 17;
  return s_;
}

std::map<std::string, std::string> EditScript::Next(
    const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> out;
  if (!undo_.empty()) {
    kind_ = "fix syntax error";
    out = std::move(undo_);
    // A moved-from map has no specified content, so it is cleared explicitly; anything left would
    // be undone a second time.
    undo_.clear();
    return out;
  }
  std::vector<std::string> sources;
  for (const auto& [path, text] : files) {
    if (path.ends_with(".osk") && !path.starts_with("installed/")) sources.push_back(path);
  }
  if (sources.empty()) return out;
  // With several sources, one batch in eight aims at two files.
  const int count = sources.size() > 1 && pick(8) == 0 ? 2 : 1;
  std::string kinds;
  // A file drawn twice or an edit that fails uses up one of the 12 tries, so the batch can end up
  // smaller than count, or empty.
  for (int i = 0; i < 12 && static_cast<int>(out.size()) < count; ++i) {
    const std::string& path = sources[pick(sources.size())];
    if (out.contains(path)) continue;
    bool ok = false;
    std::string text = editOne(files.at(path), ok);
    if (!ok) continue;
    // This compares with the exact kind that editOne sets, so the two strings must change
    // together. The stored text is the one before the error.
    if (kind_ == "syntax error") undo_[path] = files.at(path);
    kinds += (kinds.empty() ? "" : " + ") + kind_;
    out[path] = std::move(text);
  }
  // editOne overwrites kind_ on each call, so the joined name, such as "body literal + doc
  // comment", is set only after the loop.
  kind_ = kinds;
  return out;
}

std::string EditScript::editOne(const std::string& text, bool& ok) {
  ok = true;
  std::vector<std::string> lines = linesOf(text);
  // The number grows with each call, even a failing one, so inserted names such as zz7 do not
  // repeat between edits.
  const std::string n = std::to_string(++serial_);
  // Lines inside a body, and the lines that start a function.
  std::vector<std::size_t> body, fns, enums, imports;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // Indentation alone decides, so an indented enum variant counts as a body line too.
    if (startsWithSpaces(l, 4) || startsWithSpaces(l, 8)) body.push_back(i);
    if (l.starts_with("fn ") || l.starts_with("export fn ")) fns.push_back(i);
    if ((l.starts_with("enum ") || l.starts_with("export enum ")) && l.ends_with("{"))
      enums.push_back(i);
    if (l.starts_with("import ")) imports.push_back(i);
  }
  // A break inside a case leaves only the switch: the kind did not apply, and the loop draws
  // another, up to eight times.
  for (int attempt = 0; attempt < 8; ++attempt) {
    switch (pick(16)) {
      case 0:
      case 1:
      case 2: {  // a number in a body
        // The whole text is searched, so a number outside a function can be chosen as well.
        const auto lits = intLiterals(text);
        if (lits.empty()) break;
        const auto [at, len] = lits[pick(lits.size())];
        kind_ = "body literal";
        std::string t = text;
        // One time in four the new number is 300, otherwise it is 0 to 49, which may equal the old
        // one.
        t.replace(at, len, std::to_string(pick(4) == 0 ? 300 : pick(50)));
        return t;
      }
      case 3: {  // a statement added to a body
        if (body.empty()) break;
        const std::size_t i = body[pick(body.size())];
        const std::size_t indent = lines[i].find_first_not_of(' ');
        kind_ = "body statement";
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i),
                     std::string(indent, ' ') + "con zz" + n + " = " + n);
        return joinLines(lines);
      }
      case 4: {  // a body line removed or duplicated
        if (body.empty()) break;
        const std::size_t i = body[pick(body.size())];
        if (pick(2) == 0) {
          kind_ = "body line removed";
          // The line may open or close a block, so this can leave a syntax error that undo_ does
          // not record.
          lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          kind_ = "body line duplicated";
          lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), lines[i]);
        }
        return joinLines(lines);
      }
      case 5: {  // a name in a body that nothing declares
        if (body.empty()) break;
        const std::size_t i = body[pick(body.size())];
        const std::size_t indent = lines[i].find_first_not_of(' ');
        kind_ = "undefined name";
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i),
                     std::string(indent, ' ') + "con zzu" + n + " = zzundefined" + n);
        return joinLines(lines);
      }
      case 6: {  // a function added
        kind_ = "function added";
        std::string t = text;
        // The blank line and the header built below need a finished last line before them; case 7
        // finds the function by the newline in front of it.
        if (!t.ends_with("\n")) t += "\n";
        t += "\n" + std::string(pick(3) == 0 ? "export " : "") + "fn zzf" + n +
             "(a: i32) i32 {\n    return a + " + n + "\n}\n";
        return t;
      }
      case 7: {  // an added function removed
        const std::size_t at = text.find("\nfn zzf");
        const std::size_t at2 = text.find("\nexport fn zzf");
        // npos is the largest value, so the minimum is the earlier match, or npos when neither is
        // found.
        const std::size_t from = std::min(at, at2);
        if (from == std::string::npos) break;
        const std::size_t end = text.find("\n}\n", from);
        if (end == std::string::npos) break;
        kind_ = "function removed";
        std::string t = text;
        // end is the newline before the closing brace, so end + 2 is just past the brace. The
        // newline after it stays.
        t.erase(from, end + 2 - from);
        return t;
      }
      case 8: {  // a signature: a parameter's type or a new parameter
        if (fns.empty()) break;
        std::string& l = lines[fns[pick(fns.size())]];
        if (const std::size_t at = l.find("i32"); at != std::string::npos && pick(2) == 0) {
          kind_ = "signature type";
          l.replace(at, 3, "i64");
        } else if (const std::size_t open = l.find('('); open != std::string::npos) {
          kind_ = "signature parameter";
          const bool empty = open + 1 < l.size() && l[open + 1] == ')';
          // The new parameter goes first: "f()" becomes "f(zzp7: i32)" and "f(a: i32)" becomes
          // "f(zzp7: i32, a: i32)". Calls are left as they are.
          l.insert(open + 1, "zzp" + n + ": i32" + (empty ? "" : ", "));
        } else {
          break;
        }
        return joinLines(lines);
      }
      case 9: {  // a syntax error, fixed at the next step
        if (lines.empty()) break;
        kind_ = "syntax error";
        const std::size_t i = pick(lines.size());
        static constexpr std::string_view kStray[] = {")", "{", "fn (", "= =", "\"", "]"};
        lines[i] += kStray[pick(std::size(kStray))];
        return joinLines(lines);
      }
      case 10: {  // a doc comment
        if (fns.empty()) break;
        kind_ = "doc comment";
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(fns[pick(fns.size())]),
                     "/// doc " + n);
        return joinLines(lines);
      }
      case 11: {  // an enum variant
        if (enums.empty()) break;
        kind_ = "enum variant";
        // The index after the opening line makes the new variant the first one.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(enums[pick(enums.size())] + 1),
                     "    Zz" + n + ",");
        return joinLines(lines);
      }
      case 12: {  // an export toggled
        if (fns.empty()) break;
        kind_ = "export toggled";
        std::string& l = lines[fns[pick(fns.size())]];
        if (l.starts_with("export ")) {
          l.erase(0, 7);
        } else {
          l.insert(0, "export ");
        }
        return joinLines(lines);
      }
      case 13: {  // an import binding changed
        if (imports.empty()) break;
        std::string& l = lines[imports[pick(imports.size())]];
        const std::size_t open = l.find('{');
        if (open == std::string::npos) break;
        kind_ = "import changed";
        // "{ a }" becomes "{ zzimp7, a }".
        l.insert(open + 1, " zzimp" + n + ",");
        return joinLines(lines);
      }
      case 14: {  // two functions swapped, or a blank line above everything
        if (pick(2) == 0) {
          // This moves every line down by one without changing any of them.
          kind_ = "blank line";
          return "\n" + text;
        }
        if (fns.size() < 2) break;
        // The text of each function: its first line up to the line before the next function.
        const std::size_t k = pick(fns.size() - 1);
        const std::size_t a = fns[k], b = fns[k + 1];
        // The last function's piece runs to the end of the text. A doc comment above a function
        // belongs to the piece before it and moves with that one.
        const std::size_t c = k + 2 < fns.size() ? fns[k + 2] : lines.size();
        kind_ = "functions swapped";
        std::vector<std::string> out(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(a));
        out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(b),
                   lines.begin() + static_cast<std::ptrdiff_t>(c));
        out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(a),
                   lines.begin() + static_cast<std::ptrdiff_t>(b));
        out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(c), lines.end());
        return joinLines(out);
      }
      default: {  // a line commented out
        if (body.empty()) break;
        kind_ = "line commented out";
        std::string& l = lines[body[pick(body.size())]];
        // The slashes go after the indentation, so startsWithSpaces refuses the line from then on
        // and it is not picked again.
        l.insert(l.find_first_not_of(' '), "// ");
        return joinLines(lines);
      }
    }
  }
  ok = false;
  return text;
}

}  // namespace osk::driver::testing
