import QtQuick
import QtTest
import ZarnKitUI
import ZarnTorrent

// The action feedback banner: the tint of each tone in its pixels, and what a running
// or finished snapshot shows.
TestCase {
    id: testCase
    name: "ActionFeedbackBanner"
    width: 500
    height: 300
    when: windowShown
    visible: true

    readonly property var background: [0x20, 0x20, 0x20]
    readonly property color accent: Qt.rgba(71 / 255, 230 / 255, 193 / 255, 1)

    function channel(image, x, y) { return [image.red(x, y), image.green(x, y), image.blue(x, y)] }
    function rgb(colour) { return [colour.r * 255, colour.g * 255, colour.b * 255] }
    function over(base, colour, alpha) { return base.map((b, i) => b * (1 - alpha) + colour[i] * alpha) }
    function compareColour(actual, expected, tolerance, what) {
        for (let i = 0; i < 3; ++i)
            verify(Math.abs(actual[i] - expected[i]) <= tolerance,
                   what + ": got " + actual + ", expected " + expected.map(v => Math.round(v)))
    }

    Component {
        id: scene
        Rectangle {
            width: 420; height: 120; color: "#202020"
            property alias banner: banner
            ActionFeedbackBanner { id: banner; x: 10; y: 10; width: 400; accent: testCase.accent }
        }
    }

    function test_toneTints_data() {
        return [{ tag: "running", tone: ActionFeedback.Tone.Running, tint: accent },
                { tag: "success", tone: ActionFeedback.Tone.Success, tint: ZarnGlassTokens.success },
                { tag: "unchanged", tone: ActionFeedback.Tone.Unchanged, tint: Qt.rgba(92 / 255, 196 / 255, 1, 1) },
                { tag: "warning", tone: ActionFeedback.Tone.Warning, tint: ZarnGlassTokens.warning },
                { tag: "error", tone: ActionFeedback.Tone.Error, tint: ZarnGlassTokens.danger }]
    }
    function test_toneTints(data) {
        const root = createTemporaryObject(scene, testCase)
        root.banner.snapshot = { tone: data.tone, headline: "Probe", detail: "", steps: [], durationText: "", completedAt: "" }
        waitForRendering(root)
        const image = grabImage(root)
        const b = root.banner
        // Inside, below the text: the tint at 0.11 over the ground; the border line at 0.36.
        compareColour(channel(image, b.x + 20, b.y + b.height - 3), over(background, rgb(data.tint), 0.11), 6, "fill")
        compareColour(channel(image, b.x + b.width / 2, b.y), over(background, rgb(data.tint), 0.36), 14, "border")
    }

    function test_runningHidesOutcomeParts() {
        const root = createTemporaryObject(scene, testCase)
        root.banner.dismissible = true
        root.banner.snapshot = { tone: ActionFeedback.Tone.Running, headline: "Probing", detail: "",
                                 steps: [{ id: "natpmp", label: "1/2 NAT-PMP (RFC 6886)", state: ActionFeedback.StepState.Running, durationText: "" }],
                                 durationText: "12 ms", completedAt: "10:00:00" }
        waitForRendering(root)
        verify(findChild(root.banner, "toneSpinner").visible)
        verify(!findChild(root.banner, "toneSymbol").visible)
        verify(!findChild(root.banner, "duration").visible)
        verify(!findChild(root.banner, "completedAt").visible)
        verify(!findChild(root.banner, "dismiss").visible)
        verify(!findChild(root.banner, "detail").visible)
        verify(findChild(root.banner, "steps").visible)
    }

    function test_finishedShowsWhatItHas() {
        const root = createTemporaryObject(scene, testCase)
        root.banner.dismissible = true
        let dismissed = 0
        root.banner.dismissed.connect(() => ++dismissed)
        root.banner.snapshot = { tone: ActionFeedback.Tone.Success, headline: "Mapped", detail: "",
                                 steps: [], durationText: "1.5 s", completedAt: "" }
        waitForRendering(root)
        verify(findChild(root.banner, "toneSymbol").visible)
        compare(findChild(root.banner, "toneSymbol").name, "checkmark.circle.fill")
        verify(findChild(root.banner, "duration").visible)
        compare(findChild(root.banner, "duration").text, "1.5 s")
        verify(!findChild(root.banner, "completedAt").visible)
        verify(!findChild(root.banner, "detail").visible)
        verify(!findChild(root.banner, "steps").visible)
        const button = findChild(root.banner, "dismiss")
        verify(button.visible)
        mouseClick(button)
        compare(dismissed, 1)
    }

    function test_headlineStopsAtTwoLinesAndDetailWraps() {
        const root = createTemporaryObject(scene, testCase)
        const longText = "word ".repeat(80)
        root.banner.snapshot = { tone: ActionFeedback.Tone.Warning, headline: longText, detail: longText,
                                 steps: [], durationText: "", completedAt: "" }
        waitForRendering(root)
        const headline = findChild(root.banner, "headline")
        compare(headline.lineCount, 2)
        verify(headline.truncated)
        const detail = findChild(root.banner, "detail")
        verify(detail.visible)
        verify(detail.lineCount > 2)
        verify(!detail.truncated)
    }
}
