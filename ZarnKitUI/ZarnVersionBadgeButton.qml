import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import ZarnKitUI

// The version badge as a toolbar control: a click opens the version-and-logs sheet;
// the compact feedback button may stand beside it.
Row {
    id: root
    property string appName
    property string shortVersion
    property string buildNumber
    // The log shown in the sheet; by default the shared logger of `appName`.
    property ZarnAppLogger logger: ZarnAppLogger { appName: root.appName }
    property string palette: "deepEmerald"
    property string language: "en"
    property bool showBuild: false
    property bool showFeedbackButton: true
    readonly property ZarnVersionSheetState sheetState: ZarnVersionSheetState {}
    readonly property string tooltipText: {
        const detailed = "v" + shortVersion + " (" + buildNumber + ")"
        return ZarnKit.text("Version " + detailed + " — Click to view Release History & Logs",
                            "Sürüm " + detailed + " — Sürüm Geçmişi ve Logları görmek için tıklayın", language)
    }
    readonly property alias sheet: sheet

    spacing: 5

    T.AbstractButton {
        id: badgeButton
        objectName: "badgeButton"
        focusPolicy: Qt.NoFocus
        implicitWidth: implicitContentWidth
        implicitHeight: implicitContentHeight
        anchors.verticalCenter: parent.verticalCenter
        contentItem: ZarnVersionBadge {
            shortVersion: root.shortVersion
            buildNumber: root.buildNumber
            showBuild: root.showBuild
        }
        Accessible.role: Accessible.Button
        Accessible.name: root.tooltipText
        Accessible.onPressAction: root.sheetState.isPresented = true
        ToolTip.visible: hovered
        ToolTip.text: root.tooltipText
        onClicked: root.sheetState.isPresented = true
    }

    ZarnFeedbackButton {
        objectName: "feedbackButton"
        visible: root.showFeedbackButton
        anchors.verticalCenter: parent.verticalCenter
        appName: root.appName
        shortVersion: root.shortVersion
        kind: "feature"
        language: root.language
        style: "compactIcon"
    }

    Popup {
        id: sheet
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        closePolicy: Popup.NoAutoClose
        visible: root.sheetState.isPresented
        width: Math.max(720, parent ? Math.min(parent.width, 880) : 720)
        height: Math.max(560, parent ? Math.min(parent.height, 700) : 560)
        contentItem: Loader {
            objectName: "sheetLoader"
            // Built anew at each opening, with an empty fallback list, from its file: the
            // view's types load when the sheet first opens, not with the button.
            readonly property bool presented: root.sheetState.isPresented
            function present(): void {
                if (!presented) {
                    source = ""
                    return
                }
                setSource(Qt.resolvedUrl("ZarnVersionAndLogsView.qml"), { sheet: true })
            }
            onPresentedChanged: present()
            Component.onCompleted: present()
            // Untyped, so that naming the view's type does not load it with the button.
            onLoaded: {
                const view = item
                view.appName = Qt.binding(() => root.appName)
                view.shortVersion = Qt.binding(() => root.shortVersion)
                view.buildNumber = Qt.binding(() => root.buildNumber)
                view.logger = Qt.binding(() => root.logger)
                view.palette = Qt.binding(() => root.palette)
                view.language = Qt.binding(() => root.language)
                view.close.connect(() => root.sheetState.isPresented = false)
                view.uiState.reloadAll()
            }
        }
    }
}
