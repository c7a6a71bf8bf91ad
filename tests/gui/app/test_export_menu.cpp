// The export menu of the real main window: every entry runs the export
// command with its own text, the dialogs open over the window, and the files
// land where the user chose.
#include "ExportNamingDialog.h"
#include "ExportSettingsDialog.h"
#include "ExportTaggingDialog.h"
#include "MainWindow.h"
#include "TemplateExporter.h"
#include "KestrelvaneModel.h"
#include "kv_gui_fixture.h"
#include "kv_modal_answerer.h"
#include "kv_screenshot.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

class ExportMenu : public KVmainWindowTest {};

// An export runs as a job: its files exist once the job has ended.
static void waitForExportJob(MainWindow* w)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->modelFacade()->isJobRunning(); }, 120000));
}

TEST_F(ExportMenu, EntriesRunTheExportCommandWithTheirText)
{
    loadExampleKey(60)->selected = 1;
    MainWindow* w = window();
    const QString out = QString::fromStdString(data.localPath("out"));
    QDir().mkpath(out);

    QStringList titles;
    KVmodalAnswerer answerer([&](QWidget* modal) {
        if (auto* settings = qobject_cast<ExportSettingsDialog*>(modal)) {
            titles << settings->windowTitle();
            EXPECT_EQ(settings->parentWidget(), w);
            if (titles.size() == 1)
                kvSaveScreenshot(settings, "export_settings_soundfont2_in_the_window");
            settings->accept();
        } else if (auto* naming = qobject_cast<ExportNamingDialog*>(modal)) {
            titles << naming->windowTitle();
            prompts.choose(out);
            naming->findChild<QPushButton*>("pushButton_browse")->click();
            naming->findChild<QPushButton*>("pushButton_export")->click();
        } else if (auto* tagging = qobject_cast<ExportTaggingDialog*>(modal)) {
            titles << tagging->windowTitle();
            tagging->findChild<QPushButton*>("pushButton_ok")->click();
        }
    });

    prompts.choose(out + "/Bank.sf2");
    w->findChild<QAction*>("action_export_SoundFont2")->trigger();
    waitForExportJob(w);
    EXPECT_TRUE(QFile::exists(out + "/Bank.sf2"));

    w->findChild<QAction*>("action_export_WAVLoopOnly")->trigger();
    waitForExportJob(w);
    EXPECT_TRUE(QFile::exists(out + "/Project-00-Layer 1-060-Noname-c3.wav"));

    prompts.choose(out + "/Kit.sxt");
    w->findChild<QAction*>("action_export_NIKontakt")->trigger();
    waitForExportJob(w);
    EXPECT_TRUE(QFile::exists(out + "/Kit.sxt"));

    EXPECT_EQ(titles, QStringList({"Export Settings - SoundFont2 (*.sf2)", "Export Settings - WAV-Files (Loop only)",
                                   "Wav Export (Loop Only)", "Export Settings - NI Kontakt (*.sxt)"}));
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();

    // A template export: its templates beside the program, the tagging dialog over the window.
    const QDir resources(qgetenv("KV_TEST_SOURCE_DIR") + "/resources/Resources");
    const QString beside = TemplateExporter::resourceFolder() + "/";
    QDir().mkpath(beside);
    for (const QString& file : resources.entryList({"*Template_*"}, QDir::Files)) {
        QFile::remove(beside + file);
        QFile::copy(resources.filePath(file), beside + file);
    }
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

// Every entry of the export menu triggered twice in a row exports once: the
// first trigger's job runs and its entries wait, so the second starts no
// dialog and no job. (The volca entry writes no file and opens its own
// transfer dialog; its preparation is a job of that dialog. The Montage
// entries start no job on this one-key project: the export command's own
// test covers them.)
TEST_F(ExportMenu, DISABLED_ADoubleClickOnEveryEntryExportsOnce)
{
    loadExampleKey(60)->selected = 1;
    MainWindow* w = window();
    const QString out = QString::fromStdString(data.localPath("out"));
    QDir().mkpath(out);
    const QDir resources(qgetenv("KV_TEST_SOURCE_DIR") + "/resources/Resources");
    const QString beside = TemplateExporter::resourceFolder() + "/";
    QDir().mkpath(beside);
    for (const QString& file : resources.entryList({"*Template_*"}, QDir::Files)) {
        QFile::remove(beside + file);
        QFile::copy(resources.filePath(file), beside + file);
    }
    struct JobStarts : KestrelvaneModelListener {
        int count = 0;
        void onJobRunningChanged(bool running) override { count += running ? 1 : 0; }
    } starts;
    w->modelFacade()->addListener(&starts);
    int settingsShown = 0;
    KVmodalAnswerer answerer([&](QWidget* modal) {
        if (auto* settings = qobject_cast<ExportSettingsDialog*>(modal)) {
            ++settingsShown;
            settings->accept();
        } else if (auto* naming = qobject_cast<ExportNamingDialog*>(modal)) {
            prompts.choose(out);
            naming->findChild<QPushButton*>("pushButton_browse")->click();
            naming->findChild<QPushButton*>("pushButton_export")->click();
        } else if (auto* tagging = qobject_cast<ExportTaggingDialog*>(modal)) {
            tagging->findChild<QPushButton*>("pushButton_ok")->click();
        }
    });
    // Every file or folder chooser is answered inside the output folder.
    int run = 0;
    const Prompt::ChooserHandler previous =
        Prompt::setChooserHandler([&](QWidget*, const Prompt::Chooser& chooser) -> QStringList {
            if (chooser.kind == Prompt::ChooserKind::ExistingFolder)
                return {out};
            const QRegularExpressionMatch ending = QRegularExpression("\\*\\.(\\w+)").match(chooser.filter);
            return {QString("%1/Export%2.%3").arg(out).arg(run).arg(ending.hasMatch() ? ending.captured(1) : "x")};
        });
    // One entry per writer: entries that share another's writer run the same
    // command path (and the whole menu would outlast the test's time limit).
    const QRegularExpression sameWriter("Logic|Independence|VSampler|Gigastudio|Emulator|Machfive|Kontakt|"
                                        "Alchemy|rgc|Loop only");
    QStringList entries;
    for (QMenu* menu : w->findChildren<QMenu*>("menuExport_selected_Project_as"))
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && !action->text().contains("Volca") && !action->text().contains("Montage") &&
                !sameWriter.match(action->text()).hasMatch())
                entries << action->objectName();
    ASSERT_FALSE(entries.isEmpty());
    for (const QString& name : entries) {
        SCOPED_TRACE(name.toStdString());
        ++run;
        QAction* action = w->findChild<QAction*>(name);
        const int jobs = starts.count;
        const int shown = settingsShown;
        action->trigger();
        action->trigger();
        waitForExportJob(w);
        EXPECT_EQ(starts.count - jobs, 1);
        EXPECT_LE(settingsShown - shown, 1);
        EXPECT_TRUE(action->isEnabled());
    }
    Prompt::setChooserHandler(previous);
    w->modelFacade()->removeListener(&starts);
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();
}
