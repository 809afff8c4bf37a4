#include "install/install.h"

#include <gtest/gtest.h>

namespace osk::install {
namespace {

TEST(Map, OpensByNameAndVersion) {
  auto json = std::make_shared<MapFS>(
      std::map<std::string, std::string>{{"package.osk", "export con x = 1"}});
  Map store;
  store.Set(Key("json", "1.2.1"), json);
  store.Set("@std-1.0.0", std::make_shared<MapFS>());

  auto fs = store.Open("json", "1.2.1");
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->get(), json.get());
  EXPECT_EQ((*fs)->ReadFile("package.osk").value(), "export con x = 1");
  EXPECT_TRUE(store.Open("@std", "1.0.0"));

  // A near miss is absent; the error wraps the not-installed sentinel.
  auto missing = store.Open("json", "1.2.0");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "package not installed: json-1.2.0");
  EXPECT_TRUE(missing.error().Is(ErrNotInstalled));
  EXPECT_FALSE(missing.error().Is(ErrNotExist));
  EXPECT_FALSE(store.Open("std", "1.0.0"));

  // Keys are listed in order; a later Set replaces an earlier one.
  store.Set("json-1.2.1", std::make_shared<MapFS>());
  std::vector<std::string> keys;
  for (const auto& [k, v] : store.Entries()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"@std-1.0.0", "json-1.2.1"}));
  EXPECT_NE(store.Open("json", "1.2.1")->get(), json.get());
}

}  // namespace
}  // namespace osk::install
