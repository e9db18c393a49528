import QtQuick

// A view made from its file when first wanted, so its types load and its objects are made
// then, not with the window; then kept, or, unless kept, dropped when no longer wanted so
// it starts afresh each time. `initialProperties` are given to it as it is made.
Loader {
    id: slot
    // The view's file, resolved where the slot is declared.
    required property url file
    property bool wanted: visible
    property bool kept: true
    property var initialProperties: ({})

    function follow(): void {
        if (wanted && item === null) setSource(slot.file, slot.initialProperties)
        else if (!wanted && !kept) source = ""
    }

    onWantedChanged: follow()
    Component.onCompleted: follow()
}
