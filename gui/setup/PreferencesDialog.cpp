/*
 * Fills the preferences form from a settings block and carries changes back. The constructor
 * builds the form and binds its widgets last; loadPreferences then sets them, the device and
 * format lists silently, the other values through the binding. Paths take their own route: a
 * chooser or a load sets the line edit, and its textChanged slot writes the backslash form into
 * g_prefs. The two ini options bypass the block: they are read at load and written by
 * saveIniSettings.
 */
#include "PreferencesDialog.h"

#include "ui_PreferencesDialog.h"

#include "Prompt.h"
#include "WindowStateFile.h"
#include "kv_dsp.h"
#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_prefs.h"
#include "kv_wav.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace {

// Loading and saving share these keys, so a changed key makes the old setting unreadable. The part
// before the slash is the section in the ini file.
const char kWarningOnQuitKey[] = "Misc/ShowWarningOnQuit";
const char kUpdateNotificationsKey[] = "UpdateServiceDialog/ShowUpdateNotifications";

// The crossfade curves in the order the boxes list them (alphabetical); the
// stored value is the name, which the engine finds its curve by.
QStringList curveNamesSorted()
{
    QStringList names;
    for (const auto& name : g_crossfadeCurveNames)
        names << QString::fromLatin1(name);
    // After sorting, a position in the box is no longer a position in g_crossfadeCurveNames, so a
    // curve has to be looked up by its name.
    std::sort(names.begin(), names.end());
    return names;
}

// Refills a list with signals blocked and marks the entry equal to `stored`
// (else `fallback`) selected and current, still blocked: filling stores
// nothing, and a list without a current entry would make its first entry
// current, and store it, when it gets the keyboard focus.
void fillList(QListWidget* list, const QStringList& names, const QString& stored, const QString& fallback)
{
    list->blockSignals(true);
    list->clear();
    list->addItems(names);
    QList<QListWidgetItem*> matches = list->findItems(stored, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // The fallback is only displayed. If a stored device is not listed, the "none" entry is marked
    // while the block keeps the stored name until the user picks an entry. An empty fallback means
    // that nothing gets marked.
    if (matches.isEmpty() && !fallback.isEmpty())
        matches = list->findItems(fallback, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!matches.isEmpty()) {
        list->setCurrentItem(matches.first());
        list->scrollToItem(matches.first());
    }
    list->blockSignals(false);
}

// Selects a curve by its stored name. An unknown name leaves the box at its previous entry,
// because findText returns -1 and setCurrentIndex(-1) would empty the selection.
void selectCurve(QComboBox* box, const char* name)
{
    const int index = box->findText(QString::fromLatin1(name), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        box->setCurrentIndex(index);
}

// A path from a chooser, or nothing when it does not fit its field.
bool fitsPathField(const QString& path, size_t fieldSize)
{
    // Measured as it will be stored: backslash form, in UTF-8 bytes. The strict comparison leaves
    // one byte for the terminator, so a 256-byte field takes 255 bytes and refuses 256. A letter
    // such as "ü" counts as two.
    if (static_cast<size_t>(KVutil_toBackslashPath(path).toUtf8().size()) < fieldSize)
        return true;
    Prompt::warning(nullptr, PreferencesDialog::tr("Error"), PreferencesDialog::tr("Filepath is too long!"));
    return false;
}

} // namespace

PreferencesDialog::PreferencesDialog(KestrelvaneModel* model, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::PreferencesDialog>()), parameters(model)
{
    // Also connects the on_<object>_<signal> slots by name, so renaming a widget in the form
    // without its slot silently breaks that connection.
    ui->setupUi(this);
    ui->tabWidget->setCurrentIndex(0);
    // Chosen nowhere else in the program; the fields stay filled and copied back.
    ui->groupBox_paths->hide();

    const QStringList curves = curveNamesSorted();
    for (QComboBox* box : {ui->comboBox_string_prefs_recordsettings_xfadetype,
                           ui->comboBox_string_prefs_recordsettings_bfxfadetype}) {
        // Adding to an empty box makes the first entry current and signals it; blocking keeps that
        // from looking like a choice by the user.
        box->blockSignals(true);
        box->addItems(curves);
        box->setCurrentIndex(0);
        box->blockSignals(false);
    }

    // These three connections make each value editable only while its check box is on. They react
    // to changes only, so loadPreferences sets the initial enabled state itself.
    connect(ui->checkBox_short_prefs_MIDIoutProgram_active, &QCheckBox::toggled,
            ui->spinBox_short_prefs_MIDIoutProgram, &QWidget::setEnabled);
    connect(ui->checkBox_char_prefs_recordsettings_notelength2_active, &QCheckBox::toggled,
            ui->doubleSpinBox_double_prefs_recordsettings_notelength2, &QWidget::setEnabled);
    connect(ui->checkBox_char_prefs_recordsettings_releaselength2_active, &QCheckBox::toggled,
            ui->doubleSpinBox_double_prefs_recordsettings_releaselength2, &QWidget::setEnabled);

    // Last, so nothing done while building writes a parameter.
    parameters.bind(this);
}

// Defined here because the header only forward-declares Ui::PreferencesDialog, and unique_ptr
// needs the complete type to delete it.
PreferencesDialog::~PreferencesDialog() = default;

void PreferencesDialog::loadPreferences(KVprefs* prefs)
{
    if (!prefs)
        return;
    Ui::PreferencesDialog& f = *ui;
    KVprefs& p = *prefs;
    // Every value set below with signals open passes through the binding and
    // is stored again: the same value, or the widget's clamped one.

    QStringList midiOut;
    for (int i = 0; i < g_midiOutCount; ++i)
        midiOut << KVutil_fromRecordText(g_midiOutNames[i], sizeof g_midiOutNames[i]);
    fillList(f.listWidget_string_prefs_MIDIoutDevice, midiOut,
             KVutil_fromRecordText(p.MIDIoutDevice, sizeof p.MIDIoutDevice), QString::fromLatin1(KV_NO_MIDI_OUT));

    // Channel and program are stored from 0 and shown from 1: a stored channel 9 appears as 10.
    f.spinBox_short_prefs_MIDIoutChannel->setValue(p.MIDIoutChannel + 1);
    f.checkBox_short_prefs_MIDIoutProgram_active->setChecked(p.MIDIoutProgram_active != 0);
    // setChecked emits toggled only when the state changes. If the box already had the right
    // state, the connection would not run, so the spin box is enabled or disabled directly.
    f.spinBox_short_prefs_MIDIoutProgram->setEnabled(p.MIDIoutProgram_active != 0);
    // The number is shown even while the program is inactive, so switching the check box on brings
    // back the stored program.
    f.spinBox_short_prefs_MIDIoutProgram->setValue(p.MIDIoutProgram + 1);
    f.spinBox_short_prefs_MIDIoutAttackVelocity->setValue(p.MIDIoutAttackVelocity);
    f.spinBox_short_prefs_MIDIoutReleaseVelocity->setValue(p.MIDIoutReleaseVelocity);
    f.spinBox_short_prefs_MIDIoutAfterTouch->setValue(p.MIDIoutAfterTouch);

    QStringList audioIn;
    for (int i = 0; i < g_audioInCount; ++i)
        audioIn << KVutil_fromRecordText(g_audioInDevices[i].name, sizeof g_audioInDevices[i].name);
    fillList(f.listWidget_string_prefs_AudioInDevice, audioIn,
             KVutil_fromRecordText(p.AudioInDevice, sizeof p.AudioInDevice), QString::fromLatin1(KV_NO_AUDIO_IN));

    QStringList formats;
    for (const KVformatName& format : g_formatNames)
        formats << QString::fromLatin1(format.name);
    // No fallback here: if the stored format is not among g_formatNames, the list shows no
    // selection.
    fillList(f.listWidget_string_prefs_AudioInFormat, formats,
             KVutil_fromRecordText(p.AudioInFormat, sizeof p.AudioInFormat), QString());

    // A reference into the block, not a copy, so each line below reads the block as it stands at
    // that moment.
    const KVrecordsettings& r = p.recordsettings;
    f.checkBox_char_prefs_recordsettings_clickpopred->setChecked(r.clickpopred != 0);
    f.checkBox_char_prefs_recordsettings_zerocrossing->setChecked(r.zerocrossing != 0);
    f.spinBox_long_prefs_recordsettings_latency->setValue(r.latency);
    // QDoubleSpinBox rounds to its own number of decimals in setValue; with two decimals, 0.126
    // would become 0.13.
    f.doubleSpinBox_double_prefs_recordsettings_thresPrecisionIn->setValue(r.thresPrecisionIn);
    f.doubleSpinBox_double_prefs_recordsettings_thresPrecisionOut->setValue(r.thresPrecisionOut);
    f.doubleSpinBox_double_prefs_recordsettings_recpause->setValue(r.recpause);
    f.doubleSpinBox_double_prefs_recordsettings_loopsearchlength->setValue(r.loopsearchlength);
    f.doubleSpinBox_double_prefs_recordsettings_loopstart->setValue(r.loopstart);
    f.doubleSpinBox_double_prefs_recordsettings_loopoutsearchstart->setValue(r.loopoutsearchstart);
    f.doubleSpinBox_double_prefs_recordsettings_xfadelength->setValue(r.xfadelength);
    selectCurve(f.comboBox_string_prefs_recordsettings_xfadetype, r.xfadetype);
    f.doubleSpinBox_double_prefs_recordsettings_bfxfadelength->setValue(r.bfxfadelength);
    selectCurve(f.comboBox_string_prefs_recordsettings_bfxfadetype, r.bfxfadetype);

    f.doubleSpinBox_double_prefs_recordsettings_notelength1->setValue(r.notelength1);
    f.checkBox_char_prefs_recordsettings_notelength2_active->setChecked(r.notelength2_active != 0);
    f.doubleSpinBox_double_prefs_recordsettings_notelength2->setValue(r.notelength2);
    f.doubleSpinBox_double_prefs_recordsettings_notelength2->setEnabled(r.notelength2_active != 0);
    f.doubleSpinBox_double_prefs_recordsettings_releaselength1->setValue(r.releaselength1);
    f.checkBox_char_prefs_recordsettings_releaselength2_active->setChecked(r.releaselength2_active != 0);
    f.doubleSpinBox_double_prefs_recordsettings_releaselength2->setValue(r.releaselength2);
    f.doubleSpinBox_double_prefs_recordsettings_releaselength2->setEnabled(r.releaselength2_active != 0);

    // One stored number drives three widgets: 0 unchecks the group, 1 and 2 check it and select
    // the matching radio button. Another non-zero value checks the group and leaves the radio
    // buttons as they were.
    f.groupBox_char_prefs_recordsettings_autoloop->setChecked(r.autoloop != 0);
    if (r.autoloop == 1)
        f.radioButton_char_prefs_recordsettings_autoloop_1->setChecked(true);
    if (r.autoloop == 2)
        f.radioButton_char_prefs_recordsettings_autoloop_2->setChecked(true);
    f.checkBox_char_prefs_recordsettings_autogain->setChecked(r.autogain != 0);

    f.checkBox_short_prefs_promptWhenDeleting->setChecked(p.promptWhenDeleting != 0);
    f.checkBox_short_prefs_showPrjWizardAtStartup->setChecked(p.showPrjWizardAtStartup != 0);
    f.checkBox_short_prefs_loadPrjAtStartup->setChecked(p.loadPrjAtStartup != 0);
    f.spinBox_short_prefs_ClickPopRedFade_in->setValue(p.ClickPopRedFade_in);
    f.spinBox_short_prefs_ClickPopRedFade_out->setValue(p.ClickPopRedFade_out);

    // Shown with "/"; the copy-back stores the backslash form.
    f.lineEdit_string_prefs_datapath->setText(KVutil_toSlashPath(KVutil_fromRecordText(p.datapath, sizeof p.datapath)));
    f.lineEdit_string_prefs_TempDir->setText(KVutil_toSlashPath(KVutil_fromRecordText(p.TempDir, sizeof p.TempDir)));
    f.lineEdit_string_prefs_SampleEditor->setText(
        KVutil_toSlashPath(KVutil_fromRecordText(p.SampleEditor, sizeof p.SampleEditor)));

    QSettings ini(KVgui_windowStateFile(), QSettings::IniFormat);
    // A missing key counts as true, so both messages are on until the user has saved otherwise.
    f.checkBox_showUpdateNotifications->setChecked(ini.value(kUpdateNotificationsKey, true).toBool());
    f.checkBox_showWarningOnQuit->setChecked(ini.value(kWarningOnQuitKey, true).toBool());
}

void PreferencesDialog::saveIniSettings()
{
    // The values reach the file at the latest when this local QSettings object is destroyed at the
    // end of the method.
    QSettings ini(KVgui_windowStateFile(), QSettings::IniFormat);
    ini.setValue(kUpdateNotificationsKey, ui->checkBox_showUpdateNotifications->isChecked());
    ini.setValue(kWarningOnQuitKey, ui->checkBox_showWarningOnQuit->isChecked());
}

void PreferencesDialog::on_pushButton_browseDatapath_clicked()
{
    // The chooser opens in the current data path if that folder exists. A missing folder or an
    // empty field gives it an empty start path.
    const QFileInfo current(KVutil_toSlashPath(ui->lineEdit_string_prefs_datapath->text()));
    const QString start = current.isDir() ? current.absoluteFilePath() : QString();
    const QString folder = Prompt::existingFolder(nullptr, tr("Select Datapath"), start);
    // An empty result leaves the field alone. The length is checked before setText, because
    // setText fires textChanged, which copies the path into the fixed-size field at once.
    if (!folder.isEmpty() && fitsPathField(folder, sizeof g_prefs.datapath))
        ui->lineEdit_string_prefs_datapath->setText(KVutil_toSlashPath(folder));
}

// Works like the data path chooser, but starts with no folder given.
void PreferencesDialog::on_pushButton_browseTempDir_clicked()
{
    const QString folder = Prompt::existingFolder(nullptr, tr("Select Temp Directory"), QString());
    if (!folder.isEmpty() && fitsPathField(folder, sizeof g_prefs.TempDir))
        ui->lineEdit_string_prefs_TempDir->setText(KVutil_toSlashPath(folder));
}

void PreferencesDialog::on_pushButton_browseSampleEditor_clicked()
{
    const QString file = Prompt::openFileName(nullptr, tr("Select Sample Editor"), QString(), QString());
    // Here a file is chosen, not a folder; length check and storing follow the same route as for
    // the two folders.
    if (!file.isEmpty() && fitsPathField(file, sizeof g_prefs.SampleEditor))
        ui->lineEdit_string_prefs_SampleEditor->setText(KVutil_toSlashPath(file));
}

// textChanged fires for setText as well as for typing, so a load, a chooser and the keyboard all
// store through this slot. It writes to g_prefs directly, whichever block loadPreferences was
// given.
void PreferencesDialog::on_lineEdit_string_prefs_datapath_textChanged(const QString& text)
{
    KVutil_toRecordText(KVutil_toBackslashPath(text), g_prefs.datapath, sizeof g_prefs.datapath);
}

void PreferencesDialog::on_lineEdit_string_prefs_TempDir_textChanged(const QString& text)
{
    KVutil_toRecordText(KVutil_toBackslashPath(text), g_prefs.TempDir, sizeof g_prefs.TempDir);
}

void PreferencesDialog::on_lineEdit_string_prefs_SampleEditor_textChanged(const QString& text)
{
    KVutil_toRecordText(KVutil_toBackslashPath(text), g_prefs.SampleEditor, sizeof g_prefs.SampleEditor);
}

// Nothing is stored on a toggle, so closing the dialog without saveIniSettings leaves the ini file
// as it was.
void PreferencesDialog::on_checkBox_showUpdateNotifications_toggled(bool) {}

void PreferencesDialog::on_checkBox_showWarningOnQuit_toggled(bool) {}
