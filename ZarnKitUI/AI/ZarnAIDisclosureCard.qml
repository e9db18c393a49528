pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import ZarnKitUI

// A collapsible section of the AI settings card: a header that asks to toggle it and,
// while expanded, the content 12 pt under it, on a glass card (padding 12, radius 14).
Item {
    id: card
    property string title: ""
    property bool expanded: false
    default property alias content: body.data
    signal toggleRequested()

    implicitWidth: column.implicitWidth + 24
    implicitHeight: column.implicitHeight + 24

    ZarnContinuousShape {
        anchors.fill: parent
        radius: 14
        fillColor: ZarnGlassTokens.surface1
        strokeColor: ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: card.expanded ? 12 : 0

        T.AbstractButton {
            objectName: "disclosureHeader"
            Layout.fillWidth: true
            implicitHeight: implicitContentHeight
            Accessible.name: card.title
            onClicked: card.toggleRequested()
            contentItem: RowLayout {
                spacing: 7
                ZarnSymbol {
                    Layout.preferredWidth: 12
                    Layout.preferredHeight: 10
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
