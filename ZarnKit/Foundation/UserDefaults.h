#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// Persistent preferences under "com.halvorn.*" keys, shared by every program of
// the suite: one JSON file, read-modify-written atomically under an flock so two
// processes never lose each other's keys.
class ZarnUserDefaults {
 public:
  explicit ZarnUserDefaults(std::filesystem::path file);
  // The file under the suite's config folder, resolved when called.
  static ZarnUserDefaults standard();

  [[nodiscard]] std::optional<Json> value(std::string_view key) const;
  [[nodiscard]] std::optional<std::string> string(std::string_view key) const;
  [[nodiscard]] std::optional<bool> boolean(std::string_view key) const;
  [[nodiscard]] std::optional<double> number(std::string_view key) const;

  void set(std::string_view key, Json value);
  void remove(std::string_view key);

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  Json load() const;
  template <typename F>
  void modify(F&& change);

  std::filesystem::path file_;
};

}  // namespace zarn
