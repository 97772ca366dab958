pragma Singleton
import QtQuick

// Colours and text sizes of the window.
QtObject {
    readonly property color kvBlue: "#58A3B3"
    readonly property color kvLightGray: "#bbb"
    readonly property color kvGray: "#3b3e40"
    readonly property color kvDarkGray: "#444b4d"
    readonly property color kvRedGray: "#b3a9a5"
    readonly property color kvAlmostBlack: "#040404"
    readonly property color kvRed: "#802034"
    readonly property color red: "#E00C26"
    readonly property color brown: "#87663A"

    readonly property QtObject menuBar: QtObject {
        readonly property int height: 50
        readonly property int spacing: 10
        readonly property font font: Qt.font({ pointSize: 12 })
        readonly property color fontColor: "white"
        readonly property font largeFont: Qt.font({ pointSize: 14 })
        readonly property color largeFontColor: "white"
        readonly property color color: "transparent"
        readonly property color hoverColor: Qt.lighter(color, 1.3)
    }

    readonly property QtObject button: QtObject {
        readonly property color color: "gray"
        readonly property color downColor: "#58A3B3"
        readonly property color hoverColor: "#58A3B3"
        readonly property color textHoverColor: "#58A3B3"
        readonly property color textColor: "black"
    }

    readonly property QtObject display: QtObject {
        readonly property font font: Qt.font({ pointSize: 8 })
        readonly property font titleFont: Qt.font({ pointSize: 12 })
    }
}
