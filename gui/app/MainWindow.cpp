#include "MainWindow.h"

#include "ui_MainWindow.h"

#include "AudioStreams.h"
#include "BusyRefusals.h"
#include "CentralWidget.h"
#include "CentralWidgetHolder.h"
#include "DockWidget.h"
#include "ExportCommand.h"
#include "InfoSettingsWidget.h"
#include "InputOutputWidget.h"
#include "KeyboardView.h"
#include "KestrelvaneStyle.h"
#include "MidiMonitorWidget.h"
#include "MultisampleWidget.h"
#include "PeakLevelWidget.h"
#include "ProjectsWidget.h"
#include "Prompt.h"
#include "RecordDialog.h"
#include "SamplesWidget.h"
#include "VstHostWidget.h"
#include "WaveformView.h"
#include "WindowStateFile.h"
#include "kv_audio.h"
#include "kv_job.h"
#include "kv_keysample.h"
#include "kv_midi.h"
#include "kv_prefs.h"
#include "kv_util.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>

#include <utility>

MainWindow::MainWindow(const QString& version, QWidget* parent)
    : QMainWindow(parent),
      ui(new Ui::MainWindow),
      version(version),
      updateService(version, this),
      audioManager(&model),
      midiManager(&model)
{
    skip = false;
    ui->setupUi(this);
    setStyleSheet(QString::fromLatin1(KestrelvaneStyle::checkedButtonStyleSheet));
    enableExportActions();
    exportCommand = new ExportCommand(&model, this);
    connectActions();

    // Central area: the waveform editor registers, then its view, before the
    // panels, so it hears of a newly loaded key first.
    centralWidget = new CentralWidget(&model);
    centralHolder = new CentralWidgetHolder(centralWidget, this);
    setCentralWidget(centralHolder);
    waveformView = centralWidget->waveformView();
    waveformView->setModel(&model);

    vstHost = new VstHostWidget(&model, this);
    vstHost->hide();
    midiMonitor = new MidiMonitorWidget(this);

    createDocks();

    connect(keyboardWidget->keyboardView(), &KeyboardView::keySelected, samplesWidget,
            &SamplesWidget::onKeySelected);
    connect(infoSettingsWidget, &InfoSettingsWidget::loopOutRecalculated, waveformView, &WaveformView::updateMarkers);
    connect(infoSettingsWidget, &InfoSettingsWidget::loopSettingChanged, centralWidget,
            &CentralWidget::onLoopSettingChanged);

    restoreWindowState();
    // A state's line comes back once an event's line (or a menu's tip) is gone.
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
        if (message.isEmpty() && !statusState.isEmpty())
            statusBar()->showMessage(statusState);
    });
    inputOutputWidget->initDeviceLists();
    connect(&audioManager, &AudioManager::inputLevelsChanged, peakLevelWidget, &PeakLevelWidget::onInputLevels);
    connect(peakLevelWidget, &PeakLevelWidget::shownChanged, &audioManager, &AudioManager::setLevelsShown);
    audioManager.setLevelsShown(peakLevelWidget->isVisible());

    // Last listener: the window reacts to every notification after all views.
    model.addListener(this);
    model.addModifiedListener(this);
    projectsWidget->mayCloseProject = [this](int projectIndex) { return confirmCloseProject(projectIndex); };
    updateWindowTitle();

    ui->action_importSingleSampleSoundlibrary->setVisible(false);
    ui->action_autoNoteLoopForAll->setVisible(true);
    delete ui->menu_view;
    ui->menu_view = nullptr;

    updateMenuStates();

    dialogs.checkForUpdates = [this] { updateService.checkNow(); };
    updateService.onDialogCreated = [this](QDialog* dialog) {
        connect(dialog, SIGNAL(updateInfoReceived(QJsonObject)), this, SLOT(onUpdateInfoReceived(QJsonObject)));
    };
    updateService.checkAtStartup();
}

MainWindow::~MainWindow()
{
    // Nothing may reach the window while it is torn down: no more filtered
    // events, no audio callback, no MIDI input thread calling the bridges or
    // the monitor.
    qApp->removeEventFilter(this);
    model.removeModifiedListener(this);
    // The engine's threads end before any view goes: the server's recovery
    // would otherwise start the plug-in's rendering again on the host the
    // plug-in window shows and unloads.
    AudioStreams::stopEngineThreads();
    char message[512];
    AudioStreams::closeStreams(message);
    MidiManager::closeInputPort(message, sizeof message);

    // The views leave the model when they go, so they go before the model (a
    // member) does; the base class would delete them only after it.
    model.removeListener(this);
    delete takeCentralWidget();
    centralHolder = nullptr;
    qDeleteAll(findChildren<DockWidget*>(QString(), Qt::FindDirectChildrenOnly));
    docks.clear();
    infoDock = nullptr;
    delete vstHost;
    vstHost = nullptr;
    delete midiMonitor;
    midiMonitor = nullptr;
    // A window made after this one starts with questions.
    Prompt::setNobodyAnswers(false);
}

// ---------------------------------------------------------------------------
// Docks

DockWidget* MainWindow::createDock(const QString& title, const QString& key, Qt::DockWidgetArea area)
{
    auto* dock = new DockWidget(title, this);
    // The saved layout finds each dock by this name.
    dock->setObjectName(key.isEmpty() ? QStringLiteral("InfoSettingsDock") : key);
    if (key.isEmpty()) {
        // The Info and Settings dock listens before its panel does.
        infoDock = dock;
        dock->setModel(&model);
    } else {
        docks.insert(key, dock);
    }
    dock->setAllowedAreas(area);
    return dock;
}

void MainWindow::placeDock(DockWidget* dock, QWidget* panel, Qt::DockWidgetArea area)
{
    dock->setWidget(panel);
    addDockWidget(area, dock);
}

void MainWindow::createDocks()
{
    // The left column reaches down to the status bar, so its lists keep their
    // height in a short window; the keyboard spans the rest.
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    // Each panel is created with the model and the dock as parent and
    // registers as model listener there, so this order is the listeners' order.
    DockWidget* dock = createDock(tr("Input/Output"), QStringLiteral("InputOutputDock"), Qt::LeftDockWidgetArea);
    inputOutputWidget = new InputOutputWidget(&model, dock);
    placeDock(dock, inputOutputWidget, Qt::LeftDockWidgetArea);

    dock = createDock(tr("Projects"), QStringLiteral("ProjectsDock"), Qt::LeftDockWidgetArea);
    projectsWidget = new ProjectsWidget(&model, dock);
    placeDock(dock, projectsWidget, Qt::LeftDockWidgetArea);

    dock = createDock(tr("Multi-Samples"), QStringLiteral("MultisampleDock"), Qt::LeftDockWidgetArea);
    multisampleWidget = new MultisampleWidget(&model, dock);
    placeDock(dock, multisampleWidget, Qt::LeftDockWidgetArea);

    dock = createDock(tr("Samples"), QStringLiteral("SamplesDock"), Qt::LeftDockWidgetArea);
    samplesWidget = new SamplesWidget(&model, dock);
    placeDock(dock, samplesWidget, Qt::LeftDockWidgetArea);

    dock = createDock(tr("Peak Meter"), QStringLiteral("PeakLevelDock"), Qt::RightDockWidgetArea);
    dock->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    peakLevelWidget = new PeakLevelWidget(&model, dock);
    placeDock(dock, peakLevelWidget, Qt::RightDockWidgetArea);

    dock = createDock(tr("Info and Settings"), QString(), Qt::RightDockWidgetArea);
    infoSettingsWidget = new InfoSettingsWidget(&model, dock);
    placeDock(dock, infoSettingsWidget, Qt::RightDockWidgetArea);

    dock = createDock(tr("Keyboard"), QStringLiteral("KeyboardDock"), Qt::BottomDockWidgetArea);
    keyboardWidget = new KeyboardWidget(&model, dock);
    placeDock(dock, keyboardWidget, Qt::BottomDockWidgetArea);
    shareLeftColumn();
}

void MainWindow::shareLeftColumn()
{
    // The key list holds up to 128 rows, the other two lists a few: it gets
    // most of the column's height; the device tabs need no more than their
    // smallest height.
    resizeDocks({docks.value(QStringLiteral("InputOutputDock")), docks.value(QStringLiteral("ProjectsDock")),
                 docks.value(QStringLiteral("MultisampleDock")), docks.value(QStringLiteral("SamplesDock"))},
                {1, 1, 1, 3}, Qt::Vertical);
}

// ---------------------------------------------------------------------------
// Window state

namespace {

// The first size: every panel at ease, shrunk to what the screen has room for.
const QSize kFirstWindowSize(1280, 834);
// The saved dock layout's version. Layouts of version 0 were saved while the
// docks had no names and hold none of them: the first-start layout stands.
constexpr int kDockLayoutVersion = 1;
// A frame the window manager has not drawn yet is counted as a common title
// bar and bottom border; the side borders are left to the refit with the
// drawn frame, so that a window as wide as the screen keeps its width where
// no window manager draws one.
const QMargins kFrameAllowance(0, 30, 0, 4);

// The window's frame as the window manager drew it; before, the allowance
// or none. A frameless window (a floating dock, which draws its own title
// bar) never gets one: an allowance would move it down at every start.
QMargins windowFrame(const QWidget* window, bool allowForFrame)
{
    if (window->windowFlags() & Qt::FramelessWindowHint)
        return QMargins();
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    const QMargins drawn(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                         frame.bottom() - inner.bottom());
    return drawn.isNull() ? (allowForFrame ? kFrameAllowance : QMargins()) : drawn;
}

// The available area of the screen that holds most of the window (the
// primary one when none does, as for a state saved with another screen).
QRect availableAreaFor(const QWidget* window)
{
    QScreen* screen = QGuiApplication::screenAt(window->frameGeometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// Shrinks a window and moves it so that its frame lies inside the screen's
// available area; centred there when `centre` is set. A maximised or
// full-screen window is the window manager's to place. A frame not drawn
// yet counts as the allowance when `allowForFrame` is set.
void fitIntoScreen(QWidget* window, bool centre, bool allowForFrame = true)
{
    if (window->isMaximized() || window->isFullScreen())
        return;
    const QRect available = availableAreaFor(window);
    if (available.isEmpty())
        return;
    const QMargins frame = windowFrame(window, allowForFrame);
    const QSize frameSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    window->resize(window->size().boundedTo(available.size() - frameSize));
    // A window whose smallest size is larger than the screen keeps its
    // top-left corner, title bar and menu on the screen.
    QRect outer(window->pos(), window->size() + frameSize);
    if (centre)
        outer.moveCenter(available.center());
    if (outer.right() > available.right())
        outer.moveRight(available.right());
    if (outer.bottom() > available.bottom())
        outer.moveBottom(available.bottom());
    if (outer.left() < available.left())
        outer.moveLeft(available.left());
    if (outer.top() < available.top())
        outer.moveTop(available.top());
    // The client area: before the frame is drawn, a move would place the
    // window's inside where its frame should go.
    window->setGeometry(outer.marginsRemoved(frame));
}

}  // namespace

void MainWindow::restoreWindowState()
{
    // Before the window is shown, a floating dock the layout brings back
    // would be mapped and unmapped by each step below (the layout, its
    // floating, its geometry): under a busy window manager one of those
    // quick requests overtakes another and the dock stays unmapped for good.
    // Nothing of the docks reaches the screen until the window shows them.
    const bool beforeShow = !isVisible();
    if (beforeShow)
        for (DockWidget* dock : docks)
            dock->setAttribute(Qt::WA_DontShowOnScreen, true);
    QSettings ini(KVgui_windowStateFile(), QSettings::IniFormat);
    // A missing or damaged geometry gives the first size, centred; a restored
    // one may come from a larger screen: both are fitted to this one.
    const bool restored = restoreGeometry(ini.value(QStringLiteral("MainWindow/Geometry")).toByteArray());
    if (!restored)
        resize(kFirstWindowSize);
    const bool docksRestored =
        restoreState(ini.value(QStringLiteral("MainWindow/State")).toByteArray(), kDockLayoutVersion);
    if (centralHolder)
        centralHolder->setHeaderVisible(ini.value(QStringLiteral("MainWindow/ShowHeader"), true).toBool());
    for (auto it = docks.constBegin(); it != docks.constEnd(); ++it) {
        it.value()->restoreGeometry(ini.value(it.key() + QStringLiteral("/Geometry")).toByteArray());
        it.value()->setFloating(ini.value(it.key() + QStringLiteral("/IsFloating"), false).toBool());
    }
    // Nothing in the window hides a dock, so a hidden one has no way back: a
    // layout saved with one (closed by the window manager before it could
    // come back, or by the end of a session) shows it again. A floating one
    // waits for the window to be shown first.
    floatingAfterShow.clear();
    for (DockWidget* dock : findChildren<DockWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (dock->isFloating() && !isVisible()) {
            dock->hide();
            floatingAfterShow << dock;
        } else if (dock->isHidden()) {
            dock->show();
        }
    }
    if (beforeShow)
        for (DockWidget* dock : docks)
            dock->setAttribute(Qt::WA_DontShowOnScreen, false);
    // A restored window had its size on a screen with its real frame: the
    // allowance would shrink it at every start. The drawn frame refits it.
    fitIntoScreen(this, !restored, !restored);
    // Without a stored layout the column is shared in whatever height the
    // window gets, until the user moves a separator.
    columnFollowsWindow = !docksRestored;
    for (DockWidget* dock : docks)
        if (dock->isFloating())
            fitIntoScreen(dock, false);
    // The frame's real size is known only once the window manager drew it.
    framedFitsLeft = isVisible() ? 0 : 8;
    if (inputOutputWidget)
        inputOutputWidget->loadSettings();
}

void MainWindow::quitWithoutQuestions()
{
    const QuitState was = std::exchange(quit, QuitState::Quitting);
    // Before anything ends: a view that closes under the quit asks nothing.
    Prompt::setNobodyAnswers(true);
    if (was == QuitState::Quitting)
        return;
    // Nobody is there to answer: every open dialog ends as its Cancel would.
    // A question of the close under way then returns, and that close reads
    // the state and goes on without asking; one waiting for the job it
    // cancelled goes on at the job's end.
    Prompt::endModalDialogs();
    if (was == QuitState::Idle)
        close();
}

void MainWindow::setVisible(bool visible)
{
    // A window shown again after its close ended starts afresh.
    if (visible && !isVisible() && quit == QuitState::Quitting && !closeAfterJob) {
        quit = QuitState::Idle;
        quitConfirmed = false;
        Prompt::setNobodyAnswers(false);
    }
    QMainWindow::setVisible(visible);
    if (!visible)
        return;
    // The window's own map request has gone out: each dock's comes after it.
    for (DockWidget* dock : std::exchange(floatingAfterShow, {}))
        if (dock->isFloating())
            dock->show();
}

void MainWindow::refuseClose(QCloseEvent* event)
{
    event->ignore();
    quit = QuitState::Idle;
    quitConfirmed = false;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The close is recorded before anything is asked. A quit without
    // questions that is under way stays so, and reaches here again once the
    // job it waits for has ended.
    if (quit == QuitState::Idle)
        quit = QuitState::Asking;
    // A job's work would be lost half-done: the user is asked to cancel it,
    // and the window closes once it has ended.
    if (KVjob* job = model.runningJob()) {
        event->ignore();
        // A close already waits for the end of the job it cancelled.
        if (closeAfterJob)
            return;
        if (quit != QuitState::Quitting
            && Prompt::question(this, tr("Quit"),
                                tr("An operation is still running. Do you want to cancel it and quit?"),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
                   != QMessageBox::Yes
            && quit != QuitState::Quitting) {
            refuseClose(event);
            return;
        }
        quitConfirmed = true;
        // The answer acts only on work still running; a job that ended
        // while the question was open lets the close go on now.
        if (model.runningJob() == job) {
            closeAfterJob = job;
            connect(job, &KVjob::finished, this, [this] { closeAfterJob = nullptr; close(); },
                    Qt::QueuedConnection);
            job->cancel();
            return;
        }
        event->accept();
    }
    QSettings ini(KVgui_windowStateFile(), QSettings::IniFormat);
    if (quit != QuitState::Quitting) {
        if (model.anyProjectModified()) {
            // Unsaved projects replace the plain question: each is asked about.
            for (int i = 0; i < model.projectCount() && quit != QuitState::Quitting; ++i) {
                if (!confirmCloseProject(i) && quit != QuitState::Quitting) {
                    refuseClose(event);
                    return;
                }
            }
        } else if (!quitConfirmed && ini.value(QStringLiteral("Misc/ShowWarningOnQuit"), true).toBool()
                   && Prompt::question(this, tr("Quit"), tr("Do you really want to quit?"),
                                       QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
                          != QMessageBox::Yes
                   && quit != QuitState::Quitting) {
            refuseClose(event);
            return;
        }
    }
    if (quit == QuitState::Quitting) {
        // As Discard: nobody is there to choose Save.
        for (int i = 0; i < model.projectCount(); ++i) {
            const KVresult kept = model.isProjectModified(i) ? model.keepWrittenKeyRecords(i) : KVresult();
            if (kept.failed)
                qWarning("%s", kept.message.c_str());
        }
    }
    // From here the window closes: a further close or SIGTERM joins this one.
    quit = QuitState::Quitting;
    ini.setValue(QStringLiteral("MainWindow/Geometry"), saveGeometry());
    ini.setValue(QStringLiteral("MainWindow/State"), saveState(kDockLayoutVersion));
    if (centralHolder)
        ini.setValue(QStringLiteral("MainWindow/ShowHeader"), centralHolder->isHeaderVisible());
    for (auto it = docks.constBegin(); it != docks.constEnd(); ++it) {
        ini.setValue(it.key() + QStringLiteral("/Geometry"), it.value()->saveGeometry());
        ini.setValue(it.key() + QStringLiteral("/IsFloating"), it.value()->isFloating());
    }
    KVgui_saveSettings(this, &ini);
    inputOutputWidget->saveSettings();
    QMainWindow::closeEvent(event);
    if (vstHost) {
        vstHost->closePluginEditor();
        vstHost->close();
    }
}

// ---------------------------------------------------------------------------
// Menus

void MainWindow::updateMenuStates()
{
    // While a job runs, nothing that would start another one on the same data.
    const bool enabled = model.currentMultisample() != nullptr && !model.isJobRunning();
    ui->action_openInstrumentCopier->setEnabled(enabled);
    setMenuEnabled(enabled, ui->menu_edit);
    setMenuEnabled(enabled, ui->menu_importExport);
    setMenuEnabled(enabled, ui->menu_recording);
    // The export entries too, so no shortcut or second trigger reaches them.
    for (QAction* action : ui->menuExport_selected_Project_as->actions())
        if (!action->isSeparator())
            action->setEnabled(!model.isJobRunning());
    // Save As names the project anew: not while a job writes into it.
    ui->action_saveSelectedProjectAs->setEnabled(!model.isProjectBusy(model.currentProjectIndex()));
}

void MainWindow::setMenuEnabled(bool enabled, QMenu* menu)
{
    for (QAction* action : menu->actions())
        action->setEnabled(enabled);
    menu->setEnabled(enabled);
}

void MainWindow::enableExportActions()
{
    for (QAction* action : ui->menuExport_selected_Project_as->actions())
        if (!action->isSeparator())
            action->setEnabled(true);
}

void MainWindow::connectActions()
{
    const struct {
        QAction* action;
        void (MainWindow::*command)();
    } commands[] = {
        {ui->action_openProject, &MainWindow::openProjectFromDialog},
        {ui->action_saveSelectedProject, &MainWindow::saveSelectedProject},
        {ui->action_saveSelectedProjectAs, &MainWindow::saveSelectedProjectAs},
        {ui->action_saveAllProjects, &MainWindow::saveAllProjects},
        {ui->action_openPresetManager, &MainWindow::openPresetManager},
        {ui->action_openProjectWizard, &MainWindow::openProjectWizard},
        {ui->action_openInstrumentCopier, &MainWindow::openInstrumentCopier},
        {ui->action_normalize, &MainWindow::openNormalizeDialog},
        {ui->action_changeGain, &MainWindow::openChangeGainDialog},
        {ui->action_autoNoteLoopForAll, &MainWindow::openAutoDialog},
        {ui->action_importAudioFiles, &MainWindow::openImportAudioFileDialog},
        {ui->action_importSingleSampleSoundlibrary, &MainWindow::openImportSoundLibraryDialog},
        {ui->action_openEstimationDialog, &MainWindow::openEstimationDialog},
        {ui->action_recordSelectedMultisample, &MainWindow::recordSelectedMultisample},
        {ui->action_recordSelectedProject, &MainWindow::recordSelectedProject},
        {ui->action_recordAllProjects, &MainWindow::recordAllProjects},
        {ui->action_semiAutomaticRecordSelectedMultisample, &MainWindow::semiAutoRecordSelectedMultisample},
        {ui->action_semiAutomaticRecordSelectedProject, &MainWindow::semiAutoRecordSelectedProject},
        {ui->action_semiAutomaticRecordAllProjects, &MainWindow::semiAutoRecordAllProjects},
        {ui->action_openMidiMonitor, &MainWindow::openMidiMonitor},
        {ui->action_openVstHost, &MainWindow::openVstHostConfig},
        {ui->action_openPreferencesDialog, &MainWindow::openPreferencesDialog},
        {ui->action_about, &MainWindow::openAboutDialog},
        {ui->action_privacyPolicy, &MainWindow::openPrivacyPolicy},
        {ui->action_checkForUpdates, &MainWindow::checkForUpdates},
        {ui->action_support, &MainWindow::openSupportWebsite},
        {ui->action_manuals, &MainWindow::openManual},
        {ui->action_premiumInstruments, &MainWindow::openPremiumInstruments},
        {ui->action_versionHistory, &MainWindow::openVersionHistory},
        {ui->action_keyCommands, &MainWindow::openKeyCommands},
    };
    for (const auto& entry : commands)
        connect(entry.action, &QAction::triggered, this, entry.command);
    // Quit runs the same close handling as the window's close button.
    connect(ui->action_quit, &QAction::triggered, this, &QWidget::close);
    // Greyed while a job works on the current project (Save As) or while
    // any job runs (the commands that start one): their shortcuts and menu
    // entries say why when the job works on the project they would work on.
    auto* refusals = new BusyRefusals(model, this);
    for (QAction* action : {ui->action_saveSelectedProjectAs, ui->action_normalize, ui->action_changeGain,
                            ui->action_autoNoteLoopForAll, ui->action_importAudioFiles,
                            ui->action_recordSelectedMultisample, ui->action_recordSelectedProject,
                            ui->action_semiAutomaticRecordSelectedMultisample,
                            ui->action_semiAutomaticRecordSelectedProject})
        refusals->watchAction(action, this);
    for (QAction* action : {ui->action_recordAllProjects, ui->action_semiAutomaticRecordAllProjects})
        refusals->watchAction(action, this, [this] { return recordedBusyProject(RecordScope::AllProjects); });
    // Each export entry carries what it exports: its text is only shown.
    const struct {
        QAction* action;
        ExportEntry entry;
    } exports[] = {
        {ui->action_export_YamahaMontage, ExportEntry::YamahaMontage},
        {ui->action_export_YamahaMontageLib, ExportEntry::YamahaMontageLibrary},
        {ui->action_export_WAV, ExportEntry::WavFiles},
        {ui->action_export_WAVLoopOnly, ExportEntry::WavFilesLoopOnly},
        {ui->action_export_AIFF, ExportEntry::AiffFiles},
        {ui->action_export_AIFFLoopOnly, ExportEntry::AiffFilesLoopOnly},
        {ui->action_export_CamelAudioAlchemy, ExportEntry::CamelAudioAlchemy},
        {ui->action_export_BitwigStudio, ExportEntry::BitwigStudio},
        {ui->action_export_CakewalkDimension, ExportEntry::CakewalkDimension},
        {ui->action_export_SoundFont2, ExportEntry::SoundFont2},
        {ui->action_export_SteinbergHALion, ExportEntry::SteinbergHALion},
        {ui->action_export_AppleLogicProEXS24, ExportEntry::AppleLogicProEXS24},
        {ui->action_export_TascamGigastudio, ExportEntry::TascamGigastudio},
        {ui->action_export_PropellerheadSoftwareReasonNNXT, ExportEntry::ReasonNNXT},
        {ui->action_export_EmuEmulatorX, ExportEntry::EmuEmulatorX},
        {ui->action_export_YellowToolsIndependence, ExportEntry::YellowToolsIndependence},
        {ui->action_export_MOTUMachfive, ExportEntry::MOTUMachfive},
        {ui->action_export_NIKontakt, ExportEntry::NIKontakt},
        {ui->action_export_WaldorfBlofeld, ExportEntry::WaldorfBlofeld},
        {ui->action_export_KorgKronos, ExportEntry::KorgKronos},
        {ui->action_export_rgcaudio, ExportEntry::RgcAudio},
        {ui->action_export_MazStudioToolsVSampler, ExportEntry::MazStudioToolsVSampler},
        {ui->action_export_KorgVolcaSample, ExportEntry::KorgVolcaSample},
        {ui->action_export_KorgMicrosampler, ExportEntry::KorgMicrosampler},
        {ui->action_export_SynthstromDeluge, ExportEntry::SynthstromDeluge},
        {ui->action_export_SequentialProphetX, ExportEntry::SequentialProphetX},
        {ui->action_export_WaldorfQuantumIridium, ExportEntry::WaldorfQuantumIridium},
    };
    for (const auto& e : exports) {
        e.action->setData(QVariant::fromValue(e.entry));
        connect(e.action, &QAction::triggered, this, &MainWindow::exportSelectedProject);
    }
}

// ---------------------------------------------------------------------------
// Keys of the whole program

bool MainWindow::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // A press reaching the window itself may be on a separator between
        // docks: the user sets the column's parts from then on.
        columnFollowsWindow = false;
        break;
    case QEvent::Show:
    case QEvent::Resize:
        // The dock layout has taken the new size before the window sees it.
        if (columnFollowsWindow)
            shareLeftColumn();
        Q_FALLTHROUGH();
    case QEvent::Move:
    case QEvent::WindowActivate:
        // With the frame the window manager drew in place of the allowance:
        // a thicker one would reach past the screen's edge. A window manager
        // still placing the window may apply the position asked for at first
        // after a fit, so the fit is made again until it holds. While it
        // frames the window, openbox reports it for a moment at the frame's
        // own corner, inside the screen, before it moves it where it places
        // it: that passing state ends nothing.
        if (framedFitsLeft > 0 && isVisible() && frameGeometry() != geometry()
            && frameGeometry().topLeft() != geometry().topLeft()) {
            const QRect before = geometry();
            if (!availableAreaFor(this).contains(frameGeometry()))
                fitIntoScreen(this, false);
            // Inside, or as near as a window larger than the screen gets.
            framedFitsLeft = geometry() == before ? 0 : framedFitsLeft - 1;
        }
        break;
    default:
        break;
    }
    return handled;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        if (qobject_cast<QLineEdit*>(watched) || qobject_cast<QAbstractSpinBox*>(watched))
            textInputHasFocus = event->type() == QEvent::FocusIn;
        break;
    case QEvent::KeyPress:
        if (handleKeyPress(static_cast<QKeyEvent*>(event)))
            return true;
        break;
    case QEvent::KeyRelease:
        if (handleKeyRelease(static_cast<QKeyEvent*>(event)))
            return true;
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::handleKeyPress(QKeyEvent* event)
{
    if (QApplication::activeModalWidget() || event->isAutoRepeat())
        return false;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const int key = event->key();
    if (key != Qt::Key_L)
        loopOutPressHandled = false;

    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        const bool up = key == Qt::Key_Up;
        if (modifiers & Qt::ShiftModifier) {
            if (model.selectionLevel() != 0)
                model.setSelectionLevel(0);
            up ? projectsWidget->selectPreviousProject() : projectsWidget->selectNextProject();
        } else if (modifiers & Qt::AltModifier) {
            if (model.selectionLevel() != 1)
                model.setSelectionLevel(1);
            up ? multisampleWidget->selectPreviousMultisample() : multisampleWidget->selectNextMultisample();
        } else if (modifiers & Qt::ControlModifier) {
            if (model.selectionLevel() != 2)
                model.setSelectionLevel(2);
            up ? samplesWidget->selectPreviousSample() : samplesWidget->selectNextSample();
        }
        return true;
    }
    if (textInputHasFocus)
        return false;

    switch (key) {
    case Qt::Key_Space:
        handleSpace(modifiers);
        return true;
    case Qt::Key_L:
        if (!loopOutPressHandled && !AudioStreams::isKeySamplePlaying() && (modifiers & Qt::ControlModifier)) {
            loopOutPressHandled = true;
            model.selectNextLoopOut();
        }
        return false;
    case Qt::Key_Backspace:
        keyboardWidget->setDeleteMode(true);
        return true;
    case Qt::Key_F12:
        centralHolder->toggleHeader();
        return true;
    default:
        return false;
    }
}

bool MainWindow::handleKeyRelease(QKeyEvent* event)
{
    if (event->isAutoRepeat())
        return false;
    if (event->key() == Qt::Key_L)
        loopOutPressHandled = false;
    if (event->key() != Qt::Key_Backspace || textInputHasFocus)
        return false;
    keyboardWidget->setDeleteMode(false);
    return true;
}

void MainWindow::handleSpace(Qt::KeyboardModifiers modifiers)
{
    if (AudioStreams::isKeySamplePlaying()) {
        model.stopPlayback();
        return;
    }
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if ((held & Qt::ShiftModifier) && (held & Qt::ControlModifier)) {
        if (!model.playFromCursor())
            Prompt::information(this, tr("Information"), tr("Please place the cursor into the Note area!"));
    } else if (held == Qt::ShiftModifier) {
        model.playLoop();
    } else {
        model.playNote();
    }
}
