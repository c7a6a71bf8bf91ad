/*
 * Builds the pages that collect the settings for sampling one instrument and steers the user past
 * questions that do not apply. Constructors lay out the widgets and bind most answers to wizard
 * fields; initializePage loads presets from g_prefs and the device tables, and validatePage can
 * hold the user on the name and data path pages. The recording mode chosen near the start is read
 * back by later nextId methods: automatic recording visits the audio input and both MIDI pages,
 * semi-automatic skips both MIDI pages, and plugin recording skips the two device pages. With
 * auto-loop off, the two loop settings pages are skipped as well. No page writes back to g_prefs.
 */
#include "ProjectWizardPages.h"

#include "Prompt.h"
#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_keyfiles.h"
#include "kv_prefs.h"
#include "kv_projects.h"
#include "kv_wav.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The label comes back without a parent; adding it to a page's layout makes the page its owner.
// Word wrap also gives that layout a height that depends on its width, which
// ProjectWizard::fitCurrentPage uses to grow the window when a text takes another line.
QLabel* descriptionLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

// Label above its box.
QVBoxLayout* labelledColumn(const QString& text, QWidget* box)
{
    // The column, label and box have no owner until the caller adds the column to a layout that
    // ends up on a page. A returned column that is not added anywhere would leak.
    auto* column = new QVBoxLayout;
    auto* label = new QLabel(text);
    label->setBuddy(box);
    column->addWidget(label);
    column->addWidget(box);
    return column;
}

} // namespace

// ---------------------------------------------------------------------------

IntroPage::IntroPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("Introduction"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(descriptionLabel(
        tr("Welcome to the <b>Kestrelvane</b> Project Wizard. <br><br>The Project Wizard will help you to create a "
           "new project for sampling your instrument. If you are new to Kestrelvane it is strongly recommended to "
           "start with this wizard since it automates several complex manual settings. <br><br>You can disable the "
           "wizard at startup in the Preferences (Extras menu). <br><br>Checklist:<br><br>&nbsp;* connect "
           "your instrument to your audio interface<br>&nbsp;* check instrument's audio level<br>&nbsp;* optional: "
           "connect MIDI interface's MIDI out to instrument's MIDI in and check MIDI channel<br>")));
}

// QWizard calls nextId not only when Next is clicked but also to choose between the Next and
// Finish buttons, so these methods must only compute an id and change nothing.
int IntroPage::nextId() const
{
    return RecordingModePageId;
}

// ---------------------------------------------------------------------------

RadioChoicePage::RadioChoicePage(QWidget* parent) : QWizardPage(parent) {}

// Called once from a subclass constructor, since it installs the page's layout. texts, fields and
// the returned buttons share one index. An empty field name leaves that button without a field,
// and fields may be shorter than texts but not longer, because buttons is indexed by it. checked
// must be a valid index into texts.
QList<QRadioButton*> RadioChoicePage::buildChoices(const QStringList& texts, const QStringList& fields, int checked,
                                                   const QString& description)
{
    // Tight, so the longest descriptions still fit the wizard's fixed height.
    auto* group = new QGroupBox;
    // Radio buttons exclude each other among siblings with the same parent. Laying them out in the
    // group box makes them siblings there, so no button group is needed.
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(9, 4, 9, 4);
    groupLayout->setSpacing(2);
    QList<QRadioButton*> buttons;
    for (const QString& text : texts) {
        buttons << new QRadioButton(text);
        groupLayout->addWidget(buttons.last());
    }
    // Checked before the wizard takes the page over in setPage, which is when it records each
    // field's initial value. This is therefore the choice that counts for a page the user does not
    // visit.
    buttons[checked]->setChecked(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(descriptionLabel(description));
    for (int i = 0; i < fields.size(); ++i)
        if (!fields[i].isEmpty())
            registerField(fields[i], buttons[i]);
    return buttons;
}

// ---------------------------------------------------------------------------

RecordingModePage::RecordingModePage(QWidget* parent) : RadioChoicePage(parent)
{
    setTitle(tr("Recording Mode"));
    setSubTitle(tr("Please select the recording mode."));
    // The semi-automatic button has no field: that mode is the case where both
    // project.recording_mode and project.plugin_recording are false. Buttons exclude each other,
    // so at most one of the two fields is true.
    buildChoices({tr("Automatic recording (MIDI instruments)"), tr("Semi-automatic recording"),
                  tr("Plugin recording (VST2/64 bit) - open VST Host first")},
                 {QStringLiteral("project.recording_mode"), QString(), QStringLiteral("project.plugin_recording")},
                 0,
                 tr("Use automatic recording for MIDI instruments. Kestrelvane will clone your MIDI gear fully "
                    "automatically.<br><br>Semi-automatic recording can be used for non-MIDI instruments that need "
                    "to be played by you note by note.<br><br>Use plugin recording to record your virtual "
                    "instruments (VST2 only). Please setup your plugin first. (Extras -> VST Host)<br><br>You can "
                    "change the recording mode anytime by clicking on the 'Auto' button next to the red recording "
                    "button."));
}

int RecordingModePage::nextId() const
{
    return ProjectNamePageId;
}

// ---------------------------------------------------------------------------

ProjectNamePage::ProjectNamePage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("Project Name"));
    setSubTitle(tr("Please specify a name for the new project.<br><br>A project in Kestrelvane contains all the "
                   "necessary information (e.g. keyboard range, <br>multisample layers, loop settings, etc.) to "
                   "sample an instrument.<br><br>You can change the name anytime by double-clicking on it in the "
                   "project list."));
    auto* layout = new QGridLayout(this);
    auto* label = new QLabel(tr("Project Name:"));
    // The preset name is also the field's initial value. Leaving this page with Back runs Qt's
    // default cleanupPage, which puts MyProject back in place of what was typed.
    auto* lineEdit = new QLineEdit(QStringLiteral("MyProject"));
    lineEdit->setObjectName(QStringLiteral("lineEdit_projectName"));
    label->setBuddy(lineEdit);
    layout->addWidget(label, 0, 0);
    layout->addWidget(lineEdit, 0, 1);
    layout->addWidget(descriptionLabel(tr("A project in Kestrelvane contains all the necessary information (e.g. "
                                          "keyboard range, multisample layers, loop settings, etc.) to sample an "
                                          "instrument.<br><br>You can change the name anytime by double-clicking "
                                          "on it in the project list.")),
                      1, 1);
    // Without an asterisk at the end of the field name the field is not mandatory, so Next stays
    // enabled while the box is empty and validatePage has to catch that case with its own message.
    registerField("project.name", lineEdit);
}

int ProjectNamePage::nextId() const
{
    return DataPathPageId;
}

// Runs when the user clicks Next; returning false keeps the wizard on this page. The checks go
// from empty to taken, too long and unusable as a file name, and stop at the first failure, so the
// user sees one message at a time.
bool ProjectNamePage::validatePage()
{
    const QString name = field(QStringLiteral("project.name")).toString();
    if (name.isEmpty()) {
        Prompt::critical(nullptr, tr("Error"), tr("Please enter a project name."));
        return false;
    }
    // The later checks work on the UTF-8 bytes, not on characters, because the record's limit is
    // counted in bytes. With room for 47 bytes, 23 letters such as ä take 46 and fit, while 24
    // take 48 and are refused.
    const QByteArray bytes = name.toUtf8();
    if (!KVprj_isNameFree(bytes.constData())) {
        Prompt::critical(nullptr, tr("Error"), tr("A project with that name already exists. Please enter a different name."));
        return false;
    }
    // The record keeps at most 47 bytes; a cut name would no longer be the
    // one the user typed, nor the one the file gets.
    if (bytes.size() >= KV_NAME_SIZE) {
        Prompt::critical(nullptr, tr("Error"), tr("Filename/Projectname is too long!"));
        return false;
    }
    // The file name check puts its reason in this buffer, and that text is shown to the user as it
    // stands. The buffer starts zeroed, and its size goes along on both the writing and the
    // reading side.
    char message[KV_MSG_SIZE] = {};
    if (!KVutil_checkFileName(bytes.constData(), message, sizeof message)) {
        Prompt::critical(nullptr, tr("Error"), KVutil_fromRecordText(message, sizeof message));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

DataPathPage::DataPathPage(QWidget* parent) : QWizardPage(parent)
{
    // This page has no initializePage: the folder from the preferences is loaded once, here in the
    // constructor. Going Back resets the field to that folder, as it is the field's initial value.
    setTitle(tr("Project's Data Path"));
    setSubTitle(tr("Please enter the project's data path."));
    auto* layout = new QGridLayout(this);
    auto* label = new QLabel(tr("Data Path:"));
    lineEdit = new QLineEdit;
    lineEdit->setObjectName(QStringLiteral("lineEdit_dataPath"));
    // Read-only, so the user can change the path only through Browse. It can still be empty or
    // name a missing folder when the preference does, which is why validatePage checks both.
    lineEdit->setReadOnly(true);
    label->setBuddy(lineEdit);
    auto* browse = new QPushButton(tr("Browse"));
    browse->setObjectName(QStringLiteral("pushButton_browse"));
    layout->addWidget(label, 0, 0);
    layout->addWidget(lineEdit, 0, 1);
    layout->addWidget(browse, 0, 2);
    layout->addWidget(descriptionLabel(tr("All recorded and imported samples will be stored to this location.")), 1,
                      1);
    // Shown with "/"; the record keeps the backslash form.
    lineEdit->setText(KVutil_toSlashPath(KVutil_fromRecordText(g_prefs.datapath, sizeof g_prefs.datapath)));
    registerField("project.data_path", lineEdit);
    // The string form of connect is resolved by name at run time. Renaming the slot still
    // compiles, and the button then does nothing apart from a warning in the log.
    connect(browse, SIGNAL(clicked()), this, SLOT(onBrowseButtonClicked()));
}

int DataPathPage::nextId() const
{
    // Plugin recording needs no audio input device. If the device page was never entered, its list
    // and channel boxes are empty, and ProjectWizard::result reports no device name and -1 for the
    // device row and both channels.
    return field(QStringLiteral("project.plugin_recording")).toBool() ? SampleFormatPageId : AudioInDevicePageId;
}

// The dialog opens at the folder shown now. An empty answer keeps that folder; any other replaces
// it in slash form, and whether it can be used is decided later in validatePage.
void DataPathPage::onBrowseButtonClicked()
{
    const QString folder =
        Prompt::existingFolder(nullptr, tr("Select Data Path"), KVutil_toSlashPath(lineEdit->text()));
    if (!folder.isEmpty())
        lineEdit->setText(KVutil_toSlashPath(folder));
}

// Lets the user go on only with an existing folder whose path fits the record. The folder is
// looked up in slash form, but the length is measured on the backslash form, the one that gets
// stored. As with the name, the size is in UTF-8 bytes, and a path exactly KV_PATH_SIZE bytes long
// is already refused, leaving one byte for the terminating zero.
bool DataPathPage::validatePage()
{
    const QString path = lineEdit->text();
    if (path.isEmpty()) {
        Prompt::critical(nullptr, tr("Error"), tr("Please enter a non-empty path."));
        return false;
    }
    const QByteArray bytes = KVutil_toSlashPath(path).toUtf8();
    if (!KVutil_isDirectory(bytes.constData())) {
        Prompt::critical(nullptr, tr("Error"), tr("This path does not exist. Please enter a valid path."));
        return false;
    }
    // A path cut to the record's field would name another folder.
    if (KVutil_toBackslashPath(path).toUtf8().size() >= KV_PATH_SIZE) {
        Prompt::critical(nullptr, tr("Error"), tr("Filepath is too long!"));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

AudioInDevicePage::AudioInDevicePage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("Audio In Device"));
    // Without a trailing line break: the header sizes a subtitle to keep its
    // line count, and one line of this sentence is wider than the window.
    setSubTitle(tr("Please select this computer's audio input device to which your instrument/mic is "
                   "connected."));
    list = new QListWidget;
    list->setObjectName(QStringLiteral("listWidget_audioInDevice"));
    // Clicking still selects a row, but the list takes no keyboard focus, so arrow keys do not
    // change the device.
    list->setFocusPolicy(Qt::NoFocus);
    leftChannel = new QComboBox;
    leftChannel->setObjectName(QStringLiteral("comboBox_leftChannel"));
    rightChannel = new QComboBox;
    rightChannel->setObjectName(QStringLiteral("comboBox_rightChannel"));
    leftChannel->setMinimumWidth(130);
    rightChannel->setMinimumWidth(130);
    auto* leftLabel = new QLabel(tr("Left Channel:"));
    auto* rightLabel = new QLabel(tr("Right Channel:"));
    leftLabel->setBuddy(leftChannel);
    rightLabel->setBuddy(rightChannel);
    auto* channels = new QHBoxLayout;
    channels->addWidget(leftLabel);
    channels->addWidget(leftChannel);
    channels->addItem(new QSpacerItem(10, 2, QSizePolicy::Expanding, QSizePolicy::Minimum));
    channels->addWidget(rightLabel);
    channels->addWidget(rightChannel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list);
    layout->addLayout(channels);
    layout->addWidget(descriptionLabel(tr("Each Kestrelvane multisample layer in a project can have its own input, "
                                          "recording and auto-loop settings. The default settings can be set in "
                                          "the Preferences dialog.")));
    // This signal is the only thing that fills the channel boxes. The page registers no fields:
    // ProjectWizard::result reads the list and the boxes through the page's accessors.
    connect(list, SIGNAL(currentTextChanged(QString)), this, SLOT(onCurrentTextChanged(QString)));
}

int AudioInDevicePage::nextId() const
{
    return SampleFormatPageId;
}

// Rebuilds the list in the order of g_audioInDevices without skipping an entry. List row and table
// index must stay equal, because onCurrentTextChanged and the device row in the wizard's result
// rely on it; sorting or filtering the list would break both.
void AudioInDevicePage::initializePage()
{
    // Keeps onCurrentTextChanged from running while the list is being emptied and refilled.
    list->blockSignals(true);
    list->clear();
    for (int i = 0; i < g_audioInCount; ++i)
        list->addItem(KVutil_fromRecordText(g_audioInDevices[i].name, sizeof g_audioInDevices[i].name));
    // Signals must be on again before a row is selected below, since that selection is what
    // triggers onCurrentTextChanged and loads the channel names.
    list->blockSignals(false);
    const QString stored = KVutil_fromRecordText(g_prefs.AudioInDevice, sizeof g_prefs.AudioInDevice);
    // The preference holds the device by name, not by row, so it is searched for among the devices
    // present now. A stored device that is no longer there falls back to the first row; with no
    // devices at all, no row is selected.
    const QList<QListWidgetItem*> matches = list->findItems(stored, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!matches.isEmpty())
        list->setCurrentItem(matches.first());
    else if (list->count() > 0)
        list->setCurrentRow(0);
}

void AudioInDevicePage::onCurrentTextChanged(const QString&)
{
    // Goes by row instead of by the text passed in, so two devices with the same name still show
    // their own channels.
    const int row = list->currentRow();
    // The row is -1 when nothing is selected, and it may only index g_audioInDevices while it lies
    // below the device count.
    if (row < 0 || row >= g_audioInCount)
        return;
    // Both boxes list all channels of the device in table order, so a box's current index is the
    // channel's index in channelNames. That index, not the name, ends up in the wizard's result.
    for (QComboBox* box : {leftChannel, rightChannel}) {
        box->clear();
        for (const std::string& name : g_audioInDevices[row].channelNames)
            box->addItem(QString::fromStdString(name));
        // A device without channel names leaves both boxes empty, with a current index of -1.
        if (box->count() > 0)
            box->setCurrentIndex(box->count() - 1);
    }
}

// ---------------------------------------------------------------------------

ListChoicePage::ListChoicePage(QWidget* parent) : QWizardPage(parent) {}

// Keeps the text behind the choice property that buildList registers as the wizard field. The
// signal goes out only on a real change, and after the new value is stored, so a listener that
// reads the property sees the new text.
void ListChoicePage::setChoice(const QString& text)
{
    if (text == choiceText)
        return;
    choiceText = text;
    emit choiceChanged(text);
}

// Subclasses call this once from their constructors. fieldName has to be set by then, as their
// onCurrentTextChanged passes it to setField.
void ListChoicePage::buildList(const QString& field, const QString& description)
{
    fieldName = field;
    list = new QListWidget;
    list->setObjectName(QStringLiteral("listWidget_choice"));
    list->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list);
    layout->addWidget(descriptionLabel(description));
    // The field is bound to the page's own choice property because Qt's default property for a
    // list widget is the row number, while ProjectWizard::result expects the selected text.
    registerField(field, this, "choice", SIGNAL(choiceChanged(QString)));
    // The list drives the field and not the other way round: a selected row reaches setField
    // through this slot, but setting the field does not move the selection. After Back has reset
    // the field, the refill in initializePage brings the two into line again.
    connect(list, SIGNAL(currentTextChanged(QString)), this, SLOT(onCurrentTextChanged(QString)));
}

// Replaces the entries and selects current, or the first entry if current is not among them.
void ListChoicePage::fillList(const QStringList& names, const QString& current)
{
    // Signals stay on here, unlike on the audio input page. Clearing a list that has a selected
    // row reports an empty text, so if names is empty the field ends up empty too and does not
    // keep an entry that is gone.
    list->clear();
    list->addItems(names);
    const QList<QListWidgetItem*> matches = list->findItems(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!matches.isEmpty())
        list->setCurrentItem(matches.first());
    else if (list->count() > 0)
        list->setCurrentRow(0);
}

// ---------------------------------------------------------------------------

SampleFormatPage::SampleFormatPage(QWidget* parent) : ListChoicePage(parent)
{
    setTitle(tr("Sample Format"));
    setSubTitle(tr("Please select the audio input sampling frequency and bit depth.<br>"));
    buildList(QStringLiteral("project.sample_format"),
              tr("During export you can always do upsampling/downsampling. This means you can record at <br>high "
                 "resolution and export a performance-optimized software instrument at lower resolution later "
                 "on."));
}

int SampleFormatPage::nextId() const
{
    // The one place with a three-way branch. Automatic recording needs a MIDI device and its
    // settings; plugin recording has no MIDI device to choose but still needs channel and program;
    // semi-automatic, where both fields are false, goes straight to the key range.
    if (field(QStringLiteral("project.recording_mode")).toBool())
        return MidiOutDevicesPageId;
    return field(QStringLiteral("project.plugin_recording")).toBool() ? MidiOutSettingsPageId : SamplingRangePageId;
}

void SampleFormatPage::initializePage()
{
    QStringList names;
    for (const KVformatName& format : g_formatNames)
        names << QString::fromLatin1(format.name);
    fillList(names, KVutil_fromRecordText(g_prefs.AudioInFormat, sizeof g_prefs.AudioInFormat));
}

void SampleFormatPage::onCurrentTextChanged(const QString& text)
{
    // Goes through the wizard, which writes the text into the choice property under the field's
    // name. It takes effect only once the page belongs to a wizard, which holds here because the
    // list is first filled in initializePage.
    setField(fieldName, text);
}

// ---------------------------------------------------------------------------

MidiOutDevicesPage::MidiOutDevicesPage(QWidget* parent) : ListChoicePage(parent)
{
    setTitle(tr("MIDI Out Devices"));
    setSubTitle(tr("Please select this computer's MIDI output device to control your connected MIDI instrument."));
    buildList(QStringLiteral("project.midi_out_device"),
              tr("Kestrelvane will send MIDI notes to the unit and then record back the audio."));
}

int MidiOutDevicesPage::nextId() const
{
    return MidiOutSettingsPageId;
}

// Reached only with automatic recording. In the other modes the list is not filled, and
// project.midi_out_device stays the empty text.
void MidiOutDevicesPage::initializePage()
{
    QStringList names;
    for (int i = 0; i < g_midiOutCount; ++i)
        names << KVutil_fromRecordText(g_midiOutNames[i], sizeof g_midiOutNames[i]);
    fillList(names, KVutil_fromRecordText(g_prefs.MIDIoutDevice, sizeof g_prefs.MIDIoutDevice));
}

void MidiOutDevicesPage::onCurrentTextChanged(const QString& text)
{
    setField(fieldName, text);
}

// ---------------------------------------------------------------------------

MidiOutSettingsPage::MidiOutSettingsPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("MIDI Out Settings"));
    setSubTitle(tr("Please specify the MIDI output channel and the MIDI program."));
    channel = new QSpinBox;
    channel->setObjectName(QStringLiteral("spinBox_midiOutChannel"));
    // Channels are shown and handed on as 1 to 16, whereas the preferences count from 0. The field
    // is not converted back here, so readers of project.midi_out_channel get the shown number.
    channel->setRange(1, 16);
    // 0 sends no program change; 1..128 are the programs 0..127.
    program = new QSpinBox;
    program->setObjectName(QStringLiteral("spinBox_midiOutProgram"));
    program->setRange(0, 128);
    auto* columns = new QHBoxLayout;
    columns->addLayout(labelledColumn(tr("MIDI Channel:"), channel));
    columns->addLayout(labelledColumn(tr("MIDI Program:"), program));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addWidget(descriptionLabel(tr("The channel has to match your instrument's MIDI receive "
                                          "channel.<br><br>If you don't want Kestrelvane to send program changes "
                                          "set MIDI Program to 0.")));
    registerField("project.midi_out_channel", channel);
    registerField("project.midi_out_program", program);
}

int MidiOutSettingsPage::nextId() const
{
    return SamplingRangePageId;
}

void MidiOutSettingsPage::initializePage()
{
    // A stored channel of 0 appears as 1, and 15 as 16. A stored number outside that span is
    // pulled to the nearest end by the spin box.
    channel->setValue(g_prefs.MIDIoutChannel + 1);
    // The separate active flag decides between off and a program, because a stored program of 0 is
    // valid. Active with 0 shows 1, active with 127 shows 128, and inactive shows 0 whatever
    // program is stored.
    program->setValue(g_prefs.MIDIoutProgram_active != 0 ? g_prefs.MIDIoutProgram + 1 : 0);
}

// ---------------------------------------------------------------------------

SamplingRangePage::SamplingRangePage(QWidget* parent) : RadioChoicePage(parent)
{
    setTitle(tr("Sampling Range"));
    setSubTitle(tr("Please select the sampling range."));
    // Index 2 of the returned buttons is 61 Keys; a text inserted before it would shift which
    // button is kept. The fields follow the order of the texts, and ProjectWizard::result turns
    // the one that is true into a key count.
    keys61 = buildChoices({tr("37 Keys"), tr("49 Keys"), tr("61 Keys"), tr("76 Keys"), tr("88 Keys"), tr("128 Keys")},
                          {QStringLiteral("project.sampling_range_37"), QStringLiteral("project.sampling_range_49"),
                           QStringLiteral("project.sampling_range_61"), QStringLiteral("project.sampling_range_76"),
                           QStringLiteral("project.sampling_range_88"), QStringLiteral("project.sampling_range_128")},
                          0, tr("How many octaves do you want to sample?"))[2];
}

int SamplingRangePage::nextId() const
{
    return VelocityLayersPageId;
}

void SamplingRangePage::initializePage()
{
    // Overrides the 37 Keys that the constructor checked, and unchecks whatever else was selected.
    // Entering the page again with Next therefore starts from 61 keys, even if another range was
    // picked before going Back.
    keys61->setChecked(true);
}

// ---------------------------------------------------------------------------

VelocityLayersPage::VelocityLayersPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("Velocity Layers"));
    setSubTitle(tr("Please enter the number of velocity layers."));
    layers = new QSpinBox;
    layers->setObjectName(QStringLiteral("spinBox_velocityLayers"));
    layers->setRange(1, 127);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(labelledColumn(tr("Velocity Layers:"), layers));
    layout->addWidget(descriptionLabel(
        tr("For each velocity layer Kestrelvane will create a dedicated multisample within the project.<br>If your "
           "instrument is not velocity-sensitive just keep 1. Otherwise 2 to 4 layers might be ok.<br><br>More "
           "velocity layers increase the required storage space and the time to record your instrument.")));
    registerField("project.velocity_layers", layers);
}

int VelocityLayersPage::nextId() const
{
    return KeyStepPageId;
}

void VelocityLayersPage::initializePage()
{
    // The layer count does not come from the preferences: the page starts at a single layer each
    // time it is entered with Next.
    layers->setValue(1);
}

// ---------------------------------------------------------------------------

KeyStepPage::KeyStepPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("Key Step"));
    setSubTitle(tr("Please enter the key step."));
    step = new QSpinBox;
    step->setObjectName(QStringLiteral("spinBox_keyStep"));
    step->setRange(1, 99);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(labelledColumn(tr("Key Step:"), step));
    layout->addWidget(descriptionLabel(
        tr("The key step is the distance between the keys that will be sampled. If you want to sample "
           "chromatically, you should enter 1. When sampling MIDI gear, a key step of 6 (every 6th note) often is "
           "sufficient. <br><br>Use as high values as possible to save sample space and time.")));
    registerField("project.key_step", step);
}

int KeyStepPage::nextId() const
{
    return RecordingLengthPageId;
}

void KeyStepPage::initializePage()
{
    // The keyboard panel's step selection uses the same value.
    step->setValue(g_prefs.stepSelectInterval);
}

// ---------------------------------------------------------------------------

RecordingLengthPage::RecordingLengthPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("Recording Length"));
    setSubTitle(tr("Please enter the recording length for the keys that will be sampled."));
    noteLength = new QDoubleSpinBox;
    noteLength->setObjectName(QStringLiteral("doubleSpinBox_noteLength"));
    releaseLength = new QDoubleSpinBox;
    releaseLength->setObjectName(QStringLiteral("doubleSpinBox_releaseLength"));
    for (QDoubleSpinBox* box : {noteLength, releaseLength}) {
        // The bounds are rounded to the box's decimals, two by default and also set below. With
        // one decimal the upper bound of 99.99 would turn into 100.0.
        box->setRange(0.0, 99.99);
        box->setDecimals(2);
        box->setSingleStep(1.0);
    }
    auto* columns = new QHBoxLayout;
    columns->addLayout(labelledColumn(tr("Note Length (in seconds):"), noteLength));
    columns->addLayout(labelledColumn(tr("Release Length (in seconds):"), releaseLength));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addWidget(descriptionLabel(
        tr("The recording length should be adapted to the sound to be sampled.<br><br>Try these values:<br><br>~5 s "
           "for drums<br>~12 s for pads/medium length tones<br>~25 s for pianos<br><br>The option to record release "
           "tails is only for advanced users. Beginners should set the release length to zero and adjust the "
           "release time in a sample player.")));
    // Property and signal are named because a QDoubleSpinBox is not among the widget types for
    // which every Qt version has a default field property. ProjectWizard::result reads the value
    // as double and narrows it to float.
    registerField("project.note_length", noteLength, "value", SIGNAL(valueChanged(double)));
    registerField("project.release_length", releaseLength, "value", SIGNAL(valueChanged(double)));
}

int RecordingLengthPage::nextId() const
{
    return AutoLoopPageId;
}

void RecordingLengthPage::initializePage()
{
    // Stored lengths are fitted to the boxes: they are rounded to two decimals, and a value of 120
    // seconds would show as 99.99.
    noteLength->setValue(g_prefs.recordsettings.notelength1);
    releaseLength->setValue(g_prefs.recordsettings.releaselength1);
}

// ---------------------------------------------------------------------------

AutoLoopPage::AutoLoopPage(QWidget* parent) : RadioChoicePage(parent)
{
    setTitle(tr("Auto Loop"));
    setSubTitle(tr("Please select the auto-loop mode."));
    // Off is checked at first. Only the ON button has a field, so a false project.auto_loop means
    // off.
    buildChoices({tr("Auto-Loop ON"), tr("Auto-Loop OFF")}, {QStringLiteral("project.auto_loop"), QString()}, 1,
                 tr("Create sustained samples with this option. When activated Kestrelvane will search for optimum "
                    "loop points in all samples during recording. When exporting all loops and crossfades will be "
                    "rendered.<br><br>"));
}

int AutoLoopPage::nextId() const
{
    // With looping off the two settings pages are passed over, and their fields keep the choices
    // checked in their constructors: the intermediate template and a start at 50%.
    return field(QStringLiteral("project.auto_loop")).toBool() ? AutoLoopSettingsOnePageId : FinalPageId;
}

// ---------------------------------------------------------------------------

AutoLoopSettingsOnePage::AutoLoopSettingsOnePage(QWidget* parent) : RadioChoicePage(parent)
{
    setTitle(tr("Auto Loop"));
    setSubTitle(tr("Please select the auto-loop mode."));
    // The order of these fields matters beyond this page: ProjectWizard::result numbers the
    // templates 0, 1 and 2 in the same sequence, so Complex becomes 2.
    buildChoices({tr("Simple (e.g. organs, raw synthesizer waveforms, static sounds)"),
                  tr("Intermediate (e.g. pads, voices, drum loops)"),
                  tr("Complex (e.g. decaying sounds, swells, drones, rich modulated pads)")},
                 {QStringLiteral("project.auto_loop_simple"), QStringLiteral("project.auto_loop_intermediate"),
                  QStringLiteral("project.auto_loop_complex")},
                 1,
                 tr("Auto-Loop Settings (1 of 2)<br><br>Select a template to tell Kestrelvane a little bit about "
                    "the complexity and about the motion<br>in the sound of your instrument.<br><br>"));
}

int AutoLoopSettingsOnePage::nextId() const
{
    return AutoLoopSettingsTwoPageId;
}

// ---------------------------------------------------------------------------

AutoLoopSettingsTwoPage::AutoLoopSettingsTwoPage(QWidget* parent) : RadioChoicePage(parent)
{
    setTitle(tr("Auto Loop"));
    setSubTitle(tr("Please select the auto loop mode."));
    // Each button stands for a fixed percentage that ProjectWizard::result looks up by field name.
    // A further start point needs a button and field here and an entry in that table, or the
    // choice would not reach the result.
    buildChoices({tr("Loop starts at 30% of the sample's length"), tr("Loop starts at 50% of the sample's length"),
                  tr("Loop starts at 70% of the sample's length")},
                 {QStringLiteral("project.auto_loop_thirty"), QStringLiteral("project.auto_loop_fifty"),
                  QStringLiteral("project.auto_loop_seventy")},
                 1,
                 tr("Auto-Loop Settings (2 of 2)<br><br>Specify the starting point of the loop.<br>If your "
                    "instrument's sound takes longer to reach the sustain phase you should select 70%.<br>In most "
                    "cases 50% produces good results. <br><br>Kestrelvane is capable of creating inaudible loops. For "
                    "optimum results and how to work with the various loop markers you should refer to the "
                    "operation manual (Help menu)."));
}

int AutoLoopSettingsTwoPage::nextId() const
{
    return FinalPageId;
}

// ---------------------------------------------------------------------------

FinalPage::FinalPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("Project Configuration Completed"));
    setSubTitle(tr("Kestrelvane is now ready for recording."));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(descriptionLabel(
        tr("Important: After the recording is done you must save and export your project (menu Import/Export) to "
           "play your newly created instrument with your sampler.<br><br>By clicking on 'Finish' Kestrelvane will "
           "create your project and open the recording dialog.Click on 'Start' to begin the sampling "
           "process.<br><br>Whenever problems or questions arise take a look at the manual (Help menu).<br><br>You "
           "can start the Project Wizard anytime via the File menu.")));
}

int FinalPage::nextId() const
{
    // An id of -1 tells QWizard that no page follows, so it offers Finish in place of Next. The
    // page itself creates nothing; the answers are picked up through ProjectWizard::result.
    return -1;
}
