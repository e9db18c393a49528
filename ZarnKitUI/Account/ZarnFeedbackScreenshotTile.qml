import QtQuick
import QtQuick.Layouts
import ZarnKitUI

// An attached screenshot: its picture (when the bytes decode), its size and a remove button.
Item {
    id: tile
    // One row of the sheet's screenshots; `source` is empty when the bytes are no image.
    required property string shotID
    required property string formattedSize
    required property string source
    property string language: "en"
    signal remove(string id)

    implicitWidth: 124
    implicitHeight: column.implicitHeight + 12

    ZarnContinuousShape {
        anchors.fill: parent
        radius: 10
        fillColor: ZarnGlassTokens.surface1
    }
    ColumnLayout {
        id: column
        x: 6
        y: 6
        width: 112
        spacing: 4
        Item {
            objectName: "picture"
            visible: tile.source !== "" && picture.status === Image.Ready
            Layout.preferredWidth: 112
            Layout.preferredHeight: 68
            clip: true
            Image {
                id: picture
                anchors.fill: parent
                source: tile.source
                fillMode: Image.PreserveAspectCrop
                smooth: true
            }
        }
        RowLayout {
            spacing: 4
            Text {
                objectName: "size"
                text: tile.formattedSize
                textFormat: Text.PlainText
                font.pixelSize: 10
                font.family: "monospace"
                color: ZarnGlassTokens.textMuted
            }
            Item { Layout.fillWidth: true }
            ZarnSymbolButton {
                objectName: "removeButton"
                Accessible.name: ZarnKit.text("Remove Screenshot", "Ekran Görüntüsünü Kaldır", tile.language)
                symbol: "xmark.circle.fill"
                symbolSize: 11
                symbolColor: ZarnGlassTokens.danger
                onClicked: tile.remove(tile.shotID)
            }
        }
    }
}
