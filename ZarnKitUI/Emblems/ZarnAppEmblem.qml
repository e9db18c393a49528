import QtQuick
import ZarnKitUI

// A suite app's emblem, `size` points square, from a bitmap of twice as many pixels. As a
// template only its shape counts, drawn in `tint`; otherwise its own white glass shows.
Item {
    id: root
    // An identity's raw value.
    required property string app
    required property real size
    required property bool asTemplate
    property color tint: ZarnGlassTokens.textPrimary

    implicitWidth: size
    implicitHeight: size

    Image {
        objectName: "emblemImage"
        anchors.centerIn: parent
        width: root.size
        height: root.size
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
        // No app, no image: the brand mark keeps a hidden emblem for its suite style.
        source: root.app === "" ? "" : ZarnEmblems.source(root.app, root.size, root.asTemplate, root.tint)
    }
}
