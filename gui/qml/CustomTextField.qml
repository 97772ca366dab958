import QtQuick
import QtQuick.Controls

TextField {
    hoverEnabled: true
    // Names end up inside quoted paths; a double quote is never part of one.
    validator: RegularExpressionValidator { regularExpression: /[^"]+/ }
    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
    ToolTip.visible: hovered && ToolTip.text.length > 0
}
