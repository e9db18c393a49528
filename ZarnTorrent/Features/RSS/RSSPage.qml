pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.RSS

// The RSS page: the add-rule card, the configured rules and the last manual check's
// matches. The rules live in the settings; only the form's typing is the page's own.
Item {
    id: page
    objectName: "rssPage"
    required property TorrentViewModel viewModel
    property color accent: ZarnProductPalette.accentColor("deepEmerald")
    readonly property RSSPagePresenter presenter: RSSPagePresenter {
        viewModel: page.viewModel
    }
    readonly property rssPageTexts texts: page.presenter.texts
    readonly property TorrentRSSModel rss: page.presenter.rss
    // Typing not added is lost when the page goes off screen.
    readonly property NewRSSFormState form: NewRSSFormState {}

    onVisibleChanged: if (!page.visible) page.form.reset()

    SettingsFocusFollower {
        scrollView: scroll
    }

    ScrollView {
        id: scroll
        objectName: "rssScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        Column {
            x: 2
            y: 2
            width: scroll.availableWidth - 4
            spacing: 14

            ZarnGlassCard {
                id: addRuleCard
                objectName: "addRuleCard"
                width: parent.width
                padding: 14
                cornerRadius: 14
                implicitHeight: cardColumn1.implicitHeight + addRuleCard.topPadding + addRuleCard.bottomPadding
                Column {
                    id: cardColumn1
                    x: addRuleCard.leftPadding
                    y: addRuleCard.topPadding
                    width: addRuleCard.availableWidth
                    spacing: 10
                    Item {
                        width: parent.width
                        implicitHeight: checkButton.implicitHeight
                        ZarnLabel {
                            anchors.left: parent.left
                            headline: true
                            symbol: "dot.radiowaves.up.forward"
                            text: page.texts.title ?? ""
                            color: page.accent
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        SettingsBusyButton {
                            id: checkButton
                            objectName: "checkAllButton"
                            busy: page.rss.isCheckingRSS
                            idleSymbol: "arrow.clockwise"
                            text: page.rss.isCheckingRSS ? (page.texts.scanning ?? "") : (page.texts.checkAll ?? "")
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            onClicked: page.presenter.checkAllFeeds()
                        }
                    }
                    SettingsFeedbackBanner {
                        objectName: "rssCheckBanner"
                        source: page.rss.checkFeedback
                        onDismissed: page.presenter.dismissFeedback()
                    }
                    Row {
                        width: parent.width
                        spacing: 8
                        RSSTextField {
                            objectName: "feedNameField"
                            width: 200
                            monospaced: false
                            placeholderText: page.texts.namePlaceholder ?? ""
                            text: page.form.name
                            onTextEdited: page.form.name = text
                        }
                        RSSTextField {
                            objectName: "feedURLField"
                            width: parent.width - 208
                            placeholderText: page.texts.urlPlaceholder ?? ""
                            text: page.form.feedURL
                            onTextEdited: page.form.feedURL = text
                        }
                    }
                    Row {
                        width: parent.width
                        spacing: 8
                        RSSTextField {
                            objectName: "includeField"
                            width: (parent.width - 8) / 2
                            placeholderText: page.texts.includePlaceholder ?? ""
                            text: page.form.includePattern
                            onTextEdited: page.form.includePattern = text
                        }
                        RSSTextField {
                            objectName: "excludeField"
                            width: (parent.width - 8) / 2
                            placeholderText: page.texts.excludePlaceholder ?? ""
                            text: page.form.excludePattern
                            onTextEdited: page.form.excludePattern = text
                        }
                    }
                    Item {
                        width: parent.width
                        implicitHeight: Math.max(formRow.implicitHeight, addButton.implicitHeight)
                        Row {
                            id: formRow
                            anchors.left: parent.left
                            spacing: 14
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                text: page.texts.category ?? ""
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                color: ZarnGlassTokens.textPrimary
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            ComboBox {
                                objectName: "categoryChoice"
                                width: 200
                                font.pixelSize: 12
                                model: page.texts.categories ?? []
                                currentIndex: page.form.category
                                Accessible.name: page.texts.category ?? ""
                                onActivated: index => page.form.category = index
                            }
                            CheckBox {
                                id: autoBox
                                objectName: "autoDownloadBox"
                                text: page.texts.autoDownload ?? ""
                                font.pixelSize: 11
                                checked: page.form.autoDownload
                                onToggled: page.form.autoDownload = autoBox.checked
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                        ZarnPrimaryButtonStyle {
                            id: addButton
                            objectName: "addRuleButton"
                            enabled: page.form.canAdd
                            opacity: enabled ? 1 : 0.45
                            text: page.texts.addRule ?? ""
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            onClicked: page.presenter.addRule(page.form)
                        }
                    }
                }
            }

            ZarnGlassCard {
                id: activeRulesCard
                objectName: "activeRulesCard"
                width: parent.width
                padding: 14
                cornerRadius: 14
                implicitHeight: cardColumn2.implicitHeight + activeRulesCard.topPadding + activeRulesCard.bottomPadding
                Column {
                    id: cardColumn2
                    x: activeRulesCard.leftPadding
                    y: activeRulesCard.topPadding
                    width: activeRulesCard.availableWidth
                    spacing: 8
                    Text {
                        objectName: "configuredFeedsTitle"
                        text: page.presenter.configuredFeedsTitle
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        font.bold: true
                        color: ZarnGlassTokens.textMuted
                    }
                    Text {
                        objectName: "noRulesText"
                        visible: page.presenter.ruleRows.count === 0
                        width: parent.width
                        topPadding: 8
                        bottomPadding: 8
                        text: page.texts.noRules ?? ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 11
                        color: ZarnGlassTokens.textSecondary
                    }
                    Repeater {
                        objectName: "ruleRepeater"
                        model: page.presenter.ruleRows
                        delegate: RSSRuleRow {
                            presenter: page.presenter
                            accent: page.accent
                        }
                    }
                }
            }

            ZarnGlassCard {
                id: matchedItemsCard
                objectName: "matchedItemsCard"
                width: parent.width
                padding: 14
                cornerRadius: 14
                implicitHeight: cardColumn3.implicitHeight + matchedItemsCard.topPadding + matchedItemsCard.bottomPadding
                Column {
                    id: cardColumn3
                    x: matchedItemsCard.leftPadding
                    y: matchedItemsCard.topPadding
                    width: matchedItemsCard.availableWidth
                    spacing: 8
                    Text {
                        text: page.texts.matchedTitle ?? ""
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        font.bold: true
                        color: ZarnGlassTokens.textMuted
                    }
                    Text {
                        objectName: "noMatchesText"
                        visible: page.presenter.itemRows.count === 0
                        width: parent.width
                        text: page.texts.noMatches ?? ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 11
                        color: ZarnGlassTokens.textSecondary
                    }
                    Repeater {
                        objectName: "itemRepeater"
                        model: page.presenter.itemRows
                        delegate: RSSItemRow {
                            presenter: page.presenter
                            downloadText: page.texts.download ?? ""
                        }
                    }
                }
            }
            Item {
                width: 1
                height: 2
            }
        }
    }
}
