import QtQuick
import QtQuick.Controls

// A caption that looks like a button; it has no tool tip of its own.
CustomButton {
    text: qsTr("Button")
    ToolTip.visible: false
}
