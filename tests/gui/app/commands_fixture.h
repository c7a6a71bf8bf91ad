// The main window's commands in the real window: project files and key
// samples on disk in the test's data folder, the dialogs of other folders
// replaced by doubles, and a listener that logs the model's notifications.
#pragma once

#include "MainWindow.h"
#include "kv_filesystem.h"
#include "kv_gui_fixture.h"
#include "kv_init.h"
#include "kv_init_engine.h"
#include "kv_key_fixtures.h"
#include "kv_keyfiles.h"
#include "kv_prefs.h"
#include "kv_project_fixture.h"
#include "kv_projects.h"
#include "kv_record_pass.h"
#include "kv_recording_listener.h"
#include "kv_util.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QTimer>


#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

struct KVfreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using KVprojectRecord = std::unique_ptr<KVprj, KVfreeDeleter>;

class CommandsTest : public KVmainWindowTest {
protected:
    ~CommandsTest() override
    {
        if (listening && startup() && startup()->mainWindow())
            startup()->mainWindow()->modelFacade()->removeListener(&listener);
    }

    MainWindow* w() { return window(); }
    KestrelvaneModel* model() { return window()->modelFacade(); }
    // Logs the model's notifications from now on, after the window's own.
    KVrecordingListener& log()
    {
        if (!listening) {
            model()->addListener(&listener);
            listening = true;
        }
        return listener;
    }
    bool logged(const std::string& entry) const
    {
        for (const std::string& e : listener.log)
            if (e == entry)
                return true;
        return false;
    }

    // A folder below the data folder, created; "/" separated.
    QString folder(const QString& name) const
    {
        const QString path = QString::fromStdString(data.path()) + '/' + name;
        QDir().mkpath(path);
        return path;
    }

    // A project record: multisamples "Layer 1"... each with `keys` selected
    // and markers set, its key samples in `dataPath` (record form).
    static KVprojectRecord makeProject(const char* name, const QString& dataPath, std::initializer_list<int> keys,
                                       int layers = 1)
    {
        KVprojectRecord p(static_cast<KVprj*>(std::calloc(1, sizeof(KVprj))));
        KVprj_initNew(p.get(), nullptr);
        KVutil_copyText(p->name, name);
        KVutil_toRecordText(dataPath, p->datapath, sizeof p->datapath);
        p->multisampleCount = layers;
        p->currentMultisample = 0;
        for (int m = 0; m < layers; ++m) {
            KVmsl* ms = &p->multisamples[m];
            KVmsl_initNew(ms, g_audioInCount);
            KVutil_formatText(ms->name, sizeof ms->name, "Layer %d", m + 1);
            for (int k : keys) {
                ms->keys[k].selected = 1;
                kvSetExampleMarkers(ms->keys[k]);
            }
        }
        return p;
    }
    // "<folder>/<name>.KVprj" of the given file version.
    static QString writeProjectFile(const QString& folder, const KVprj& project, uint32_t version = 2980)
    {
        KVprojectFixture fixture;
        fixture.version = version;
        const QString path = folder + '/' + KVutil_fromRecordText(project.name) + ".KVprj";
        EXPECT_TRUE(kvWriteFile(path.toStdString(), kvBuildProjectFile(project, fixture)));
        return path;
    }
    // The key-sample WAV of every multisample of the project for these keys, in
    // `folder`, each with its own length so copies can be told apart.
    static void writeKeySamples(const QString& folder, const KVprj& project, std::initializer_list<int> keys)
    {
        for (int m = 0; m < project.multisampleCount; ++m)
            for (int k : keys)
                EXPECT_TRUE(kvWriteFile(keySamplePath(folder, project.name, project.multisamples[m].name, k),
                                        kvExampleKeyWav(2000 + k)));
    }
    static std::string keySamplePath(const QString& folder, const char* project, const char* multisample, int key)
    {
        return KVutil_localPath(
            KVkey_samplePathIn(KVutil_toBackslashPath(folder).toUtf8().constData(), project, multisample, key));
    }
    static QString text(const char* field) { return KVutil_fromRecordText(field); }

    KVrecordingListener listener;
    bool listening = false;
};

// The same window, started as the program starts it, on the JACK test server
// (its own client name there): the engine lists the server's devices, among
// them fluidsynth; takes are short and the recording dialog closes when done.
class JackWindowTest : public CommandsTest {
protected:
    explicit JackWindowTest(const char* clientName) : clientName_(clientName) {}
    void SetUp() override
    {
        KVaudio_setStreamClientNameForTests(kvLastingJackClientName(clientName_));
        // The engine starts for real in this process; its folders stay the test's.
        KVinit_reset();
        KVinit_setFolders("", data.path().c_str());
        options.initializeEngine = KVinit_initialize;
        // Short takes: the defaults every new multisample gets.
        g_prefs.recordsettings.recpause = 0.5;
        g_prefs.recordsettings.notelength2_active = 0;
        g_prefs.recordsettings.releaselength2_active = 0;
        KVprefs_save();
        kvSetWindowStateValue("RecordDialog/CloseDialogAfterRecording", true);
    }
    void TearDown() override
    {
        destroyWindow();
        KVinit_reset();
    }
    // fluidsynth's JACK client: its outputs are an audio input device of
    // their own, its MIDI input a MIDI output port.
    static QString fluid() { return QString::fromStdString(kvFluidClient()); }
    // From now on, a modal dialog still open after `ms` is rejected, so a
    // broken road fails instead of hanging; ended by stopGivingUp.
    void giveUpAfter(int ms)
    {
        giveUp_.setSingleShot(true);
        QObject::connect(&giveUp_, &QTimer::timeout, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        giveUp_.start(ms);
    }
    void stopGivingUp() { giveUp_.stop(); }
    // The window's record commands run the real recording dialog; a pass
    // that a loaded machine stopped (every take of a key lost input while
    // the server missed cycles) runs again. The first pass is started by the
    // test's answerer.
    static void repeatPassesStoppedByXruns(MainWindow* window)
    {
        window->dialogs.record = [](KestrelvaneModel* model, const QString& title, int32_t scope, QWidget* parent) {
            return kvRecordRepeatingLostPasses(model, title, scope, parent, false);
        };
    }
    static int audioInRow(const QString& name)
    {
        for (int i = 0; i < g_audioInCount; ++i)
            if (QString::fromUtf8(g_audioInDevices[i].name) == name)
                return i;
        return -1;
    }

private:
    const char* clientName_;
    QTimer giveUp_;
};
