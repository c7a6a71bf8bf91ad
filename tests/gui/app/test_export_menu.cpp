// The export menu of the real main window: every entry runs the export
// command with its own text, the dialogs open over the window, and the files
// land where the user chose.
#include "ExportNamingDialog.h"
#include "ExportSettingsDialog.h"
#include "ExportTaggingDialog.h"
#include "MainWindow.h"
#include "TemplateExporter.h"
#include "kv_export_entries.h"
#include "kv_gui_fixture.h"
#include "kv_modal_answerer.h"
#include "kv_screenshot.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <iterator>

// Triggers entries of the export menu in the real main window and checks which dialogs open, which
// files appear and which writer each entry stands for. A test queues its answers first: paths go
// into the prompts, and a modal answerer handles the settings, naming and tagging dialogs and
// notes their titles. Only then does it trigger the action, wait for the export job to end and
// look for the file. The middle test runs no export; it compares the data stored in the menu's
// actions with a table written out by hand.
class ExportMenu : public KVmainWindowTest {
protected:
    // One selected key, and an empty folder to export it into.
    QString prepareExport()
    {
        loadExampleKey(60)->selected = 1;
        const QString out = QString::fromStdString(data.localPath("out"));
        QDir().mkpath(out);
        return out;
    }
};

// An export runs as a job: its files exist once the job has ended.
static void waitForExportJob(MainWindow* w)
{
    // Waits up to two minutes while events keep being processed, and returns at once if no job is
    // running, as after an export that was given up. A timeout leaves only this helper, so the
    // caller goes on to its own file checks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->modelFacade()->isJobRunning(); }, 120000));
}

TEST_F(ExportMenu, EntriesRunTheExportCommandWithTheirText)
{
    const QString out = prepareExport();
    MainWindow* w = window();

    QStringList titles;
    // Answers by the dialog's type, so one handler serves all the exports below, and the collected
    // titles show which dialogs came up and in what order.
    KVmodalAnswerer answerer([&](QWidget* modal) {
        if (auto* settings = qobject_cast<ExportSettingsDialog*>(modal)) {
            titles << settings->windowTitle();
            EXPECT_EQ(settings->parentWidget(), w);
            // The title was appended just above, so a size of 1 means the first dialog of the
            // test, the SoundFont2 one.
            if (titles.size() == 1)
                kvSaveScreenshot(settings, "export_settings_soundfont2_in_the_window");
            settings->accept();
        } else if (auto* naming = qobject_cast<ExportNamingDialog*>(modal)) {
            titles << naming->windowTitle();
            // The folder has to be queued before the browse button is clicked, because the click
            // asks for it straight away.
            prompts.choose(out);
            naming->findChild<QPushButton*>("pushButton_browse")->click();
            naming->findChild<QPushButton*>("pushButton_export")->click();
        } else if (auto* tagging = qobject_cast<ExportTaggingDialog*>(modal)) {
            titles << tagging->windowTitle();
            tagging->findChild<QPushButton*>("pushButton_ok")->click();
        }
    });

    // Queued before the trigger, as the save path is asked for while the action runs.
    prompts.choose(out + "/Bank.sf2");
    w->findChild<QAction*>("action_export_SoundFont2")->trigger();
    waitForExportJob(w);
    EXPECT_TRUE(QFile::exists(out + "/Bank.sf2"));

    // No path is queued here: this export gets its folder in the naming dialog, where the handler
    // above supplies it.
    w->findChild<QAction*>("action_export_WAVLoopOnly")->trigger();
    waitForExportJob(w);
    // The 060 in the name is the key loaded by prepareExport.
    EXPECT_TRUE(QFile::exists(out + "/Project-00-Layer 1-060-Noname-c3.wav"));

    prompts.choose(out + "/Kit.sxt");
    w->findChild<QAction*>("action_export_NIKontakt")->trigger();
    waitForExportJob(w);
    EXPECT_TRUE(QFile::exists(out + "/Kit.sxt"));

    // Three exports give four titles, since only the WAV export also opens the naming dialog. An
    // extra, missing or reordered dialog fails the comparison.
    EXPECT_EQ(titles, QStringList({"Export Settings - SoundFont2 (*.sf2)", "Export Settings - WAV-Files (Loop only)",
                                   "Wav Export (Loop Only)", "Export Settings - NI Kontakt (*.sxt)"}));
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();

    // A template export: its templates beside the program, the tagging dialog over the window.
    const QDir resources(qgetenv("KV_TEST_SOURCE_DIR") + "/resources/Resources");
    const QString beside = TemplateExporter::resourceFolder() + "/";
    QDir().mkpath(beside);
    for (const QString& file : resources.entryList({"*Template_*"}, QDir::Files)) {
        // QFile::copy does not overwrite, so a template left by an earlier run has to go first or
        // it would be used again.
        QFile::remove(beside + file);
        QFile::copy(resources.filePath(file), beside + file);
    }
    // The first run has no path queued, so the export ends at the save dialog without a message
    // and the tagging dialog is not reached; the second run, with a path, gets there.
    w->findChild<QAction*>("action_export_BitwigStudio")->trigger();
    waitForExportJob(w);
    EXPECT_EQ(titles.last(), "Export Settings - Bitwig Studio (*.multisample)");
    ASSERT_EQ(prompts.messages.size(), 0) << "the save dialog was not answered";
    prompts.choose(out + "/Bank.multisample");
    w->findChild<QAction*>("action_export_BitwigStudio")->trigger();
    waitForExportJob(w);
    EXPECT_EQ(titles.last(), "Export Tagging");
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();
    EXPECT_TRUE(QFile::exists(out + "/Bank.multisample"));
}

TEST_F(ExportMenu, EveryEntryCarriesTheWriterItMeans)
{
    // The expected writer and loop choice of each entry, keyed by the action's object name so that
    // the visible text plays no part. Only the two LoopOnly rows expect a loop export.
    const struct {
        const char* action;
        ExportKind kind;
        bool loopOnly;
    } intended[] = {
        {"action_export_YamahaMontage", ExportKind::Montage, false},
        {"action_export_YamahaMontageLib", ExportKind::Montage, false},
        {"action_export_WAV", ExportKind::WavSet, false},
        {"action_export_WAVLoopOnly", ExportKind::WavSet, true},
        {"action_export_AIFF", ExportKind::AiffSet, false},
        {"action_export_AIFFLoopOnly", ExportKind::AiffSet, true},
        {"action_export_CamelAudioAlchemy", ExportKind::SFZ, false},
        {"action_export_BitwigStudio", ExportKind::Bitwig, false},
        {"action_export_CakewalkDimension", ExportKind::SFZ, false},
        {"action_export_SoundFont2", ExportKind::SoundFont2, false},
        {"action_export_SteinbergHALion", ExportKind::HALion, false},
        {"action_export_AppleLogicProEXS24", ExportKind::SoundFont2, false},
        {"action_export_TascamGigastudio", ExportKind::WavSet, false},
        {"action_export_PropellerheadSoftwareReasonNNXT", ExportKind::NNXT, false},
        {"action_export_EmuEmulatorX", ExportKind::WavSet, false},
        {"action_export_YellowToolsIndependence", ExportKind::SoundFont2, false},
        {"action_export_MOTUMachfive", ExportKind::WavSet, false},
        {"action_export_NIKontakt", ExportKind::NNXT, false},
        {"action_export_WaldorfBlofeld", ExportKind::Blofeld, false},
        {"action_export_KorgKronos", ExportKind::Kronos, false},
        {"action_export_rgcaudio", ExportKind::SFZ, false},
        {"action_export_MazStudioToolsVSampler", ExportKind::SoundFont2, false},
        {"action_export_KorgVolcaSample", ExportKind::Volca, false},
        {"action_export_KorgMicrosampler", ExportKind::MicroSampler, false},
        {"action_export_SynthstromDeluge", ExportKind::Deluge, false},
        {"action_export_SequentialProphetX", ExportKind::ProphetX, false},
        {"action_export_WaldorfQuantumIridium", ExportKind::Quantum, false},
    };
    auto* menu = window()->findChild<QMenu*>("menuExport_selected_Project_as");
    ASSERT_TRUE(menu);
    QStringList seen;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        SCOPED_TRACE(action->objectName().toStdString());
        seen << action->objectName();
        const auto row = std::find_if(std::begin(intended), std::end(intended),
                                      [&](const auto& r) { return action->objectName() == r.action; });
        // Has to stop the test here, because the row is dereferenced below.
        ASSERT_NE(row, std::end(intended)) << "an entry no one meant";
        // value() returns a default entry when the data holds another type, which could pass for a
        // real one, so the type is checked first.
        ASSERT_TRUE(action->data().canConvert<ExportEntry>());
        const ExportEntry entry = action->data().value<ExportEntry>();
        EXPECT_EQ(KVexportKindOf(entry), row->kind);
        EXPECT_EQ(KVexportLoopOnly(entry), row->loopOnly);
        // The tests' names for the entries are the menu's.
        EXPECT_EQ(kvExportEntryOf(action->text()), entry) << action->text().toStdString();
    }
    // Every action was found in the table; an equal count and no duplicates then mean that every
    // row has its action too, so neither side can gain or lose an entry unnoticed.
    EXPECT_EQ(seen.size(), int(std::size(intended)));
    EXPECT_EQ(seen.removeDuplicates(), 0);
    EXPECT_EQ(seen.size(), int(std::size(kvExportMenuEntries)));
}

TEST_F(ExportMenu, RewordingAnEntryKeepsItsWriter)
{
    const QString out = prepareExport();
    MainWindow* w = window();
    QStringList titles;
    KVmodalAnswerer answerer([&](QWidget* modal) {
        if (auto* settings = qobject_cast<ExportSettingsDialog*>(modal)) {
            titles << settings->windowTitle();
            settings->accept();
        } else if (qobject_cast<ExportNamingDialog*>(modal) || qobject_cast<ExportTaggingDialog*>(modal)) {
            // Neither dialog belongs to a SoundFont export. If another writer ran, its dialog
            // would be closed here and its title would break the comparison below.
            titles << modal->windowTitle();
            static_cast<QDialog*>(modal)->reject();
        }
    });
    // A text naming another format, a loop choice and another extension.
    QAction* entry = w->findChild<QAction*>("action_export_SoundFont2");
    entry->setText("Volca Sample WAV-Files (Loop only) (*.sxt)");
    // Given without an extension, so the .sf2 found below comes from the writer and not from the
    // path or from the .sxt in the new text.
    prompts.choose(out + "/Bank");
    entry->trigger();
    waitForExportJob(w);
    // The new text does reach the dialog's title; only the choice of writer is independent of it.
    EXPECT_EQ(titles, QStringList{"Export Settings - Volca Sample WAV-Files (Loop only) (*.sxt)"});
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();
    QFile written(out + "/Bank.sf2");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << "the SoundFont writer ran";
    // A RIFF file starts with the four letters RIFF, a four-byte size and a four-byte form type,
    // which is sfbk for a SoundFont, so 12 bytes are enough to tell the format.
    const QByteArray head = written.read(12);
    EXPECT_TRUE(head.startsWith("RIFF") && head.endsWith("sfbk")) << head.toHex().toStdString();
}
