// The "Midi CC" page on the JACK test server: the control changes its rows
// and buttons send, as they arrive back at the program's own MIDI input.
#include "InfoSettingsWidget.h"
#include "MidiControllerWidget.h"
#include "MidiManager.h"
#include "bridge_fixture.h"
#include "kv_init_engine.h"

#include <QPushButton>
#include <QSpinBox>

namespace {

using Bytes = std::vector<unsigned char>;

const char* const kFluidMidi = "kvfluid:midi_00";
const char* const kOwnOutput = "RtMidi Output Client:RtMidi Output";

class InfoPanelJack : public BridgeTest {
public:
    void SetUp() override
    {
        BridgeTest::SetUp();
        char message[KV_MSG_SIZE] = "";
        ASSERT_EQ(KVinit_buildMidiDeviceTables(message), 1) << message;
        KVprefs_setMidiInChannel(KV_MIDI_ALL_CHANNELS);
        KVprefs_setMidiThru(0); // our output is wired back to our input
    }
    void TearDown() override
    {
        BridgeTest::TearDown();
        KVinit_clearDeviceTables();
    }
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
    MidiInbox inbox;
    KVmidi_addInputListener(&inbox);
    addProject("P");
    setMidi(model_.currentMultisample(), kFluidMidi, 2, -1, false, {});
    MidiManager midi(&model_);
    InfoSettingsWidget panel(&model_);
    model_.selectMultisample(0, true); // opens our output, which we listen to
    model_.setMidiInDevice(kOwnOutput);
    ASSERT_EQ(model_.stringParameter("msl_MIDIoutDevice"), kFluidMidi);
    auto* sendReset = panel.findChild<QPushButton*>("pushButton_sendReset");

    // Controller 11: a value while off sends nothing, switching on sends it.
    MidiControllerWidget* expression = panel.pairRows().at(11);
    rowValue(expression, "spinBox_msb")->setValue(100);
    rowButton(expression, "pushButton_msb")->click();
    // LSB 32 on with 5, then off: only the first is sent.
    MidiControllerWidget* first = panel.pairRows().at(0);
    rowValue(first, "spinBox_lsb")->setValue(5);
    rowButton(first, "pushButton_lsb")->click();
    rowButton(first, "pushButton_lsb")->click();
    sendReset->click();
    // Clear All: controller 11 goes to 0 while still on, then off.
    panel.findChild<QPushButton*>("pushButton_clearAll")->click();
    sendReset->click();
    // AutoSendReset: the reset goes out when the layer is selected again.
    panel.findChild<QPushButton*>("pushButton_autoSendReset")->click();
    model_.selectMultisample(0, true);
    sendReset->click();

    const std::vector<Bytes> expected{{0xB2, 11, 100}, {0xB2, 32, 5}, {0xB2, 121, 0}, {0xB2, 11, 0},
                                      {0xB2, 121, 0},  {0xB2, 121, 0}, {0xB2, 121, 0}};
    EXPECT_EQ(inbox.waitFor(expected.size()), expected);
    KVmidi_removeInputListener(&inbox);
}
