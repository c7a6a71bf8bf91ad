// The Input/Output panel on its own, over a real model and device tables of
// made-up devices: the channel rule, the project's common value of each
// per-multisample choice, setting a choice for all multisamples with its
// confirmation, the refreshes, the buttons and the remembered choices.
#include "InputOutputWidget.h"

#include "KestrelvaneModel.h"
#include "kv_gui_fixture.h"
#include "kv_init.h"
#include "kv_prefs.h"
#include "kv_recording_listener.h"
#include "kv_screenshot.h"
#include "kv_util.h"

#include <QComboBox>
#include <QGridLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>

#include <cstring>
#include <memory>

namespace {

// Entry the per-multisample lists show when the project's multisamples disagree. It belongs to the
// panel only: choosing it writes nothing to the records.
const char* const kVarious = "-Various-";
// Object names that findChild looks the lists up by. The tests also compare these three constants
// by address (row.list == kAudioIn), so table rows must use the constants themselves, not an equal
// literal.
const char* const kAudioIn = "comboBox_audioInDevice";
const char* const kFormat = "comboBox_audioInFormat";
const char* const kMidiOut = "comboBox_midiOutDevice";
// Two entries of the format list, spelled exactly as the list has them, because lookups by text
// are exact and the same text is what a record stores.
const char* const kMono16 = "44.1KHz, Mono, 16bit";
const char* const kStereo24 = "48KHz, Stereo, 24bit";

// One multisample's three per-multisample choices.
struct Devices {
    const char* audioIn;
    const char* format;
    const char* midiOut;
};

// Fixture that fills the device tables first, then builds the panel on first use. Tests act
// through list(), button(), choose() and show(), then compare three views: what a list displays,
// what the model's records hold (field()) and which notifications went out (log).
class IoPanel : public KVguiTest {
protected:
    IoPanel()
    {
        char message[KV_MSG_SIZE];
        // The tables must be full before any panel exists, since initDeviceLists() runs as soon as
        // panel() builds one.
        EXPECT_EQ(KVinit_fillAudioDeviceTables({{"Card A", {"1", "2"}}, {"Card B", {"1", "2"}}},
                                               {"Card A", "Card B"}, message),
                  1);
        // The names read from the other end: the "out" ports appear in the panel's MIDI input
        // list, the "in" ports in its MIDI output list.
        EXPECT_EQ(KVinit_fillMidiDeviceTables({"Keys:out", "Pads:out"}, {"Synth:in", "Drum:in"}, message), 1);
    }
    ~IoPanel() override
    {
        // The panel goes first, while the model it points to and the tables are still there. The
        // listener leaves the model next, because log is declared after model and so is destroyed
        // before it.
        io.reset();
        model.removeListener(&log);
        KVinit_clearDeviceTables();
    }

    // The panel as the main window builds it: created, then its lists filled.
    InputOutputWidget* panel()
    {
        // Built on the first call and kept until a test resets io. That is how a test gets a
        // second panel over the same model: io.reset(), then model.removeListener(&log), because
        // the next call here adds log again.
        if (!io) {
            io = std::make_unique<InputOutputWidget>(&model);
            model.addListener(&log);
            // The log is already listening when the lists are filled, so it holds the start-up
            // notifications. A test that compares the log clears it first.
            io->initDeviceLists();
        }
        return io.get();
    }
    // The panel owns what this returns, so the pointer is good only until io.reset(). A wrong
    // object name gives null, which choose() and show() do not test for.
    QComboBox* list(const char* name) { return panel()->findChild<QComboBox*>(name); }
    QPushButton* button(const char* name) { return panel()->findChild<QPushButton*>(name); }
    // Chooses an entry as the user does: the list's handler runs.
    void choose(const char* listName, const QString& text)
    {
        // setCurrentIndex() signals only when the index really changes. Choosing the entry that is
        // already shown runs no handler, so tests first move the list elsewhere with show().
        QComboBox* l = list(listName);
        const int index = l->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // Without this check a misspelt entry would set index -1 and empty the selection. The
        // assertion leaves only this helper; the calling test goes on.
        ASSERT_GE(index, 0) << text.toStdString();
        l->setCurrentIndex(index);
    }
    // Shows an entry without running the list's handler.
    void show(const char* listName, const QString& text)
    {
        QComboBox* l = list(listName);
        // Signals stay blocked until the function returns, so neither the model nor a prompt
        // notices the move. Text that no entry has gives index -1, a list showing nothing.
        const QSignalBlocker blocker(l);
        l->setCurrentIndex(l->findText(text));
    }

    // A new current project whose multisamples hold these devices, selected
    // again once they are there; the second multisample (if any) is the
    // current one.
    void addProject(const std::vector<Devices>& layers)
    {
        // The new project becomes the current one, and the multisamples below are added to it.
        ASSERT_FALSE(model.addProject().failed);
        for (const Devices& d : layers) {
            ASSERT_FALSE(model.addMultisample(false).failed);
            // The new multisample is the last one, so count - 1 finds it whichever one is current.
            KVmsl* ms = model.multisampleForEdit(model.multisampleCount() - 1);
            KVutil_copyText(ms->AudioInDevice, d.audioIn);
            KVutil_copyText(ms->AudioInFormat, d.format);
            KVutil_copyText(ms->MIDIoutDevice, d.midiOut);
        }
        // With three layers the current multisample is the middle one, so a result that came from
        // the current, first or last one alone can be told apart from a rule over all of them.
        if (layers.size() > 1)
            model.selectMultisample(1, false);
        // The device names were written straight into the records, which tells the panel nothing.
        // Selecting the project again makes the lists read the finished values.
        model.selectProject(model.currentProjectIndex(), true);
    }
    // Reads the current project's records, not the lists, giving one value per multisample in
    // their order. A name that is neither the audio input nor the format list counts as the MIDI
    // output list.
    std::vector<std::string> field(const char* listName) const
    {
        std::vector<std::string> values;
        for (int i = 0; i < model.multisampleCount(); ++i) {
            const KVmsl* ms = model.multisample(i);
            values.push_back(std::strcmp(listName, kAudioIn) == 0  ? ms->AudioInDevice
                             : std::strcmp(listName, kFormat) == 0 ? ms->AudioInFormat
                                                                   : ms->MIDIoutDevice);
        }
        return values;
    }

    // The order of these members matters: the panel holds a pointer to the model, so the model is
    // declared first and destroyed last.
    KestrelvaneModel model;
    KVrecordingListener log;
    std::unique_ptr<InputOutputWidget> io;
};

} // namespace

TEST_F(IoPanel, ChannelEntriesStoreTheChannelAndStoredChannelsSelectTheirEntry)
{
    QComboBox* channels = list("comboBox_midiInChannel");
    // "All" at index 0 and the channels 1 to 16 at indices 1 to 16 make 17 entries.
    ASSERT_EQ(channels->count(), 17);
    EXPECT_EQ(channels->itemText(0), "All");
    EXPECT_EQ(channels->itemText(16), "16");

    const struct {
        const char* entry;
        // Channels are stored counting from 0, so entry "3" is stored as 2 and "16" as 15. That
        // leaves 16 free to stand for "All", although "All" is the first entry.
        int stored;
    } rows[] = {{"All", 16}, {"1", 0}, {"3", 2}, {"16", 15}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.entry);
        // Moves the list away silently, so that the choice below changes the index and its handler
        // runs even if the row's entry was already showing.
        show("comboBox_midiInChannel", "9");
        choose("comboBox_midiInChannel", row.entry);
        EXPECT_EQ(KVprefs_midiInChannel(), row.stored);

        // The other way round: a new panel shows the stored channel.
        io.reset();
        model.removeListener(&log);
        // list() builds the new panel here, and its channel list is set from the stored value: 2
        // has to come back as "3".
        EXPECT_EQ(list("comboBox_midiInChannel")->currentText(), row.entry);
    }

    // A stored value beyond the channels leaves the list as it was filled.
    KVprefs_setMidiInChannel(99);
    io.reset();
    model.removeListener(&log);
    EXPECT_EQ(list("comboBox_midiInChannel")->currentText(), "All");
    // Showing "All" for a value it cannot show must not store 16 in its place.
    EXPECT_EQ(KVprefs_midiInChannel(), 99);
    // An emptied list (index -1) changes nothing.
    KVprefs_setMidiInChannel(4);
    // clear() drops the current index to -1 and signals it, so the handler does run. It has to
    // ignore that index, or the stored 4 would be lost.
    list("comboBox_midiInChannel")->clear();
    EXPECT_EQ(KVprefs_midiInChannel(), 4);
}

TEST_F(IoPanel, ListsShowTheCommonValueOfTheProjectAndFallBackForMissingDevices)
{
    // The rule the rows pin down: an empty name before the first real one does not count, so {"",
    // "Card A"} shows "Card A", but an empty name after it is a difference, so {"Card A", ""}
    // shows "-Various-". With no name at all the list stays as it was. An unknown device falls
    // back to the "no device" entry, while an unknown format leaves its list alone.
    const struct {
        const char* list;
        // One name per multisample, in order; an empty list makes a project without multisamples.
        std::vector<const char*> values;
        const char* shown; // before: the list shows "Card B", "Drum:in" or kStereo24
    } rows[] = {
        {kAudioIn, {"Card A", "Card A", "Card B"}, kVarious},
        {kAudioIn, {"Card A", "Card A"}, "Card A"},
        {kAudioIn, {"", "Card A"}, "Card A"},
        {kAudioIn, {"Card A", ""}, kVarious},
        {kAudioIn, {""}, "Card B"},
        {kAudioIn, {}, "Card B"},
        {kAudioIn, {KV_VST_PLUGIN, KV_VST_PLUGIN}, KV_VST_PLUGIN},
        // A device missing on this computer: what the bridges fall back to.
        {kAudioIn, {"Gone Card", "Gone Card"}, KV_NO_AUDIO_IN},
        {kAudioIn, {"card a"}, KV_NO_AUDIO_IN},
        {kMidiOut, {"Synth:in", "Synth:in"}, "Synth:in"},
        {kMidiOut, {"Synth:in", "Drum:in"}, kVarious},
        {kMidiOut, {"Gone:in"}, KV_NO_MIDI_OUT},
        {kFormat, {kMono16, kMono16}, kMono16},
        {kFormat, {kMono16, "Strange format"}, kVarious},
        {kFormat, {"Strange format"}, kStereo24},
    };
    for (const auto& row : rows) {
        std::string trace = row.list;
        for (const char* v : row.values)
            trace += std::string(" [") + v + "]";
        SCOPED_TRACE(trace);
        std::vector<Devices> layers;
        for (const char* v : row.values) {
            // Compares addresses, which works because the rows hold the constants themselves. A
            // row that is neither audio input nor format is a MIDI output row.
            const bool audio = row.list == kAudioIn, format = row.list == kFormat;
            // The two choices not under test get the same valid value in each layer, so only the
            // row's own list can show a difference.
            layers.push_back({audio ? v : "Card A", format ? v : kMono16, !audio && !format ? v : "Synth:in"});
        }
        // Known starting entries, set without running the handlers. A row that expects "Card B" or
        // kStereo24 afterwards shows that the list was left untouched; the other rows expect
        // something else and so show that it moved.
        show(kAudioIn, "Card B");
        show(kFormat, kStereo24);
        show(kMidiOut, "Drum:in");
        addProject(layers);
        EXPECT_EQ(list(row.list)->currentText(), row.shown);
        // Showing never writes: the records keep their names.
        std::vector<std::string> expected(row.values.begin(), row.values.end());
        // A project opened on a computer without "Gone Card" keeps that name in its records, even
        // though the list shows KV_NO_AUDIO_IN.
        EXPECT_EQ(field(row.list), expected);
    }
    // Checked once for all rows: refreshing a list must not run the handler that asks for
    // confirmation.
    EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(IoPanel, ChoiceForAllMultisamplesAsksFirstAndWritesEveryOne)
{
    const QString question =
        "This operation will overwrite the %1 for all Multi-Samples in this project. Do you want to proceed?";
    const struct {
        const char* list;
        const char* choice;
        QMessageBox::StandardButton answer;
        // What the question calls this choice; it replaces %1 in the text above.
        const char* words;
    } rows[] = {
        {kAudioIn, "Card B", QMessageBox::Yes, "audio input device"},
        {kAudioIn, KV_VST_PLUGIN, QMessageBox::No, "audio input device"},
        {kFormat, kStereo24, QMessageBox::Yes, "audio input format"},
        {kFormat, kStereo24, QMessageBox::No, "audio input format"},
        {kMidiOut, "Drum:in", QMessageBox::Yes, "MIDI output device"},
        {kMidiOut, KV_NO_MIDI_OUT, QMessageBox::No, "MIDI output device"},
        // Closing the box counts as No.
        {kMidiOut, "Drum:in", QMessageBox::Escape, "MIDI output device"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.list) + " " + row.choice);
        // A new project for each row, because a row answered with Yes overwrites the values the
        // next row starts from.
        addProject({{"Card A", kMono16, "Synth:in"}, {"Card A", kMono16, "Synth:in"}, {"Card A", kMono16, "Synth:in"}});
        const std::vector<std::string> before = field(row.list);
        const QString shown = list(row.list)->currentText();
        prompts.messages.clear();
        // The answer has to be ready before choose(), since the question comes up inside the
        // list's handler, before setCurrentIndex() returns.
        prompts.answer(row.answer);
        log.clear();

        choose(row.list, row.choice);

        // Exactly one question. This also covers the refused rows, where the list is put back: if
        // that ran the handler again, a second question would be counted here.
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Question);
        EXPECT_EQ(prompts.messages[0].title, "Confirmation");
        EXPECT_EQ(prompts.messages[0].text, question.arg(row.words));
        EXPECT_EQ(prompts.messages[0].buttons, QMessageBox::Yes | QMessageBox::No);
        // NoButton means the panel names no default, which leaves the pick to QMessageBox.
        EXPECT_EQ(prompts.messages[0].defaultButton, QMessageBox::NoButton);
        if (row.answer == QMessageBox::Yes) {
            // Every multisample, the unselected ones too; one notification and
            // no parameter change.
            EXPECT_EQ(field(row.list), std::vector<std::string>(3, row.choice));
            EXPECT_EQ(log.log, std::vector<std::string>{"onMultisampleDevicesChanged()"});
            EXPECT_EQ(list(row.list)->currentText(), row.choice);
        } else {
            // After a refusal the records, the log and the list must all be as they were before
            // the choice.
            EXPECT_EQ(field(row.list), before);
            EXPECT_TRUE(log.log.empty());
            EXPECT_EQ(list(row.list)->currentText(), shown);
        }
    }

    // Refused while the project's values differ: "-Various-" again; choosing
    // "-Various-" asks nothing and writes nothing.
    addProject({{"Card A", kMono16, "Synth:in"}, {"Card B", kMono16, "Synth:in"}});
    EXPECT_EQ(list(kAudioIn)->currentText(), kVarious);
    prompts.messages.clear();
    prompts.answer(QMessageBox::No);
    choose(kAudioIn, "Card A");
    EXPECT_EQ(list(kAudioIn)->currentText(), kVarious);
    // The refusal left the list on "-Various-". It is moved off silently, or choosing "-Various-"
    // below would change no index and test nothing.
    show(kAudioIn, "Card A");
    log.clear();
    choose(kAudioIn, kVarious);
    // The one message is the question refused above; the messages were not cleared in between, so
    // a count of 1 means "-Various-" asked nothing.
    EXPECT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(field(kAudioIn), (std::vector<std::string>{"Card A", "Card B"}));
    EXPECT_TRUE(log.log.empty());

    // Without a project: nothing to write, still one notification.
    while (model.projectCount() > 0)
        ASSERT_FALSE(model.removeProject().failed);
    log.clear();
    prompts.answer(QMessageBox::Yes);
    choose(kMidiOut, "Drum:in");
    EXPECT_EQ(log.log, std::vector<std::string>{"onMultisampleDevicesChanged()"});
}

TEST_F(IoPanel, DeviceParameterChangesAndProjectChangesRefreshTheirLists)
{
    // Two multisamples with equal values; the second is current, so the parameter changes below
    // touch that one only.
    addProject({{"Card A", kMono16, "Synth:in"}, {"Card A", kMono16, "Synth:in"}});
    const QString audioIn = list(kAudioIn)->currentText();
    ASSERT_EQ(audioIn, "Card A");

    // The info panel changes the current multisample's MIDI output.
    model.setStringParameter("msl_MIDIoutDevice", "Drum:in");
    // The records now hold "Synth:in" and "Drum:in", so there is no common value.
    EXPECT_EQ(list(kMidiOut)->currentText(), kVarious);
    // Both audio lists are set to entries that do not match the records. If the MIDI change below
    // refreshed them they would jump back to "Card A" and kMono16, so staying put shows they were
    // left alone.
    show(kAudioIn, "Card B");
    show(kFormat, kStereo24);
    model.setStringParameter("msl_MIDIoutDevice", "Synth:in");
    EXPECT_EQ(list(kMidiOut)->currentText(), "Synth:in");
    EXPECT_EQ(list(kAudioIn)->currentText(), "Card B");
    EXPECT_EQ(list(kFormat)->currentText(), kStereo24);

    // Other parameters, names differing only in case, leave the lists alone.
    model.setStringParameter("msl_name", "Layer");
    model.setStringParameter("msl_audioindevice", "Card B");
    EXPECT_EQ(list(kAudioIn)->currentText(), "Card B");
    EXPECT_EQ(list(kFormat)->currentText(), kStereo24);

    model.setStringParameter("msl_AudioInFormat", kMono16);
    // The two audio lists are refreshed together: a change of the format alone also takes the
    // device list from the planted "Card B" back to "Card A".
    EXPECT_EQ(list(kAudioIn)->currentText(), "Card A");
    EXPECT_EQ(list(kFormat)->currentText(), kMono16);
    model.setStringParameter("msl_AudioInDevice", "Card B");
    EXPECT_EQ(list(kAudioIn)->currentText(), kVarious);
    EXPECT_TRUE(prompts.messages.isEmpty());

    // Another project: all three lists follow it, and back.
    const int first = model.currentProjectIndex();
    // Each of the three values differs from those of the first project, so a list that failed to
    // follow would be noticed.
    addProject({{KV_VST_PLUGIN, kStereo24, KV_VST_PLUGIN}});
    EXPECT_EQ(list(kAudioIn)->currentText(), KV_VST_PLUGIN);
    EXPECT_EQ(list(kFormat)->currentText(), kStereo24);
    EXPECT_EQ(list(kMidiOut)->currentText(), KV_VST_PLUGIN);
    model.selectProject(first, true);
    // Back in the first project the multisamples hold "Card A" and, since the last parameter
    // change, "Card B".
    EXPECT_EQ(list(kAudioIn)->currentText(), kVarious);
    EXPECT_EQ(list(kFormat)->currentText(), kMono16);
    EXPECT_EQ(list(kMidiOut)->currentText(), "Synth:in");
    EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(IoPanel, GlobalChoicesReachTheModelAndTheSettingsBlock)
{
    // The first entry and then the settings block's device reach the model.
    KVutil_copyText(g_prefs.AudioOutDevice, "Card B");
    KVutil_copyText(g_prefs.MIDIinDevice, "Pads:out");
    KVrecordingListener early;
    // Joined before the panel is created, so it also hears what the constructor sends; the
    // fixture's log is added only after that.
    model.addListener(&early);
    panel();
    model.removeListener(&early);
    std::vector<std::string> devices;
    // Start-up may send other notifications too. rfind(..., 0) == 0 tests for a prefix and keeps
    // just the two kinds under test, in the order they came.
    for (const std::string& entry : early.log)
        if (entry.rfind("onAudioOutDeviceChanged", 0) == 0 || entry.rfind("onMidiInDeviceChanged", 0) == 0)
            devices.push_back(entry);
    // Two notifications per list: filling it makes the first entry current, then the stored device
    // is selected.
    EXPECT_EQ(devices, (std::vector<std::string>{"onAudioOutDeviceChanged(Card A)", "onAudioOutDeviceChanged(Card B)",
                                                 "onMidiInDeviceChanged(Keys:out)", "onMidiInDeviceChanged(Pads:out)"}));
    EXPECT_EQ(model.audioOutDevice(), "Card B");

    log.clear();
    choose("comboBox_audioOutDevice", KV_NO_AUDIO_OUT);
    choose("comboBox_midiInDevice", "Keys:out");
    // One notification per choice. The literal also pins the text behind KV_NO_AUDIO_OUT.
    EXPECT_EQ(log.log, (std::vector<std::string>{"onAudioOutDeviceChanged(-No Audio Out-)",
                                                 "onMidiInDeviceChanged(Keys:out)"}));

    // "Rec" switches controller learning in the model; "Through" the flag the
    // MIDI input thread reads.
    log.clear();
    // click() toggles the button, so the first click switches recording on and the second switches
    // it off.
    button("pushButton_enableMidiRecording")->click();
    EXPECT_TRUE(model.isMidiRecording());
    button("pushButton_enableMidiRecording")->click();
    EXPECT_FALSE(model.isMidiRecording());
    EXPECT_EQ(log.log, (std::vector<std::string>{"onMidiRecordingChanged(true)", "onMidiRecordingChanged(false)"}));
    EXPECT_FALSE(button("pushButton_enableMidiThrough")->isChecked());
    button("pushButton_enableMidiThrough")->click();
    EXPECT_EQ(KVprefs_midiThru(), 1);
    button("pushButton_enableMidiThrough")->click();
    EXPECT_EQ(KVprefs_midiThru(), 0);

    // A through flag the settings file brought shows on the button.
    KVprefs_setMidiThru(1);
    io.reset();
    model.removeListener(&log);
    EXPECT_TRUE(button("pushButton_enableMidiThrough")->isChecked());
    EXPECT_FALSE(button("pushButton_enableMidiRecording")->isChecked());
    // Showing the flag on the new button must not toggle it back.
    EXPECT_EQ(KVprefs_midiThru(), 1);
}

TEST_F(IoPanel, RememberedChoicesGoThroughTheWindowStateFile)
{
    // Without keys: the defaults, which the lists have.
    panel()->loadSettings();
    EXPECT_EQ(list("comboBox_audioOutDevice")->currentText(), KV_NO_AUDIO_OUT);
    EXPECT_EQ(list("comboBox_midiInDevice")->currentText(), KV_NO_MIDI_IN);
    EXPECT_EQ(list("comboBox_midiInChannel")->currentText(), "1");
    EXPECT_EQ(model.audioOutDevice(), KV_NO_AUDIO_OUT);
    EXPECT_EQ(KVprefs_midiInChannel(), 0);

    choose("comboBox_audioOutDevice", "Card B");
    choose("comboBox_midiInDevice", "Pads:out");
    choose("comboBox_midiInChannel", "All");
    panel()->saveSettings();
    // The entry's text is kept rather than its index, so the choice still fits when the devices
    // come in another order.
    EXPECT_EQ(kvWindowStateValue("Output/AudioDeviceName").toString(), "Card B");
    EXPECT_EQ(kvWindowStateValue("Input/MidiDeviceName").toString(), "Pads:out");
    EXPECT_EQ(kvWindowStateValue("Input/MidiDeviceChannel").toString(), "All");

    // A new panel: the stored choices again, and through the handlers.
    io.reset();
    model.removeListener(&log);
    // A channel other than the saved one, so that the 16 expected below can only come from
    // loadSettings() running the list's handler.
    KVprefs_setMidiInChannel(3);
    panel()->loadSettings();
    EXPECT_EQ(list("comboBox_audioOutDevice")->currentText(), "Card B");
    EXPECT_EQ(list("comboBox_midiInDevice")->currentText(), "Pads:out");
    EXPECT_EQ(list("comboBox_midiInChannel")->currentText(), "All");
    EXPECT_EQ(model.audioOutDevice(), "Card B");
    EXPECT_EQ(KVprefs_midiInChannel(), 16);

    // Names no entry has leave the lists where the start-up put them.
    kvSetWindowStateValue("Output/AudioDeviceName", "Gone Card");
    kvSetWindowStateValue("Input/MidiDeviceName", "Gone:out");
    // The last channel entry is "16", so "17" is as unknown as the two missing devices.
    kvSetWindowStateValue("Input/MidiDeviceChannel", "17");
    io.reset();
    model.removeListener(&log);
    panel()->loadSettings();
    EXPECT_EQ(list("comboBox_audioOutDevice")->currentText(), "Card A");
    EXPECT_EQ(list("comboBox_midiInDevice")->currentText(), "Keys:out");
    // "All" comes from the stored channel, still 16 from the load before, which the new panel
    // showed when it was built.
    EXPECT_EQ(list("comboBox_midiInChannel")->currentText(), "All");
}

TEST_F(IoPanel, FormAndPicture)
{
    addProject({{"Card A", kMono16, "Synth:in"}, {"Card B", kMono16, "Synth:in"}});
    InputOutputWidget* p = panel();
    EXPECT_EQ(p->windowTitle(), "Form");
    // Equal minimum and maximum make the width fixed.
    EXPECT_EQ(p->minimumWidth(), 300);
    EXPECT_EQ(p->maximumWidth(), 300);
    EXPECT_EQ(p->maximumHeight(), 138);
    EXPECT_EQ(p->layout()->contentsMargins(), QMargins(2, 0, 2, 2));
    auto* tabs = p->findChild<QTabWidget*>("tabWidget");
    ASSERT_NE(tabs, nullptr);
    const QStringList titles = {"Audio Out", "Midi In", "Audio In", "Midi Out"};
    const QStringList pages = {"out", "midi", "In", "tab"};
    ASSERT_EQ(tabs->count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tabs->tabText(i), titles[i]);
        EXPECT_EQ(tabs->widget(i)->objectName(), pages[i]);
    }
    EXPECT_EQ(tabs->currentIndex(), 0);
    // One entry more than the device table, for "-Various-".
    EXPECT_EQ(list(kAudioIn)->count(), g_audioInCount + 1);
    EXPECT_EQ(list(kFormat)->count(), 29);
    EXPECT_EQ(list(kMidiOut)->count(), g_midiOutCount + 1);
    // Entries count from 0, so index g_midiOutCount is the one just after the devices: "-Various-"
    // is last.
    EXPECT_EQ(list(kMidiOut)->itemText(g_midiOutCount), kVarious);
    for (int i = 0; i < 4; ++i) {
        // A tab widget shows only its current page, so each page is brought to the front before
        // its picture, named for example "io-panel-alone-midi".
        tabs->setCurrentIndex(i);
        kvSaveScreenshot(p, "io-panel-alone-" + pages[i]);
    }
}
