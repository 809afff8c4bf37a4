#pragma once
// Read-only file systems with "/"-separated paths, through which every source and manifest
// is read, and lexical helpers on such paths.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace osk {

// The "does not exist" sentinel: every not-found failure of a file system wraps it.
inline const Error ErrNotExist{"file does not exist"};

// Files larger than this are refused rather than read into memory.
inline constexpr std::int64_t kMaxFileSize = std::int64_t{64} << 20;

// The text of a file, shared by everyone who holds it: a file system that keeps its texts hands
// out its own instead of a copy, and the bytes never move while a holder lives, so a tree may
// view them in place. Empty when default-made.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}

  const std::string& str() const { return text_ != nullptr ? *text_ : none(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }

  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }

 private:
  static const std::string& none();
  std::shared_ptr<const std::string> text_;
};

struct FileInfo {
  bool IsDir = false;
  std::int64_t Size = 0;
};

struct DirEntry {
  std::string Name;
  bool IsDir = false;
  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// Paths are relative, "/"-separated and cleaned on entry; "." (or "") is the root. An
// absolute path or one that climbs above the root names nothing: it is "not found".
class FS {
 public:
  virtual ~FS() = default;
  virtual std::expected<FileInfo, Error> Stat(std::string_view path) const = 0;
  virtual std::expected<std::string, Error> ReadFile(std::string_view path) const = 0;
  // The text of a file as ReadFile reads it; a file system that keeps its texts shares them.
  virtual std::expected<SharedText, Error> ReadText(std::string_view path) const;
  // The entries of a directory, sorted by name (bytewise).
  virtual std::expected<std::vector<DirEntry>, Error> ReadDir(std::string_view path) const = 0;

  bool Exists(std::string_view path) const { return Stat(path).has_value(); }
};

// An in-memory file system: a map from path to contents; directories are implied by the
// paths below them. When a path is both a file and a directory prefix, the file wins.
class MapFS : public FS {
 public:
  MapFS() = default;
  explicit MapFS(const std::map<std::string, std::string>& files);
  MapFS(std::initializer_list<std::pair<const std::string, std::string>> files);

  // Adds or replaces a file; a path that cleans to the root or outside it is ignored.
  void Set(std::string_view path, std::string contents);
  const std::map<std::string, SharedText>& Files() const { return files_; }

  std::expected<FileInfo, Error> Stat(std::string_view path) const override;
  std::expected<std::string, Error> ReadFile(std::string_view path) const override;
  // The file's text itself: a later Set leaves it to its holders unchanged.
  std::expected<SharedText, Error> ReadText(std::string_view path) const override;
  std::expected<std::vector<DirEntry>, Error> ReadDir(std::string_view path) const override;

 private:
  bool isDir(const std::string& clean) const;
  // The text of a file, or the error of reading it.
  std::expected<const SharedText*, Error> find(std::string_view path) const;
  std::map<std::string, SharedText> files_;  // keyed by cleaned path
};

// A directory on disk. Every read is confined to the root: "..", absolute paths and
// symbolic links that resolve outside it are "not found"; links that stay inside are
// followed. Directory listings leave out entries that would not be found.
class DirFS : public FS {
 public:
  explicit DirFS(std::string root) : root_(std::move(root)) {}
  const std::string& Root() const { return root_; }

  std::expected<FileInfo, Error> Stat(std::string_view path) const override;
  std::expected<std::string, Error> ReadFile(std::string_view path) const override;
  std::expected<std::vector<DirEntry>, Error> ReadDir(std::string_view path) const override;

 private:
  // The resolved disk path of a path inside the root, or a not-found error.
  std::expected<std::string, Error> resolve(std::string_view op, std::string_view path) const;
  std::string root_;
};

// An error for a failed system call on a path ("<op> <path>: <reason>"); a missing file or
// directory wraps ErrNotExist.
Error SysError(std::string_view op, std::string_view path, int err);

// Lexical operations on "/"-separated paths.
namespace path {

// Collapses repeated slashes, drops "." elements and removes each ".." together with the
// element before it (a leading ".." stays; ".." at the root is dropped); "." when empty.
std::string Clean(std::string_view p);
// The cleaned part before the last "/"; "." when there is none.
std::string Dir(std::string_view p);
// The last element, trailing slashes removed; "." for "", "/" for a path of only slashes.
std::string Base(std::string_view p);
// The cleaned join of the non-empty elements; "" when all are empty.
std::string Join(std::initializer_list<std::string_view> elems);
inline std::string Join(std::string_view a, std::string_view b) { return Join({a, b}); }

}  // namespace path

}  // namespace osk
