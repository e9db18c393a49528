import QtQuick
import QtQuick.Window
import ZarnKitUI

// Close, minimise and zoom, drawn by the kit at the window's top-left corner of a
// frameless window: 14-point discs centred 26 points down, the zoom button's right
// edge 70 points in. Hidden in full screen, as the window manager's would be.
Item {
    id: buttons
    readonly property alias close: closeButton
    readonly property alias minimize: minimizeButton
    readonly property alias zoom: zoomButton
    readonly property bool fullScreen: buttons.Window.window !== null
                                       && buttons.Window.window.visibility === Window.FullScreen

    x: 0
    y: 0
    width: 84
    height: 52
    visible: !buttons.fullScreen

    HoverHandler { id: hover }

    ZarnWindowButton {
        id: closeButton
        objectName: "closeButton"
        x: 14
        y: 19
        tint: "#ff5f57"
        glyph: "×"
        showsGlyph: hover.hovered
        Accessible.name: qsTr("Close")
        onClicked: buttons.Window.window.close()
    }
    ZarnWindowButton {
        id: minimizeButton
        objectName: "minimizeButton"
        x: 35
        y: 19
        tint: "#febc2e"
        glyph: "−"
        showsGlyph: hover.hovered
        Accessible.name: qsTr("Minimize")
        onClicked: buttons.Window.window.showMinimized()
    }
    ZarnWindowButton {
        id: zoomButton
        objectName: "zoomButton"
        x: 56
        y: 19
        tint: "#28c840"
        glyph: "+"
        showsGlyph: hover.hovered
        Accessible.name: qsTr("Zoom")
        onClicked: ZarnChrome.toggleZoom(buttons.Window.window)
    }
}
