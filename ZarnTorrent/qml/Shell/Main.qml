import QtQuick
import QtQuick.Controls.Basic
import ZarnKitUI
import ZarnTorrent

// The main window: until the workspace lands, a placeholder root with the toast, the
// carousel of remaining downloads and the dialogs. Closing it only hides it.
ApplicationWindow {
    id: root
    required property TorrentShellController shell
    required property TorrentViewModel viewModel

    title: "ZarnTorrent — by Halvorn"
    width: 1240
    height: 780
    minimumWidth: 1080
    minimumHeight: 660
    visible: true
    color: "#07151a"

    menuBar: ShellMenuBar {
        shell: root.shell
    }

    ZarnGroundBackground {
        anchors.fill: parent
        palette: "deepEmerald"
    }

    Column {
        anchors.centerIn: parent
        spacing: 18
        width: Math.min(parent.width - 80, 760)

        Text {
            objectName: "placeholderTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "ZarnTorrent"
            color: ZarnGlassTokens.textPrimary
            font.pixelSize: 28
            font.bold: true
            textFormat: Text.PlainText
        }
        RemainingTransfersProgressPanel {
            objectName: "remainingPanel"
            width: parent.width
            shell: root.shell
            visible: root.shell.remainingItems.count > 0
        }
    }

    ZarnToastBanner {
        objectName: "toast"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        visible: root.viewModel.toastVisible
        message: root.viewModel.toastMessage
        isError: root.viewModel.toastIsError
    }

    RemovalDialog {
        viewModel: root.viewModel
        anchors.centerIn: parent
    }
    AddTorrentSheet {
        viewModel: root.viewModel
    }
    CreateTorrentSheet {
        viewModel: root.viewModel
    }
    QuitConfirmationDialog {
        shell: root.shell
        anchors.centerIn: parent
    }
}
