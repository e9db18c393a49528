pragma ComponentBehavior: Bound

import QtQuick
import ZarnTorrent.Features.Transfers

// A card's commands menu, made when it opens and dropped when it closes: a queue of thousands
// of cards holds no menu, menu item or submenu until one is asked for.
QtObject {
    id: opener
    // The item the menu belongs to; popup() opens it under the pointer there.
    required property Item host
    property QtObject entries  // a KeyedListModel
    // Whether a menu is asked for or open: the card keeps the entries current only then. Set
    // before the menu is made, so the menu's first rows are the current ones.
    property bool shown: false
    // The open menu, or null.
    property TorrentCommandsMenuBody menu: null
    signal chosen(int command)

    // Opens the menu under the pointer.
    function popup() {
        make().popup();
    }
    // Opens the menu below `item`, at its leading edge.
    function popupBelow(item: Item) {
        make().popup(item, 0, item.height);
    }
    function make(): TorrentCommandsMenuBody {
        if (!menu) {
            shown = true;
            menu = body.createObject(host) as TorrentCommandsMenuBody;
        }
        return menu;
    }

    readonly property Component body: Component {
        TorrentCommandsMenuBody {
            id: made
            objectName: opener.objectName + "Open"
            entries: opener.entries
            onChosen: command => opener.chosen(command)
            // Dropped once closed; the next popup makes a fresh one on the rows of that time.
            onClosed: {
                if (opener.menu === made) {
                    opener.menu = null;
                    opener.shown = false;
                }
                made.destroy();
            }
        }
    }
}
