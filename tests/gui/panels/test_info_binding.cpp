// The panel's form: the 36 controls bound to multisample parameters, both
// ways, and what building the panel does and does not do.
#include "info_panel_fixture.h"
#include "kv_params.h"

#include <QCheckBox>
#include <QLayout>
#include <QSet>

// Readable values in failure messages.
inline void PrintTo(const QVariant& value, std::ostream* os)
{
    *os << value.toString().toStdString();
}

namespace {

// The stored value of a parameter, by the type word of its control's name.
QVariant storedValue(const QString& type, const std::string& name)
{
    // Stays false unless a getter below runs and knows the name, so a type word that matches no
    // branch counts as not found.
    bool found = false;
    QVariant value;
    if (type == "double")
        value = KVparam_getDouble(name, found);
    else if (type == "long")
        value = KVparam_getLong(name, found);
    else if (type == "short")
        value = KVparam_getShort(name, found);
    else if (type == "char")
        value = KVparam_getChar(name, found);
    else if (type == "string")
        value = QString::fromStdString(KVparam_getString(name, found));
    // An invalid QVariant keeps "no such parameter" apart from a stored 0 or empty text, so a
    // misspelt name cannot pass as a value.
    return found ? value : QVariant();
}

// The counterpart of storedValue: the type word picks the setter, and the value is narrowed to
// what that setter takes, 16 bits signed for "short" and 8 bits unsigned for "char".
void storeValue(const QString& type, const std::string& name, const QVariant& value)
{
    bool found = false;
    if (type == "double")
        KVparam_setDouble(name, value.toDouble(), found);
    else if (type == "long")
        KVparam_setLong(name, value.toInt(), found);
    else if (type == "short")
        KVparam_setShort(name, static_cast<int16_t>(value.toInt()), found);
    else if (type == "char")
        KVparam_setChar(name, static_cast<uint8_t>(value.toInt()), found);
    else if (type == "string")
        KVparam_setString(name, value.toString().toStdString(), found);
    // Fails for an unknown type word as well as an unknown name. ASSERT leaves only this helper,
    // so the calling test goes on to its next check.
    ASSERT_TRUE(found) << name;
}

// What a control shows: number, text or checked state.
QVariant shownValue(QWidget* w)
{
    if (auto* spin = qobject_cast<QSpinBox*>(w))
        return spin->value();
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(w))
        return spin->value();
    // Compared by text rather than by index, so the expected values in the table do not depend on
    // the order of the entries.
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->currentText();
    // QGroupBox has a checked state but does not derive from QAbstractButton, so it needs a branch
    // of its own before the last cast.
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return group->isChecked();
    return qobject_cast<QAbstractButton*>(w)->isChecked();
}

// Sets a control as the user would, first putting it (silently) into
// another state so the change is a real one.
void setAsUser(QWidget* w, const QVariant& value)
{
    if (auto* spin = qobject_cast<QSpinBox*>(w)) {
        // Spin boxes and combo boxes are set directly, without the detour through another state.
        // Qt signals a change only when the new value differs from the one shown.
        spin->setValue(value.toInt());
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(w)) {
        spin->setValue(value.toDouble());
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // The kind of the value decides how an entry is chosen: "Card 2" is looked up by its text,
        // while the 1 given for a channel box is an index.
        if (value.type() == QVariant::String)
            combo->setCurrentText(value.toString());
        else
            combo->setCurrentIndex(value.toInt());
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        {
            // The inner block ends the blocker before the real change. With a group already on and
            // true wanted, it goes off silently and then on with its signal; without the detour
            // setChecked(true) would do nothing and the form would store nothing.
            const QSignalBlocker blocker(group);
            group->setChecked(!value.toBool());
        }
        group->setChecked(value.toBool());
    } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
        // A checked radio button is unchecked only by checking a sibling.
        for (QRadioButton* other : radio->parentWidget()->findChildren<QRadioButton*>()) {
            // Only the sibling's signals are blocked. If the radio button under test was on, it
            // still reports going off, which stores nothing because its name keeps the value
            // suffix. One sibling is enough, hence the break.
            if (other != radio) {
                const QSignalBlocker blocker(other);
                other->setChecked(true);
                break;
            }
        }
        // The sibling's blocker is gone by now, so both the button going on and the sibling going
        // off are reported, as with a real click.
        radio->setChecked(value.toBool());
    } else if (auto* box = qobject_cast<QAbstractButton*>(w)) {
        {
            const QSignalBlocker blocker(box);
            box->setChecked(!value.toBool());
        }
        box->setChecked(value.toBool());
    }
}

// The parameter a bound control writes: a radio button's without its value.
std::string boundParameter(QWidget* w)
{
    std::string name = ParameterWidget::parameterName(w->objectName()).toStdString();
    // Cuts the underscore and one digit: "msl_recordsettings_autoloop_2" becomes
    // "msl_recordsettings_autoloop". A value of two digits would need a longer cut.
    if (qobject_cast<QRadioButton*>(w))
        name.resize(name.size() - 2);
    return name;
}

// Each row holds two separate trips. For the MIDI out channel, 16 set in the form must be stored
// as 15, and 0 put in the record must be shown as 1. Using different values for the two trips
// keeps the second from passing on what the first left behind.
struct Bound {
    const char* control;
    QVariant set;    // set in the form
    QVariant stored; // then stored under the parameter (invalid: nothing stored)
    QVariant record; // stored in the record
    QVariant shown;  // then shown by the form
};

} // namespace

// Runs the whole table from form to record first, then again from record to form. State carries
// over from row to row: the device row decides which slot the channel rows use, and the loop type
// chosen by a radio button is what the group stores when switched on.
TEST_F(InfoPanelTest, BoundControlsWriteTheirParametersAndShowTheRecord)
{
    const QString format = QString::fromLatin1(g_formatNames[21].name);
    // Rows run in order: the "Automatic Loop" rows come after the type rows,
    // so the group is switched on while "Backward-Forward" is the type shown.
    const Bound table[] = {
        {"comboBox_string_msl_AudioInDevice", "Card 2", "Card 2", "card 1", "Card 1"},
        {"comboBox_int_msl_AudioInChannelL", 1, QVariant(), -1, "Default"},
        {"comboBox_int_msl_AudioInChannelR", 0, QVariant(), -1, "Default"},
        {"comboBox_string_msl_AudioInFormat", format, format, "48KHz, Mono, 8bit", "48KHz, Mono, 8bit"},
        {"comboBox_string_msl_MIDIoutDevice", "Synth B", "Synth B", "SYNTH A", "Synth A"},
        {"spinBox_short_msl_MIDIoutChannel", 16, 15, 0, 1},
        {"spinBox_short_msl_MIDIoutProgram", 1, 0, 126, 127},
        {"checkBox_short_msl_MIDIoutProgram_active", false, 0, 1, true},
        {"spinBox_short_msl_MIDIoutAttackVelocity", 127, 127, 33, 33},
        {"doubleSpinBox_double_msl_recordsettings_notelength1", 12.25, 12.25, 4.5, 4.5},
        {"checkBox_char_msl_recordsettings_notelength2_active", true, 1, 0, false},
        {"doubleSpinBox_double_msl_recordsettings_notelength2", 99.99, 99.99, 0.0, 0.0},
        {"doubleSpinBox_double_msl_recordsettings_releaselength1", 1.5, 1.5, 2.75, 2.75},
        {"checkBox_char_msl_recordsettings_releaselength2_active", true, 1, 1, true},
        {"doubleSpinBox_double_msl_recordsettings_releaselength2", 7.0, 7.0, 3.0, 3.0},
        {"doubleSpinBox_double_msl_recordsettings_recpause", 0.5, 0.5, 9.0, 9.0},
        {"radioButton_char_msl_recordsettings_autoloop_1", true, 1, 1, true},
        {"radioButton_char_msl_recordsettings_autoloop_2", true, 2, 2, true},
        {"groupBox_char_msl_recordsettings_autoloop", true, 2, 0, false},
        {"groupBox_char_msl_recordsettings_autoloop", false, 0, 2, true},
        {"checkBox_char_msl_recordsettings_autogain", false, 0, 1, true},
        {"doubleSpinBox_double_msl_recordsettings_loopstart", 12.0, 12.0, 40.0, 40.0},
        {"doubleSpinBox_double_msl_recordsettings_loopsearchlength", 3.5, 3.5, 2.0, 2.0},
        {"doubleSpinBox_double_msl_recordsettings_loopoutsearchstart", 70.0, 70.0, 60.5, 60.5},
        {"doubleSpinBox_double_msl_recordsettings_xfadelength", 25.0, 25.0, 0.75, 0.75},
        {"comboBox_string_msl_recordsettings_xfadetype", "Log4", "Log4", "Sinus", "Sinus"},
        {"doubleSpinBox_double_msl_recordsettings_bfxfadelength", 24.5, 24.5, 1.0, 1.0},
        {"comboBox_string_msl_recordsettings_bfxfadetype", "Linear", "Linear", "Exp^2 +4.5dB", "Exp^2 +4.5dB"},
        {"spinBox_long_msl_mappingsettings_range_start", 41, 41, 10, 10},
        {"spinBox_long_msl_mappingsettings_range_end", 80, 80, 127, 127},
        {"radioButton_long_msl_mappingsettings_mapTo_2", true, 2, 2, true},
        {"radioButton_long_msl_mappingsettings_mapTo_0", true, 0, 0, true},
        {"spinBox_long_msl_recordsettings_latency", 99, 99, 5, 5},
        {"checkBox_char_msl_recordsettings_clickpopred", false, 0, 1, true},
        {"checkBox_char_msl_recordsettings_zerocrossing", false, 0, 1, true},
        {"doubleSpinBox_double_msl_recordsettings_thresPrecisionIn", 0.25, 0.25, 0.75, 0.75},
        {"doubleSpinBox_double_msl_recordsettings_thresPrecisionOut", 1.0, 1.0, 0.05, 0.05},
    };

    // The table holds every bound control: every name of three or more parts
    // of a kind the binding handles, and nothing else.
    QSet<QString> bound;
    for (QWidget* w : panel->findChildren<QWidget*>()) {
        const bool kind = qobject_cast<QSpinBox*>(w) || qobject_cast<QDoubleSpinBox*>(w)
                          || qobject_cast<QComboBox*>(w) || qobject_cast<QCheckBox*>(w)
                          || qobject_cast<QGroupBox*>(w) || qobject_cast<QRadioButton*>(w);
        // An empty split marks a control the binding leaves alone, such as a box whose name has
        // too few parts.
        if (kind && !ParameterWidget::splitObjectName(w->objectName()).isEmpty())
            bound.insert(w->objectName());
    }
    QSet<QString> listed;
    for (const Bound& row : table)
        listed.insert(QString::fromLatin1(row.control));
    // The table has 37 rows for 36 controls, because the "Automatic Loop" group is listed twice,
    // once for on and once for off; the sets merge the two.
    EXPECT_EQ(bound.size(), 36);
    // Works in both directions: a control added to the form without a row fails here, and so does
    // a row whose control was renamed or removed.
    EXPECT_EQ(bound, listed);

    addProject("P");
    // The parameters belong to the current multisample, so one must be selected before a control
    // can store anything.
    model_.selectMultisample(0, true);
    ASSERT_EQ(shownPage(), "multisample");
    // The record's choice for the input device shown, left or right by the name.
    auto channelChoice = [&](const std::string& name) -> int32_t& {
        // Returns a reference into the record, so the same lambda checks the choice in the first
        // pass and writes it in the second. The slot follows the device box at the time of the
        // call: "Card 2" in the first pass, "Card 1" in the second.
        const int device = child<QComboBox>("comboBox_string_msl_AudioInDevice")->currentIndex();
        return (name.back() == 'L' ? multisample()->AudioInChannelL : multisample()->AudioInChannelR)[device];
    };

    // Form to record.
    for (const Bound& row : table) {
        // All rows share the same checks, so the control's name in the trace is what tells which
        // row failed.
        SCOPED_TRACE(row.control);
        QWidget* w = child<QWidget>(row.control);
        const QStringList words = ParameterWidget::splitObjectName(row.control);
        const std::string name = boundParameter(w);
        listener_.clear();
        setAsUser(w, row.set);
        if (!row.stored.isValid()) {
            // No parameter has this name: the int setter is told and stores
            // nothing; the panel keeps the choice for the device shown.
            const std::string entry = "onIntParameterChanged(" + name + ",0," + row.set.toString().toStdString() + ")";
            // Searched for in the log rather than compared with all of it, so other notifications
            // may accompany it. For the left channel the entry is
            // "onIntParameterChanged(msl_AudioInChannelL,0,1)".
            EXPECT_NE(std::find(listener_.log.begin(), listener_.log.end(), entry), listener_.log.end());
            EXPECT_EQ(channelChoice(name), row.set.toInt());
            continue;
        }
        // Read back through the getter named by the control's type word, so a control whose name
        // carries the wrong type fails here too.
        EXPECT_EQ(storedValue(words[1], name), row.stored);
    }

    // Record to form.
    for (const Bound& row : table) {
        SCOPED_TRACE(row.control);
        QWidget* w = child<QWidget>(row.control);
        const QStringList words = ParameterWidget::splitObjectName(row.control);
        const std::string name = boundParameter(w);
        if (row.stored.isValid()) {
            storeValue(words[1], name, row.record);
        } else {
            // No setter stores this value, so it is written straight into the record; -1 must then
            // appear as "Default".
            channelChoice(name) = row.record.toInt();
        }
        // The direct write above tells nobody, so the form is refreshed by hand, for parameter
        // rows and channel rows alike.
        panel->showMultisampleSettings(multisample());
        EXPECT_EQ(shownValue(w), row.shown);
    }
}

// The fixture's own panel already exists, so a second one is built on the same model while a
// listener of its own is registered.
TEST_F(InfoPanelTest, BuildingThePanelStoresNothingAndShowsNoPage)
{
    addProject("P");
    KVrecordingListener early;
    model_.addListener(&early);
    InfoSettingsWidget second(&model_);
    // Removed before the checks, so the log holds only what the constructor caused and the model
    // keeps no pointer to a local listener.
    model_.removeListener(&early);
    EXPECT_TRUE(early.log.empty());

    EXPECT_EQ(second.width(), 342);
    EXPECT_EQ(second.minimumWidth(), 342);
    EXPECT_EQ(second.maximumWidth(), 342);
    for (const char* name : {"tabWidget_project", "tabWidget", "tabWidget_key", "groupBox_release", "groupBox_mapTo"})
        EXPECT_TRUE(second.findChild<QWidget*>(name)->isHidden()) << name;
    EXPECT_EQ(second.layout()->contentsMargins(), QMargins(2, 0, 2, 2));
    for (const char* name : {"tabWidget_project", "tabWidget", "tabWidget_key"})
        EXPECT_EQ(second.findChild<QTabWidget*>(name)->currentIndex(), 0) << name;
}

// A row in a box is not an index into the curve table: "Linear" is first in the table but at row 9
// in the boxes. Code that turns a choice into a curve must go by the name.
TEST_F(InfoPanelTest, CurveListsAreSortedWhileIndicesFollowTheCurveTable)
{
    // ASSERT, because first() and last() below need a list that is not empty.
    ASSERT_EQ(panel->curveNameList().size(), 14);
    EXPECT_EQ(panel->curveNameList().first(), "Linear");
    EXPECT_EQ(panel->curveNameList().last(), "Log4");
    for (const char* name :
         {"comboBox_string_msl_recordsettings_xfadetype", "comboBox_string_msl_recordsettings_bfxfadetype",
          "comboBox_XFadeType", "comboBox_bfXFadeType"}) {
        auto* box = child<QComboBox>(name);
        ASSERT_EQ(box->count(), 14) << name;
        EXPECT_EQ(box->itemText(0), "Exp^2 +1.5dB") << name;
        EXPECT_EQ(box->itemText(9), "Linear") << name;
        EXPECT_EQ(box->itemText(13), "Sinus") << name;
    }
}

TEST_F(InfoPanelTest, SwitchesEnableTheirValuesAtOnceAndSecretGroupsStayHidden)
{
    addProject("P");
    model_.selectMultisample(0, true);
    const struct {
        const char* check;
        const char* value;
    } links[] = {
        {"checkBox_short_msl_MIDIoutProgram_active", "spinBox_short_msl_MIDIoutProgram"},
        {"checkBox_char_msl_recordsettings_notelength2_active", "doubleSpinBox_double_msl_recordsettings_notelength2"},
        {"checkBox_char_msl_recordsettings_releaselength2_active",
         "doubleSpinBox_double_msl_recordsettings_releaselength2"},
    };
    // No events are processed between a click and its check, so the value box must follow its
    // switch directly, not through a queued call.
    for (const auto& link : links) {
        auto* check = child<QCheckBox>(link.check);
        check->setChecked(true);
        EXPECT_TRUE(child<QWidget>(link.value)->isEnabled()) << link.check;
        // Cleared after switching on, so the log holds only what switching off causes.
        listener_.clear();
        check->setChecked(false);
        EXPECT_FALSE(child<QWidget>(link.value)->isEnabled()) << link.check;
        // Exactly one entry: disabling the value box must not store its value as well. ASSERT also
        // protects the access to the first entry below.
        ASSERT_EQ(listener_.log.size(), 1u) << link.check;
        EXPECT_NE(listener_.log[0].find(",1,0)"), std::string::npos) << listener_.log[0];
    }
    // A radio button that goes off stores nothing: its suffixed name is no parameter.
    listener_.clear();
    child<QRadioButton>("radioButton_char_msl_recordsettings_autoloop_2")->setChecked(true);
    // The order is Qt's: the button that was on is unchecked before the new one reports. The first
    // entry carries the full suffixed name, the second the parameter's name with the value 2 cut
    // from the button's.
    EXPECT_EQ(listener_.log, (KVlog{"onCharParameterChanged(msl_recordsettings_autoloop_1,0,0)",
                                    "onCharParameterChanged(msl_recordsettings_autoloop,0,2)"}));
    EXPECT_EQ(multisample()->recordsettings.autoloop, 2);

    writeKey(60);
    // Ends with a return to level 1, so the groups must also stay hidden when a page comes back
    // after the others.
    for (int level : {0, 1, 2, 3, 1}) {
        model_.setSelectionLevel(level);
        EXPECT_TRUE(child<QWidget>("groupBox_release")->isHidden()) << level;
        EXPECT_TRUE(child<QWidget>("groupBox_mapTo")->isHidden()) << level;
    }
}
