// Forms bound by widget names edit multisample settings and preferences
// through the facade, without code of their own.
#include "KestrelvaneModel.h"
#include "ParameterWidget.h"
#include "kv_param_ids.h"
#include "kv_prefs.h"
#include "kv_projects.h"
#include "kv_test_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Logs each parameter write as "type:name=new value".
class ParameterLog : public KestrelvaneModelListener {
public:
    // Entries stand in the order the notifications arrive. The tests clear the log just before the
    // edits they examine, so setup and binding writes do not count.
    std::vector<std::string> log;
    void onDoubleParameterChanged(const std::string& n, double, double v) override
    {
        // QString::number prints 3.5 as "3.5", where std::to_string would give "3.500000" and miss
        // the expected text.
        log.push_back("double:" + n + "=" + QString::number(v).toStdString());
    }
    // The old value is dropped in these overrides. The narrower types widen to int in add(), so an
    // int8_t of 1 is logged as the digit "1" and not as a raw character.
    void onIntParameterChanged(const std::string& n, int, int v) override { add("int", n, v); }
    void onLongParameterChanged(const std::string& n, int32_t, int32_t v) override { add("long", n, v); }
    void onShortParameterChanged(const std::string& n, int16_t, int16_t v) override { add("short", n, v); }
    void onCharParameterChanged(const std::string& n, int8_t, int8_t v) override { add("char", n, v); }
    void onStringParameterChanged(const std::string& n, std::string, std::string v) override
    {
        log.push_back("string:" + n + "=" + v);
    }

private:
    void add(const char* type, const std::string& n, int v) { log.push_back(std::string(type) + ":" + n + "=" + std::to_string(v)); }
};

// Gives each test a model with one project and one multisample, a log listening to it, and an
// empty form to fill with named widgets.
class ParameterWidgetTest : public ::testing::Test {
protected:
    // The project array must exist before the model adds to it. A fatal assertion here keeps the
    // test body from running with a null ms.
    void SetUp() override
    {
        ASSERT_NE(KVprj_allocateArray(), nullptr);
        KVprj_reset();
        model.addListener(&log);
        model.addProject();
        model.addMultisample(true);
        ms = model.currentMultisampleForEdit();
        ASSERT_NE(ms, nullptr);
    }
    void TearDown() override { KVprj_reset(); }

    // Creates a widget under the given parent, or directly under the form if none is given. The
    // parent owns it, so the tests never delete widgets. The object name must be set before
    // bind(), since the binding goes by it.
    template <typename W>
    W* add(const char* name, QWidget* parent = nullptr)
    {
        W* w = new W(parent ? parent : &form);
        w->setObjectName(name);
        return w;
    }

    // Declared first, so it is constructed before the model and destroyed after it.
    KVtestDataFolder data;
    KestrelvaneModel model;
    ParameterLog log;
    QWidget form;
    // Points at the model's current multisample and is not owned here. The tests read it to check
    // what a widget edit really stored.
    KVmsl* ms = nullptr;
};

// Runs one edit per step and checks both the notification and the stored field. The steps share
// one form and one model, so each starts from the values its predecessors left.
TEST_F(ParameterWidgetTest, FormEditsSettingsAndPreferences)
{
    auto* channel = add<QSpinBox>("spinBox_short_msl_MIDIoutChannel");
    auto* velocity = add<QSpinBox>("spinBox_short_msl_MIDIoutAttackVelocity");
    auto* latency = add<QSpinBox>("spinBox_long_msl_recordsettings_latency");
    auto* noteLength = add<QDoubleSpinBox>("doubleSpinBox_double_msl_recordsettings_notelength1");
    auto* autogain = add<QCheckBox>("checkBox_char_msl_recordsettings_autogain");
    auto* leftChannel = add<QComboBox>("comboBox_int_msl_AudioInChannelL");
    auto* curve = add<QComboBox>("comboBox_string_msl_recordsettings_xfadetype");
    // Radio buttons exclude each other among siblings of one parent. With this box as the parent
    // of both, checking mapTo0 also unchecks mapTo2, which the expected log relies on.
    auto* mapBox = add<QWidget>("mapToButtons");
    auto* mapTo0 = add<QRadioButton>("radioButton_long_msl_mappingsettings_mapTo_0", mapBox);
    auto* mapTo2 = add<QRadioButton>("radioButton_long_msl_mappingsettings_mapTo_2", mapBox);
    auto* program = add<QSpinBox>("spinBox_short_prefs_MIDIoutProgram");
    auto* format = add<QListWidget>("listWidget_string_prefs_AudioInFormat");
    auto* prompt = add<QCheckBox>("checkBox_short_prefs_promptWhenDeleting");
    auto* nested = add<QGroupBox>("groupBox_nested"); // deeper widgets are bound too
    auto* release = add<QSpinBox>("spinBox_short_prefs_MIDIoutReleaseVelocity", nested);
    // Ranges must be wide enough before values are set: with the default 0 to 99 of QSpinBox, a
    // velocity of 100 would be clamped to 99 and a latency of -250 to 0.
    channel->setRange(1, 16);
    velocity->setRange(0, 127);
    program->setRange(1, 128);
    release->setRange(0, 127);
    latency->setRange(-10000, 10000);
    // Filled before bind(), because the first item added to an empty combo box already changes its
    // current index.
    curve->addItems({"Linear", "Sinus", "Log4"});
    leftChannel->addItems({"1", "2", "3"});
    format->addItems({"44.1KHz, Mono, 16bit", "48KHz, Stereo, 24bit"});

    ParameterWidget binding(&model);
    binding.bind(&form);
    log.log.clear();

    // The edit drives the widgets, expected holds the final log entries it must cause, and stored
    // reads the field back.
    struct Step {
        std::function<void()> edit;
        std::vector<std::string> expected;
        std::function<bool()> stored;
    };
    // Channel and program are shown from 1 but stored from 0: 16 gives 15, and program 5 gives 4.
    // A string combo box writes its item text, an int one its index. Qt signals only real changes,
    // so the check box steps toggle first and then set true, which ensures at least one write
    // whatever the starting state.
    const Step steps[] = {
        {[&] { channel->setValue(16); }, {"short:msl_MIDIoutChannel=15"}, [&] { return ms->MIDIoutChannel == 15; }},
        {[&] { channel->setValue(1); }, {"short:msl_MIDIoutChannel=0"}, [&] { return ms->MIDIoutChannel == 0; }},
        {[&] { velocity->setValue(100); }, {"short:msl_MIDIoutAttackVelocity=100"},
         [&] { return ms->MIDIoutAttackVelocity == 100; }},
        {[&] { latency->setValue(-250); }, {"long:msl_recordsettings_latency=-250"},
         [&] { return ms->recordsettings.latency == -250; }},
        {[&] { noteLength->setValue(3.5); }, {"double:msl_recordsettings_notelength1=3.5"},
         [&] { return ms->recordsettings.notelength1 == 3.5; }},
        {[&] { autogain->setChecked(!autogain->isChecked()); autogain->setChecked(true); },
         {"char:msl_recordsettings_autogain=1"}, [&] { return ms->recordsettings.autogain == 1; }},
        {[&] { autogain->setChecked(false); }, {"char:msl_recordsettings_autogain=0"},
         [&] { return ms->recordsettings.autogain == 0; }},
        // No int parameters exist: nothing is stored, the index is still told.
        {[&] { leftChannel->setCurrentIndex(2); }, {"int:msl_AudioInChannelL=2"}, [] { return true; }},
        {[&] { curve->setCurrentIndex(2); }, {"string:msl_recordsettings_xfadetype=Log4"},
         [&] { return std::string(ms->recordsettings.xfadetype) == "Log4"; }},
        {[&] { mapTo2->setChecked(true); }, {"long:msl_mappingsettings_mapTo=2"},
         [&] { return ms->mappingsettings.mapTo == 2; }},
        // The radio switched off writes nothing: its suffixed name is no parameter.
        {[&] { mapTo0->setChecked(true); },
         {"long:msl_mappingsettings_mapTo=0", "long:msl_mappingsettings_mapTo_2=0"},
         [&] { return ms->mappingsettings.mapTo == 0; }},
        {[&] { program->setValue(5); }, {"short:prefs_MIDIoutProgram=4"}, [] { return g_prefs.MIDIoutProgram == 4; }},
        {[&] { format->setCurrentRow(1); }, {"string:prefs_AudioInFormat=48KHz, Stereo, 24bit"},
         [] { return std::string(g_prefs.AudioInFormat) == "48KHz, Stereo, 24bit"; }},
        {[&] { prompt->setChecked(!prompt->isChecked()); prompt->setChecked(true); },
         {"short:prefs_promptWhenDeleting=1"}, [] { return g_prefs.promptWhenDeleting == 1; }},
        {[&] { release->setValue(64); }, {"short:prefs_MIDIoutReleaseVelocity=64"},
         [] { return g_prefs.MIDIoutReleaseVelocity == 64; }},
    };
    int i = 0;
    for (const Step& s : steps) {
        log.log.clear();
        // Keeps only as many trailing entries as expected. If autogain starts checked, the log
        // holds "=0" then "=1" and only "=1" remains. The min keeps the iterator from going before
        // the beginning when too few entries were logged.
        s.edit();
        // A toggle from a state we do not know may log one extra write first.
        std::vector<std::string> tail(log.log.end() - std::min(log.log.size(), s.expected.size()), log.log.end());
        // Both lists are sorted because one click on a radio button notifies twice, and the order
        // of the two does not matter.
        std::sort(tail.begin(), tail.end());
        std::vector<std::string> expected = s.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tail, expected) << "step " << i;
        EXPECT_TRUE(s.stored()) << "step " << i;
        ++i;
    }
    // The multisample's values are kept by the project file: edited, it is unsaved.
    EXPECT_EQ(model.currentProject()->modified, 1);
}

// A checkable group and its radio buttons share one parameter: group off stores 0, group on stores
// the digit ending the checked button's name.
TEST_F(ParameterWidgetTest, LoopModeGroupStoresTheCheckedChoice)
{
    auto* group = add<QGroupBox>("groupBox_char_msl_recordsettings_autoloop");
    group->setCheckable(true);
    // Making a group box checkable also checks it, so it is switched off here. Otherwise the later
    // setChecked(true) would change nothing and send no signal.
    group->setChecked(false);
    auto* layout = new QVBoxLayout(group);
    auto* forward = add<QRadioButton>("radioButton_char_msl_recordsettings_autoloop_1", group);
    auto* backward = add<QRadioButton>("radioButton_char_msl_recordsettings_autoloop_2", group);
    layout->addWidget(forward);
    layout->addWidget(backward);
    forward->setChecked(true);
    ParameterWidget binding(&model);
    binding.bind(&form);

    group->setChecked(true);
    EXPECT_EQ(ms->recordsettings.autoloop, 1);
    backward->setChecked(true);
    EXPECT_EQ(ms->recordsettings.autoloop, 2);
    // Only the group goes off; backward stays checked inside it, which is why the last step gets 2
    // and not 1.
    group->setChecked(false);
    EXPECT_EQ(ms->recordsettings.autoloop, 0);
    // Switched on again, the group stores what the form shows: backward.
    group->setChecked(true);
    EXPECT_EQ(ms->recordsettings.autoloop, 2);
}

// Each name pairs a widget class, prefix and type word that do not fit together, or lacks a
// parameter. Changing such widgets must notify nothing.
TEST_F(ParameterWidgetTest, NamesThatDoNotFollowTheRuleStayUnbound)
{
    add<QSpinBox>("spinBox_char_msl_recordsettings_autogain");
    add<QSpinBox>("spinBox_double_msl_recordsettings_notelength1");
    add<QLineEdit>("lineEdit_long_msl_recordsettings_latency");
    add<QSpinBox>("spinBox_short");
    add<QDoubleSpinBox>("spinBox_double_msl_recordsettings_notelength1");
    add<QCheckBox>("radioButton_char_msl_recordsettings_autogain");
    add<QComboBox>("comboBox_long_msl_recordsettings_latency");
    ParameterWidget binding(&model);
    binding.bind(&form);
    log.log.clear();
    // The new values differ from the old ones, so the widgets do send their change signals and an
    // empty log really means unbound.
    for (QSpinBox* w : form.findChildren<QSpinBox*>())
        w->setValue(w->value() + 1);
    for (QDoubleSpinBox* w : form.findChildren<QDoubleSpinBox*>())
        w->setValue(w->value() + 1);
    // The search is recursive, so it also reaches the line edits that Qt places inside the spin
    // boxes.
    for (QLineEdit* w : form.findChildren<QLineEdit*>())
        w->setText("7");
    for (QCheckBox* w : form.findChildren<QCheckBox*>())
        w->setChecked(!w->isChecked());
    // The first item moves the index of an empty combo box from -1 to 0, which is enough to signal
    // a change.
    for (QComboBox* w : form.findChildren<QComboBox*>())
        w->addItem("x");
    EXPECT_TRUE(log.log.empty());

    // A name needs two underscores to split; with one the list is empty. The type word may be
    // empty, as in "a__b", and the part after it is not in the list.
    EXPECT_EQ(ParameterWidget::splitObjectName("spinBox_short"), QStringList());
    EXPECT_EQ(ParameterWidget::splitObjectName("a__b"), (QStringList{"a", ""}));
    EXPECT_EQ(ParameterWidget::parameterName("spinBox_short_msl_MIDIoutChannel"), "msl_MIDIoutChannel");
}

// Needs no fixture, as the name lookup is static and works without a model or widgets.
TEST(ParameterWidgetNames, AWidgetNameGivesItsParameterOnlyUnderItsTypeWord)
{
    const struct {
        const char* objectName;
        bool names;
        // Compared only where names is true; in the other rows it is a filler.
        KVparam param;
    } cases[] = {
        {"doubleSpinBox_double_msl_recordsettings_notelength1", true, KVparam::msl_recordsettings_notelength1},
        {"spinBox_short_prefs_MIDIoutChannel", true, KVparam::prefs_MIDIoutChannel},
        {"comboBox_int_msl_AudioInChannelL", true, KVparam::msl_AudioInChannelL},
        {"radioButton_char_msl_recordsettings_autoloop_2", true, KVparam::msl_recordsettings_autoloop},
        {"groupBox_char_msl_recordsettings_autoloop", true, KVparam::msl_recordsettings_autoloop},
        {"radioButton_long_msl_mappingsettings_mapTo_1", true, KVparam::msl_mappingsettings_mapTo},
        // The wrong type word, a misspelling, a record without the parameter.
        {"spinBox_long_msl_MIDIoutChannel", false, KVparam::msl_MIDIoutDevice},
        {"spinBox_short_msl_MIDIoutChanel", false, KVparam::msl_MIDIoutDevice},
        {"spinBox_short_prefs_KBrangeIn", false, KVparam::msl_MIDIoutDevice},
        // Only a radio button's name carries a value digit.
        {"checkBox_char_msl_recordsettings_autoloop_2", false, KVparam::msl_MIDIoutDevice},
        {"spinBox_short", false, KVparam::msl_MIDIoutDevice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.objectName);
        // Reset for each case to a value that no matching row expects, so a lookup that returns
        // true without setting param fails.
        KVparam param = KVparam::msl_MIDIoutDevice;
        EXPECT_EQ(ParameterWidget::parameterOf(c.objectName, &param), c.names);
        if (c.names) {
            EXPECT_EQ(param, c.param);
        }
    }
}

} // namespace
