import QtQuick
import QtQuick.Templates as T
import ZarnKitUI

// One of the inspector's four tab pills; the selected one on surface3.
T.AbstractButton {
    id: control
    // The screen reader's "Press" clicks it, as a pointer would.
    Accessible.onPressAction: clicked()
    property string title
    property bool selected: false

    implicitWidth: contentItem.implicitWidth + 8
    implicitHeight: contentItem.implicitHeight + 10
    Accessible.role: Accessible.PageTab
    Accessible.name: control.title
    Accessible.selected: control.selected

    background: ZarnContinuousShape {
        radius: 7
        fillColor: control.selected ? ZarnGlassTokens.surface3 : ZarnGlassTokens.surface1
    }
    contentItem: Text {
        text: control.title
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        font.pixelSize: 11
        font.weight: control.selected ? Font.DemiBold : Font.Medium
        color: control.selected ? ZarnGlassTokens.textPrimary : ZarnGlassTokens.textSecondary
    }
}
