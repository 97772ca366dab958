import QtQuick
import QtQuick.Controls
import KORVANE.Qml 1.0

Rectangle {
    id: root
    property bool next: true
    signal clicked

    width: 16
    height: 30
    color: area.containsMouse ? Qt.lighter(AppSettingsQML.kvBlue, 1.1) : AppSettingsQML.kvBlue
    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
    ToolTip.visible: area.containsMouse && ToolTip.text.length > 0

    Image {
        objectName: "chevron"
        anchors.centerIn: parent
        width: root.width
        height: width
        sourceSize.width: 64
        sourceSize.height: 64
        fillMode: Image.PreserveAspectFit
        source: root.next ? "qrc:/images/Next.svg" : "qrc:/images/Previous.svg"
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
