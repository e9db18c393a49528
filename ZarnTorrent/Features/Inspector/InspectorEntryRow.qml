import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZarnKitUI

// A one-line entry and its "plus" button. Return submits even while the button is off;
// what is submitted is the text as typed.
RowLayout {
    id: root
    property string text
    property string placeholder
    property string addTooltip
    property bool addEnabled: false
    property bool monospaced: false
    signal edited(string text)
    signal submitted()

    spacing: 6
    TextField {
        id: field
        objectName: "entryField"
        Layout.fillWidth: true
        leftPadding: 8
        rightPadding: 8
        topPadding: 6
        bottomPadding: 6
        font.pixelSize: 10
        Binding on font.family { when: root.monospaced; value: "monospace" }
        color: ZarnGlassTokens.textPrimary
        placeholderText: root.placeholder
        placeholderTextColor: ZarnControlColors.placeholder
        text: root.text
        Accessible.name: root.placeholder
        background: ZarnContinuousShape { radius: 7; fillColor: ZarnControlColors.fieldFill }
        onTextEdited: root.edited(text)
        onAccepted: root.submitted()
    }
    ZarnGlassButtonStyle {
        objectName: "entryAdd"
        symbol: "plus"
        fontSize: 11
        leftPadding: 7
        rightPadding: 7
        enabled: root.addEnabled
        opacity: enabled ? 1 : 0.45
        Accessible.name: root.addTooltip !== "" ? root.addTooltip : root.placeholder
        ToolTip.visible: hovered && root.addTooltip !== ""
        ToolTip.text: root.addTooltip
        onClicked: root.submitted()
    }
}
