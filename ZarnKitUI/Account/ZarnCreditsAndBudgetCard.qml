pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZarnKitUI

// The credits section of the AI settings: health, balance, the wallet's actions, the
// current app's budget and its editor when signed in; the pitch and sign-in otherwise;
// the account's last error below either.
ZarnGlassCard {
    id: card
    property ZarnCreditsAccount account
    property color accent: ZarnGlassTokens.accentCyan
    property string language: "en"
    // Kept by the enclosing card across re-renders; hiding it drops the editor's state.
    property bool showBudgetEditor: false
    readonly property bool signedIn: account !== null && account.isSignedIn
    readonly property bool connected: signedIn && account.hasProfile
    readonly property bool refreshing: account !== null && account.isRefreshing
    readonly property bool hasSummary: connected && (account.budgetWarnings.count > 0
                                                     || Object.keys(account.currentAppBudget).length > 0)

    function t(en: string, tr: string): string { return ZarnKit.text(en, tr, language) }

    padding: 16
    cornerRadius: 14

    contentItem: ColumnLayout {
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                objectName: "healthDot"
                width: 9
                height: 9
                radius: 4.5
                color: card.account ? ZarnCreditsUIFormatter.healthColor(card.account.healthStatus) : ZarnGlassTokens.textMuted
            }
            Text {
                text: card.t("1. Halvorn Account (Easiest Way)", "1. Halvorn Hesabı (En Kolay Yol)")
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.bold: true
                color: ZarnGlassTokens.textPrimary
            }
            Item { Layout.fillWidth: true }
            ZarnSpinner { visible: card.signedIn && card.refreshing; running: visible; color: "white" }
            ZarnGlassButtonStyle {
                objectName: "refreshButton"
                visible: card.signedIn && !card.refreshing
                enabled: !card.refreshing
                symbol: "arrow.clockwise"
                text: card.t("Refresh", "Yenile")
                onClicked: card.account.refresh()
            }
            Label {
                objectName: "notConnectedPill"
                visible: !card.signedIn
                text: card.t("Not connected", "Bağlı değil")
                font.pixelSize: 11
                font.weight: Font.Medium
                color: ZarnGlassTokens.textSecondary
                leftPadding: 9
                rightPadding: 9
                topPadding: 3
                bottomPadding: 3
                background: ZarnContinuousShape { capsule: true; fillColor: ZarnGlassTokens.surface2; strokeWidth: 0 }
            }
        }

        ColumnLayout {
            objectName: "signedInContent"
            visible: card.connected
            Layout.fillWidth: true
            spacing: 12
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                ColumnLayout {
                    spacing: 3
                    RowLayout {
                        spacing: 8
                        Text {
                            objectName: "balanceText"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            text: card.account ? ZarnCreditsUIFormatter.creditsText(card.account.creditsAvailable, card.language) : ""
                            textFormat: Text.PlainText
                            font.pixelSize: 21
                            font.bold: true
                            color: ZarnGlassTokens.textPrimary
                        }
                        Text {
                            objectName: "dollarText"
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            text: card.account ? ZarnCreditsUIFormatter.dollarEstimate(card.account.availableMicros) : ""
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: ZarnGlassTokens.textSecondary
                        }
                    }
                    Text {
                        objectName: "emailText"
                        visible: text !== ""
                        text: card.account ? card.account.email : ""
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: ZarnGlassTokens.textSecondary
                    }
                }
                Item { Layout.fillWidth: true }
                ZarnFlowLayout {
                    Layout.preferredWidth: 260
                    spacing: 6
                    lineSpacing: 6
                    ZarnPrimaryButtonStyle {
                        objectName: "topUpButton"
                        text: card.t("Top Up ↗", "Kredi Yükle ↗")
                        onClicked: card.account.openTopUpPage(card.language)
                    }
                    ZarnGlassButtonStyle {
                        objectName: "spendingButton"
                        text: card.t("Spending ↗", "Harcama Özeti ↗")
                        onClicked: card.account.openBudgetsPage(card.language)
                    }
                    ZarnGlassButtonStyle {
                        objectName: "signOutButton"
                        text: card.t("Sign Out", "Çıkış")
                        onClicked: card.account.signOut()
                    }
                }
            }
            Rectangle { visible: card.hasSummary; Layout.fillWidth: true; height: 1; color: ZarnGlassTokens.borderSubtle }
            ZarnAppBudgetSummaryBlock {
                objectName: "summaryBlock"
                visible: card.hasSummary
                Layout.fillWidth: true
                account: card.account
                language: card.language
            }
            MouseArea {
                objectName: "editorToggle"
                Layout.fillWidth: true
                implicitHeight: 16
                onClicked: card.showBudgetEditor = !card.showBudgetEditor
                Accessible.role: Accessible.Button
                Accessible.name: card.t("Spending limits & low-balance alerts", "Harcama limiti ve düşük bakiye uyarısı")
                Accessible.onPressAction: card.showBudgetEditor = !card.showBudgetEditor
                RowLayout {
                    anchors.fill: parent
                    spacing: 5
                    ZarnSymbol {
                        name: card.showBudgetEditor ? "chevron.down" : "chevron.right"
                        color: ZarnGlassTokens.textMuted
                        width: 9.5
                        height: 9.5
                    }
                    Text {
                        text: card.t("Spending limits & low-balance alerts", "Harcama limiti ve düşük bakiye uyarısı")
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        color: ZarnGlassTokens.textSecondary
                    }
                    Item { Layout.fillWidth: true }
                }
            }
            ZarnAppBudgetEditorBlock {
                objectName: "editorBlock"
                visible: card.showBudgetEditor
                Layout.fillWidth: true
                account: card.account
                language: card.language
                // Hidden, the editor forgets its panel, its fields and its message.
                onVisibleChanged: if (!visible) uiState.reset()
            }
        }

        ColumnLayout {
            objectName: "signedOutContent"
            visible: !card.connected
            Layout.fillWidth: true
            spacing: 12
            Text {
                objectName: "pitchText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: card.t("Use all AI models right away with one account — no API keys or technical setup needed.",
                             "API anahtarı veya teknik kurulum gerekmeden tek hesapla tüm AI modellerini hemen kullanın.")
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ZarnGlassTokens.textSecondary
            }
            ZarnCreditsAuthBlock {
                objectName: "authBlock"
                Layout.fillWidth: true
                account: card.account
                accent: card.accent
                language: card.language
                compact: false
            }
        }

        Control {
            objectName: "errorRow"
            visible: card.account !== null && card.account.lastError !== ""
            Layout.fillWidth: true
            padding: 9
            background: ZarnContinuousShape {
                radius: 8
                fillColor: Qt.rgba(ZarnGlassTokens.danger.r, ZarnGlassTokens.danger.g, ZarnGlassTokens.danger.b, 0.16)
                strokeWidth: 0
            }
            contentItem: RowLayout {
                spacing: 6
                ZarnSymbol { Layout.alignment: Qt.AlignTop; Layout.topMargin: 1; name: "exclamationmark.triangle.fill"; color: ZarnGlassTokens.warning; width: 11; height: 11 }
                Text {
                    objectName: "errorText"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: card.account ? card.account.lastError : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: ZarnGlassTokens.textPrimary
                }
            }
        }
    }
}
