#include <gtest/gtest.h>

#include <QCoreApplication>

// The bridge delivers on the Qt main thread through the application's event loop.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
