/*
 * Carries key gestures from the keyboard view to the model, the audio streams and MIDI output, and
 * brings model notifications back to the view as key marks and ranges. The controls write to the
 * current multisample through the model or to g_prefs, and refreshFromModel copies both back into
 * the controls. Delete mode diverts a key press from playing to deleting until the
 * application-wide event filter or a call to setDeleteMode ends it. The view has to be made active
 * before a refresh, or its keys stay out of range.
 */
#include "KeyboardWidget.h"
#include "ui_KeyboardWidget.h"

#include "AudioStreams.h"
#include "KestrelvaneModel.h"
#include "KeyboardView.h"
#include "kv_keysample.h"
#include "kv_prefs.h"
#include "kv_projects.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPushButton>

#include <string>
#include <vector>

namespace {

constexpr int kKeys = 128;
// What KeyboardView::setPlayingKey takes for "no key playing".
constexpr int kNoKey = 1000;

} // namespace

KeyboardWidget::KeyboardWidget(KestrelvaneModel* model, QWidget* parent)
    : QWidget(parent), ui(new Ui::KeyboardWidget), model(model)
{
    // setupUi also connects the on_... slots by name, so from here on a changed check state or
    // spin box value runs its slot, even when the change comes from code.
    ui->setupUi(this);
    ui->pushButton_enableBeepPlayback->hide();
    ui->verticalLayout->setContentsMargins(2, 0, 2, 2);
    // The form's widths suit its small font at the usual sizes; a larger
    // font widens a button to its whole text rather than cutting it.
    for (QPushButton* button : ui->widget_controls->findChildren<QPushButton*>()) {
        // Applies the style's font to the button first; otherwise the text could be measured in a
        // different font from the one shown.
        button->ensurePolished();
        // A text 46 pixels wide needs 50, so a button limited to 40 is fixed at 50 while one
        // limited to 60 stays as the form made it.
        const int needed = button->fontMetrics().horizontalAdvance(button->text()) + 4;
        if (needed > button->maximumWidth())
            button->setFixedWidth(needed);
    }

    view = new KeyboardView(ui->groupBox_keyboard);
    view->setModel(model);
    auto* grid = new QGridLayout(ui->groupBox_keyboard);
    grid->addWidget(view, 0, 0);
    connect(view, &KeyboardView::keyPressed, this, &KeyboardWidget::playWavSample);
    connect(view, &KeyboardView::keyReleased, this, &KeyboardWidget::stopWavSample);
    connect(view, &KeyboardView::keySelected, this, &KeyboardWidget::selectSample);
    connect(view, &KeyboardView::keyActivated, this, &KeyboardWidget::activateSample);
    connect(view, &KeyboardView::filesDropped, this, &KeyboardWidget::onFilesDropped);

    // Comes after the view is created, because the notification handlers use the view without
    // checking it.
    model->addListener(this);

    ui->pushButton_moveSelectedKeysLeft->hide();
    ui->pushButton_moveSelectedKeysRight->hide();

    // Every start auditions the key samples, whatever the settings file held;
    // MIDI comes back from the settings with the first multisample.
    ui->pushButton_enableKeySamplePlayback->setChecked(true);
    ui->pushButton_enableOscillator->setChecked(false);

    qApp->installEventFilter(this);
}

KeyboardWidget::~KeyboardWidget()
{
    // Unregisters before anything is torn down, so the model keeps no pointer to a dead listener.
    // The model must therefore outlive this widget.
    model->removeListener(this);
    delete ui;
}

void KeyboardWidget::setDeleteMode(bool on)
{
    deleteMode = on;
}

bool KeyboardWidget::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyRelease: {
        // Whoever has the focus: a line edit takes the release of a Backspace
        // that the main window turned into delete mode.
        const auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeat can deliver release events while the key is still held down; only the real
        // release ends delete mode.
        if (key->key() == Qt::Key_Backspace && !key->isAutoRepeat())
            deleteMode = false;
        break;
    }
    case QEvent::ApplicationStateChange:
        // Another program became active: the Backspace release goes there.
        if (static_cast<QApplicationStateChangeEvent*>(event)->applicationState() != Qt::ApplicationActive)
            deleteMode = false;
        break;
    case QEvent::ApplicationDeactivate:
        deleteMode = false;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Keys

void KeyboardWidget::sendMidi(unsigned char status, int channel, int data1, int data2)
{
    // Records from project files may hold any 16-bit value: a channel above
    // 15 or a data byte above 127 would turn into another message.
    const unsigned char bytes[3] = {static_cast<unsigned char>(status | (channel & 0x0F)),
                                    static_cast<unsigned char>(data1 & 0x7F),
                                    static_cast<unsigned char>(data2 & 0x7F)};
    // With status 0x90, channel 17 goes out as 0x91 and a data byte of 200 as 72, since only the
    // low 4 and low 7 bits are kept.
    model->sendMidi(bytes, 3, 0);
}

void KeyboardWidget::playWavSample(unsigned midiNote)
{
    // Being unsigned, a negative note number arrives as a huge value, so this single test covers
    // both ends of 0..127.
    if (midiNote >= static_cast<unsigned>(kKeys))
        return;
    const int note = static_cast<int>(midiNote);
    if (deleteMode) {
        deleteSample(midiNote);
        return;
    }
    // Ends the previous sound first, so a new key replaces it even when both playback switches are
    // off.
    model->stopPlayback();
    const bool samples = ui->pushButton_enableKeySamplePlayback->isChecked();
    const bool tone = ui->pushButton_enableOscillator->isChecked();
    // Without an output the window says once why nothing sounds.
    if ((samples || tone) && model->checkAudioOut()) {
        if (samples)
            AudioStreams::playKeySample(note, 0);
        else
            AudioStreams::playOscillator(note, static_cast<float>(g_prefs.oscillatorVolume), g_prefs.oscillatorType);
    }
    const KVmsl* ms = model->currentMultisample();
    // The note-on does not depend on the audio output or the two playback switches: a key can
    // drive an external instrument while the program itself stays silent.
    if (g_prefs.enableMidiPlayback && ms)
        sendMidi(0x90, ms->MIDIoutChannel, note, ms->MIDIoutAttackVelocity);
}

void KeyboardWidget::stopWavSample(unsigned midiNote)
{
    model->stopPlayback();
    const KVmsl* ms = model->currentMultisample();
    // Playback has already been stopped for whatever number came in; the range check guards only
    // the note-off message.
    if (midiNote < static_cast<unsigned>(kKeys) && g_prefs.enableMidiPlayback && ms)
        sendMidi(0x80, ms->MIDIoutChannel, static_cast<int>(midiNote), ms->MIDIoutReleaseVelocity);
}

void KeyboardWidget::selectSample(unsigned midiNote)
{
    if (midiNote < static_cast<unsigned>(kKeys))
        model->selectKey(static_cast<int>(midiNote), true);
}

void KeyboardWidget::activateSample(unsigned midiNote, bool activate)
{
    if (midiNote < static_cast<unsigned>(kKeys))
        model->setKeySelected(static_cast<int>(midiNote), activate);
}

void KeyboardWidget::deleteSample(unsigned midiNote)
{
    if (midiNote < static_cast<unsigned>(kKeys))
        model->deleteKeySample(static_cast<int>(midiNote));
}

void KeyboardWidget::onFilesDropped(unsigned midiNote, const QStringList files)
{
    if (midiNote >= static_cast<unsigned>(kKeys))
        return;
    // The paths are passed on as UTF-8, which keeps file names with non-ASCII characters intact in
    // a std::string.
    std::vector<std::string> paths;
    paths.reserve(static_cast<size_t>(files.size()));
    for (const QString& file : files)
        paths.push_back(file.toUtf8().toStdString());
    model->notifyFilesDropped(static_cast<int>(midiNote), paths);
}

// ---------------------------------------------------------------------------
// Key range

void KeyboardWidget::setRangePreset(int low, int high)
{
    // Both ends are stored before refreshFromModel runs, because it fills the spin boxes from the
    // multisample and would otherwise show the old range.
    if (model->currentMultisample()) {
        model->setShortParameter(KVparam::msl_KBrangeIn, static_cast<int16_t>(low));
        model->setShortParameter(KVparam::msl_KBrangeOut, static_cast<int16_t>(high));
        view->setKeyRange(low, high);
    }
    refreshFromModel();
}

// Both ends of a preset belong to the range: 48 to 84 is 84 - 48 + 1 = 37 keys, from a C to a C.
void KeyboardWidget::on_pushButton_sampleRange37_clicked()
{
    setRangePreset(48, 84);
}

void KeyboardWidget::on_pushButton_sampleRange49_clicked()
{
    setRangePreset(36, 84);
}

void KeyboardWidget::on_pushButton_sampleRange61_clicked()
{
    setRangePreset(36, 96);
}

// 28 to 103 gives 76 keys, from an E to a G.
void KeyboardWidget::on_pushButton_sampleRange76_clicked()
{
    setRangePreset(28, 103);
}

// 21 to 108 is the full 88-key piano, from its lowest A to its highest C.
void KeyboardWidget::on_pushButton_sampleRange88_clicked()
{
    setRangePreset(21, 108);
}

void KeyboardWidget::on_spinBox_keyRangeStart_valueChanged(int value)
{
    // A low end above the high end leaves no key in range; nothing more.
    if (const KVmsl* ms = model->currentMultisample()) {
        model->setShortParameter(KVparam::msl_KBrangeIn, static_cast<int16_t>(value));
        // The view gets the new low end together with the stored high end, and re-reads the key
        // records as it applies them.
        view->setKeyRange(value, ms->KBrangeOut);
    }
}

void KeyboardWidget::on_spinBox_keyRangeEnd_valueChanged(int value)
{
    if (const KVmsl* ms = model->currentMultisample()) {
        model->setShortParameter(KVparam::msl_KBrangeOut, static_cast<int16_t>(value));
        view->setKeyRange(ms->KBrangeIn, value);
    }
}

void KeyboardWidget::refreshFromModel()
{
    const KVmsl* ms = model->currentMultisample();
    // Without a multisample the controls keep their last contents; greying the keys is left to the
    // view's deactivate.
    if (!ms)
        return;
    ui->spinBox_stepSelectInterval->setValue(g_prefs.stepSelectInterval);
    ui->spinBox_keyRangeStart->setValue(ms->KBrangeIn);
    ui->spinBox_keyRangeEnd->setValue(ms->KBrangeOut);
    // Needed even when the spin boxes have just changed the range: they signal only a changed
    // value, so two multisamples with equal ranges would leave the first one's selection and
    // sample dots on the keys.
    view->setKeyRange(ms->KBrangeIn, ms->KBrangeOut);
    ui->pushButton_enableKeySamplePlayback->setChecked(g_prefs.enableKeySamplePlayback > 0);
    ui->pushButton_enableMidiPlayback->setChecked(g_prefs.enableMidiPlayback > 0);
    ui->pushButton_enableBeepPlayback->setChecked(g_prefs.enableBeepPlayback > 0);
}

// ---------------------------------------------------------------------------
// Recording selection: through the facade's selection command, which marks
// nothing and tells nobody; the keyboard shows the result itself.

void KeyboardWidget::showSelection()
{
    // The range is usually unchanged here; setting it again makes the view re-read the selected
    // and sample flags of its 128 keys.
    if (const KVmsl* ms = model->currentMultisample())
        view->setKeyRange(ms->KBrangeIn, ms->KBrangeOut);
}

void KeyboardWidget::on_pushButton_selectAllKeysInRange_clicked()
{
    if (!model->currentMultisample())
        return;
    model->selectKeys(KestrelvaneModel::KeySelection::AllInRange);
    showSelection();
}

void KeyboardWidget::on_pushButton_deselectAllKeys_clicked()
{
    if (!model->currentMultisample())
        return;
    model->selectKeys(KestrelvaneModel::KeySelection::None);
    showSelection();
}

void KeyboardWidget::on_pushButton_invertKeySelectionInRange_clicked()
{
    if (!model->currentMultisample())
        return;
    model->selectKeys(KestrelvaneModel::KeySelection::InvertInRange);
    showSelection();
}

void KeyboardWidget::on_pushButton_moveSelectedKeysLeft_clicked() {}

void KeyboardWidget::on_pushButton_moveSelectedKeysRight_clicked() {}

void KeyboardWidget::on_pushButton_stepSelect_clicked()
{
    // A step below 1 (a settings file can hold one) selects nothing.
    const int step = g_prefs.stepSelectInterval;
    if (!model->currentMultisample() || step < 1)
        return;
    model->selectKeys(KestrelvaneModel::KeySelection::EveryNth, step);
    showSelection();
}

void KeyboardWidget::on_spinBox_stepSelectInterval_valueChanged(int value)
{
    // on_pushButton_stepSelect_clicked takes its step from this setting, not from the spin box.
    g_prefs.stepSelectInterval = static_cast<int16_t>(value);
}

// ---------------------------------------------------------------------------
// Playback switches

void KeyboardWidget::on_pushButton_enableOscillator_toggled(bool checked)
{
    // Oscillator and key sample exclude each other; both may be off.
    if (checked) {
        g_prefs.enableKeySamplePlayback = 0;
        // This runs the key-sample slot with false, which only stores its own 0. A switch turns
        // the other one off only when it is itself turned on, so the two slots do not call each
        // other in a loop.
        ui->pushButton_enableKeySamplePlayback->setChecked(false);
    }
    g_prefs.enableOscillator = checked ? 1 : 0;
}

void KeyboardWidget::on_pushButton_enableKeySamplePlayback_toggled(bool checked)
{
    if (checked) {
        g_prefs.enableOscillator = 0;
        // Runs the oscillator slot with false in the same way, and the chain ends there.
        ui->pushButton_enableOscillator->setChecked(false);
    }
    g_prefs.enableKeySamplePlayback = checked ? 1 : 0;
}

void KeyboardWidget::on_pushButton_enableBeepPlayback_toggled(bool checked)
{
    g_prefs.enableBeepPlayback = checked ? 1 : 0;
}

void KeyboardWidget::on_pushButton_enableMidiPlayback_toggled(bool checked)
{
    g_prefs.enableMidiPlayback = checked ? 1 : 0;
}

void KeyboardWidget::on_pushButton_sendPanicSignal_clicked()
{
    // Controller 123: All Notes Off.
    if (const KVmsl* ms = model->currentMultisample())
        sendMidi(0xB0, ms->MIDIoutChannel, 0x7B, 0x00);
}

// ---------------------------------------------------------------------------
// Model notifications

void KeyboardWidget::onCurrentProjectChanged(int)
{
    // Only the empty case is handled here; switching the view on is left to
    // onCurrentMultisampleChanged.
    if (model->multisampleCount() <= 0)
        view->deactivate();
}

void KeyboardWidget::onProjectRemoved(int)
{
    if (model->projectCount() <= 0)
        view->deactivate();
}

void KeyboardWidget::onCurrentMultisampleChanged(int)
{
    // setActive merely sets a flag. The keys change colour when refreshFromModel below passes the
    // range to the view, so it has to come first.
    if (model->multisampleCount() <= 0)
        view->deactivate();
    else
        view->setActive();
    view->clearCurrentKey();
    // The key the editor would show, marked before its take is read.
    const int remembered = model->rememberedKey();
    // A negative number means no key is remembered, and the mark cleared above stays cleared.
    if (remembered >= 0)
        view->setCurrentKey(remembered);
    refreshFromModel();
}

void KeyboardWidget::onMultisampleRemoved(int)
{
    if (model->multisampleCount() <= 0)
        view->deactivate();
}

void KeyboardWidget::onKeySamplesChanged()
{
    // Removes the current-key mark, then re-reads range, selection and sample dots, since the
    // change may concern more than one key.
    view->clearCurrentKey();
    refreshFromModel();
}

void KeyboardWidget::onKeySampleLoaded(const KVsample* sample)
{
    // A null sample leaves the current mark where it is.
    if (sample)
        view->setCurrentKey(static_cast<int>(sample->key));
}

void KeyboardWidget::onKeySampleLoading(int key, float)
{
    // The chosen key is marked while its take is on its way, not the one
    // shown before.
    view->setCurrentKey(key);
}

void KeyboardWidget::onKeyRecordChanged(int)
{
    // Its sample, selection or the range it widened.
    refreshFromModel();
}

void KeyboardWidget::onKeyPlayed(int key)
{
    view->setPlayingKey(key);
}

void KeyboardWidget::onSamplePlayStopped()
{
    // No key has note 1000, so the view clears the playing flag on whichever key held it and
    // repaints just that key.
    view->setPlayingKey(kNoKey);
}
