// Engine start-up with no audio or MIDI server to talk to: the tables hold
// their sentinel entries only and the start-up still succeeds. Also the
// settings file, the start-up log and the data folder's limits, which need no
// devices.
//
// This program points JACK at a server name nobody runs, so it must stay a
// program of its own: the JACK tests need the real server.
#include "init_test_support.h"
#include "kv_dsp.h"
#include "kv_filesystem.h"
#include "kv_init_engine.h"
#include "kv_prefs.h"
#include "kv_test_support.h"
#include "kv_util.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

class InitNoServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Before anything in this process opens a JACK client.
        const std::string server = "kestrelvane-no-server-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        // With sound hardware or an ALSA sequencer the machine lists devices
        // of its own.
        if (KVutil_exists("/dev/snd"))
            GTEST_SKIP() << "this machine has sound devices";
        KVinit_reset();
        KVprefs_reset();
        KVdsp_reset();
        kvInitSteps().clear();
    }
    void TearDown() override { KVinit_reset(); }

    int start(const std::string& dataFolder)
    {
        return KVinit_initialize("app", dataFolder.c_str(), kvRecordInitStep, message);
    }
    std::string log() const { return kvReadFile(data.recordPath("kv_init_log.txt")).toStdString(); }

    KVtestDataFolder data;
    char message[KV_MSG_SIZE] = "";
};

} // namespace

TEST_F(InitNoServer, StartsWithOnlyTheSentinelEntries)
{
    ASSERT_EQ(start(data.path()), 1) << message;

    EXPECT_EQ(log(), kvExpectedInitLog(0, 1));
    EXPECT_EQ(kvInitSteps(), kvExpectedInitSteps());

    ASSERT_EQ(g_midiInCount, 1);
    EXPECT_STREQ(g_midiInNames[0], "-No MIDI In-");
    ASSERT_EQ(g_midiOutCount, 2);
    EXPECT_STREQ(g_midiOutNames[0], "-Vst Plugin-");
    EXPECT_STREQ(g_midiOutNames[1], "-No MIDI Out-");
    ASSERT_EQ(g_audioInCount, 2);
    EXPECT_STREQ(g_audioInDevices[0].name, "-Vst Plugin-");
    EXPECT_STREQ(g_audioInDevices[1].name, "-No Audio In-");
    ASSERT_EQ(g_audioOutCount, 1);
    EXPECT_STREQ(g_audioOutDevices[0].name, "-No Audio Out-");

    // The rest of the start-up: folders, project array, settings defaults and
    // the loop-search speed measurement.
    EXPECT_STREQ(g_appFolder, "app");
    EXPECT_EQ(std::string(g_dataFolder), data.path());
    EXPECT_NE(KVprj_array(), nullptr);
    EXPECT_EQ(std::string(g_prefs.datapath), data.path() + "\\Data");
    for (int bits : {8, 16, 24})
        for (int channels : {1, 2})
            EXPECT_GE(KVdsp_loopSearchTimeFactor(bits, channels, 0), 0.0) << bits << "/" << channels;
}

TEST_F(InitNoServer, RunsOncePerProcessUntilReset)
{
    ASSERT_EQ(start(data.path()), 1) << message;
    ASSERT_TRUE(KVutil_removeFile(g_initLogPath));

    kvInitSteps().clear();
    EXPECT_EQ(start(data.path() + "\\other"), 1);
    EXPECT_TRUE(kvInitSteps().empty());
    EXPECT_EQ(std::string(g_dataFolder), data.path());
    EXPECT_FALSE(KVutil_exists(g_initLogPath));

    KVinit_reset();
    EXPECT_EQ(g_audioInCount, 0);
    EXPECT_EQ(g_midiInNames, nullptr);
    ASSERT_EQ(start(data.path()), 1) << message;
    EXPECT_EQ(log(), kvExpectedInitLog(0, 1));
}

// The settings file replaces the defaults only when it has the block's exact size.
TEST_F(InitNoServer, SettingsFileOfTheWrongSizeIsIgnored)
{
    KVinit_setFolders("app", data.path().c_str());
    KVprefs_setDefaults();
    const int defaults = g_prefs.stepSelectInterval;
    KVprefs saved = g_prefs;
    saved.stepSelectInterval = 42;
    const QByteArray block(reinterpret_cast<const char*>(&saved), sizeof saved);
    const struct {
        QByteArray file;
        int expected;
    } cases[] = {
        {block, 42},
        {block.left(KV_PREFS_SIZE - 1), defaults},
        {block + QByteArray(1, '\0'), defaults},
        {QByteArray(), defaults},
    };
    for (const auto& c : cases) {
        KVinit_reset();
        KVprefs_reset();
        ASSERT_TRUE(kvWriteFile(data.recordPath("Kestrelvane.prefs"), c.file));
        ASSERT_EQ(start(data.path()), 1) << message;
        EXPECT_EQ(g_prefs.stepSelectInterval, c.expected) << "file of " << c.file.size() << " bytes";
    }
}

TEST_F(InitNoServer, UnwritableLogDoesNotStopTheStart)
{
    // The log's place is taken by a folder.
    ASSERT_TRUE(KVutil_makeDirectories(data.recordPath("kv_init_log.txt").c_str()));
    ASSERT_EQ(start(data.path()), 1) << message;
    EXPECT_EQ(g_audioInCount, 2);
    EXPECT_TRUE(KVutil_isDirectory(g_initLogPath));
}

// A data folder whose paths would not fit their fields is refused before
// anything is written, instead of writing into a cut, different folder.
TEST_F(InitNoServer, DataFolderTooLongForItsFieldsFailsWithAMessage)
{
    // The default project data folder (data folder + "\Data") must fit 259
    // characters as well, so the data folder may have 254.
    std::string fits = data.path();
    fits += "/" + std::string(253 - fits.size(), 'f');
    ASSERT_EQ(fits.size(), 254u);
    ASSERT_TRUE(KVutil_makeDirectories(fits.c_str()));
    const std::string tooLong = fits + "g";
    ASSERT_TRUE(KVutil_makeDirectories(tooLong.c_str()));

    EXPECT_EQ(start(tooLong), 0);
    EXPECT_NE(std::strstr(message, "too long"), nullptr) << message;
    EXPECT_STREQ(g_dataFolder, "");
    EXPECT_FALSE(KVutil_exists((tooLong + "/kv_init_log.txt").c_str()));
    EXPECT_TRUE(kvInitSteps().empty());

    EXPECT_EQ(start(""), 0);
    EXPECT_STRNE(message, "");

    ASSERT_EQ(start(fits), 1) << message;
    EXPECT_TRUE(KVutil_exists((fits + "/kv_init_log.txt").c_str()));
    EXPECT_EQ(std::string(g_prefs.datapath), fits + "\\Data");
}
