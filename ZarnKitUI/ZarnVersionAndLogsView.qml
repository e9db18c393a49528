import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZarnKitUI

// Version, release history and the newest log entries of the app. With `sheet` true it
// draws its own ground and a header whose close button (and Escape) emits `close`.
Item {
    id: root
    property string appName
    property string shortVersion
    property string buildNumber
    property ZarnAppLogger logger
    property string palette: "deepEmerald"
    property string language: "en"
    property var fallbackReleases: []
    property bool sheet: false
    readonly property color accent: ZarnProductPalette.accentColor(palette)
    readonly property ZarnVersionLogsViewState uiState: ZarnVersionLogsViewState {
        logger: root.logger
        appName: root.appName
        language: root.language
        fallbackReleases: root.fallbackReleases
    }

    // Untyped views of the lists, for the array methods.
    readonly property var releaseRows: uiState.releases
    readonly property var entryRows: uiState.entries

    signal close()

    function t(en: string, tr: string): string { return ZarnKit.text(en, tr, language) }

    implicitWidth: 720
    implicitHeight: 560
    // Loaded afresh each time it comes on screen.
    Component.onCompleted: uiState.reloadAll()
    onVisibleChanged: if (visible) uiState.reloadAll()

    Shortcut {
        enabled: root.sheet
        sequence: "Escape"
        onActivated: root.close()
    }

    ZarnGroundBackground {
        visible: root.sheet
        anchors.fill: parent
        palette: root.palette
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 36
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        ColumnLayout {
            id: column
            x: 18
            y: 18
            width: scroller.width - 36
            spacing: 16

            RowLayout {
                objectName: "header"
                visible: root.sheet
                spacing: 10
                ZarnBrandMark {
                    objectName: "brandMark"
                    size: 24
                    style: ZarnKit.resolveAppIdentity(root.appName) !== "" ? "app" : "currentApp"
                    app: ZarnKit.resolveAppIdentity(root.appName)
                }
                Text {
                    text: root.appName + " · " + root.t("Version & Logs", "Sürüm & Loglar")
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    font.bold: true
                    color: "white"
                }
                Item { Layout.fillWidth: true }
                ZarnSymbolButton {
                    objectName: "closeButton"
                    Accessible.name: root.t("Close", "Kapat")
                    symbol: "xmark.circle.fill"
                    symbolSize: 18
                    symbolColor: ZarnGlassTokens.textSecondary
                    onClicked: root.close()
                }
            }

            ZarnGlassCard {
                objectName: "versionCard"
                Layout.fillWidth: true
                contentItem: ColumnLayout {
                    spacing: 10
                    RowLayout {
                        spacing: 10
                        ZarnLabel { symbol: "tag.fill"; text: root.t("Version & Release Info", "Sürüm Bilgileri"); color: root.accent; headline: true }
                        Item { Layout.fillWidth: true }
                        ZarnVersionBadge { shortVersion: root.shortVersion; buildNumber: root.buildNumber; showBuild: true }
                    }
                    Text {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: root.t("Application version details, full release changelog from initial release to latest, and runtime logs.",
                                     "Uygulama sürüm bilgileri, ilk sürümden son sürüme kadar tüm değişiklik geçmişi ve çalışma logları.")
                        font.pixelSize: 12
                        color: ZarnGlassTokens.textSecondary
                    }
                    RowLayout {
                        spacing: 12
                        ZarnInfoChip { title: root.t("Version", "Sürüm"); value: "v" + root.shortVersion }
                        ZarnInfoChip { title: "Build"; value: "#" + root.buildNumber }
                        Item { Layout.fillWidth: true }
                        ZarnFeedbackButton {
                            appName: root.appName
                            shortVersion: root.shortVersion
                            kind: "feature"
                            language: root.language
                            style: "labeledPill"
                        }
                        Text {
                            objectName: "logFileName"
                            text: root.logger ? root.logger.currentLogFileName : ""
                            textFormat: Text.PlainText
                            font.pixelSize: 10
                            font.family: "monospace"
                            color: ZarnGlassTokens.textMuted
                        }
                    }
                }
            }

            ZarnGlassCard {
                objectName: "releaseCard"
                Layout.fillWidth: true
                contentItem: ColumnLayout {
                    spacing: 12
                    ZarnLabel { symbol: "clock.arrow.circlepath"; text: root.t("Release History (CHANGELOG)", "Sürüm Geçmişi (Değişiklik Logu)"); headline: true }
                    Text {
                        objectName: "noReleases"
                        visible: root.uiState.releases.length === 0
                        text: root.t("No release log records found for this build.", "Bu derleme için sürüm geçmişi kaydı bulunamadı.")
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: ZarnGlassTokens.textSecondary
                    }
                    Repeater {
                        objectName: "releaseRows"
                        model: root.releaseRows.map(r => Object.assign({ "accent": root.accent }, r))
                        delegate: ZarnReleaseRow {
                            required property var modelData
                            Layout.fillWidth: true
                            record: modelData
                            accent: modelData.accent
                        }
                    }
                }
            }

            ZarnGlassCard {
                objectName: "logsCard"
                Layout.fillWidth: true
                contentItem: ColumnLayout {
                    spacing: 12
                    RowLayout {
                        spacing: 8
                        ZarnLabel { symbol: "doc.text.magnifyingglass"; text: root.t("Rotating Runtime Logs", "Uygulama Çalışma Logları"); headline: true }
                        Item { Layout.fillWidth: true }
                        ZarnSegmentedControl {
                            objectName: "levelPicker"
                            Layout.preferredWidth: 230
                            options: [{ "value": "debug", "text": root.t("All", "Tümü") },
                                      { "value": "info", "text": "INFO+" },
                                      { "value": "warn", "text": "WARN+" },
                                      { "value": "error", "text": "ERROR" }]
                            value: root.uiState.selectedMinLevel
                            onPicked: value => root.uiState.selectedMinLevel = value
                        }
                        ZarnGlassButtonStyle {
                            objectName: "refreshButton"
                            Accessible.name: root.t("Refresh logs", "Logları yenile")
                            symbol: "arrow.clockwise"
                            ToolTip.visible: hovered
                            ToolTip.text: root.t("Refresh logs", "Logları yenile")
                            onClicked: root.uiState.refresh()
                        }
                        ZarnGlassButtonStyle {
                            objectName: "copyButton"
                            symbol: "doc.on.doc"
                            fontSize: 11
                            text: root.uiState.copiedToast ? root.t("Copied", "Kopyalandı") : root.t("Copy", "Kopyala")
                            onClicked: root.uiState.copy()
                        }
                        ZarnGlassButtonStyle {
                            objectName: "folderButton"
                            symbol: "folder"
                            fontSize: 11
                            text: root.t("Folder", "Klasör")
                            onClicked: root.uiState.revealFolder()
                        }
                        ZarnGlassButtonStyle {
                            objectName: "clearButton"
                            symbol: "trash"
                            fontSize: 11
                            text: root.t("Clear", "Temizle")
                            onClicked: root.uiState.clear()
                        }
                    }
                    Text {
                        objectName: "noEntries"
                        visible: root.uiState.entries.length === 0
                        topPadding: 8
                        bottomPadding: 8
                        text: root.t("No runtime log entries match the filter yet.", "Filtreye uyan çalışma logu henüz yok.")
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: ZarnGlassTokens.textSecondary
                    }
                    ColumnLayout {
                        visible: root.uiState.entries.length > 0
                        Layout.fillWidth: true
                        spacing: 4
                        Repeater {
                            objectName: "logRows"
                            model: root.entryRows.map(e => Object.assign({ "accent": root.accent }, e))
                            delegate: ZarnLogRow {
                                required property var modelData
                                Layout.fillWidth: true
                                entry: modelData
                                accent: modelData.accent
                            }
                        }
                    }
                }
            }
        }
    }
}
