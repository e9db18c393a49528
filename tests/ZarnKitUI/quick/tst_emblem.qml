import QtQuick
import QtTest
import ZarnKitUI

// App emblems on screen: the emblem view and the brand mark that shows the torrent emblem.
TestCase {
    id: testCase
    name: "KitEmblems"
    width: 400
    height: 300
    when: windowShown
    visible: true

    Rectangle { anchors.fill: parent; color: "#0f2a2a" }

    Component { id: emblemComponent; ZarnAppEmblem { app: "zarntorrent"; size: 32; asTemplate: false } }
    Component { id: brandComponent; ZarnBrandMark { style: "app"; app: "zarntorrent" } }

    function imageOf(view) { return findChild(view, "emblemImage") }

    function test_templateIsTintedAndBackedByTwicePixels() {
        const view = createTemporaryObject(emblemComponent, testCase,
                                           { app: "zarnplayer", size: 32, asTemplate: true, tint: "#ff3000", x: 10, y: 10 })
        const image = imageOf(view)
        tryCompare(image, "status", Image.Ready)
        compare(image.sourceSize.width, 64)
        compare(image.sourceSize.height, 64)
        compare(view.width, 32)
        verify(ZarnEmblems.isCached("zarnplayer", 64, true))
        waitForRendering(view)
        const grab = grabImage(view)
        grab.save(testSupport.galleryDir + "/ZarnAppEmblem-zarnplayer-template.png")
        // The body is drawn in the tint; the cut-out play triangle lets the backdrop show.
        const body = grab.pixel(8, 16)
        verify(body.r > 0.9 && body.g < 0.35 && body.b < 0.1, "tinted body " + body)
        verify(grab.pixel(17, 16).r < 0.15, "hole " + grab.pixel(17, 16))
    }

    function test_glassEmblemShowsItsOwnPixels() {
        const view = createTemporaryObject(emblemComponent, testCase, { size: 64, x: 10, y: 10 })
        tryCompare(imageOf(view), "status", Image.Ready)
        compare(imageOf(view).sourceSize.width, 128)
        waitForRendering(view)
        const grab = grabImage(view)
        grab.save(testSupport.galleryDir + "/ZarnAppEmblem-zarntorrent-view64.png")
        // The top of the ring, nearly white over the dark backdrop; a corner stays dark.
        const ring = grab.pixel(32, Math.round(32 - 26 * 64 * 0.88 / 60))
        verify(ring.r > 0.9 && ring.g > 0.9, "ring " + ring)
        verify(Qt.colorEqual(grab.pixel(1, 1), "#0f2a2a"))
    }

    function test_brandMarkShowsTheTorrentEmblem_data() {
        return [{ tag: "toolbar", size: 28, pixels: 56 },
                { tag: "menu bar", size: 20, pixels: 40 },
                { tag: "sheet", size: 22, pixels: 44 }]
    }
    function test_brandMarkShowsTheTorrentEmblem(data) {
        const mark = createTemporaryObject(brandComponent, testCase, { size: data.size, x: 20, y: 20 })
        const emblem = findChild(mark, "appEmblem")
        verify(emblem.visible)
        verify(!findChild(mark, "suiteMark").visible)
        compare(emblem.asTemplate, false)
        tryCompare(imageOf(emblem), "status", Image.Ready)
        compare(imageOf(emblem).sourceSize.width, data.pixels)
        verify(ZarnEmblems.isCached("zarntorrent", data.pixels, false))
        waitForRendering(mark)
        grabImage(mark).save(testSupport.galleryDir + "/ZarnBrandMark-zarntorrent-" + data.size + ".png")
    }

    function test_unknownAppShowsNothing() {
        const view = createTemporaryObject(emblemComponent, testCase, { app: "nosuchapp", size: 24 })
        tryCompare(imageOf(view), "status", Image.Ready)
        compare(imageOf(view).sourceSize.width, 48)
    }
}
