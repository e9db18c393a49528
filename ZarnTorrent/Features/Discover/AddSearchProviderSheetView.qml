pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Discover

// The add-search-provider sheet's content: the engine's kind, name, URL template, key and
// category, the JSON mapping for a custom JSON API, a live test and the add.
Item {
    id: root
    required property TorrentViewModel viewModel
    readonly property AddSearchProviderSheetModel form: sheetForm

    signal dismiss()

    function t(en: string, tr: string): string { return ZarnKit.text(en, tr, viewModel.language) }

    implicitWidth: 600
    implicitHeight: column.implicitHeight + 40

    AddSearchProviderSheetModel {
        id: sheetForm
        viewModel: root.viewModel
        onDismissRequested: root.dismiss()
    }

    ZarnGroundBackground {
        anchors.fill: parent
        palette: "deepEmerald"
    }

    // The row labels share one column, 110 wide unless a label needs more: a label is
    // never cut off.
    property real labelWidth: 110
    component RowLabel: Text {
        id: rowLabelText
        width: root.labelWidth
        function fit() { root.labelWidth = Math.max(root.labelWidth, Math.ceil(rowLabelText.implicitWidth)) }
        onImplicitWidthChanged: fit()
        Component.onCompleted: fit()
        anchors.verticalCenter: parent.verticalCenter
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: ZarnGlassTokens.textSecondary
        font.pixelSize: 11
        font.weight: Font.DemiBold
    }

    component InputRow: Row {
        id: inputRow
        property alias label: rowLabel.text
        property alias placeholder: field.placeholder
        property alias fieldName: field.objectName
        property bool monospaced: false
        property string value
        signal edited(string text)
        spacing: 10
        RowLabel { id: rowLabel }
        SheetTextField {
            id: field
            width: inputRow.width - root.labelWidth - 10
            anchors.verticalCenter: parent.verticalCenter
            horizontalPadding: 9
            verticalPadding: 6
            cornerRadius: 7
            font.pixelSize: 11
            font.family: inputRow.monospaced ? ZarnFontTokens.monospacedFamily : ZarnFontTokens.family
            text: inputRow.value
            Accessible.name: rowLabel.text
            onTextEdited: inputRow.edited(text)
        }
    }

    component CompactField: Column {
        id: compact
        property alias label: compactLabel.text
        property alias placeholder: compactInput.placeholder
        property alias fieldName: compactInput.objectName
        property string value
        signal edited(string text)
        spacing: 3
        Text {
            id: compactLabel
            textFormat: Text.PlainText
            color: ZarnGlassTokens.textMuted
            font.pixelSize: 10
        }
        SheetTextField {
            id: compactInput
            width: compact.width
            horizontalPadding: 7
            verticalPadding: 5
            cornerRadius: 6
            font.pixelSize: 10
            font.family: "monospace"
            text: compact.value
            Accessible.name: compactLabel.text
            onTextEdited: compact.edited(text)
        }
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
                text: root.t("Add Dynamic Search Engine", "Dinamik Arama Motoru Ekle")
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
                spacing: 10
                RowLabel { text: root.t("Engine Type:", "Motor Türü:") }
                ComboBox {
                    objectName: "kindPicker"
                    width: 240
                    model: sheetForm.kindLabels
                    currentIndex: sheetForm.kind
                    Accessible.name: root.t("Engine Type:", "Motor Türü:")
                    onActivated: index => sheetForm.kind = index
                }
            }
            InputRow {
                width: parent.width
                fieldName: "nameField"
                label: root.t("Engine Name:", "Motor Adı:")
                placeholder: "Prowlarr / Custom Indexer"
                value: sheetForm.name
                onEdited: text => sheetForm.name = text
            }
            InputRow {
                width: parent.width
                fieldName: "templateField"
                label: root.t("URL Template:", "URL Şablonu:")
                placeholder: sheetForm.urlPlaceholder
                monospaced: true
                value: sheetForm.endpointTemplate
                onEdited: text => sheetForm.endpointTemplate = text
            }
            Text {
                width: parent.width
                text: root.t("Use {query} where the search term should be injected (optional for Torznab & static RSS feeds).",
                             "Arama kelimesinin geleceği yere {query} yazın (Torznab ve sabit RSS akışları için opsiyoneldir).")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: ZarnGlassTokens.textMuted
                font.pixelSize: 10
            }
            Row {
                objectName: "apiKeyRow"
                visible: sheetForm.showsAPIKey
                width: parent.width
                spacing: 10
                RowLabel { id: apiKeyLabel; text: root.t("API Key (Keyring):", "API Anahtarı:") }
                ZarnSecretField {
                    objectName: "apiKeyField"
                    width: parent.width - root.labelWidth - 10
                    anchors.verticalCenter: parent.verticalCenter
                    horizontalPadding: 9
                    verticalPadding: 6
                    cornerRadius: 7
                    font.pixelSize: 11
                    font.family: "monospace"
                    text: sheetForm.apiKey
                    label: apiKeyLabel.text
                    placeholderText: root.t("Optional — stored in system keyring", "Opsiyonel — sistem anahtarlığında saklanır")
                    onTextEdited: sheetForm.apiKey = text
                }
            }
            Row {
                width: parent.width
                spacing: 10
                RowLabel { text: root.t("Default Category:", "Varsayılan Kategori:") }
                ComboBox {
                    objectName: "categoryPicker"
                    width: 190
                    model: sheetForm.categoryLabels
                    currentIndex: sheetForm.defaultCategory
                    Accessible.name: root.t("Default Category:", "Varsayılan Kategori:")
                    onActivated: index => sheetForm.defaultCategory = index
                }
            }
        }

        SheetCard {
            objectName: "mappingCard"
            visible: sheetForm.showsMapping
            width: parent.width
            padding: 12
            rowSpacing: 8
            Text {
                text: root.t("JSON FIELD MAPPING", "JSON ALAN EŞLEŞTİRME")
                textFormat: Text.PlainText
                color: ZarnGlassTokens.textMuted
                font.pixelSize: 10
                font.bold: true
            }
            Row {
                width: parent.width
                spacing: 8
                CompactField {
                    width: (parent.width - 8) / 2
                    fieldName: "itemsPathField"; label: "Items Path"; placeholder: "data.results (or blank)"
                    value: sheetForm.itemsPath
                    onEdited: text => sheetForm.itemsPath = text
                }
                CompactField {
                    width: (parent.width - 8) / 2
                    fieldName: "titleKeyField"; label: "Title Key"; placeholder: "name"
                    value: sheetForm.titleKey
                    onEdited: text => sheetForm.titleKey = text
                }
            }
            Row {
                width: parent.width
                spacing: 8
                CompactField {
                    width: (parent.width - 8) / 2
                    fieldName: "downloadURLKeyField"; label: "Magnet/URL Key"; placeholder: "magnet"
                    value: sheetForm.downloadURLKey
                    onEdited: text => sheetForm.downloadURLKey = text
                }
                CompactField {
                    width: (parent.width - 8) / 2
                    fieldName: "infoHashKeyField"; label: "InfoHash Key"; placeholder: "info_hash"
                    value: sheetForm.infoHashKey
                    onEdited: text => sheetForm.infoHashKey = text
                }
            }
            Row {
                width: parent.width
                spacing: 8
                CompactField {
                    width: (parent.width - 16) / 3
                    fieldName: "sizeKeyField"; label: "Size Key"; placeholder: "size"
                    value: sheetForm.sizeBytesKey
                    onEdited: text => sheetForm.sizeBytesKey = text
                }
                CompactField {
                    width: (parent.width - 16) / 3
                    fieldName: "seedersKeyField"; label: "Seeders Key"; placeholder: "seeders"
                    value: sheetForm.seedersKey
                    onEdited: text => sheetForm.seedersKey = text
                }
                CompactField {
                    width: (parent.width - 16) / 3
                    fieldName: "leechersKeyField"; label: "Leechers Key"; placeholder: "leechers"
                    value: sheetForm.leechersKey
                    onEdited: text => sheetForm.leechersKey = text
                }
            }
        }

        Rectangle {
            objectName: "testResultRow"
            visible: sheetForm.hasTestResult
            width: parent.width
            height: resultRow.implicitHeight + 20
            radius: 8
            color: ZarnGlassTokens.surface2
            Row {
                id: resultRow
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 8
                ZarnSymbol {
                    objectName: "testResultIcon"
                    width: 13
                    height: 13
                    name: sheetForm.testSucceeded ? "checkmark.circle.fill" : "exclamationmark.triangle.fill"
                    color: sheetForm.testSucceeded ? ZarnGlassTokens.success : ZarnGlassTokens.danger
                }
                Text {
                    objectName: "testSummary"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: parent.width - 21
                    text: sheetForm.testSummary
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: ZarnGlassTokens.textPrimary
                    font.pixelSize: 11
                    font.family: "monospace"
                }
            }
        }

        Item {
            width: parent.width
            height: addButton.implicitHeight
            ZarnGlassButtonStyle {
                objectName: "testButton"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                symbol: sheetForm.isTesting ? "" : "bolt.horizontal.circle"
                text: sheetForm.isTesting ? "" : root.t("Test Engine", "Motoru Test Et")
                Accessible.name: root.t("Test Engine", "Motoru Test Et")
                enabled: sheetForm.canTest
                opacity: enabled ? 1 : 0.45
                onClicked: sheetForm.runLiveTest()
                ZarnSpinner {
                    objectName: "testSpinner"
                    visible: sheetForm.isTesting
                    running: sheetForm.isTesting
                    anchors.centerIn: parent
                    width: 12
                    height: 12
                }
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                ZarnGlassButtonStyle {
                    objectName: "cancelButton"
                    text: root.t("Cancel", "İptal")
                    Accessible.name: text
                    onClicked: root.dismiss()
                }
                ZarnPrimaryButtonStyle {
                    id: addButton
                    objectName: "addButton"
                    text: root.t("Add Engine", "Motoru Ekle")
                    Accessible.name: text
                    enabled: sheetForm.canAdd
                    opacity: enabled ? 1 : 0.45
                    onClicked: sheetForm.add()
                }
            }
        }
    }
}
