import QtQuick
import QtQuick.Controls
import KORVANE.Qml 1.0

SpinBox {
    id: control
    editable: true
    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
    ToolTip.visible: hovered && ToolTip.text.length > 0

    up.indicator: Rectangle {
        x: control.mirrored ? 0 : control.width - width
        y: 0
        implicitWidth: 25
        implicitHeight: 20
        width: 25
        height: 20
        color: control.up.pressed ? AppSettingsQML.kvBlue : AppSettingsQML.kvLightGray
        border.color: AppSettingsQML.kvDarkGray
        Text {
            anchors.centerIn: parent
            text: "+"
            color: AppSettingsQML.kvAlmostBlack
        }
    }
    down.indicator: Rectangle {
        x: control.mirrored ? 0 : control.width - width
        y: control.height - height
        implicitWidth: 25
        implicitHeight: 20
        width: 25
        height: 20
        color: control.down.pressed ? AppSettingsQML.kvBlue : AppSettingsQML.kvLightGray
        border.color: AppSettingsQML.kvDarkGray
        Text {
            anchors.centerIn: parent
            text: "-"
            color: AppSettingsQML.kvAlmostBlack
        }
    }
}
