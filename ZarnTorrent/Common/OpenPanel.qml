import QtQuick
import QtQuick.Dialogs
import ZarnTorrent.Common

// A panel that opens one file; "/" or "~" typed in it opens its location field.
FileDialog {
    id: panel
    fileMode: FileDialog.OpenFile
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
