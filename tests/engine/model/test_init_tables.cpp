// Start-up data without devices: the device tables built from given lists,
// the start-up log's writing and the version text.
#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_test_support.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The device tables are globals, so they are emptied before and after each test to keep entries
// from leaking into the next one.
class InitTables : public ::testing::Test {
protected:
    void SetUp() override
    {
        KVinit_clearDeviceTables();
        KVinit_createLog();
    }
    void TearDown() override { KVinit_clearDeviceTables(); }

    // Reads the file again on each call, so it shows what has been appended up to that moment.
    static std::string log() { return kvReadFile(g_initLogPath).toStdString(); }

    // As a member it exists before SetUp creates the log and lasts until after TearDown.
    KVtestDataFolder data;
};

// Copies each row up to its NUL, so a name cut to its slot must still be terminated.
std::vector<std::string> names(char (*table)[KV_MIDI_PORT_NAME_SIZE], int count)
{
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i)
        result.push_back(table[i]);
    return result;
}

using Channels = std::vector<std::string>;

} // namespace

TEST_F(InitTables, NoDevicesLeavesOnlySentinels)
{
    char message[KV_MSG_SIZE] = "";
    ASSERT_EQ(KVinit_fillMidiDeviceTables({}, {}, message), 1);
    ASSERT_EQ(KVinit_fillAudioDeviceTables({}, {}, message), 1);

    EXPECT_EQ(names(g_midiInNames, g_midiInCount), (Channels{"-No MIDI In-"}));
    EXPECT_EQ(names(g_midiOutNames, g_midiOutCount), (Channels{"-Vst Plugin-", "-No MIDI Out-"}));
    // Stops the test on a wrong count, because entries 0 and 1 are read next.
    ASSERT_EQ(g_audioInCount, 2);
    EXPECT_STREQ(g_audioInDevices[0].name, "-Vst Plugin-");
    EXPECT_EQ(g_audioInDevices[0].channelNames, Channels{"Default"});
    EXPECT_STREQ(g_audioInDevices[1].name, "-No Audio In-");
    EXPECT_EQ(g_audioInDevices[1].channelNames, Channels{"Default"});
    // The only output record is then also the current audio-out device.
    ASSERT_EQ(g_audioOutCount, 1);
    EXPECT_STREQ(g_audioOutDevices[0].name, "-No Audio Out-");

    // The output figure counts the plug-in entry.
    EXPECT_EQ(log(), "(first line)\r\n\r\n"
                     "\r\n\t-found 0 MIDI In Device(s)\r\n\t-found 1 MIDI Out Device(s)");
    // Success leaves the message buffer empty.
    EXPECT_STREQ(message, "");
}

TEST_F(InitTables, DevicesInOrderThenSentinelsWithNamesCutToTheirSlots)
{
    const std::string midi40 = "Midi Through:Midi Through Port-0 14:0 xx";
    // 30 characters, then a two-byte character that does not fit whole.
    const std::string midiUtf8 = std::string(30, 'a') + "\xC3\xA9";
    // Both audio names are longer than their slots, and the two slots differ: 67 characters remain
    // of an input name, 63 of an output name.
    const std::string audioIn80(80, 'i');
    const std::string audioOut70(70, 'o');
    char message[KV_MSG_SIZE] = "";
    ASSERT_EQ(KVinit_fillMidiDeviceTables({"Keys", midi40, midiUtf8}, {"Synth"}, message), 1);
    ASSERT_EQ(KVinit_fillAudioDeviceTables({{"Card", {"In 1", "In 2"}}, {audioIn80, {}}},
                                           {"Card", audioOut70}, message),
              1);

    // The 40-character name keeps 31. The last name is 32 bytes long, and a cut at 31 would split
    // its final character, so that character goes entirely and 30 remain.
    EXPECT_EQ(names(g_midiInNames, g_midiInCount),
              (Channels{"Keys", midi40.substr(0, 31), std::string(30, 'a'), "-No MIDI In-"}));
    // The plug-in entry follows the real ports and precedes the "none" entry.
    EXPECT_EQ(names(g_midiOutNames, g_midiOutCount), (Channels{"Synth", "-Vst Plugin-", "-No MIDI Out-"}));

    ASSERT_EQ(g_audioInCount, 4);
    EXPECT_STREQ(g_audioInDevices[0].name, "Card");
    // "Default" is added behind the device's own channels, and stands alone for a device that
    // lists none.
    EXPECT_EQ(g_audioInDevices[0].channelNames, (Channels{"In 1", "In 2", "Default"}));
    EXPECT_EQ(std::string(g_audioInDevices[1].name), audioIn80.substr(0, 67));
    EXPECT_EQ(g_audioInDevices[1].channelNames, Channels{"Default"});
    EXPECT_STREQ(g_audioInDevices[2].name, "-Vst Plugin-");
    EXPECT_STREQ(g_audioInDevices[3].name, "-No Audio In-");
    ASSERT_EQ(g_audioOutCount, 3);
    EXPECT_STREQ(g_audioOutDevices[0].name, "Card");
    EXPECT_EQ(std::string(g_audioOutDevices[1].name), audioOut70.substr(0, 63));
    EXPECT_STREQ(g_audioOutDevices[2].name, "-No Audio Out-");

    // The closing "none" entries are not counted: three inputs as given, and one output plus the
    // plug-in entry.
    EXPECT_EQ(log(), "(first line)\r\n\r\n"
                     "\r\n\t-found 3 MIDI In Device(s)\r\n\t-found 2 MIDI Out Device(s)");
}

TEST_F(InitTables, LogIsFreshEachStartAndSkippedWhenUnwritable)
{
    // This text must be gone after the second KVinit_createLog, which starts the file over instead
    // of adding to it.
    KVinit_appendLog("old run");
    KVinit_createLog();
    KVinit_appendLog("a\r\n");
    // The percent sign shows that the text is not taken as a format string. The error brings two
    // line breaks of its own, which follow the one ending "a".
    KVinit_logError("disk 100% full");
    EXPECT_EQ(log(), "(first line)\r\n\r\na\r\n\r\n\r\nERROR: disk 100% full");

    // The log's place is taken by a folder: nothing can be written, nothing fails.
    ASSERT_TRUE(KVutil_removeFile(g_initLogPath));
    // A folder under the log's name blocks writing whatever rights the test runs with, which a
    // read-only file would not do for root.
    ASSERT_TRUE(KVutil_makeDirectories(g_initLogPath));
    KVinit_createLog();
    KVinit_appendLog("lost");
    EXPECT_TRUE(KVutil_isDirectory(g_initLogPath));
}

TEST(InitFolders, StoredAsGivenWithTheLogBeside)
{
    KVtestDataFolder data;
    // The percent sequences would be altered if a path were used as a format, and the backslash
    // must come through unchanged. Only the stored texts are compared, so this folder need not
    // exist.
    const std::string folder = data.path() + "\\100%s %d";
    KVinit_setFolders("app %s", folder.c_str());
    EXPECT_STREQ(g_appFolder, "app %s");
    EXPECT_EQ(std::string(g_dataFolder), folder);
    EXPECT_EQ(std::string(g_initLogPath), folder + "\\kv_init_log.txt");

    // No data folder, no log (never one at the file-system root).
    KVinit_setFolders("app", "");
    EXPECT_STREQ(g_initLogPath, "");
}

TEST(InitVersion, AppendsTheBuildTagWithinTheBuffer)
{
    // 19 characters and the 10 of " (Release)" make 29, which fits into 32 with the NUL.
    char text[32] = "Kestrelvane 6.6.0.0";
    EXPECT_EQ(KVinit_versionText(text, sizeof text), text);
    EXPECT_STREQ(text, "Kestrelvane 6.6.0.0 (Release)");

    // Eight bytes hold seven characters and the NUL, so the tag is cut after "(Re".
    char small[8] = "abc";
    EXPECT_STREQ(KVinit_versionText(small, sizeof small), "abc (Re");
}
