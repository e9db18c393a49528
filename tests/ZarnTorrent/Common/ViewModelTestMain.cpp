#include <gtest/gtest.h>

#include <QGuiApplication>

// The view models live on the Qt thread: the application's event loop carries the
// engine's answers and the clipboard.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Offscreen unless a run asks for a display (the X11 clipboard suite does).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
