// The export settings dialog: the word it shows and gives back, the buttons a
// format allows, and the texts and controls of each device mode.
#include "ExportSettingsDialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLayout>
#include <QPlainTextEdit>
#include <QRadioButton>

namespace {

// Checks how the export settings dialog turns a 32-bit settings word into checked buttons and
// back, which buttons a format's allowed options enable, and what each device mode shows or
// relabels. The low three bytes stand for rate, depth and channels, one bit per radio button, and
// the top byte holds the bits of the check boxes. setSettings, setAllowedOptions and setMode act
// on what earlier calls left behind, so the steps within a test depend on their order. The dialogs
// are never shown; hence isHidden, as isVisible would be false throughout.
const ExportSettings kFreshWord = 0xA6010101u; // same as key, all four boxes on

QRadioButton* radio(ExportSettingsDialog& d, const char* name)
{
    return d.findChild<QRadioButton*>(QString::fromLatin1(name));
}
QCheckBox* box(ExportSettingsDialog& d, const char* name)
{
    return d.findChild<QCheckBox*>(QString::fromLatin1(name));
}
QGroupBox* group(ExportSettingsDialog& d, const char* name)
{
    return d.findChild<QGroupBox*>(QString::fromLatin1(name));
}
QString info(ExportSettingsDialog& d)
{
    return d.findChild<QPlainTextEdit*>("plainTextEdit_info")->toPlainText();
}

// Rate, depth and channel buttons, in the order in which enabledRadios lists them; the expected
// lists below rely on that order.
const char* const kRadios[] = {
    "radioButton_freq_sameAsKey", "radioButton_freq_11", "radioButton_freq_22", "radioButton_freq_44",
    "radioButton_freq_48", "radioButton_freq_96", "radioButton_freq_192", "radioButton_depth_sameAsKey",
    "radioButton_depth_8", "radioButton_depth_16", "radioButton_depth_24", "radioButton_chan_sameAsKey",
    "radioButton_chan_stereo", "radioButton_chan_monoMix", "radioButton_chan_monoL", "radioButton_chan_monoR",
};

QStringList enabledRadios(ExportSettingsDialog& d)
{
    QStringList names;
    // mid(12) cuts the 12 characters of radioButton_, so radioButton_freq_22 is listed as freq_22.
    for (const char* name : kRadios)
        if (radio(d, name)->isEnabled())
            names << QString::fromLatin1(name).mid(12);
    return names;
}

} // namespace

TEST(ExportSettingsDialog, AFreshDialogKeepsTheKeySamplesFormatWithEveryOptionOn)
{
    ExportSettingsDialog d;
    EXPECT_EQ(d.windowTitle(), "Export Settings");
    EXPECT_EQ(d.mode(), 0);
    // 0xA6010101 has 01 in each of the low three bytes, the same-as-key button of each group, and
    // 0xA6 sets bits 31, 29, 26 and 25 for the four boxes. Bit 26 belongs to the loop box.
    EXPECT_EQ(d.settings(), kFreshWord) << "the hidden loop box counts";
    EXPECT_TRUE(enabledRadios(d).isEmpty());
    EXPECT_TRUE(group(d, "groupBox_info")->isHidden());
    EXPECT_TRUE(box(d, "checkBox_onlyUseLoops")->isHidden());
    EXPECT_EQ(d.layout()->sizeConstraint(), QLayout::SetFixedSize);
}

TEST(ExportSettingsDialog, SettingsCheckExactBytesAndAllowedOptionsOnlyEnable)
{
    ExportSettingsDialog d;
    // A byte of several bits (0x0A) leaves its group alone.
    d.setSettings(0x0A | KV_EXPORT_DEPTH_24 | KV_EXPORT_CHANNELS_MONO_RIGHT);
    // 0x0A is bits 1 and 3 together, which equals no single button's value, so the button of the
    // fresh dialog stays checked.
    EXPECT_TRUE(radio(d, "radioButton_freq_sameAsKey")->isChecked());
    EXPECT_TRUE(radio(d, "radioButton_depth_24")->isChecked());
    EXPECT_TRUE(radio(d, "radioButton_chan_monoR")->isChecked());
    EXPECT_FALSE(box(d, "checkBox_onlyUseLoops")->isChecked()) << "bit 26 clear";
    d.setSettings(KV_EXPORT_RATE_22050 | KV_EXPORT_ONLY_LOOPS);
    EXPECT_TRUE(radio(d, "radioButton_freq_22")->isChecked());
    EXPECT_TRUE(radio(d, "radioButton_depth_24")->isChecked()) << "a depth byte of 0 changes nothing";
    EXPECT_TRUE(box(d, "checkBox_onlyUseLoops")->isChecked());

    // Unchecked boxes give their off bits; the first checked button per group.
    box(d, "checkBox_highQualityResampling")->setChecked(false);
    box(d, "checkBox_adjustSamplesLevels")->setChecked(false);
    box(d, "checkBox_removeAudio")->setChecked(false);
    // The rate comes from the second setSettings call, depth and channels still from the first.
    // Each unchecked box gives an explicit off bit rather than just a missing on bit.
    EXPECT_EQ(d.settings(), KV_EXPORT_RATE_22050 | KV_EXPORT_DEPTH_24 | KV_EXPORT_CHANNELS_MONO_RIGHT |
                                KV_EXPORT_HQ_OFF | KV_EXPORT_LEVELS_OFF | KV_EXPORT_TRIM_OFF | KV_EXPORT_ONLY_LOOPS);
    // setSettings never switches them back on.
    d.setSettings(kFreshWord);
    // The word has the on bits of the boxes, yet the box keeps what was set by hand.
    EXPECT_FALSE(box(d, "checkBox_removeAudio")->isChecked());

    // Rate byte 0xFC has bits 2 to 7, so 22 kHz and up; depth byte 0xF4 has bit 2 but not 0, 1 or
    // 3, so 16 bit alone; channel byte 0xFF allows the whole group.
    d.setAllowedOptions(0xFFFFF4FCu);
    EXPECT_EQ(enabledRadios(d), QStringList({"freq_22", "freq_44", "freq_48", "freq_96", "freq_192", "depth_16",
                                             "chan_sameAsKey", "chan_stereo", "chan_monoMix", "chan_monoL",
                                             "chan_monoR"}));
    d.setAllowedOptions(0);
    EXPECT_EQ(enabledRadios(d).size(), 11) << "nothing is disabled again";
    // The 11 enabled so far plus the two lowest rate buttons and depth same-as-key, 8 and 24 make
    // 16.
    d.setAllowedOptions(0xFFFFFFFFu);
    EXPECT_EQ(enabledRadios(d).size(), 16);
}

TEST(ExportSettingsDialog, DeviceModes)
{
    {
        ExportSettingsDialog d;
        d.setMode(ExportSettingsDialog::MicroSampler);
        EXPECT_EQ(radio(d, "radioButton_freq_11")->text(), "6.000 KHz");
        EXPECT_EQ(radio(d, "radioButton_freq_22")->text(), "12.000 KHz");
        EXPECT_EQ(radio(d, "radioButton_freq_44")->text(), "24.000 KHz");
        EXPECT_TRUE(radio(d, "radioButton_freq_96")->isHidden());
        EXPECT_TRUE(radio(d, "radioButton_freq_192")->isHidden());
        EXPECT_FALSE(box(d, "checkBox_onlyUseLoops")->isHidden());
        for (const char* hidden : {"checkBox_highQualityResampling", "checkBox_adjustSamplesLevels", "checkBox_removeAudio"})
            EXPECT_TRUE(box(d, hidden)->isHidden()) << hidden;
        EXPECT_TRUE(info(d).startsWith("Note that only the keys between c2 (midi note 48) and h4/b4 (midi note 83) "
                                       "will be considered for export.\nFurthermore microSAMPLER"));
        EXPECT_FALSE(group(d, "groupBox_info")->isHidden());
        // The relabelled buttons keep their bits; the hidden boxes give their on bits.
        d.setSettings(KV_EXPORT_RATE_44100);
        EXPECT_EQ(d.settings() & 0xFFu, KV_EXPORT_RATE_44100);
        EXPECT_EQ(d.settings() & 0xF0000000u, KV_EXPORT_LEVELS_ON | KV_EXPORT_TRIM_ON);
        EXPECT_NE(d.settings() & KV_EXPORT_HQ_ON, 0u);
    }
    {
        ExportSettingsDialog d;
        // The word is set before the mode, to show that hiding the rate and depth groups does not
        // reset their buttons.
        d.setSettings(KV_EXPORT_RATE_96000 | KV_EXPORT_DEPTH_8 | KV_EXPORT_CHANNELS_MONO_LEFT);
        d.setMode(ExportSettingsDialog::VolcaSample);
        EXPECT_TRUE(group(d, "groupBox_freq")->isHidden());
        EXPECT_TRUE(group(d, "groupBox_depth")->isHidden());
        EXPECT_TRUE(radio(d, "radioButton_chan_sameAsKey")->isHidden());
        EXPECT_TRUE(radio(d, "radioButton_chan_stereo")->isHidden());
        EXPECT_FALSE(box(d, "checkBox_removeAudio")->isHidden());
        EXPECT_FALSE(box(d, "checkBox_onlyUseLoops")->isHidden());
        EXPECT_TRUE(group(d, "groupBox_info")->isHidden());
        EXPECT_EQ(d.settings() & 0xFFFFFFu,
                  KV_EXPORT_RATE_96000 | KV_EXPORT_DEPTH_8 | KV_EXPORT_CHANNELS_MONO_LEFT) << "hidden groups count";
    }
    struct Device {
        int mode;
        const char* infoStart;
        bool levelBoxShown;
    };
    // These modes share the loop text and start with the level box off; they differ in the info
    // text and in whether that box can be seen.
    for (const Device& device : {Device{ExportSettingsDialog::Deluge, "Please browse to the root directory of your deluge SD-Card or copy", false},
                                 Device{ExportSettingsDialog::Quantum, "Please browse and select the root directory of your Quantum", false},
                                 Device{ExportSettingsDialog::ProphetX, "Please browse to the root folder of your portable USB", true}}) {
        ExportSettingsDialog d;
        d.setMode(device.mode);
        EXPECT_EQ(box(d, "checkBox_onlyUseLoops")->text(), "Loop all Samples (use Loop points if available)");
        EXPECT_FALSE(box(d, "checkBox_onlyUseLoops")->isHidden());
        EXPECT_FALSE(box(d, "checkBox_adjustSamplesLevels")->isChecked());
        EXPECT_EQ(!box(d, "checkBox_adjustSamplesLevels")->isHidden(), device.levelBoxShown) << device.mode;
        EXPECT_TRUE(info(d).startsWith(device.infoStart)) << info(d).toStdString();
        // Masking both level bits demands the off bit without the on bit, also where the box is
        // hidden.
        EXPECT_EQ(d.settings() & (KV_EXPORT_LEVELS_ON | KV_EXPORT_LEVELS_OFF), KV_EXPORT_LEVELS_OFF);
    }
    ExportSettingsDialog prophet;
    prophet.setMode(ExportSettingsDialog::ProphetX);
    EXPECT_EQ(box(prophet, "checkBox_adjustSamplesLevels")->text(), "Adjust Samples' Levels according\nto Velocity Mapping");
    ExportSettingsDialog other;
    // 9 is stored as the mode but leaves the word as in a fresh dialog and the info box hidden.
    other.setMode(9);
    EXPECT_EQ(other.mode(), 9);
    EXPECT_EQ(other.settings(), kFreshWord);
    EXPECT_TRUE(group(other, "groupBox_info")->isHidden());
}
