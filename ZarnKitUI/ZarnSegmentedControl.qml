import QtQuick
import QtQuick.Layouts
import ZarnKitUI

// Equal segments of which one is chosen.
Item {
    id: root
    // [{value, text}]
    property var options: []
    property string value

    signal picked(string value)

    implicitWidth: 230
    implicitHeight: 22

    ZarnContinuousShape {
        anchors.fill: parent
        radius: 7
        fillColor: ZarnGlassTokens.surface1
        strokeColor: ZarnGlassTokens.borderSubtle
        strokeWidth: 1
    }
    RowLayout {
        anchors.fill: parent
        anchors.margins: 2
        spacing: 2
        Repeater {
            model: root.options
            delegate: ZarnGlassButtonStyle {
                required property var modelData
                readonly property string value: modelData.value
                objectName: "segment-" + modelData.value
                Layout.fillWidth: true
                Layout.fillHeight: true
                leftPadding: 4
                rightPadding: 4
                topPadding: 2
                bottomPadding: 2
                fontSize: 11
                text: modelData.text
            }
            onItemAdded: (index, item) => {
                item.isActive = Qt.binding(() => root.value === root.options[index].value)
                item.clicked.connect(() => root.picked(root.options[index].value))
            }
        }
    }
}
