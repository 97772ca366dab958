import QtQuick
import QtQuick.Controls

CheckBox {
    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
    ToolTip.visible: hovered && ToolTip.text.length > 0
}
