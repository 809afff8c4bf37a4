/*
 * Turns document URIs and disk paths into cleaned tree paths and gathers the texts under those
 * keys. With a root, collectFiles lets Walker fill a map from disk and then writes the documents
 * over it; BuildFS and DiskWorkspaceFiles turn that map into a tree or a plain list. Without a
 * root, BuildFS hands over to DocumentsFS, which places the documents under their common
 * directory. A root is compared as text throughout, so it has to pass through UsableRoot first.
 */
#include "lsp/workspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace osk::lsp {
namespace {

std::string_view dropSlash(std::string_view p) {
  if (p.starts_with('/')) p.remove_prefix(1);
  return p;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded; a malformed escape and an escaped NUL byte stay as written, so that no
// path carries a NUL.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hexValue(s[i + 1]);
      const int lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
        // For "%2F" the byte is 2 * 16 + 15 = 47, a slash. The two digits are skipped here and the
        // loop's own step passes the "%".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// "/" is let through as well, because whole paths are encoded at once and their separators must
// survive.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

std::string percentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    // Where char is signed, a byte from 0x80 up would be negative and c >> 4 would index outside
    // kHex. UTF-8 text is escaped byte by byte: C3 A9 becomes "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// The directory part of a path as CommonDir takes it: everything before the last "/"; "" for
// a path without one or whose only "/" is its first byte.
std::string_view dirPart(std::string_view p) {
  const std::size_t at = p.rfind('/');
  if (at == std::string_view::npos || at == 0) return {};
  return p.substr(0, at);
}

bool isDirectory(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The real path of an existing file, or nullopt.
std::optional<std::string> realPath(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) return std::nullopt;
  std::string out(r);
  ::free(r);
  return out;
}

bool under(std::string_view p, std::string_view dir) {
  if (dir == "/") return p.starts_with('/');
  // The byte after the prefix must be a slash, or "/ws2/a" would count as lying under "/ws".
  return p == dir || (p.starts_with(dir) && p.size() > dir.size() && p[dir.size()] == '/');
}

// The whole text of a regular file of at most kMaxFileSize bytes; nullopt for anything else
// (a FIFO or device named like a source file is never opened for a blocking read).
std::optional<std::string> readRegular(const std::string& p) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before fstat could reject it.
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileSize) {
    std::string data;
    std::size_t got = 0;
    bool failed = false;
    // Room for the size fstat gave, then more while the file keeps growing; never zero-filled.
    std::size_t room = static_cast<std::size_t>(st.st_size) + 1;
    // A file of 10 bytes gets room 11: the reads give 10, then 0, and got < room shows the end in
    // one pass. A full buffer means there may be more, so the room doubles and reading goes on at
    // got.
    while (!failed) {
      data.resize_and_overwrite(room, [&](char* buf, std::size_t n) {
        while (got < n) {
          const ssize_t r = ::read(fd, buf + got, n - got);
          if (r < 0 && errno == EINTR) continue;
          if (r < 0) failed = true;
          if (r <= 0) break;
          got += static_cast<std::size_t>(r);
        }
        return got;
      });
      if (failed || got < room) break;  // the end was reached
      if (got > static_cast<std::size_t>(kMaxFileSize)) failed = true;
      room *= 2;
    }
    if (!failed) out = std::move(data);
  }
  ::close(fd);
  return out;
}

// Whether a cleaned tree path can name a file of a tree.
bool namesFile(std::string_view rel) {
  // Refuses the tree's own top and whatever climbs above it; a name that merely begins with two
  // dots, such as "..a.osk", passes.
  return rel != "." && rel != ".." && !rel.starts_with("../");
}

// A document's path, cleaned when absolute, so that ".." never climbs out of the documents'
// common directory.
std::string docPath(std::string_view uri) {
  std::string p = URIToPath(uri);
  return p.starts_with('/') ? path::Clean(p) : p;
}

bool takenFile(std::string_view name) { return name == "package.oskpac" || name.ends_with(".osk"); }

// The walk of one root: source files and manifests by tree path.
class Walker {
 public:
  Walker(std::string root, std::string pkgRoot, std::map<std::string, std::string>& out)
      : root_(std::move(root)), pkg_(std::move(pkgRoot)), out_(out) {
    // Link targets come back fully resolved, so they are compared with the resolved root, while
    // tree paths are cut from root_ as it was given.
    if (auto r = realPath(root_)) realRoot_ = *r;
  }

  void Run() {
    if (realRoot_.empty()) return;  // a root that does not exist yields nothing
    std::vector<std::string> stack{root_};
    while (!stack.empty()) {
      const std::string dir = std::move(stack.back());
      stack.pop_back();
      // A comparison of strings, which is why collectFiles makes the package path absolute and
      // cleaned first. When the root itself is that directory, nothing is read.
      if (!pkg_.empty() && dir == pkg_) continue;
      DIR* d = ::opendir(dir.c_str());
      if (d == nullptr) continue;
      while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string full =
            dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name);
        struct stat st {};
        // lstat reports the link itself and not its target, so a directory link never reaches the
        // branch that descends and cannot lead the walk in a circle.
        if (::lstat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
          // The dot rule holds for directories alone; a file named ".a.osk" is still taken.
          if (!name.starts_with('.')) stack.push_back(full);
        } else if (S_ISLNK(st.st_mode)) {
          // A link is read only as a file whose target lies under the root; directories behind
          // links are not entered.
          if (!takenFile(name)) continue;
          auto target = realPath(full);
          if (!target || !under(*target, realRoot_) || isDirectory(*target)) continue;
          take(full);
        } else if (S_ISREG(st.st_mode) && takenFile(name)) {
          take(full);
        }
      }
      ::closedir(d);
    }
  }

 private:
  void take(const std::string& full) {
    // For root "/ws" and "/ws/src/a.osk", 3 + 1 bytes go and "src/a.osk" is left. After the root
    // "/" there is no further separator to skip.
    const std::string rel = root_ == "/" ? full.substr(1) : full.substr(root_.size() + 1);
    if (rel.empty()) return;
    auto data = readRegular(full);
    if (!data) return;
    // The key must be cleaned as in collectFiles, or a document could sit beside its disk file
    // instead of replacing it.
    out_[path::Clean(rel)] = std::move(*data);
  }

  std::string root_;
  std::string pkg_;
  std::string realRoot_;
  std::map<std::string, std::string>& out_;
};

// Resolves a relative path against the working directory. A failure gives "", which Walker takes
// as no package directory to leave out.
std::string absoluteClean(std::string_view p) {
  if (p.starts_with('/')) return path::Clean(p);
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(p), ec);
  if (ec) return {};
  return path::Clean(abs.string());
}

}  // namespace

std::string URIToPath(std::string_view uri) {
  if (uri.size() > 6 && uri.starts_with("file://")) return percentDecode(uri.substr(7));
  if (uri == "file://") return {};
  if (const std::size_t at = uri.find("://"); at != std::string_view::npos) {
    return std::string(uri.substr(at + 3));
  }
  return std::string(uri);
}

std::string UsableRoot(std::string_view root) {
  if (!root.starts_with('/')) return {};
  std::string clean = path::Clean(root);
  return isDirectory(clean) ? clean : std::string();
}

std::string WorkspaceRel(std::string_view root, std::string_view p) {
  if (root.empty() || !p.starts_with('/')) return std::string(dropSlash(p));
  const std::string clean = path::Clean(p);
  std::string rel;
  if (clean == root) {
    rel = ".";
  } else if (under(clean, root)) {
    rel = root == "/" ? clean.substr(1) : clean.substr(root.size() + 1);
  } else {
    return std::string(dropSlash(clean));
  }
  if (rel.starts_with("..")) return std::string(dropSlash(clean));
  return rel;
}

std::string FileURI(std::string_view absPath) {
  return "file:///" + percentEncode(dropSlash(absPath));
}

std::string WorkspaceURI(std::string_view root, std::string_view rel) {
  return root.empty() ? FileURI(rel) : FileURI(path::Join(root, rel));
}

std::string CommonDir(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::string cand(dirPart(paths.front()));
  for (std::size_t i = 1; i < paths.size(); ++i) {
    const std::string d = std::string(dirPart(paths[i])) + "/";
    // The added slashes make a match end at a whole name. For "/a/b/x" and "/a/bc/y", cand "/a/b"
    // does not match "/a/bc/" and is cut to "/a", which does. Each round drops one name, so the
    // loop ends with "" at the latest.
    while (!cand.empty() && !d.starts_with(cand + "/")) {
      const std::size_t at = cand.rfind('/');
      cand = at == std::string::npos ? std::string() : cand.substr(0, at);
    }
  }
  return cand;
}

std::string RelUnder(std::string_view common, std::string_view p) {
  if (p.starts_with(common)) p.remove_prefix(common.size());
  return std::string(dropSlash(p));
}

std::string TreePathOf(std::string_view root, const DocMap& docs, std::string_view uri) {
  std::string rel;
  if (!root.empty()) {
    // Has to follow the same steps as collectFiles, and the other branch those of DocumentsFS, or
    // the result would not match the keys of the built tree.
    rel = path::Clean(WorkspaceRel(root, URIToPath(uri)));
  } else {
    std::vector<std::string> paths;
    paths.reserve(docs.size());
    // Every open document shapes the common directory, so the answer can change when another one
    // opens: "/a/x.osk" alone gives "x.osk", but next to "/b/y.osk" it gives "a/x.osk".
    for (const auto& [u, text] : docs) paths.push_back(docPath(u));
    rel = path::Clean(RelUnder(CommonDir(paths), docPath(uri)));
  }
  return namesFile(rel) ? rel : std::string();
}

WorkspaceTree DocumentsFS(const DocMap& docs, std::string_view entryURI) {
  WorkspaceTree t;
  t.FS = std::make_shared<MapFS>();
  std::vector<std::string> paths;
  paths.reserve(docs.size());
  for (const auto& [uri, text] : docs) paths.push_back(docPath(uri));
  const std::string common = CommonDir(paths);
  std::size_t i = 0;
  for (const auto& [uri, text] : docs) {
    // Both loops go through docs in key order, so i keeps paths in step with it. It has to advance
    // before the test below, even for a document that is then skipped.
    const std::string rel = path::Clean(RelUnder(common, paths[i++]));
    if (!namesFile(rel)) continue;
    t.FS->Set(rel, text);
    t.DocURIOf[rel] = uri;
  }
  const std::string entryPath =
      docs.contains(std::string(entryURI)) ? docPath(entryURI) : std::string();
  t.EntryRel = entryPath.empty() ? std::string() : path::Clean(RelUnder(common, entryPath));
  for (const auto& [p, text] : t.FS->Files()) t.Paths.push_back(p);
  return t;
}

namespace {

// The walk of the root overlaid by the documents: tree path -> text, and the tree paths the
// documents supplied.
std::map<std::string, std::string> collectFiles(std::string_view root, const DocMap& docs,
                                                std::string_view pkgRoot,
                                                std::map<std::string, std::string>& docURIOf) {
  std::map<std::string, std::string> files;
  // With no root the walk is left out and documents are keyed by their path less one slash, not by
  // their common directory as in DocumentsFS.
  if (!root.empty()) {
    const std::string pkg = pkgRoot.empty() ? std::string() : absoluteClean(pkgRoot);
    Walker(std::string(root), pkg, files).Run();
  }
  // Runs after the walk so that the open text replaces the one from disk. When two URIs lead to
  // one tree path, the later in URI order wins in both maps.
  for (const auto& [uri, text] : docs) {
    const std::string rel = path::Clean(WorkspaceRel(root, URIToPath(uri)));
    if (!namesFile(rel)) continue;
    files[rel] = text;
    docURIOf[rel] = uri;
  }
  return files;
}

}  // namespace

DiskFiles DiskWorkspaceFiles(std::string_view root, const DocMap& docs, std::string_view pkgRoot) {
  DiskFiles out;
  std::map<std::string, std::string> files = collectFiles(root, docs, pkgRoot, out.DocURIOf);
  out.Files.reserve(files.size());
  for (auto& [rel, data] : files) out.Files.push_back({rel, SharedText(std::move(data))});
  return out;
}

WorkspaceTree BuildFS(std::string_view root, const DocMap& docs, std::string_view pkgRoot,
                      std::string_view entryURI) {
  if (root.empty()) return DocumentsFS(docs, entryURI);
  WorkspaceTree t;
  std::map<std::string, std::string> files = collectFiles(root, docs, pkgRoot, t.DocURIOf);
  // The tree takes the texts; the file list shares them.
  t.FS = std::make_shared<MapFS>();
  for (auto& [rel, data] : files) t.FS->Set(rel, std::move(data));
  t.Files.reserve(t.FS->Files().size());
  for (const auto& [rel, data] : t.FS->Files()) {
    t.Files.push_back({rel, data});
    t.Paths.push_back(rel);
  }
  // Set whether or not the entry is open, unlike in DocumentsFS: with a root it may be a file on
  // disk.
  t.EntryRel = entryURI.empty() ? std::string() : WorkspaceRel(root, URIToPath(entryURI));
  return t;
}

}  // namespace osk::lsp
