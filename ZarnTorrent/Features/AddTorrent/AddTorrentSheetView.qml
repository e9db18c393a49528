pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.AddTorrent

// The add-torrent sheet's content: a magnet link or a .torrent file, its files, the
// save folder and options. Its state lives as long as this view (one presentation).
Item {
    id: root
    required property TorrentViewModel viewModel
    property string initialMagnet: ""
    property url initialFileURL
    readonly property AddTorrentSheetModel form: sheetForm
    readonly property color accent: ZarnProductPalette.accentColor("deepEmerald")

    signal dismiss()

    function t(en: string, tr: string): string { return ZarnKit.text(en, tr, viewModel.language) }

    implicitWidth: 620
    implicitHeight: column.implicitHeight + 40

    AddTorrentSheetModel {
        id: sheetForm
        viewModel: root.viewModel
    }
    Component.onCompleted: sheetForm.prefill(initialMagnet, initialFileURL)

    ZarnGroundBackground {
        anchors.fill: parent
        palette: "deepEmerald"
    }

    TorrentFilePicker {
        id: torrentPicker
        objectName: "torrentPicker"
        viewModel: root.viewModel
        onAccepted: sheetForm.loadTorrentFile(selectedFile)
    }
    FolderPanel {
        id: folderPicker
        objectName: "folderPicker"
        title: root.t("Choose Save Folder", "Kayıt Klasörü Seç")
        onAccepted: sheetForm.chooseSaveFolder(selectedFolder)
    }

    Column {
        id: column
        x: 20
        y: 20
        width: root.width - 40
        spacing: 14

        // Header
        Row {
            width: parent.width
            spacing: 8
            ZarnBrandMark { size: 22; anchors.verticalCenter: parent.verticalCenter }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 22 - 18 - 16
                text: root.t("Add Torrent or Magnet Link", "Torrent veya Magnet Bağlantısı Ekle")
                textFormat: Text.PlainText
                color: ZarnGlassTokens.textPrimary
                font.pixelSize: 16
                font.bold: true
                elide: Text.ElideRight
            }
            ZarnSymbolButton {
                objectName: "closeButton"
                anchors.verticalCenter: parent.verticalCenter
                symbol: "xmark.circle.fill"
                symbolSize: 18
                Accessible.name: root.t("Close", "Kapat")
                onClicked: root.dismiss()
            }
        }

        // Source
        SheetCard {
            width: parent.width
            padding: 12
            rowSpacing: 10
            Row {
                width: parent.width
                spacing: 8
                SheetTextField {
                    id: magnetField
                    objectName: "magnetField"
                    width: parent.width - openButton.width - 8
                    horizontalPadding: 10
                    verticalPadding: 8
                    font.family: "monospace"
                    text: sheetForm.magnetInput
                    placeholder: root.t("Paste magnet:?xt=urn:btih:… link", "magnet:?xt=urn:btih:… bağlantısı yapıştırın")
                    Accessible.name: root.t("Magnet link", "Magnet bağlantısı")
                    onTextEdited: sheetForm.magnetInput = text
                }
                ZarnGlassButtonStyle {
                    id: openButton
                    objectName: "openTorrentButton"
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: "doc.badge.plus"
                    text: root.t("Open .torrent…", ".torrent Seç…")
                    Accessible.name: text
                    onClicked: torrentPicker.present()
                }
            }
            Text {
                objectName: "parseError"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                visible: sheetForm.parseError.length > 0
                width: parent.width
                text: sheetForm.parseError
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: ZarnGlassTokens.danger
                font.pixelSize: 11
            }
            Row {
                objectName: "summaryRow"
                visible: sheetForm.hasMetainfo || sheetForm.hasMagnet
                width: parent.width
                spacing: 10
                ZarnSymbol {
                    width: 14; height: 14
                    anchors.verticalCenter: parent.verticalCenter
                    name: sheetForm.hasMetainfo ? "shippingbox.fill" : "link.circle.fill"
                    color: root.accent
                }
                Text {
                    objectName: "summaryName"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: parent.width - 24 - summaryDetail.width - 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: sheetForm.summaryName
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    color: root.accent
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
                Text {
                    id: summaryDetail
                    objectName: "summaryDetail"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    anchors.verticalCenter: parent.verticalCenter
                    text: sheetForm.summaryDetail
                    textFormat: Text.PlainText
                    color: ZarnGlassTokens.textSecondary
                    font.pixelSize: 11
                    font.family: "monospace"
                }
            }
        }

        // Files
        SheetCard {
            objectName: "filesCard"
            visible: sheetForm.hasMetainfo && sheetForm.files.count > 0
            width: parent.width
            padding: 10
            rowSpacing: 8
            Row {
                width: parent.width
                spacing: 6
                Text {
                    width: parent.width - allButton.width - noneButton.width - 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.t("SELECT FILES TO DOWNLOAD", "İNDİRİLECEK DOSYALARI SEÇ")
                    textFormat: Text.PlainText
                    color: ZarnGlassTokens.textMuted
                    font.pixelSize: 10
                    font.bold: true
                }
                ZarnGlassButtonStyle {
                    id: allButton
                    objectName: "allButton"
                    text: root.t("All", "Tümü")
                    Accessible.name: text
                    onClicked: sheetForm.selectAll()
                }
                ZarnGlassButtonStyle {
                    id: noneButton
                    objectName: "noneButton"
                    text: root.t("None", "Hiçbiri")
                    Accessible.name: text
                    onClicked: sheetForm.selectNone()
                }
            }
            ListView {
                id: fileList
                objectName: "fileList"
                width: parent.width
                height: Math.min(contentHeight, 160)
                clip: true
                spacing: 4
                boundsBehavior: Flickable.StopAtBounds
                reuseItems: true
                model: sheetForm.files
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: Row {
                    id: fileRow
                    required property int index
                    required property string path
                    required property string size
                    required property bool selected
                    width: fileList.width - 12
                    height: 22
                    spacing: 8
                    CheckBox {
                        objectName: "fileCheck"
                        anchors.verticalCenter: parent.verticalCenter
                        padding: 0
                        checked: fileRow.selected
                        Accessible.name: fileRow.path
                        onToggled: sheetForm.setFileSelected(fileRow.index, checked)
                    }
                    Text {
                        width: parent.width - 30 - sizeText.width - 16
                        anchors.verticalCenter: parent.verticalCenter
                        text: fileRow.path
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideMiddle
                        color: fileRow.selected ? ZarnGlassTokens.textPrimary : ZarnGlassTokens.textMuted
                        font.pixelSize: 11
                    }
                    Text {
                        id: sizeText
                        anchors.verticalCenter: parent.verticalCenter
                        text: fileRow.size
                        textFormat: Text.PlainText
                        color: ZarnGlassTokens.textSecondary
                        font.pixelSize: 10
                        font.family: "monospace"
                    }
                }
            }
        }

        // Options
        SheetCard {
            width: parent.width
            padding: 12
            rowSpacing: 10
            Row {
                width: parent.width
                spacing: 8
                Text {
                    id: saveLabel
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.t("Save Folder:", "Kayıt Klasörü:")
                    textFormat: Text.PlainText
                    color: ZarnGlassTokens.textSecondary
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "savePath"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: parent.width - saveLabel.width - chooseButton.width - 16
                    anchors.verticalCenter: parent.verticalCenter
                    text: sheetForm.saveDirectoryPath
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideMiddle
                    color: ZarnGlassTokens.textPrimary
                    font.pixelSize: 11
                    font.family: "monospace"
                }
                ZarnGlassButtonStyle {
                    id: chooseButton
                    objectName: "chooseFolderButton"
                    text: root.t("Choose…", "Seç…")
                    Accessible.name: root.t("Choose Save Folder", "Kayıt Klasörü Seç")
                    onClicked: folderPicker.openAtStart(root.viewModel.intake)
                }
            }
            Rectangle {
                objectName: "diskSpaceBanner"
                visible: sheetForm.bannerVisible
                width: parent.width
                height: bannerRow.implicitHeight + 10
                radius: 7
                color: sheetForm.bannerInsufficient ? Qt.rgba(ZarnGlassTokens.warning.r, ZarnGlassTokens.warning.g,
                                                         ZarnGlassTokens.warning.b, 0.14)
                                               : ZarnGlassTokens.surface1
                Row {
                    id: bannerRow
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    ZarnSymbol {
                        width: 11; height: 11
                        anchors.verticalCenter: parent.verticalCenter
                        name: sheetForm.bannerInsufficient ? "exclamationmark.triangle.fill" : "internaldrive.fill"
                        color: sheetForm.bannerInsufficient ? ZarnGlassTokens.warning : root.accent
                    }
                    Text {
                        objectName: "bannerText"
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        anchors.verticalCenter: parent.verticalCenter
                        text: sheetForm.bannerText
                        textFormat: Text.PlainText
                        color: sheetForm.bannerInsufficient ? ZarnGlassTokens.warning : ZarnGlassTokens.textSecondary
                        font.pixelSize: 10
                        font.weight: sheetForm.bannerInsufficient ? Font.DemiBold : Font.Normal
                        font.family: sheetForm.bannerInsufficient ? ZarnFontTokens.family : ZarnFontTokens.monospacedFamily
                    }
                }
            }
            Row {
                spacing: 16
                ComboBox {
                    objectName: "categoryPicker"
                    width: 220
                    model: sheetForm.categoryLabels
                    currentIndex: sheetForm.category
                    Accessible.name: root.t("Category", "Kategori")
                    onActivated: index => sheetForm.category = index
                }
                CheckBox {
                    objectName: "sequentialToggle"
                    text: root.t("Sequential (Preview)", "Sıralı İndir")
                    font.pixelSize: 11
                    palette.windowText: ZarnGlassTokens.textPrimary
                    checked: sheetForm.sequentialDownload
                    onToggled: sheetForm.sequentialDownload = checked
                }
                CheckBox {
                    objectName: "startToggle"
                    text: root.t("Start Immediately", "Hemen Başlat")
                    font.pixelSize: 11
                    palette.windowText: ZarnGlassTokens.textPrimary
                    checked: sheetForm.startImmediately
                    onToggled: sheetForm.startImmediately = checked
                }
            }
        }

        // Buttons
        Row {
            anchors.right: parent.right
            spacing: 8
            ZarnGlassButtonStyle {
                objectName: "cancelButton"
                text: root.t("Cancel", "İptal")
                Accessible.name: text
                onClicked: root.dismiss()
            }
            ZarnPrimaryButtonStyle {
                objectName: "addButton"
                text: root.t("Add Torrent", "Torrent Ekle")
                Accessible.name: text
                enabled: sheetForm.canSubmit
                opacity: enabled ? 1 : 0.45
                onClicked: {
                    sheetForm.submit()
                    root.dismiss()
                }
            }
        }
    }
}
