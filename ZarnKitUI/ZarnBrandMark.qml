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

    // App emblems are not drawn yet: every style shows the suite mark for now.
    ZarnSuiteMark {
        objectName: "suiteMark"
        anchors.centerIn: parent
        width: root.size
        height: root.size
    }
}
