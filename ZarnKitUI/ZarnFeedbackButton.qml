import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import ZarnKitUI

// Opens the maker's feedback page for this app: an icon capsule or a labelled pill.
Item {
    id: root
    property string appName
    property string shortVersion
    property string kind: "feature"
    property string language: "en"
    // "compactIcon" or "labeledPill".
    property string style: "compactIcon"
    // An explicit base URL; empty follows the service's resolution order.
    property string baseURL: ""
    readonly property string tooltipText: ZarnKit.text("Listening to you — Report a bug or share an idea",
                                                       "Sizi dinliyoruz — Hata bildir veya fikir paylaş", language)
    readonly property string title: ZarnKit.text("Send Feedback & Ideas", "Geri Bildirim & Fikir Gönder", language)
    readonly property Item presentation: style === "labeledPill" ? pill : compact

    function activate() {
        ZarnFeedback.openInBrowser(appName, shortVersion, kind, language, baseURL)
    }

    implicitWidth: presentation.implicitWidth
    implicitHeight: presentation.implicitHeight

    T.AbstractButton {
        id: compact
        visible: root.style !== "labeledPill"
        width: implicitWidth
        height: implicitHeight
        anchors.centerIn: parent
        focusPolicy: Qt.NoFocus
        leftPadding: 6.5
        rightPadding: 6.5
        topPadding: 3
        bottomPadding: 3
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        contentItem: ZarnSymbol {
            name: "bubble.left.and.exclamationmark.bubble.right"
            color: ZarnGlassTokens.textSecondary
            implicitWidth: 12
            implicitHeight: 12
        }
        background: ZarnContinuousShape {
            capsule: true
            fillColor: ZarnGlassTokens.surface2
            strokeColor: ZarnGlassTokens.borderSubtle
            strokeWidth: 1
        }
        Accessible.role: Accessible.Button
        Accessible.name: root.tooltipText
        Accessible.onPressAction: root.activate()
        ToolTip.visible: hovered
        ToolTip.text: root.tooltipText
        onClicked: root.activate()
    }

    ZarnGlassButtonStyle {
        id: pill
        visible: root.style === "labeledPill"
        anchors.fill: parent
        text: root.title
        symbol: "bubble.left.and.exclamationmark.bubble.right"
        fontSize: 11
        ToolTip.visible: hovered
        ToolTip.text: root.tooltipText
        onClicked: root.activate()
    }
}
