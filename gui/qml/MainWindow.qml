import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import QtQuick.Window
import QtCore
import KORVANE.Qml 1.0

ApplicationWindow {
    id: mainWindow
    objectName: "mainWindow"

    readonly property QtObject preset: QtObject {
        readonly property int width: 416
        readonly property int height: 670
        readonly property int x: 100
        readonly property int y: 100
        readonly property int minimumWidth: 416
        readonly property int widthWithLog: 900
        readonly property int minimumHeight: 670
        readonly property int maxX: mainWindow.screen.desktopAvailableWidth - 416
        readonly property int maxY: mainWindow.screen.desktopAvailableHeight - 670
        readonly property int maxWidth: mainWindow.screen.desktopAvailableWidth
        readonly property int maxHeight: mainWindow.screen.desktopAvailableHeight
    }
    readonly property int windowed: 2
    readonly property int maximized: 4
    // The documents folder as Qt's file dialogs take it (a file URL).
    readonly property string documents: StandardPaths.standardLocations(StandardPaths.DocumentsLocation)[0]
    // Where a dialog starts without a folder of its own (a local path): the documents folder, or
    // the home folder where there is none (a server's or a container's account, a new user), so
    // that no dialog opens on a folder that is not there.
    function documentsFolder() {
        const path = AppSettings.getLocalFileName(documents)
        return AppSettings.folderExists(path)
                ? path : AppSettings.getLocalFileName(StandardPaths.writableLocation(StandardPaths.HomeLocation))
    }
    function openExportDialog() {
        exportDialog.openIn(converter.destination, documentsFolder())
    }

    width: preset.width
    height: preset.height
    // What the controls need (their column's implicit height below the tool bar, with the
    // margins), never less than the preset minimum.
    readonly property int neededHeight: Math.ceil(header.height + mainArea.anchors.topMargin + controls.implicitHeight
                                                  + logColumn.Layout.bottomMargin)
    minimumWidth: preset.minimumWidth
    minimumHeight: Math.max(preset.minimumHeight, neededHeight)
    // The window manager keeps a resize by the user above the minimum; a resize past it (a
    // window manager that ignores the hint, a tool) is taken back, so no control is cut off.
    function keepMinimumSize() {
        if (visibility !== Window.Windowed)
            return
        if (width < minimumWidth)
            width = minimumWidth
        if (height < minimumHeight)
            height = minimumHeight
    }
    onWidthChanged: Qt.callLater(keepMinimumSize)
    onHeightChanged: Qt.callLater(keepMinimumSize)
    onMinimumHeightChanged: Qt.callLater(keepMinimumSize)
    visible: true
    title: AppSettings.appOrganization() + " - " + AppSettings.appName()

    Converter {
        id: converter
        objectName: "converter"
    }

    // The slots' reports, shown as plain text: paths and titles come from the user's files.
    function showError() {
        errorDialog.text = converter.err
        errorDialog.open()
    }
    function showMessage(text) {
        messageDialog.text = text
        messageDialog.open()
    }

    function load(fileUrl) {
        if (!converter.setFileUrl(fileUrl)) {
            showError()
            converter.setFileUrl("")
            return false
        }
        if (!converter.load()) {
            showError()
            return false
        }
        return true
    }
    // The converter takes a parameter file only when it is there, and keeps the earlier one else.
    function json(fileUrl) {
        if (!converter.openParameterFile(fileUrl)) {
            showError()
            return false
        }
        converter.options.addon = converter.json
        return true
    }
    function setDir(fileUrl) {
        const ok = converter.setDestinationUrl(fileUrl)
        if (!ok)
            showError()
        return ok
    }
    // A file that exists already (a parameter file edited by hand, say) is written over only
    // after a Yes to the question; `confirmed` is that answer. The converter checks the target
    // and keeps the parameter file chosen before unless the template is written.
    function generate(fileUrl, confirmed) {
        const result = converter.generateTemplate(fileUrl, confirmed)
        if (result === Converter.TemplateExists) {
            templateOverwriteDialog.fileUrl = fileUrl
            templateOverwriteDialog.path = converter.templatePath(fileUrl)
            templateOverwriteDialog.open()
            return false
        }
        if (result !== Converter.TemplateWritten) {
            showError()
            return false
        }
        showMessage(qsTr("Template JSON file for parsing ASCII data has been written to %1.").arg(converter.json))
        return true
    }
    // The JSON dialogs open where the current JSON file is, else in the documents (or home)
    // folder: Qt's own dialog would keep the folder it ended in, which its save mode can lose.
    // The file the dialog shows first is set as well: Qt's save dialog (6.4) takes the folder
    // from it, and the file it kept would be a typed name without its folder. The template
    // dialog proposes the usual name of a template (never the current file, which may be the
    // user's own parameters), the open dialog the current file.
    function openJsonDialog(dialog, forTemplate) {
        const json = converter.json
        const folder = json.substring(0, json.lastIndexOf("/"))
        const inFolder = AppSettings.folderExists(folder)
        dialog.currentFolder = AppSettings.localFileUrl(inFolder ? folder : documentsFolder())
        if (forTemplate)
            dialog.selectedFile = dialog.currentFolder + "/ls-dyna-ascii.json"
        else if (AppSettings.pathExists(json))
            dialog.selectedFile = AppSettings.localFileUrl(json)
        dialog.open()
    }
    // The database dialog opens where the loaded database is, else where it was left (at first
    // the documents folder), else, that folder gone, in the documents or home folder: a name
    // typed in its location bar would leave Qt's dialog in the program's working folder.
    function openLoadDialog() {
        const file = converter.file
        if (file.length > 0 && AppSettings.pathExists(file)) {
            loadDialog.currentFolder = AppSettings.localFileUrl(file.substring(0, file.lastIndexOf("/")))
            loadDialog.selectedFile = AppSettings.localFileUrl(file)
        } else if (!AppSettings.folderExists(AppSettings.getLocalFileName(loadDialog.currentFolder))) {
            loadDialog.currentFolder = AppSettings.localFileUrl(documentsFolder())
        }
        loadDialog.open()
    }
    // Asks before writing over output files of the same name; the conversion itself runs on
    // the converter's worker and reports through onRunFinished.
    function convert() {
        commitOutputName()
        const existing = converter.existingOutputs()
        if (existing.length > 0) {
            overwriteDialog.files = existing
            overwriteDialog.open()
            return false
        }
        return startConversion()
    }
    // The output name as the field shows it reaches the converter before anything uses it: a
    // shortcut acts while the field still has the focus, before its editing has ended.
    function commitOutputName() {
        if (outputName.text !== converter.baseName)
            converter.setBaseName(outputName.text)
    }
    function startConversion() {
        if (!converter.run()) {
            showError()
            return false
        }
        return true
    }
    Connections {
        target: converter
        function onRunFinished(success) {
            if (mainWindow.closeWhenFinished) {
                Qt.callLater(mainWindow.close)
                return
            }
            if (success)
                showMessage(qsTr("Conversion successful. The files have been written to %1.").arg(converter.destination))
            else if (converter.cancelRequested)
                showMessage(converter.err)
            else
                showError()
        }
    }
    // The inputs as checked last, and the output name as it stands in the field (which reaches
    // the converter as it is typed, whenever it is a usable name).
    readonly property bool canConvert: converter.valid && outputNameProblem.text.length === 0
    // A folder made writable (or read-only) outside the program since it was chosen: the check
    // is made again when the user comes back to the window, and every second while the inputs
    // are found wanting, so that a stale result never keeps Convert disabled. (Convert checks
    // them once more when pressed.)
    onActiveChanged: {
        if (active)
            converter.recheck()
    }
    Timer {
        objectName: "recheckTimer"
        interval: 1000
        repeat: true
        running: mainWindow.active && !converter.valid && !converter.running && converter.file.length > 0
        onTriggered: converter.recheck()
    }
    // Set when the window is closed during a conversion: it closes once the worker has ended.
    property bool closeWhenFinished: false

    function fitMainWindow() {
        if (AppSettings.converter.showLog) {
            if (width < preset.widthWithLog)
                width = preset.widthWithLog
        } else {
            width = preset.width
        }
    }
    // The side tab: the log view and the compact window, back and forth.
    function expandLog() {
        showLogBox.checked = true
        fitMainWindow()
    }
    function compactWindow() {
        showLogBox.checked = false
        fitMainWindow()
    }

    // Room kept above a centred window for its title bar: x and y place the window's content,
    // and the frame the window manager adds sits above it.
    readonly property int titleBarRoom: 40

    Component.onCompleted: {
        x = Math.round(screen.virtualX + (screen.width - width) / 2)
        y = Math.max(screen.virtualY + titleBarRoom, Math.round(screen.virtualY + (screen.height - height) / 2))
        const stored = AppSettings.mainWindow
        const sx = Math.floor(stored.x)
        const sy = Math.floor(stored.y)
        const sw = Math.floor(stored.width)
        const sh = Math.floor(stored.height)
        // A first start has no stored geometry: the store's defaults (0, 0) would put the
        // title bar off the screen, so the window stays centred.
        // A stored geometry taken is then moved onto the screen where its right or bottom part
        // would lie past it (a window saved taller than it is now, say).
        const usable = AppSettings.hasStoredGeometry()
                && 0 <= sx && sx < preset.maxX && 0 <= sy && sy < preset.maxY
                && preset.minimumWidth <= sw && sw < preset.maxWidth
                && preset.minimumHeight <= sh && sh < preset.maxHeight
        const fitted = usable
                ? AppSettings.fittedGeometry(Qt.rect(sx, sy, sw, sh), Qt.size(preset.minimumWidth, preset.minimumHeight),
                                             titleBarRoom)
                : Qt.rect(0, 0, 0, 0)
        if (fitted.width > 0 && fitted.height > 0) {
            x = fitted.x
            y = fitted.y
            width = fitted.width
            height = fitted.height
            // Only states that show the window: a stored hidden or minimized state would leave
            // the program running without anything on the screen.
            if (stored.visibility === maximized || stored.visibility === Window.FullScreen)
                visibility = stored.visibility
        }
        converter.options.verbose = AppSettings.converter.verbose
        converter.options.split = AppSettings.converter.split
        converter.options.postProcess = AppSettings.converter.postProcess
        converter.options.gPoints = AppSettings.converter.gPoints
    }

    onClosing: function(close) {
        // A conversion is cancelled first; the window closes when the worker has ended, so
        // nothing is left half-written.
        if (converter.running) {
            close.accepted = false
            closeWhenFinished = true
            converter.cancel()
            return
        }
        if (visibility === maximized) {
            AppSettings.mainWindow.visibility = maximized
        } else {
            AppSettings.mainWindow.width = width
            AppSettings.mainWindow.height = height
            AppSettings.mainWindow.x = x
            AppSettings.mainWindow.y = y
            AppSettings.mainWindow.visibility = windowed
        }
        AppSettings.converter.verbose = converter.options.verbose
        AppSettings.converter.split = converter.options.split
        AppSettings.converter.postProcess = converter.options.postProcess
        AppSettings.converter.gPoints = converter.options.gPoints
        AppSettings.save()
    }

    // Keyboard ways to the main steps: open a database, choose the export folder, convert.
    Shortcut {
        sequence: StandardKey.Open
        enabled: !converter.running
        onActivated: mainWindow.openLoadDialog()
    }
    Shortcut {
        sequence: "Ctrl+E"
        enabled: !converter.running
        onActivated: mainWindow.openExportDialog()
    }
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: mainWindow.canConvert && !converter.running
        onActivated: mainWindow.convert()
    }

    FileDialog {
        id: loadDialog
        objectName: "loadDialog"
        title: qsTr("Select d3plot file")
        currentFolder: AppSettings.localFileUrl(mainWindow.documentsFolder())
        fileMode: FileDialog.OpenFile
        // A name typed in the dialog's location bar arrives relative: it is read in the folder
        // the dialog shows, as in all of the window's dialogs.
        onAccepted: mainWindow.load(AppSettings.urlInFolder(selectedFile, currentFolder))
    }
    FileDialog {
        id: jsonDialog
        objectName: "jsonDialog"
        title: qsTr("Select parameter JSON-file for ASCII parsing")
        currentFolder: AppSettings.localFileUrl(mainWindow.documentsFolder())
        fileMode: FileDialog.OpenFile
        nameFilters: [qsTr("JSON-Dateien (%1)").arg("*.json")]
        defaultSuffix: "json"
        onAccepted: mainWindow.json(AppSettings.urlInFolder(selectedFile, currentFolder))
    }
    ExportFolderDialog {
        id: exportDialog
        objectName: "exportDialog"
        title: qsTr("Select location for the export")
        currentFolder: AppSettings.localFileUrl(mainWindow.documentsFolder())
        onAccepted: mainWindow.setDir(selectedFolder)
    }
    FileDialog {
        id: templateDialog
        objectName: "templateDialog"
        title: qsTr("Select location for the JSON template file")
        currentFolder: AppSettings.localFileUrl(mainWindow.documentsFolder())
        fileMode: FileDialog.SaveFile
        nameFilters: [qsTr("JSON-Dateien (%1)").arg("*.json")]
        defaultSuffix: "json"
        onAccepted: mainWindow.generate(AppSettings.urlInFolder(selectedFile, currentFolder), false)
    }

    // A box with a text and its buttons. Enter (Return or the keypad's) presses the button that
    // has the keyboard focus, else the default one, which is drawn highlighted.
    component TextDialog: Dialog {
        id: box
        property alias text: body.text
        property int defaultButton: Dialog.Ok
        modal: true
        focus: true
        standardButtons: Dialog.Ok
        anchors.centerIn: Overlay.overlay
        width: Math.min(mainWindow.width - 40, 380)
        contentItem: Label {
            id: body
            objectName: "body"
            focus: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            Keys.onReturnPressed: box.pressDefault()
            Keys.onEnterPressed: box.pressDefault()
        }
        footer: DialogButtonBox {
            visible: count > 0
            Keys.onReturnPressed: box.pressDefault()
            Keys.onEnterPressed: box.pressDefault()
        }
        onOpened: {
            const button = standardButton(defaultButton)
            if (button)
                button.highlighted = true
            body.forceActiveFocus()
        }
        function pressDefault() {
            for (let i = 0; i < footer.count; ++i) {
                const button = footer.itemAt(i)
                if (button && button.activeFocus) {
                    button.clicked()
                    return
                }
            }
            const button = standardButton(defaultButton)
            if (button)
                button.clicked()
        }
    }
    TextDialog {
        id: messageDialog
        objectName: "messageDialog"
        title: qsTr("Message")
    }
    TextDialog {
        id: errorDialog
        objectName: "errorDialog"
        title: qsTr("Error")
    }
    TextDialog {
        id: overwriteDialog
        objectName: "overwriteDialog"
        property var files: []
        title: qsTr("Overwrite?")
        standardButtons: Dialog.Yes | Dialog.No
        // Enter keeps the files: writing over them takes a deliberate Yes.
        defaultButton: Dialog.No
        text: qsTr("%1 already holds output files named %2:\n%3\n\nConvert and overwrite them?")
                .arg(converter.destination).arg(converter.baseName)
                .arg(files.slice(0, 8).join("\n") + (files.length > 8 ? "\n..." : ""))
        onAccepted: mainWindow.startConversion()
    }
    TextDialog {
        id: templateOverwriteDialog
        objectName: "templateOverwriteDialog"
        property url fileUrl
        property string path
        title: qsTr("Overwrite?")
        standardButtons: Dialog.Yes | Dialog.No
        // Enter keeps the file.
        defaultButton: Dialog.No
        text: qsTr("%1 exists already.\n\nWrite the JSON template over it?").arg(path)
        onAccepted: mainWindow.generate(fileUrl, true)
    }
    AboutDialog {
        id: aboutDialog
        objectName: "aboutDialog"
        x: 10
        y: 10
    }

    header: ToolBar {
        height: 60
        background: Rectangle {
            color: AppSettingsQML.kvBlue
        }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            spacing: 10

            Image {
                objectName: "productLogo"
                source: "qrc:/images/MIROVELL_Logo_Transparent.png"
                sourceSize.width: 80
                sourceSize.height: 80
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: Qt.openUrlExternally(AppSettings.appWeb())
                }
            }
            Rectangle {
                color: "white"
                Layout.preferredWidth: 1
                Layout.preferredHeight: 40
            }
            Item {
                Layout.fillWidth: true
            }
            Image {
                objectName: "infoIcon"
                source: "qrc:/images/Info.svg"
                sourceSize.width: 50
                sourceSize.height: 50
                Layout.preferredWidth: 25
                Layout.preferredHeight: 25
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: aboutDialog.open()
                }
            }
        }
    }

    RowLayout {
        id: mainArea
        anchors.fill: parent
        anchors.topMargin: 10
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        spacing: 25

        ColumnLayout {
            id: controls
            spacing: 10
            Layout.preferredWidth: mainWindow.preset.width - 40
            Layout.maximumWidth: mainWindow.preset.width - 40
            Layout.fillHeight: true

            // Inputs and options are locked while a conversion runs: it has taken copies of them.
            ColumnLayout {
                id: inputs
                objectName: "inputs"
                enabled: !converter.running
                spacing: 10
                Layout.fillWidth: true

                RowLayout {
                    spacing: 20
                    CustomButton {
                        objectName: "loadButton"
                        text: qsTr("Load...")
                        Layout.preferredWidth: 120
                        ToolTip.text: qsTr("Load a d3plot file. State files d3plotXX must be in the same directory.") + " (Ctrl+O)"
                        onClicked: mainWindow.openLoadDialog()
                    }
                    Label {
                        objectName: "fileLabel"
                        text: converter.file
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        Layout.fillWidth: true
                    }
                }
                RowLayout {
                    spacing: 20
                    CustomButton {
                        objectName: "asciiButton"
                        text: qsTr("ASCII...")
                        enabled: asciiBox.checked
                        Layout.preferredWidth: 120
                        ToolTip.text: qsTr("Load JSON settings file for reading ASCII data.")
                        onClicked: mainWindow.openJsonDialog(jsonDialog, false)
                    }
                    Label {
                        objectName: "jsonLabel"
                        text: converter.json
                        enabled: asciiBox.checked
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        Layout.fillWidth: true
                    }
                }
                RowLayout {
                    spacing: 20
                    CustomButton {
                        objectName: "exportButton"
                        text: qsTr("Export to...")
                        Layout.preferredWidth: 120
                        ToolTip.text: qsTr("Select the export directory") + " (Ctrl+E)"
                        onClicked: mainWindow.openExportDialog()
                    }
                    Label {
                        objectName: "destinationLabel"
                        text: converter.destination
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        Layout.fillWidth: true
                    }
                }
                RowLayout {
                    spacing: 20
                    FakeButton {
                        text: qsTr("Output name")
                        Layout.preferredWidth: 120
                        focusPolicy: Qt.NoFocus
                    }
                    CustomTextField {
                        id: outputName
                        objectName: "outputName"
                        Layout.preferredWidth: 260
                        Layout.maximumWidth: 260
                        Layout.fillWidth: true
                        placeholderText: qsTr("Enter name for the output files")
                        text: converter.baseName
                        ToolTip.text: qsTr("Enter the output name. All generated files will use this as prefix.")
                        onEditingFinished: converter.setBaseName(text)
                        // A usable name reaches the converter as it is typed, so Convert follows
                        // the field; an empty one only when editing ends (the converter would
                        // put the database's own name back into the field while it is typed).
                        onTextChanged: {
                            if (text.length > 0 && text !== converter.baseName
                                    && converter.baseNameProblem(text).length === 0)
                                converter.setBaseName(text)
                        }
                        onAccepted: converter.setBaseName(text)
                        onActiveFocusChanged: {
                            if (text.length === 0)
                                converter.setBaseName("")
                        }
                    }
                }
                // Why the name in the field cannot be used, while it is there: it names files
                // inside the export folder, never a path.
                Label {
                    id: outputNameProblem
                    objectName: "outputNameProblem"
                    text: converter.baseNameProblem(outputName.text)
                    visible: text.length > 0
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    // At most four lines whatever the name (the text shortens a long one), so the
                    // window's minimum size does not grow with it.
                    maximumLineCount: 4
                    elide: Text.ElideRight
                    color: AppSettingsQML.red
                    Layout.fillWidth: true
                }
                RowLayout {
                    spacing: 20
                    CustomCheckBox {
                        id: asciiBox
                        objectName: "asciiBox"
                        text: qsTr("ASCII parsing")
                        ToolTip.text: qsTr("Read additional ASCII output from LS-DYNA")
                        // Ticked, the conversion reads the parameter file the label beside
                        // "ASCII..." shows (also one chosen or generated before, or while it
                        // was unticked); unticked, none.
                        onCheckedChanged: converter.options.addon = checked ? converter.json : ""
                        Connections {
                            target: converter
                            function onJsonChanged() {
                                if (asciiBox.checked)
                                    converter.options.addon = converter.json
                            }
                        }
                        Component.onCompleted: {
                            checked = false
                            converter.options.addon = ""
                        }
                    }
                    CustomButton {
                        objectName: "generateButton"
                        text: qsTr("Generate JSON")
                        visible: asciiBox.checked
                        ToolTip.text: qsTr("Create JSON-template for reading ASCII parameters")
                        onClicked: mainWindow.openJsonDialog(templateDialog, true)
                    }
                }
                CustomCheckBox {
                    objectName: "verboseBox"
                    text: qsTr("Verbose")
                    ToolTip.text: qsTr("Verbose log file")
                    checked: converter.options.verbose
                    onCheckedChanged: converter.options.verbose = checked
                }
                CustomCheckBox {
                    objectName: "dryBox"
                    text: qsTr("Dry run")
                    visible: outputName.text === AppSettings.hiddenModeWord()
                    ToolTip.text: qsTr("Do not generate any output files")
                    checked: converter.options.dry
                    onCheckedChanged: converter.options.dry = checked
                }
                CustomCheckBox {
                    objectName: "splitBox"
                    text: qsTr("Split files")
                    ToolTip.text: qsTr("Split output files into timesteps")
                    checked: converter.options.split
                    onCheckedChanged: converter.options.split = checked
                }
                CustomCheckBox {
                    objectName: "postProcessBox"
                    text: qsTr("Process element results")
                    ToolTip.text: qsTr("Process results that are generated at integration points and export them as min/max/average element results")
                    checked: converter.options.postProcess
                    onCheckedChanged: converter.options.postProcess = checked
                }
                CustomCheckBox {
                    objectName: "gPointsBox"
                    text: qsTr("Export integration point results")
                    ToolTip.text: qsTr("Export raw results that are generated at integration points")
                    checked: converter.options.gPoints
                    onCheckedChanged: converter.options.gPoints = checked
                }
                RowLayout {
                    spacing: 10
                    CustomCheckBox {
                        id: limitBox
                        objectName: "limitBox"
                        text: qsTr("Limit time steps")
                        ToolTip.text: qsTr("Limit exported time steps to a range")
                        // Unticked, every state is converted, whatever the boxes hold; ticked,
                        // the range they show.
                        onCheckedChanged: {
                            converter.options.beginStep = checked ? firstStep.value : 0
                            converter.options.endStep = checked ? lastStep.value : -1
                        }
                    }
                    CustomSpinBox {
                        id: firstStep
                        objectName: "firstStep"
                        visible: limitBox.checked
                        from: 0
                        to: lastStep.value
                        Layout.preferredWidth: 90
                        ToolTip.text: qsTr("First time step to be exported")
                        onValueChanged: {
                            if (limitBox.checked)
                                converter.options.beginStep = value
                        }
                    }
                    Label {
                        text: qsTr("to")
                        visible: limitBox.checked
                    }
                    CustomSpinBox {
                        id: lastStep
                        objectName: "lastStep"
                        visible: limitBox.checked
                        from: firstStep.value
                        to: converter.timeSteps - 1
                        value: converter.timeSteps - 1
                        Layout.preferredWidth: 90
                        ToolTip.text: qsTr("Last time step to be exported")
                        onValueChanged: {
                            if (limitBox.checked)
                                converter.options.endStep = value
                        }
                    }
                }
            }
            CustomCheckBox {
                id: showLogBox
                objectName: "showLogBox"
                text: qsTr("Show log")
                ToolTip.text: qsTr("Display output log messages")
                checked: AppSettings.converter.showLog
                onCheckedChanged: AppSettings.converter.showLog = checked
            }
            RowLayout {
                objectName: "convertRow"
                enabled: mainWindow.canConvert
                spacing: 20
                CustomButton {
                    objectName: "convertButton"
                    text: qsTr("Convert")
                    enabled: !converter.running
                    Layout.preferredWidth: 120
                    ToolTip.text: qsTr("Start export to XDMF/HDF5") + " (Ctrl+Enter)"
                    onClicked: mainWindow.convert()
                }
                CustomButton {
                    objectName: "cancelButton"
                    text: converter.cancelRequested ? qsTr("Cancelling...") : qsTr("Cancel")
                    visible: converter.running
                    enabled: !converter.cancelRequested
                    Layout.preferredWidth: 120
                    ToolTip.text: qsTr("Stop the conversion after the state being written; the states written so far stay readable")
                    onClicked: converter.cancel()
                }
            }
            // States exported of the states to export (each grid's pass counts every state); moving
            // stripes until the conversion knows how many.
            RowLayout {
                objectName: "progressRow"
                visible: converter.running
                spacing: 10
                ProgressBar {
                    id: progress
                    objectName: "progressBar"
                    from: 0
                    to: Math.max(1, converter.statesTotal)
                    value: converter.statesDone
                    indeterminate: converter.statesTotal === 0
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "progressLabel"
                    text: converter.statesTotal > 0
                          ? qsTr("%1 of %2 exported").arg(converter.statesDone).arg(converter.statesTotal)
                          : qsTr("Working...")
                }
            }
            CustomCheckBox {
                objectName: "checkUpdateBox"
                visible: false
                text: qsTr("Check for update")
                checked: AppSettings.converter.checkUpdate
                onCheckedChanged: AppSettings.converter.checkUpdate = checked
                Component.onCompleted: {
                    converter.options.checkUpdate = AppSettings.converter.checkUpdate
                    converter.updateAvailable()
                }
            }
            RowLayout {
                visible: false
                CustomCheckBox {
                    text: qsTr("Send report on error")
                    checked: AppSettings.converter.reporting
                    onCheckedChanged: AppSettings.converter.reporting = checked
                }
                CustomTextField {
                    text: AppSettings.user.mail
                    onEditingFinished: AppSettings.user.mail = text
                }
            }
            Item {
                Layout.fillHeight: true
            }
        }

        Item {
            id: logColumn
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.bottomMargin: 15

            Rectangle {
                objectName: "logPanel"
                anchors.fill: parent
                visible: showLogBox.checked
                color: AppSettingsQML.kvRedGray
                // Opened, the pane shows the end of the log, drawn once the pane has its size.
                onVisibleChanged: {
                    if (visible) {
                        logView.showEnd()
                        Qt.callLater(logView.redraw)
                    }
                }

                ScrollView {
                    id: logView
                    objectName: "logView"
                    anchors.fill: parent
                    clip: true
                    padding: 3
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOn
                    ScrollBar.vertical.policy: ScrollBar.AlwaysOn

                    // Whether the view follows the end of the log: it does until the user scrolls
                    // away from the end, and again when text is added or the pane opens.
                    property bool followEnd: true
                    property bool scrolling: false
                    readonly property Flickable flickable: contentItem
                    function showEnd() {
                        followEnd = true
                        toEnd()
                    }
                    function toEnd() {
                        scrolling = true
                        flickable.contentY = Math.max(0, flickable.contentHeight - flickable.height)
                        scrolling = false
                    }
                    // Qt's text area draws only the lines inside its view, and learns of a new
                    // view only when the text moves in it: a view that got its size while the pane
                    // was closed or of no width stays empty until the user scrolls. A move there
                    // and back has it draw the lines of the view it has now.
                    function redraw() {
                        scrolling = true
                        const y = flickable.contentY
                        flickable.contentY = y + 1
                        flickable.contentY = y
                        scrolling = false
                    }
                    Connections {
                        target: logView.flickable
                        function onContentYChanged() {
                            if (!logView.scrolling)
                                logView.followEnd = logView.flickable.contentY
                                        >= logView.flickable.contentHeight - logView.flickable.height - 1
                        }
                        function onContentHeightChanged() {
                            if (logView.followEnd)
                                logView.toEnd()
                        }
                        function onHeightChanged() {
                            if (logView.followEnd)
                                logView.toEnd()
                            logView.redraw()
                        }
                        function onWidthChanged() {
                            logView.redraw()
                        }
                    }

                    TextArea {
                        objectName: "logText"
                        readOnly: true
                        // The newest report line comes into view when text is added.
                        onTextChanged: {
                            cursorPosition = length
                            logView.showEnd()
                        }
                        textFormat: TextEdit.PlainText
                        font.family: "Courier"
                        font.pointSize: 9
                        placeholderText: qsTr("Output log")
                        text: converter.log
                    }
                }
            }
        }
    }

    // One tab at the right edge, always there: ">" opens the log view (widening the window),
    // "<" closes it again and makes the window compact.
    CustomNavigationButton {
        id: expandButton
        objectName: "expandButton"
        next: true
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: showLogBox.checked ? mainWindow.width < mainWindow.preset.widthWithLog
                                    : mainWindow.width <= mainWindow.preset.width
        ToolTip.text: qsTr("Expand window for log view")
        onClicked: mainWindow.expandLog()
    }
    CustomNavigationButton {
        objectName: "shrinkButton"
        next: false
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: !expandButton.visible
        ToolTip.text: qsTr("Compact window")
        onClicked: mainWindow.compactWindow()
    }
}
