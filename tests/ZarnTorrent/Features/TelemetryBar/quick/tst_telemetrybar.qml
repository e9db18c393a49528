import QtQuick
import QtTest
import ZarnKitUI
import ZarnTorrent

// The status strip over a fed view model: which indicators show, their texts, and the
// speed history drawn in its 110 × 18 frame.
TestCase {
    id: testCase
    name: "BottomTelemetryBar"
    width: 900
    height: 80
    when: windowShown
    visible: true

    Component {
        id: scene
        Rectangle {
            property alias bar: bar
            color: "#101418"
            width: 880; height: 60
            BottomTelemetryBar { id: bar; x: 10; y: 10; width: 860; viewModel: inspectorFixture.viewModel }
        }
    }

    function test_plainEngine() {
        inspectorFixture.setLanguage("en")
        inspectorFixture.show("downloading")
        const root = createTemporaryObject(scene, testCase)
        waitForRendering(root)
        verify(!findChild(root, "proxyIndicator").visible)
        verify(!findChild(root, "vpnIndicator").visible)
        verify(!findChild(root, "sleepIndicator").visible)
        verify(findChild(root, "cacheIndicator").visible)
        compare(findChild(root, "cacheIndicator").info.text, "RAM 0% (0 B)")
        compare(findChild(root, "portIndicator").info.text, "Port :6881")
        compare(findChild(root, "dhtIndicator").info.text, "DHT: 0")
        compare(findChild(root, "totalDownload").text, "0 B/s")
        const spark = findChild(root, "barSparkline")
        compare(spark.width, 110)
        compare(spark.height, 18)
        compare(spark.downloadSamples.length, 3)
        const image = grabImage(root)
        image.save(inspectorFixture.galleryDir + "/telemetry-bar.png")
        inspectorFixture.setLanguage("tr")
        compare(findChild(root, "peersIndicator").info.text, "0 Eş")
    }
}
