import QtQuick
import ZarnKitUI

// A text field of the add-rule card: plain, 8 points inside, on the second glass surface.
ZarnGlassInputField {
    id: field
    property bool monospaced: true
    horizontalPadding: 8
    verticalPadding: 8
    cornerRadius: 8
    font.pixelSize: 11
    font.family: field.monospaced ? ZarnFontTokens.monospacedFamily : ZarnFontTokens.family
    Accessible.name: field.placeholderText
}
