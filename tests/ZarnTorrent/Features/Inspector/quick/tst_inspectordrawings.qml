import QtQuick
import QtTest
import ZarnKitUI
import ZarnTorrent

// The piece map's grid and the sparkline's bounds, read back from the drawn pixels.
TestCase {
    id: testCase
    name: "InspectorDrawings"
    width: 600
    height: 300
    when: windowShown
    visible: true

    readonly property color accent: Qt.rgba(1, 0, 0, 1)

    function channel(image, x, y) { return [image.red(x, y), image.green(x, y), image.blue(x, y)] }
    function isAccent(px) { return px[0] > 200 && px[1] < 40 && px[2] < 40 }
    function isGround(px) { return px[0] < 8 && px[1] < 8 && px[2] < 8 }

    Component {
        id: mapScene
        Rectangle {
            property alias map: map
            color: "black"
            width: 420; height: 80
            TorrentPieceMapView { id: map; accent: testCase.accent }
        }
    }

    function verified(n) { return Array(n).fill(2) }

    function test_columns_data() {
        return [{ tag: "250", width: 250, columns: 25, cellWidth: 8.08 },
                { tag: "400", width: 400, columns: 30, cellWidth: 11.4 },
                { tag: "60", width: 60, columns: 10, cellWidth: 4.2 }]
    }
    function test_columns(data) {
        const scene = createTemporaryObject(mapScene, testCase)
        scene.map.width = data.width
        scene.map.height = 66
        scene.map.cells = verified(data.columns)
        waitForRendering(scene)
        compare(scene.map.columns, data.columns)
        fuzzyCompare(scene.map.cellWidth, data.cellWidth, 1e-9)
        const image = grabImage(scene)
        image.save(inspectorFixture.galleryDir + "/piece-map-" + data.tag + ".png")
        const step = data.cellWidth + 2
        for (let c = 0; c < data.columns; ++c) {
            const centre = Math.floor(c * step + data.cellWidth / 2)
            verify(isAccent(channel(image, centre, 5)), "column " + c + " at " + centre + ": " + channel(image, centre, 5))
            // The 2-point gap after each cell holds no paint.
            if (c < data.columns - 1) {
                const gap = Math.floor(c * step + data.cellWidth + 1)
                verify(!isAccent(channel(image, gap, 5)), "gap after " + c + " at " + gap)
            }
        }
        // One row of 10-point cells: nothing below it.
        verify(isGround(channel(image, 2, 14)))
    }

    function test_rowsCutAtTheBottom() {
        const scene = createTemporaryObject(mapScene, testCase)
        scene.map.width = 300
        scene.map.height = 50
        scene.map.cells = verified(300)
        waitForRendering(scene)
        compare(scene.map.drawnCells, 240)
        compare(scene.map.cellHeight, 4)
        const image = grabImage(scene)
        image.save(inspectorFixture.galleryDir + "/piece-map-300-cells-300x50.png")
        // Rows of 4 points, 6 apart: the eighth row (y 42 to 46) is drawn, the ninth is not.
        for (let r = 0; r < 8; ++r)
            verify(isAccent(channel(image, 4, r * 6 + 2)), "row " + r)
        verify(isGround(channel(image, 4, 49)), "no ninth row")
        verify(isGround(channel(image, 4, 47)), "gap under the eighth row")
    }

    function test_emptyDrawsNothing() {
        const scene = createTemporaryObject(mapScene, testCase)
        scene.map.width = 300
        scene.map.height = 66
        scene.map.cells = []
        waitForRendering(scene)
        const image = grabImage(scene)
        for (let x = 0; x < 300; x += 7)
            verify(isGround(channel(image, x, 5)))
    }

    Component {
        id: sparkScene
        Rectangle {
            property alias spark: spark
            color: "black"
            width: 120; height: 50
            ZarnDualSparklineView {
                id: spark
                width: 100; height: 40
                downloadColor: Qt.rgba(0, 1, 0, 1)
                uploadColor: Qt.rgba(0, 0, 1, 1)
            }
        }
    }

    function greenness(image, x, y) { return image.green(x, y) }

    function test_sparklineFloorAndCeiling() {
        const scene = createTemporaryObject(sparkScene, testCase)
        // Zeros lie 1.5 above the bottom: the line covers 37.7 to 39.3.
        scene.spark.downloadSamples = [0, 0, 0]
        waitForRendering(scene)
        let image = grabImage(scene)
        verify(greenness(image, 50, 38) > 200, "floor line " + channel(image, 50, 38))
        verify(greenness(image, 50, 35) < 10, "nothing above the floor line")
        // The peak 3 below the top: the line covers 2.2 to 3.8, nothing above 2.
        scene.spark.downloadSamples = [4096, 4096]
        scene.spark.uploadSamples = [0, 2048]
        waitForRendering(scene)
        image = grabImage(scene)
        image.save(inspectorFixture.galleryDir + "/sparkline-bounds.png")
        verify(greenness(image, 50, 2) > 150, "peak line row 2 " + channel(image, 50, 2))
        verify(greenness(image, 50, 3) > 150, "peak line row 3 " + channel(image, 50, 3))
        verify(greenness(image, 50, 0) < 10, "nothing above the peak")
        // The upload series shares the scale: its last point at half height (y 21.5).
        verify(image.blue(98, 21) > 120 || image.blue(98, 22) > 120, "upload at half " + channel(image, 98, 21))
    }

    function test_sparklineSingleSampleDrawsNoSeries() {
        const scene = createTemporaryObject(sparkScene, testCase)
        scene.spark.downloadSamples = [5000]
        scene.spark.uploadSamples = []
        waitForRendering(scene)
        const image = grabImage(scene)
        for (let y = 0; y < 40; y += 3)
            verify(greenness(image, 50, y) < 10, "row " + y)
    }
}
