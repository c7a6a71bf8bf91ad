// The "Midi CC" page on the JACK test server: the control changes its rows
// and buttons send, as they arrive at a MIDI port of the test's own.
#include "InfoSettingsWidget.h"
#include "MidiControllerWidget.h"
#include "MidiManager.h"
#include "jack_bridge_fixture.h"
#include "kv_jack_rig.h"
#include "kv_midi.h"

#include <QPushButton>
#include <QSpinBox>

#include <mutex>

namespace {

using Bytes = std::vector<unsigned char>;

class InfoPanelJack : public JackBridgeTest {
public:
    void SetUp() override
    {
        JackBridgeTest::SetUp();
        KVprefs_setMidiInChannel(KV_MIDI_ALL_CHANNELS);
        KVprefs_setMidiThru(0);
    }

    KVjackWatch watch;
};

QAbstractButton* rowButton(MidiControllerWidget* row, const char* name)
{
    return row->findChild<QPushButton*>(QString::fromLatin1(name));
}

QSpinBox* rowValue(MidiControllerWidget* row, const char* name)
{
    return row->findChild<QSpinBox*>(QString::fromLatin1(name));
}

} // namespace

TEST_F(InfoPanelJack, RowsAndResetsSendTheirControlChanges)
{
    const std::string fluidMidi = kvFluidPort("midi_00");
    MidiSink sink;
    MidiInbox& inbox = sink.inbox;
    addProject("P");
    setMidi(model_.currentMultisampleForEdit(), MidiSink::port().c_str(), 2, -1, false, {});
    MidiManager midi(&model_);
    InfoSettingsWidget panel(&model_);
    model_.selectMultisample(0, true); // opens our output to the test's port
    ASSERT_EQ(model_.stringParameter("msl_MIDIoutDevice"), MidiSink::port());
    ASSERT_TRUE(watch.ok());
    auto* sendReset = panel.findChild<QPushButton*>("pushButton_sendReset");
    auto* autoSendReset = panel.findChild<QPushButton*>("pushButton_autoSendReset");
    MidiControllerWidget* expression = panel.pairRows().at(11);
    MidiControllerWidget* first = panel.pairRows().at(0);

    kvRepeatOnXrun(watch, "the control changes of the MIDI page", [&] {
        {
            std::lock_guard<std::mutex> lock(inbox.mutex);
            inbox.messages.clear();
        }
        // Controller 11: a value while off sends nothing, switching on sends it.
        rowValue(expression, "spinBox_msb")->setValue(100);
        rowButton(expression, "pushButton_msb")->click();
        // LSB 32 on with 5, then off: only the first is sent.
        rowValue(first, "spinBox_lsb")->setValue(5);
        rowButton(first, "pushButton_lsb")->click();
        rowButton(first, "pushButton_lsb")->click();
        sendReset->click();
        // Clear All: controller 11 goes to 0 while still on, then off.
        panel.findChild<QPushButton*>("pushButton_clearAll")->click();
        sendReset->click();
        // AutoSendReset: the reset goes out when the layer is selected again.
        if (!autoSendReset->isChecked())
            autoSendReset->click();
        model_.selectMultisample(0, true);
        autoSendReset->click();
        sendReset->click();

        const std::vector<Bytes> expected{{0xB2, 11, 100}, {0xB2, 32, 5}, {0xB2, 121, 0}, {0xB2, 11, 0},
                                          {0xB2, 121, 0},  {0xB2, 121, 0}, {0xB2, 121, 0}};
        EXPECT_EQ(inbox.waitFor(expected.size()), expected);
    });
}
