/*
 * Checks that launching at login is switched on and off by writing and removing a desktop entry in
 * the autostart folder of the user's configuration. Each test uses a temporary home, so the real
 * autostart folder is not touched. The written text is compared directly and also handed to the
 * desktop's own validator where that is installed.
 */
#include "ZarnKit/System/ZarnLaunchAtLogin.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Platform/ZarnBinaryLocator.h"
#include "ZarnKit/System/ZarnProcessRunner.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

// desktop-file-validate is the desktop's own checker of entry files.
void expectValidEntry(const std::filesystem::path& entry) {
  auto validator = ZarnBinaryLocator::locate("desktop-file-validate");
  // This leaves only the helper; the calling test carries on with its remaining checks.
  if (!validator) GTEST_SKIP() << "desktop-file-validate is not installed";
  auto result = ZarnProcessRunner::run(*validator, {entry.string()});
  EXPECT_EQ(result.exitCode, 0) << result.stdoutString() << result.stderrString();
  EXPECT_EQ(result.stdoutString(), "");  // no warnings either
}

TEST(ZarnLaunchAtLogin, WritesAValidAutostartEntryAndRemovesIt) {
  test::TempHome home;
  auto item = ZarnLaunchAtLogin::mainApplication();
  EXPECT_EQ(ZarnLaunchAtLogin::entryPath(item), paths::configHome() / "autostart" / "com.halvorn.zarntorrent.desktop");
  EXPECT_FALSE(ZarnLaunchAtLogin::isEnabled(item));
  EXPECT_TRUE(ZarnLaunchAtLogin::setEnabled(false, item));  // nothing to remove is fine

  EXPECT_TRUE(ZarnLaunchAtLogin::setEnabled(true, item));
  EXPECT_TRUE(ZarnLaunchAtLogin::isEnabled(item));
  // The second argument caps the read at 64 MiB.
  auto text = readFileIfExists(ZarnLaunchAtLogin::entryPath(item), std::size_t{64} << 20);
  ASSERT_TRUE(text);
  // The newlines on both sides make this match a whole line, not part of a longer value.
  EXPECT_NE(text->find("\nName=ZarnTorrent\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("\nExec=" + item.executable.string() + "\n"), std::string::npos) << *text;
  expectValidEntry(ZarnLaunchAtLogin::entryPath(item));

  EXPECT_TRUE(ZarnLaunchAtLogin::setEnabled(false, item));
  EXPECT_FALSE(ZarnLaunchAtLogin::isEnabled(item));
  EXPECT_FALSE(std::filesystem::exists(ZarnLaunchAtLogin::entryPath(item)));
}

TEST(ZarnLaunchAtLogin, QuotesAnExecutablePathWithReservedCharacters) {
  test::TempHome home;
  ZarnLaunchAtLogin::LoginItem item{"com.halvorn.tests.quoted", "Zarn Test",
                                    home.path() / "My Apps" / "it's $HOME \"100%\" `x` \\ bin"};
  ASSERT_TRUE(ZarnLaunchAtLogin::setEnabled(true, item));
  auto text = *readFileIfExists(ZarnLaunchAtLogin::entryPath(item), std::size_t{64} << 20);
  // Two layers of escaping apply. Inside the quotes, a backslash goes before each double quote,
  // backtick, dollar sign and backslash; then the entry format doubles every backslash. A dollar
  // sign thus gets two backslashes before it, and a single backslash becomes four. The percent
  // sign is doubled because a lone one starts a field code.
  EXPECT_NE(text.find("Exec=\"" + home.path().string() +
                      "/My Apps/it's \\\\$HOME \\\\\"100%%\\\\\" \\\\`x\\\\` \\\\\\\\ bin\"\n"),
            std::string::npos)
      << text;
  expectValidEntry(ZarnLaunchAtLogin::entryPath(item));

  // A newline would end the Exec line and let the rest of the path be read as another key, so the
  // item is refused and no file is left behind.
  ZarnLaunchAtLogin::LoginItem newline{"com.halvorn.tests.bad", "Bad", "/opt/a\nExec=/bin/evil"};
  EXPECT_FALSE(ZarnLaunchAtLogin::setEnabled(true, newline));
  EXPECT_FALSE(std::filesystem::exists(ZarnLaunchAtLogin::entryPath(newline)));
}

TEST(ZarnLaunchAtLogin, AnEntrySwitchedOffIsNotEnabled) {
  test::TempHome home;
  ZarnLaunchAtLogin::LoginItem item{"com.halvorn.tests.off", "Off", "/usr/bin/true"};
  // Either key alone switches the entry off, even though the file exists. The entry is written by
  // hand because setEnabled is not what produces these keys here.
  for (std::string extra : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
    std::filesystem::create_directories(ZarnLaunchAtLogin::entryPath(item).parent_path());
    writeFileAtomically(ZarnLaunchAtLogin::entryPath(item), "[Desktop Entry]\nType=Application\nName=Off\nExec=true\n" + extra);
    EXPECT_FALSE(ZarnLaunchAtLogin::isEnabled(item)) << extra;
  }
}

}  // namespace
}  // namespace zarn
