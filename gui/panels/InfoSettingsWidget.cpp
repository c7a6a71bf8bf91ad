// The info-and-settings panel: its form, and how it follows the model (info
// texts, the page of the selection level, the controls filled from the records).
#include "InfoSettingsWidget.h"

#include "ui_InfoSettingsWidget.h"

#include "BusyRefusals.h"
#include "KestrelvaneModel.h"
#include "KestrelvaneModelValues.h"
#include "MidiControllerWidget.h"
#include "kv_dsp.h"
#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_keysample.h"
#include "kv_wav.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QLayout>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QTabBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const char kStyleSheet[] = "QGroupBox#groupBox_main {\n\tborder: 1px solid rgb(70,70,70);\n"
                           "    border-radius: 0px;\n    margin-top: 0.5ex;\n} ";

// Stored values a control cannot show as they are (out of its range, more
// decimals, a flag byte other than 0 and 1) are shown with the control's
// signals blocked: looking at a multisample never rewrites its record.
void showValue(QSpinBox* box, int value)
{
    const bool exact = value >= box->minimum() && value <= box->maximum();
    const QSignalBlocker blocker(exact ? nullptr : box);
    box->setValue(value);
}

void showValue(QDoubleSpinBox* box, double value)
{
    const double scale = std::pow(10.0, box->decimals());
    const bool exact = value >= box->minimum() && value <= box->maximum()
                       && std::fabs(std::round(value * scale) / scale - value) < 1e-9;
    const QSignalBlocker blocker(exact ? nullptr : box);
    box->setValue(value);
}

// The info box's text is written as one edit: laid out, measured and sized
// once, not once for every line appended. The box then takes its new height
// at once, before it is painted: at its old height a longer text would show
// its scroll bar, to be taken away again when the panel is laid out.
class InfoEdit {
public:
    explicit InfoEdit(QTextEdit* box) : box(box), cursor(box->document()) { cursor.beginEditBlock(); }
    ~InfoEdit()
    {
        cursor.endEditBlock();
        if (QLayout* around = box->parentWidget() ? box->parentWidget()->layout() : nullptr)
            around->activate();
    }
    InfoEdit(const InfoEdit&) = delete;
    InfoEdit& operator=(const InfoEdit&) = delete;

private:
    QTextEdit* box;
    QTextCursor cursor;
};

template <typename Checkable>
void showFlag(Checkable* box, int value)
{
    const QSignalBlocker blocker(value == 0 || value == 1 ? nullptr : box);
    box->setChecked(value != 0);
}

// Refills a list with its signals blocked, keeping the entry shown before
// when it is still there: only a real change of the shown text is reported
// afterwards (not the refill's own jump to the first entry).
void refill(QComboBox* box, const QStringList& names)
{
    const QSignalBlocker blocker(box);
    const QString shown = box->currentText();
    box->clear();
    box->addItems(names);
    const int kept = box->findText(shown, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (kept >= 0)
        box->setCurrentIndex(kept);
}

// Selects the entry whose whole text equals name ignoring case, with the
// box's signals active. A device missing on this computer shows the fallback
// entry (what the bridges fall back to) with the signals blocked: the record
// keeps its name, and the device is used again once it is back.
void selectDevice(QComboBox* box, const QString& name, const QString& fallback)
{
    const int index = box->findText(name, Qt::MatchFixedString);
    if (index >= 0) {
        box->setCurrentIndex(index);
        return;
    }
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(box->findText(fallback, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// Selects a stored curve name; a name that is no curve shows none.
void selectCurve(QComboBox* box, const QString& name)
{
    const int index = box->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    const QSignalBlocker blocker(index >= 0 ? nullptr : box);
    box->setCurrentIndex(index);
}

} // namespace

InfoSettingsWidget::InfoSettingsWidget(KestrelvaneModel* model, QWidget* parent)
    : QWidget(parent), form(new Ui::InfoSettingsWidget), model(model), parameterWidget(model)
{
    skip = false;
    form->setupUi(this);
    // Browse moves a busy project's files, and the key's jobs wait for
    // another job: greyed then, and refused if used on a busy project.
    auto* refusals = new BusyRefusals(*model, this);
    refusals->watchButtons(keyJobButtons() << form->pushButton_dataPath_browse);
    form->groupBox_mapTo->hide();
    form->groupBox_release->hide();
    form->tabWidget_project->hide();
    form->tabWidget->hide();
    form->tabWidget_key->hide();
    // The info box grows with its text, so no line is cut; in a short window
    // it keeps six lines and scrolls, and the settings below scroll too.
    form->scrollArea_settings->setMinimumHeight(8 * fontMetrics().lineSpacing());
    QTextEdit* info = form->textEdit;
    info->setMinimumHeight(6 * info->fontMetrics().lineSpacing() + 2 * info->frameWidth());
    connect(info->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, info,
            [info](const QSizeF& size) {
                const int whole = static_cast<int>(std::ceil(size.height())) + 2 * info->frameWidth();
                info->setMaximumHeight(std::max(whole, info->minimumHeight()));
            });

    for (int i = 0; i < KV_CURVE_COUNT; ++i)
        curveNames << QString::fromLatin1(g_crossfadeCurveNames[i]);
    // The boxes list the curves by name; the key-sample boxes translate the
    // text back to the index through curveNames. Filled before the binding,
    // so building the panel stores nothing.
    QStringList sorted = curveNames;
    sorted.sort(Qt::CaseSensitive);
    for (QComboBox* box : {form->comboBox_string_msl_recordsettings_xfadetype,
                           form->comboBox_string_msl_recordsettings_bfxfadetype, form->comboBox_XFadeType,
                           form->comboBox_bfXFadeType}) {
        const QSignalBlocker blocker(box);
        box->addItems(sorted);
    }

    setStyleSheet(QString::fromLatin1(kStyleSheet));
    // Six tabs share the panel's fixed width: narrower tabs keep them all in
    // sight instead of behind scroll arrows.
    for (QTabWidget* tabs : {form->tabWidget_project, form->tabWidget_key, form->tabWidget})
        tabs->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 4px 6px; }"));

    connect(form->checkBox_short_msl_MIDIoutProgram_active, &QCheckBox::toggled,
            form->spinBox_short_msl_MIDIoutProgram, &QWidget::setEnabled);
    connect(form->checkBox_char_msl_recordsettings_releaselength2_active, &QCheckBox::toggled,
            form->doubleSpinBox_double_msl_recordsettings_releaselength2, &QWidget::setEnabled);
    connect(form->checkBox_char_msl_recordsettings_notelength2_active, &QCheckBox::toggled,
            form->doubleSpinBox_double_msl_recordsettings_notelength2, &QWidget::setEnabled);

    form->scrollArea_midiController->installEventFilter(this);
    parameterWidget.bind(this);
    layout()->setContentsMargins(2, 0, 2, 2);
    model->addListener(this);
}

InfoSettingsWidget::~InfoSettingsWidget()
{
    model->removeListener(this);
}

// ---------------------------------------------------------------------------
// Selection level and records

void InfoSettingsWidget::setLineColor(int red, int green, int blue)
{
    form->line->setStyleSheet(QStringLiteral("QWidget { color: rgb(%1, %2, %3) }").arg(red).arg(green).arg(blue));
}

void InfoSettingsWidget::onSelectionLevelChanged(int level)
{
    form->tabWidget_project->hide();
    form->tabWidget->hide();
    form->tabWidget_key->hide();
    switch (level) {
    case 0:
        setLineColor(252, 202, 70);
        showProjectSettings(model->currentProject());
        form->tabWidget_project->show();
        break;
    case 1:
        setLineColor(254, 127, 45);
        showMultisampleSettings(model->currentMultisample());
        form->tabWidget->show();
        break;
    case 2:
        setLineColor(30, 174, 90);
        // A take on its way is told as such, not as a missing sample.
        if (model->isTakeLoading())
            showKeyNotLoaded(static_cast<int>(model->currentSample()->key));
        else
            showKeySample(model->currentSample());
        form->tabWidget_key->show();
        break;
    case 3: {
        setLineColor(170, 170, 170);
        form->textEdit->clear();
        const InfoEdit edit(form->textEdit);
        appendInfoHeader(tr("No Projects available."));
        break;
    }
    default:
        setLineColor(170, 170, 170);
        break;
    }
}

void InfoSettingsWidget::onCurrentProjectChanged(int)
{
    showProjectSettings(model->currentProject());
    showDataPathLock();
}

void InfoSettingsWidget::onProjectRenamed()
{
    // The box shows the project's name only on the project's page.
    if (model->selectionLevel() == 0)
        showProjectInfo();
}

void InfoSettingsWidget::onCurrentMultisampleChanged(int)
{
    markerName = markerDisplayName = markerSamples = markerSeconds = markerPercent = QStringLiteral("-");
    if (model->selectionLevel() == 1)
        showMultisampleSettings(model->currentMultisample());
}

void InfoSettingsWidget::onMultisampleDevicesChanged()
{
    showMultisampleSettings(model->currentMultisample());
}

void InfoSettingsWidget::onMidiDeviceListsChanged()
{
    showMultisampleSettings(model->currentMultisample());
}

void InfoSettingsWidget::onKeySampleLoaded(const KVsample* loaded)
{
    if (model->selectionLevel() != 2)
        return;
    // The key's pages stay up while they are shown (the take on its way):
    // hidden and shown again they would lay out and paint the panel anew.
    form->tabWidget_project->hide();
    form->tabWidget->hide();
    showKeySample(loaded);
    form->tabWidget_key->show();
}

void InfoSettingsWidget::onKeyRecordChanged(int key)
{
    const KVsample* loaded = model->currentSample();
    if (model->selectionLevel() != 2 || !loaded || !loaded->data || loaded->key != static_cast<uint32_t>(key))
        return;
    showKeySample(loaded);
}

void InfoSettingsWidget::onLoopModeChanged(int)
{
    // The Info box's "Loop:" line follows the switch at once.
    if (model->selectionLevel() == 2 && sample && sample == model->currentSample())
        showKeyInfo();
}

void InfoSettingsWidget::onReleaseEnabledChanged(bool)
{
    if (model->selectionLevel() == 2 && sample && sample == model->currentSample())
        showKeyInfo();
}

bool InfoSettingsWidget::showKeyNotLoaded(int key)
{
    if (model->selectionLevel() != 2)
        return false;
    sample = nullptr;
    form->tabWidget_project->hide();
    form->tabWidget->hide();
    // The key's settings belong to a key that is loaded; none is.
    form->tabWidget_key->setEnabled(false);
    form->tabWidget_key->show();
    form->textEdit->clear();
    const InfoEdit edit(form->textEdit);
    appendInfoHeader(tr("Key Info"));
    appendInfoLine(tr("Key Midi Note:"), QString::number(key));
    return true;
}

void InfoSettingsWidget::onKeySampleLoading(int key, float fraction)
{
    // The key on its way, nothing of the one shown before; told once, not
    // at every step of the read.
    if (fraction <= 0.0f)
        showKeyNotLoaded(key);
}

void InfoSettingsWidget::onKeySampleUnreadable(int key, const std::string& reason)
{
    if (!showKeyNotLoaded(key))
        return;
    QTextCursor cursor(form->textEdit->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertText(tr("The key sample's WAV file cannot be read:\n%1").arg(QString::fromStdString(reason)),
                      QTextCharFormat());
}

void InfoSettingsWidget::onStringParameterChanged(const std::string& name, std::string, std::string)
{
    if (KVparam_is(name, KVparam::msl_AudioInDevice))
        fillAudioInChannels(model->currentMultisample());
}

// ---------------------------------------------------------------------------
// Info box

void InfoSettingsWidget::appendInfoHeader(const QString& title)
{
    QTextCursor cursor(form->textEdit->document());
    cursor.movePosition(QTextCursor::End);
    if (!form->textEdit->document()->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    // Names reach the box as typed: escaped, never read as markup.
    cursor.insertHtml(QStringLiteral("<b>%1</b><br>").arg(title.toHtmlEscaped()));
}

qreal InfoSettingsWidget::infoTabStop()
{
    const QFont font = form->textEdit->document()->defaultFont();
    if (tabStop > 0 && font == tabStopFont)
        return tabStop;
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (const QString& label : {tr("Name:"), tr("Multi-Samples:"), tr("Key Name:"), tr("Key Midi Note:"), tr("Loop:"),
                                 tr("Release:"), tr("Channels:"), tr("Length:"), tr("Bits/Sample:"), tr("Rate:"),
                                 tr("Size:"), tr("Samples:"), tr("Seconds:"), tr("Percent:")})
        widest = std::max(widest, metrics.horizontalAdvance(label));
    tabStopFont = font;
    tabStop = widest + metrics.horizontalAdvance(QStringLiteral("  "));
    return tabStop;
}

void InfoSettingsWidget::appendInfoLine(const QString& label, const QString& value)
{
    QTextCursor cursor(form->textEdit->document());
    cursor.movePosition(QTextCursor::End);
    // Two tabs stand between label and value: the first stop lies past the
    // widest label and the second right behind it, so the values line up.
    const qreal stop = infoTabStop();
    QTextBlockFormat block;
    block.setTabPositions(
        {QTextOption::Tab(stop, QTextOption::LeftTab), QTextOption::Tab(stop + 1, QTextOption::LeftTab)});
    if (form->textEdit->document()->isEmpty())
        cursor.setBlockFormat(block);
    else
        cursor.insertBlock(block, QTextCharFormat());
    // Plain text: the tabs line the values up, and a name holding "<" stays text.
    cursor.insertText(QStringLiteral("%1\t\t%2").arg(label, value), QTextCharFormat());
}

void InfoSettingsWidget::showProjectSettings(const KVprj* project)
{
    if (!project)
        return;
    showProjectInfo();
    // Records keep backslashes; the user reads paths with "/".
    form->lineEdit_dataPath->setText(KVutil_toSlashPath(KVutil_fromRecordText(project->datapath)));
}

void InfoSettingsWidget::showProjectInfo()
{
    form->textEdit->clear();
    const KVprj* project = model->currentProject();
    if (!project)
        return;
    const InfoEdit edit(form->textEdit);
    appendInfoHeader(tr("Project Info"));
    appendInfoLine(tr("Name:"), KVutil_fromRecordText(project->name, sizeof project->name));
    appendInfoLine(tr("Multi-Samples:"), QString::number(model->multisampleCount()));
}

void InfoSettingsWidget::showMultisampleInfo()
{
    form->textEdit->clear();
    const KVmsl* multisample = model->currentMultisample();
    if (!multisample)
        return;
    const InfoEdit edit(form->textEdit);
    appendInfoHeader(tr("Multi-Sample Info"));
    appendInfoLine(tr("Name:"), KVutil_fromRecordText(multisample->name, sizeof multisample->name));
}

void InfoSettingsWidget::showMultisampleSettings(const KVmsl* ms)
{
    if (!ms)
        return;
    showMultisampleInfo();

    QComboBox* midiOut = form->comboBox_string_msl_MIDIoutDevice;
    QStringList midiOutNames;
    for (int i = 0; i < g_midiOutCount; ++i)
        midiOutNames << KVutil_fromRecordText(g_midiOutNames[i], sizeof g_midiOutNames[i]);
    refill(midiOut, midiOutNames);
    selectDevice(midiOut, KVutil_fromRecordText(ms->MIDIoutDevice, sizeof ms->MIDIoutDevice),
                 QString::fromLatin1(KV_NO_MIDI_OUT));

    showValue(form->spinBox_short_msl_MIDIoutChannel, ms->MIDIoutChannel + 1);
    showFlag(form->checkBox_short_msl_MIDIoutProgram_active, ms->MIDIoutProgram_active);
    form->spinBox_short_msl_MIDIoutProgram->setEnabled(ms->MIDIoutProgram_active != 0);
    showValue(form->spinBox_short_msl_MIDIoutProgram, ms->MIDIoutProgram + 1);
    form->pushButton_autoSendReset->setChecked(ms->AutoSendReset != 0);

    showControllerRows(ms);

    showValue(form->spinBox_short_msl_MIDIoutAttackVelocity, ms->MIDIoutAttackVelocity);

    QComboBox* audioIn = form->comboBox_string_msl_AudioInDevice;
    QStringList audioInNames;
    for (int i = 0; i < g_audioInCount; ++i)
        audioInNames << KVutil_fromRecordText(g_audioInDevices[i].name, sizeof g_audioInDevices[i].name);
    refill(audioIn, audioInNames);
    selectDevice(audioIn, KVutil_fromRecordText(ms->AudioInDevice, sizeof ms->AudioInDevice),
                 QString::fromLatin1(KV_NO_AUDIO_IN));
    fillAudioInChannels(ms);

    QComboBox* format = form->comboBox_string_msl_AudioInFormat;
    {
        const QSignalBlocker blocker(format);
        format->clear();
        for (const KVformatName& entry : g_formatNames)
            format->addItem(QString::fromLatin1(entry.name));
        const int index = format->findText(KVutil_fromRecordText(ms->AudioInFormat, sizeof ms->AudioInFormat),
                                           Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            format->setCurrentIndex(index);
    }

    const KVrecordsettings& rs = ms->recordsettings;
    showFlag(form->checkBox_char_msl_recordsettings_clickpopred, rs.clickpopred);
    showFlag(form->checkBox_char_msl_recordsettings_zerocrossing, rs.zerocrossing);
    showValue(form->spinBox_long_msl_recordsettings_latency, rs.latency);
    showValue(form->doubleSpinBox_double_msl_recordsettings_thresPrecisionIn, rs.thresPrecisionIn);
    showValue(form->doubleSpinBox_double_msl_recordsettings_thresPrecisionOut, rs.thresPrecisionOut);
    showValue(form->doubleSpinBox_double_msl_recordsettings_recpause, rs.recpause);
    showValue(form->doubleSpinBox_double_msl_recordsettings_loopsearchlength, rs.loopsearchlength);
    showValue(form->doubleSpinBox_double_msl_recordsettings_loopstart, rs.loopstart);
    showValue(form->doubleSpinBox_double_msl_recordsettings_loopoutsearchstart, rs.loopoutsearchstart);
    showValue(form->doubleSpinBox_double_msl_recordsettings_xfadelength, rs.xfadelength);
    selectCurve(form->comboBox_string_msl_recordsettings_xfadetype,
                KVutil_fromRecordText(rs.xfadetype, sizeof rs.xfadetype));
    showValue(form->doubleSpinBox_double_msl_recordsettings_bfxfadelength, rs.bfxfadelength);
    selectCurve(form->comboBox_string_msl_recordsettings_bfxfadetype,
                KVutil_fromRecordText(rs.bfxfadetype, sizeof rs.bfxfadetype));
    showValue(form->doubleSpinBox_double_msl_recordsettings_notelength1, rs.notelength1);
    showFlag(form->checkBox_char_msl_recordsettings_notelength2_active, rs.notelength2_active);
    form->doubleSpinBox_double_msl_recordsettings_notelength2->setEnabled(rs.notelength2_active != 0);
    showValue(form->doubleSpinBox_double_msl_recordsettings_notelength2, rs.notelength2);
    showValue(form->doubleSpinBox_double_msl_recordsettings_releaselength1, rs.releaselength1);
    showFlag(form->checkBox_char_msl_recordsettings_releaselength2_active, rs.releaselength2_active);
    form->doubleSpinBox_double_msl_recordsettings_releaselength2->setEnabled(rs.releaselength2_active != 0);
    showValue(form->doubleSpinBox_double_msl_recordsettings_releaselength2, rs.releaselength2);
    // The type first: checking the group stores the type shown inside it, so
    // the group then stores the record's own type, never the previous one.
    if (rs.autoloop == KV_LOOP_FORWARD)
        form->radioButton_char_msl_recordsettings_autoloop_1->setChecked(true);
    else if (rs.autoloop == KV_LOOP_FORWARD_BACKWARD)
        form->radioButton_char_msl_recordsettings_autoloop_2->setChecked(true);
    {
        const bool known = rs.autoloop <= KV_LOOP_FORWARD_BACKWARD;
        const QSignalBlocker blocker(known ? nullptr : form->groupBox_char_msl_recordsettings_autoloop);
        form->groupBox_char_msl_recordsettings_autoloop->setChecked(rs.autoloop != 0);
    }
    showFlag(form->checkBox_char_msl_recordsettings_autogain, rs.autogain);
    showValue(form->spinBox_long_msl_mappingsettings_range_start, ms->mappingsettings.range_start);
    showValue(form->spinBox_long_msl_mappingsettings_range_end, ms->mappingsettings.range_end);
    if (ms->mappingsettings.mapTo == 0)
        form->radioButton_long_msl_mappingsettings_mapTo_0->setChecked(true);
    else if (ms->mappingsettings.mapTo == 2)
        form->radioButton_long_msl_mappingsettings_mapTo_2->setChecked(true);
}

void InfoSettingsWidget::fillAudioInChannels(const KVmsl* ms)
{
    // The lists only show the record's choices: the channel slots store a
    // choice when the user makes one, never because a list was filled (the
    // audio bridge reads the choices from the record itself).
    QComboBox* left = form->comboBox_int_msl_AudioInChannelL;
    QComboBox* right = form->comboBox_int_msl_AudioInChannelR;
    const int device = form->comboBox_string_msl_AudioInDevice->currentIndex();
    QStringList channels{QString::fromLatin1(KV_DEFAULT_CHANNEL)};
    // The plug-in and "-No Audio In-" have only their default.
    if (device >= 0 && device < g_audioInCount - 2) {
        channels.clear();
        for (const std::string& channel : g_audioInDevices[device].channelNames)
            channels << QString::fromStdString(channel);
    }
    // A stored choice of -1 (or one the device no longer has) is "Default",
    // the last entry.
    auto show = [&](QComboBox* box, const int32_t* choices) {
        const QSignalBlocker blocker(box);
        box->clear();
        box->addItems(channels);
        const int stored = ms && device >= 0 && device < ms->AudioInChannelCount ? choices[device] : -1;
        box->setCurrentIndex(stored >= 0 && stored < box->count() ? stored : box->count() - 1);
    };
    show(left, ms ? ms->AudioInChannelL : nullptr);
    show(right, ms ? ms->AudioInChannelR : nullptr);
}

// ---------------------------------------------------------------------------
// Key sample

const KVmsl_key* InfoSettingsWidget::loadedKey() const
{
    const KVsample* loaded = model->currentSample();
    const KVmsl_key* keys = model->currentKeySamples();
    // The record must still be the current multisample's: after a move the
    // old address holds another multisample's key.
    if (!loaded || !loaded->data || !keys || loaded->key >= static_cast<uint32_t>(KV_KEYS)
        || loaded->keyRecord() != &keys[loaded->key])
        return nullptr;
    return loaded->keyRecord();
}

void InfoSettingsWidget::setCurveIndex(uint8_t curve, bool backwardForward)
{
    QComboBox* box = backwardForward ? form->comboBox_bfXFadeType : form->comboBox_XFadeType;
    const QSignalBlocker blocker(box);
    // 255 marks a key without a curve: nothing is shown then.
    box->setCurrentIndex(curve < curveNames.size() ? box->findText(curveNames[curve]) : -1);
}

void InfoSettingsWidget::showKeyRange(const KVmsl_key& key, bool blockSignals)
{
    const int number = static_cast<int>(model->currentSample()->key);
    const QSignalBlocker b1(blockSignals ? form->groupBox_customKeyRangeLeft : nullptr);
    const QSignalBlocker b2(blockSignals ? form->groupBox_customKeyRangeRight : nullptr);
    const QSignalBlocker b3(blockSignals ? form->spinBox_keySampleRangeStart : nullptr);
    const QSignalBlocker b4(blockSignals ? form->spinBox_keySampleRangeEnd : nullptr);
    form->groupBox_customKeyRangeLeft->setChecked(key.extendDown == 0);
    form->groupBox_customKeyRangeRight->setChecked(key.extendUp == 0);
    form->spinBox_keySampleRangeStart->setValue(key.lowKey - number);
    form->spinBox_keySampleRangeEnd->setValue(key.highKey - number);
}

void InfoSettingsWidget::showKeySample(const KVsample* shown)
{
    sample = shown;
    if (!shown || !shown->data || !shown->keyRecord()) {
        form->textEdit->setPlainText(tr("No valid sample!"));
        return;
    }
    form->tabWidget_key->setEnabled(true);
    showKeyInfo();
    const KVmsl_key& key = *shown->keyRecord();
    const bool on = key.loopMode != KV_LOOP_NONE;
    {
        const QSignalBlocker b1(form->pushButton_enableLoop);
        const QSignalBlocker b2(form->radioButton_loopTypeXF);
        const QSignalBlocker b3(form->radioButton_loopTypeBF);
        form->pushButton_enableLoop->setText(on ? tr("Loop ON") : tr("Loop OFF"));
        form->pushButton_enableLoop->setChecked(on);
        if (on && key.loopMode != KV_LOOP_FORWARD)
            form->radioButton_loopTypeBF->setChecked(true);
        else
            form->radioButton_loopTypeXF->setChecked(true);
    }
    setCurveIndex(key.xfadeCurve, false);
    setCurveIndex(key.bfXfadeCurve, true);
    {
        const QSignalBlocker blocker(form->pushButton_autogain);
        form->pushButton_autogain->setChecked(key.autogain != 0);
    }
    form->pushButton_findLoopOut->setEnabled(on);
    form->radioButton_loopTypeXF->setEnabled(on);
    form->radioButton_loopTypeBF->setEnabled(on);
    form->comboBox_XFadeType->setEnabled(on);
    form->comboBox_bfXFadeType->setEnabled(on && key.loopMode == KV_LOOP_FORWARD_BACKWARD);
    form->pushButton_autogain->setEnabled(on && key.loopMode == KV_LOOP_FORWARD);
    {
        const QSignalBlocker blocker(form->pushButton_enableRelease);
        form->pushButton_enableRelease->setChecked(key.releaseEnabled != 0);
        form->pushButton_enableRelease->setText(key.releaseEnabled ? tr("Release ON") : tr("Release OFF"));
    }
    form->checkBox_zeroCrossing->setChecked(key.zeroCrossing != 0);
    form->checkBox_clickPopReduction->setChecked(key.clickPop != 0);
    // With signals: the range slots store what is shown and recompute the zones.
    showKeyRange(key, false);
}

void InfoSettingsWidget::showKeyInfo()
{
    form->textEdit->clear();
    const KVsample* loaded = model->currentSample();
    if (!loaded || !loaded->data || !loaded->keyRecord())
        return;
    const KVmsl_key& key = *loaded->keyRecord();
    const KVwaveformat& format = loaded->format;
    const InfoEdit edit(form->textEdit);
    appendInfoHeader(tr("Key Info"));
    appendInfoLine(tr("Key Name:"), KVutil_fromRecordText(key.name, sizeof key.name));
    appendInfoLine(tr("Key Midi Note:"), QString::number(loaded->key));
    appendInfoLine(tr("Loop:"), key.loopMode != KV_LOOP_NONE ? tr("on") : tr("off"));
    appendInfoLine(tr("Release:"), key.releaseEnabled ? tr("on") : tr("off"));
    appendInfoLine(tr("Channels:"), QString::number(format.nChannels));
    const float seconds = format.nSamplesPerSec ? static_cast<float>(loaded->frames) / format.nSamplesPerSec : 0.0f;
    appendInfoLine(tr("Length:"), tr("%1 s").arg(QString::number(seconds, 'g', 6)));
    appendInfoLine(tr("Bits/Sample:"), QString::number(format.wBitsPerSample));
    appendInfoLine(tr("Rate:"), tr("%1 Hz").arg(format.nSamplesPerSec));
    const float megabytes = static_cast<float>(format.wBitsPerSample / 8) * static_cast<float>(loaded->frames)
                            * static_cast<float>(format.nChannels) / 1048576.0f;
    appendInfoLine(tr("Size:"), tr("%1 MB").arg(QString::number(megabytes, 'g', 6)));
    appendInfoLine(QString(), QString());
    appendInfoHeader(tr("Marker Info"));
    appendInfoLine(tr("Name:"), markerDisplayName);
    appendInfoLine(tr("Samples:"), markerSamples);
    appendInfoLine(tr("Seconds:"), markerSeconds);
    appendInfoLine(tr("Percent:"), markerPercent);
}

// ---------------------------------------------------------------------------
// Markers

void InfoSettingsWidget::onMarkerChanged(const std::string& name, int position, int)
{
    if (QString::fromLatin1(name.c_str()) == markerName)
        onMarkerHovered(name, std::string(), position);
}

void InfoSettingsWidget::onMarkerHovered(const std::string& name, const std::string& displayName, int position)
{
    // The record only while the shown sample is still the loaded one.
    const KVmsl_key* key = sample ? loadedKey() : nullptr;
    if (name.empty() || !key) {
        markerName = markerDisplayName = markerSamples = markerSeconds = markerPercent = QStringLiteral("-");
    } else {
        if (!displayName.empty())
            markerDisplayName = QString::fromLatin1(displayName.c_str());
        markerName = QString::fromLatin1(name.c_str());
        int value = position;
        int reference = sample->frames;
        const QString lower = markerDisplayName.toLower();
        KVmarker marker = KVmarker::Cursor;
        const bool known = KVmarker_fromName(name, &marker);
        if (lower.contains(QLatin1String("bf-x-fade"))) {
            value = key->bfXfadeLength;
            reference = key->Loop_Out - key->Loop_In;
        } else if (lower.contains(QLatin1String("x-fade"))) {
            value = key->xfadeLength;
            reference = key->Loop_Out - key->Loop_In;
        } else if (known && marker == KVmarker::LoopSearchLen) {
            value = key->LoopSearch_Len;
            reference = key->LoopSearch_Out - key->LoopSearch_In;
        }
        const unsigned rate = sample->format.nSamplesPerSec;
        markerSamples = QString::number(value);
        // Without a rate or a reference length there is no quotient to show.
        markerSeconds = rate ? tr("%1 sec").arg(static_cast<float>(value) / rate, 0, 'f', 2) : QStringLiteral("-");
        markerPercent = reference != 0
                            ? tr("%1 %").arg(static_cast<float>(value) / reference * 100.0f, 0, 'f', 2)
                            : QStringLiteral("-");
    }
    // The box holds the key's info only while the key pages are shown.
    if (model->selectionLevel() == 2)
        showKeyInfo();
}

// ---------------------------------------------------------------------------
// MIDI controller rows

bool InfoSettingsWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == form->scrollArea_midiController && event->type() == QEvent::Show)
        initControllerRows();
    return QWidget::eventFilter(watched, event);
}

const QList<MidiControllerWidget*>& InfoSettingsWidget::pairRows()
{
    initControllerRows();
    return controllerPairRows;
}

const QList<MidiControllerWidget*>& InfoSettingsWidget::singleRows()
{
    initControllerRows();
    return controllerSingleRows;
}

void InfoSettingsWidget::showControllerRows(const KVmsl* ms)
{
    if (controllerPairRows.isEmpty())
        return;  // filled when they are built
    for (int n = 0; n < 32; ++n) {
        MidiControllerWidget* row = controllerPairRows[n];
        const KVcontroller& msb = ms->controllers[ModelValues::controllerIndex(n)];
        const KVcontroller& lsb = ms->controllers[ModelValues::controllerIndex(n + 32)];
        row->setMsbActive(msb.active != 0);
        row->setMsbValue(msb.value);
        row->setLsbActive(lsb.active != 0);
        row->setLsbValue(lsb.value);
    }
    for (int n = 64; n < KV_CONTROLLERS; ++n) {
        MidiControllerWidget* row = controllerSingleRows[n - 64];
        const KVcontroller& entry = ms->controllers[ModelValues::controllerIndex(n)];
        row->setMsbActive(entry.active != 0);
        row->setMsbValue(entry.value);
    }
}

// The 89 rows are a large part of the panel: they are built when their page
// is first shown (or asked for), and show the current multi-sample then.
void InfoSettingsWidget::initControllerRows()
{
    if (!controllerPairRows.isEmpty())
        return;
    form->scrollArea_midiController->removeEventFilter(this);
    auto* rows = new QVBoxLayout(form->scrollAreaWidgetContents);
    for (int n = 0; n < 32; ++n) {
        auto* row = new MidiControllerWidget(QString::fromLatin1(MidiControllerWidget::controllerName(n)), n, false,
                                             form->scrollAreaWidgetContents);
        controllerPairRows.append(row);
        connect(row, &MidiControllerWidget::msbChanged, this, &InfoSettingsWidget::onControllerChanged);
        connect(row, &MidiControllerWidget::lsbChanged, this, &InfoSettingsWidget::onControllerChanged);
        rows->addWidget(row);
    }
    for (int n = 64; n < KV_CONTROLLERS; ++n) {
        auto* row = new MidiControllerWidget(QString::fromLatin1(MidiControllerWidget::controllerName(n)), n, true,
                                             form->scrollAreaWidgetContents);
        controllerSingleRows.append(row);
        connect(row, &MidiControllerWidget::msbChanged, this, &InfoSettingsWidget::onControllerChanged);
        rows->addWidget(row);
    }
    rows->addItem(new QSpacerItem(20, 36, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
    if (const KVmsl* ms = model->currentMultisample())
        showControllerRows(ms);
    on_pushButton_showOnlyActive_toggled(form->pushButton_showOnlyActive->isChecked());
}

MidiControllerWidget* InfoSettingsWidget::controllerRow(int controller) const
{
    if (controller < 0 || controller >= KV_CONTROLLERS)
        return nullptr;
    if (controller >= 64)
        return controllerSingleRows.value(controller - 64);
    return controllerPairRows.value(controller % 32);
}

void InfoSettingsWidget::updateControllerRowVisibility(MidiControllerWidget* row)
{
    row->setVisible(!form->pushButton_showOnlyActive->isChecked() || row->isActive());
}

void InfoSettingsWidget::onMidiControllerChanged(int controller, bool active, int value)
{
    MidiControllerWidget* row = controllerRow(controller);
    if (!row)
        return;
    if (controller >= 32 && controller < 64) {
        row->setLsbActive(active);
        row->setLsbValue(value);
    } else {
        row->setMsbActive(active);
        row->setMsbValue(value);
    }
    updateControllerRowVisibility(row);
}
