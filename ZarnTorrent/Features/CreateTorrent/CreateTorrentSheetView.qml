pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.CreateTorrent

// The create-torrent sheet's content: the source, trackers, web seed, comment and
// options, then the save panel, the hashing progress and any error.
Item {
    id: root
    required property TorrentViewModel viewModel
    readonly property CreateTorrentSheetModel form: sheetForm
    readonly property bool busy: sheetForm.isCreating
    readonly property color accent: ZarnProductPalette.accentColor("deepEmerald")

    signal dismiss()

    function t(en: string, tr: string): string { return ZarnKit.text(en, tr, viewModel.language) }

    implicitWidth: 580
    implicitHeight: column.implicitHeight + 40

    CreateTorrentSheetModel {
        id: sheetForm
        viewModel: root.viewModel
        onFinished: root.dismiss()
    }

    ZarnGroundBackground {
        anchors.fill: parent
        palette: "deepEmerald"
    }

    // Files and folders both: a file panel for a file, a folder panel for a folder.
    OpenPanel {
        id: sourceFilePicker
        objectName: "sourceFilePicker"
        title: root.t("Select Source File or Folder", "Kaynak Dosya veya Klasör Seç")
        onAccepted: sheetForm.chooseSource(selectedFile)
    }
    FolderPanel {
        id: sourceFolderPicker
        objectName: "sourceFolderPicker"
        title: root.t("Select Source File or Folder", "Kaynak Dosya veya Klasör Seç")
        onAccepted: sheetForm.chooseSource(selectedFolder)
    }
    SavePanel {
        id: savePicker
        objectName: "savePicker"
        language: root.viewModel.language
        fileType: "Torrent (*.torrent)"
        extensions: [".torrent"]
        onSaved: file => sheetForm.createAndSave(file)
    }

    Column {
        id: column
        x: 20
        y: 20
        width: root.width - 40
        spacing: 14

        Row {
            width: parent.width
            spacing: 8
            ZarnBrandMark { size: 22; anchors.verticalCenter: parent.verticalCenter }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 22 - 18 - 16
                text: root.t("Create .torrent File", ".torrent Dosyası Oluştur")
                textFormat: Text.PlainText
                color: ZarnGlassTokens.textPrimary
                font.pixelSize: 16
                font.bold: true
            }
            ZarnSymbolButton {
                objectName: "closeButton"
                anchors.verticalCenter: parent.verticalCenter
                symbol: "xmark.circle.fill"
                symbolSize: 18
                enabled: !sheetForm.isCreating
                Accessible.name: root.t("Close", "Kapat")
                onClicked: root.dismiss()
            }
        }

        SheetCard {
            width: parent.width
            padding: 12
            rowSpacing: 10
            Row {
                width: parent.width
                spacing: 8
                ZarnSymbol {
                    width: 14; height: 14
                    anchors.verticalCenter: parent.verticalCenter
                    name: "shippingbox.fill"
                    color: root.accent
                }
                Text {
                    objectName: "sourcePath"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: parent.width - 14 - chooseFile.width - chooseFolder.width - 24
                    anchors.verticalCenter: parent.verticalCenter
                    text: sheetForm.hasSource ? sheetForm.sourcePath
                                         : root.t("Select a file or folder to share…", "Paylaşmak için dosya veya klasör seçin…")
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideMiddle
                    color: sheetForm.hasSource ? ZarnGlassTokens.textPrimary : ZarnGlassTokens.textMuted
                    font.pixelSize: 11
                    font.family: "monospace"
                }
                ZarnGlassButtonStyle {
                    id: chooseFile
                    objectName: "chooseFileButton"
                    symbol: "doc.badge.plus"
                    text: root.t("Choose File / Folder…", "Dosya / Klasör Seç…")
                    Accessible.name: text
                    enabled: !sheetForm.isCreating
                    onClicked: sourceFilePicker.open()
                }
                ZarnGlassButtonStyle {
                    id: chooseFolder
                    objectName: "chooseFolderButton"
                    symbol: "folder"
                    Accessible.name: root.t("Choose Folder…", "Klasör Seç…")
                    enabled: !sheetForm.isCreating
                    onClicked: sourceFolderPicker.open()
                }
            }
            Row {
                spacing: 14
                ComboBox {
                    objectName: "pieceSizePicker"
                    width: 210
                    model: sheetForm.pieceSizeLabels
                    currentIndex: sheetForm.pieceSizeIndex
                    Accessible.name: root.t("Piece Size", "Parça Boyutu")
                    onActivated: index => sheetForm.pieceSizeIndex = index
                }
                CheckBox {
                    objectName: "privateToggle"
                    text: root.t("Private Torrent (BEP 27)", "Özel Torrent (DHT Kapalı)")
                    font.pixelSize: 11
                    palette.windowText: ZarnGlassTokens.textPrimary
                    checked: sheetForm.isPrivate
                    onToggled: sheetForm.isPrivate = checked
                }
            }
        }

        SheetCard {
            width: parent.width
            padding: 12
            rowSpacing: 8
            Text {
                text: root.t("TRACKERS (ONE PER LINE)", "İZLEYİCİLER (HER SATIRDA BİR ADRES)")
                textFormat: Text.PlainText
                color: ZarnGlassTokens.textMuted
                font.pixelSize: 10
                font.bold: true
            }
            Rectangle {
                width: parent.width
                height: 86
                radius: 8
                color: ZarnGlassTokens.surface2
                ScrollView {
                    anchors.fill: parent
                    anchors.margins: 8
                    TextArea {
                        objectName: "trackersEditor"
                        text: sheetForm.trackersText
                        textFormat: TextEdit.PlainText
                        color: ZarnGlassTokens.textPrimary
                        font.pixelSize: 11
                        font.family: "monospace"
                        background: null
                        padding: 0
                        Accessible.name: root.t("Trackers", "İzleyiciler")
                        onTextChanged: if (text !== sheetForm.trackersText) sheetForm.trackersText = text
                    }
                }
            }
            SheetTextField {
                objectName: "webSeedField"
                width: parent.width
                horizontalPadding: 8
                font.pixelSize: 11
                font.family: "monospace"
                text: sheetForm.webSeedURL
                placeholder: root.t("Optional HTTP WebSeed URL (BEP 19)…", "Opsiyonel HTTP WebSeed Adresi (BEP 19)…")
                Accessible.name: root.t("Web seed", "Web kaynağı")
                onTextEdited: sheetForm.webSeedURL = text
            }
            SheetTextField {
                objectName: "commentField"
                width: parent.width
                horizontalPadding: 8
                font.pixelSize: 11
                text: sheetForm.comment
                placeholder: root.t("Comment (optional)", "Açıklama (opsiyonel)")
                Accessible.name: root.t("Comment", "Açıklama")
                onTextEdited: sheetForm.comment = text
            }
            CheckBox {
                objectName: "seedToggle"
                text: root.t("Start seeding immediately after creating",
                             "Oluşturduktan sonra hemen paylaşıma (seeding) başla")
                font.pixelSize: 11
                palette.windowText: ZarnGlassTokens.textPrimary
                checked: sheetForm.seedImmediately
                onToggled: sheetForm.seedImmediately = checked
            }
        }

        Column {
            objectName: "progressBlock"
            visible: sheetForm.isCreating
            width: parent.width
            spacing: 6
            ProgressBar {
                width: parent.width
                from: 0
                to: 1
                value: sheetForm.progress
            }
            Text {
                objectName: "statusText"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: sheetForm.statusText
                textFormat: Text.PlainText
                color: root.accent
                font.pixelSize: 11
                font.family: "monospace"
            }
        }

        Text {
            objectName: "errorLine"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            visible: sheetForm.errorMessage.length > 0
            width: parent.width
            text: sheetForm.errorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: ZarnGlassTokens.danger
            font.pixelSize: 11
        }

        Row {
            anchors.right: parent.right
            spacing: 8
            ZarnGlassButtonStyle {
                objectName: "cancelButton"
                text: root.t("Cancel", "İptal")
                Accessible.name: text
                enabled: !sheetForm.isCreating
                onClicked: root.dismiss()
            }
            ZarnPrimaryButtonStyle {
                objectName: "createButton"
                text: root.t("Create & Save .torrent…", "Oluştur ve .torrent Kaydet…")
                Accessible.name: text
                enabled: sheetForm.canCreate
                opacity: enabled ? 1 : 0.45
                onClicked: {
                    savePicker.selectedFile = sheetForm.suggestedFileURL
                    savePicker.open()
                }
            }
        }
    }
}
