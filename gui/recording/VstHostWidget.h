// The plug-in host window: picks, loads and unloads a VST 2 instrument, opens
// its editor, keeps its render loop in step with the current multisample and
// forwards the model's MIDI to it. The plug-in itself lives in the engine's
// KVpluginhost, which the engine owns; this class holds a handle to it and
// drives it from the GUI thread.
#pragma once

#include "KestrelvaneModelListener.h"
#include "MacWindowCloseListener.h"
#include "PluginHost.h"
#include "kv_param_ids.h"

#include <QDialog>
#include <QRect>
#include <QTimer>

#include <memory>
#include <string>

namespace Ui {
class VstHostWidget;
}
class KestrelvaneModel;
class PluginEditorWindow;

class VstHostWidget : public QDialog, public KestrelvaneModelListener, public MacWindowCloseListener {
    Q_OBJECT
public:
    explicit VstHostWidget(KestrelvaneModel* model, QWidget* parent = nullptr);
    ~VstHostWidget() override;

    // Loads the library named in the path field; false with the reason shown.
    bool loadPlugin();
    // Reloads and opens the plug-in when the wanted format changed or force is
    // set, then makes sure the render loop runs.
    void initializePlugin(bool force);
    void unloadPlugin();
    // Starts the render loop when the current multisample records from the
    // plug-in; stopRendering waits until it has ended.
    void startRendering();
    void stopRendering();
    void openPluginEditor(bool large);
    void closePluginEditor();

    bool isPluginLoaded() const { return PluginHost::isLoaded(pluginHost.get()); }
    bool isRendering() const { return pluginHost->rendering; }
    PluginEditorWindow* editor() const { return editorWindow; }
    bool isEditorIdling() const { return idleTimer.isActive(); }

    void onCurrentMultisampleChanged(int multisampleIndex) override;
    void onAudioOutDeviceChanged(const std::string& name) override;
    void onSendMidi(const unsigned char* bytes, size_t length, int reserved) override;
    void onStringParameterChanged(const std::string& name, std::string oldValue, std::string newValue) override;

private slots:
    void onIdleTimeout();
    void onPluginDialogClosed();
    void on_pushButton_browse_clicked();
    void on_pushButton_initialize_clicked();
    void on_pushButton_finalize_clicked();
    void on_pushButton_openEditor_clicked();
    void on_pushButton_closeEditor_clicked();
    void on_pushButton_start_clicked();
    void on_pushButton_stop_clicked();

private:
    // What the current multisample says, through the model's named parameters.
    std::string stringParameter(KVparam param) const;
    bool hasMultisample() const;
    bool recordsFromPlugin() const;
    // The rate and bits the plug-in is opened with (44100 and 16 without a
    // multisample).
    void wantedFormat(float* rate, int32_t* bits) const;
    bool loadAndOpen();
    void showStatus(const QString& text);
    // Why the editor cannot open here, or empty when it can.
    QString editorUnavailableReason() const;
    void updateEditorButtons(bool announce);
    void setControlsEnabled(bool enabled);
    void loadSettings();
    void saveSettings();

    Ui::VstHostWidget* ui;
    QRect editorGeometry;
    QTimer idleTimer;
    PluginEditorWindow* editorWindow = nullptr;
    QWidget* editorContainer = nullptr;
    KestrelvaneModel* model;
    std::shared_ptr<KVpluginhost> pluginHost;
};
