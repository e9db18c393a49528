#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// Reading and writing the parts of freedesktop desktop entries the kit uses.
class DesktopEntry {
 public:
  // "<id>.desktop" in the "applications" folder of the data home, then of each
  // data folder; the first that exists.
  static std::optional<std::filesystem::path> find(std::string_view id);

  // The value of `key` in the "[Desktop Entry]" group with the string escapes
  // (\s \n \t \r \\) undone; nullopt when the key is not there.
  static std::optional<std::string> value(std::string_view text, std::string_view key);

  // An Exec value (escapes already undone) split into the program and its
  // arguments by the entry rules: double quotes group, and within them a
  // backslash escapes " ` $ \; "%%" is a percent sign; field codes are dropped
  // (an argument made only of them disappears). nullopt for an unclosed quote,
  // an unknown field code or an empty line.
  static std::optional<std::vector<std::string>> execArguments(std::string_view exec);

  // One argument written so that value() and execArguments() give it back;
  // nullopt for control characters, which no value may hold.
  static std::optional<std::string> execArgument(std::string_view argument);

  // The program an Exec line starts: an absolute path as it is, a bare name
  // looked up on PATH; nullopt otherwise.
  static std::optional<std::filesystem::path> resolveProgram(const std::string& program);
};

}  // namespace zarn
