import QtQuick
import QtQuick.Controls.Basic
import QtTest
import ZarnKitUI

// A language's locale and writing direction bound once at a window's root reach what the
// window holds: its content, a control's locale and a popup opened from deep inside it.
TestCase {
    id: testCase
    name: "LanguageEnvironment"
    when: windowShown

    Component {
        id: windowComponent
        ApplicationWindow {
            id: host
            property string language: "en"
            readonly property alias row: row
            readonly property alias control: control
            readonly property alias popup: popup
            readonly property alias popupRow: popupRow
            width: 400
            height: 300
            visible: true
            locale: ZarnLanguageEnvironment.locale(host.language)
            LayoutMirroring.enabled: ZarnLanguageEnvironment.mirrored(host.language)
            LayoutMirroring.childrenInherit: true

            Item {
                anchors.fill: parent
                Row {
                    id: row
                    width: 200
                    Rectangle { objectName: "first"; width: 50; height: 20 }
                    Rectangle { objectName: "second"; width: 50; height: 20 }
                }
                Item {
                    y: 40
                    width: 200
                    height: 100
                    Button { id: control }
                    Popup {
                        id: popup
                        width: 200
                        height: 60
                        Row {
                            id: popupRow
                            width: 180
                            Rectangle { width: 50; height: 20 }
                            Rectangle { width: 50; height: 20 }
                        }
                    }
                }
            }
        }
    }

    function test_rootBindingReachesContentControlsAndPopups_data() {
        return [{ tag: "ar", mirrored: true, locale: "ar" }, { tag: "he", mirrored: true, locale: "he" },
                { tag: "de", mirrored: false, locale: "de" }, { tag: "en", mirrored: false, locale: "en" }]
    }
    function test_rootBindingReachesContentControlsAndPopups(data) {
        const host = createTemporaryObject(windowComponent, testCase)
        tryVerify(() => host.visible)
        host.popup.open()
        tryVerify(() => host.popup.opened)
        // Changed while open: what shows follows without being built again.
        host.language = data.tag
        const first = host.row.children[0], second = host.row.children[1]
        tryCompare(first, "x", data.mirrored ? host.row.width - first.width : 0)
        compare(second.x < first.x, data.mirrored)
        tryCompare(host.popupRow.children[0], "x", data.mirrored ? host.popupRow.width - 50 : 0)
        compare(host.popup.mirrored, data.mirrored)
        compare(host.control.mirrored, data.mirrored)
        compare(host.control.locale.name.split("_")[0], data.locale)
        compare(host.popup.locale.name.split("_")[0], data.locale)
        // Back to English: everything returns.
        host.language = "en"
        tryCompare(first, "x", 0)
        tryCompare(host.popupRow.children[0], "x", 0)
        compare(host.popup.mirrored, false)
        compare(host.control.locale.name, "en_US")
    }
}
