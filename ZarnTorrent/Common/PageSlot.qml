import QtQuick
import ZarnTorrent.Common

// A workspace page as the workspace holds it: made from its file when first shown, so the
// page's types are loaded then, not with the window, and then kept, or, unless kept,
// dropped when hidden so the page starts afresh each time. The page is made with the view
// model and `properties`; `accent`, when the page has one, follows the slot's.
FirstUseSlot {
    id: slot
    required property TorrentViewModel viewModel
    // The page's file, resolved where the slot is declared.
    required property url page
    property var properties: ({})
    property bool hasAccent: false
    property color accent

    file: page
    initialProperties: Object.assign({ viewModel: slot.viewModel }, slot.properties,
                                     slot.hasAccent ? { accent: slot.accent } : {})

    Binding {
        target: slot.item
        property: "accent"
        value: slot.accent
        when: slot.hasAccent && slot.item !== null
    }
}
