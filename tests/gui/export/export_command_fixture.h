// The export command on a real model: a project "Piano" of two velocity
// layers whose keys have takes on disk, the command with a window as parent,
// every message box and chooser answered by the prompt double, and a driver
// that answers the export dialogs and can cancel a running export.
#pragma once

#include "ExportCommand.h"
#include "ExportFileNameDialog.h"
#include "ExportTaggingDialog.h"
#include "TemplateExports.h"
#include "ExportNamingDialog.h"
#include "ExportSettingsDialog.h"
#include "KestrelvaneModel.h"
#include "ProgressDialog.h"
#include "VolcaExportDialog.h"
#include "kv_export_entries.h"
#include "kv_init.h"
#include "kv_job.h"
#include "kv_projects.h"
#include "kv_prompt_double.h"

#include "export_fixture.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

// Answers the export dialogs as they open, on every pass of the event loop:
// the settings dialog (recorded, then accepted unless a handler decides), the
// naming dialog (its folder chosen through Browse, then Export) and, when
// asked, the progress dialog's Cancel at the n-th key the writer renders.
class ExportDialogDriver : public QObject {
public:
    struct SettingsSeen {
        QString title;
        int mode;
        ExportSettings proposed; // the word the dialog shows
        QStringList enabled;     // object names of the enabled radio buttons
    };

    ExportDialogDriver()
    {
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start(0);
        // Every report of an export job, in step with its worker.
        KVjob::setReportObserver([this](KVjob* job, float, const QString& text) { observe(job, text); });
    }
    ~ExportDialogDriver() override { KVjob::setReportObserver(nullptr); }

    std::function<void(ExportSettingsDialog*)> onSettings;
    std::function<void(ExportNamingDialog*)> onNaming;
    QString namingFolder;          // what Browse gets
    std::function<void(KVjob*)> onReport; // each new report of an export job

    // Cancels the next export at its n-th rendered key (0: never).
    void cancelAt(int renderedKey)
    {
        cancelAtRenderedKey_ = renderedKey;
        rendered_ = 0;
        progressTexts.clear();
    }

    std::vector<SettingsSeen> settings;
    // The volca transfer dialogs shown (and closed at once).
    struct VolcaSeen {
        int entries;
        QString memory;
        QString duration;
    };
    std::vector<VolcaSeen> volca;
    QStringList namingTitles;
    QStringList progressTexts;

private:
    void tick()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* d = qobject_cast<ExportSettingsDialog*>(modal)) {
            SettingsSeen seen{d->windowTitle(), d->mode(), d->settings(), {}};
            for (QRadioButton* b : d->findChildren<QRadioButton*>())
                if (b->isEnabled())
                    seen.enabled << b->objectName();
            settings.push_back(seen);
            if (onSettings)
                onSettings(d);
            else
                d->accept();
        } else if (auto* d = qobject_cast<VolcaExportDialog*>(modal)) {
            // Looked at once its samples are prepared.
            if (d->isPreparing())
                return;
            volca.push_back({d->lastPrepared() + 1, d->findChild<QLabel*>("label_memoryUsage")->text(),
                             d->findChild<QLabel*>("label_transferDuration")->text()});
            d->findChild<QPushButton*>("pushButton_close")->click();
        } else if (auto* d = qobject_cast<ExportNamingDialog*>(modal)) {
            namingTitles << d->windowTitle();
            if (onNaming) {
                onNaming(d);
            } else {
                clickBrowse(d);
                d->findChild<QPushButton*>("pushButton_export")->click();
            }
            if (d->isVisible())
                d->reject();
        }
    }

    void observe(KVjob* job, const QString& text)
    {
        if (text.isEmpty() || (!progressTexts.isEmpty() && progressTexts.back() == text))
            return;
        progressTexts << text;
        if (onReport)
            onReport(job);
        if (!text.startsWith("Working on") || ++rendered_ != cancelAtRenderedKey_)
            return;
        // The job's progress dialog, as the user presses its Cancel.
        for (QWidget* w : QApplication::topLevelWidgets())
            for (ProgressDialog* p : w->findChildren<ProgressDialog*>())
                if (p->job() == job) {
                    p->findChild<QPushButton*>("pushButton_cancel")->click();
                    return;
                }
        ADD_FAILURE() << "no progress dialog follows the export";
        job->cancel();
    }

public:
    void clickBrowse(ExportNamingDialog* d) const;

private:
    QTimer timer_;
    int cancelAtRenderedKey_ = 0;
    int rendered_ = 0;
};

// Two layers of keys 48 (mono), 60 (stereo, looped) and 72 (stereo 24 bit
// at 48 kHz): every export has mono and stereo, looped and one-shot, and a
// format to convert.
class ExportCommandTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(data.valid());
        ASSERT_NE(KVprj_allocateArray(), nullptr);
        KVprj_reset();
        ASSERT_FALSE(model.addProject().failed);
        project = model.currentProjectForEdit();
        KVutil_copyText(project->name, "Piano");
        KVutil_copyText(project->datapath, data.path().c_str());
        const char* names[] = {"Soft", "Hard"};
        for (int m = 0; m < 2; ++m) {
            ASSERT_FALSE(model.addMultisample(true).failed);
            KVmsl* ms = model.currentMultisampleForEdit();
            KVutil_copyText(ms->name, names[m]);
            ms->KBrangeIn = 36;
            ms->KBrangeOut = 96;
            ms->mappingsettings.mapTo = 0;
            ms->mappingsettings.range_start = 64 * m;
            ms->mappingsettings.range_end = 64 * m + 63;
            addTake(m, 48, kvSineTake(16, 1, 44100, kFrames, 0.25 + 0.25 * m));
            addTake(m, 60, kvSineTake(16, 2, 44100, kFrames, 0.25 + 0.25 * m));
            addTake(m, 72, kvSineTake(24, 2, 48000, kFrames, 0.25 + 0.25 * m));
            KVmsl_key& looped = ms->keys[60];
            looped.loopMode = KV_LOOP_FORWARD;
            looped.Loop_In = 1000;
            looped.Loop_Out = 3001;
            looped.xfadeLength = 200;
            looped.bfXfadeLength = 200;
        }
        model.selectMultisample(0, true);
        refreshFlags();
        out = data.localPath("out");
        QDir().mkpath(QString::fromStdString(out));
        // The program's resources beside it.
        QDir().mkpath(QString::fromLocal8Bit(g_appFolder) + "/Resources");
        const QDir resources(qgetenv("KV_TEST_SOURCE_DIR") + "/resources/Resources");
        for (const QString& file : resources.entryList(QDir::Files))
            QFile::copy(resources.filePath(file), QString::fromLocal8Bit(g_appFolder) + "/Resources/" + file);
        // The template exports' dialogs: a Prophet X program "02. Warm_Pad", a
        // Quantum folder "Strings", the Deluge's sound 000, no tags.
        KVtemplateExportDialogs().execFileName = [this](ExportFileNameDialog& d) {
            fileNameTargets << d.targetPath();
            d.findChild<QLineEdit*>("lineEdit_prophet_namePart1")->setText("Warm");
            d.findChild<QLineEdit*>("lineEdit_prophet_namePart2")->setText("Pad");
            d.findChild<QLineEdit*>("lineEdit_Quantum_folderName")->setText("Strings");
            return static_cast<int>(QDialog::Accepted);
        };
        KVtemplateExportDialogs().execTagging = [this](ExportTaggingDialog&) {
            ++taggingDialogs;
            return static_cast<int>(QDialog::Accepted);
        };
        window.resize(800, 600);
        command.reset(new ExportCommand(&model, &window));
        driver.namingFolder = QString::fromStdString(out);
    }
    void TearDown() override
    {
        KVtemplateExportDialogs().execFileName = [](ExportFileNameDialog& d) { return d.exec(); };
        KVtemplateExportDialogs().execTagging = [](ExportTaggingDialog& d) { return d.exec(); };
        command.reset();
        KVprj_reset();
    }

    static const int kFrames = 4410;
    QStringList fileNameTargets; // the file-name dialog's path when it was shown
    int taggingDialogs = 0;

    void addTake(int m, int k, const PcmBuffer& take)
    {
        KVmsl* ms = project->multisamples + m;
        char error[KV_MSG_SIZE];
        const std::string path = KVkey_samplePath(k, project, ms->name);
        ASSERT_TRUE(KVwav_writeFile(path.c_str(), &take.format, take.data(), static_cast<uint32_t>(take.bytes.size()),
                                    nullptr, 0, nullptr, 0, error))
            << error;
        KVmsl_key& key = ms->keys[k];
        key.selected = 1;
        key.clickPop = 0;
        key.Note_In = 0;
        key.Note_Out = take.frames() - 1;
    }
    void refreshFlags()
    {
        char message[KV_MSG_SIZE];
        KVexport_checkProject(project, nullptr, nullptr, nullptr, message);
    }

    // Runs the command for the entry, the save dialog answered with
    // out/<file> (or the folder dialog with out).
    void run(const QString& entry, const QString& file = QString())
    {
        if (!file.isEmpty())
            prompts.choose(QString::fromStdString(out) + "/" + file);
        exportEntry(entry);
    }
    // The export command for the entry, until its job has ended and its
    // result was shown.
    void exportEntry(const QString& entry)
    {
        command->exportSelectedProject(kvExportEntryOf(entry), entry);
        waitForJob();
    }
    void waitForJob()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isJobRunning(); }, 300000));
    }

    // Every file below the export folder, relative to it, sorted.
    QStringList files() const { return filesBelow(QString::fromStdString(out)); }
    static QStringList filesBelow(const QString& folder)
    {
        QStringList list;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            list << it.next().mid(folder.size() + 1);
        list.sort();
        return list;
    }
    std::string outFile(const QString& name) const { return out + "/" + name.toStdString(); }
    QString iniPath() const { return QString::fromStdString(data.localPath("Kestrelvane.ini")); }

    KVtestDataFolder data;
    KestrelvaneModel model;
    KVprj* project = nullptr;
    QWidget window;
    KVpromptDouble prompts;
    ExportDialogDriver driver;
    std::unique_ptr<ExportCommand> command;
    std::string out;
};

inline void ExportDialogDriver::clickBrowse(ExportNamingDialog* d) const
{
    // The prompt double answers the folder chooser from its queue; this
    // driver's folder goes in through the same handler.
    Prompt::ChooserHandler previous = Prompt::setChooserHandler(
        [this](QWidget*, const Prompt::Chooser&) { return QStringList{namingFolder}; });
    d->findChild<QPushButton*>("pushButton_browse")->click();
    Prompt::setChooserHandler(previous);
}
