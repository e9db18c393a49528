// The descriptor owner: closed once on every path, handed over by a move or a
// release, and a close whose result matters reported.

#include "ZarnKit/Foundation/FileDescriptor.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <utility>

namespace zarn {
namespace {

bool isOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(FileDescriptor, ClosesOnceWhateverHappensToIt) {
  int raw = -1;
  {
    FileDescriptor fd(openNull());
    raw = fd.get();
    ASSERT_TRUE(fd);
    EXPECT_TRUE(isOpenDescriptor(raw));
  }
  EXPECT_FALSE(isOpenDescriptor(raw)) << "closed when it went";

  // A move hands the descriptor over; the source closes nothing.
  FileDescriptor first(openNull());
  raw = first.get();
  FileDescriptor second(std::move(first));
  EXPECT_FALSE(first.isOpen());
  EXPECT_EQ(second.get(), raw);
  // Move assignment closes what the target held.
  FileDescriptor third(openNull());
  const int replaced = third.get();
  third = std::move(second);
  EXPECT_FALSE(isOpenDescriptor(replaced));
  EXPECT_EQ(third.get(), raw);
  EXPECT_TRUE(isOpenDescriptor(raw));

  // Released: the caller owns it now.
  const int released = third.release();
  EXPECT_FALSE(third.isOpen());
  EXPECT_TRUE(isOpenDescriptor(released));
  third.reset(released);
  EXPECT_EQ(third.close(), 0);
  EXPECT_FALSE(isOpenDescriptor(released));
  EXPECT_EQ(third.close(), 0) << "closing nothing is no error";

  // A failed open is simply nothing held.
  FileDescriptor missing(::open("/nonexistent/zarn", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.get(), -1);
}

}  // namespace
}  // namespace zarn
