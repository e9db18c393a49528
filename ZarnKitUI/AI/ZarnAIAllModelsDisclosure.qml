pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import ZarnKitUI

// The third section: every row, searched and filtered by category, in a list of 160 to
// 260 pt, or a line saying nothing matches.
ZarnAIDisclosureCard {
    id: section
    property ZarnAIUnifiedSettingsUIState uiState
    property color accent: ZarnGlassTokens.accentCyan

    // Reads the state's language, so the texts follow a language change.
    function t(en: string, tr: string): string { return ZarnKit.text(en, tr, uiState ? uiState.language : "en") }
    readonly property int shownCount: uiState ? uiState.modelRows.count : 0

    title: uiState ? uiState.allModelsTitle : ""
    expanded: uiState !== null && uiState.showAllModels
    onToggleRequested: uiState.showAllModels = !uiState.showAllModels

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 10

        Item {
            Layout.fillWidth: true
            implicitHeight: searchRow.implicitHeight + 14
            ZarnContinuousShape {
                anchors.fill: parent
                radius: 9
                fillColor: ZarnGlassTokens.surface2
                strokeColor: ZarnGlassTokens.borderSubtle
                strokeWidth: 1
            }
            RowLayout {
                id: searchRow
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                anchors.topMargin: 7
                anchors.bottomMargin: 7
                spacing: 6
                ZarnSymbol {
                    name: "magnifyingglass"
                    color: ZarnGlassTokens.textMuted
                    Layout.preferredWidth: 12
                    Layout.preferredHeight: 12
                }
                T.TextField {
                    id: searchField
                    objectName: "searchField"
                    Layout.fillWidth: true
                    implicitHeight: contentHeight
                    text: section.uiState ? section.uiState.searchQuery : ""
                    placeholderText: section.t("Search models (ChatGPT, Claude, Gemini, free…)",
                                                                         "Model ara (ChatGPT, Claude, Gemini, ücretsiz…)")
                    placeholderTextColor: ZarnGlassTokens.textMuted
                    font.pixelSize: 12
                    color: ZarnGlassTokens.textPrimary
                    selectByMouse: true
                    onTextEdited: section.uiState.searchQuery = text
                    Accessible.name: placeholderText
                    Text {
                        visible: searchField.text === ""
                        text: searchField.placeholderText
                        textFormat: Text.PlainText
                        font: searchField.font
                        color: searchField.placeholderTextColor
                        elide: Text.ElideRight
                        width: searchField.width
                    }
                }
                ZarnSymbolButton {
                    objectName: "clearSearchButton"
                    Accessible.name: section.t("Clear", "Temizle")
                    visible: section.uiState !== null && section.uiState.searchQuery !== ""
                    symbol: "xmark.circle.fill"
                    symbolSize: 12
                    symbolColor: ZarnGlassTokens.textMuted
                    onClicked: section.uiState.searchQuery = ""
                }
            }
        }

        ZarnFlowLayout {
            objectName: "categoryChips"
            Layout.fillWidth: true
            spacing: 6
            lineSpacing: 6
            Repeater {
                model: section.uiState ? section.uiState.categories : null
                delegate: T.AbstractButton {
                    id: chip
                    required property string id
                    required property string title
                    required property bool selected
                    objectName: "category-" + chip.id
                    leftPadding: 10
                    rightPadding: 10
                    topPadding: 4.5
                    bottomPadding: 4.5
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    implicitHeight: implicitContentHeight + topPadding + bottomPadding
                    Accessible.name: chip.title
                    onClicked: section.uiState.selectedCategory = chip.id
                    background: ZarnContinuousShape {
                        objectName: "chipBackground"
                        capsule: true
                        fillColor: chip.selected ? section.accent : ZarnGlassTokens.surface2
                        strokeColor: chip.selected ? "transparent" : ZarnGlassTokens.borderSubtle
                        strokeWidth: 1
                    }
                    contentItem: Text {
                        text: chip.title
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.weight: chip.selected ? Font.DemiBold : Font.Medium
                        color: chip.selected ? Qt.rgba(0, 0, 0, 0.9) : ZarnGlassTokens.textPrimary
                    }
                }
            }
        }

        ListView {
            id: list
            objectName: "modelList"
            visible: section.shownCount > 0
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(260, Math.max(160, contentHeight + 4))
            clip: true
            spacing: 6
            topMargin: 2
            bottomMargin: 2
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            model: section.uiState ? section.uiState.modelRows : null
            delegate: ZarnAIModelRow {
                id: modelRow
                required property var model
                objectName: "modelRow-" + modelRow.model.id
                width: list.width - 10
                displayName: modelRow.model.displayName
                vendor: modelRow.model.vendor
                summary: modelRow.model.summary
                isManagedAutoRouter: modelRow.model.isManagedAutoRouter
                isInstalledLocally: modelRow.model.isInstalledLocally
                selected: modelRow.model.selected
                priceText: modelRow.model.priceText
                priceTint: section.uiState.tintColor(modelRow.model.priceTint, section.accent)
                ramText: modelRow.model.ramText
                ramTint: section.uiState.tintColor(modelRow.model.ramTint, section.accent)
                capabilityText: modelRow.model.capabilityText
                capabilityTint: section.uiState.tintColor(modelRow.model.capabilityTint, section.accent)
                recommendedText: section.t("Recommended", "Önerilen")
                readyText: section.t("Ready on this computer", "Bu bilgisayarda hazır")
                accent: section.accent
                onClicked: section.uiState.applyModelSelection(modelRow.model.id)
            }
        }

        Text {
            objectName: "emptyMessage"
            visible: section.shownCount === 0
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            text: section.t("No models match this filter.",
                                                      "Bu filtreyle eşleşen model bulunamadı.")
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: ZarnGlassTokens.textMuted
        }
    }
}
