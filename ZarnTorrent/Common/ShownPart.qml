import QtQuick

// Holds the item made from `part` while `shown`, and nothing otherwise: a part most rows never
// show (a flag, a pill, an unfolded list) costs them no objects. The holder takes the item's
// size. The item is made in the part's own context, so a part declared in a file with bound
// components reaches that file's ids (a Loader in this Qt refuses those).
Item {
    id: holder
    property bool shown: false
    property Component part
    // The item made, or null.
    property Item item: null

    visible: shown
    implicitWidth: item ? item.width : 0
    implicitHeight: item ? item.height : 0

    function follow(): void {
        if (shown && !item && part) {
            item = part.createObject(holder) as Item
        } else if (!shown && item) {
            const made = item
            item = null
            made.destroy()
        }
    }
    onShownChanged: follow()
    Component.onCompleted: follow()
}
