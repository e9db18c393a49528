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

    Loader {
        anchors.centerIn: parent
        sourceComponent: root.emblemApp !== "" ? emblemComponent : suiteComponent
    }
    Component {
        id: emblemComponent
        ZarnAppEmblem {
            objectName: "appEmblem"
            app: root.emblemApp
            size: root.size
            asTemplate: false
        }
    }
    Component {
        id: suiteComponent
        ZarnSuiteMark {
            objectName: "suiteMark"
            width: root.size
            height: root.size
        }
    }
}
