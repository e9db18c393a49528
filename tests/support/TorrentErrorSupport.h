#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn::test {

// The detail of the TorrentError that `fn` throws, which must be of kind `expected`; the
// test fails when `fn` throws none or one of another kind.
inline std::string torrentErrorDetail(TorrentError::Kind expected, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const TorrentError& e) {
    EXPECT_EQ(e.kind(), expected) << e.what();
    return e.detail();
  }
  ADD_FAILURE() << "no TorrentError thrown";
  return {};
}

inline std::string trackerErrorDetail(const std::function<void()>& fn) {
  return torrentErrorDetail(TorrentError::Kind::trackerError, fn);
}

}  // namespace zarn::test
