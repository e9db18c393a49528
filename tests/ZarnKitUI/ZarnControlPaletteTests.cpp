// The kit's control palette reaches every control already in a window, in each colour group.
#include <gtest/gtest.h>

#include <QColor>
#include <cctype>
#include <QMetaEnum>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "ZarnKitUI/ZarnControlPalette.h"

namespace zarn {
namespace {

// Reads control.palette.<group>.<role> by property name, as QML would. A missing palette, group or
// role gives an invalid QColor, which the caller takes as "no such role".
QColor shown(QObject* control, const char* group, const char* role) {
  auto* palette = control->property("palette").value<QObject*>();
  if (palette) palette = palette->property(group).value<QObject*>();
  return palette ? palette->property(role).value<QColor>() : QColor();
}

TEST(ZarnControlPalette, ReachesEveryControlAlreadyInTheWindowInEachGroup) {
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQuick
    import QtQuick.Controls.Basic
    Window {
        Item {
            Item {
                Button { objectName: "deep"; enabled: false }
            }
            Label { objectName: "label" }
        }
    }
  )", QUrl());
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  ASSERT_TRUE(window);
  // The button sits two plain Items deep and is disabled, so the palette has to pass through items
  // that are not controls and reach a control that is not enabled.
  auto* deep = root->findChild<QObject*>("deep");
  auto* label = root->findChild<QObject*>("label");
  ASSERT_TRUE(deep && label);

  const QPalette expected = zarnControlPalette();
  const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
  struct Group {
    const char* name;
    QPalette::ColorGroup group;
  };
  const Group groups[] = {{"active", QPalette::Active},
                          {"inactive", QPalette::Inactive},
                          {"disabled", QPalette::Disabled}};
  // Applied twice: the second time changes nothing.
  for (int round = 0; round < 2; ++round) {
    // The window and its controls exist before the first call, so the colours must reach live
    // objects and not just ones created later.
    applyZarnControlPalette(window);
    for (QObject* control : {deep, label}) {
      for (const auto& g : groups) {
        for (int i = 0; i < roles.keyCount(); ++i) {
          const auto role = static_cast<QPalette::ColorRole>(roles.value(i));
          // `NoRole` and `NColorRoles` are entries of the enum but name no colour, so they are
          // left out.
          if (role == QPalette::NoRole || role >= QPalette::NColorRoles) continue;
          QByteArray name(roles.key(i));
          // The enum's keys start with a capital and the QML properties do not: "WindowText"
          // becomes "windowText".
          name[0] = char(std::tolower(static_cast<unsigned char>(name[0])));
          const QColor got = shown(control, g.name, name.constData());
          if (!got.isValid()) continue;  // a role Qt Quick's palette does not have
          // The expected colour is looked up in the group being read, so a disabled colour that
          // leaked into the active group would fail here.
          EXPECT_EQ(got, expected.color(g.group, role))
              << "round " << round << ", " << control->objectName().toStdString() << ", "
              << g.name << "." << name.constData();
        }
      }
    }
  }
}

}  // namespace
}  // namespace zarn
