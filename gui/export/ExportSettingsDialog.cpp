/*
 * Translates between the export settings word and the dialog's buttons and boxes. choices() pairs
 * each radio button with its bit, and enabling, checking and reading all walk that list, so they
 * cannot disagree about a bit. Every radio button starts disabled; setAllowedOptions() must run
 * before the user can pick one, while setMode() adapts captions and visibility to a device.
 * settings() reads check states alone, so what a mode hides still counts in the word.
 */
#include "ExportSettingsDialog.h"
#include "ui_ExportSettingsDialog.h"

namespace {

// A choice belongs to the group whose mask contains its bit; setSettings() and settings() both
// sort the choices this way.
const ExportSettings kGroups[] = {KV_EXPORT_RATE_MASK, KV_EXPORT_DEPTH_MASK, KV_EXPORT_CHANNELS_MASK};

// The caption of the loop box where a device has only one loop choice for all samples.
const char* const kLoopAllCaption = "Loop all Samples (use Loop points if available)";

} // namespace

ExportSettingsDialog::ExportSettingsDialog(QWidget* parent) : QDialog(parent), ui(new Ui::ExportSettingsDialog)
{
    ui->setupUi(this);
    // Disabled first, because setAllowedOptions() can only enable.
    for (const Choice& c : choices())
        c.button->setEnabled(false);
    // Both stay hidden unless setMode() shows them, so a format with mode 0 offers no loop box.
    ui->groupBox_info->hide();
    ui->checkBox_onlyUseLoops->hide();
}

ExportSettingsDialog::~ExportSettingsDialog() = default;

// Built anew on each call; the buttons belong to the form. A button missing here would be neither
// disabled at the start nor enabled, checked or read later.
std::vector<ExportSettingsDialog::Choice> ExportSettingsDialog::choices() const
{
    // In the order of the groups, so the first checked button of a group wins.
    return {
        {ui->radioButton_freq_sameAsKey, KV_EXPORT_RATE_SAME},
        {ui->radioButton_freq_11, KV_EXPORT_RATE_11025},
        {ui->radioButton_freq_22, KV_EXPORT_RATE_22050},
        {ui->radioButton_freq_44, KV_EXPORT_RATE_44100},
        {ui->radioButton_freq_48, KV_EXPORT_RATE_48000},
        {ui->radioButton_freq_96, KV_EXPORT_RATE_96000},
        {ui->radioButton_freq_192, KV_EXPORT_RATE_192000},
        {ui->radioButton_depth_sameAsKey, KV_EXPORT_DEPTH_SAME},
        {ui->radioButton_depth_8, KV_EXPORT_DEPTH_8},
        {ui->radioButton_depth_16, KV_EXPORT_DEPTH_16},
        {ui->radioButton_depth_24, KV_EXPORT_DEPTH_24},
        {ui->radioButton_chan_sameAsKey, KV_EXPORT_CHANNELS_SAME},
        {ui->radioButton_chan_stereo, KV_EXPORT_CHANNELS_STEREO},
        {ui->radioButton_chan_monoMix, KV_EXPORT_CHANNELS_MONO_MIX},
        {ui->radioButton_chan_monoL, KV_EXPORT_CHANNELS_MONO_LEFT},
        {ui->radioButton_chan_monoR, KV_EXPORT_CHANNELS_MONO_RIGHT},
    };
}

void ExportSettingsDialog::showInfo(const QString& text)
{
    ui->plainTextEdit_info->setPlainText(text);
    ui->groupBox_info->show();
}

// Devices with one loop choice for all samples: levels are not adjusted by
// default, and the loop box says what it does there.
void ExportSettingsDialog::oneLoopChoice(bool hideLevelBox)
{
    // Cleared even when the box is hidden next: settings() reads hidden boxes too, and a checked
    // one would add KV_EXPORT_LEVELS_ON where the user cannot see it.
    ui->checkBox_adjustSamplesLevels->setChecked(false);
    if (hideLevelBox)
        ui->checkBox_adjustSamplesLevels->hide();
    // Only the caption changes; the box still stands for KV_EXPORT_ONLY_LOOPS.
    ui->checkBox_onlyUseLoops->setText(QString::fromLatin1(kLoopAllCaption));
    ui->checkBox_onlyUseLoops->show();
}

// The device texts are set as they stand, not translated: they name the
// device's own terms.
void ExportSettingsDialog::setMode(int mode)
{
    // Nothing set for an earlier mode is undone, neither captions nor hidden controls, so one
    // dialog should get one mode.
    mode_ = mode;
    switch (mode) {
    case MicroSampler:
        // The sampler's rates; the buttons keep their bits, which its writer
        // reads as 6, 12 and 24 kHz.
        ui->radioButton_freq_11->setText(QStringLiteral("6.000 KHz"));
        // A user who picks "12.000 KHz" thus gets KV_EXPORT_RATE_22050 in the word.
        ui->radioButton_freq_22->setText(QStringLiteral("12.000 KHz"));
        ui->radioButton_freq_44->setText(QStringLiteral("24.000 KHz"));
        // These two rates are also missing from kMicroSampler. The 48 kHz button keeps its own
        // caption and stays available.
        ui->radioButton_freq_96->hide();
        ui->radioButton_freq_192->hide();
        ui->checkBox_onlyUseLoops->show();
        // Hiding leaves the check state as the form set it, and settings() still reports it.
        ui->checkBox_highQualityResampling->hide();
        ui->checkBox_adjustSamplesLevels->hide();
        ui->checkBox_removeAudio->hide();
        showInfo(QStringLiteral("Note that only the keys between c2 (midi note 48) and h4/b4 (midi note 83) will be "
                                "considered for export.\n"
                                "Furthermore microSAMPLER can only handle one velocity layer. So only the first "
                                "layer in the multisample list will be exported."));
        break;
    case VolcaSample:
        // The word still carries the rate and depth checked in the hidden groups. Of the channel
        // choices only the three mono ones stay visible, the same that kVolca allows.
        ui->groupBox_depth->hide();
        ui->groupBox_freq->hide();
        ui->radioButton_chan_sameAsKey->hide();
        ui->radioButton_chan_stereo->hide();
        ui->checkBox_onlyUseLoops->show();
        ui->checkBox_adjustSamplesLevels->hide();
        ui->checkBox_highQualityResampling->hide();
        ui->checkBox_removeAudio->show();
        break;
    case Deluge:
        oneLoopChoice(true);
        showInfo(QStringLiteral("Please browse to the root directory of your deluge SD-Card "
                                "or copy the files in the generated folders \"SYNTHS\" and \"SAMPLES\" manually to "
                                "your deluge."
                                "\nOnly the selected multisample layer will be exported and there is only one loop "
                                "option for all samples."));
        break;
    case Quantum:
        oneLoopChoice(true);
        showInfo(QStringLiteral("Please browse and select the root directory of your Quantum SD card / USB drive."
                                "\nIn there should be a directory called 'samples'. If not, one will be created "
                                "during export. "
                                "Do NOT select the 'samples' folder.\nThere is only one loop option for all "
                                "samples."));
        break;
    case ProphetX:
        // Here the level box stays visible, unchecked at first and with a caption of its own.
        oneLoopChoice(false);
        ui->checkBox_adjustSamplesLevels->setText(
            QStringLiteral("Adjust Samples' Levels according\nto Velocity Mapping"));
        showInfo(QStringLiteral("Please browse to the root folder of your portable USB storage device for the "
                                "Prophet-X."
                                " Do not select the px folder but its root directory."
                                " You can export several projects and load them at once into the Prophet-X."));
        break;
    default:
        break;
    }
}

// Repeated calls add up. With kVolca, every button is enabled except "same as key" and stereo in
// the channel group.
void ExportSettingsDialog::setAllowedOptions(ExportSettings mask)
{
    for (const Choice& c : choices())
        if (mask & c.bit)
            c.button->setEnabled(true);
}

// For a word of KV_EXPORT_RATE_48000 | KV_EXPORT_DEPTH_16, the rate part equals only the 48 kHz
// button's bit and the depth part only the 16 bit button's; the channel part is 0, matches no
// button and leaves that group as it was. A disabled button is checked as well, so the word should
// stay within the allowed mask.
void ExportSettingsDialog::setSettings(ExportSettings word)
{
    for (ExportSettings group : kGroups)
        for (const Choice& c : choices())
            if ((c.bit & group) && c.bit == (word & group))
                c.button->setChecked(true);
    ui->checkBox_onlyUseLoops->setChecked((word & KV_EXPORT_ONLY_LOOPS) != 0);
}

// A group with no checked button adds nothing, so its part of the word is then 0.
ExportSettings ExportSettingsDialog::settings() const
{
    ExportSettings word = 0;
    for (ExportSettings group : kGroups)
        for (const Choice& c : choices())
            if ((c.bit & group) && c.button->isChecked()) {
                word |= c.bit;
                // Ends only the inner loop, so a group gives at most one bit and the next group
                // follows.
                break;
            }
    // These three boxes add a constant for either state, while the loop box adds its bit only when
    // checked, which is what setSettings() tests.
    word |= ui->checkBox_highQualityResampling->isChecked() ? KV_EXPORT_HQ_ON : KV_EXPORT_HQ_OFF;
    word |= ui->checkBox_adjustSamplesLevels->isChecked() ? KV_EXPORT_LEVELS_ON : KV_EXPORT_LEVELS_OFF;
    word |= ui->checkBox_removeAudio->isChecked() ? KV_EXPORT_TRIM_ON : KV_EXPORT_TRIM_OFF;
    if (ui->checkBox_onlyUseLoops->isChecked())
        word |= KV_EXPORT_ONLY_LOOPS;
    return word;
}
