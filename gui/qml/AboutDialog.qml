import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import KORVANE.Qml 1.0

Dialog {
    id: dialog
    title: qsTr("Information")
    modal: true
    standardButtons: Dialog.Ok | Dialog.Help

    width: 400
    readonly property int columnWidth: (availableWidth - 40) * 0.5

    onHelpRequested: Qt.openUrlExternally(AppSettings.appWeb())

    // Our own texts only: every value here is a build or application constant.
    function productText() {
        const link = "<a href=\"" + AppSettings.appWeb() + "\">" + AppSettings.appName() + "</a>"
        return qsTr("%1 converts LS-DYNA d3plot files to XDMF/HDF5, which can be opened in Paraview, Visit or EnSight.<br/>").arg(link)
                + "<br/>" + AppSettings.appName() + " v" + AppSettings.appVersion() + "<br/>"
    }
    function contactText() {
        const lines = AppSettings.vendorAddress()
        const web = AppSettings.organizationWeb()
        const mail = AppSettings.contactEmail()
        lines.push("<a href=\"" + web + "\">" + web.replace(/^https?:\/\//, "") + "</a>")
        lines.push("<a href=\"mailto:" + mail + "\">" + mail + "</a>")
        return lines.join("<br/>")
    }

    contentItem: RowLayout {
        spacing: 40

        ColumnLayout {
            spacing: 20
            Layout.preferredWidth: dialog.columnWidth
            Layout.maximumWidth: dialog.columnWidth
            Layout.alignment: Qt.AlignTop

            Image {
                source: "qrc:/images/MIROVELL_Logo_Black.png"
                sourceSize.width: 120
                sourceSize.height: 120
                Layout.preferredWidth: 120
                Layout.preferredHeight: 120
            }
            Label {
                objectName: "productLabel"
                Layout.preferredWidth: dialog.columnWidth
                wrapMode: Text.WordWrap
                textFormat: Text.StyledText
                font.pixelSize: 12
                text: dialog.productText()
                onLinkActivated: (link) => Qt.openUrlExternally(link)
                HoverHandler {
                    cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
                }
            }
        }
        Label {
            objectName: "contactLabel"
            Layout.preferredWidth: dialog.columnWidth
            Layout.alignment: Qt.AlignTop
            wrapMode: Text.WordWrap
            textFormat: Text.StyledText
            font.pixelSize: 12
            text: dialog.contactText()
            onLinkActivated: (link) => Qt.openUrlExternally(link)
            HoverHandler {
                cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
            }
        }
    }
}
