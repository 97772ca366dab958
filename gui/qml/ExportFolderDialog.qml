import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import KORVANE.Qml 1.0

// Picks the export folder. Qt's own folder dialog (6.4) can only pick a highlighted subfolder,
// so an empty folder cannot be chosen at all, and it cannot make a new one: here "Open" takes
// the highlighted subfolder, or else the folder the dialog is in, empty or not, and "New
// folder" makes one inside it.
Dialog {
    id: dialog

    // The folder shown, and what "Open" hands over (file URLs, like Qt's dialogs).
    property url currentFolder
    property url selectedFolder
    // Why the last folder action failed, shown above the list.
    property string problem: ""

    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(Overlay.overlay ? Overlay.overlay.width - 40 : 560, 560)
    height: Math.min(Overlay.overlay ? Overlay.overlay.height - 40 : 460, 460)
    // Whether the path field holds a path the user typed (not yet entered).
    property bool pathTyped: false
    // Typing a path is the keyboard's way through the dialog.
    onOpened: pathField.forceActiveFocus()

    function pathOf(url) {
        return AppSettings.getLocalFileName(url)
    }
    // Opens the dialog in `path` (a local path), or in `fallback` when that is no folder.
    function openIn(path, fallback) {
        enterFolder(AppSettings.localFileUrl(AppSettings.folderExists(path) ? path : fallback))
        newFolderRow.visible = false
        open()
    }
    function enterFolder(url) {
        currentFolder = url
        selectedFolder = url
        folders.currentIndex = -1
        problem = ""
        pathField.text = pathOf(url)
        pathTyped = false
    }
    // "Open": a path typed in the field is read as Enter reads it and is the folder chosen, or
    // said not to be one (the dialog stays); else the highlighted subfolder or the folder shown.
    function openChosen() {
        if (pathTyped && pathField.text.length > 0) {
            const path = AppSettings.pathInFolder(pathField.text, pathOf(currentFolder))
            if (!AppSettings.folderExists(path)) {
                problem = qsTr("%1 is not a folder.").arg(path)
                return false
            }
            selectedFolder = AppSettings.localFileUrl(path)
        }
        accept()
        return true
    }
    // Enter in the path field: a new path is entered, the folder shown is chosen. A relative
    // path is read in the folder shown, never in the program's working folder.
    function pathEntered(typed) {
        const path = AppSettings.pathInFolder(typed, pathOf(currentFolder))
        if (AppSettings.localFileUrl(path) === currentFolder || path === pathOf(currentFolder)) {
            selectedFolder = currentFolder
            accept()
        } else {
            goTo(path)
        }
    }
    function goTo(path) {
        if (AppSettings.folderExists(path))
            enterFolder(AppSettings.localFileUrl(path))
        else
            problem = qsTr("%1 is not a folder.").arg(path)
    }
    function makeFolder(name) {
        const failure = AppSettings.createFolder(pathOf(currentFolder), name)
        if (failure.length > 0) {
            problem = failure
            return false
        }
        newFolderRow.visible = false
        enterFolder(AppSettings.localFileUrl(pathOf(currentFolder) + "/" + name.trim()))
        return true
    }

    header: ColumnLayout {
        spacing: 6

        Label {
            text: dialog.title
            horizontalAlignment: Label.AlignHCenter
            elide: Label.ElideRight
            font.bold: true
            padding: 6
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 6
            Layout.leftMargin: 12
            Layout.rightMargin: 12

            Button {
                objectName: "upButton"
                text: qsTr("Up")
                // From the folder shown, not from the list's model, which does not tell
                // when its parent changes.
                enabled: AppSettings.parentFolder(dialog.pathOf(dialog.currentFolder)).length > 0
                onClicked: dialog.enterFolder(AppSettings.localFileUrl(AppSettings.parentFolder(dialog.pathOf(dialog.currentFolder))))
            }
            TextField {
                id: pathField
                objectName: "pathField"
                Layout.fillWidth: true
                selectByMouse: true
                onAccepted: dialog.pathEntered(text)
                onTextEdited: dialog.pathTyped = true
            }
            Button {
                objectName: "newFolderButton"
                text: qsTr("New folder")
                onClicked: {
                    newFolderName.text = ""
                    newFolderRow.visible = true
                    newFolderName.forceActiveFocus()
                }
            }
        }
    }

    // Open is no accepting button of the box: it reads the path field first, and a path there
    // that names no folder keeps the dialog open.
    footer: DialogButtonBox {
        Button {
            objectName: "exportOpenButton"
            text: qsTr("Open")
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            onClicked: dialog.openChosen()
        }
        Button {
            text: qsTr("Cancel")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }

    contentItem: ColumnLayout {
        spacing: 6

        RowLayout {
            id: newFolderRow
            objectName: "newFolderRow"
            visible: false
            spacing: 6

            TextField {
                id: newFolderName
                objectName: "newFolderName"
                Layout.fillWidth: true
                placeholderText: qsTr("Name of the new folder")
                onAccepted: dialog.makeFolder(text)
            }
            Button {
                objectName: "createFolderButton"
                text: qsTr("Create")
                onClicked: dialog.makeFolder(newFolderName.text)
            }
        }
        Label {
            objectName: "problemLabel"
            visible: dialog.problem.length > 0
            text: dialog.problem
            textFormat: Text.PlainText
            color: AppSettingsQML.red
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Frame {
            padding: 1
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: folders
                objectName: "folderList"
                anchors.fill: parent
                clip: true
                currentIndex: -1
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                model: FolderListModel {
                    id: folderModel
                    folder: dialog.currentFolder
                    showFiles: false
                    showHidden: false
                    showDotAndDotDot: false
                    sortCaseSensitive: false
                }
                delegate: ItemDelegate {
                    objectName: "folderEntry"
                    width: ListView.view.width
                    text: fileName
                    highlighted: ListView.isCurrentItem
                    onClicked: {
                        folders.currentIndex = index
                        dialog.selectedFolder = fileUrl
                        dialog.pathTyped = false
                    }
                    onDoubleClicked: dialog.enterFolder(fileUrl)
                }

                Label {
                    anchors.centerIn: parent
                    visible: folders.count === 0
                    text: qsTr("No folders inside. Open chooses this folder.")
                    color: palette.mid
                }
            }
        }
        Label {
            objectName: "choiceLabel"
            text: qsTr("Export to: %1").arg(dialog.pathOf(dialog.selectedFolder))
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            Layout.fillWidth: true
        }
    }
}
