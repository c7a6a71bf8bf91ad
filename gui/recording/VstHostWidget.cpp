/*
 * Hosts one plug-in: loads it in the sample format the current multisample asks for, keeps it
 * rendering while that multisample records from it, and shows its editor. Model notifications and
 * the buttons meet in initializePlugin, startRendering and stopRendering; outgoing MIDI is
 * forwarded only during rendering. The engine's host object holds the plug-in state, while this
 * window owns the editor window and its idle timer. Unloading must stop rendering and close the
 * editor before the plug-in goes. While the editor is open, the window's own controls are locked.
 */
#include "VstHostWidget.h"
#include "ui_VstHostWidget.h"

#include "AudioStreams.h"
#include "KestrelvaneModel.h"
#include "PluginEditorWindow.h"
#include "PluginHost.h"
#include "WindowStateFile.h"
#include "kv_filesystem.h"
#include "kv_init.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>

// How often an open editor gets its idle call; Linux editors do their event
// handling in it.
static const int kIdleMilliseconds = 20;

VstHostWidget::VstHostWidget(KestrelvaneModel* model, QWidget* parent)
    : QDialog(parent), ui(new Ui::VstHostWidget), model(model), pluginHost(PluginHost::engineHost())
{
    skip = false;
    ui->setupUi(this);
    model->addListener(this);
    // Rendering follows the model's notifications, so these two buttons are not shown, though
    // their slots remain.
    ui->pushButton_start->hide();
    ui->pushButton_stop->hide();
    // Restores only the path text and the window positions; no plug-in is loaded here.
    loadSettings();
    connect(&idleTimer, &QTimer::timeout, this, &VstHostWidget::onIdleTimeout);
}

VstHostWidget::~VstHostWidget()
{
    // No notification may arrive during the teardown. The widgets are deleted last, because
    // unloadPlugin still writes to the log and updates the buttons.
    model->removeListener(this);
    saveSettings();
    unloadPlugin();
    delete ui;
}

// ---------------------------------------------------------------------------
// The model's view of the current multisample

std::string VstHostWidget::stringParameter(KVparam param) const
{
    return model->stringParameter(param);
}

bool VstHostWidget::hasMultisample() const
{
    return model->currentMultisample() != nullptr;
}

bool VstHostWidget::recordsFromPlugin() const
{
    return stringParameter(KVparam::msl_AudioInDevice) == KV_VST_PLUGIN;
}

// Without a multisample there is no format string, so formatFor gets null. It has to set both
// values even then, as the callers pass uninitialized variables.
void VstHostWidget::wantedFormat(float* rate, int32_t* bits) const
{
    if (hasMultisample())
        PluginHost::formatFor(stringParameter(KVparam::msl_AudioInFormat).c_str(), rate, bits);
    else
        PluginHost::formatFor(nullptr, rate, bits);
}

// ---------------------------------------------------------------------------
// The plug-in

void VstHostWidget::showStatus(const QString& text)
{
    // Lets callers pass a reason that may be empty without checking it first.
    if (!text.isEmpty())
        ui->plainTextEdit->appendPlainText(text);
}

bool VstHostWidget::loadPlugin()
{
    float rate;
    int32_t bits;
    wantedFormat(&rate, &bits);
    // Kept in a named variable so that the pointer from constData stays valid throughout the load.
    const QByteArray path = KVutil_toSlashPath(ui->lineEdit_plugin->text()).toUtf8();
    char message[KV_MSG_SIZE];
    // Only a result of 1 counts as loaded; the message is logged either way.
    const bool loaded = PluginHost::load(pluginHost.get(), path.constData(), rate, bits, message) == 1;
    showStatus(tr(message));
    updateEditorButtons(true);
    return loaded;
}

// Loads and opens the plug-in in the wanted format; false when the load fails.
bool VstHostWidget::loadAndOpen()
{
    float rate;
    int32_t bits;
    wantedFormat(&rate, &bits);
    if (!loadPlugin())
        return false;
    PluginHost::open(pluginHost.get(), rate, bits);
    return true;
}

// Reloads when forced or when the rate or bit depth differs from the host's current one. For
// example, a host set up for 44100 and 16 is reloaded for a layer that wants 48000 and 24. Without
// a multisample only force causes a reload.
void VstHostWidget::initializePlugin(bool force)
{
    bool reopen = force;
    if (hasMultisample()) {
        float rate;
        int32_t bits;
        wantedFormat(&rate, &bits);
        reopen = force || rate != pluginHost->initRate || bits != pluginHost->initBits;
    }
    if (reopen) {
        unloadPlugin();
        loadAndOpen();
    }
    // Also covers a failed load, since its result is not checked above.
    if (isPluginLoaded() && !isRendering())
        startRendering();
}

void VstHostWidget::unloadPlugin()
{
    // Makes repeated calls harmless and keeps the log free of empty unload messages.
    if (!isPluginLoaded())
        return;
    stopRendering();
    // The editor must close while the plug-in is still loaded, so that it can receive its close
    // call.
    closePluginEditor();
    char message[KV_MSG_SIZE];
    PluginHost::unload(pluginHost.get(), message);
    showStatus(tr(message));
    updateEditorButtons(false);
}

// ---------------------------------------------------------------------------
// The render loop

void VstHostWidget::startRendering()
{
    // Does nothing for a layer that records from another device, so callers need not check.
    // Otherwise any running loop is stopped first, and a plug-in not yet loaded is loaded on
    // demand.
    if (!recordsFromPlugin())
        return;
    stopRendering();
    if (!isPluginLoaded() && !loadAndOpen())
        return;
    PluginHost::startRendering(pluginHost.get());
}

void VstHostWidget::stopRendering()
{
    PluginHost::stopRendering(pluginHost.get());
    AudioStreams::stopMonitor();
}

// ---------------------------------------------------------------------------
// Model notifications

void VstHostWidget::onCurrentMultisampleChanged(int)
{
    if (recordsFromPlugin())
        initializePlugin(false);
    else
        stopRendering();
}

void VstHostWidget::onAudioOutDeviceChanged(const std::string& name)
{
    // Any real output restarts the rendering; startRendering itself checks whether the layer uses
    // the plug-in.
    if (name != KV_NO_AUDIO_OUT)
        startRendering();
    else
        stopRendering();
}

void VstHostWidget::onSendMidi(const unsigned char* bytes, size_t length, int)
{
    // Notes reach the plug-in only on a layer that both plays into it and
    // records from it, and only while it renders; nothing is queued.
    if (!hasMultisample() || stringParameter(KVparam::msl_AudioInDevice) != KV_VST_PLUGIN ||
        stringParameter(KVparam::msl_MIDIoutDevice) != KV_VST_PLUGIN || !isRendering())
        return;
    PluginHost::sendMidi(pluginHost.get(), bytes, length);
}

void VstHostWidget::onStringParameterChanged(const std::string& name, std::string, std::string newValue)
{
    if (KVparam_is(name, KVparam::msl_AudioInDevice)) {
        // The decision uses the notified value, but startRendering later checks the device in the
        // model, which must therefore already hold it.
        if (newValue == KV_VST_PLUGIN)
            initializePlugin(false);
        else
            stopRendering();
    } else if (KVparam_is(name, KVparam::msl_AudioInFormat)) {
        // The new format is read from the model by wantedFormat, not from newValue.
        if (hasMultisample() && recordsFromPlugin())
            initializePlugin(false);
    }
}

// ---------------------------------------------------------------------------
// Buttons

void VstHostWidget::on_pushButton_browse_clicked()
{
    // The dialog opens in the folder of the current path. Cancelling gives an empty name and
    // leaves the path as it was; a chosen file is not loaded until the plug-in is next
    // initialized.
    const QString folder = QFileInfo(KVutil_toSlashPath(ui->lineEdit_plugin->text())).absolutePath();
    const QString file = QFileDialog::getOpenFileName(nullptr, tr("Select Plugin"), folder);
    if (!file.isEmpty())
        ui->lineEdit_plugin->setText(file);
}

void VstHostWidget::on_pushButton_initialize_clicked()
{
    ui->plainTextEdit->clear();
    setControlsEnabled(false);
    // Forced, so a changed path takes effect even when the format is the same.
    initializePlugin(true);
    setControlsEnabled(true);
}

void VstHostWidget::on_pushButton_finalize_clicked()
{
    setControlsEnabled(false);
    unloadPlugin();
    setControlsEnabled(true);
}

void VstHostWidget::on_pushButton_openEditor_clicked()
{
    openPluginEditor(false);
}

void VstHostWidget::on_pushButton_closeEditor_clicked()
{
    // This button opens the editor too, but without dividing its size by the display's pixel
    // ratio.
    openPluginEditor(true);
}

void VstHostWidget::on_pushButton_start_clicked()
{
    startRendering();
}

void VstHostWidget::on_pushButton_stop_clicked()
{
    stopRendering();
}

// ---------------------------------------------------------------------------
// The editor

QString VstHostWidget::editorUnavailableReason() const
{
    // An empty result means no obstacle is known, which includes the case of no loaded plug-in.
    // Callers that need the plug-in must test for it separately, as openPluginEditor does.
    if (!isPluginLoaded())
        return QString();
    if (!(pluginHost->effect->flags & effFlagsHasEditor))
        return tr("This plug-in has no editor.");
    // Linux plug-ins draw into an X11 window; other platforms (offscreen,
    // Wayland) have none to give them.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return tr("The plug-in editor needs an X11 display.");
    return QString();
}

void VstHostWidget::updateEditorButtons(bool announce)
{
    const QString reason = editorUnavailableReason();
    // The Initialize button's state tells whether the window is locked. A load started from that
    // button therefore leaves the editor buttons disabled until the controls are released.
    const bool enabled = reason.isEmpty() && ui->pushButton_initialize->isEnabled();
    for (QPushButton* button : {ui->pushButton_openEditor, ui->pushButton_closeEditor}) {
        button->setEnabled(enabled);
        button->setToolTip(reason);
    }
    if (announce)
        showStatus(reason);
}

// The window's own controls only: the editor window is a child window of this
// one and must stay usable while the host window is locked.
void VstHostWidget::setControlsEnabled(bool enabled)
{
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!child->isWindow())
            child->setEnabled(enabled);
    // Must follow the loop, which may just have enabled editor buttons that have to stay off.
    updateEditorButtons(false);
}

void VstHostWidget::openPluginEditor(bool large)
{
    if (editorWindow && editorWindow->isVisible())
        return;
    if (!isPluginLoaded()) {
        showStatus(tr("Please load plug-in first!"));
        return;
    }
    // Silent, because the reason was logged at loading and is shown as the buttons' tooltip.
    if (!editorUnavailableReason().isEmpty())
        return;
    if (editorWindow) // created before, but the plug-in gave no rectangle
        onPluginDialogClosed();

    editorWindow = new PluginEditorWindow(this);
    // A native child created inside the editor window, so its X11 window is
    // never re-created by a later reparenting while the plug-in draws into it.
    editorContainer = new QWidget(editorWindow);
    editorContainer->setAttribute(Qt::WA_NativeWindow);
    // winId forces the native window into existence; its handle is what the plug-in receives as
    // parent.
    const WId handle = editorContainer->winId();
    PluginHost::dispatch(pluginHost.get(), effEditOpen, 0, 0, reinterpret_cast<void*>(handle), 0.0f);

    ERect* rect = nullptr;
    PluginHost::dispatch(pluginHost.get(), effEditGetRect, 0, 0, &rect, 0.0f);
    // The window stays hidden but is kept. The next opening or closePluginEditor cleans it up and
    // sends the matching close call.
    if (!rect)
        return;
    int width = rect->right - rect->left;
    int height = rect->bottom - rect->top;
    // Each side is at least 100, so a 60 by 400 editor gets a 100 by 400 window.
    if (width <= 99)
        width = 100;
    if (height <= 99)
        height = 100;
    // Qt sizes are logical pixels while the plug-in reports its own. At a ratio of 2, an 800 by
    // 600 editor becomes 400 by 300, which covers 800 by 600 device pixels; the large form stays
    // at 800 by 600 logical ones.
    if (!large) {
        const qreal ratio = qApp->devicePixelRatio();
        width = static_cast<int>(width / ratio);
        height = static_cast<int>(height / ratio);
    }
    connect(editorWindow, &PluginEditorWindow::closed, this, &VstHostWidget::onPluginDialogClosed);
    editorContainer->setGeometry(0, 0, width, height);
    // A geometry never stored has width 0 and is ignored. Only the position is reused, since the
    // size always comes from the plug-in.
    if (editorGeometry.width() > 0)
        editorWindow->setGeometry(editorGeometry.x(), editorGeometry.y(), width, height);
    editorWindow->setFixedSize(width, height);
    editorWindow->show();
    setControlsEnabled(false);
    idleTimer.start(kIdleMilliseconds);
}

void VstHostWidget::closePluginEditor()
{
    idleTimer.stop();
    if (!editorWindow)
        return;
    editorGeometry = editorWindow->geometry();
    // Closing a visible window emits closed, whose slot cleans up and clears editorWindow; the
    // check below then finds nothing left to do.
    editorWindow->close();
    // A window that never showed (no rectangle) may not see a close event.
    if (editorWindow)
        onPluginDialogClosed();
}

void VstHostWidget::onIdleTimeout()
{
    if (isPluginLoaded())
        PluginHost::dispatch(pluginHost.get(), effEditIdle, 0, 0, nullptr, 0.0f);
}

void VstHostWidget::onPluginDialogClosed()
{
    // The plug-in is told first, while the window it draws into still exists.
    if (isPluginLoaded())
        PluginHost::dispatch(pluginHost.get(), effEditClose, 0, 0, nullptr, 0.0f);
    if (editorWindow) {
        editorGeometry = editorWindow->geometry();
        // Keeps any further signal of the old window from reaching this slot again.
        editorWindow->disconnect(this);
        // This can run inside the window's own close event, so deleting it at once would destroy
        // an object still in use.
        editorWindow->deleteLater();
        editorWindow = nullptr;
        editorContainer = nullptr;
    }
    idleTimer.stop();
    setControlsEnabled(true);
}

// ---------------------------------------------------------------------------
// Settings

void VstHostWidget::loadSettings()
{
    QSettings settings(KVgui_windowStateFile(), QSettings::IniFormat);
    restoreGeometry(settings.value("VstHostWidget/Geometry").toByteArray());
    editorGeometry = settings.value("VstHostWidget/PluginEditorGeometry", QRect()).toRect();
    // Shown as stored: paths on this platform are shown with '/'.
    ui->lineEdit_plugin->setText(KVutil_toSlashPath(settings.value("VstHostWidget/PluginPath").toString()));
}

void VstHostWidget::saveSettings()
{
    QSettings settings(KVgui_windowStateFile(), QSettings::IniFormat);
    settings.setValue("VstHostWidget/Geometry", saveGeometry());
    settings.setValue("VstHostWidget/PluginEditorGeometry", editorGeometry);
    settings.setValue("VstHostWidget/PluginPath", KVutil_toSlashPath(ui->lineEdit_plugin->text()));
    // Writes the file now rather than at some later point.
    settings.sync();
}
