// The clipboard watch on a real X server: another program (xclip) owns the clipboard.
// Runs as its own CTest test under Xvfb; elsewhere it skips.

#include <gtest/gtest.h>

#include <QGuiApplication>

#include "ZarnTorrent/Common/TorrentIntake.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

void xclipCopy(const std::string& text) {
  // xclip stays behind to serve the selection; its output is not waited for.
  const auto result = test::runProgram(
      {"sh", "-c", "printf %s \"$1\" | xclip -selection clipboard >/dev/null 2>&1", "sh", text}, 20s);
  ASSERT_EQ(result.exitCode, 0);
}

TEST(X11Clipboard, AMagnetCopiedByAnotherProgramIsOfferedOnceAndOneThereAtStartNever) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (run under Xvfb)";
  if (!test::haveProgram("xclip")) GTEST_SKIP() << "xclip is not installed";
  test::TempHome home;
  const std::string atStart = "magnet:?xt=urn:btih:" + std::string(40, 'a');
  xclipCopy(atStart);
  test::processEventsUntil([] { return false; }, 500ms);

  test::FedViewModel vm;
  vm.start();
  auto& intake = *vm.model->intake();
  for (int i = 0; i < 3; ++i) vm.advance(6000ms);
  EXPECT_FALSE(intake.detectedClipboardMagnet());

  const std::string copied = "magnet:?xt=urn:btih:" + std::string(40, 'b');
  xclipCopy(copied);
  ASSERT_TRUE(test::processEventsUntil([&] {
    vm.advance(6000ms);
    return intake.detectedClipboardMagnet().has_value();
  }));
  EXPECT_EQ(intake.detectedClipboardMagnet(), std::optional<std::string>(copied));
  intake.dismissDetectedClipboardMagnet();
  for (int i = 0; i < 3; ++i) vm.advance(6000ms);
  EXPECT_FALSE(intake.detectedClipboardMagnet());
}

}  // namespace
}  // namespace zarn
