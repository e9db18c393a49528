pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import ZarnKitUI

// The credits wallet at a glance, for a window header: the health dot, the balance (or
// "Credits") and a warning mark; a click opens or closes the wallet popover under it.
T.AbstractButton {
    id: control
    property ZarnCreditsAccount account
    property color accent: ZarnGlassTokens.accentCyan
    // Empty: follow the kit's current language.
    property string languageOverride: ""
    readonly property ZarnLanguageAwareUIState uiState: ZarnLanguageAwareUIState { languageOverride: control.languageOverride }
    property alias isPopoverPresented: popup.visible
    readonly property string language: uiState.language
    // Reading a field ties the pill to every change the account publishes.
    readonly property var model: account && (account.isSignedIn || !account.isSignedIn)
                                 ? ZarnCreditsUIFormatter.headerPill(account, language) : ({})
    readonly property color borderTint: ZarnCreditsUIFormatter.tintColor(model.borderTint || 0)

    leftPadding: 9
    rightPadding: 9
    topPadding: 4.5
    bottomPadding: 4.5
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    hoverEnabled: true
    ToolTip.visible: hovered && !popup.visible
    ToolTip.text: model.tooltip || ""
    // The balance alone says little to a screen reader; the tooltip says whose wallet it is.
    Accessible.name: model.tooltip || model.label || ""

    Component.onCompleted: if (account) account.refreshIfStale(300)
    onVisibleChanged: if (visible && account) account.refreshIfStale(300)
    onClicked: popup.visible ? popup.close() : popup.open()

    contentItem: Row {
        spacing: 5
        Rectangle {
            objectName: "healthDot"
            width: 7
            height: 7
            radius: 3.5
            color: ZarnCreditsUIFormatter.tintColor(control.model.dotTint || 0)
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "pillLabel"
            text: control.model.label || ""
            textFormat: Text.PlainText
            maximumLineCount: 1
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: ZarnGlassTokens.textPrimary
            anchors.verticalCenter: parent.verticalCenter
        }
        ZarnSymbol {
            objectName: "warningMark"
            visible: control.model.warningMark || false
            name: "exclamationmark.triangle.fill"
            color: ZarnCreditsUIFormatter.tintColor(control.model.markTint || 0)
            width: 10
            height: 10
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: ZarnContinuousShape {
        objectName: "pillBackground"
        capsule: true
        fillColor: ZarnGlassTokens.surface2
        strokeColor: Qt.rgba(control.borderTint.r, control.borderTint.g, control.borderTint.b,
                             control.model.borderOpacity === undefined ? 1 : control.model.borderOpacity)
        strokeWidth: 1
    }

    Popup {
        id: popup
        objectName: "walletPopup"
        y: control.height + 6
        x: Math.round((control.width - width) / 2)
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        // Escape reaches only a popup that holds the focus.
        focus: true
        background: Item {}
        onAboutToShow: if (control.account) control.account.refreshIfStale(300)
        contentItem: ZarnCreditsWalletPopover {
            account: control.account
            accent: control.accent
            language: control.language
        }
    }
}
