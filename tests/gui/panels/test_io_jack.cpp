// The Input/Output panel and the peak meter in the real main window on the
// JACK test server, with the device lists of the real start-up: devices chosen
// in the panel open real streams and ports (as the server lists them), a
// multisample keeps a device that is missing at the next start and records
// with it once it is back, and the meter follows a fluidsynth note.
#include "AudioManager.h"
#include "InputOutputWidget.h"
#include "MainWindow.h"
#include "PeakLevelWidget.h"
#include "RecordDialog.h"
#include "RenderArea.h"

#include "kv_filesystem.h"
#include "kv_gui_fixture.h"
#include "kv_init.h"
#include "kv_jack_rig.h"
#include "kv_midi.h"
#include "kv_keyfiles.h"
#include "kv_midi.h"
#include "kv_modal_answerer.h"
#include "kv_paint_counter.h"
#include "kv_prefs.h"
#include "kv_projectfile.h"
#include "kv_projects.h"
#include "kv_record_pass.h"
#include "kv_recording_example.h"
#include "kv_sample_fixtures.h"
#include "kv_screenshot.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTest>

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

using Bytes = std::vector<unsigned char>;

const char* const kStereo16 = "44.1KHz, Stereo, 16bit";
const char* const kMono16 = "44.1KHz, Mono, 16bit";
// The test's own clients, under names of this process's own (kvJackClientName).
const std::string kSynthName = kvJackClientName("kviosynth");
const std::string kSynthMidiName = kSynthName + ":midi_00";
const std::string kSourceName = kvJackClientName("kviotest source") + ":out";
const std::string kSinkName = kvJackClientName("kviotest sink") + ":in";
const char* const kSynth = kSynthName.c_str();
const char* const kSynthMidi = kSynthMidiName.c_str();
const char* const kSource = kSourceName.c_str();
const char* const kSink = kSinkName.c_str();
const int kWait = 20000;

// A JACK client of the test's own: looks ports up and connects them.
class Patch {
public:
    Patch() : client_(jack_client_open(kvJackClientName("kviotest patch").c_str(), JackNoStartServer, nullptr)) {}
    ~Patch() { kvCloseJackClient(client_); }
    bool ok() const { return client_ != nullptr; }
    bool exists(const std::string& port) const { return jack_port_by_name(client_, port.c_str()) != nullptr; }
    bool waitFor(const std::string& port, bool present) const
    {
        return QTest::qWaitFor([&] { return exists(port) == present; }, kWait);
    }
    bool connect(const std::string& from, const std::string& to) const
    {
        const int result = jack_connect(client_, from.c_str(), to.c_str());
        return result == 0 || result == EEXIST;
    }
    // Every port of the server with the ports it is connected to, asked
    // through this client (a tool started for it could not connect to a
    // busy server in time).
    std::map<std::string, std::vector<std::string>> ports() const
    {
        std::map<std::string, std::vector<std::string>> result;
        const char** names = jack_get_ports(client_, nullptr, nullptr, 0);
        for (int i = 0; names && names[i]; ++i) {
            std::vector<std::string>& connections = result[names[i]];
            jack_port_t* port = jack_port_by_name(client_, names[i]);
            const char** others = port ? jack_port_get_all_connections(client_, port) : nullptr;
            for (int j = 0; others && others[j]; ++j)
                connections.push_back(others[j]);
            jack_free(others);
        }
        jack_free(names);
        return result;
    }
    int portCount(const std::string& prefix) const
    {
        int count = 0;
        for (const auto& port : ports())
            count += port.first.rfind(prefix, 0) == 0;
        return count;
    }
    // Whether `port` is connected to a port of a client whose name begins so.
    bool connectedTo(const std::string& port, const std::string& clientPrefix) const
    {
        const auto all = ports();
        const auto it = all.find(port);
        return it != all.end() && std::any_of(it->second.begin(), it->second.end(), [&](const std::string& other) {
                   return other.rfind(clientPrefix, 0) == 0;
               });
    }
    // The program's audio input ports ("<client>:in_N"), in order.
    std::vector<std::string> inputsOf(const std::string& client) const
    {
        std::vector<std::string> names;
        const char** ports = jack_get_ports(client_, ("^" + client + ":in_").c_str(), nullptr, JackPortIsInput);
        for (int i = 0; ports && ports[i]; ++i)
            names.push_back(ports[i]);
        jack_free(ports);
        return names;
    }

private:
    jack_client_t* client_;
};

// A fluidsynth of the test's own, with reverb and chorus off so that its
// sound ends soon after a note-off; the test starts and stops it.
class Synth {
public:
    explicit Synth(const Patch& patch) : patch_(patch)
    {
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
    }
    ~Synth() { stop(); }
    // Its standard input stays open (the pipe of the process object), which
    // keeps fluidsynth running.
    bool start()
    {
        const QByteArray soundfont = qgetenv("KV_SOUNDFONT");
        const QString id = QString::fromLatin1(kSynth);
        process_.start("fluidsynth", {"-a", "jack", "-m", "jack", "-o", "audio.jack.id=" + id, "-o",
                                      "midi.jack.id=" + id, "-o", "audio.jack.autoconnect=0", "-R", "0", "-C", "0",
                                      "-g", "0.8",
                                      soundfont.isEmpty() ? QStringLiteral("/usr/share/sounds/sf2/TimGM6mb.sf2")
                                                          : QString::fromLocal8Bit(soundfont)});
        return process_.waitForStarted(kWait) && patch_.waitFor(kSynthMidi, true) &&
               patch_.waitFor(std::string(kSynth) + ":left", true);
    }
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(kWait))
            process_.kill();
        process_.waitForFinished(kWait);
        patch_.waitFor(kSynthMidi, false);
    }

private:
    const Patch& patch_;
    QProcess process_;
};

// Collects what arrives at a MIDI port of the test's own.
class Sink {
public:
    Sink()
    {
        in_.ignoreTypes(false, false, false);
        in_.setCallback(&Sink::received, this);
        in_.openVirtualPort("in");
    }
    bool waitFor(const Bytes& message)
    {
        return QTest::qWaitFor([&] { return count(message) > 0; }, kWait);
    }
    int count(const Bytes& message)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(std::count(messages_.begin(), messages_.end(), message));
    }

private:
    static void received(double, Bytes* message, void* self)
    {
        auto* sink = static_cast<Sink*>(self);
        std::lock_guard<std::mutex> lock(sink->mutex_);
        sink->messages_.push_back(*message);
    }
    std::mutex mutex_;
    std::vector<Bytes> messages_;
    // Last: its client closes (and its callback ends) before what the
    // callback writes goes.
    RtMidiIn in_{RtMidi::UNIX_JACK, kvJackClientName("kviotest sink")};
};

struct Source {
    RtMidiOut out{RtMidi::UNIX_JACK, kvJackClientName("kviotest source")};
    Source() { out.openVirtualPort("out"); }
    void send(Bytes message) { out.sendMessage(&message); }
};

class IoJack : public KVmainWindowTest {
protected:
    static void SetUpTestSuite() { KVaudio_setStreamClientNameForTests(kvLastingJackClientName("kviotest")); }
    IoJack() { options.initializeEngine = kvStartEngineWithDevices; }

    KestrelvaneModel* model() { return window()->modelFacade(); }
    InputOutputWidget* io() { return qobject_cast<InputOutputWidget*>(MainWindowTester::inputOutputWidget(*window())); }
    PeakLevelWidget* meter() { return qobject_cast<PeakLevelWidget*>(MainWindowTester::peakLevelWidget(*window())); }
    QComboBox* list(const char* name) { return io()->findChild<QComboBox*>(name); }
    void choose(const char* listName, const std::string& text)
    {
        QComboBox* l = list(listName);
        const int index = l->findText(QString::fromStdString(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
        ASSERT_GE(index, 0) << text << " is not in " << listName;
        l->setCurrentIndex(index);
    }
    // Chooses a per-multisample entry and agrees to set it for all of them.
    void chooseForAll(const char* listName, const std::string& text)
    {
        QComboBox* l = list(listName);
        if (l->currentText() == QString::fromStdString(text)) {
            const QSignalBlocker blocker(l);
            l->setCurrentIndex(l->count() - 1); // "-Various-"
        }
        prompts.answer(QMessageBox::Yes);
        choose(listName, text);
    }
    // The audio device of the JACK server as the start-up listed it.
    static std::string jackDevice() { return g_audioInCount > 2 ? g_audioInDevices[0].name : std::string(); }
    // The JACK client of the program's open streams (a new one each time
    // they open).
    static std::string audioClient() { return KVaudio_jackClientName(); }
    // A current project saved in the test's data folder with one multisample
    // "Layer 1" that records key 60 briefly.
    void addProject(const char* name)
    {
        ASSERT_FALSE(model()->addProject().failed);
        KVprj* p = model()->currentProjectForEdit();
        KVutil_copyText(p->name, name);
        KVutil_copyText(p->datapath, data.path().c_str());
        ASSERT_FALSE(model()->addMultisample(true).failed);
        KVmsl* m = model()->currentMultisampleForEdit();
        KVutil_copyText(m->name, "Layer 1");
        m->MIDIoutChannel = 0;
        m->MIDIoutProgram_active = 0;
        m->MIDIoutAttackVelocity = 110;
        kvSetExampleRecording(m, 60);
        m->recordsettings.recpause = 0.0;
        m->recordsettings.notelength1 = 0.5;
        m->recordsettings.releaselength1 = 0.3;
        model()->selectProject(model()->currentProjectIndex(), true);
    }
    // The test's synth up, the window started, and a project whose layer
    // records the JACK device in `format` and plays the synth.
    void startWithSynthProject(Synth& synth, const char* name, const char* format)
    {
        ASSERT_TRUE(patch.ok());
        ASSERT_TRUE(synth.start());
        window();
        ASSERT_FALSE(jackDevice().empty()) << "no JACK audio device in the start-up's list";
        addProject(name);
        chooseForAll("comboBox_audioInDevice", jackDevice());
        chooseForAll("comboBox_audioInFormat", format);
        chooseForAll("comboBox_midiOutDevice", kSynthMidi);
    }
    // A new start with the project file read back, its multisample selected.
    void restartWithProject(const char* name)
    {
        destroyWindow();
        KVprj_reset();
        window();
        char message[KV_MSG_SIZE] = "";
        ASSERT_EQ(KVprj_loadProjects(data.path().c_str(), {std::string(name) + ".KVprj"}, false, false, message).size(),
                  1u)
            << message;
        model()->selectProject(model()->findProject(name), true);
        model()->selectMultisample(0, true);
    }

    int portCount(const std::string& prefix) const { return patch.portCount(prefix); }
    bool connectedTo(const std::string& port, const std::string& clientPrefix) const
    {
        return patch.connectedTo(port, clientPrefix);
    }

    Patch patch;
};

} // namespace

// The MIDI lists are made again as the user opens them: a port another
// program made after the start is offered, one whose program ended is not,
// and the chosen MIDI input stays chosen while its port is there; while it is
// gone the list shows none but the settings keep it, and once it is back it is
// chosen again.
TEST_F(IoJack, MidiListsOfferThePortsThereWhenTheyAreOpened)
{
    ASSERT_TRUE(patch.ok());
    window();
    const QString source = QString::fromLatin1(kSource);
    const QString sink = QString::fromLatin1(kSink);
    const QString gone = QString::fromStdString(kvJackClientName("kviotest gone") + ":out");
    QComboBox* midiIn = list("comboBox_midiInDevice");
    QComboBox* midiOut = list("comboBox_midiOutDevice");
    // Whether a list, opened by the user, comes to offer a port (or no longer
    // offers it). Each opening lists the ports again through the program's
    // own client, whose view of the graph may follow the test's a moment
    // later: PipeWire keeps each client's view apart.
    auto offers = [](QComboBox* l, const QString& name, bool expected = true) {
        return kvWaitUntil([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            l->showPopup();
            const bool found = l->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0;
            l->hidePopup();
            return found == expected;
        }, 20);
    };
    auto shows = [](QComboBox* l, const QString& text) {
        return kvWaitUntil([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return l->currentText() == text;
        }, 20);
    };
    EXPECT_EQ(midiIn->findText(source), -1) << "made before the test's port";

    auto sourcePort = std::make_unique<Source>();
    Sink sinkPort;
    auto gonePort = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, kvJackClientName("kviotest gone"));
    gonePort->openVirtualPort("out");
    for (const QString& port : {source, sink, gone})
        ASSERT_TRUE(patch.waitFor(port.toStdString(), true)) << port.toStdString();
    EXPECT_TRUE(offers(midiIn, source));
    EXPECT_TRUE(offers(midiIn, gone));
    EXPECT_TRUE(offers(midiOut, sink));
    choose("comboBox_midiInDevice", kSource);
    EXPECT_EQ(QString::fromLatin1(g_prefs.MIDIinDevice), source);

    gonePort.reset();
    ASSERT_TRUE(patch.waitFor(gone.toStdString(), false));
    EXPECT_TRUE(offers(midiIn, gone, false));
    EXPECT_TRUE(offers(midiOut, sink));
    EXPECT_EQ(midiIn->currentText(), source) << "the choice stays while its port is there";

    sourcePort.reset();
    ASSERT_TRUE(patch.waitFor(kSource, false));
    EXPECT_TRUE(offers(midiIn, source, false));
    EXPECT_TRUE(shows(midiIn, QString::fromLatin1(KV_NO_MIDI_IN))) << midiIn->currentText().toStdString();
    EXPECT_EQ(QString::fromLatin1(g_prefs.MIDIinDevice), source) << "the settings keep the gone choice";

    sourcePort = std::make_unique<Source>();
    ASSERT_TRUE(patch.waitFor(kSource, true));
    EXPECT_TRUE(offers(midiIn, source));
    EXPECT_TRUE(shows(midiIn, source)) << "the choice back is chosen again";
    midiIn->showPopup();
    kvSaveScreenshot(midiIn->view(), "io-midi-in-list-opened");
    midiIn->hidePopup();
}

// The program's own MIDI ports (its input client's port, its output client's
// port, as JACK names them while they are open) are never offered: choosing
// one would loop the program's notes back into itself.
TEST_F(IoJack, MidiListsLeaveOutTheProgramsOwnPorts)
{
    ASSERT_TRUE(patch.ok());
    Source source;
    Sink sink;
    window();
    ASSERT_NO_FATAL_FAILURE(addProject("Own"));
    choose("comboBox_midiInDevice", kSource);
    chooseForAll("comboBox_midiOutDevice", kSink);
    model()->selectMultisample(0, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return connectedTo(kSource, KVmidi_inputClientName()); }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return connectedTo(kSink, KVmidi_outputClientName()); }, kWait));

    QComboBox* midiIn = list("comboBox_midiInDevice");
    QComboBox* midiOut = list("comboBox_midiOutDevice");
    for (QComboBox* l : {midiIn, midiOut}) {
        l->showPopup(); // the ports are listed again as a list opens
        QStringList entries;
        for (int i = 0; i < l->count(); ++i)
            entries << l->itemText(i);
        kvSaveScreenshot(l->view(), l == midiIn ? "io-midi-in-list-without-own-ports"
                                                : "io-midi-out-list-without-own-ports");
        l->hidePopup();
        SCOPED_TRACE(entries.join(" | ").toStdString());
        EXPECT_FALSE(std::any_of(entries.begin(), entries.end(), [](const QString& e) { return e.startsWith("RtMidi"); }));
        EXPECT_TRUE(entries.contains(l == midiIn ? QString(kSource) : QString(kSink)));
    }
    // Nor is one of them found by its name, whole or cut to the table's size.
    for (const auto& own : patch.ports()) {
        if (own.first.rfind("RtMidi", 0) != 0)
            continue;
        SCOPED_TRACE(own.first);
        EXPECT_EQ(KVmidi_findInputPort(own.first.c_str()), -1);
        EXPECT_EQ(KVmidi_findOutputPort(own.first.c_str()), -1);
        EXPECT_EQ(KVmidi_findInputPort(KVmidi_tableName(own.first).c_str()), -1);
        EXPECT_EQ(KVmidi_findOutputPort(KVmidi_tableName(own.first).c_str()), -1);
    }
    EXPECT_EQ(midiIn->currentText(), QString(kSource));
}

// A MIDI device that leaves and comes back is chosen again at once, without
// a list being opened: the MIDI In box shows it again and its notes arrive;
// the layer's MIDI Out port is connected again and gets the notes sent.
TEST_F(IoJack, AMidiPortThatComesBackIsChosenAgainAndItsNotesArrive)
{
    ASSERT_TRUE(patch.ok());
    struct Notes : MidiInListener {
        std::atomic<int> count{0};
        void onMidiMessage(std::vector<unsigned char>* message) override
        {
            if (message->size() == 3 && ((*message)[0] & 0xF0) == 0x90)
                count.fetch_add(1);
        }
    } notes;
    auto source = std::make_unique<Source>();
    auto sink = std::make_unique<Sink>();
    window();
    ASSERT_NO_FATAL_FAILURE(addProject("Back"));
    chooseForAll("comboBox_midiOutDevice", kSink);
    model()->selectMultisample(0, true);
    choose("comboBox_midiInDevice", kSource);
    KVprefs_setMidiInChannel(KV_MIDI_ALL_CHANNELS);
    KVmidi_addInputListener(&notes);
    QComboBox* midiIn = list("comboBox_midiInDevice");
    const Bytes note = {0x90, 60, 100};
    // Each note is sent until one arrives: a port's connection is made within
    // the server's next cycles.
    auto noteArrives = [&] {
        const int before = notes.count.load();
        return QTest::qWaitFor([&] {
            source->send(note);
            return notes.count.load() > before;
        }, kWait);
    };
    auto noteReachesSink = [&] {
        return QTest::qWaitFor([&] {
            model()->sendMidi(note.data(), note.size(), 0);
            return sink->count(note) > 0;
        }, kWait);
    };
    EXPECT_TRUE(noteArrives());
    EXPECT_TRUE(noteReachesSink());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        source.reset();
        sink.reset();
        ASSERT_TRUE(patch.waitFor(kSource, false));
        ASSERT_TRUE(patch.waitFor(kSink, false));
        EXPECT_TRUE(QTest::qWaitFor([&] { return midiIn->currentText() == QString(KV_NO_MIDI_IN); }, kWait))
            << midiIn->currentText().toStdString();
        EXPECT_STREQ(g_prefs.MIDIinDevice, kSource) << "the settings keep the gone choice";

        source = std::make_unique<Source>();
        sink = std::make_unique<Sink>();
        ASSERT_TRUE(patch.waitFor(kSource, true));
        ASSERT_TRUE(patch.waitFor(kSink, true));
        EXPECT_TRUE(QTest::qWaitFor([&] { return midiIn->currentText() == QString(kSource); }, kWait))
            << midiIn->currentText().toStdString();
        EXPECT_TRUE(noteArrives());
        EXPECT_TRUE(noteReachesSink());
    }
    KVmidi_removeInputListener(&notes);
    io()->findChild<QTabWidget*>("tabWidget")->setCurrentIndex(1); // "Midi In"
    kvSaveScreenshot(io(), "io-midi-in-back-without-opening-the-list");
}

TEST_F(IoJack, DevicesChosenFromTheRealListsOpenStreamsAndPorts)
{
    ASSERT_TRUE(patch.ok());
    Source source;
    Sink sink;
    window();
    const std::string device = jackDevice();
    ASSERT_FALSE(device.empty()) << "no JACK audio device in the start-up's list";
    for (const auto& entry : std::vector<std::pair<const char*, std::string>>{
             {"comboBox_audioOutDevice", device},
             {"comboBox_audioInDevice", device},
             {"comboBox_midiInDevice", kSource},
             {"comboBox_midiOutDevice", kSink},
             {"comboBox_midiOutDevice", kvFluidPort("midi_00")}})
        EXPECT_GE(list(entry.first)->findText(QString::fromStdString(entry.second)), 0) << entry.second;

    // Two layers get the JACK device in stereo and the test's MIDI port.
    ASSERT_NO_FATAL_FAILURE(addProject("Devices"));
    ASSERT_FALSE(model()->addMultisample(false).failed);
    choose("comboBox_audioOutDevice", device);
    chooseForAll("comboBox_audioInDevice", device);
    chooseForAll("comboBox_audioInFormat", kStereo16);
    chooseForAll("comboBox_midiOutDevice", kSink);
    ASSERT_EQ(prompts.titles(), QStringList({"Confirmation", "Confirmation", "Confirmation"}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(model()->multisample(i)->AudioInDevice, device.c_str());
        EXPECT_STREQ(model()->multisample(i)->AudioInFormat, kStereo16);
        EXPECT_STREQ(model()->multisample(i)->MIDIoutDevice, kSink);
    }
    // They take effect when a layer is selected: one duplex stream with two
    // ports each way, and our MIDI output wired to the port.
    model()->selectMultisample(0, true);
    EXPECT_EQ(portCount(audioClient() + ":in_"), 2);
    EXPECT_EQ(portCount(audioClient() + ":out_"), 2);
    EXPECT_TRUE(connectedTo(kSink, KVmidi_outputClientName()));

    // Mono: one input port.
    chooseForAll("comboBox_audioInFormat", kMono16);
    model()->selectMultisample(1, true);
    EXPECT_EQ(portCount(audioClient() + ":in_"), 1);
    EXPECT_EQ(meter()->deviceText(), QString::fromStdString(device));

    // No audio output: the input alone; the device again: both.
    choose("comboBox_audioOutDevice", KV_NO_AUDIO_OUT);
    EXPECT_EQ(portCount(audioClient() + ":out_"), 0);
    EXPECT_EQ(portCount(audioClient() + ":in_"), 1);
    choose("comboBox_audioOutDevice", device);
    EXPECT_EQ(portCount(audioClient() + ":out_"), 2);

    // MIDI in from the test's source, channel 3, learning controllers and
    // passing them through to the layer's MIDI output. A client that misses
    // its cycle (the server reports an xrun) may have its MIDI buffer read
    // half-written or not at all, so each round trip whose checks failed
    // during an xrun is repeated, with values of its own.
    choose("comboBox_midiInDevice", kSource);
    EXPECT_TRUE(connectedTo(kSource, KVmidi_inputClientName()));
    choose("comboBox_midiInChannel", "3");
    EXPECT_EQ(KVprefs_midiInChannel(), 2);
    io()->findChild<QPushButton*>("pushButton_enableMidiRecording")->click();
    io()->findChild<QPushButton*>("pushButton_enableMidiThrough")->click();
    const KVmsl* layer = model()->currentMultisample();
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok());
    unsigned char value = 90;
    kvRepeatOnXrun(watch, "MIDI through", [&] {
        const unsigned char v = value++;
        source.send({0xB2, 7, v});
        source.send({0xB3, 11, v}); // channel 4: filtered out
        source.send({0xB2, 10, v});
        ASSERT_TRUE(sink.waitFor({0xB2, 10, v}));
        EXPECT_EQ(sink.count({0xB2, 7, v}), 1);
        EXPECT_EQ(sink.count({0xB3, 11, v}), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return layer->controllers[KVmsl_controllerIndex(10)].value == v; }, kWait));
        EXPECT_NE(layer->controllers[KVmsl_controllerIndex(10)].active, 0);
        EXPECT_EQ(layer->controllers[KVmsl_controllerIndex(7)].value, v);
        EXPECT_EQ(layer->controllers[KVmsl_controllerIndex(11)].active, 0);
    });

    // Through off: learnt, not passed on (our own message after it arrives).
    io()->findChild<QPushButton*>("pushButton_enableMidiThrough")->click();
    EXPECT_EQ(KVprefs_midiThru(), 0);
    kvRepeatOnXrun(watch, "MIDI through off", [&] {
        const unsigned char v = value++;
        source.send({0xB2, 12, v});
        ASSERT_TRUE(QTest::qWaitFor([&] { return layer->controllers[KVmsl_controllerIndex(12)].value == v; }, kWait));
        EXPECT_NE(layer->controllers[KVmsl_controllerIndex(12)].active, 0);
        const unsigned char mark[] = {0xB5, 13, v};
        model()->sendMidi(mark, sizeof mark, 0);
        ASSERT_TRUE(sink.waitFor({0xB5, 13, v}));
        EXPECT_EQ(sink.count({0xB2, 12, v}), 0);
    });

    auto* tabs = io()->findChild<QTabWidget*>("tabWidget");
    const QStringList pages = {"audio-out", "midi-in", "audio-in", "midi-out"};
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        kvSaveScreenshot(io(), "io-panel-jack-" + pages[i]);
    }

    // The choices of this session are there at the next start. The controllers
    // learnt above changed the project; its unsaved changes are not the point
    // here, so the close is not asked about them.
    for (int i = 0; i < model()->projectCount(); ++i)
        model()->clearProjectModified(i);
    window()->close();
    EXPECT_EQ(kvWindowStateValue("Output/AudioDeviceName").toString().toStdString(), device);
    EXPECT_EQ(kvWindowStateValue("Input/MidiDeviceName").toString(), kSource);
    EXPECT_EQ(kvWindowStateValue("Input/MidiDeviceChannel").toString(), "3");
    restartWindow();
    EXPECT_EQ(list("comboBox_audioOutDevice")->currentText().toStdString(), device);
    EXPECT_EQ(list("comboBox_midiInDevice")->currentText(), kSource);
    EXPECT_EQ(list("comboBox_midiInChannel")->currentText(), "3");
    EXPECT_TRUE(connectedTo(kSource, KVmidi_inputClientName()));
}

TEST_F(IoJack, MissingDeviceKeepsItsNameAndRecordsOnceItIsBack)
{
    Synth synth(patch);
    ASSERT_NO_FATAL_FAILURE(startWithSynthProject(synth, "Keeps", kMono16));
    const std::string device = jackDevice();
    char message[KV_MSG_SIZE] = "";
    ASSERT_EQ(KVprj_saveAs(model()->currentProjectForEdit(), data.path().c_str(), "Keeps", message), 1) << message;
    window()->close();

    // The next start without the instrument: the panel shows the fallback,
    // the record and the file keep the name.
    synth.stop();
    ASSERT_NO_FATAL_FAILURE(restartWithProject("Keeps"));
    EXPECT_EQ(list("comboBox_midiOutDevice")->findText(kSynthMidi), -1);
    EXPECT_EQ(list("comboBox_midiOutDevice")->currentText(), KV_NO_MIDI_OUT);
    EXPECT_EQ(list("comboBox_audioInDevice")->currentText().toStdString(), device);
    EXPECT_STREQ(model()->currentMultisample()->MIDIoutDevice, kSynthMidi);
    EXPECT_EQ(model()->stringParameter("msl_MIDIoutDevice"), kSynthMidi);
    model()->selectMultisample(0, true);
    EXPECT_STREQ(model()->currentMultisample()->MIDIoutDevice, kSynthMidi);
    ASSERT_EQ(KVprj_save(model()->currentProjectForEdit(), message), 1) << message;
    window()->close();
    EXPECT_TRUE(kvReadFile(KVutil_localPath(data.path() + "/Keeps.KVprj")).contains(kSynthMidi));

    // The instrument back: the layer opens it and records with it.
    ASSERT_TRUE(synth.start());
    ASSERT_NO_FATAL_FAILURE(restartWithProject("Keeps"));
    EXPECT_EQ(list("comboBox_midiOutDevice")->currentText(), kSynthMidi);
    ASSERT_TRUE(QTest::qWaitFor([&] { return connectedTo(kSynthMidi, KVmidi_outputClientName()); }, kWait));
    const std::vector<std::string> inputs = patch.inputsOf(audioClient());
    ASSERT_EQ(inputs.size(), 1u) << "the mono input stream did not open";
    ASSERT_TRUE(patch.connect(std::string(kSynth) + ":left", inputs[0]));

    QString log;
    KVmodalAnswerer answerer; // the error box of a pass that a loaded machine stopped
    kvSetWindowStateValue("RecordDialog/CloseDialogAfterRecording", true);
    kvRecordRepeatingLostPasses(model(), "Record selected Multi-Sample", RecordScope::SelectedMultisample, window(),
                                true, &log);
    ASSERT_TRUE(log.contains("Finished recording.")) << log.toStdString();
    const std::string path = KVkey_samplePath(60, model()->currentProject(), model()->currentMultisample()->name);
    KVwaveformat format;
    uint8_t* samples = nullptr;
    int32_t bytes = 0;
    ASSERT_EQ(KVwav_readData(path.c_str(), &format, &samples, &bytes, message), 1) << message;
    int peak = 0;
    for (int32_t i = 0; i + 1 < bytes; i += 2) {
        int16_t v;
        std::memcpy(&v, samples + i, 2);
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    KVutil_freeAndNull(&samples);
    EXPECT_EQ(format.nChannels, 1);
    EXPECT_GT(peak, 1000) << "the take is silent";
    EXPECT_STREQ(model()->currentMultisample()->MIDIoutDevice, kSynthMidi);
}

TEST_F(IoJack, PeakMeterFollowsAHeldNoteAndFallsAfterItsEnd)
{
    Synth synth(patch);
    ASSERT_NO_FATAL_FAILURE(startWithSynthProject(synth, "Meter", kStereo16));
    const std::string device = jackDevice();
    choose("comboBox_audioOutDevice", device);
    model()->selectMultisample(0, true);
    const std::vector<std::string> inputs = patch.inputsOf(audioClient());
    ASSERT_EQ(inputs.size(), 2u) << "the stereo input stream did not open";
    ASSERT_TRUE(patch.connect(std::string(kSynth) + ":left", inputs[0]));
    ASSERT_TRUE(patch.connect(std::string(kSynth) + ":right", inputs[1]));
    ASSERT_TRUE(QTest::qWaitFor([&] { return connectedTo(kSynthMidi, KVmidi_outputClientName()); }, kWait));
    EXPECT_EQ(meter()->deviceText(), QString::fromStdString(device));

    // Every tick of the meter: the peak the bridge delivered last and the
    // bar it made of it.
    struct Tick {
        float peak;
        double level;
    };
    std::vector<Tick> ticks;
    float delivered = 0.0f;
    QObject trace; // ends both connections before the trace goes
    QObject::connect(MainWindowTester::audioManager(*window()), &AudioManager::inputLevelsChanged, &trace,
                     [&](float left, float) { delivered = left; });
    QObject::connect(meter()->updateTimer(), &QTimer::timeout, &trace,
                     [&] { ticks.push_back({delivered, meter()->leftBar()->level()}); });

    // A drawbar organ holds its level as long as the key is down. JACK drops
    // the MIDI of a cycle an xrun spoils, so a lost message is sent again.
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok());
    const unsigned char program[] = {0xC0, 16};
    const unsigned char noteOn[] = {0x90, 60, 110};
    const unsigned char noteOff[] = {0x80, 60, 0};
    if (!kvRepeatOnXrun(watch, "the held note reaching the meter", [&] {
            model()->sendMidi(program, sizeof program, 0);
            model()->sendMidi(noteOn, sizeof noteOn, 0);
            ASSERT_TRUE(QTest::qWaitFor([&] { return meter()->leftBar()->level() > 0.5; }, kWait))
                << "the meter did not rise; level " << meter()->leftBar()->level();
        }))
        return;
    EXPECT_GT(meter()->rightBar()->level(), 0.5);
    const size_t held = ticks.size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.size() >= held + 50; }, kWait));
    for (size_t i = held; i < held + 50; ++i) {
        // The bar never lags the note's peak by more than one step.
        EXPECT_GT(ticks[i].level, 0.5) << "tick " << i;
        EXPECT_GE(ticks[i].level, PeakLevelWidget::nextLevel(0.0f, ticks[i].peak) - 0.0101) << "tick " << i;
    }
    kvSaveScreenshot(meter(), "io-peak-meter-playing");
    io()->findChild<QTabWidget*>("tabWidget")->setCurrentIndex(2);
    kvSaveScreenshot(io(), "io-panel-playing");
    kvSaveScreenshot(window(), "io-window-playing");

    // After the note-off the bar follows the fading sound, then falls by 0.01
    // a tick to 0: no more than 101 ticks after the sound went under -72 dB.
    size_t off = 0;
    if (!kvRepeatOnXrun(watch, "the note-off reaching the meter", [&] {
            off = ticks.size();
            model()->sendMidi(noteOff, sizeof noteOff, 0);
            ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.size() > off && ticks.back().level == 0.0; }, kWait))
                << "the bar did not fall to 0";
        }))
        return;
    size_t silent = off;
    for (size_t i = off; i < ticks.size(); ++i)
        if (PeakLevelWidget::nextLevel(0.0f, ticks[i].peak) > 0.0f)
            silent = i + 1;
    size_t zero = ticks.size() - 1;
    while (zero > off && ticks[zero - 1].level == 0.0)
        --zero;
    SCOPED_TRACE(testing::Message() << "note-off at tick " << off << ", silent from " << silent << ", bar at 0 from "
                                    << zero);
    EXPECT_GT(silent, off) << "the input was silent before the note-off";
    EXPECT_LE(zero, silent + 101);
    for (size_t i = held + 1; i < ticks.size(); ++i) {
        // Each tick is the meter's rule applied to the delivered peak.
        EXPECT_FLOAT_EQ(ticks[i].level, PeakLevelWidget::nextLevel(static_cast<float>(ticks[i - 1].level), ticks[i].peak))
            << "tick " << i;
    }
}

// With the output running and the input silent (nothing connected to it), the
// meter's timer and the bridge's level timer sleep: over 200 of the input's
// buffers (more than a second of the rig's frames) no tick reaches either and
// the bars are not painted. A level that comes wakes both and moves the bars.
TEST_F(IoJack, PeakMeterSleepsWhileTheInputIsSilentAndMovesWhenALevelComes)
{
    Synth synth(patch);
    ASSERT_NO_FATAL_FAILURE(startWithSynthProject(synth, "Rest", kStereo16));
    const std::string device = jackDevice();
    choose("comboBox_audioOutDevice", device);
    model()->selectMultisample(0, true);
    const std::vector<std::string> inputs = patch.inputsOf(audioClient());
    ASSERT_EQ(inputs.size(), 2u) << "the stereo input stream did not open";
    ASSERT_GT(portCount(audioClient() + ":out_"), 0) << "the output stream did not open";
    auto* levelTimer = MainWindowTester::audioManager(*window())->findChild<QTimer*>("levelTimer");
    ASSERT_NE(levelTimer, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!meter()->updateTimer()->isActive() && !levelTimer->isActive(), kWait);

    // The input's buffers, counted as its callback reports their levels.
    struct Buffers : AudioListener {
        std::atomic<int> count{0};
        void onInputLevels(float, float) override { ++count; }
    } buffers;
    struct Ticks : QObject {
        QObject* timers[2];
        int count = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Timer && (watched == timers[0] || watched == timers[1]))
                ++count;
            return false;
        }
    } ticks;
    ticks.timers[0] = meter()->updateTimer();
    ticks.timers[1] = levelTimer;
    KVpaintCounter paints(meter()->leftBar());
    qApp->installEventFilter(&ticks);
    KVaudio_addListener(&buffers);
    const bool ran = QTest::qWaitFor([&] { return buffers.count >= 200; }, kWait);
    KVaudio_removeListener(&buffers);
    qApp->removeEventFilter(&ticks);
    ASSERT_TRUE(ran) << "the input gave " << buffers.count << " buffers";
    EXPECT_EQ(ticks.count, 0);
    EXPECT_EQ(paints.count, 0);
    EXPECT_FALSE(meter()->updateTimer()->isActive());
    EXPECT_FALSE(levelTimer->isActive());

    // A note on the input: the bars rise.
    ASSERT_TRUE(patch.connect(std::string(kSynth) + ":left", inputs[0]));
    ASSERT_TRUE(patch.connect(std::string(kSynth) + ":right", inputs[1]));
    ASSERT_TRUE(QTest::qWaitFor([&] { return connectedTo(kSynthMidi, KVmidi_outputClientName()); }, kWait));
    KVjackWatch watch;
    ASSERT_TRUE(watch.ok());
    const unsigned char program[] = {0xC0, 16};
    const unsigned char noteOn[] = {0x90, 60, 110};
    const unsigned char noteOff[] = {0x80, 60, 0};
    kvRepeatOnXrun(watch, "the note reaching the meter", [&] {
        model()->sendMidi(program, sizeof program, 0);
        model()->sendMidi(noteOn, sizeof noteOn, 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return meter()->leftBar()->level() > 0.5; }, kWait))
            << "the meter did not rise; level " << meter()->leftBar()->level();
    });
    QTRY_VERIFY_WITH_TIMEOUT(paints.count > 0, kWait);
    model()->sendMidi(noteOff, sizeof noteOff, 0);
}

// With the streams open on the JACK server's device and nothing changing, the
// device watch's notices stand in for looking: no device-timer wake-ups on
// the window's thread for a second. A client that comes and goes on the
// server wakes the thread but starts no polling either.
TEST_F(IoJack, OpenStreamsOnJackMakeNoDeviceTimerWakeUps)
{
    ASSERT_TRUE(patch.ok());
    window();
    const std::string device = jackDevice();
    ASSERT_FALSE(device.empty()) << "no JACK audio device in the start-up's list";
    addProject("Quiet");
    chooseForAll("comboBox_audioInDevice", device);
    choose("comboBox_audioOutDevice", device);
    ASSERT_TRUE(QTest::qWaitFor([] { return KVaudio_isInputRunning(); }, kWait)) << "the input stream did not open";
    ASSERT_FALSE(patch.inputsOf(audioClient()).empty());
    auto* deviceTimer = MainWindowTester::audioManager(*window())->findChild<QTimer*>("deviceTimer");
    ASSERT_NE(deviceTimer, nullptr);
    EXPECT_FALSE(deviceTimer->isActive());

    struct DeviceTimerEvents : QObject {
        int count = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Timer && watched->objectName() == "deviceTimer")
                ++count;
            return false;
        }
    } events;
    qApp->installEventFilter(&events);
    {
        Patch passing; // registers and leaves: the watch is told twice
        ASSERT_TRUE(passing.ok());
    }
    QElapsedTimer second;
    second.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.elapsed() >= 1000; }, kWait));
    qApp->removeEventFilter(&events);
    EXPECT_EQ(events.count, 0);
    EXPECT_FALSE(deviceTimer->isActive());
    EXPECT_TRUE(KVaudio_isInputRunning());
    EXPECT_FALSE(KVaudio_isInputLost());
}
