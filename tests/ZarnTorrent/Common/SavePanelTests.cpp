// What a save panel's answer names: the file URL of a picked file, and the bare path that a
// name typed into Qt's panel comes back as, with the file's type added where it was left off.
#include <gtest/gtest.h>

#include <QDir>
#include <QUrl>

#include <optional>
#include <string>
#include <vector>

#include "ZarnTorrent/Common/FilePanels.h"
#include "ZarnTorrent/Common/SavePanelRequests.h"

namespace zarn {
namespace {

const std::vector<std::string> torrentTypes = {".torrent"};
const std::vector<std::string> pluginTypes = {".zarnplugin", ".zip"};

TEST(SavePanel, AnswersNameTheFileWithItsType) {
  struct Case {
    const char* why;
    QUrl answer;
    std::vector<std::string> types;
    std::optional<std::string> file;
  };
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
  auto ask = [&] {
    requests.ask(
        "t", "p.torrent", [&](auto path) { chosen.push_back(path ? std::optional(path->string()) : std::nullopt); },
        [&](int request, const QString&, const QString&) { shown.push_back(request); });
  };
  ask();
  ask();
  ASSERT_EQ(shown.size(), 2u);
  requests.answer(shown[1], QUrl("/d/second"));
  requests.answer(shown[0], QUrl());
  requests.answer(shown[0], QUrl("/d/again"));  // answered already
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0], "/d/second.torrent");
  EXPECT_EQ(chosen[1], std::nullopt);

  requests.setPanel([](const QString&, const QString&, SavePanelRequests::Chosen answer) { answer("/d/by-test"); });
  ask();
  EXPECT_EQ(chosen.back(), "/d/by-test.torrent");
}

TEST(FilePanels, TypedNamesAndLocationsResolveAsTyped) {
  const QUrl folder = QUrl::fromLocalFile("/home/u/Downloads");
  const QString home = QDir::homePath();
  struct Case {
    QString typed;
    QString file;
  };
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
    EXPECT_EQ(file.isEmpty() ? QString() : file.toLocalFile(), c.file);
    if (!file.isEmpty()) {
      EXPECT_TRUE(file.isLocalFile());
    }
  }
  EXPECT_EQ(FilePanels::locationStart("/"), "/");
  EXPECT_EQ(FilePanels::locationStart("~"), home + "/");
}

}  // namespace
}  // namespace zarn
