/*
 * Builds package keys and keeps an in-memory store that finds file systems by them.
 */
#include "install/install.h"

#include "base/format.h"

namespace osk::install {

std::string Key(std::string_view name, std::string_view version) {
  std::string key(name);
  key += '-';
  key += version;
  return key;
}

// The key must have the form Key builds, or Open cannot find the entry.
void Map::Set(std::string key, std::shared_ptr<const FS> fs) {
  entries_[std::move(key)] = std::move(fs);
}

std::expected<std::shared_ptr<const FS>, Error> Map::Open(std::string_view name,
                                                          std::string_view version) const {
  const std::string key = Key(name, version);
  auto it = entries_.find(key);
  // An entry holding null counts as absent, so a successful Open never yields null.
  if (it == entries_.end() || it->second == nullptr) {
    return std::unexpected(Errorf("%w: %s", {ErrNotInstalled, key}));
  }
  return it->second;
}

}  // namespace osk::install
