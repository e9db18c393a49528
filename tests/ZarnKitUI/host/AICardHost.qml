import QtQuick
import QtQuick.Window
import ZarnKitUI

// The AI settings card in an app's settings window: bound to the app's configuration,
// its own key kept by the host.
Window {
    id: window
    title: "AI Card Host"
    width: 700
    height: 960
    x: 40
    y: 20
    visible: true
    color: "#0f2a2a"
    // The host object of the program: servers' addresses and the own-key callbacks.
    required property var host

    ZarnAIConfiguration { id: config; objectName: "hostConfig" }
    ZarnCreditsAccount { id: account }
    ZarnAIModelCatalog {
        id: catalog
        objectName: "hostCatalog"
        ollamaBaseURL: window.host.aiBase + "/both"
        lmStudioBaseURL: window.host.aiBase + "/both/v1"
        cacheDirectory: window.host.cacheDirectory
    }

    // The window header's credits pill; its wallet popover opens under it.
    ZarnCreditsHeaderPill {
        id: pill
        x: window.width - width - 20
        y: 12
        z: 1
        account: account
    }

    Flickable {
        anchors.fill: parent
        anchors.topMargin: pill.y + pill.height + 8
        contentWidth: width
        contentHeight: card.implicitHeight + 40
        clip: true
        ZarnAIUnifiedSettingsCard {
            id: card
            x: 20
            y: 20
            width: window.width - 40
            config: config
            catalog: catalog
            account: account
            hasSavedAPIKey: window.host.hasSavedKey
            canClearAPIKey: true
            onSaveAPIKey: key => window.host.saveKey(key)
            onClearAPIKey: window.host.clearKey()
        }
    }
}
