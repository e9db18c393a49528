pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import ZarnKitUI

// A collapsible section of the AI settings card: a header that asks to toggle it and,
// while expanded, the content 12 pt under it.
ZarnGlassCard {
    id: card
    property string title: ""
    property bool expanded: false
    default property alias content: body.data
    signal toggleRequested()

    padding: 12
    cornerRadius: 14

    contentItem: ColumnLayout {
        spacing: card.expanded ? 12 : 0

        T.AbstractButton {
            objectName: "disclosureHeader"
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight
            Accessible.name: card.title
            onClicked: card.toggleRequested()
            contentItem: RowLayout {
                id: header
                spacing: 7
                ZarnSymbol {
                    Layout.preferredWidth: 12
                    Layout.preferredHeight: 10.5
                    name: card.expanded ? "chevron.down" : "chevron.right"
                    color: ZarnGlassTokens.textSecondary
                }
                Text {
                    Layout.fillWidth: true
                    text: card.title
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: card.expanded ? ZarnGlassTokens.textPrimary : ZarnGlassTokens.textSecondary
                }
            }
        }

        ColumnLayout {
            id: body
            objectName: "disclosureContent"
            visible: card.expanded
            Layout.fillWidth: true
            spacing: 0
        }
    }
}
