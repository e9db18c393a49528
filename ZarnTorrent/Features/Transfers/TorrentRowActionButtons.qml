pragma ComponentBehavior: Bound

import QtQuick
import ZarnKitUI
import ZarnTorrent.Common
import ZarnTorrent.Features.Transfers

// A card's action strip: pause or resume, reveal, and the ellipsis menu of commands.
Row {
    id: strip
    objectName: "actionButtons"
    required property TorrentRowCardPresenter presenter
    property string moreActionsName: ""
    // Whether the ellipsis menu is asked for or open.
    readonly property bool menuShown: commandsMenu.shown

    spacing: 5
    Repeater {
        model: strip.presenter.strip
        delegate: WorkspaceGlassButton {
            id: stripButton
            required symbol
            required tooltip
            required property bool bold
            required property int command
            objectName: "strip-" + symbol
            symbolSize: 11
            boldSymbol: bold
            Accessible.name: tooltip !== "" ? tooltip : strip.moreActionsName
            // A 26 × 24 frame around the glyph.
            leftPadding: 7.5
            rightPadding: 7.5
            topPadding: 6.5
            bottomPadding: 6.5
            // The glyph alone, without the row and text item a labelled button has.
            contentItem: ZarnSymbol {
                objectName: "buttonSymbol"
                name: stripButton.symbol
                color: stripButton.symbolColor
                implicitWidth: stripButton.symbolSize + (stripButton.boldSymbol ? 1 : 0)
                implicitHeight: implicitWidth
            }
            onClicked: command >= 0 ? strip.presenter.run(command)
                                    : commandsMenu.popupBelow(stripButton)
        }
    }
    TorrentCommandsMenu {
        id: commandsMenu
        objectName: "cardCommandsMenu"
        host: strip
        entries: strip.presenter.menu
        onChosen: command => strip.presenter.run(command)
    }
}
