import QtQuick
import QtQuick.Controls

// Keeps the control holding keyboard focus inside the visible part of a page's scroll view,
// so Tab walks a long page without the user scrolling by hand. Pop-ups and items of other
// pages are left alone.
QtObject {
    id: follower
    required property ScrollView scrollView
    readonly property Item focused: follower.scrollView.Window.activeFocusItem
    // Room kept above and below the control, so its label or border is not cut.
    property real margin: 16

    onFocusedChanged: follower.reveal(follower.focused)

    function reveal(item: Item) {
        const flick = follower.scrollView.contentItem as Flickable
        if (!item || !flick || !follower.scrollView.visible) return
        let ancestor = item.parent
        while (ancestor && ancestor !== flick.contentItem) ancestor = ancestor.parent
        if (!ancestor) return
        const top = item.mapToItem(flick.contentItem, 0, 0).y
        const bottom = top + item.height
        const lowest = Math.max(0, flick.contentHeight - flick.height)
        if (top - follower.margin < flick.contentY)
            flick.contentY = Math.max(0, top - follower.margin)
        else if (bottom + follower.margin > flick.contentY + flick.height)
            flick.contentY = Math.min(lowest, Math.max(0, bottom + follower.margin - flick.height))
    }
}
