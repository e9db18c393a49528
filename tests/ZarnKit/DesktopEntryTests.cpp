/*
 * Checks how desktop entry text is read and written, and how a detached program is started. One
 * function picks a key out of the main group, another splits an Exec line into arguments, and the
 * writer has to produce text that comes back unchanged through both. The last test starts real
 * processes.
 */
#include "ZarnKit/Platform/DesktopEntry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ZarnKit/Platform/Subprocess.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using Args = std::vector<std::string>;

TEST(DesktopEntryTest, ExecLinesSplitByTheEntryRules) {
  struct Case {
    std::string exec;
    std::optional<Args> expected;
  };
  // Field codes such as %U vanish, %% becomes a percent sign, and $HOME stays literal because
  // nothing is expanded. An open quote, an unknown code, a lone % or a line without a program
  // gives no result instead of a partial list.
  const Case cases[] = {
      {"prog", Args{"prog"}},
      {"prog  a   b", Args{"prog", "a", "b"}},
      {"prog %U", Args{"prog"}},
      {"prog %f %F %u %i %c %k --x", Args{"prog", "--x"}},
      {"prog --file=%f", Args{"prog", "--file="}},
      {"prog 100%%", Args{"prog", "100%"}},
      {"\"/opt/my app/prog\" \"a \\\"q\\\" \\$x \\`y\\` \\\\z\"", Args{"/opt/my app/prog", "a \"q\" $x `y` \\z"}},
      {"prog \"\"", Args{"prog", ""}},
      {"prog $HOME;rm", Args{"prog", "$HOME;rm"}},
      {"prog \"open", std::nullopt},
      {"prog %z", std::nullopt},
      {"prog %", std::nullopt},
      {"", std::nullopt},
      {"%U", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopEntry::execArguments(c.exec), c.expected) << c.exec;
}

TEST(DesktopEntryTest, WrittenArgumentsReadBackUnchanged) {
  for (std::string argument : {"/usr/bin/zarn", "/opt/My App/zarn", "a\"b", "back\\slash", "50%", "$HOME", "", "`x`"}) {
    auto written = DesktopEntry::execArgument(argument);
    ASSERT_TRUE(written) << argument;
    // Two layers are undone in turn: value removes the string escapes, then execArguments removes
    // the quoting. A backslash has to survive both.
    auto value = DesktopEntry::value("[Desktop Entry]\nExec=prog " + *written + " %U\n", "Exec");
    ASSERT_TRUE(value);
    EXPECT_EQ(DesktopEntry::execArguments(*value), (Args{"prog", argument})) << *written;
  }
  EXPECT_FALSE(DesktopEntry::execArgument("line\nbreak"));
}

TEST(DesktopEntryTest, ValuesComeFromTheMainGroupWithEscapesUndone) {
  // Exec also stands in the groups before and after the main one, so reading past either border
  // would return a wrong value.
  std::string text =
      "[Other]\nExec=wrong\n[Desktop Entry]\r\nName = Zarn\\sTorrent\r\nExec=prog\n[Desktop Action x]\nExec=also wrong\n";
  EXPECT_EQ(DesktopEntry::value(text, "Name"), "Zarn Torrent");
  EXPECT_EQ(DesktopEntry::value(text, "Exec"), "prog");
  EXPECT_FALSE(DesktopEntry::value(text, "Icon"));
}

TEST(SubprocessDetachedTest, StartsAProgramThatIsNotOurChildAndReportsOnesThatCannotStart) {
  test::TempDir dir;
  auto marker = dir / "marker";
  // The text is written under another name and then renamed, so the marker exists only once its
  // content is complete.
  EXPECT_TRUE(Subprocess::spawnDetached("/bin/sh", {"-c", "echo $PPID $ZARN_X > " + marker.string() + ".t; mv " +
                                                              marker.string() + ".t " + marker.string()},
                                        {{"ZARN_X", "y"}}));
  ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(marker); }));
  std::ifstream in(marker);
  std::string parent, value;
  in >> parent >> value;
  EXPECT_NE(parent, std::to_string(::getpid()));
  EXPECT_EQ(value, "y");
  EXPECT_FALSE(Subprocess::spawnDetached(dir / "missing", {}, {}));
  // The explicit length keeps the NUL byte inside the string; a plain literal would end at "nul".
  EXPECT_FALSE(Subprocess::spawnDetached("/bin/true", {std::string("nul\0byte", 8)}, {}));
}

}  // namespace
}  // namespace zarn
