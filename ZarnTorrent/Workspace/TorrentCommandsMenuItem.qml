import QtQuick
import QtQuick.Controls.Basic

// One command of a card's menus; a destructive one draws red.
MenuItem {
    property int command: -1
    property bool destructive: false
    Accessible.name: text
    palette.windowText: destructive ? "#ff6b6b" : "white"
}
