#include "ImportAudioFilesDialog.h"
#include "MainWindow.h"
#include "MultisampleWidget.h"
#include "NormalizeDialog.h"
#include "ProjectsWidget.h"
#include "batch_fixture.h"
#include "kv_file_dialog_user.h"
#include "kv_key_fixtures.h"
#include "kv_message_shot.h"
#include "kv_modal_answerer.h"
#include "kv_progress_windows.h"
#include "kv_job.h"
#include "kv_screenshot.h"
#include "kv_take_landing.h"

#include <algorithm>
#include <functional>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>

namespace {

constexpr int kFrames = 3000;

QRadioButton* radio(QWidget* dialog, const char* name)
{
    QRadioButton* r = dialog->findChild<QRadioButton*>(name);
    EXPECT_NE(r, nullptr) << name;
    return r;
}

// soxi's view: "channels rate bits frames".
QString soxi(const std::string& path)
{
    QString result;
    for (const char* option : {"-c", "-r", "-b", "-s"}) {
        QByteArray out;
        EXPECT_TRUE(kvRunTool("soxi", {option, QString::fromStdString(path)}, &out));
        result += QString::fromUtf8(out).trimmed() + ' ';
    }
    return result.trimmed();
}

} // namespace

class ImportTest : public BatchTest {
protected:
    ImportTest() { QDir().mkpath(folder()); }
    // The import runs as a job: whether it started and then imported every file.
    bool ended(const ImportAudioFilesDialog& dialog, bool started)
    {
        waitForJob();
        return started && dialog.lastImportSucceeded();
    }
    void waitForJob() { EXPECT_TRUE(QTest::qWaitFor([&] { return !model.isJobRunning(); }, 300000)); }
    QString folder() const { return QString::fromStdString(data.localPath("incoming")); }
    QString put(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder() + '/' + name;
        EXPECT_TRUE(kvWriteFile(path.toStdString(), bytes));
        return path;
    }
    QByteArray wavWithSmpl(int bits, int rootKey, int loopStart, int loopEnd, bool extensible = false)
    {
        const QByteArray fmt = extensible ? kvWavExtensibleFmtBody(2, 44100, static_cast<uint16_t>(bits), 1)
                                          : kvWavFmtBody(1, 2, 44100, static_cast<uint16_t>(bits));
        QByteArray chunks = kvRiffChunk("fmt ", fmt) + kvRiffChunk("data", tone(2, bits, 0.5, 0.5, kFrames));
        if (rootKey >= 0)
            chunks += kvRiffChunk("smpl", kvWavSmplBody(static_cast<uint32_t>(rootKey), 1,
                                                        static_cast<uint32_t>(loopStart),
                                                        static_cast<uint32_t>(loopEnd)));
        return kvWavFile(chunks);
    }
};

// Each format lands on its root key (smpl or INST) in its own depth with
// the padding, the file's loop and the markers of the padded file.
TEST_F(ImportTest, ImportsEachFormatOntoItsRootKey)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        int key;
        int bits;
    };
    QByteArray aiffSamples;
    for (int i = 0; i < kFrames; ++i)
        aiffSamples += kvBe16(static_cast<uint16_t>(static_cast<int16_t>(i % 200 * 100 - 10000)));
    const QByteArray aiffChunks = kvAiffChunk("COMM", kvAiffCommBody(1, kFrames, 16, 44100)) +
                                  kvAiffChunk("MARK", kvAiffMarkBody({{1, 1000, "a"}, {2, 2001, "b"}})) +
                                  kvAiffChunk("INST", kvAiffInstBody(64, 1, 1, 2, 0, 0, 0)) +
                                  kvAiffChunk("SSND", kvAiffSsndBody(aiffSamples));
    // AIFC with little-endian samples ("sowt"), the same audio.
    QByteArray sowtSamples;
    for (int i = 0; i + 1 < aiffSamples.size(); i += 2)
        sowtSamples += aiffSamples.mid(i + 1, 1) + aiffSamples.mid(i, 1);
    const QByteArray aifcChunks =
        kvAiffChunk("FVER", kvBe32(0xA2805140)) +
        kvAiffChunk("COMM", kvAiffCommBody(1, kFrames, 16, 44100, "sowt", "little endian")) +
        kvAiffChunk("MARK", kvAiffMarkBody({{1, 1000, "a"}, {2, 2001, "b"}})) +
        kvAiffChunk("INST", kvAiffInstBody(66, 1, 1, 2, 0, 0, 0)) + kvAiffChunk("SSND", kvAiffSsndBody(sowtSamples));
    const std::vector<Case> cases = {
        {"eight.wav", wavWithSmpl(8, 50, 1000, 2000), 50, 8},
        {"sixteen.wav", wavWithSmpl(16, 52, 1000, 2000), 52, 16},
        {"twentyfour.wav", wavWithSmpl(24, 55, 1000, 2000), 55, 24},
        {"extensible.wav", wavWithSmpl(24, 57, 1000, 2000, true), 57, 24},
        {"plain.aiff", kvAiffFile("AIFF", aiffChunks), 64, 16},
        {"compressed.aif", kvAiffFile("AIFC", aifcChunks), 66, 16},
    };
    QStringList paths;
    for (const Case& c : cases)
        paths << put(c.name, c.bytes);

    KVmsl* m = model.currentMultisampleForEdit();
    ImportAudioFilesDialog dialog(&model, nullptr);
    dialog.setFiles(60, paths, false);
    kvSaveScreenshot(&dialog, "import_several");
    ASSERT_TRUE(ended(dialog, dialog.importFiles())) << prompts.texts().join('|').toStdString();
    for (const Case& c : cases) {
        const std::string path = keyPath(m, c.key);
        const int channels = QByteArray(c.name).endsWith(".wav") ? 2 : 1;
        EXPECT_EQ(soxi(path), QString("%1 44100 %2 %3").arg(channels).arg(c.bits).arg(kFrames + 4352)) << c.name;
        // The AIFF conversion carries the root key and loop into a "smpl"
        // chunk; a WAV copy holds format and data only.
        if (channels == 1) {
            const KVsndfileInstrument inst = kvSndfileInstrument(path);
            EXPECT_TRUE(inst.present) << c.name;
            EXPECT_EQ(inst.baseNote, c.key) << c.name;
            EXPECT_EQ(inst.loopStart, 5096) << c.name;
            EXPECT_EQ(inst.loopEnd, 6097) << c.name;
        }
        const KVmsl_key& k = m->keys[c.key];
        EXPECT_EQ(k.Note_In, 4096);
        EXPECT_EQ(k.Note_Out, kFrames + 4096);
        EXPECT_EQ(k.Loop_In, 5096);
        EXPECT_EQ(k.loopMode, 1);
        EXPECT_EQ(k.xfadeLength, 0);
        EXPECT_TRUE(k.selected);
        EXPECT_EQ(QString(k.name), QString(c.name).section('.', 0, 0));
    }
    EXPECT_EQ(m->keys[50].Loop_Out, 2000 + 4097);
    // Both AIFF byte orders give the same audio.
    EXPECT_EQ(kvReadFile(keyPath(m, 64)).mid(44, 2 * (kFrames + 4352)),
              kvReadFile(keyPath(m, 66)).mid(44, 2 * (kFrames + 4352)));
    EXPECT_EQ(soxPeak(keyPath(m, 52)) > 0.4, true);
    QByteArray out;
    ASSERT_TRUE(kvRunTool("sox", {QString::fromStdString(keyPath(m, 55)), "-n", "trim", "0", "4096s", "stat"}, &out,
                          true));
    EXPECT_TRUE(out.contains("Maximum amplitude:     0.000000")) << out.toStdString();
    EXPECT_EQ(m->KBrangeIn, std::min<int>(50, m->KBrangeIn));
}

// By name in the default mode; by name refused in root-key mode with
// nothing written; in sequence onto the range, never past key 127.
TEST_F(ImportTest, ByNameAndInSequence)
{
    KVmsl* m = model.currentMultisampleForEdit();
    const QString piano = put("Bright Piano A3.wav", kvWavPcm(1, 44100, 16, tone(1, 16, 0.5, 0, kFrames)));
    ImportAudioFilesDialog dialog(&model, nullptr);
    ASSERT_TRUE(ended(dialog, dialog.importWavFiles(QString(), {piano})));
    EXPECT_TRUE(m->keys[69].hasSample);
    EXPECT_STREQ(m->keys[69].name, "Bright Piano A3");
    EXPECT_EQ(m->keys[69].loopMode, 0);

    const QString plain = put("Piano C4.wav", kvWavPcm(1, 44100, 16, tone(1, 16, 0.5, 0, kFrames)));
    radio(&dialog, "radioButton_copyToFilesRootKey")->setChecked(true);
    EXPECT_FALSE(ended(dialog, dialog.importWavFiles(QString(), {plain})));
    EXPECT_TRUE(prompts.texts().last().startsWith("The WAV-Files were not imported, because Kestrelvane\n"
                                                  "couldn't find any Root Key Information in the File."));
    EXPECT_FALSE(m->keys[72].hasSample);

    QStringList many;
    for (int i = 0; i < 6; ++i)
        many << put(QString("take %1.wav").arg(i), kvWavPcm(1, 44100, 16, tone(1, 16, 0.5, 0, 1000)));
    ImportAudioFilesDialog drop(&model, nullptr);
    drop.setFiles(124, many, false);
    radio(&drop, "radioButton_copyStartingAtFirst")->setChecked(true);
    radio(&drop, "radioButton_overwriteKeysamples")->setChecked(true);
    EXPECT_FALSE(ended(drop, drop.importFiles()));
    for (int k = 124; k < 128; ++k)
        EXPECT_TRUE(m->keys[k].hasSample) << k;
    EXPECT_TRUE(prompts.texts().last().contains("take 4.wav: no key left above key 127"));
    EXPECT_TRUE(prompts.texts().last().contains("take 5.wav"));
}

// One file dropped without Control goes straight onto the drop key, the key
// range widened to it; a refused file (32-bit float, cut off) is listed and
// replaces nothing.
TEST_F(ImportTest, DropImportsAtOnceAndRefusedFilesChangeNothing)
{
    KVmsl* m = model.currentMultisampleForEdit();
    m->KBrangeIn = 45;
    m->KBrangeOut = 50;
    const QString one = put("one.wav", wavWithSmpl(16, 30, 100, 200));
    {
        ImportAudioFilesDialog dialog(&model, nullptr);
        dialog.setFiles(40, {one}, true);
    }
    waitForJob();
    EXPECT_TRUE(m->keys[40].hasSample);
    // The key range grows to hold the new key.
    EXPECT_EQ(m->KBrangeIn, 40);
    EXPECT_EQ(m->KBrangeOut, 50);
    EXPECT_EQ(m->keys[40].loopMode, 0);
    EXPECT_TRUE(prompts.messages.empty());
    const QByteArray existing = kvReadFile(keyPath(m, 40));

    QByteArray floatData(4 * 2 * 100, '\0');
    const QString floats =
        put("float.wav", kvWavFile(kvRiffChunk("fmt ", kvWavFmtBody(3, 2, 44100, 32)) + kvRiffChunk("data", floatData)));
    QByteArray cut = kvWavPcm(2, 44100, 16, tone(2, 16, 0.5, 0.5, kFrames));
    cut.chop(cut.size() / 2);
    const QString truncated = put("cut.wav", cut);
    for (const QString& bad : {floats, truncated}) {
        ImportAudioFilesDialog dialog(&model, nullptr);
        dialog.setFiles(40, {bad}, true);
        waitForJob();
        EXPECT_EQ(kvReadFile(keyPath(m, 40)), existing);
        ASSERT_FALSE(prompts.messages.empty());
        EXPECT_TRUE(prompts.texts().last().contains(QFileInfo(bad).fileName())) << prompts.texts().last().toStdString();
    }

    // With Control the dialog opens preset from the file.
    ImportAudioFilesDialog dialog(&model, nullptr);
    dialog.setFiles(40, {one}, false);
    EXPECT_EQ(radio(&dialog, "radioButton_copyStartingAtFirst")->text(), "Copy to key 40 (e1)");
    EXPECT_TRUE(radio(&dialog, "radioButton_copyToFilesRootKey")->isChecked());
    EXPECT_TRUE(radio(&dialog, "radioButton_useFilesLoop")->isChecked());
    kvSaveScreenshot(&dialog, "import_one_dropped");
}

// Through the dialog: each file left out (a key taken under "Keep existing",
// a 999 Hz WAV, a text file named .wav, an AIFF at 800 kHz, an AIFF whose
// header claims fewer frames than it holds, a named pipe) is listed with
// its reason in one box, and the import's progress window, shown while it
// worked, is gone before that box opens.
TEST_F(ImportTest, FilesLeftOutAreListedInABoxNothingCovers)
{
    KVmsl* m = model.currentMultisampleForEdit();
    m->KBrangeIn = 0;
    m->KBrangeOut = 127;
    const QByteArray existing = kvWavPcm(1, 44100, 16, tone(1, 16, 0.25, 0, 700));
    writeKey(m, 61, existing);
    const QByteArray good = kvWavPcm(1, 44100, 16, tone(1, 16, 0.5, 0, kFrames));
    struct File {
        const char* name;
        QByteArray bytes;
        const char* reason; // null: imported
    };
    const std::vector<File> files = {
        {"fast.aiff",
         kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(1, 4, 16, 800000)) +
                                kvAiffChunk("SSND", kvAiffSsndBody(QByteArray(8, '\0')))),
         "Sample rate not supported (800000 Hz; 1000 to 768000 Hz are supported)."},
        {"first.wav", good, nullptr}, // onto 60
        {"taken.wav", good, "key 61 (c#3) already has a sample, which was kept"},
        {"slow.wav", kvWavPcm(1, 999, 16, tone(1, 16, 0.5, 0, 100)),
         "unsupported sample rate (999 Hz; 1000 to 768000 Hz are supported)"},
        {"notes.wav", "Take 3 was the best one.\n", "wrong format (not a RIFF/WAVE file)"},
        {"fewer.aiff",
         kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(1, 2, 16, 44100)) +
                                kvAiffChunk("SSND", kvAiffSsndBody(QByteArray(8, '\0')))),
         "its header claims 2 frames, but its sound data holds 4"},
        {"pipe.wav", QByteArray(), "unable to open: it is a named pipe, not a file"}, // a named pipe
    };
    QStringList paths;
    for (const File& f : files) {
        if (std::strcmp(f.name, "pipe.wav") != 0) {
            paths << put(f.name, f.bytes);
            continue;
        }
        paths << folder() + '/' + f.name;
        ASSERT_EQ(::mkfifo(paths.back().toUtf8().constData(), 0600), 0);
    }

    // Whether a progress window was on screen at each box.
    QList<bool> covered;
    Prompt::MessageHandler answerer;
    answerer = Prompt::setMessageHandler([&](QWidget* parent, const Prompt::Message& message) {
        bool shown = false;
        for (QWidget* w : QApplication::topLevelWidgets())
            shown = shown || (qobject_cast<ProgressDialog*>(w) && w->isVisible());
        covered << shown;
        kvSaveMessageScreenshot(message, parent, "import_not_imported");
        return answerer(parent, message);
    });
    bool progressShown = false;
    KVjob::setReportObserver([&](KVjob* job, float, const QString&) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<ProgressDialog*>(w); p && p->job() == job) {
                p->show(); // as after its delay on a slow disk
                progressShown = true;
            }
    });
    ImportAudioFilesDialog dialog(&model, nullptr);
    dialog.setFiles(60, paths, false);
    radio(&dialog, "radioButton_copyStartingAtFirst")->setChecked(true);
    radio(&dialog, "radioButton_keepKeysamples")->setChecked(true);
    dialog.show();
    dialog.findChild<QPushButton*>("pushButton_import")->click();
    waitForJob();
    KVjob::setReportObserver(nullptr);
    Prompt::setMessageHandler(std::move(answerer));

    EXPECT_TRUE(progressShown);
    ASSERT_EQ(prompts.messages.size(), 1) << prompts.texts().join('|').toStdString();
    EXPECT_EQ(covered, QList<bool>{false});
    QStringList listed;
    // Checked first (the AIFF files before the WAV files), then copied.
    for (const File& f : {files[0], files[5], files[3], files[4], files[6], files[2]})
        listed << folder() + '/' + f.name + ": " + f.reason;
    EXPECT_EQ(prompts.texts().first().toStdString(),
              ("These files were not imported:\n\n" + listed.join('\n')).toStdString());
    EXPECT_EQ(prompts.titles().first(), "Warning");
    EXPECT_FALSE(dialog.lastImportSucceeded());
    EXPECT_TRUE(m->keys[60].hasSample);
    EXPECT_EQ(kvReadFile(keyPath(m, 61)), existing);
}

class ImportInWindow : public KVmainWindowTest {};

// A file dropped on a key of the real window goes through the window's
// check and the program's import at once onto that key, named after it.
TEST_F(ImportInWindow, DroppedFileIsImportedOntoItsKey)
{
    loadExampleKey(60);
    const std::string source = data.localPath("Soft Flute c3.wav");
    ASSERT_TRUE(kvWriteFile(source, kvExampleKeyWav(5000)));
    KestrelvaneModel* model = window()->modelFacade();
    model->notifyFilesDropped(45, {source});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isJobRunning(); }, 300000));
    const KVmsl* m = model->currentMultisample();
    EXPECT_TRUE(m->keys[45].hasSample);
    EXPECT_STREQ(m->keys[45].name, "Soft Flute c3");
    EXPECT_EQ(m->keys[45].Note_Out, 5000 + 4096);
    EXPECT_TRUE(prompts.messages.empty()) << prompts.texts().join('|').toStdString();
    std::string target = KVkey_samplePath(45, model->currentProject(), m->name);
    std::replace(target.begin(), target.end(), '\\', '/');
    QByteArray out;
    ASSERT_TRUE(kvRunTool("soxi", {"-s", QString::fromStdString(target)}, &out));
    EXPECT_EQ(out.trimmed(), "9352");
    // The imported key is chosen as the import ends and shown once its read
    // has landed.
    ASSERT_TRUE(kvTakeShown(*model, 45));
    EXPECT_EQ(model->currentSample()->frames, 9352);
}

// 128 files: the job reports each file as it goes, a cancel from its progress
// window stops it between two files with no message, leaving the keys copied
// so far whole and recorded and the others untouched; imported again, every
// key gets its file and the dialog says it is done.
TEST_F(ImportTest, ManyFilesShowProgressAndCanBeCancelled)
{
    KVmsl* m = model.currentMultisampleForEdit();
    m->KBrangeIn = 0;
    m->KBrangeOut = 127;
    QStringList paths;
    for (int i = 0; i < 128; ++i)
        paths << put(QString("n%1.wav").arg(i, 3, 10, QChar('0')),
                     kvWavPcm(1, 44100, 16, tone(1, 16, 0.5, 0, 200 + i)));
    const int cancelAt = 40; // the copy it cancels at
    struct Seen {
        QVector<float> fractions;
        QStringList texts;
        bool followed = false;
    };
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "whole");
        prompts.messages.clear();
        Seen seen;
        int copies = 0;
        KVjob::setReportObserver([&](KVjob* job, float fraction, const QString& text) {
            // The import's own reports: the read of the key it chose at its
            // end reports too.
            if (job != model.runningJob())
                return;
            seen.fractions << fraction;
            seen.texts << text;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* p = qobject_cast<ProgressDialog*>(w); p && p->job() == job) {
                    seen.followed = true;
                    if (text.startsWith("Copying") && ++copies == cancelAt && cancel) {
                        p->show();
                        kvSaveScreenshot(p, "progress_import");
                        p->findChild<QPushButton*>("pushButton_cancel")->click();
                    }
                }
        });
        ImportAudioFilesDialog dialog(&model, nullptr);
        dialog.setFiles(0, paths, false);
        radio(&dialog, "radioButton_copyStartingAtFirst")->setChecked(true);
        radio(&dialog, "radioButton_overwriteKeysamples")->setChecked(true);
        dialog.findChild<QPushButton*>("pushButton_import")->click();
        waitForJob();
        KVjob::setReportObserver(nullptr);

        EXPECT_TRUE(seen.followed);
        EXPECT_TRUE(std::is_sorted(seen.fractions.begin(), seen.fractions.end()));
        EXPECT_LT(seen.fractions.last(), 1.0f);
        const int imported = cancel ? cancelAt - 1 : 128;
        EXPECT_TRUE(seen.texts.contains(QString("Copying \"%1\"").arg(paths[imported - 1])));
        EXPECT_EQ(seen.texts.filter("Copying").size(), cancel ? cancelAt : 128);
        for (int k = 0; k < 128; ++k) {
            const bool expected = cancel ? k < imported : true;
            EXPECT_EQ(QFileInfo::exists(QString::fromStdString(keyPath(m, k))), expected) << k;
            EXPECT_EQ(m->keys[k].hasSample != 0, expected) << k;
            if (expected) {
                EXPECT_EQ(m->keys[k].Note_Out, 200 + k + 4096) << k;
            }
        }
        if (cancel) {
            dialog.show();
            kvSaveScreenshot(&dialog, "import_after_cancel");
            EXPECT_TRUE(prompts.messages.empty()) << prompts.texts().join('|').toStdString();
            EXPECT_FALSE(dialog.lastImportSucceeded());
            // Nothing half-written beside the keys.
            const QStringList names = QFileInfo(QString::fromStdString(keyPath(m, 0))).dir().entryList(QDir::Files);
            EXPECT_EQ(names.filter(".wav").size(), imported) << names.join(' ').toStdString();
        } else {
            ASSERT_EQ(prompts.messages.size(), 1);
            EXPECT_EQ(prompts.texts().last(), "Import done.");
            EXPECT_TRUE(dialog.lastImportSucceeded());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }
    }
    EXPECT_TRUE(QTest::qWaitFor(kvNoProgressWindow, 60000));
}

// A, B and C loaded; a job on B (an import of 16 files, a Normalize). At its
// first report A is removed with the Projects panel's remove button, or B's
// removal is tried there and refused, B's buttons waiting while the job works
// on it: B ends with the job's work and its mark, C with its records as they
// were and no mark, and B's buttons come back when the job has ended.
TEST_F(ImportTest, AJobOnOneProjectLandsThereWhateverHappensToItsNeighbours)
{
    struct Case {
        const char* what;
        bool import;
        bool removeA;
    };
    const Case cases[] = {
        {"import, A removed", true, true},
        {"import, B refused", true, false},
        {"normalize, A removed", false, true},
        {"normalize, B refused", false, false},
    };
    QStringList paths;
    for (int i = 0; i < 16; ++i)
        paths << put(QString("n%1.wav").arg(i, 2, 10, QChar('0')),
                     kvWavPcm(1, 44100, 16, tone(1, 16, 0.25, 0, 300 + i)));
    KeyBatchDialog::setWorkerCount(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        while (model.projectCount() > 0) {
            model.selectProject(0, false);
            model.removeProject();
        }
        for (const char* name : {"A", "B", "C"}) {
            ASSERT_FALSE(model.addProject().failed);
            KVutil_copyText(model.currentProjectForEdit()->name, name);
            KVutil_copyText(model.currentProjectForEdit()->datapath, data.path().c_str());
            addMultisample("Layer 1");
            model.currentMultisampleForEdit()->KBrangeIn = 0;
            model.currentMultisampleForEdit()->KBrangeOut = 127;
        }
        model.selectProject(1, true);
        KVmsl* layer = model.currentMultisampleForEdit();
        for (int k = 0; k < 16; ++k) // left by the case before
            QFile::remove(QString::fromStdString(keyPath(layer, k)));
        if (!c.import)
            for (int k = 0; k < 16; ++k)
                writeKey(layer, k, kvWavPcm(1, 44100, 16, tone(1, 16, 0.25, 0, 4410)));
        std::vector<QByteArray> files;
        for (int k = 0; k < 16; ++k)
            files.push_back(kvReadFile(keyPath(layer, k)));
        const std::shared_ptr<KVprj> cBefore = KVprj_copyOf(model.project(2));
        for (int i = 0; i < 3; ++i)
            model.projectForEdit(i)->modified = 0;

        ProjectsWidget projects(&model);
        MultisampleWidget multisamples(&model);
        projects.rebuildList();
        multisamples.rebuildList();
        const QStringList waiting{"pushButton_removeProject", "pushButton_moveProjectUp",
                                  "pushButton_moveProjectDown"};
        const QStringList layerWaiting{"pushButton_removeMultisample", "pushButton_moveMultisampleUp",
                                       "pushButton_moveMultisampleDown"};
        auto enabled = [&](const QStringList& names, QWidget* panel) {
            QStringList on;
            for (const QString& name : names)
                if (panel->findChild<QPushButton*>(name)->isEnabled())
                    on << name;
            return on;
        };
        bool acted = false;
        KVjob::setReportObserver([&](KVjob*, float, const QString&) {
            if (std::exchange(acted, true))
                return;
            EXPECT_TRUE(enabled(waiting, &projects).isEmpty());
            EXPECT_TRUE(enabled(layerWaiting, &multisamples).isEmpty());
            if (!c.import && !c.removeA) {
                kvSaveScreenshot(&projects, "projects_while_a_job_works");
                kvSaveScreenshot(&multisamples, "multisamples_while_a_job_works");
            }
            if (c.removeA) {
                model.selectProject(model.findProject("A"), true);
                EXPECT_EQ(enabled(waiting, &projects), waiting); // not the job's project
            }
            projects.findChild<QPushButton*>("pushButton_removeProject")->click();
        });
        std::unique_ptr<ImportAudioFilesDialog> import;
        std::unique_ptr<NormalizeDialog> normalize;
        if (c.import) {
            import = std::make_unique<ImportAudioFilesDialog>(&model, nullptr);
            import->setFiles(0, paths, false);
            radio(import.get(), "radioButton_copyStartingAtFirst")->setChecked(true);
            radio(import.get(), "radioButton_overwriteKeysamples")->setChecked(true);
            import->findChild<QPushButton*>("pushButton_import")->click();
        } else {
            normalize = std::make_unique<NormalizeDialog>(&model, nullptr);
            normalize->findChild<QPushButton*>("pushButton_normalizeProject")->click();
        }
        waitForJob();
        KVjob::setReportObserver(nullptr);
        ASSERT_TRUE(acted);

        EXPECT_EQ(model.findProject("A") < 0, c.removeA);
        const int b = model.findProject("B");
        ASSERT_GE(b, 0);
        const KVprj* bNow = model.project(b);
        EXPECT_TRUE(model.isProjectModified(b));
        model.selectProject(b, true); // the key files carry the project's name
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(bNow->multisamples[0].keys[k].hasSample, 1) << k;
            EXPECT_NE(kvReadFile(keyPath(&bNow->multisamples[0], k)), files[k]) << k;
        }
        const int cAt = model.findProject("C");
        ASSERT_GE(cAt, 0);
        EXPECT_FALSE(model.isProjectModified(cAt));
        EXPECT_EQ(std::memcmp(model.project(cAt)->multisamples[0].keys, cBefore->multisamples[0].keys,
                              sizeof cBefore->multisamples[0].keys),
                  0);
        EXPECT_EQ(enabled(waiting, &projects), waiting);
        EXPECT_EQ(enabled(layerWaiting, &multisamples), layerWaiting);
    }
    KeyBatchDialog::setWorkerCount(0);
}

// Sixteen files dropped on a key of the real window open the Import Files
// dialog; its import is closed at its first copy by Escape, by Return (the
// focus on Cancel, where it goes once Import greys out) and by the title
// bar's close. The dialog and the progress window stay, the progress window
// saying that the import stops, until the job has ended; then the dialog
// closes, the status bar tells the end, and no job runs on out of sight.
// Each case drops its own files on keys of its own, and its keys go to the
// dialog once it is the active window, as a user's do.
TEST_F(ImportInWindow, ClosingTheDialogDuringItsImportCancelsItAndTellsItsEnd)
{
    // A key reaches the button that has the focus only in the active window.
    auto activate = [](QDialog* d) {
        d->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(d, 30000));
    };
    struct Case {
        const char* what;
        int firstKey;
        std::function<void(QDialog*)> close;
    };
    const Case cases[] = {
        {"Escape", 20,
         [&](QDialog* d) {
             activate(d);
             QTest::keyClick(d, Qt::Key_Escape);
         }},
        {"Return", 40,
         [&](QDialog* d) {
             activate(d);
             d->findChild<QPushButton*>("pushButton_cancel")->setFocus();
             QTest::keyClick(d, Qt::Key_Return);
         }},
        {"title bar", 80, [](QDialog* d) { d->close(); }},
    };
    loadExampleKey(60);
    KestrelvaneModel* model = window()->modelFacade();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> paths;
        for (int i = 0; i < 16; ++i) {
            paths.push_back(data.localPath(
                QString("%1 dropped %2.wav").arg(c.what).arg(i, 2, 10, QChar('0')).toStdString()));
            ASSERT_TRUE(kvWriteFile(paths.back(), kvExampleKeyWav(4000)));
        }
        prompts.messages.clear();
        QPointer<ImportAudioFilesDialog> dialog;
        KVmodalAnswerer answerer([&](QWidget* modal) {
            auto* import = qobject_cast<ImportAudioFilesDialog*>(modal);
            if (!import || dialog)
                return;
            dialog = import;
            import->findChild<QRadioButton*>("radioButton_copyStartingAtFirst")->setChecked(true);
            import->findChild<QRadioButton*>("radioButton_overwriteKeysamples")->setChecked(true);
            import->findChild<QPushButton*>("pushButton_import")->click();
        });
        bool closed = false, stayed = false;
        QString progressText;
        KVjob::setReportObserver([&](KVjob* job, float, const QString& text) {
            if (closed || !text.startsWith("Copying"))
                return;
            closed = true;
            c.close(dialog);
            stayed = dialog && dialog->isVisible() && dialog->isImporting() && model->isJobRunning();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* p = qobject_cast<ProgressDialog*>(w); p && p->job() == job && p->isVisible()) {
                    progressText = p->findChild<QLabel*>("label_info")->text();
                    if (std::string(c.what) == "Escape") {
                        kvSaveImage(kvGrabWithWindowsOver(window(), {dialog, p}),
                                    "import_dialog_closed_during_import");
                    }
                }
        });
        // Returns once the dialog has closed.
        model->notifyFilesDropped(c.firstKey, paths);
        KVjob::setReportObserver(nullptr);

        EXPECT_TRUE(closed);
        EXPECT_TRUE(stayed) << "the dialog went while its import ran";
        EXPECT_EQ(progressText, "Cancelling ...");
        EXPECT_FALSE(model->isJobRunning()) << "the import runs on with nothing on screen";
        EXPECT_EQ(window()->statusBar()->currentMessage(), "Import of audio files cancelled.");
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join('|').toStdString();
        EXPECT_TRUE(QTest::qWaitFor(kvNoProgressWindow, 60000));
        for (int key = c.firstKey; key < c.firstKey + 16; ++key)
            EXPECT_FALSE(model->currentMultisample()->keys[key].hasSample) << key;
    }
}

// Ctrl+I in the real window, then the chooser's name line typed as a user
// does with a list: two WAVs, a text file named .wav and an AIFF beside
// them. Every file reaches the import: the WAV that fits is imported, each
// other one is listed with its reason.
TEST_F(ImportInWindow, EveryFileTypedIntoTheChooserReachesTheImport)
{
    loadExampleKey(60);
    KestrelvaneModel* model = window()->modelFacade();
    const QString folder = QString::fromStdString(data.localPath("chosen"));
    QDir().mkpath(folder);
    const QByteArray ok = kvExampleKeyWav(3000);
    ASSERT_TRUE(kvWriteFile((folder + "/ok_220.wav").toStdString(), ok));
    ASSERT_TRUE(kvWriteFile((folder + "/rate_999.wav").toStdString(), kvWavPcm(1, 999, 16, QByteArray(2000, '\1'))));
    ASSERT_TRUE(kvWriteFile((folder + "/notawav.wav").toStdString(), QByteArray("just some words\n")));
    ASSERT_TRUE(kvWriteFile((folder + "/rate_800000.aiff").toStdString(),
                            kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(1, 1000, 16, 800000)) +
                                                   kvAiffChunk("SSND", kvAiffSsndBody(QByteArray(2000, '\1'))))));
    KVmsl* m = model->currentMultisampleForEdit();
    m->KBrangeIn = 70;
    m->KBrangeOut = 80;
    KVmodalAnswerer answerer([&](QWidget* modal) {
        auto* import = qobject_cast<ImportAudioFilesDialog*>(modal);
        if (!import || !import->findChild<QPushButton*>("pushButton_import")->isEnabled())
            return;
        import->findChild<QRadioButton*>("radioButton_copyStartingAtFirst")->setChecked(true);
        import->findChild<QPushButton*>("pushButton_import")->click();
    });
    KVfileDialogUser user;
    user.folder = folder;
    user.typed = "\"ok_220.wav\" \"rate_999.wav\" \"notawav.wav\" \"rate_800000.aiff\"";
    user.typeKeys = true;
    window()->findChild<QAction*>("action_importAudioFiles")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isJobRunning(); }, 300000));
    ASSERT_EQ(user.seen.size(), 1u);
    EXPECT_TRUE(user.seen[0].acceptable);

    ASSERT_EQ(prompts.messages.size(), 1) << prompts.texts().join('|').toStdString();
    const QString listed = prompts.messages[0].text;
    for (const char* name : {"rate_999.wav", "notawav.wav", "rate_800000.aiff"})
        EXPECT_TRUE(listed.contains(folder + '/' + name + ": ")) << name << "\n" << listed.toStdString();
    EXPECT_FALSE(listed.contains("ok_220.wav")) << listed.toStdString();
    int imported = 0;
    for (int key = 70; key <= 80; ++key)
        imported += model->currentMultisample()->keys[key].hasSample ? 1 : 0;
    EXPECT_EQ(imported, 1);
}
