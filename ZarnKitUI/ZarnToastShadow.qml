import QtQuick
import Qt5Compat.GraphicalEffects

// The toast's drop shadow (black at 0.35, blur radius 12, 4 points down), which also
// draws its source over the shadow. Qt 6.4 has no MultiEffect.
DropShadow {
    color: Qt.rgba(0, 0, 0, 0.35)
    radius: 12
    samples: 25
    horizontalOffset: 0
    verticalOffset: 4
    transparentBorder: true
}
