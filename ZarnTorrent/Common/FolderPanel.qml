import QtQuick
import QtQuick.Dialogs
import ZarnTorrent.Common

// A folder panel that accepts the folder it shows, unless a folder in it is picked.
FolderDialog {
    id: panel
    onVisibleChanged: if (panel.visible) FilePanels.adopt(panel)

    // Opens where every panel starts: the download folder, or home when it is gone.
    function openAtStart(intake: TorrentIntake) {
        start.find(intake)
    }
    PanelStart {
        id: start
        onFound: folder => {
            panel.currentFolder = folder
            panel.open()
        }
    }
}
