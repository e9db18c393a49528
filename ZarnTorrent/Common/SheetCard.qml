import QtQuick
import ZarnKitUI

// A glass card whose rows stack in a column, as the sheets lay out their sections.
ZarnGlassCard {
    id: card
    default property alias rows: column.data
    property alias rowSpacing: column.spacing

    implicitHeight: column.implicitHeight + topPadding + bottomPadding

    Column {
        id: column
        x: card.leftPadding
        y: card.topPadding
        width: card.availableWidth
    }
}
