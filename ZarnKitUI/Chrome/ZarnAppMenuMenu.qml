import QtQuick
import QtQuick.Controls

// One menu of the app's menu bar (or a submenu); `ZarnAppMenuBar` fills it each time it opens.
Menu {
    property double menuId: 0
}
