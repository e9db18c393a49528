// What a save panel's answer names: the file URL of a picked file, and the bare path that a
// name typed into Qt's panel comes back as, with the file's type added where it was left off.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QUrl>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ZarnTorrent/Common/FilePanels.h"
#include "ZarnTorrent/Common/SavePanelRequests.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

const std::vector<std::string> torrentTypes = {".torrent"};
// The first type in a list is the one added, so "/p/pack" becomes "/p/pack.zarnplugin". A name
// that already ends in either type, in capitals or not, stays as it is.
const std::vector<std::string> pluginTypes = {".zarnplugin", ".zip"};

TEST(SavePanel, AnswersNameTheFileWithItsType) {
  struct Case {
    const char* why;
    QUrl answer;
    std::vector<std::string> types;
    std::optional<std::string> file;
  };
  // The two ways of building a QUrl matter. fromLocalFile gives a file URL, while
  // QUrl("/home/u/typed") has a path and no scheme. Parsed that second way, "/home/u/take #2"
  // splits into a path ending in "take " and the fragment "2", so the expected name comes out only
  // if the fragment is joined back on.
  const std::vector<Case> cases = {
      {"a picked file", QUrl::fromLocalFile("/home/u/Set.torrent"), torrentTypes, "/home/u/Set.torrent"},
      {"a typed name comes back as a bare path", QUrl("/home/u/typed"), torrentTypes, "/home/u/typed.torrent"},
      {"its type in capitals stays", QUrl("/home/u/LOUD.TORRENT"), torrentTypes, "/home/u/LOUD.TORRENT"},
      {"another type gets the file's", QUrl::fromLocalFile("/home/u/notes.txt"), torrentTypes, "/home/u/notes.txt.torrent"},
      {"a subfolder", QUrl("/home/u/sub/inner"), torrentTypes, "/home/u/sub/inner.torrent"},
      {"a \"#\" is part of the name", QUrl("/home/u/take #2"), torrentTypes, "/home/u/take #2.torrent"},
      {"a zip package keeps its name", QUrl::fromLocalFile("/p/pack.ZIP"), pluginTypes, "/p/pack.ZIP"},
      {"a package name gets .zarnplugin", QUrl::fromLocalFile("/p/pack"), pluginTypes, "/p/pack.zarnplugin"},
      {"the type alone is no name", QUrl::fromLocalFile("/p/.torrent"), torrentTypes, "/p/.torrent.torrent"},
      {"no types: as given", QUrl::fromLocalFile("/p/any"), {}, "/p/any"},
      {"a cancel", QUrl(), torrentTypes, std::nullopt},
      {"another kind of address", QUrl("https://example.invalid/x.torrent"), torrentTypes, std::nullopt},
      {"a relative path names no place", QUrl("relative/x"), torrentTypes, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto chosen = SavePanelRequests::chosenPath(c.answer, c.types);
    // This must stop the test on a mismatch, because *c.file below may be read only when both
    // sides hold a value.
    ASSERT_EQ(chosen.has_value(), c.file.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->string(), *c.file);
    }
  }
}

TEST(SavePanel, RequestsGetTheirOwnAnswerOnceAndTestPanelsTheSameRule) {
  SavePanelRequests requests(torrentTypes);
  std::vector<int> shown;
  std::vector<std::optional<std::string>> chosen;
  // The first callback receives the final path or nothing for a cancel. The second stands in for
  // showing the panel and only notes the request's number, so the test can answer in an order of
  // its own.
  auto ask = [&] {
    requests.ask(
        "t", "p.torrent", [&](auto path) { chosen.push_back(path ? std::optional(path->string()) : std::nullopt); },
        [&](int request, const QString&, const QString&) { shown.push_back(request); });
  };
  ask();
  ask();
  ASSERT_EQ(shown.size(), 2u);
  // Answered in reverse, so chosen fills in the order of the answers and not of the asking: the
  // second request's path at 0, the first one's cancel at 1. The third answer adds nothing, since
  // a cancel uses up the number too.
  requests.answer(shown[1], QUrl("/d/second"));
  requests.answer(shown[0], QUrl());
  requests.answer(shown[0], QUrl("/d/again"));  // answered already
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0], "/d/second.torrent");
  EXPECT_EQ(chosen[1], std::nullopt);

  // This panel answers inside ask(), so the result can be checked with no events run. It gives a
  // path without a type, which still passes through the rule that adds ".torrent".
  requests.setPanel([](const QString&, const QString&, SavePanelRequests::Chosen answer) { answer("/d/by-test"); });
  ask();
  EXPECT_EQ(chosen.back(), "/d/by-test.torrent");
}

// Qt's panel checks the name as typed; the file written has its type added after. The panel
// asks before replacing whatever a write of that final name would replace.
TEST(SavePanel, AsksBeforeReplacingTheFileTheNameWillBeWrittenAs) {
  test::TempDir dir;
  std::ofstream(dir / "Kept.torrent") << "the user's";
  std::ofstream(dir / "notes.txt") << "the user's";
  std::filesystem::create_directories(dir / "Shelf.torrent");
  std::filesystem::create_symlink(dir / "Kept.torrent", dir / "Link.torrent");
  // Nothing named "gone" is ever made. The link itself takes the name, so a check that only
  // followed links would find nothing there and miss the replacement.
  std::filesystem::create_symlink(dir / "gone", dir / "Dangling.torrent");
  std::filesystem::create_symlink(dir / "Shelf.torrent", dir / "ToShelf.torrent");
  struct Case {
    const char* why;
    QUrl answer;
    std::string written;  // "" for an answer that names no file
    bool replaces;
  };
  auto at = [&dir](const char* name) { return QUrl::fromLocalFile(QString::fromStdString((dir / name).string())); };
  // What counts is the name after its type is added. "Kept" does not exist but "Kept.torrent"
  // does, so that one replaces. "notes.txt" exists but "notes.txt.torrent" does not, so that one
  // does not.
  const std::vector<Case> cases = {
      {"typed without its type, the file with it is there", QUrl(QString::fromStdString((dir / "Kept").string())),
       "Kept.torrent", true},
      {"picked as it is", at("Kept.torrent"), "Kept.torrent", true},
      {"another type is written beside it", at("notes.txt"), "notes.txt.torrent", false},
      {"a new name", at("Fresh"), "Fresh.torrent", false},
      {"a link to a file", at("Link"), "Link.torrent", true},
      {"a link to nothing", at("Dangling"), "Dangling.torrent", true},
      {"a folder: the write fails aloud instead", at("Shelf"), "Shelf.torrent", false},
      {"a link to a folder", at("ToShelf"), "ToShelf.torrent", false},
      {"a cancel", QUrl(), "", false},
  };
  SaveTarget target;
  target.setExtensions({".torrent"});
  QSignalSpy checked(&target, &SaveTarget::checked);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    checked.clear();
    target.check(c.answer);
    // The result comes as a signal, which may arrive after check() has returned, so events run
    // until it does. Clearing the spy first keeps an earlier case's signal from being counted
    // here.
    ASSERT_TRUE(test::processEventsUntil([&] { return checked.size() == 1; }));
    const auto args = checked.takeFirst();
    // An answer that names no file is still reported, with its URL unchanged and nothing to
    // replace. Otherwise the arguments are the final file, its bare name, its folder and whether
    // it replaces something.
    if (c.written.empty()) {
      EXPECT_EQ(args[0].toUrl(), c.answer);
    } else {
      EXPECT_EQ(args[0].toUrl(), at(c.written.c_str()));
      EXPECT_EQ(args[1].toString().toStdString(), c.written);
      EXPECT_EQ(args[2].toUrl(), QUrl::fromLocalFile(QString::fromStdString(dir.path().string())));
    }
    EXPECT_EQ(args[3].toBool(), c.replaces);
  }
}

TEST(FilePanels, TypedNamesAndLocationsResolveAsTyped) {
  const QUrl folder = QUrl::fromLocalFile("/home/u/Downloads");
  const QString home = QDir::homePath();
  struct Case {
    QString typed;
    QString file;
  };
  // A relative name is joined to the folder and its ".." resolved, so "../up" leaves Downloads for
  // "/home/u/up". A "#" or "?" stays in the name instead of starting a fragment or query, blanks
  // alone give an empty URL, and no type is added at this stage.
  const std::vector<Case> cases = {
      {"plain", "/home/u/Downloads/plain"},
      {"With Type.torrent", "/home/u/Downloads/With Type.torrent"},
      {"sub/inner", "/home/u/Downloads/sub/inner"},
      {"../up", "/home/u/up"},
      {"/elsewhere/x", "/elsewhere/x"},
      {"~/kept", home + "/kept"},
      {"take #2?", "/home/u/Downloads/take #2?"},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    const QUrl file = FilePanels::typedFile(c.typed, folder);
    // An empty URL is turned into a null QString, which Qt compares equal to the "" in the table.
    EXPECT_EQ(file.isEmpty() ? QString() : file.toLocalFile(), c.file);
    if (!file.isEmpty()) {
      EXPECT_TRUE(file.isLocalFile());
    }
  }
  // Both results end in exactly one slash: the root is not doubled, and "~" is expanded and has
  // one added.
  EXPECT_EQ(FilePanels::locationStart("/"), "/");
  EXPECT_EQ(FilePanels::locationStart("~"), home + "/");
}

}  // namespace
}  // namespace zarn
