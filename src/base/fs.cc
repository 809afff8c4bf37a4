/*
 * Serves files by relative path, from memory or from a directory on disk, and holds the lexical
 * helpers both rely on. Each lookup first puts the path through path::Clean and isLocal, so
 * absolute and climbing paths end as not found before the map or the disk is asked. The in-memory
 * side searches a sorted map, where a directory is a run of keys with a common prefix. The disk
 * side goes through resolve, which follows links and checks the result against the root.
 */
#include "base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/format.h"

namespace osk {
namespace {

// A cleaned relative path that stays inside its root.
bool isLocal(std::string_view clean) {
  // Testing the front is enough because Clean gathers surviving ".." elements there: "a/../../b"
  // arrives as "../b" and is refused, while a plain name such as "..b" passes.
  return !clean.starts_with('/') && clean != ".." && !clean.starts_with("../");
}

Error notFound(std::string_view op, std::string_view p) {
  return Errorf("%s %s: %w", {op, p, ErrNotExist});
}

std::string errnoText(int err) {
  char buf[256];
  // GNU strerror_r: returns a pointer to the text, which may or may not be buf.
  return std::string(strerror_r(err, buf, sizeof buf));
}

Error tooLarge(std::string_view p, std::int64_t size) {
  return Error(Sprintf("read %s: file too large (%d bytes, limit %d)", {p, size, kMaxFileSize}));
}

// Closes the descriptor on every way out of the scope. Do not copy one: each copy would close the
// same descriptor.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// With a null buffer realpath allocates its result, hence the free deleter. Callers test err,
// which is 0 on success, not the returned string.
std::string realPath(const std::string& p, int& err) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
  if (!r) {
    err = errno;
    return {};
  }
  err = 0;
  return std::string(r.get());
}

}  // namespace

Error SysError(std::string_view op, std::string_view p, int err) {
  // ENOTDIR means an element before the last is a file, as in "a.txt/b", so the path names
  // nothing.
  if (err == ENOENT || err == ENOTDIR) return notFound(op, p);
  return Error(Sprintf("%s %s: %s", {op, p, errnoText(err)}));
}

const std::string& SharedText::none() {
  // str() returns a reference even when no text is held, so the empty string must outlive every
  // caller.
  static const std::string none;
  return none;
}

std::expected<SharedText, Error> FS::ReadText(std::string_view p) const {
  auto text = ReadFile(p);
  if (!text) return std::unexpected(std::move(text.error()));
  // Moves the freshly read bytes into a new shared text; DirFS, which keeps no texts, uses this
  // version.
  return SharedText(std::move(*text));
}

// ---- MapFS ----

MapFS::MapFS(const std::map<std::string, std::string>& files) {
  // Going through Set cleans the keys. Of two spellings of one path the later in map order wins:
  // "./a" sorts before "a", so the contents of "a" stay.
  for (const auto& [p, contents] : files) Set(p, contents);
}

MapFS::MapFS(std::initializer_list<std::pair<const std::string, std::string>> files) {
  for (const auto& [p, contents] : files) Set(p, contents);
}

void MapFS::Set(std::string_view p, std::string contents) {
  std::string c = path::Clean(p);
  if (c == "." || !isLocal(c)) return;
  files_[std::move(c)] = std::move(contents);
}

bool MapFS::isDir(const std::string& clean) const {
  if (clean == ".") return true;
  // The slash keeps "foo" from matching "foobar". Keys with one prefix are adjacent, so the first
  // key not below "foo/" decides: "foo-x" sorts before it and is skipped, "foo/a" matches.
  const std::string prefix = clean + "/";
  auto it = files_.lower_bound(prefix);
  return it != files_.end() && it->first.starts_with(prefix);
}

std::expected<FileInfo, Error> MapFS::Stat(std::string_view p) const {
  const std::string c = path::Clean(p);
  if (!isLocal(c)) return std::unexpected(notFound("stat", p));
  if (auto it = files_.find(c); it != files_.end()) {
    return FileInfo{false, static_cast<std::int64_t>(it->second.str().size())};
  }
  if (isDir(c)) return FileInfo{true, 0};
  return std::unexpected(notFound("stat", p));
}

// The pointer leads into files_, so a later Set of that path changes what it shows. Callers copy
// from it at once: ReadFile the bytes, ReadText only the handle.
std::expected<const SharedText*, Error> MapFS::find(std::string_view p) const {
  const std::string c = path::Clean(p);
  if (!isLocal(c)) return std::unexpected(notFound("open", p));
  if (auto it = files_.find(c); it != files_.end()) return &it->second;
  if (isDir(c)) return std::unexpected(Error(Sprintf("read %s: is a directory", {p})));
  return std::unexpected(notFound("open", p));
}

std::expected<std::string, Error> MapFS::ReadFile(std::string_view p) const {
  auto text = find(p);
  if (!text) return std::unexpected(std::move(text.error()));
  return (*text)->str();
}

std::expected<SharedText, Error> MapFS::ReadText(std::string_view p) const {
  auto text = find(p);
  if (!text) return std::unexpected(std::move(text.error()));
  return **text;
}

std::expected<std::vector<DirEntry>, Error> MapFS::ReadDir(std::string_view p) const {
  const std::string c = path::Clean(p);
  if (!isLocal(c)) return std::unexpected(notFound("open", p));
  if (files_.contains(c))
    return std::unexpected(Error(Sprintf("readdir %s: not a directory", {p})));
  if (!isDir(c)) return std::unexpected(notFound("open", p));
  const std::string prefix = c == "." ? "" : c + "/";
  // A sorted map is needed although files_ is sorted: the keys "a-b" and "a/x" come in that order,
  // but the names must come out as "a", "a-b".
  std::map<std::string, bool> names;  // name -> is a directory
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix);
       ++it) {
    const std::string_view rest = std::string_view(it->first).substr(prefix.size());
    const auto slash = rest.find('/');
    const bool dir = slash != std::string_view::npos;
    // Only the first element below the directory counts: listing "a" with "a/b/c" and "a/e" gives
    // "b", a directory, and "e", a file. Without a slash, substr takes the whole rest.
    auto [pos, inserted] = names.emplace(std::string(rest.substr(0, slash)), dir);
    if (!inserted) pos->second = pos->second && dir;  // a file of that name wins
  }
  std::vector<DirEntry> out;
  out.reserve(names.size());
  for (auto& [name, dir] : names) out.push_back(DirEntry{name, dir});
  return out;
}

// ---- DirFS ----

std::expected<std::string, Error> DirFS::resolve(std::string_view op, std::string_view p) const {
  const std::string c = path::Clean(p);
  // A NUL would cut the path short in the system call: such a name exists nowhere.
  if (!isLocal(c) || c.find('\0') != std::string::npos) return std::unexpected(notFound(op, p));
  int err = 0;
  // The root is resolved too, so that two link-free paths are compared below even when root_ is
  // relative or itself a link.
  const std::string root = realPath(root_, err);
  if (err != 0) return std::unexpected(SysError(op, p, err));
  const std::string full = c == "." ? root : root + "/" + c;
  std::string real = realPath(full, err);
  if (err != 0) return std::unexpected(SysError(op, p, err));
  // Symbolic links may lead anywhere; only what stays under the root is visible.
  const bool inside =
      root == "/" || real == root ||
      (real.size() > root.size() && real.starts_with(root) && real[root.size()] == '/');
  // The '/' test matters: with root "/srv/a", the path "/srv/ab/x" has the root as a string
  // prefix, but the next character is 'b'.
  if (!inside) return std::unexpected(notFound(op, p));
  return real;
}

std::expected<FileInfo, Error> DirFS::Stat(std::string_view p) const {
  auto real = resolve("stat", p);
  if (!real) return std::unexpected(real.error());
  struct stat st {};
  if (::stat(real->c_str(), &st) != 0) return std::unexpected(SysError("stat", p, errno));
  return FileInfo{S_ISDIR(st.st_mode), static_cast<std::int64_t>(st.st_size)};
}

std::expected<std::string, Error> DirFS::ReadFile(std::string_view p) const {
  auto real = resolve("open", p);
  if (!real) return std::unexpected(real.error());
  // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are read.
  const int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(SysError("open", p, errno));
  FdCloser closer{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so type and size belong to the very file that is read.
  if (::fstat(fd, &st) != 0) return std::unexpected(SysError("read", p, errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(Error(Sprintf("read %s: is a directory", {p})));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(Error(Sprintf("read %s: not a regular file", {p})));
  if (st.st_size > kMaxFileSize) return std::unexpected(tooLarge(p, st.st_size));
  std::string out;
  // The size is only a hint: the loop reads to the end, so a file that reports 0 bytes still comes
  // back whole.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before it read anything; try again.
      if (errno == EINTR) continue;
      return std::unexpected(SysError("read", p, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (static_cast<std::int64_t>(out.size()) > kMaxFileSize) {
      return std::unexpected(tooLarge(p, static_cast<std::int64_t>(out.size())));
    }
  }
  return out;
}

std::expected<std::vector<DirEntry>, Error> DirFS::ReadDir(std::string_view p) const {
  auto real = resolve("open", p);
  if (!real) return std::unexpected(real.error());
  std::unique_ptr<DIR, DirCloser> dir(::opendir(real->c_str()));
  if (!dir) {
    if (errno == ENOTDIR)
      return std::unexpected(Error(Sprintf("readdir %s: not a directory", {p})));
    return std::unexpected(SysError("open", p, errno));
  }
  const std::string c = path::Clean(p);
  std::vector<DirEntry> out;
  while (const dirent* e = ::readdir(dir.get())) {
    // Views the stream's own entry, which the next readdir may overwrite, so the name is copied
    // when kept.
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // Entries that resolve outside the root (or nowhere) are left out.
    auto info = Stat(path::Join(c, name));
    if (!info) continue;
    // For a link, IsDir describes the target, since Stat follows links.
    out.push_back(DirEntry{std::string(name), info->IsDir});
  }
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return out;
}

// ---- paths ----

namespace path {

// Builds the result in one pass, with out serving as a stack of elements. dotdot is the length of
// the front part that ".." may not remove: the root slash, or a run of leading ".." elements. For
// "a/../../b", the first ".." removes "a", the second has nothing to remove and is kept with
// dotdot = 2, and "b" makes "../b".
std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const std::size_t n = p.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      // A final single "." was taken by the branch above, so reading p[r + 1] in this test stays
      // in range.
      r += 2;
      if (out.size() > dotdot) {
        // Back up to the previous separator.
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        // Cuts the separator off too: "a/b" becomes "a". The root slash lies below dotdot and
        // survives.
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && p[r] != '/'; ++r) out.push_back(p[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string Dir(std::string_view p) {
  const auto slash = p.rfind('/');
  // Keeping the slash makes the parent of "/a" come out as "/" and not ".". A trailing slash
  // counts as the last one, so "a/b/" gives "a/b".
  return Clean(slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1));
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "/";
  if (const auto slash = p.rfind('/'); slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return std::string(p);
}

std::string Join(std::initializer_list<std::string_view> elems) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (any) joined.push_back('/');
    joined += e;
    any = true;
  }
  // Cleaning after joining lets ".." reach into earlier elements: "a" and "../b" give "b". A
  // leading slash on a later element does not restart the path: "a" and "/b" give "a/b".
  return any ? Clean(joined) : std::string();
}

}  // namespace path

}  // namespace osk
