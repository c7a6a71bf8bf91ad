// The "Midi CC" page: the controller rows, their names and labels, what a
// row stores and what the MIDI bridge then sends, "OnlyAct.", "Clear All"
// and the two reset buttons.
#include "MidiManager.h"
#include "info_panel_fixture.h"

#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QSpacerItem>

#include <cstring>

namespace {

// Puts a MidiManager between the model and a fresh panel, so that a click in a row runs the whole
// way: the panel changes the model, the model notifies its listeners, and the bridge sends the
// message if the controller is on. The tests read the result in two places, the stored record
// through entry() and the order of events through listener_.log. The tests that change or read
// controllers call selectLayer() first, since the record belongs to the current multisample and
// the log starts empty only after it.
class InfoMidiTest : public InfoPanelTest {
public:
    void SetUp() override
    {
        InfoPanelTest::SetUp();
        // The bridge listens before the panel, as in the main window.
        panel.reset();
        midi = std::make_unique<MidiManager>(&model_);
        panel = std::make_unique<InfoSettingsWidget>(&model_);
    }
    void TearDown() override
    {
        // Both objects were built on a pointer to model_, so they go before the base class takes
        // its state down, the panel first because it was made last.
        panel.reset();
        midi.reset();
        InfoPanelTest::TearDown();
    }
    // A current multisample on MIDI channel 3 (status 0xB2 = 178).
    void selectLayer(std::vector<std::pair<int, int>> active = {})
    {
        addProject("P");
        KVmsl* ms = multisample();
        ms->MIDIoutChannel = 2;
        ms->MIDIoutProgram_active = 0;
        // It starts at 0 so that selecting the layer sends no reset, and so that the first click
        // on the button in ResetButtons turns it to 1.
        ms->AutoSendReset = 0;
        for (const auto& c : active) {
            ms->controllers[KVmsl_controllerIndex(c.first)].active = 1;
            ms->controllers[KVmsl_controllerIndex(c.first)].value = static_cast<int16_t>(c.second);
        }
        model_.selectMultisample(0, true);
        // Selecting the layer fills the rows and may log notices of its own; dropping them here
        // leaves only what the test does next.
        listener_.clear();
    }
    // Row n holds controller n and its LSB partner n + 32, so n runs from 0 to 31 and controller
    // 39 is found as the LSB half of pair(7).
    MidiControllerWidget* pair(int n) const { return panel->pairRows().at(n); }
    // The single rows begin at controller 64: controller 91 is index 27 and the last one, 120, is
    // index 56.
    MidiControllerWidget* single(int n) const { return panel->singleRows().at(n - 64); }
    // The name and the type must both match a child of the row; otherwise findChild gives null,
    // and the callers use the result without checking it.
    template <typename T>
    static T* part(MidiControllerWidget* row, const char* name)
    {
        return row->findChild<T*>(QString::fromLatin1(name));
    }
    // Reads the live record rather than a copy, so it needs a current multisample and must not be
    // used after removeProject().
    const KVcontroller& entry(int controller) const
    {
        return multisample()->controllers[KVmsl_controllerIndex(controller)];
    }
    // The log entries of one operation.
    KVlog entries(const std::string& prefix) const
    {
        KVlog found;
        for (const std::string& e : listener_.log)
            if (e.rfind(prefix, 0) == 0)
                found.push_back(e);
        return found;
    }

    std::unique_ptr<MidiManager> midi;
};

} // namespace

TEST_F(InfoMidiTest, RowsCarryTheControllerNames)
{
    // 32 pairs cover controllers 0 to 63 and 57 single rows cover 64 to 120. These are assertions
    // because the code below indexes both lists.
    ASSERT_EQ(panel->pairRows().size(), 32);
    ASSERT_EQ(panel->singleRows().size(), 57);
    // The names of controllers 63 and 64, both compared below, are exactly 23 characters long, so
    // they sit right at this limit.
    for (int c = 0; c < KV_CONTROLLERS; ++c)
        EXPECT_LE(std::strlen(MidiControllerWidget::controllerName(c)), 23u) << c;
    EXPECT_STREQ(MidiControllerWidget::controllerName(0), "Undefined");
    EXPECT_STREQ(MidiControllerWidget::controllerName(1), "Modulation Controller");
    EXPECT_STREQ(MidiControllerWidget::controllerName(19), "General Purpose #4");
    EXPECT_STREQ(MidiControllerWidget::controllerName(32), "LSB (for Controller 0)");
    EXPECT_STREQ(MidiControllerWidget::controllerName(63), "LSB (for Controller 31)");
    EXPECT_STREQ(MidiControllerWidget::controllerName(83), "General Purpose #8");
    EXPECT_STREQ(MidiControllerWidget::controllerName(101), "Reg.Param.Number MSB");
    EXPECT_STREQ(MidiControllerWidget::controllerName(120), "Undefined");
    // A number past the last row gives an empty string; a null pointer would fail this comparison.
    EXPECT_STREQ(MidiControllerWidget::controllerName(121), "");

    // A pair's label shows both numbers, 7 and 7 + 32 = 39, but only the name of the lower one.
    EXPECT_EQ(part<QLabel>(pair(7), "label_name")->text(), "Controller 7+39    \"Main Volume\"");
    EXPECT_EQ(part<QLabel>(single(64), "label_name")->text(), "Controller 64    \"Damper Pedal (substain)\"");
    EXPECT_EQ(part<QPushButton>(single(64), "pushButton_msb")->text(), "");
    // A single row is the same widget with its LSB half hidden, so the parts still exist and can
    // be found by name.
    EXPECT_TRUE(part<QPushButton>(single(64), "pushButton_lsb")->isHidden());
    EXPECT_TRUE(part<QSpinBox>(single(64), "spinBox_lsb")->isHidden());
    EXPECT_FALSE(part<QSpinBox>(single(64), "spinBox_msb")->isHidden());
    EXPECT_EQ(part<QPushButton>(pair(7), "pushButton_lsb")->text(), "LSB");
    EXPECT_EQ(part<QSpinBox>(pair(7), "spinBox_lsb")->maximum(), 127);

    // The rows stand in the page's scroll area, a spacer below them.
    auto* contents = child<QWidget>("scrollAreaWidgetContents");
    // 32 pairs, 57 single rows and the spacer make 90 items: pairs at 0 to 31, single rows at 32
    // to 88, where 88 = 32 + (120 - 64), and the spacer at 89.
    EXPECT_EQ(contents->layout()->count(), 90);
    EXPECT_EQ(contents->layout()->itemAt(0)->widget(), pair(0));
    EXPECT_EQ(contents->layout()->itemAt(88)->widget(), single(120));
    ASSERT_NE(contents->layout()->itemAt(89)->spacerItem(), nullptr);
    EXPECT_EQ(contents->layout()->itemAt(89)->spacerItem()->sizeHint(), QSize(20, 36));
    auto* area = child<QScrollArea>("scrollArea_midiController");
    EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(InfoMidiTest, RowChangesAreStoredAndOnlyActiveOnesSent)
{
    selectLayer();
    auto* lsbValue = part<QSpinBox>(pair(0), "spinBox_lsb");
    auto* lsbButton = part<QPushButton>(pair(0), "pushButton_lsb");

    // A value while off: stored, nothing sent.
    lsbValue->setValue(5);
    EXPECT_EQ(entry(32).active, 0);
    EXPECT_EQ(entry(32).value, 5);
    // The whole log is compared, so an unwanted onSendMidi entry would fail here too.
    EXPECT_EQ(listener_.log, (KVlog{"onMidiControllerChanged(32,false,5)"}));

    listener_.clear();
    lsbButton->click();
    EXPECT_EQ(entry(32).active, 1);
    // The change is announced before the message goes out. The status byte is 0xB0 plus the stored
    // channel 2, which is 178.
    EXPECT_EQ(listener_.log, (KVlog{"onMidiControllerChanged(32,true,5)", "onSendMidi(178 32 5,0)"}));

    listener_.clear();
    lsbButton->click();
    EXPECT_EQ(entry(32).active, 0);
    // Switching off keeps the value 5 and sends nothing.
    EXPECT_EQ(listener_.log, (KVlog{"onMidiControllerChanged(32,false,5)"}));

    // A single row's button: its own controller.
    listener_.clear();
    part<QSpinBox>(single(91), "spinBox_msb")->setValue(64);
    part<QPushButton>(single(91), "pushButton_msb")->click();
    EXPECT_EQ(entries("onSendMidi"), (KVlog{"onSendMidi(178 91 64,0)"}));
    EXPECT_EQ(entry(91).active, 1);

    // Without a current multisample nothing is stored or sent.
    model_.removeProject();
    listener_.clear();
    part<QPushButton>(pair(3), "pushButton_msb")->click();
    button("pushButton_sendReset")->click();
    EXPECT_TRUE(entries("onSendMidi").empty());
    EXPECT_TRUE(entries("onMidiControllerChanged").empty());
    // The button toggles by itself on the click, even though there was no record to take the
    // change.
    EXPECT_TRUE(part<QPushButton>(pair(3), "pushButton_msb")->isChecked());
}

TEST_F(InfoMidiTest, ModelChangesReachTheirRow)
{
    selectLayer({{7, 100}, {39, 3}, {64, 127}});
    // Shown from the table without a word to the model.
    EXPECT_TRUE(part<QPushButton>(pair(7), "pushButton_msb")->isChecked());
    EXPECT_EQ(part<QSpinBox>(pair(7), "spinBox_msb")->value(), 100);
    EXPECT_TRUE(part<QPushButton>(pair(7), "pushButton_lsb")->isChecked());
    EXPECT_EQ(part<QSpinBox>(pair(7), "spinBox_lsb")->value(), 3);
    EXPECT_TRUE(single(64)->isActive());
    EXPECT_FALSE(pair(8)->isActive());
    EXPECT_TRUE(entries("onMidiControllerChanged").empty());

    // Controller 40 is the LSB half of row 8; numbers above 120 have no row.
    model_.setMidiController(40, true, 17);
    // 40 - 32 = 8, so only the LSB half of row 8 moves and its MSB half stays off.
    EXPECT_TRUE(part<QPushButton>(pair(8), "pushButton_lsb")->isChecked());
    EXPECT_EQ(part<QSpinBox>(pair(8), "spinBox_lsb")->value(), 17);
    EXPECT_FALSE(part<QPushButton>(pair(8), "pushButton_msb")->isChecked());
    // Taken as an index into the single rows, 121 - 64 = 57 would be one past the end, so such
    // numbers have to be ignored.
    model_.setMidiController(121, true, 9);
    model_.setMidiController(127, true, 9);
    for (MidiControllerWidget* row : panel->singleRows())
        EXPECT_EQ(part<QSpinBox>(row, "spinBox_msb")->value(), row->controller() == 64 ? 127 : 0);
}

TEST_F(InfoMidiTest, OnlyActiveRowsAreShownWhileAsked)
{
    selectLayer({{7, 100}, {64, 127}});
    // Pairs come first and report their lower controller number, so the list is in ascending
    // order.
    auto visibleRows = [&] {
        QList<int> shown;
        for (MidiControllerWidget* row : panel->pairRows())
            if (!row->isHidden())
                shown << row->controller();
        for (MidiControllerWidget* row : panel->singleRows())
            if (!row->isHidden())
                shown << row->controller();
        return shown;
    };
    EXPECT_EQ(visibleRows().size(), 89);
    button("pushButton_showOnlyActive")->click();
    EXPECT_EQ(visibleRows(), (QList<int>{7, 64}));

    // The last active half switched off hides its row at once.
    part<QPushButton>(single(64), "pushButton_msb")->click();
    EXPECT_EQ(visibleRows(), (QList<int>{7}));
    // A controller learnt from MIDI input shows its row at once.
    model_.setMidiController(33, true, 12);
    // Controller 33 is the LSB half of row 1: one active half is enough to show the row, which is
    // listed as 1.
    EXPECT_EQ(visibleRows(), (QList<int>{1, 7}));

    button("pushButton_showOnlyActive")->click();
    EXPECT_EQ(visibleRows().size(), 89);
}

TEST_F(InfoMidiTest, ClearAllSendsZeroBeforeSwitchingOff)
{
    selectLayer({{11, 100}});
    // An inactive value other than 0: its value goes to 0 and nothing is sent.
    multisample()->controllers[KVmsl_controllerIndex(70)].value = 5;
    // The value was written straight into the record, which tells nobody, so the panel has to be
    // filled again before the button is pressed.
    panel->showMultisampleSettings(multisample());
    listener_.clear();
    button("pushButton_clearAll")->click();
    // The zero can go out only while controller 11 is still on, because values of inactive
    // controllers are not sent.
    EXPECT_EQ(entries("onSendMidi"), (KVlog{"onSendMidi(178 11 0,0)"}));
    // Controller 11 gives two notices, value first and then off; 70 was off already and gives one.
    // Controllers already off and at 0 give none.
    EXPECT_EQ(entries("onMidiControllerChanged"),
              (KVlog{"onMidiControllerChanged(11,true,0)", "onMidiControllerChanged(11,false,0)",
                     "onMidiControllerChanged(70,false,0)"}));
    for (int c = 0; c < KV_CONTROLLERS; ++c) {
        EXPECT_EQ(entry(c).active, 0) << c;
        EXPECT_EQ(entry(c).value, 0) << c;
    }
}

TEST_F(InfoMidiTest, ResetButtons)
{
    selectLayer();
    button("pushButton_sendReset")->click();
    EXPECT_EQ(entries("onSendMidi"), (KVlog{"onSendMidi(178 121 0,0)"}));

    // AutoSendReset is written into the record without a parameter change,
    // and the bridge sends the reset when the layer is selected again.
    listener_.clear();
    button("pushButton_autoSendReset")->click();
    EXPECT_EQ(multisample()->AutoSendReset, 1);
    // The empty log shows that the reset found below comes from selecting the layer, not from this
    // click.
    EXPECT_TRUE(listener_.log.empty());
    model_.selectMultisample(0, true);
    EXPECT_EQ(entries("onSendMidi"), (KVlog{"onSendMidi(178 121 0,0)"}));
    EXPECT_TRUE(button("pushButton_autoSendReset")->isChecked());

    button("pushButton_autoSendReset")->click();
    EXPECT_EQ(multisample()->AutoSendReset, 0);
}
