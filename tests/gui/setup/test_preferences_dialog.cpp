// The preferences dialog on its own: its form, how it fills itself from the
// settings block, what each edit stores, the ini options, and the settings
// file written after OK.
#include "PreferencesDialog.h"
#include "prefs_edits.h"
#include "setup_fixture.h"

#include "WindowStateFile.h"
#include "kv_params.h"
#include "kv_screenshot.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QFile>
#include <QSettings>
#include <QListWidget>
#include <QTabWidget>

#include <cstring>
#include <iterator>

namespace {

// Tests the preferences dialog on the global settings block g_prefs, which the dialog changes as
// soon as a widget is edited. A test puts its starting values into g_prefs before open(), which
// fills the widgets from it, and afterwards compares single fields or the whole block. Filling can
// itself rewrite the block, so an expected copy is taken after open(). The settings file and the
// ini file are written by separate calls after OK, which the tests make in the caller's place.
class Preferences : public SetupTest {
protected:
    // Built, then filled from the settings block, as the main window does.
    PreferencesDialog* open()
    {
        dialog = std::make_unique<PreferencesDialog>(&model);
        // Can change g_prefs: values outside a widget's range come back clamped, and paths come
        // back in their record form.
        dialog->loadPreferences(&g_prefs);
        dialog->show();
        return dialog.get();
    }
    template <typename W>
    W* widget(const char* name) const
    {
        return kvChild<W>(dialog.get(), name);
    }
    // The raw file, so that a comparison also catches a rewrite with equal values in another
    // layout. A file that cannot be opened counts as empty.
    static QByteArray iniBytes()
    {
        QFile file(KVgui_windowStateFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    KVprefsEditPaths paths()
    {
        // folder() accepts a folder that already exists, so calling this again gives the same
        // paths. The editor file itself is not created.
        return {folder("New Data"), folder("Temp"), folder("Tools") + "/editor"};
    }

    // Destroyed before the base class's model, which the dialog was given a pointer to.
    std::unique_ptr<PreferencesDialog> dialog;
};

} // namespace

TEST_F(Preferences, Form)
{
    open();
    EXPECT_EQ(dialog->windowTitle(), "Preferences");
    EXPECT_EQ(dialog->maximumHeight(), 808);
    auto* tabs = widget<QTabWidget>("tabWidget");
    // Stops here on a wrong count, since the loop below asks for four tabs.
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->currentIndex(), 0);
    const char* texts[] = {"Project", "Multisample I/O", "Multisample Rec", "Fade Lengths / Misc"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tabs->tabText(i), texts[i]);
    EXPECT_FALSE(widget<QWidget>("groupBox_paths")->isVisibleTo(dialog.get()));
    // The order is checked along with the texts. The settings store the text, so renaming an entry
    // would leave already stored settings without a match.
    const QStringList curves = {"Exp^2 +1.5dB",  "Exp^2 +3.0dB",  "Exp^2 +4.5dB", "Exp^2 +6.0dB", "Exp^2 +7.5dB",
                                "Exp^2 +9.0dB",  "Exponential^2", "Exponential^3", "Exponential^4", "Linear",
                                "Log2",          "Log3",          "Log4",          "Sinus"};
    for (const char* name : {"comboBox_string_prefs_recordsettings_xfadetype",
                             "comboBox_string_prefs_recordsettings_bfxfadetype"}) {
        auto* box = widget<QComboBox>(name);
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        EXPECT_EQ(items, curves) << name;
    }
    // Channel and program are shown from 1 and stored one lower. The other boxes listed here show
    // the stored value itself.
    struct Range {
        const char* name;
        int low, high;
    } ranges[] = {
        {"spinBox_short_prefs_MIDIoutChannel", 1, 16}, {"spinBox_short_prefs_MIDIoutProgram", 1, 128},
        {"spinBox_short_prefs_MIDIoutAttackVelocity", 0, 127}, {"spinBox_long_prefs_recordsettings_latency", 0, 99},
        {"spinBox_short_prefs_ClickPopRedFade_in", 0, 99},
    };
    for (const Range& r : ranges) {
        EXPECT_EQ(widget<QSpinBox>(r.name)->minimum(), r.low) << r.name;
        EXPECT_EQ(widget<QSpinBox>(r.name)->maximum(), r.high) << r.name;
    }
    EXPECT_DOUBLE_EQ(widget<QDoubleSpinBox>("doubleSpinBox_double_prefs_recordsettings_thresPrecisionIn")->maximum(),
                     1.0);
    EXPECT_DOUBLE_EQ(widget<QDoubleSpinBox>("doubleSpinBox_double_prefs_recordsettings_recpause")->maximum(), 99.99);
}

TEST_F(Preferences, EveryBoundWidgetNamesASetting)
{
    // A misspelt object name would bind to nothing and store nothing.
    open();
    QStringList bound;
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        // The object name carries the binding: the widget kind, the value type and then the
        // setting. A name without that form gives no words, as with the two ini check boxes. Qt's
        // own inner widgets, such as a spin box's line edit, have names starting with "qt_" and
        // are left out.
        const QStringList words = ParameterWidget::splitObjectName(w->objectName());
        if (words.isEmpty() || w->objectName().startsWith("qt_"))
            continue;
        const std::string name = ParameterWidget::parameterName(w->objectName()).toStdString();
        std::string key = name;
        // Both autoloop buttons share one setting, and the digit at the end is the value each one
        // stands for. It has to go before the lookup.
        if (words[0] == "radioButton")
            key.resize(key.size() - 2);  // "_<digit>"
        // Stays false for a type that none of the branches knows, so a misspelt type fails like a
        // misspelt setting.
        bool found = false;
        // The type in the name picks the lookup, so a setting named with the wrong type is not
        // found either.
        const QString& type = words[1];
        if (type == "double")
            KVparam_getDouble(key, found);
        else if (type == "long")
            KVparam_getLong(key, found);
        else if (type == "short")
            KVparam_getShort(key, found);
        else if (type == "char")
            KVparam_getChar(key, found);
        else if (type == "string")
            KVparam_getString(key, found);
        EXPECT_TRUE(found) << w->objectName().toStdString();
        bound << w->objectName();
    }
    // Every setting the dialog offers is bound, each once.
    const QStringList expected = {
        "checkBox_char_prefs_recordsettings_autogain",
        "checkBox_char_prefs_recordsettings_clickpopred",
        "checkBox_char_prefs_recordsettings_notelength2_active",
        "checkBox_char_prefs_recordsettings_releaselength2_active",
        "checkBox_char_prefs_recordsettings_zerocrossing",
        "checkBox_short_prefs_MIDIoutProgram_active",
        "checkBox_short_prefs_loadPrjAtStartup",
        "checkBox_short_prefs_promptWhenDeleting",
        "checkBox_short_prefs_showPrjWizardAtStartup",
        "comboBox_string_prefs_recordsettings_bfxfadetype",
        "comboBox_string_prefs_recordsettings_xfadetype",
        "doubleSpinBox_double_prefs_recordsettings_bfxfadelength",
        "doubleSpinBox_double_prefs_recordsettings_loopoutsearchstart",
        "doubleSpinBox_double_prefs_recordsettings_loopsearchlength",
        "doubleSpinBox_double_prefs_recordsettings_loopstart",
        "doubleSpinBox_double_prefs_recordsettings_notelength1",
        "doubleSpinBox_double_prefs_recordsettings_notelength2",
        "doubleSpinBox_double_prefs_recordsettings_recpause",
        "doubleSpinBox_double_prefs_recordsettings_releaselength1",
        "doubleSpinBox_double_prefs_recordsettings_releaselength2",
        "doubleSpinBox_double_prefs_recordsettings_thresPrecisionIn",
        "doubleSpinBox_double_prefs_recordsettings_thresPrecisionOut",
        "doubleSpinBox_double_prefs_recordsettings_xfadelength",
        "groupBox_char_prefs_recordsettings_autoloop",
        "lineEdit_string_prefs_SampleEditor",
        "lineEdit_string_prefs_TempDir",
        "lineEdit_string_prefs_datapath",
        "listWidget_string_prefs_AudioInDevice",
        "listWidget_string_prefs_AudioInFormat",
        "listWidget_string_prefs_MIDIoutDevice",
        "radioButton_char_prefs_recordsettings_autoloop_1",
        "radioButton_char_prefs_recordsettings_autoloop_2",
        "spinBox_long_prefs_recordsettings_latency",
        "spinBox_short_prefs_ClickPopRedFade_in",
        "spinBox_short_prefs_ClickPopRedFade_out",
        "spinBox_short_prefs_MIDIoutAfterTouch",
        "spinBox_short_prefs_MIDIoutAttackVelocity",
        "spinBox_short_prefs_MIDIoutChannel",
        "spinBox_short_prefs_MIDIoutProgram",
        "spinBox_short_prefs_MIDIoutReleaseVelocity",
    };
    // findChildren returns the widgets in tree order. The list above is sorted by character code,
    // with capitals before small letters, and a new entry has to be put in at that place. A widget
    // bound twice shows up as an extra entry.
    bound.sort();
    EXPECT_EQ(bound, expected);
}

TEST_F(Preferences, FilledFromTheBuiltInDefaults)
{
    // Copied before open(), because filling may already change the block.
    const KVprefs before = g_prefs;
    open();
    // Sentinels highlighted, the stored names stay empty.
    auto* midi = widget<QListWidget>("listWidget_string_prefs_MIDIoutDevice");
    ASSERT_EQ(midi->selectedItems().size(), 1);
    EXPECT_EQ(midi->selectedItems()[0]->text(), "-No MIDI Out-");
    // The entry is a label for "no device"; its text must not get into the settings as a device
    // name.
    EXPECT_STREQ(g_prefs.MIDIoutDevice, "");
    auto* audio = widget<QListWidget>("listWidget_string_prefs_AudioInDevice");
    EXPECT_EQ(audio->selectedItems()[0]->text(), "-No Audio In-");
    EXPECT_EQ(widget<QListWidget>("listWidget_string_prefs_AudioInFormat")->selectedItems()[0]->text(),
              "44.1KHz, Stereo, 16bit");
    EXPECT_EQ(widget<QSpinBox>("spinBox_short_prefs_MIDIoutChannel")->value(), 1);
    EXPECT_EQ(widget<QSpinBox>("spinBox_short_prefs_MIDIoutProgram")->value(), 1);
    EXPECT_TRUE(widget<QSpinBox>("spinBox_short_prefs_MIDIoutProgram")->isEnabled());
    EXPECT_FALSE(widget<QDoubleSpinBox>("doubleSpinBox_double_prefs_recordsettings_notelength2")->isEnabled());
    EXPECT_FALSE(widget<QGroupBox>("groupBox_char_prefs_recordsettings_autoloop")->isChecked());
    EXPECT_EQ(widget<QComboBox>("comboBox_string_prefs_recordsettings_xfadetype")->currentText(), "Exponential^2");
    EXPECT_EQ(widget<QLineEdit>("lineEdit_string_prefs_datapath")->text(),
              QString::fromStdString(data.path()) + "/Data");
    // The two ini options start differently here: one key is missing and falls back to true, the
    // other is present with false.
    EXPECT_TRUE(widget<QCheckBox>("checkBox_showUpdateNotifications")->isChecked()) << "missing key: shown true";
    EXPECT_FALSE(widget<QCheckBox>("checkBox_showWarningOnQuit")->isChecked()) << "the harness wrote false";
    // Filling wrote nothing new, but the paths come back in their record
    // form (this test's data folder has "/").
    KVprefs filled = before;
    // The data path is the one field that filling may change here. Applying the same conversion to
    // the old copy lets all the other bytes be compared at once.
    KVutil_toRecordText(KVutil_toBackslashPath(KVutil_fromRecordText(before.datapath)), filled.datapath,
                        sizeof filled.datapath);
    // Compares every byte of the block, including what follows the end of each text.
    EXPECT_EQ(std::memcmp(&filled, &g_prefs, sizeof filled), 0);

    // Keyboard focus on a list makes no entry current, and stores nothing.
    widget<QTabWidget>("tabWidget")->setCurrentIndex(1);
    for (QListWidget* list : {midi, audio}) {
        // Qt's item views make an entry current when they get focus from the keyboard without
        // having one, and here that would store a device nobody chose. The reason must not be the
        // mouse, for which Qt skips this. Sending the event directly avoids depending on the
        // window being active.
        QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
        QApplication::sendEvent(list, &focusIn);
    }
    EXPECT_EQ(std::memcmp(&filled, &g_prefs, sizeof filled), 0);
}

TEST_F(Preferences, ValuesOutOfRangeComeBackClamped)
{
    // Stored 20 would be shown as 21. The box stops at 16, which is stored as 15.
    g_prefs.MIDIoutChannel = 20;
    // The highest program, shown as 128. It must come back unchanged, where an upper limit of 127
    // in the box would make it 126.
    g_prefs.MIDIoutProgram = 127;
    g_prefs.recordsettings.latency = 500;
    g_prefs.recordsettings.thresPrecisionIn = 3.0;
    // This text and the format below are in neither list. There is no nearest value to clamp to,
    // so they are left alone.
    KVutil_copyText(g_prefs.recordsettings.xfadetype, "Wobble");
    KVutil_copyText(g_prefs.AudioInFormat, "Unknown");
    g_prefs.MIDIoutAttackVelocity = 127;
    open();
    EXPECT_EQ(g_prefs.MIDIoutChannel, 15);
    EXPECT_EQ(g_prefs.MIDIoutProgram, 127) << "program 127 is reachable";
    EXPECT_EQ(g_prefs.recordsettings.latency, 99);
    EXPECT_DOUBLE_EQ(g_prefs.recordsettings.thresPrecisionIn, 1.0);
    EXPECT_EQ(g_prefs.MIDIoutAttackVelocity, 127);
    // An unknown curve or format: the box keeps its first item, nothing is
    // marked, and the stored text stays until the user chooses.
    EXPECT_STREQ(g_prefs.recordsettings.xfadetype, "Wobble");
    // The box shows an entry that differs from the stored text, so filling must not write the
    // shown entry back.
    EXPECT_EQ(widget<QComboBox>("comboBox_string_prefs_recordsettings_xfadetype")->currentIndex(), 0);
    EXPECT_STREQ(g_prefs.AudioInFormat, "Unknown");
    EXPECT_TRUE(widget<QListWidget>("listWidget_string_prefs_AudioInFormat")->selectedItems().isEmpty());
}

TEST_F(Preferences, AutoloopGroupAndItsModes)
{
    open();
    auto* group = widget<QGroupBox>("groupBox_char_prefs_recordsettings_autoloop");
    auto* xf = widget<QRadioButton>("radioButton_char_prefs_recordsettings_autoloop_1");
    auto* bf = widget<QRadioButton>("radioButton_char_prefs_recordsettings_autoloop_2");
    group->setChecked(true);
    // Switching the group on stores the mode whose button is marked, which is 1 at first.
    EXPECT_EQ(g_prefs.recordsettings.autoloop, 1);
    bf->click();
    EXPECT_EQ(g_prefs.recordsettings.autoloop, 2);
    group->setChecked(false);
    // Zero means off whichever button is marked. The mark itself stays, and the next step depends
    // on it.
    EXPECT_EQ(g_prefs.recordsettings.autoloop, 0);
    EXPECT_FALSE(bf->isEnabled());
    // Switched on again with "BF" shown: forward-backward, as shown.
    group->setChecked(true);
    EXPECT_EQ(g_prefs.recordsettings.autoloop, 2);
    xf->click();
    EXPECT_EQ(g_prefs.recordsettings.autoloop, 1);

    // "Chg" off: the program box is disabled, its value stays stored.
    widget<QSpinBox>("spinBox_short_prefs_MIDIoutProgram")->setValue(8);
    widget<QCheckBox>("checkBox_short_prefs_MIDIoutProgram_active")->click();
    EXPECT_EQ(g_prefs.MIDIoutProgram_active, 0);
    // The box was set to 8, which is stored as 7.
    EXPECT_EQ(g_prefs.MIDIoutProgram, 7);
    EXPECT_FALSE(widget<QSpinBox>("spinBox_short_prefs_MIDIoutProgram")->isEnabled());
}

TEST_F(Preferences, PathChoosers)
{
    open();
    auto* path = widget<QLineEdit>("lineEdit_string_prefs_datapath");
    // Starts in the shown folder when it exists, else in the chooser's own place.
    widget<QPushButton>("pushButton_browseDatapath")->click();
    ASSERT_EQ(prompts.choosers.size(), 1);
    EXPECT_EQ(prompts.choosers[0].caption, "Select Datapath");
    // No answer was queued, so this first chooser counts as cancelled. Its start folder is empty
    // because the default data folder has not been created yet.
    EXPECT_EQ(prompts.choosers[0].folder, "");
    // The "Ü" also tests that the path survives the conversion to record text and back.
    const QString chosen = folder("Über Samples");
    prompts.choose(chosen);
    widget<QPushButton>("pushButton_browseDatapath")->click();
    // Still empty: the start folder is taken from the field before the answer arrives.
    EXPECT_EQ(prompts.choosers[1].folder, "");
    EXPECT_EQ(path->text(), chosen);
    EXPECT_EQ(KVutil_fromRecordText(g_prefs.datapath), KVutil_toBackslashPath(chosen));
    widget<QPushButton>("pushButton_browseDatapath")->click();
    // By now the field shows a folder that exists, so the chooser starts there. The queued answer
    // was used up by the click before, so this one is cancelled.
    EXPECT_EQ(prompts.choosers[2].folder, chosen);
    EXPECT_EQ(path->text(), chosen) << "a cancelled chooser changes nothing";

    // A folder too long for the settings field is refused.
    QString deep = QString::fromStdString(data.path());
    // Counts UTF-8 bytes, not characters. Each step adds 27, so the result has between 270 and 296
    // bytes, or stays as it is if the data folder is already that long. The folder is not created.
    while (deep.toUtf8().size() < 270)
        deep += "/abcdefghijklmnopqrstuvwxyz";
    prompts.choose(deep);
    widget<QPushButton>("pushButton_browseDatapath")->click();
    EXPECT_EQ(path->text(), chosen);
    ASSERT_FALSE(prompts.messages.isEmpty());
    EXPECT_EQ(prompts.messages.last().text, "Filepath is too long!");
    // The refusal has to hold for the settings as well as for the shown text.
    EXPECT_EQ(KVutil_fromRecordText(g_prefs.datapath), KVutil_toBackslashPath(chosen));
}

TEST_F(Preferences, EveryPreferenceEditedAndSaved)
{
    open();
    // Taken after open(), so it already has the data path in its backslash form.
    KVprefs expected = g_prefs;
    kvEditEveryPreference(dialog.get(), &prompts, paths(), &expected);
    dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // OK closes the dialog; writing the ini options and saving the block are separate steps.
    dialog->saveIniSettings();
    ASSERT_EQ(KVprefs_save(), 1);

    const QByteArray file = kvReadFile(KVprefs_filePath());
    // The file is a plain copy of the block, so its size is checked before the bytes are copied
    // into the struct.
    ASSERT_EQ(file.size(), KV_PREFS_SIZE);
    KVprefs readBack;
    std::memcpy(&readBack, file.constData(), sizeof readBack);
    EXPECT_EQ(std::memcmp(&readBack, &expected, sizeof readBack), 0);
    // Written out as numbers so that these checks do not depend on the helper that filled
    // `expected`: channel 10 and program 20 as shown, each stored one lower, and "Chg" off.
    EXPECT_EQ(readBack.MIDIoutChannel, 9);
    EXPECT_EQ(readBack.MIDIoutProgram, 19);
    EXPECT_EQ(readBack.MIDIoutProgram_active, 0);
    EXPECT_STREQ(readBack.recordsettings.xfadetype, "Exp^2 +3.0dB");
    EXPECT_EQ(KVutil_fromRecordText(readBack.datapath), KVutil_toBackslashPath(paths().dataPath));
    QSettings ini(KVgui_windowStateFile(), QSettings::IniFormat);
    EXPECT_TRUE(ini.value("Misc/ShowWarningOnQuit").toBool());
    // The fallback is true, so false can only come from a key that was written.
    EXPECT_FALSE(ini.value("UpdateServiceDialog/ShowUpdateNotifications", true).toBool());
}

TEST_F(Preferences, OkWithoutEditsWritesBothIniKeys)
{
    // The temporary object writes the change out when it is destroyed at the end of this line,
    // before the dialog reads the file. Both keys are then missing.
    QSettings(KVgui_windowStateFile(), QSettings::IniFormat).remove("Misc/ShowWarningOnQuit");
    open();
    dialog->accept();
    dialog->saveIniSettings();
    QSettings ini(KVgui_windowStateFile(), QSettings::IniFormat);
    // Compared as text because a missing key gives an empty string. Options that are shown as on
    // without a key must be written as true even though nobody touched them.
    EXPECT_EQ(ini.value("Misc/ShowWarningOnQuit").toString(), "true");
    EXPECT_EQ(ini.value("UpdateServiceDialog/ShowUpdateNotifications").toString(), "true");
}

TEST_F(Preferences, CancelLeavesTheIniFileAlone)
{
    // Read before the dialog exists, so a write at any point from opening to closing would be
    // noticed.
    const QByteArray ini = iniBytes();
    const KVprefs before = g_prefs;
    open();
    KVprefs expected = g_prefs;
    kvEditEveryPreference(dialog.get(), &prompts, paths(), &expected);
    // Every edit reached the block at once; the caller puts the copy back.
    EXPECT_EQ(std::memcmp(&g_prefs, &expected, sizeof expected), 0);
    // Without this check the comparison above would also pass if the edits had changed nothing.
    EXPECT_NE(std::memcmp(&g_prefs, &before, sizeof before), 0);
    dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // The edits also clicked both ini options. Those clicks stay in the dialog until
    // saveIniSettings() is called, which does not happen after Cancel.
    EXPECT_EQ(iniBytes(), ini);
}

TEST_F(Preferences, Screenshots)
{
    // Set before open() so that filling has devices to highlight. Both names come from the test
    // device tables.
    KVutil_copyText(g_prefs.MIDIoutDevice, "Synth Port");
    KVutil_copyText(g_prefs.AudioInDevice, "Card A");
    open();
    auto* tabs = widget<QTabWidget>("tabWidget");
    const char* names[] = {"preferences_project", "preferences_multisample_io", "preferences_multisample_rec",
                           "preferences_misc"};
    // The names are indexed by tab, so a new tab has to get a name here before the loop may run.
    ASSERT_EQ(tabs->count(), int(std::size(names)));
    QImage previous;
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(names[i]);
        tabs->setCurrentIndex(i);
        const QImage shot = kvGrab(dialog.get());
        kvSaveImage(shot, names[i]);
        // Each tab's own page is drawn, with its fields on it.
        EXPECT_GT(kvInkIn(shot, dialog.get(), tabs->currentWidget()), 200);
        // Each picture must differ from the one before, which shows that the page really changed.
        // The first is compared with an empty image.
        EXPECT_NE(shot, previous);
        previous = shot;
    }
    // The chosen devices are shown highlighted on the I/O tab.
    tabs->setCurrentIndex(1);
    auto* midi = widget<QListWidget>("listWidget_string_prefs_MIDIoutDevice");
    ASSERT_EQ(midi->selectedItems().size(), 1);
    EXPECT_EQ(midi->selectedItems()[0]->text(), "Synth Port");
    EXPECT_GT(kvInkIn(kvGrab(dialog.get()), dialog.get(), midi->viewport()), 40);
}
