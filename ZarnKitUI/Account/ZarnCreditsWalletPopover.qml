import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZarnKitUI

// The credits wallet: balance, the current app's budget and caps, the wallet's actions
// and sign-in, and the account's last error. 352 points wide, on its own dark ground.
Control {
    id: root
    property ZarnCreditsAccount account
    property color accent: ZarnGlassTokens.accentCyan
    property string language: "en"
    readonly property bool connected: account !== null && account.isSignedIn && account.hasProfile
    readonly property bool refreshing: account !== null && account.isRefreshing
    readonly property string portalHost: "account.halvorn.com"

    function t(en: string, tr: string): string { return ZarnKit.text(en, tr, language) }

    width: 352
    implicitWidth: 352
    padding: 14
    Component.onCompleted: if (account) account.refreshIfStale(300)

    background: Rectangle { color: Qt.rgba(18 / 255, 21 / 255, 40 / 255, 0.97); radius: 12 }

    contentItem: ColumnLayout {
        spacing: 12

        RowLayout {
            objectName: "popoverHeader"
            Layout.fillWidth: true
            spacing: 8
            Rectangle {
                objectName: "healthDot"
                width: 8
                height: 8
                radius: 4
                color: root.account ? ZarnCreditsUIFormatter.healthColor(root.account.healthStatus) : ZarnGlassTokens.textMuted
            }
            Text {
                text: root.t("Halvorn Credits", "Halvorn Kredisi")
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.bold: true
                color: ZarnGlassTokens.textPrimary
            }
            Item { Layout.fillWidth: true }
            ZarnSpinner { objectName: "headerSpinner"; visible: root.refreshing; running: root.refreshing; color: "white"; implicitWidth: 12; implicitHeight: 12 }
            ZarnSymbolButton {
                objectName: "headerRefresh"
                Accessible.name: root.t("Refresh", "Yenile")
                visible: !root.refreshing
                enabled: !root.refreshing
                symbol: "arrow.clockwise"
                symbolSize: 12
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.text: root.t("Refresh", "Yenile")
                onClicked: root.account.refresh()
            }
        }

        // Connected.
        ColumnLayout {
            objectName: "connectedBody"
            visible: root.connected
            Layout.fillWidth: true
            spacing: 12
            ZarnGlassCard {
                objectName: "balanceCard"
                Layout.fillWidth: true
                padding: 10
                cornerRadius: 10
                contentItem: ColumnLayout {
                    spacing: 4
                    RowLayout {
                        spacing: 8
                        Text {
                            objectName: "balanceText"
                            text: root.account ? ZarnCreditsUIFormatter.creditsText(root.account.creditsAvailable, root.language) : ""
                            textFormat: Text.PlainText
                            font.pixelSize: 22
                            font.bold: true
                            color: ZarnGlassTokens.textPrimary
                        }
                        Text {
                            objectName: "dollarText"
                            text: root.account ? ZarnCreditsUIFormatter.dollarEstimate(root.account.availableMicros) : ""
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: ZarnGlassTokens.textSecondary
                        }
                        Item { Layout.fillWidth: true }
                    }
                    RowLayout {
                        spacing: 6
                        Text {
                            objectName: "emailText"
                            visible: text !== ""
                            Layout.maximumWidth: 220
                            text: root.account ? root.account.email : ""
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font.pixelSize: 12
                            color: ZarnGlassTokens.textSecondary
                        }
                        Text {
                            objectName: "heldText"
                            visible: root.account !== null && root.account.heldMicros >= 1
                            text: root.account ? "\u00B7 " + root.t("Held", "Bloke") + ": "
                                                 + ZarnCreditsUIFormatter.formatCredits(root.account.creditsHeld, root.language) : ""
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: ZarnGlassTokens.textMuted
                        }
                    }
                }
            }
            ZarnAppBudgetSummaryBlock { Layout.fillWidth: true; account: root.account; language: root.language }
            Rectangle { Layout.fillWidth: true; height: 1; color: ZarnGlassTokens.borderSubtle }
            ZarnAppBudgetEditorBlock { objectName: "editorBlock"; Layout.fillWidth: true; account: root.account; language: root.language }
            Rectangle { Layout.fillWidth: true; height: 1; color: ZarnGlassTokens.borderSubtle }
            ZarnFlowLayout {
                Layout.fillWidth: true
                spacing: 7
                lineSpacing: 7
                ZarnPrimaryButtonStyle {
                    objectName: "topUpButton"
                    text: root.t("Top Up ↗", "Kredi Yükle ↗")
                    onClicked: root.account.openTopUpPage(root.language)
                }
                ZarnGlassButtonStyle {
                    objectName: "portalButton"
                    text: root.t("Manage in Portal ↗", "Portalda Yönet ↗")
                    onClicked: root.account.openBudgetsPage(root.language)
                }
                ZarnGlassButtonStyle {
                    objectName: "refreshButton"
                    enabled: !root.refreshing
                    text: root.t("Refresh", "Yenile")
                    onClicked: root.account.refresh()
                }
                ZarnGlassButtonStyle {
                    objectName: "signOutButton"
                    text: root.t("Sign Out", "Çıkış")
                    onClicked: root.account.signOut()
                }
            }
            ZarnCreditsAuthBlock { Layout.fillWidth: true; account: root.account; accent: root.accent; language: root.language; compact: true }
        }

        // Not connected.
        ColumnLayout {
            objectName: "unconnectedBody"
            visible: !root.connected
            Layout.fillWidth: true
            spacing: 12
            Text {
                objectName: "introText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: root.t("Connect your " + root.portalHost + " account once to share Halvorn AI credits and per-app spending limits across all Halvorn apps.",
                             "Tek seferde " + root.portalHost + " hesabınızı bağlayarak tüm Halvorn uygulamalarında ortak AI kredisi ve uygulama bazlı harcama limiti kullanın.")
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: ZarnGlassTokens.textSecondary
            }
            ZarnCreditsAuthBlock { objectName: "authBlock"; Layout.fillWidth: true; account: root.account; accent: root.accent; language: root.language; compact: true }
            Rectangle { Layout.fillWidth: true; height: 1; color: ZarnGlassTokens.borderSubtle }
            ZarnFlowLayout {
                Layout.fillWidth: true
                spacing: 7
                lineSpacing: 7
                ZarnGlassButtonStyle {
                    objectName: "topUpLink"
                    text: root.t("Top Up ↗", "Kredi Yükle ↗")
                    onClicked: root.account.openTopUpPage(root.language)
                }
                ZarnGlassButtonStyle {
                    objectName: "portalLink"
                    text: root.t("Manage in Portal ↗", "Portalda Yönet ↗")
                    onClicked: root.account.openBudgetsPage(root.language)
                }
            }
        }

        Control {
            objectName: "errorBanner"
            visible: root.account !== null && root.account.lastError !== ""
            Layout.fillWidth: true
            padding: 8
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
                    text: root.account ? root.account.lastError : ""
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: ZarnGlassTokens.textPrimary
                }
            }
        }
    }
}
