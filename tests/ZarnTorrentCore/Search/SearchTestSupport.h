#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unicode/timezone.h>

#include "ZarnKit/Foundation/Encoding.h"
#include "tests/support/TestSupport.h"

namespace zarn::test {

inline std::filesystem::path searchFixture(const std::string& name) {
  return std::filesystem::path(::zarn::test::sourceDir()) / "tests/data/search" / name;
}

inline std::string readSearchFixture(const std::string& name) {
  std::ifstream in(searchFixture(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Dates shown as days and read without a zone depend on the system zone: the tests
// pin it to UTC for the process, as running them with TZ=UTC would.
inline void useUTCSystemZone() {
  setenv("TZ", "UTC", 1);
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
}

}  // namespace zarn::test
