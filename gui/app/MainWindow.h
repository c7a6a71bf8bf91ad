// The application's one main window: owner of the model facade, the audio and
// MIDI bridges, the central area, the plug-in host and MIDI monitor windows
// and the seven docks with their panels. It keeps its state in
// "Kestrelvane.ini" and sees every key press of the program through its
// application-wide event filter.
#pragma once

#include "AudioManager.h"
#include "KestrelvaneModel.h"
#include "KestrelvaneModelListener.h"
#include "KeyboardWidget.h"
#include "MainWindowDialogs.h"
#include "MidiManager.h"
#include "UpdateServiceLoader.h"

#include <QMainWindow>
#include <QMap>
#include <QPointer>

#include <memory>

namespace Ui {
class MainWindow;
}

class CentralWidget;
class CentralWidgetHolder;
class DockWidget;
class ExportCommand;
class InfoSettingsWidget;
class InputOutputWidget;
class MidiMonitorWidget;
class MultisampleWidget;
class PeakLevelWidget;
class ProjectsWidget;
class QJsonObject;
class QMenu;
class SamplesWidget;
class VstHostWidget;
class WaveformView;
struct KVprj;

class MainWindow : public QMainWindow, public KestrelvaneModelListener, public KestrelvaneModifiedListener {
    Q_OBJECT
    friend class MainWindowTester;

public:
    explicit MainWindow(const QString& version, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Applies "Kestrelvane.ini": window geometry and state, the header, the
    // keyed docks' geometry and floating state.
    void restoreWindowState();
    // Shows the window, then the floating docks held back until it is on
    // screen.
    void setVisible(bool visible) override;
    // Edit, Import/Export, Recording and the Instrument Copier entry are
    // usable exactly while a multisample is current.
    void updateMenuStates();
    // Every action the menu holds directly, then the menu itself.
    static void setMenuEnabled(bool enabled, QMenu* menu);
    void enableExportActions();

    KestrelvaneModel* modelFacade() { return &model; }
    CentralWidgetHolder* centralHolderWidget() const { return centralHolder; }
    // The keyed docks: "InputOutputDock", "KeyboardDock", "MultisampleDock",
    // "PeakLevelDock", "ProjectsDock", "SamplesDock".
    DockWidget* dock(const QString& key) const { return docks.value(key); }
    DockWidget* infoSettingsDock() const { return infoDock; }

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Reactions to the model; the window listens after every view.
    void onSelectionLevelChanged(int level) override;
    void onCurrentProjectChanged(int projectIndex) override;
    void onProjectRenamed() override;
    void onProjectModifiedChanged(int projectIndex, bool modified) override;
    void onProjectAdded(int projectIndex) override;
    void onProjectRemoved(int projectIndex) override;
    void onCurrentMultisampleChanged(int multisampleIndex) override;
    void onMultisampleAdded(int multisampleIndex) override;
    void onMultisampleRemoved(int multisampleIndex) override;
    void onKeySampleLoaded(const KVsample* sample) override;
    void onSampleFilesDropped(int key, const std::vector<std::string>& files) override;
    void onJobRunningChanged(bool running) override;
    // Shown until the next message replaces it.
    void onStatusMessage(const std::string& text) override;
    void onStatusStateChanged(const std::string& text) override;

    // Files dropped on a key: one file without Ctrl is imported at once, Ctrl
    // or several files open the import dialog with them filled in.
    void importDroppedFiles(int key, const QStringList& files);

    // Reads project files of one folder (record form) into the project array,
    // finds each project's key samples (relocating its data path with the
    // user's consent) and shows the last one loaded.
    void loadProjects(const QString& folder, const QStringList& fileNames);
    // Saves where the project lives; a project never saved asks where. True
    // when the project was saved; the save clears its modified mark.
    bool saveProject(const KVprj* project);
    bool saveProjectAsWithDialog(const KVprj* project);
    // Saves under a new name and folder; the key-sample files are copied to
    // the new name.
    bool saveProjectAs(const KVprj* project, const QString& name, const QString& folder);
    // Before a modified project is closed (removed, replaced by its file,
    // the program quits): Save / Discard / Cancel. True when it may go: it
    // was saved, its changes discarded, or it was not modified. False when
    // the program began to quit without questions while it was asked.
    bool confirmCloseProject(int projectIndex);
    // What a finished save, export, batch command or recording pass did, in
    // the status bar for a few seconds.
    void showDone(const QString& text);
    // The status text of a job that has ended (its title, the files it wrote
    // or the keys it did); empty for a job without a title.
    static QString jobDoneText(const KVjob& job, KVjobOutcome outcome);
    // The status text of a recording pass that recorded `keys` key samples
    // into `folders` (the data folders of the projects recorded).
    static QString recordingDoneText(int keys, const QStringList& folders);
    // A recording pass of the scope (RecordScope) ended after `keys` takes.
    void recordingPassFinished(int keys, int32_t scope);

    // Quits as Quit does, without a question, as when the system asks the
    // program to end (SIGTERM): a running job is cancelled and the window
    // closes at its end, the layout is saved, and each modified project keeps
    // its last saved file (with the key records Discard keeps). A question
    // of a close that is open ends and counts as unasked; a quit already
    // under way is joined, never started twice.
    void quitWithoutQuestions();

    // Where the one way out stands. Quit, the window's close and SIGTERM go
    // through it, and every question of a close reads it once answered.
    enum class QuitState {
        Idle,    // nothing under way, or the last close was refused
        Asking,  // a close asks, or waits for the job it cancelled
        Quitting // no more questions: the window closes
    };
    QuitState quitState() const { return quit; }

    // The dialogs the commands open; tests replace them.
    MainWindowDialogs dialogs = MainWindowDialogs::standard();

public slots:
    // File menu.
    void openProjectFromDialog();
    void saveSelectedProject();
    void saveSelectedProjectAs();
    void saveAllProjects();
    void openPresetManager();
    void openProjectWizard();
    void openInstrumentCopier();
    void loadStartupProjects();
    // Edit and Import/Export menus.
    void openNormalizeDialog();
    void openChangeGainDialog();
    void openAutoDialog();
    void openImportAudioFileDialog();
    void openImportSoundLibraryDialog();
    // Every export entry; the formats are told apart by the entry's text.
    void exportSelectedProject();
    // Recording menu.
    void openEstimationDialog();
    void recordSelectedMultisample();
    void recordSelectedProject();
    void recordAllProjects();
    void semiAutoRecordSelectedMultisample();
    void semiAutoRecordSelectedProject();
    void semiAutoRecordAllProjects();
    // Extras menu.
    void openMidiMonitor();
    void openVstHostConfig();
    void openPreferencesDialog();
    // Help menu.
    void openAboutDialog();
    void openPrivacyPolicy();
    void checkForUpdates();
    void openSupportWebsite();
    void openManual();
    void openPremiumInstruments();
    void openVersionHistory();
    void openKeyCommands();
    // A received update information changes nothing here.
    void onUpdateInfoReceived(const QJsonObject& info);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The user said No or Cancel to a question of a close: the window stays
    // and nothing stays armed, so the next close asks again.
    void refuseClose(QCloseEvent* event);
    void connectActions();
    DockWidget* createDock(const QString& title, const QString& key, Qt::DockWidgetArea area);
    void placeDock(DockWidget* dock, QWidget* panel, Qt::DockWidgetArea area);
    void createDocks();
    void shareLeftColumn();
    bool handleKeyPress(QKeyEvent* event);
    bool handleKeyRelease(QKeyEvent* event);
    void handleSpace(Qt::KeyboardModifiers modifiers);
    void record(bool semiAutomatic, const QString& title, int32_t scope);
    // The project a recording of that scope would meet a job on: the current
    // one, or for every project the one a job works on (-1 when none).
    int recordedBusyProject(int32_t scope) const;
    // The "Project in Use" box when a job works on that project (the current
    // one when none is given): true then.
    bool refusedWhileBusy(int projectIndex = -1);
    // Tells in the status bar what the job did once it ends.
    void followJob(KVjob* job);
    // Stores a folder (record form) as the project's data path; false with
    // the "too long" message when it does not fit the field.
    bool setDataPath(const KVprj* project, const QString& folder);
    // The program's name, then the current project's, "*" after it while
    // it has unsaved changes.
    void updateWindowTitle();
    // Called by every successful save.
    void projectSaved(const KVprj* project);

    std::unique_ptr<Ui::MainWindow> ui;
    QString version;
    bool textInputHasFocus = false;
    // Fits left to make once the window manager has drawn the frame (a
    // window larger than the screen can never fit: it is not chased for ever).
    int framedFitsLeft = 0;
    // Floating docks of the restored layout, shown once the window is: a
    // window manager keeps a transient above its window only if the window
    // was on screen when the transient came (openbox does not look again),
    // and a dock shown first stays behind the window at its first click.
    QList<DockWidget*> floatingAfterShow;
    // Set while the left column's docks share its height in fixed parts.
    bool columnFollowsWindow = false;
    QuitState quit = QuitState::Idle;
    // The job a close cancelled: the window closes at its end, and a close
    // asked for meanwhile joins that one.
    QPointer<KVjob> closeAfterJob;
    // The user answered Yes to cancel a running job and quit: the close that
    // follows its end does not ask whether to quit again.
    bool quitConfirmed = false;
    KestrelvaneModel model;
    // Lives as long as the window: the start-up check and "Check for Updates".
    UpdateServiceLoader updateService;
    AudioManager audioManager;
    MidiManager midiManager;
    CentralWidgetHolder* centralHolder = nullptr;
    // The waveform editor, shown by the holder while a key sample is selected.
    CentralWidget* centralWidget = nullptr;
    WaveformView* waveformView = nullptr;
    // Dock panels. A panel that is not built yet is an empty placeholder
    // widget; its issue replaces the type and the one line that creates it.
    ProjectsWidget* projectsWidget = nullptr;
    MultisampleWidget* multisampleWidget = nullptr;
    SamplesWidget* samplesWidget = nullptr;
    InfoSettingsWidget* infoSettingsWidget = nullptr;
    KeyboardWidget* keyboardWidget = nullptr;
    PeakLevelWidget* peakLevelWidget = nullptr;
    InputOutputWidget* inputOutputWidget = nullptr;
    MidiMonitorWidget* midiMonitor = nullptr;
    VstHostWidget* vstHost = nullptr;
    bool vstHostShown = false;
    // Keyed docks in key order; the Info and Settings dock has no key.
    QMap<QString, DockWidget*> docks;
    DockWidget* infoDock = nullptr;
    // The export menu's command; it keeps the last export folder and the
    // proposed export settings.
    ExportCommand* exportCommand = nullptr;
    QString lastOpenFolder;
    // The status bar's line on a state that has not ended (empty: none).
    QString statusState;
    // Ctrl+L acts once per physical press: an application-wide filter sees an
    // unconsumed press once for every receiver it passes.
    bool loopOutPressHandled = false;
};
