#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace zarn::test {

// Sets the locale variables that name the user's preferred languages for one test,
// and puts the old values back afterwards.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(name);
    }
  }
  ~LocaleEnvironment() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  LocaleEnvironment(const LocaleEnvironment&) = delete;
  LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

  // LANGUAGE gets the list; the messages locale is `lang` (LANG).
  void set(const std::string& language, const std::string& lang) {
    for (const char* name : kNames) ::unsetenv(name);
    if (!language.empty()) ::setenv("LANGUAGE", language.c_str(), 1);
    if (!lang.empty()) ::setenv("LANG", lang.c_str(), 1);
  }
  void setVariable(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

 private:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zarn::test
