import QtQuick
import ZarnKitUI

// The small logo at the head of windows and sheets: an app's emblem or the suite mark.
Item {
    id: root
    property real size: 24
    // "app" (with `app`, an identity's raw value), "currentApp" or "brimlySuite".
    property string style: "currentApp"
    property string app: ""
    // The identity whose emblem stands here; empty for the suite mark.
    readonly property string emblemApp: style === "app" ? app
                                      : style === "currentApp" ? ZarnKit.currentAppIdentity() : ""

    implicitWidth: size
    implicitHeight: size

    ZarnAppEmblem {
        objectName: "appEmblem"
        anchors.centerIn: parent
        visible: root.emblemApp !== ""
        app: root.emblemApp
        size: root.size
        asTemplate: false
    }
    ZarnSuiteMark {
        objectName: "suiteMark"
        anchors.centerIn: parent
        visible: root.emblemApp === ""
        width: root.size
        height: root.size
    }
}
