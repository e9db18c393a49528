pragma ComponentBehavior: Bound
import QtQuick
import ZarnKitUI

// The attached screenshots side by side, scrolling sideways when they do not fit.
Flickable {
    id: strip
    property KeyedListModel shots
    property string language: "en"
    signal remove(string id)

    implicitHeight: tiles.implicitHeight
    contentWidth: tiles.implicitWidth
    contentHeight: tiles.implicitHeight
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Row {
        id: tiles
        spacing: 10
        Repeater {
            model: strip.shots
            delegate: ZarnFeedbackScreenshotTile {
                required property int index
                objectName: "tile-" + index
                language: strip.language
                onRemove: id => strip.remove(id)
            }
        }
    }
}
