// The plug-in kinds as QML reads them. QML reads a class's enums in one scope: two of
// them naming the same value clash, and QML reads the one registered last.

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

void qml_register_types_ZarnTorrent_Common();
void qml_register_types_ZarnTorrent_Features_Plugins();

namespace zarn {
namespace {

QStringList warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtDebugMsg && type != QtInfoMsg) warnings << message;
}

TEST(PluginKinds, QmlReadsEachEnumsOwnValues) {
  qml_register_types_ZarnTorrent_Common();
  qml_register_types_ZarnTorrent_Features_Plugins();
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
      import QtQml
      import ZarnTorrent.Features.Plugins
      QtObject {
          readonly property int category: TorrentPluginsModel.Proxy
          readonly property int scopedCategory: TorrentPluginsModel.Category.Proxy
          readonly property int search: TorrentPluginsModel.Search
          readonly property int permission: PluginPermissionKind.Proxy
          readonly property int scopedPermission: PluginPermissionKind.Permission.Keychain
          readonly property int templateKind: TorrentPluginsModel.ProxyPreset
      })",
                    QUrl("qrc:/PluginKinds.qml"));
  warnings.clear();
  const auto previous = qInstallMessageHandler(collectWarnings);
  std::unique_ptr<QObject> kinds(component.create());
  qInstallMessageHandler(previous);
  ASSERT_TRUE(kinds) << component.errorString().toStdString();
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
  // The raw cases of TorrentPluginCategory, PluginPermission and PluginTemplateKind.
  const std::pair<const char*, int> cases[] = {
      {"category", 1}, {"scopedCategory", 1}, {"search", 2}, {"permission", 2}, {"scopedPermission", 4},
      {"templateKind", 4},
  };
  for (const auto& [name, value] : cases) EXPECT_EQ(kinds->property(name).toInt(), value) << name;
}

}  // namespace
}  // namespace zarn
