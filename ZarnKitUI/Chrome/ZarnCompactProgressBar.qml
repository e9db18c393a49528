import QtQuick
import ZarnKitUI

// A 5-point track with a tinted fill growing from the leading edge; any positive
// ratio shows at least a 4-point sliver, nothing past the track.
Item {
    id: root
    property real ratio: 0
    property color tint: ZarnGlassTokens.accentCyan

    implicitWidth: 120
    implicitHeight: 5
    height: 5

    ZarnContinuousShape {
        anchors.fill: parent
        capsule: true
        fillColor: ZarnGlassTokens.surface2
        strokeWidth: 0
    }
    ZarnContinuousShape {
        objectName: "fill"
        height: parent.height
        width: ZarnChrome.compactFillWidth(root.ratio, root.width)
        visible: width > 0
        capsule: true
        fillColor: root.tint
        strokeWidth: 0
    }
}
