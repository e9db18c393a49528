#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ZarnTorrentCore/Engine/QueueBase.h"

namespace zarn {
namespace {

TEST(QueueBase, GivesBackEveryKeyAsItWasTakenWhateverItsForm) {
  QueueBase base;
  EXPECT_FALSE(base);
  const QueueBase::Entries none{{"none", TorrentStatus::error}};
  EXPECT_EQ(base.value_or(none), none);

  const std::string hash(40, 'a');
  const QueueBase::Entries entries{
      {hash, TorrentStatus::seeding},
      {"0123456789abcdef0123456789abcdef01234567", TorrentStatus::paused},
      // Not in the form a hash's hex takes: kept as written, never folded into a hash.
      {std::string(40, 'A'), TorrentStatus::queued},
      {"0123456789abcdef0123456789abcdef0123456", TorrentStatus::downloading},
      {"0123456789abcdef0123456789abcdef012345678", TorrentStatus::checking},
      {"g123456789abcdef0123456789abcdef01234567", TorrentStatus::error},
      {" 123456789abcdef0123456789abcdef01234567", TorrentStatus::completed},
      {"", TorrentStatus::fetchingMetadata},
  };
  base = entries;
  EXPECT_TRUE(base);
  EXPECT_EQ(base.value_or(none), entries);

  // A later base replaces the whole of the last one; an empty one is still known.
  const QueueBase::Entries later{{hash, TorrentStatus::paused}};
  base = later;
  EXPECT_EQ(base.value_or(none), later);
  base = QueueBase::Entries{};
  EXPECT_TRUE(base);
  EXPECT_EQ(base.value_or(none), QueueBase::Entries{});
}

}  // namespace
}  // namespace zarn
