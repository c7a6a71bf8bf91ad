/*
 * Lets the user pick audio and MIDI devices, the MIDI input channel and the MIDI switches. Audio
 * output, MIDI input and channel are single choices that go straight to the model or the
 * preferences, and their texts are kept in an ini file. Audio input, its format and MIDI output
 * belong to each multisample: their lists show the common value or "-Various-", and a choice is
 * written to all of them after a question. Refreshes after model notifications block the lists'
 * signals, so showing is not taken for choosing. initDeviceLists() must precede loadSettings(),
 * which can only select existing entries.
 */
#include "InputOutputWidget.h"

#include "ui_InputOutputWidget.h"

#include "KestrelvaneModel.h"
#include "OpeningComboBox.h"
#include "Prompt.h"
#include "WindowStateFile.h"
#include "kv_audio.h"
#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_midi.h"
#include "kv_prefs.h"
#include "kv_wav.h"

#include <QSettings>
#include <QSignalBlocker>
#include <QTabBar>

namespace {

// Serves both as list entry and as the marker chooseForAllMultisamples() compares with, so both
// must use this same text; a translated entry would no longer be recognised.
const QString kVarious = QStringLiteral("-Various-");
// Must agree with the entries initMidiChannelList() adds, as the channel slot uses it as its range
// limit.
constexpr int kChannelEntries = 17; // "All", then "1" to "16"

const QString kAudioOutKey = QStringLiteral("Output/AudioDeviceName");
const QString kMidiInKey = QStringLiteral("Input/MidiDeviceName");
const QString kChannelKey = QStringLiteral("Input/MidiDeviceChannel");

// The array's size is deduced and passed along as the limit for reading the text, so fields of
// different lengths need no size at the call.
template <size_t N>
QString fieldText(const char (&field)[N])
{
    return KVutil_fromRecordText(field, N);
}

// Selects the entry with exactly this text; a text no entry has leaves the
// selection as it is. The list's change handler runs when the entry changes.
void selectText(QComboBox* list, const QString& text)
{
    const int index = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        list->setCurrentIndex(index);
}

} // namespace

InputOutputWidget::InputOutputWidget(KestrelvaneModel* model, QWidget* parent)
    : QWidget(parent), ui(new Ui::InputOutputWidget), model(model)
{
    ui->setupUi(this);
    // The four tab titles fit the panel's width at one point below the text.
    QFont tabFont = ui->tabWidget->tabBar()->font();
    // Taken from the tab bar's own font, so it follows the user's font size: 9 points become 8.
    tabFont.setPointSizeF(tabFont.pointSizeF() - 1.0);
    ui->tabWidget->tabBar()->setFont(tabFont);
    initMidiChannelList();
    // The ports are listed again as the user opens a MIDI list: a device
    // started since is offered, a gone one no more.
    for (OpeningComboBox* list : {ui->comboBox_midiInDevice, ui->comboBox_midiOutDevice})
        connect(list, &OpeningComboBox::opening, this, [this] { this->model->refreshMidiDeviceLists(); });
    ui->gridLayout->setContentsMargins(2, 0, 2, 2);
    // Registered after the lists exist, since the notifications fill and select in them.
    model->addListener(this);
}

InputOutputWidget::~InputOutputWidget()
{
    // Without this the model would go on notifying a destroyed panel.
    model->removeListener(this);
}

void InputOutputWidget::initMidiChannelList()
{
    // The first entry added to an empty list becomes the current one. Unblocked, that would run
    // the channel slot with index 0 and store "all channels" over the user's setting.
    const QSignalBlocker blocker(ui->comboBox_midiInChannel);
    ui->comboBox_midiInChannel->addItem(tr("All"));
    for (int channel = 1; channel <= 16; ++channel)
        ui->comboBox_midiInChannel->addItem(QString::number(channel));
}

// A stored channel 0 to 15 is entry channel + 1, 16 (all channels) entry 0.
void InputOutputWidget::showChannel(int channel)
{
    // Channel 0 selects entry 1, labelled "1", and channel 15 selects entry 16. A number outside 0
    // to 16 leaves the entry as it is. Signals are not blocked here, so a changed entry runs the
    // channel slot, which turns it back into the same number.
    if (channel >= 0 && channel < KV_MIDI_ALL_CHANNELS)
        ui->comboBox_midiInChannel->setCurrentIndex(channel + 1);
    else if (channel == KV_MIDI_ALL_CHANNELS)
        ui->comboBox_midiInChannel->setCurrentIndex(0);
}

void InputOutputWidget::fillMidiInList()
{
    ui->comboBox_midiInDevice->clear();
    // The null test is part of the loop condition, so without a name table the list just stays
    // empty.
    for (int i = 0; g_midiInNames && i < g_midiInCount; ++i)
        ui->comboBox_midiInDevice->addItem(fieldText(g_midiInNames[i]));
}

void InputOutputWidget::fillMidiOutList()
{
    ui->comboBox_midiOutDevice->clear();
    for (int i = 0; g_midiOutNames && i < g_midiOutCount; ++i)
        ui->comboBox_midiOutDevice->addItem(fieldText(g_midiOutNames[i]));
    // Comes after the ports, so that an entry's index below the port count is also its index in
    // g_midiOutNames.
    ui->comboBox_midiOutDevice->addItem(kVarious);
}

void InputOutputWidget::initDeviceLists()
{
    // The first entry, then the stored one, reaches the model through the
    // lists' handlers, so the bridges open what the lists show.
    ui->comboBox_audioOutDevice->clear();
    for (int i = 0; g_audioOutDevices && i < g_audioOutCount; ++i)
        ui->comboBox_audioOutDevice->addItem(fieldText(g_audioOutDevices[i].name));
    // If no device has the stored name, the first entry stays selected.
    selectText(ui->comboBox_audioOutDevice, fieldText(g_prefs.AudioOutDevice));

    fillMidiInList();
    selectText(ui->comboBox_midiInDevice, fieldText(g_prefs.MIDIinDevice));

    showChannel(KVprefs_midiInChannel());
    {
        // The button shows the through flag the settings file brought.
        const QSignalBlocker blocker(ui->pushButton_enableMidiThrough);
        ui->pushButton_enableMidiThrough->setChecked(KVprefs_midiThru() != 0);
    }

    // Blocked to the end of the method, because these three slots ask whether to overwrite the
    // devices of all multisamples; filling the lists would otherwise raise that question. The
    // blockers inside showCommonValue() restore the state they found, so the lists stay blocked
    // after the updates below.
    const QSignalBlocker audioIn(ui->comboBox_audioInDevice);
    const QSignalBlocker format(ui->comboBox_audioInFormat);
    const QSignalBlocker midiOut(ui->comboBox_midiOutDevice);
    ui->comboBox_audioInDevice->clear();
    for (int i = 0; g_audioInDevices && i < g_audioInCount; ++i)
        ui->comboBox_audioInDevice->addItem(fieldText(g_audioInDevices[i].name));
    ui->comboBox_audioInDevice->addItem(kVarious);
    ui->comboBox_audioInFormat->clear();
    for (const KVformatName& entry : g_formatNames)
        ui->comboBox_audioInFormat->addItem(fieldText(entry.name));
    ui->comboBox_audioInFormat->addItem(kVarious);
    fillMidiOutList();
    updateAudioInCombos();
    updateMidiOutCombo();
}

void InputOutputWidget::loadSettings()
{
    QSettings ini(KVgui_windowStateFile(), QSettings::IniFormat);
    // Without a saved value the "no device" names and channel "1" are looked for. The selections
    // run with signals on and so reach the model like a user's choice. A saved device that is no
    // longer listed leaves the current entry.
    selectText(ui->comboBox_audioOutDevice, ini.value(kAudioOutKey, QString::fromLatin1(KV_NO_AUDIO_OUT)).toString());
    selectText(ui->comboBox_midiInDevice, ini.value(kMidiInKey, QString::fromLatin1(KV_NO_MIDI_IN)).toString());
    selectText(ui->comboBox_midiInChannel, ini.value(kChannelKey, QStringLiteral("1")).toString());
}

void InputOutputWidget::saveSettings()
{
    QSettings ini(KVgui_windowStateFile(), QSettings::IniFormat);
    // Saved as texts and not as indexes, so a device is found again when the list has another
    // order.
    ini.setValue(kAudioOutKey, ui->comboBox_audioOutDevice->currentText());
    ini.setValue(kMidiInKey, ui->comboBox_midiInDevice->currentText());
    ini.setValue(kChannelKey, ui->comboBox_midiInChannel->currentText());
}

// ---------------------------------------------------------------------------
// The choices kept per multisample

QComboBox* InputOutputWidget::listOf(Field field) const
{
    // MidiOutDevice leaves the switch and is answered by the return after it, which also gives
    // every path a return value.
    switch (field) {
    case Field::AudioInDevice:
        return ui->comboBox_audioInDevice;
    case Field::AudioInFormat:
        return ui->comboBox_audioInFormat;
    case Field::MidiOutDevice:
        break;
    }
    return ui->comboBox_midiOutDevice;
}

// Compares the field over all multisamples and stops at the first difference: "A", "A" gives "A",
// while "A", "A", "B" gives "-Various-" at the third. Without multisamples the result is empty,
// which showCommonValue() takes as nothing to show.
QString InputOutputWidget::commonValue(Field field) const
{
    QString running;
    for (int i = 0; i < model->multisampleCount(); ++i) {
        const KVmsl* ms = model->multisample(i);
        if (!ms)
            continue;
        const QString value = field == Field::AudioInDevice   ? fieldText(ms->AudioInDevice)
                              : field == Field::AudioInFormat ? fieldText(ms->AudioInFormat)
                                                              : fieldText(ms->MIDIoutDevice);
        if (!running.isEmpty() && running != value)
            return kVarious;
        running = value;
    }
    return running;
}

void InputOutputWidget::showCommonValue(Field field)
{
    QComboBox* list = listOf(field);
    const QSignalBlocker blocker(list);
    const QString value = commonValue(field);
    int index = list->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A device missing on this computer, or gone since, shows what the
    // bridges fall back to (none); the record keeps its name, as the handler
    // is blocked. Choosing it again then reconnects it.
    if (field == Field::AudioInDevice && index >= 0 && isLostInput(value))
        index = -1;
    // An empty value skips the fallback, so the list keeps its entry. A format has no "none" to
    // fall back to and also keeps its entry when the name is not listed.
    if (index < 0 && !value.isEmpty() && field != Field::AudioInFormat) {
        const char* fallback = field == Field::AudioInDevice ? KV_NO_AUDIO_IN : KV_NO_MIDI_OUT;
        index = list->findText(QString::fromLatin1(fallback), Qt::MatchExactly | Qt::MatchCaseSensitive);
    }
    // If the fallback is not listed either, the selection is left alone instead of being cleared.
    if (index >= 0)
        list->setCurrentIndex(index);
}

// The model's lost flag names no device, so it is taken to concern the current multisample's
// input. If all multisamples use "A" and it is lost, the list shows the fallback even though "A"
// is still an entry. "-Various-" does not match the device's name and stays.
bool InputOutputWidget::isLostInput(const QString& device) const
{
    const KVmsl* current = model->currentMultisample();
    return model->isAudioInputLost() && current && device == fieldText(current->AudioInDevice);
}

void InputOutputWidget::updateAudioInCombos()
{
    showCommonValue(Field::AudioInDevice);
    showCommonValue(Field::AudioInFormat);
}

void InputOutputWidget::updateMidiOutCombo()
{
    showCommonValue(Field::MidiOutDevice);
}

bool InputOutputWidget::confirmOverwrite(const QString& words)
{
    // Only Yes counts as consent; closing the box is treated like No.
    return Prompt::question(this, tr("Confirmation"),
                            tr("This operation will overwrite the %1 for all Multi-Samples in this project. "
                               "Do you want to proceed?")
                                .arg(words),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
           == QMessageBox::Yes;
}

void InputOutputWidget::chooseForAllMultisamples(Field field, const QString& text)
{
    // "-Various-" describes a mixed state and is no device, so selecting it asks nothing and
    // writes nothing.
    if (text == kVarious)
        return;
    const QString words = field == Field::AudioInDevice   ? tr("audio input device")
                          : field == Field::AudioInFormat ? tr("audio input format")
                                                          : tr("MIDI output device");
    if (!confirmOverwrite(words)) {
        // The list already shows the refused choice at this point. The refresh selects the common
        // value again with signals blocked, so it does not raise the question a second time.
        field == Field::MidiOutDevice ? updateMidiOutCombo() : updateAudioInCombos();
        return;
    }
    // The bridges open the new devices when a multisample is next selected.
    using Device = KestrelvaneModel::LayerDevice;
    model->setEveryMultisampleDevice(field == Field::AudioInDevice   ? Device::AudioIn
                                     : field == Field::AudioInFormat ? Device::AudioFormat
                                                                     : Device::MidiOut,
                                     text.toUtf8().toStdString());
}

// ---------------------------------------------------------------------------
// Slots

void InputOutputWidget::on_comboBox_audioOutDevice_currentIndexChanged(const QString& text)
{
    model->setAudioOutDevice(text.toStdString());
}

void InputOutputWidget::on_comboBox_midiInDevice_currentIndexChanged(const QString& text)
{
    model->setMidiInDevice(text.toStdString());
}

// The cast turns -1 into a very large number, so one comparison rejects both negative indexes and
// those from 17 up.
void InputOutputWidget::on_comboBox_midiInChannel_currentIndexChanged(int index)
{
    // -1 when the list is emptied: nothing changes.
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kChannelEntries))
        return;
    // The reverse of showChannel(): entry 0 stores KV_MIDI_ALL_CHANNELS, entry 1 stores 0 and
    // entry 16 stores 15.
    KVprefs_setMidiInChannel(index == 0 ? KV_MIDI_ALL_CHANNELS : index - 1);
}

void InputOutputWidget::on_pushButton_enableMidiRecording_toggled(bool checked)
{
    model->setMidiRecording(checked);
}

void InputOutputWidget::on_pushButton_enableMidiThrough_toggled(bool checked)
{
    KVprefs_setMidiThru(checked ? 1 : 0);
}

void InputOutputWidget::on_comboBox_audioInDevice_currentIndexChanged(const QString& text)
{
    chooseForAllMultisamples(Field::AudioInDevice, text);
}

void InputOutputWidget::on_comboBox_audioInFormat_currentIndexChanged(const QString& text)
{
    chooseForAllMultisamples(Field::AudioInFormat, text);
}

void InputOutputWidget::on_comboBox_midiOutDevice_currentIndexChanged(const QString& text)
{
    chooseForAllMultisamples(Field::MidiOutDevice, text);
}

// ---------------------------------------------------------------------------
// Model notifications

void InputOutputWidget::onCurrentProjectChanged(int)
{
    // Another project has other multisamples, so all three common values are worked out again.
    updateAudioInCombos();
    updateMidiOutCombo();
}

void InputOutputWidget::onAudioDevicesChanged()
{
    // The entries are not listed again here. The selection is renewed because isLostInput() may
    // now answer differently although no record has changed.
    updateAudioInCombos();
}

void InputOutputWidget::onMidiDeviceListsChanged()
{
    // The MIDI input chosen is the one the settings keep. While its port is
    // gone the list shows none and the settings keep its name; once it is
    // back it is shown again (the MIDI bridge opens its port again).
    const QString chosen = fieldText(g_prefs.MIDIinDevice);
    {
        // Emptying and refilling the list changes its current entry. Unblocked, the first port
        // would go to the model as if the user had chosen it.
        const QSignalBlocker blocker(ui->comboBox_midiInDevice);
        fillMidiInList();
        const int index = ui->comboBox_midiInDevice->findText(chosen, Qt::MatchExactly | Qt::MatchCaseSensitive);
        selectText(ui->comboBox_midiInDevice, index >= 0 ? chosen : QString::fromLatin1(KV_NO_MIDI_IN));
    }
    {
        const QSignalBlocker blocker(ui->comboBox_midiOutDevice);
        fillMidiOutList();
    }
    // After the refill the first entry is the current one, so the multisamples' common value has
    // to be selected again.
    updateMidiOutCombo();
}

void InputOutputWidget::onStringParameterChanged(const std::string& name, std::string, std::string)
{
    // The old and new values are ignored, since one multisample's change does not tell what all
    // have in common: with "A" and "A", changing one to "B" must show "-Various-". The audio
    // device and format are refreshed together.
    if (KVparam_is(name, KVparam::msl_AudioInDevice) || KVparam_is(name, KVparam::msl_AudioInFormat))
        updateAudioInCombos();
    else if (KVparam_is(name, KVparam::msl_MIDIoutDevice))
        updateMidiOutCombo();
}
