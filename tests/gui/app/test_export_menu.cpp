// The export menu of the real main window: every entry runs the export
// command with its own text, the dialogs open over the window, and the files
// land where the user chose.
#include "ExportNamingDialog.h"
#include "ExportSettingsDialog.h"
#include "ExportTaggingDialog.h"
#include "MainWindow.h"
#include "TemplateExporter.h"
#include "kv_gui_fixture.h"
#include "kv_modal_answerer.h"
#include "kv_screenshot.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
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
