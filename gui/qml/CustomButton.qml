import QtQuick
import QtQuick.Controls

Button {
    text: qsTr("Button")
    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
    ToolTip.visible: hovered && ToolTip.text.length > 0
}
