// Edits every preference of an open preferences dialog the way a user does
// (clicks, typed values, choosers answered by the prompt double) and writes
// what the settings block must then hold into `expected` (which starts as the
// block after the dialog was filled). Shared by the dialog's own tests and
// the main-window tests.
#pragma once

#include "kv_filesystem.h"
#include "kv_prefs.h"
#include "kv_prompt_double.h"
#include "kv_util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <gtest/gtest.h>

// The folders and file the choosers answer with ("/" form).
struct KVprefsEditPaths {
    // Must fit the settings field once converted: the dialog refuses a folder that is too long and
    // keeps the old one, and `expected` would then differ.
    QString dataPath;
    QString tempDir;
    // A file path rather than a folder. It is stored in the same backslash form as the two
    // folders.
    QString sampleEditor;
};

// Finds each widget by its object name, edits it, and then writes the value the settings block
// should hold into `expected`. The order matters where one widget enables another. The dialog must
// already be filled, and the device tables must contain "Synth Port" and "Card B". A failed ASSERT
// inside a helper lambda leaves that lambda and not this function, so the later edits still run.
inline void kvEditEveryPreference(QDialog* d, KVpromptDouble* prompts, const KVprefsEditPaths& paths,
                                  KVprefs* expected)
{
    // setValue would also change a disabled box, so the enabled check is what keeps this to edits
    // a user could make.
    auto spin = [d](const char* name, int value) {
        auto* box = d->findChild<QSpinBox*>(name);
        ASSERT_NE(box, nullptr) << name;
        ASSERT_TRUE(box->isEnabled()) << name;
        box->setValue(value);
    };
    auto real = [d](const char* name, double value) {
        auto* box = d->findChild<QDoubleSpinBox*>(name);
        ASSERT_NE(box, nullptr) << name;
        ASSERT_TRUE(box->isEnabled()) << name;
        box->setValue(value);
    };
    // Returns the state after the click, so the expected value follows from whatever state the box
    // started in. ASSERT macros need a void function, so a missing box is reported with
    // ADD_FAILURE and counted as off.
    auto toggle = [d](const char* name) {
        auto* box = d->findChild<QCheckBox*>(name);
        if (!box) {
            ADD_FAILURE() << name;
            return false;
        }
        box->click();
        return box->isChecked();
    };
    // Matches the whole entry text. Making the item current stands in for the user's click on it.
    auto choose = [d](const char* name, const char* text) {
        auto* list = d->findChild<QListWidget*>(name);
        ASSERT_NE(list, nullptr) << name;
        const QList<QListWidgetItem*> items = list->findItems(text, Qt::MatchExactly);
        ASSERT_FALSE(items.isEmpty()) << text;
        list->setCurrentItem(items.first());
    };
    // The text has to be one of the box's entries: findText gives -1 for any other, which leaves
    // the box with no current entry.
    auto curve = [d](const char* name, const char* text) {
        auto* box = d->findChild<QComboBox*>(name);
        ASSERT_NE(box, nullptr) << name;
        box->setCurrentIndex(box->findText(text));
    };
    // The answer is queued before the click because the chooser is opened and answered while
    // click() runs.
    auto browse = [d, prompts](const char* button, const QString& answer) {
        prompts->choose(answer);
        d->findChild<QPushButton*>(button)->click();
    };
    KVprefs& e = *expected;
    // A reference into the same block, so writes through `r` and `e` both end up in `expected`.
    KVrecordsettings& r = e.recordsettings;

    // Multisample I/O.
    choose("listWidget_string_prefs_MIDIoutDevice", "Synth Port");
    KVutil_copyText(e.MIDIoutDevice, "Synth Port");
    spin("spinBox_short_prefs_MIDIoutChannel", 10);
    // The box counts channels from 1 and the block from 0, so 10 on screen is stored as 9.
    e.MIDIoutChannel = 9;
    // The program first: switching "Chg" off disables its box, the value stays.
    if (!d->findChild<QCheckBox*>("checkBox_short_prefs_MIDIoutProgram_active")->isChecked())
        toggle("checkBox_short_prefs_MIDIoutProgram_active");
    spin("spinBox_short_prefs_MIDIoutProgram", 20);
    // Also stored one lower than shown: 20 becomes 19.
    e.MIDIoutProgram = 19;
    // The box is on at this point, so this click switches it off and 0 is expected, while the 19
    // above stays.
    e.MIDIoutProgram_active = toggle("checkBox_short_prefs_MIDIoutProgram_active") ? 1 : 0;
    spin("spinBox_short_prefs_MIDIoutAttackVelocity", 100);
    e.MIDIoutAttackVelocity = 100;
    spin("spinBox_short_prefs_MIDIoutReleaseVelocity", 30);
    e.MIDIoutReleaseVelocity = 30;
    spin("spinBox_short_prefs_MIDIoutAfterTouch", 5);
    e.MIDIoutAfterTouch = 5;
    choose("listWidget_string_prefs_AudioInFormat", "48KHz, Stereo, 24bit");
    KVutil_copyText(e.AudioInFormat, "48KHz, Stereo, 24bit");
    choose("listWidget_string_prefs_AudioInDevice", "Card B");
    KVutil_copyText(e.AudioInDevice, "Card B");

    // Multisample Rec.
    real("doubleSpinBox_double_prefs_recordsettings_notelength1", 7.25);
    r.notelength1 = 7.25;
    // The second length can be edited just while its check box is on. If the box started on, this
    // click switches it off, the edit is skipped and the expected length keeps its old value.
    r.notelength2_active = toggle("checkBox_char_prefs_recordsettings_notelength2_active") ? 1 : 0;
    if (r.notelength2_active) {
        real("doubleSpinBox_double_prefs_recordsettings_notelength2", 3.5);
        r.notelength2 = 3.5;
    }
    real("doubleSpinBox_double_prefs_recordsettings_releaselength1", 1.25);
    r.releaselength1 = 1.25;
    r.releaselength2_active = toggle("checkBox_char_prefs_recordsettings_releaselength2_active") ? 1 : 0;
    if (r.releaselength2_active) {
        real("doubleSpinBox_double_prefs_recordsettings_releaselength2", 0.75);
        r.releaselength2 = 0.75;
    }
    auto* autoloop = d->findChild<QGroupBox*>("groupBox_char_prefs_recordsettings_autoloop");
    // The group comes first: while it is unchecked its radio buttons are disabled, and click() on
    // a disabled button does nothing.
    autoloop->setChecked(true);
    d->findChild<QRadioButton*>("radioButton_char_prefs_recordsettings_autoloop_2")->click();
    // The digit at the end of the radio button's name is the value it stores.
    r.autoloop = 2;
    r.autogain = toggle("checkBox_char_prefs_recordsettings_autogain") ? 1 : 0;
    real("doubleSpinBox_double_prefs_recordsettings_loopsearchlength", 2.5);
    r.loopsearchlength = 2.5;
    real("doubleSpinBox_double_prefs_recordsettings_loopstart", 40.0);
    r.loopstart = 40.0;
    real("doubleSpinBox_double_prefs_recordsettings_loopoutsearchstart", 60.0);
    r.loopoutsearchstart = 60.0;
    real("doubleSpinBox_double_prefs_recordsettings_xfadelength", 0.5);
    r.xfadelength = 0.5;
    curve("comboBox_string_prefs_recordsettings_xfadetype", "Exp^2 +3.0dB");
    // The setting holds the entry's text, not its position in the box.
    KVutil_copyText(r.xfadetype, "Exp^2 +3.0dB");
    real("doubleSpinBox_double_prefs_recordsettings_bfxfadelength", 1.0);
    r.bfxfadelength = 1.0;
    curve("comboBox_string_prefs_recordsettings_bfxfadetype", "Sinus");
    KVutil_copyText(r.bfxfadetype, "Sinus");
    r.clickpopred = toggle("checkBox_char_prefs_recordsettings_clickpopred") ? 1 : 0;
    r.zerocrossing = toggle("checkBox_char_prefs_recordsettings_zerocrossing") ? 1 : 0;
    spin("spinBox_long_prefs_recordsettings_latency", 40);
    r.latency = 40;
    real("doubleSpinBox_double_prefs_recordsettings_thresPrecisionIn", 0.75);
    r.thresPrecisionIn = 0.75;
    real("doubleSpinBox_double_prefs_recordsettings_thresPrecisionOut", 0.25);
    r.thresPrecisionOut = 0.25;
    real("doubleSpinBox_double_prefs_recordsettings_recpause", 1.5);
    r.recpause = 1.5;

    // Fade Lengths / Misc, and the project's data path.
    spin("spinBox_short_prefs_ClickPopRedFade_in", 40);
    e.ClickPopRedFade_in = 40;
    spin("spinBox_short_prefs_ClickPopRedFade_out", 10);
    e.ClickPopRedFade_out = 10;
    e.promptWhenDeleting = toggle("checkBox_short_prefs_promptWhenDeleting") ? 1 : 0;
    e.showPrjWizardAtStartup = toggle("checkBox_short_prefs_showPrjWizardAtStartup") ? 1 : 0;
    e.loadPrjAtStartup = toggle("checkBox_short_prefs_loadPrjAtStartup") ? 1 : 0;
    // These two options have no field in the settings block, so nothing is added to `expected`.
    // They belong to the ini file, which the dialog's saveIniSettings() writes.
    toggle("checkBox_showWarningOnQuit");
    toggle("checkBox_showUpdateNotifications");
    browse("pushButton_browseDatapath", paths.dataPath);
    // The chooser answers with "/", but the block keeps backslashes in record text, so the
    // expected value goes through the same two conversions. The field's size is passed as the
    // limit.
    KVutil_toRecordText(KVutil_toBackslashPath(paths.dataPath), e.datapath, sizeof e.datapath);
    // The paths group is hidden; its buttons still work.
    browse("pushButton_browseTempDir", paths.tempDir);
    KVutil_toRecordText(KVutil_toBackslashPath(paths.tempDir), e.TempDir, sizeof e.TempDir);
    browse("pushButton_browseSampleEditor", paths.sampleEditor);
    KVutil_toRecordText(KVutil_toBackslashPath(paths.sampleEditor), e.SampleEditor, sizeof e.SampleEditor);
}
