#include "ZarnKit/Foundation/SharedLibrary.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/CurlLibrary.h"
#include "ZarnKit/System/ArchiveLibrary.h"

namespace zarn {
namespace {

// Binds a fresh table of the given library's functions against `soname`; the error
// text, or empty when every function was found.
template <class Functions>
std::string bindError(const std::string& soname) {
  LibraryFunctions<Functions> library(soname);
  try {
    library.get();
    return {};
  } catch (const SharedLibraryError& e) {
    return e.what();
  }
}

struct TableCase {
  const char* name;
  std::function<std::string(const std::string&)> bind;
  std::string soname;
  const char* firstFunction;
};

std::vector<TableCase> tables() {
  return {
      {"curl", bindError<CurlFunctions>, kCurlSoname, "curl_global_init"},
      {"archive", bindError<ArchiveFunctions>, kArchiveSoname, "archive_entry_filetype"},
  };
}

TEST(SharedLibraryTest, EachTableBindsAgainstItsInstalledLibrary) {
  for (const auto& table : tables()) EXPECT_EQ(table.bind(table.soname), "") << table.name;
}

TEST(SharedLibraryTest, AMissingLibraryOrFunctionIsAnErrorThatNamesIt) {
  for (const auto& table : tables()) {
    SCOPED_TRACE(table.name);
    auto absent = table.bind("libzarn-absent.so.0");
    EXPECT_NE(absent.find("The library libzarn-absent.so.0 could not be loaded: "), std::string::npos) << absent;
    // A library that is there but is not the one the table is for.
    EXPECT_EQ(table.bind("libz.so.1"), std::string("The library libz.so.1 lacks the function ") + table.firstFunction);
  }
}

TEST(SharedLibraryTest, EveryCallAfterAFailedLoadGivesTheSameError) {
  LibraryFunctions<CurlFunctions> library("libzarn-absent.so.0");
  std::string first;
  try {
    library.get();
  } catch (const SharedLibraryError& e) {
    first = e.what();
  }
  ASSERT_FALSE(first.empty());
  try {
    library.get();
    ADD_FAILURE() << "the second call found the library";
  } catch (const SharedLibraryError& e) {
    EXPECT_EQ(e.what(), first);
  }
}

}  // namespace
}  // namespace zarn
