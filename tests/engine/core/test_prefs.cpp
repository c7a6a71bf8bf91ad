/*
 * Checks how the global g_prefs is written to and read back from Kestrelvane.prefs, a binary file
 * of exactly 5872 bytes with fixed offsets. Most tests open a KVtestDataFolder, put values into
 * g_prefs or raw bytes into the file, then save or load and compare. Loading repairs what it
 * reads: a value out of range falls back to its default, and the change is kept as a text that
 * KVprefs_takeLoadReport hands out once. Since g_prefs and that report outlive each call, tests
 * put the defaults back before a load and take the report after it. The rest covers saves that
 * must fail without harming the earlier file.
 */
#include "kv_filesystem.h"
#include "kv_folders.h"
#include "kv_prefs.h"
#include "kv_test_support.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <limits>

namespace {

// Copies the bytes out with memcpy because an offset in the buffer need not be aligned for T. The
// value is read in the machine's own byte order, and nothing checks the offset, so the caller must
// have verified the size first.
template <typename T>
T at(const QByteArray& bytes, int offset)
{
    T v;
    std::memcpy(&v, bytes.constData() + offset, sizeof v);
    return v;
}

// Reads up to the first zero byte, so whatever lies behind the terminator in a text field goes
// unnoticed by the comparisons.
std::string textAt(const QByteArray& bytes, int offset)
{
    return std::string(bytes.constData() + offset);
}

} // namespace

// Pins the file layout by offset instead of through the struct, so a moved, resized or inserted
// field shows up here even when saving and loading still agree with each other. Changing an offset
// means that existing settings files are read wrongly.
TEST(Prefs, DefaultsAsSavedBytes)
{
    KVtestDataFolder data;
    ASSERT_EQ(KVprefs_save(), 1);
    const QByteArray b = kvReadFile(data.localPath("Kestrelvane.prefs"));
    // An assertion that ends the test, because the reads below go to fixed offsets without a
    // bounds check.
    ASSERT_EQ(b.size(), 5872);

    const std::string datapath = data.path() + "\\Data";
    EXPECT_EQ(textAt(b, 16), datapath);
    EXPECT_EQ(textAt(b, 276), "");
    EXPECT_EQ(at<int16_t>(b, 312), 0);
    EXPECT_EQ(at<int16_t>(b, 314), 1);
    EXPECT_EQ(at<int16_t>(b, 316), 1);
    EXPECT_EQ(at<int16_t>(b, 320), 64);
    EXPECT_EQ(textAt(b, 394), "44.1KHz, Stereo, 16bit");
    EXPECT_EQ(at<double>(b, 432), 2.5);
    EXPECT_EQ(at<double>(b, 448), 1.5);
    EXPECT_EQ(at<uint8_t>(b, 480), 1);
    EXPECT_EQ(at<uint8_t>(b, 481), 1);
    EXPECT_EQ(at<int32_t>(b, 484), 21);
    EXPECT_EQ(at<double>(b, 488), 0.6);
    EXPECT_EQ(at<double>(b, 496), 0.5);
    EXPECT_EQ(at<double>(b, 504), 3.5);
    EXPECT_EQ(at<uint8_t>(b, 513), 1);
    EXPECT_EQ(at<double>(b, 520), 1.0);
    EXPECT_EQ(at<double>(b, 528), 30.0);
    EXPECT_EQ(at<double>(b, 536), 55.0);
    EXPECT_EQ(at<double>(b, 544), 0.2);
    EXPECT_EQ(textAt(b, 552), "Exponential^2");
    EXPECT_EQ(at<double>(b, 568), 0.5);
    EXPECT_EQ(textAt(b, 576), "Exponential^2");
    EXPECT_EQ(at<int16_t>(b, 592), 1);
    EXPECT_EQ(at<int32_t>(b, 708), 1);
    EXPECT_EQ(at<double>(b, 712), 0.7);
    EXPECT_EQ(at<int16_t>(b, 1242), 6);
    EXPECT_EQ(at<int16_t>(b, 1244), 4);
    EXPECT_EQ(at<int16_t>(b, 1768), 1);
    EXPECT_EQ(at<int16_t>(b, 1770), 1);
    EXPECT_EQ(at<int16_t>(b, 5384), 2);
    EXPECT_EQ(at<int16_t>(b, 5386), 25);
    EXPECT_EQ(at<int16_t>(b, 5388), 25);
    EXPECT_EQ(at<int16_t>(b, 5390), 1);
    EXPECT_EQ(at<int32_t>(b, 5392), -1000);
    EXPECT_EQ(at<int32_t>(b, 5396), 20);
    EXPECT_EQ(at<int32_t>(b, 5400), 1000);
    EXPECT_EQ(at<int32_t>(b, 5404), 488);
    // Seven 16-bit values at 5408 to 5420 end at 5422; the double that follows starts at 5424, the
    // next multiple of 8.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(at<int16_t>(b, 5408 + 2 * i), 1);
    EXPECT_EQ(at<double>(b, 5424), 0.9);
    EXPECT_EQ(at<double>(b, 5432), 0.5);
    EXPECT_EQ(at<int32_t>(b, 5440), 1);
    EXPECT_EQ(textAt(b, 5448), "MyInstrument");
    EXPECT_EQ(textAt(b, 5496), datapath);
    // Nine 32-bit values in a row: the last is at 5756 + 4 * 8 = 5788 and ends at 5792, where the
    // next double begins.
    const int32_t r15[] = {0, 15, 0, 0, 1, 0, 2, 1, 6};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(at<int32_t>(b, 5756 + 4 * i), r15[i]);
    EXPECT_EQ(at<double>(b, 5792), 10.0);
    EXPECT_EQ(at<int32_t>(b, 5812), 1);
    EXPECT_EQ(at<int32_t>(b, 5816), 1);
    EXPECT_EQ(at<int16_t>(b, 5824), 1);
    EXPECT_EQ(at<int16_t>(b, 5826), 1);
    // Reserved areas without a default stay zero.
    for (int i = 1772; i < 5384; ++i)
        ASSERT_EQ(b[i], 0) << i;
}

// The size is the test for a usable file: empty, a shorter one, and one byte too few or too many
// are all refused, leaving the defaults in place and a report that names the size found.
TEST(Prefs, OnlyAFileOfTheExactSizeIsLoadedAndAnotherIsReported)
{
    const int sizes[] = {0, 4096, 5871, 5873};
    for (int size : sizes) {
        KVtestDataFolder data;
        ASSERT_TRUE(kvWriteFile(data.localPath("Kestrelvane.prefs"), QByteArray(size, '\x7f')));
        KVprefs_load();
        EXPECT_EQ(g_prefs.MIDIoutAttackVelocity, 64) << size;
        // This text tells a refused file from a loaded one. A velocity made of 0x7f bytes would be
        // reset to 64 by the range check anyway, whereas a loaded text would keep its 0x7f
        // characters.
        EXPECT_STREQ(g_prefs.AudioInFormat, "44.1KHz, Stereo, 16bit") << size;
        const std::string expected = "The settings file \"" + data.path() + "/Kestrelvane.prefs\" is damaged (" +
                                     std::to_string(size) +
                                     " bytes instead of 5872); the default settings are used and replace it "
                                     "when the program quits.";
        EXPECT_EQ(KVprefs_takeLoadReport(), expected);
        EXPECT_EQ(KVprefs_takeLoadReport(), "") << "taken once";
    }
    // No file at all (the first start) and a good one say nothing.
    KVtestDataFolder data;
    // Without a file the load must stay silent, so a first start shows no message about damage.
    KVprefs_load();
    EXPECT_EQ(KVprefs_takeLoadReport(), "");
    ASSERT_EQ(KVprefs_save(), 1);
    KVprefs_load();
    EXPECT_EQ(KVprefs_takeLoadReport(), "");
}

// A file of the right size is accepted even if its contents are nonsense. Texts are then cut at
// the last byte of their field, and numbers and the data path go through their checks.
TEST(Prefs, ExactSizeFileIsTakenWithTextsTerminated)
{
    KVtestDataFolder data;
    QByteArray bytes(5872, 'A'); // texts without any terminator
    const int16_t channel = 500;
    // Two bytes replace two bytes, so the size stays 5872 and the file is not refused before its
    // values are looked at.
    bytes.replace(630, 2, reinterpret_cast<const char*>(&channel), 2);
    ASSERT_TRUE(kvWriteFile(data.localPath("Kestrelvane.prefs"), bytes));
    const KVprefs defaults = g_prefs;
    KVprefs_load();
    EXPECT_EQ(g_prefs.MIDIinChannel, 0); // out of range: the default
    EXPECT_STREQ(g_prefs.datapath, defaults.datapath); // no such folder
    // Each length is the field's size less one for the terminator. For example, xfadetype starts
    // at offset 552 and the next value at 568, which gives 16 bytes and 15 characters.
    EXPECT_EQ(std::strlen(g_prefs.AudioInFormat), 35u);
    EXPECT_EQ(std::strlen(g_prefs.recordsettings.xfadetype), 15u);
    EXPECT_EQ(std::strlen(g_prefs.SampleEditor), 515u);
    EXPECT_EQ(std::strlen(g_prefs.reservedDatapath), 259u);
}

// Spoils 22 settings, saves them, and expects each one back at its default with one line in the
// report. Saving writes the values as they are; the checks happen on loading.
TEST(Prefs, ValuesOutOfRangeAreResetToDefaultsAndListedOnce)
{
    KVtestDataFolder data;
    // The folder has to exist, since a data path is kept on loading only if its folder is there.
    ASSERT_TRUE(KVutil_makeDirectories((data.path() + "\\Samples").c_str()));
    // A copy taken before the edits, whereas r below refers into g_prefs itself and so shows the
    // reloaded values after the load.
    const KVprefs defaults = g_prefs;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    KVrecordsettings& r = g_prefs.recordsettings;
    // No finite number, or finite but out of range: the default, never a
    // clamped value (a note length of 0 s records nothing).
    r.recpause = nan;
    r.loopstart = infinity;
    r.notelength1 = -infinity;
    r.notelength2 = -0.5;
    r.thresPrecisionIn = nan;
    g_prefs.noteInSensitivity = nan;
    g_prefs.oscillatorVolume = infinity;
    r.loopoutsearchstart = 1e10;
    r.xfadelength = -3.0;
    r.releaselength1 = 1e6;
    r.latency = -2000000000;
    r.autoloop = 200;
    r.clickpopred = 7;
    g_prefs.noteOutSensitivity = 4.0;
    g_prefs.MIDIoutChannel = 16;
    g_prefs.MIDIoutProgram = 128;
    g_prefs.MIDIoutAttackVelocity = 128;
    g_prefs.MIDIoutReleaseVelocity = -5;
    g_prefs.MIDIoutAfterTouch = 1000;
    g_prefs.MIDIinChannel = -1;
    g_prefs.showPrjWizardAtStartup = 12345;
    g_prefs.ClickPopRedFade_in = 500;
    // In range: kept exactly as stored.
    r.loopsearchlength = 7.25;
    g_prefs.MIDIoutChannel = 16;
    g_prefs.MIDIinChannel = -1;
    g_prefs.stepSelectInterval = 11;
    std::strcpy(g_prefs.datapath, (data.path() + "\\Samples").c_str());
    ASSERT_EQ(KVprefs_save(), 1);
    // Puts the settings back first, so that 7.25, 11 and the Samples path found after the load can
    // only have come from the file.
    KVprefs_reset();
    KVprefs_setDefaults();
    KVprefs_load();

    EXPECT_EQ(r.recpause, defaults.recordsettings.recpause);
    EXPECT_EQ(r.loopstart, defaults.recordsettings.loopstart);
    EXPECT_EQ(r.notelength1, defaults.recordsettings.notelength1);
    EXPECT_EQ(r.notelength2, defaults.recordsettings.notelength2);
    EXPECT_EQ(r.thresPrecisionIn, defaults.recordsettings.thresPrecisionIn);
    EXPECT_EQ(g_prefs.noteInSensitivity, defaults.noteInSensitivity);
    EXPECT_EQ(g_prefs.oscillatorVolume, defaults.oscillatorVolume);
    EXPECT_EQ(r.loopoutsearchstart, defaults.recordsettings.loopoutsearchstart);
    EXPECT_EQ(r.xfadelength, defaults.recordsettings.xfadelength);
    EXPECT_EQ(r.releaselength1, defaults.recordsettings.releaselength1);
    EXPECT_EQ(r.latency, defaults.recordsettings.latency);
    EXPECT_EQ(r.autoloop, defaults.recordsettings.autoloop);
    EXPECT_EQ(r.clickpopred, defaults.recordsettings.clickpopred);
    EXPECT_EQ(g_prefs.noteOutSensitivity, defaults.noteOutSensitivity);
    EXPECT_EQ(g_prefs.MIDIoutChannel, defaults.MIDIoutChannel);
    EXPECT_EQ(g_prefs.MIDIoutProgram, defaults.MIDIoutProgram);
    EXPECT_EQ(g_prefs.MIDIoutAttackVelocity, defaults.MIDIoutAttackVelocity);
    EXPECT_EQ(g_prefs.MIDIoutReleaseVelocity, defaults.MIDIoutReleaseVelocity);
    EXPECT_EQ(g_prefs.MIDIoutAfterTouch, defaults.MIDIoutAfterTouch);
    EXPECT_EQ(g_prefs.MIDIinChannel, defaults.MIDIinChannel);
    EXPECT_EQ(g_prefs.showPrjWizardAtStartup, defaults.showPrjWizardAtStartup);
    EXPECT_EQ(g_prefs.ClickPopRedFade_in, defaults.ClickPopRedFade_in);
    EXPECT_EQ(r.loopsearchlength, 7.25);
    EXPECT_EQ(g_prefs.stepSelectInterval, 11);
    EXPECT_EQ(std::string(g_prefs.datapath), data.path() + "\\Samples");
    // The whole text is compared, so the wording, the order of the lines and a single mention of
    // each setting are all fixed. The order is the report's own, not that of the assignments
    // above.
    EXPECT_EQ(KVprefs_takeLoadReport(),
              "The settings file \"" + data.path() +
                  "/Kestrelvane.prefs\" held values that cannot be right; these settings were reset to their "
                  "defaults:\n\nMIDI Out Channel\nProgram\nAttack Velocity\nRelease Velocity\nAfter Touch\n"
                  "MIDI In Channel\nNote Length (First)\nNote Length (Last)\nRelease Length (First)\n"
                  "Click/Pop Reduction\nLatency\nThreshold Precision In\nRecord Pause\nAuto Loop\nLoop In\n"
                  "Loop Search In\nX-Fade Length\nOscillator Volume\nShow Project Wizard at Startup\n"
                  "Click/Pop Length at Beginning\nNote In Sensitivity\nNote Out Sensitivity");

    // A data path that is gone gives way to the default folder.
    ASSERT_EQ(KVprefs_save(), 1);
    ASSERT_TRUE(QDir(QString::fromStdString(data.localPath("Samples"))).removeRecursively());
    KVprefs_reset();
    KVprefs_setDefaults();
    KVprefs_load();
    EXPECT_STREQ(g_prefs.datapath, defaults.datapath);
    // The second save wrote values that were already repaired, so the missing folder is the only
    // line left.
    EXPECT_EQ(KVprefs_takeLoadReport(),
              "The settings file \"" + data.path() +
                  "/Kestrelvane.prefs\" held values that cannot be right; these settings were reset to their "
                  "defaults:\n\nData Path (the folder does not exist)");
}

// Fifty files of noise from a fixed seed, so that a failing trial can be repeated with the same C
// library.
TEST(Prefs, FileOfRandomBytesNeverGivesAValueOutOfRange)
{
    KVtestDataFolder data;
    const KVprefs defaults = g_prefs;
    std::srand(43);
    for (int trial = 0; trial < 50; ++trial) {
        QByteArray bytes(5872, '\0');
        for (char& c : bytes)
            c = static_cast<char>(std::rand());
        ASSERT_TRUE(kvWriteFile(data.localPath("Kestrelvane.prefs"), bytes));
        // Starts every trial from the defaults, so a value left by the trial before cannot be
        // mistaken for one from this file.
        g_prefs = defaults;
        KVprefs_load();
        const KVrecordsettings& r = g_prefs.recordsettings;
        EXPECT_STREQ(g_prefs.datapath, defaults.datapath);
        // Written as two comparisons that must both hold, which a NaN fails as well, since it
        // compares false with everything.
        EXPECT_TRUE(r.notelength1 >= 0 && r.notelength1 <= 3600) << r.notelength1;
        EXPECT_TRUE(r.latency >= 0 && r.latency <= 1000) << r.latency;
        EXPECT_TRUE(g_prefs.MIDIoutChannel >= 0 && g_prefs.MIDIoutChannel <= 15);
        EXPECT_TRUE(g_prefs.noteInSensitivity >= 0 && g_prefs.noteInSensitivity <= 1);
        EXPECT_TRUE(g_prefs.showPrjWizardAtStartup == 0 || g_prefs.showPrjWizardAtStartup == 1);
        const std::string report = KVprefs_takeLoadReport();
        EXPECT_NE(report.find("Data Path (the folder does not exist)"), std::string::npos) << report;
    }
}

TEST(Prefs, SaveFailureGivesTheSystemsReason)
{
    KVtestDataFolder data;
    ASSERT_EQ(KVprefs_save(), 1);
    // The folder stays writable; only the file's own mode stands against the save.
    ASSERT_EQ(::chmod(data.localPath("Kestrelvane.prefs").c_str(), 0444), 0);
    std::string reason;
    EXPECT_EQ(KVprefs_save(&reason), 0);
    EXPECT_EQ(reason, std::strerror(EACCES));
}

// In-range values survive a save and a load, with the defaults set in between to wipe them from
// memory.
TEST(Prefs, SaveAndLoadRoundTrip)
{
    KVtestDataFolder data;
    g_prefs.stepSelectInterval = 11;
    std::strcpy(g_prefs.MIDIinDevice, "Keys");
    ASSERT_EQ(KVprefs_save(), 1);
    KVprefs_reset();
    KVprefs_setDefaults();
    KVprefs_load();
    EXPECT_EQ(g_prefs.stepSelectInterval, 11);
    EXPECT_STREQ(g_prefs.MIDIinDevice, "Keys");
}

TEST(Prefs, LongDataFolderIsCutNotOverrun)
{
    KVtestDataFolder data;
    const std::string longFolder(300, 'x');
    KVinit_setFolders("app", longFolder.c_str());
    KVprefs_setDefaults();
    // With the terminator this makes 260 bytes, the distance from the data path at offset 16 to
    // the next text at 276.
    EXPECT_EQ(std::strlen(g_prefs.datapath), 259u);
    EXPECT_EQ(std::strlen(g_dataFolder), 259u);
}

// A write that fails part-way (here: the file-size limit, as a full disk
// behaves) must leave the previous settings file as it was.
TEST(Prefs, FailedSaveKeepsPreviousFile)
{
    KVtestDataFolder data;
    g_prefs.stepSelectInterval = 9;
    ASSERT_EQ(KVprefs_save(), 1);
    const QByteArray before = kvReadFile(data.localPath("Kestrelvane.prefs"));

    g_prefs.stepSelectInterval = 10;
    // Neither result of a save, so a call that never ran cannot pass for a failed one.
    int result = -1;
    // The limit of 1000 bytes lies below the 5872 needed, so the write starts but cannot finish.
    ASSERT_TRUE(kvWithFileSizeLimit(1000, [&] { result = KVprefs_save(); }));

    EXPECT_EQ(result, 0);
    EXPECT_EQ(kvReadFile(data.localPath("Kestrelvane.prefs")), before);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(QString::fromStdString(data.path())).entryList(QDir::Files | QDir::Hidden),
              QStringList{"Kestrelvane.prefs"});
}

// Saving does not create the data folder; its absence is reported as a failure.
TEST(Prefs, SaveIntoMissingFolderFails)
{
    KVtestDataFolder data;
    KVinit_setFolders("app", (data.path() + "\\missing").c_str());
    EXPECT_EQ(KVprefs_save(), 0);
}
