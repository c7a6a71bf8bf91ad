/*
 * Checks how projects are written to and read back from .KVprj files, down to single bytes. A
 * typical test fills a KVprj, turns it into file bytes with kvBuildProjectFile or KVprj_saveAs,
 * sometimes changes bytes at a computed offset, loads the result and then looks at the project,
 * the message buffer and the project list. That list and g_audioInCount are global state, so the
 * test class resets them before and after each test, and tests that load one file name repeatedly
 * also reset the list in between. The offset helpers hold only for the layout of version 2980.
 */
#include "kv_filesystem.h"
#include "kv_init.h"
#include "kv_keyfiles.h"
#include "kv_prefs.h"
#include "kv_project_fixture.h"
#include "kv_projectfile.h"
#include "kv_projects.h"
#include "kv_test_support.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <cerrno>
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The projects come from calloc, so they must go back through free; the default deleter of
// unique_ptr would call delete on memory that new never made.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using ProjectPtr = std::unique_ptr<KVprj, FreeDeleter>;

// Gives a project outside the global list, used as the source or the reference copy of a test. It
// is on the heap because each multisample holds 128 keys, and calloc zeroes padding bytes too,
// which matters where whole structs are compared with memcmp.
ProjectPtr newProject()
{
    return ProjectPtr(static_cast<KVprj*>(std::calloc(1, sizeof(KVprj))));
}

// A project with non-default values in every stored field.
void fillProject(KVprj* p, int multisamples, const std::string& datapath)
{
    // Must come before the assignments below, because initialising a project sets its fields
    // afresh. The same order holds for KVmsl_initNew inside the loop.
    KVprj_initNew(p, nullptr);
    KVutil_copyText(p->name, "Strings");
    KVutil_copyText(p->datapath, datapath.c_str());
    p->multisampleCount = multisamples;
    // Selects the last multisample, so 3 multisamples give index 2. With 0 multisamples the index
    // is -1 and the loop below does not run, which LoadingStopsAtTheProjectLimit uses to get small
    // files.
    p->currentMultisample = multisamples - 1;
    // A negative row and a wide bit pattern show that these two header fields come back with their
    // sign and all four bytes intact.
    p->listTopRow = -2;
    p->reserved = 0x12345678;
    for (int m = 0; m < multisamples; ++m) {
        KVmsl* ms = &p->multisamples[m];
        KVmsl_initNew(ms, g_audioInCount);
        KVutil_formatText(ms->name, sizeof ms->name, "Layer %d", m + 1);
        KVutil_copyText(ms->AudioInDevice, "Card with a long name: input 1+2 (sixty-six characters long) wxyz");
        KVutil_copyText(ms->AudioInFormat, "96KHz, Stereo, 24bit");
        KVutil_copyText(ms->MIDIoutDevice, "Synth Port 1");
        ms->MIDIoutChannel = 9;
        ms->MIDIoutProgram_active = 1;
        // Varies with the multisample, as the layer name does, so that data read into the wrong
        // multisample shows up as a difference.
        ms->MIDIoutProgram = 42 + m;
        ms->MIDIoutAttackVelocity = 100;
        ms->MIDIoutReleaseVelocity = 12;
        ms->MIDIoutAfterTouch = 3;
        ms->AutoSendReset = 0;
        ms->KBrangeIn = 21;
        ms->KBrangeOut = 108;
        for (int c = 0; c < KV_CONTROLLERS; ++c) {
            // Neighbouring controllers differ in both fields, and the modulo keeps the value in
            // the MIDI range: controller 50 gets 150 % 128 = 22.
            ms->controllers[c].active = static_cast<int16_t>(c % 2);
            ms->controllers[c].value = static_cast<int16_t>(c * 3 % 128);
        }
        KVrecordsettings& rs = ms->recordsettings;
        // The lengths and thresholds differ from field to field where they can, so that two
        // swapped fields would be noticed. They also lie inside the accepted ranges, since a round
        // trip must bring them back unclamped.
        rs.notelength1 = 4.5;
        rs.notelength2_active = 1;
        rs.notelength2 = 2.25;
        rs.releaselength1 = 1.5;
        rs.releaselength2_active = 1;
        rs.releaselength2 = 0.75;
        rs.clickpopred = 0;
        rs.zerocrossing = 0;
        rs.latency = 33;
        rs.thresPrecisionIn = 0.61;
        rs.thresPrecisionOut = 0.42;
        rs.recpause = 1.25;
        rs.autoloop = 2;
        rs.autogain = 1;
        rs.loopsearchlength = 1.5;
        rs.loopstart = 31.0;
        rs.loopoutsearchstart = 56.0;
        rs.xfadelength = 0.3;
        KVutil_copyText(rs.xfadetype, "Exponential");
        rs.bfxfadelength = 0.6;
        KVutil_copyText(rs.bfxfadetype, "Logarithmic");
        ms->mappingsettings = {10, 90, 2};
        for (int k = 0; k < KV_KEYS; ++k) {
            KVmsl_key& key = ms->keys[k];
            // Selection repeats every 3 keys and locking every 5, so the two flags differ on many
            // keys and cannot stand in for each other.
            key.selected = k % 3 == 0;
            key.locked = k % 5 == 0;
            key.autogain = 1;
            key.extendDown = 0;
            // Each key spans two keys to either side, cut off at the ends of the keyboard: key 60
            // covers 58 to 62, key 1 covers 0 to 3 and key 126 covers 124 to 127. Files before
            // version 2940 load with a span of the key alone, so the difference is visible.
            key.lowKey = static_cast<uint8_t>(k > 2 ? k - 2 : 0);
            key.extendUp = 0;
            key.highKey = static_cast<uint8_t>(k < 125 ? k + 2 : 127);
            KVutil_formatText(key.name, sizeof key.name, "Key %d", k);
            // Sample positions carry the key number, so a key record read one place too early or
            // late does not match. The release window is the same for every key and not empty
            // (50000 before 60000), which the release flag depends on.
            key.Silence_In = 10 + k;
            key.Silence_Out = 20 + k;
            key.Note_In = 1000 + k;
            key.Note_Out = 90000 + k;
            key.Release_In = 50000;
            key.Release_Out = 60000;
            key.releaseEnabled = 1;
            key.loopMode = static_cast<uint8_t>(k % 3);
            key.clickPop = 0;
            key.zeroCrossing = 0;
            key.Loop_In = 3000;
            key.Loop_Out = 40000;
            key.LoopSearch_In = 30000;
            key.LoopSearch_Out = 45000;
            key.LoopSearch_Len = 512;
            for (int c = 0; c < KV_LOOP_CANDIDATES; ++c)
                key.loopOutCandidates[c] = 40000 + c;
            key.xfadeLength = 700;
            key.bfXfadeLength = 800;
            // One curve is the "none" value and the other an ordinary number, because the two are
            // stored differently: 255 in memory becomes -1 in the file, while 13 stays 13.
            key.xfadeCurve = KV_CURVE_NONE;
            key.bfXfadeCurve = 13;
            key.Cursor = 4242;
            key.viewScroll = 5;
            key.viewScroll2 = 6;
            key.viewScaleX = 1.5f;
            key.viewScaleY = 2.5f;
            key.waveScaleY = 0.5f;
            key.waveOffsetY = -0.25f;
            for (int r = 0; r < 5; ++r)
                key.reserved[r] = r * 1000 + k;
            key.viewStateTag = 3.0f;
        }
    }
}

// What a loaded multisample must equal: the stored values, with the fields
// that are not in the file as a new multisample has them.
void expectLoadedEquals(const KVmsl& loaded, const KVmsl& stored)
{
    // Starts from a byte copy of the stored struct, padding included, and then changes just the
    // fields a load does not restore. What is left must match byte for byte.
    auto expected = std::make_unique<KVmsl>();
    std::memcpy(expected.get(), &stored, sizeof(KVmsl));
    // Taken over from the loaded side so that a wrong count is reported once, by the separate
    // check against g_audioInCount below, and not again by the comparison of the whole struct.
    expected->AudioInChannelCount = loaded.AudioInChannelCount;
    for (int i = 0; i < KV_MAX_AUDIO_IN_DEVICES; ++i) {
        expected->AudioInChannelL[i] = -1;
        expected->AudioInChannelR[i] = -1;
    }
    for (KVmsl_key& key : expected->keys)
        key.hasSample = 0;
    EXPECT_EQ(loaded.AudioInChannelCount, g_audioInCount);
    // The keys are compared one at a time first, so that a failure names the key. The comparison
    // of the whole struct afterwards covers the remaining fields.
    for (int k = 0; k < KV_KEYS; ++k)
        EXPECT_EQ(std::memcmp(&loaded.keys[k], &expected->keys[k], sizeof(KVmsl_key)), 0) << "key " << k;
    EXPECT_EQ(std::memcmp(&loaded, expected.get(), sizeof(KVmsl)), 0) << loaded.name;
}

// Offsets in a version 2980 file of a project.
int headerCountOffset(const KVprj& p)
{
    // Adds up the 20 bytes of the file mark, the 4-byte version, then the project name and the
    // data path, each with a 4-byte length in front and a zero byte behind. For the name "Strings"
    // the first string takes 4 + 7 + 1 = 12 bytes, so the data path's length stands at 24 + 12 =
    // 36.
    return 20 + 4 + 4 + static_cast<int>(std::strlen(p.name)) + 1 + 4 + static_cast<int>(std::strlen(p.datapath)) + 1;
}
int firstKeyOffset(const KVprj& p)
{
    const KVmsl& ms = p.multisamples[0];
    // The 16 bytes are four 4-byte header values, beginning with the multisample count. The first
    // multisample follows them directly.
    int offset = headerCountOffset(p) + 16;
    for (const char* text : {ms.name, ms.AudioInDevice, ms.AudioInFormat, ms.MIDIoutDevice})
        offset += 4 + static_cast<int>(std::strlen(text)) + 1;
    // After the four strings come nine 16-bit values, from the MIDI channel to the upper keyboard
    // range, and then 4 bytes for each controller: its active flag and its value.
    return offset + 9 * 2 + KV_CONTROLLERS * 4;
}

// Gives each test an empty project list, a temporary data folder and a message buffer. Paths are
// kept with backslashes, as the project code takes them, and filePath turns them into local paths
// for direct file access.
class ProjectFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The array must exist before it can be reset. The fatal assertion ends the test here if
        // the allocation fails, before anything uses a project.
        ASSERT_NE(KVprj_allocateArray(), nullptr);
        KVprj_reset();
        g_audioInCount = 4;
        folder_ = data_.path() + "\\Projects";
        ASSERT_TRUE(KVutil_makeDirectories(folder_.c_str()));
    }
    void TearDown() override
    {
        // The list and the device count outlive the test object, so they are put back here and do
        // not leak into other tests of the same program.
        KVprj_reset();
        g_audioInCount = 0;
    }

    std::string filePath(const std::string& fileName) const { return KVutil_localPath(folder_ + "\\" + fileName); }
    // Returns nothing because ASSERT_TRUE can only be used in a void function.
    void writeFixture(const std::string& fileName, const QByteArray& bytes) const
    {
        ASSERT_TRUE(kvWriteFile(filePath(fileName), bytes));
    }
    // Loads from the test folder and leaves the reason of a refusal in message_. A refused file
    // makes the result empty, even if files before it in the same call were loaded and stay in the
    // list.
    std::vector<KVprj*> load(const std::vector<std::string>& names, bool allowDuplicates = false)
    {
        return KVprj_loadProjects(folder_.c_str(), names, true, allowDuplicates, message_);
    }
    // The common start of the messages for files that were opened but not accepted; the tests add
    // the reason to it or check just this prefix.
    std::string readError(const std::string& fileName) const
    {
        return "Cannot read the project file " + filePath(fileName) + ": ";
    }

    KVtestDataFolder data_;
    std::string folder_;
    char message_[KV_MSG_SIZE] = "";
};

TEST_F(ProjectFiles, SaveLoadAndCompare)
{
    ASSERT_FALSE(KVprj_create().failed);
    KVprj* project = KVprj_current();
    fillProject(project, 3, data_.path() + "\\Samples");
    // These three values are state of the running program and not of the file. Saving must clear
    // the modified flag, and after a load the current key is -1 and the sample flag is 0 again.
    project->modified = 1;
    project->currentKey = 64;
    project->multisamples[1].keys[5].hasSample = 1;

    ASSERT_EQ(KVprj_saveAs(project, folder_.c_str(), "Strings", message_), 1) << message_;
    EXPECT_STREQ(message_, "");
    EXPECT_STREQ(project->folder, folder_.c_str());
    EXPECT_EQ(project->modified, 0);

    // The file lies inside the folder, and is exactly the layout of the format.
    const QByteArray bytes = kvReadFile(filePath("Strings.KVprj"));
    EXPECT_EQ(bytes, kvBuildProjectFile(*project));
    // The fixed header part is 48 bytes: 20 for the mark, 4 for the version, 8 for two string
    // lengths and 16 for the four values after them. The strings add their own length and a zero
    // byte each.
    size_t expectedLength = 48 + std::strlen(project->name) + 1 + std::strlen(project->datapath) + 1;
    for (int m = 0; m < 3; ++m) {
        const KVmsl& ms = project->multisamples[m];
        // 24 bytes are the 4-byte lengths of the six strings in a multisample; 25458 is its size
        // without strings, of which the keys take 128 * 194 = 24832.
        expectedLength += 25458 + 24 + std::strlen(ms.name) + 1 + std::strlen(ms.AudioInDevice) + 1
            + std::strlen(ms.AudioInFormat) + 1 + std::strlen(ms.MIDIoutDevice) + 1
            + std::strlen(ms.recordsettings.xfadetype) + 1 + std::strlen(ms.recordsettings.bfxfadetype) + 1;
    }
    EXPECT_EQ(static_cast<size_t>(bytes.size()), expectedLength);
    // The first key's curve 255 is written as the i16 -1.
    const int firstCurve = firstKeyOffset(*project) + 138;
    EXPECT_EQ(static_cast<uint8_t>(bytes[firstCurve]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(bytes[firstCurve + 1]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(bytes[firstCurve + 2]), 13);

    // The copy must be made after the save, which sets name and folder, and before the project is
    // deleted from the list, after which its contents can no longer be relied on.
    auto stored = newProject();
    std::memcpy(stored.get(), project, sizeof(KVprj));
    KVprj_deleteCurrent();
    const std::vector<KVprj*> loaded = load({"Strings.KVprj"});
    ASSERT_EQ(loaded.size(), 1u) << message_;
    const KVprj* back = loaded[0];
    // A load makes the project it loaded last the current one.
    EXPECT_EQ(back, KVprj_current());
    EXPECT_STREQ(back->name, "Strings");
    EXPECT_STREQ(back->folder, folder_.c_str());
    EXPECT_STREQ(back->datapath, stored->datapath);
    EXPECT_EQ(back->multisampleCount, 3);
    EXPECT_EQ(back->currentMultisample, 2);
    EXPECT_EQ(back->listTopRow, -2);
    EXPECT_EQ(back->reserved, 0x12345678);
    EXPECT_EQ(back->currentKey, -1);
    EXPECT_EQ(back->modified, 0);
    for (int m = 0; m < 3; ++m)
        expectLoadedEquals(back->multisamples[m], stored->multisamples[m]);

    // Save writes into the project's own folder; a never-saved project is not written.
    KVprj_current()->modified = 1;
    // The new save must give the same bytes as the first, so nothing was lost or altered by the
    // round trip and the modified flag leaves no trace in the file.
    ASSERT_EQ(KVprj_save(KVprj_current(), message_), 1) << message_;
    EXPECT_EQ(kvReadFile(filePath("Strings.KVprj")), bytes);
    ASSERT_FALSE(KVprj_create().failed);
    KVutil_copyText(KVprj_current()->name, "Unsaved");
    // Saving a project without a folder reports success although nothing is written; the folder
    // listing shows that no second file appeared. Hidden files are listed too, so a leftover
    // temporary file would be caught.
    EXPECT_EQ(KVprj_save(KVprj_current(), message_), 1);
    EXPECT_EQ(QDir(QString::fromStdString(KVutil_localPath(folder_))).entryList(QDir::Files | QDir::Hidden),
              QStringList{"Strings.KVprj"});
}

TEST_F(ProjectFiles, DeviceNamesAreSavedUpToTheirLineFeed)
{
    // Device lists may hand over names with a second line; only the first is
    // the device's name. The layer's own name is kept whole.
    ASSERT_FALSE(KVprj_create().failed);
    KVprj* project = KVprj_current();
    fillProject(project, 1, data_.path());
    KVmsl& ms = project->multisamples[0];
    // Four positions of the line feed: inside a layer name, where it stays, and then in the
    // middle, at the end and at the very start of a device text. The last case leaves an empty
    // string.
    KVutil_copyText(ms.name, "Two\nlines");
    KVutil_copyText(ms.AudioInDevice, "USB Audio\nhw:1,0");
    KVutil_copyText(ms.AudioInFormat, "48KHz, Stereo, 24bit\n");
    KVutil_copyText(ms.MIDIoutDevice, "\nSynth");
    ASSERT_EQ(KVprj_saveAs(project, folder_.c_str(), "Lines", message_), 1) << message_;
    const QByteArray bytes = kvReadFile(filePath("Lines.KVprj"));
    // Searching for the four strings in one piece also proves their order and that nothing stands
    // between them.
    const QByteArray stored = kvProjectString("Two\nlines") + kvProjectString("USB Audio") +
                              kvProjectString("48KHz, Stereo, 24bit") + kvProjectString("");
    EXPECT_NE(bytes.indexOf(stored), -1);

    KVprj_deleteCurrent();
    const std::vector<KVprj*> loaded = load({"Lines.KVprj"});
    ASSERT_EQ(loaded.size(), 1u) << message_;
    const KVmsl& back = loaded[0]->multisamples[0];
    EXPECT_STREQ(back.name, "Two\nlines");
    EXPECT_STREQ(back.AudioInDevice, "USB Audio");
    EXPECT_STREQ(back.AudioInFormat, "48KHz, Stereo, 24bit");
    EXPECT_STREQ(back.MIDIoutDevice, "");
}

TEST_F(ProjectFiles, EveryVersionLoadsWithItsConversions)
{
    const std::string samples = data_.path() + "\\Samples";
    ASSERT_TRUE(KVutil_makeDirectories(samples.c_str()));
    auto source = newProject();
    fillProject(source.get(), 1, samples);
    KVutil_copyText(source->name, "Old");
    // A WAV for key 60 at 44.1 kHz, for the silence window of files before 2250.
    KVwaveformat format;
    // Stereo at 16 bit takes 4 bytes per frame, so the 400 bytes of audio are 100 silent frames.
    // Only the sample rate of this file matters to the test.
    KVwav_formatFromName("44.1KHz, Stereo, 16bit", &format);
    std::vector<uint8_t> audio(4 * 100, 0);
    // The path is built from the data path, the project name and the layer name, so "Old" must
    // match the name of the file written below and "Layer 1" the name set by fillProject.
    const std::string wav = KVkey_samplePathIn(samples.c_str(), "Old", "Layer 1", 60);
    ASSERT_EQ(KVwav_writeFile(wav.c_str(), &format, audio.data(), static_cast<uint32_t>(audio.size()), nullptr, 0,
                              nullptr, 0, message_),
              1)
        << message_;

    // Apart from 0, the list holds both sides of each version at which the expectations below
    // change: 1499 and 1500, 1909 and 1910, and so on up to 2979 and 2980. A threshold moved by
    // one would therefore fail.
    const uint32_t versions[] = {0,    1499, 1500, 1909, 1910, 1919, 1920, 1929,
                                 1930, 2249, 2250, 2899, 2900, 2939, 2940, 2979, 2980};
    for (uint32_t v : versions) {
        SCOPED_TRACE(testing::Message() << "version " << v);
        // Without this, the second round would be refused, because a project named "Old" would
        // already be in the list.
        KVprj_reset();
        KVprojectFixture fixture;
        fixture.version = v;
        fixture.silenceSeconds = 1.0f;
        writeFixture("Old.KVprj", kvBuildProjectFile(*source, fixture));
        const std::vector<KVprj*> loaded = load({"Old.KVprj"});
        ASSERT_EQ(loaded.size(), 1u) << message_;
        const KVmsl& ms = loaded[0]->multisamples[0];
        const KVmsl& in = source->multisamples[0];
        EXPECT_EQ(ms.recordsettings.autogain, v >= 2980 ? 1 : 0);
        EXPECT_STREQ(ms.recordsettings.xfadetype, v <= 1499 ? "Exponential^2" : "Exponential");
        EXPECT_STREQ(ms.recordsettings.bfxfadetype, v <= 1499 ? "Log2" : "Logarithmic");
        EXPECT_EQ(ms.mappingsettings.range_end, 90);
        // The two ends of the keyboard, the one key that has a WAV, and its neighbour that has
        // none.
        for (int k : {0, 60, 61, 127}) {
            SCOPED_TRACE(k);
            const KVmsl_key& key = ms.keys[k];
            const KVmsl_key& was = in.keys[k];
            EXPECT_EQ(key.autogain, v >= 2980 ? 1 : 0);
            // Older files hold no key span, so the key covers itself alone and both extend flags
            // are on. For key 60 that means 60 to 60, against 58 to 62 from version 2940 on.
            EXPECT_EQ(key.lowKey, v >= 2940 ? was.lowKey : k);
            EXPECT_EQ(key.highKey, v >= 2940 ? was.highKey : k);
            EXPECT_EQ(key.extendDown, v >= 2940 ? 0 : 1);
            EXPECT_EQ(key.extendUp, v >= 2940 ? 0 : 1);
            EXPECT_STREQ(key.name, v >= 2900 ? was.name : "Noname");
            if (v >= 2250) {
                EXPECT_EQ(key.Silence_In, was.Silence_In);
                EXPECT_EQ(key.Silence_Out, was.Silence_Out);
            } else {
                // With 1.0 second in the file and 44100 samples per second, the window runs from
                // 0.25 * 44100 = 11025 to 0.8 * 44100 = 35280. It may lie beyond the 100 frames of
                // the WAV. Keys without a sample have no rate to convert with and get 0.
                EXPECT_EQ(key.Silence_In, k == 60 ? 11025 : 0);
                EXPECT_EQ(key.Silence_Out, k == 60 ? 35280 : 0);
            }
            EXPECT_EQ(key.releaseEnabled, 1); // stored 1, or derived from 50000 < 60000
            EXPECT_EQ(key.Note_Out, was.Note_Out);
            // Candidate 4 was stored as 40000 + 4. Files before 1920 give -1, which cannot be
            // mistaken for a position.
            EXPECT_EQ(key.loopOutCandidates[4], v >= 1920 ? 40004 : -1);
            EXPECT_EQ(key.Cursor, v >= 1930 ? 4242 : 0);
            EXPECT_EQ(key.reserved[3], v >= 1910 ? was.reserved[3] : 0);
            EXPECT_EQ(key.viewStateTag, v >= 1910 ? 3.0f : 0.0f);
            EXPECT_EQ(key.viewScaleY, 2.5f);
            EXPECT_EQ(key.xfadeCurve, KV_CURVE_NONE);
            EXPECT_EQ(key.bfXfadeCurve, 13);
        }
    }
}

TEST_F(ProjectFiles, ReleaseFlagNeedsAReleaseWindow)
{
    auto source = newProject();
    fillProject(source.get(), 1, data_.path());
    // Key 1 now has its release start at 70000 and its end at 60000, so its flag must load as 0
    // although the file says 1. Key 0 keeps a valid window and serves as the comparison.
    source->multisamples[0].keys[1].Release_In = 70000; // after Release_Out
    // One version on either side of 2250, where the result must be the same.
    for (uint32_t v : {2249u, 2250u}) {
        KVprj_reset();
        KVprojectFixture fixture;
        fixture.version = v;
        fixture.overrideReleaseFlag = true;
        fixture.releaseFlag = 0x0301; // the low byte is kept
        writeFixture("R.KVprj", kvBuildProjectFile(*source, fixture));
        ASSERT_EQ(load({"R.KVprj"}).size(), 1u) << message_;
        EXPECT_EQ(KVprj_current()->multisamples[0].keys[0].releaseEnabled, 1) << v;
        EXPECT_EQ(KVprj_current()->multisamples[0].keys[1].releaseEnabled, 0) << v;
    }
}

TEST_F(ProjectFiles, NamesAndRelativeDataPaths)
{
    auto source = newProject();
    // A leading "..\" is expected to be replaced by the folder of the project file itself, not by
    // that folder's parent, and a leading ".\" by the program's data folder.
    fillProject(source.get(), 1, "..\\Strings_data");
    writeFixture("A.B.KVprj", kvBuildProjectFile(*source));
    KVutil_copyText(source->datapath, ".\\Data\\x");
    // One character more than a project name keeps: the name is cut to 47, while the file is still
    // found by its full name.
    const std::string longName(48, 'n');
    writeFixture(longName + ".KVprj", kvBuildProjectFile(*source));

    const std::vector<KVprj*> loaded = load({"A.B.KVprj", longName + ".KVprj"});
    ASSERT_EQ(loaded.size(), 2u) << message_;
    // Both files store the name "Strings", yet the loaded names come from the file names. Only the
    // last extension is taken off, so "A.B.KVprj" becomes "A.B".
    EXPECT_STREQ(loaded[0]->name, "A.B");
    EXPECT_EQ(std::string(loaded[0]->datapath), folder_ + "\\Strings_data");
    EXPECT_EQ(std::string(loaded[1]->name), longName.substr(0, 47));
    EXPECT_EQ(std::string(loaded[1]->datapath), std::string(g_dataFolder) + "\\Data\\x");
    EXPECT_EQ(KVprj_currentIndex(), 1);
}

TEST_F(ProjectFiles, LoadingStopsAtTheProjectLimit)
{
    auto source = newProject();
    fillProject(source.get(), 0, data_.path());
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        names.push_back("F" + std::to_string(i) + ".KVprj");
        writeFixture(names.back(), kvBuildProjectFile(*source));
    }
    // 126 projects leave two places free under the limit of 128, so of the five files F0 and F1
    // fit.
    for (int i = 0; i < 126; ++i) {
        ASSERT_FALSE(KVprj_create().failed);
        KVutil_formatText(KVprj_current()->name, KV_NAME_SIZE, "P%d", i);
    }
    const std::vector<KVprj*> loaded = load(names);
    EXPECT_EQ(loaded.size(), 2u);
    // Running out of room part of the way through is no error and leaves the message empty. The
    // message about the limit appears only when the list is already full at the start, as in the
    // load of F4 below.
    EXPECT_STREQ(message_, "");
    EXPECT_EQ(KVprj_count(), 128);
    EXPECT_STREQ(KVprj_get(127)->name, "F1");
    EXPECT_TRUE(load({"F4.KVprj"}).empty());
    EXPECT_STREQ(message_, "You cannot have more than 128 projects.");
    EXPECT_EQ(KVprj_count(), 128);
}

TEST_F(ProjectFiles, BadFilesGiveTheirMessageAndLeaveProjectsAsTheyWere)
{
    auto source = newProject();
    fillProject(source.get(), 2, data_.path());
    const QByteArray good = kvBuildProjectFile(*source);
    writeFixture("Kept.KVprj", good);
    ASSERT_EQ(load({"Kept.KVprj"}).size(), 1u) << message_;
    ASSERT_FALSE(KVprj_create().failed);
    KVutil_copyText(KVprj_current()->name, "Other");
    // Creating "Other" moved the selection, so it is put back to the first project before the byte
    // copy is taken. Each refused load is compared with that copy.
    KVprj_select(0);
    const QByteArray keptBefore = QByteArray(reinterpret_cast<const char*>(KVprj_get(0)), sizeof(KVprj));

    // Overwrites as many bytes as it is given and so keeps the file's length, which means the
    // offsets computed from the good file stay valid in the changed one.
    auto patched = [&](int offset, const QByteArray& bytes) {
        QByteArray b = good;
        b.replace(offset, bytes.size(), bytes);
        return b;
    };
    // Writes the lowest byte first, as the file does: 2981 is 0x0BA5 and becomes A5 0B 00 00.
    auto le32 = [](uint32_t v) {
        QByteArray b;
        for (int i = 0; i < 4; ++i)
            b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
        return b;
    };
    const int nameLength = 24; // the u32 before the project name
    const int countOffset = headerCountOffset(*source);
    const int keysStart = firstKeyOffset(*source);
    // The first note length of multisample 0 follows its 128 keys.
    const int noteLength1 = keysStart + 128 * 194;
    double nan = std::numeric_limits<double>::quiet_NaN();
    double infinity = std::numeric_limits<double>::infinity();
    double negative = -1.0;
    QByteArray nanBytes(reinterpret_cast<const char*>(&nan), 8);
    QByteArray infinityBytes(reinterpret_cast<const char*>(&infinity), 8);
    QByteArray negativeBytes(reinterpret_cast<const char*>(&negative), 8);
    // These checks prove the computed offsets before they are used. If the layout moved, the cases
    // below would otherwise damage some other field and might be refused for the wrong reason.
    ASSERT_EQ(std::memcmp(good.constData() + noteLength1, &source->multisamples[0].recordsettings.notelength1, 8), 0);
    ASSERT_EQ(std::memcmp(good.constData() + noteLength1 + 72,
                          &source->multisamples[0].recordsettings.loopsearchlength, 8), 0);
    ASSERT_EQ(std::memcmp(good.constData() + noteLength1 + 96, &source->multisamples[0].recordsettings.xfadelength, 8),
              0);

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // The length 0xFFFFFFF0 is chosen close to the 32-bit limit: added to the text's position 28,
    // it would wrap around to 12 in 32-bit arithmetic and look harmless. The count 500 is a
    // plausible number that the two stored multisamples cannot satisfy.
    std::vector<Case> cases = {
        {"wrong magic", patched(0, "Kestrelvane Projekt")},
        {"version above 2980", patched(20, le32(2981))},
        {"huge string length", patched(nameLength, le32(0xFFFFFFF0u))},
        {"string longer than the rest", patched(nameLength, le32(static_cast<uint32_t>(good.size())))},
        {"negative count", patched(countOffset, le32(static_cast<uint32_t>(-3)))},
        {"count beyond the file", patched(countOffset, le32(500))},
        {"NaN note length", patched(noteLength1, nanBytes)},
        {"negative note length", patched(noteLength1, negativeBytes)},
        // Loop search length, loop start, loop-end search start and crossfade
        // length follow the note and release settings.
        {"NaN loop search length", patched(noteLength1 + 72, nanBytes)},
        {"negative loop search length", patched(noteLength1 + 72, negativeBytes)},
        {"NaN loop start", patched(noteLength1 + 80, nanBytes)},
        {"NaN loop-end search start", patched(noteLength1 + 88, nanBytes)},
        {"negative crossfade length", patched(noteLength1 + 96, negativeBytes)},
        // Values that are no finite number, wherever they stand.
        {"infinite note length", patched(noteLength1, infinityBytes)},
        {"infinite note-in sensitivity", patched(noteLength1 + 44, infinityBytes)},
        {"NaN record pause", patched(noteLength1 + 60, nanBytes)},
        {"infinite loop start", patched(noteLength1 + 80, infinityBytes)},
        {"infinite crossfade length", patched(noteLength1 + 96, infinityBytes)},
        {"empty file", QByteArray()},
    };
    // Cut at many points, among them every item boundary of the header.
    for (int cut : {1, 19, 20, 23, 24, 27, 30, countOffset, countOffset + 3, countOffset + 16, keysStart,
                    keysStart + 193, noteLength1 + 3, static_cast<int>(good.size()) - 1}) {
        cases.push_back({"truncated", good.left(cut)});
    }
    // 977 is 5 * 194 + 7, so each cut lands 7 bytes further into a key record than the one before
    // and the cuts reach different fields.
    for (int cut = 1; cut < good.size(); cut += 977)
        cases.push_back({"truncated", good.left(cut)});

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " (" << c.bytes.size() << " bytes)");
        writeFixture("Bad.KVprj", c.bytes);
        EXPECT_TRUE(load({"Bad.KVprj"}).empty());
        // rfind with position 0 can match only at the start, so this tests for the prefix. The
        // reason after it differs between the cases.
        EXPECT_EQ(std::string(message_).rfind(readError("Bad.KVprj"), 0), 0u) << message_;
        // Fatal, because the lines below read projects 0 and 1 and need both to exist.
        ASSERT_EQ(KVprj_count(), 2);
        EXPECT_STREQ(KVprj_get(1)->name, "Other");
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(KVprj_get(0)), sizeof(KVprj)), keptBefore);
    }

    // The other refusals, each with its own message.
    EXPECT_TRUE(load({"NoExtension"}).empty());
    EXPECT_STREQ(message_, "something was wrong with the extension...");
    EXPECT_TRUE(load({"Missing.KVprj"}).empty());
    EXPECT_EQ(std::string(message_), "unable to open: " + filePath("Missing.KVprj") + "\n\n" + std::strerror(ENOENT));
    // A named pipe given as a project is refused at once, not waited on
    // until something writes into it.
    EXPECT_TRUE(kvReturnsWithoutWaitingOnAPipe(filePath("Pipe.KVprj"), [&] {
        EXPECT_TRUE(load({"Pipe.KVprj"}).empty());
    }));
    EXPECT_EQ(std::string(message_), readError("Pipe.KVprj") + "it is a named pipe, not a file.");
    EXPECT_EQ(KVprj_count(), 2);
    // Differs from the loaded "Kept" in the first letter's case alone, so names are compared
    // without regard to case.
    writeFixture("kept.KVprj", good);
    EXPECT_TRUE(load({"kept.KVprj"}).empty());
    EXPECT_STREQ(message_, "The name \"kept\" is already in use.\n\nLoading will be canceled at this point.");
    EXPECT_EQ(KVprj_count(), 2);
    EXPECT_EQ(load({"kept.KVprj"}, true).size(), 1u); // the preset loader allows it
    // Brings the list back to two projects, which the counts and the index 2 further down rely on.
    KVprj_deleteCurrent();

    // A failing second file of three: the first stays, the third is not tried.
    writeFixture("First.KVprj", good);
    writeFixture("Third.KVprj", good);
    writeFixture("Bad.KVprj", good.left(100));
    // The result is empty although "First" was loaded and stays in the list, so a caller cannot
    // tell from the result alone that nothing was added.
    EXPECT_TRUE(load({"First.KVprj", "Bad.KVprj", "Third.KVprj"}).empty());
    EXPECT_EQ(std::string(message_), readError("Bad.KVprj") + "the file is damaged or cut short (100 bytes).");
    EXPECT_EQ(KVprj_count(), 3);
    EXPECT_STREQ(KVprj_get(2)->name, "First");
    EXPECT_EQ(KVprj_findByName("Third"), -1);
}

TEST_F(ProjectFiles, AnUnreadableFileIsNamedOnceWithWhatIsWrong)
{
    auto source = newProject();
    fillProject(source.get(), 1, data_.path());
    const QByteArray good = kvBuildProjectFile(*source);
    QByteArray newer = good;
    // Version 2980 is 0x0BA4 and its upper two bytes are already 0, so setting the lower two to FF
    // gives 65535.
    newer[20] = static_cast<char>(0xFF);
    newer[21] = static_cast<char>(0xFF);
    // The second case has 16 bytes, fewer than the 20 of the file mark, and must still be named as
    // a foreign file rather than as one cut short.
    const struct {
        QByteArray bytes;
        std::string reason;
    } cases[] = {
        {QByteArray(), "the file is empty."},
        {QByteArray("RIFF....WAVEfmt "), "it is not a Kestrelvane project file."},
        {newer, "it was saved by a newer program (file version 65535; this one reads up to 2980)."},
        {good.left(300), "the file is damaged or cut short (300 bytes)."},
    };
    // The folder as the open command gives it, with its separator: the
    // message shows the file by one path.
    const std::string withSeparator = folder_ + "\\";
    for (const auto& c : cases) {
        writeFixture("Piano.KVprj", c.bytes);
        EXPECT_TRUE(KVprj_loadProjects(withSeparator.c_str(), {"Piano.KVprj"}, true, false, message_).empty());
        EXPECT_EQ(std::string(message_), "Cannot read the project file " + filePath("Piano.KVprj") + ": " + c.reason);
        EXPECT_EQ(KVprj_count(), 0);
    }
}

// A project file that cannot be opened or taken names the cause: the
// system's words, what the path names instead, or its size over the limit.
TEST_F(ProjectFiles, AFileThatCannotBeOpenedOrTakenNamesTheCause)
{
    auto source = newProject();
    fillProject(source.get(), 1, data_.path());
    const QByteArray good = kvBuildProjectFile(*source);
    // 64 MiB, that is 67108864 bytes. The limit is inclusive: a file of exactly this size loads
    // and one more byte is refused.
    const int64_t limit = 64 * 1024 * 1024;
    enum class Make { nothing, unreadable, linkToItself, folder, size };
    const struct {
        const char* what;
        Make make;
        int64_t size;
        std::string message; // empty: loaded
    } cases[] = {
        {"missing", Make::nothing, 0, "unable to open: %1\n\n" + std::string(std::strerror(ENOENT))},
        {"unreadable", Make::unreadable, 0, "unable to open: %1\n\n" + std::string(std::strerror(EACCES))},
        {"a link to itself", Make::linkToItself, 0, "unable to open: %1\n\n" + std::string(std::strerror(ELOOP))},
        {"a folder", Make::folder, 0, "Cannot read the project file %1: it is a folder, not a file."},
        {"one byte over the limit", Make::size, limit + 1,
         "Cannot read the project file %1: the file is too large (67108865 bytes; a project file has at most "
         "67108864)."},
        {"at the limit", Make::size, limit, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = filePath("Piano.KVprj");
        // Clears what the previous case left at the same path. The first call removes a file or a
        // link, the second an empty folder; the call that does not apply simply fails, so its
        // result is not looked at.
        QFile::remove(QString::fromStdString(path));
        QDir().rmdir(QString::fromStdString(path));
        switch (c.make) {
        case Make::nothing: break;
        case Make::unreadable:
        case Make::size:
            writeFixture("Piano.KVprj", good);
            if (c.make == Make::unreadable) {
                ASSERT_EQ(::chmod(path.c_str(), 0), 0);
            } else {
                // Here truncate makes the file longer: the project stays at the front and zero
                // bytes fill the rest. The case at the limit therefore also shows that bytes after
                // the project's end do not stop a load.
                ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
            }
            break;
        // A relative link target is looked up in the link's own folder, so the link points at
        // itself and opening it fails with ELOOP.
        case Make::linkToItself: ASSERT_EQ(::symlink("Piano.KVprj", path.c_str()), 0); break;
        case Make::folder: ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path))); break;
        }
        std::vector<KVprj*> loaded;
        // Permission bits do not hold back the root user, so this load has to run as an ordinary
        // user for the open to fail with EACCES.
        if (c.make == Make::unreadable)
            ASSERT_TRUE(kvAsOrdinaryUser([&] { loaded = load({"Piano.KVprj"}); }));
        else
            loaded = load({"Piano.KVprj"});
        if (c.message.empty()) {
            EXPECT_EQ(loaded.size(), 1u) << message_;
            // The loaded project would otherwise stay in the list and spoil the count of 0 that a
            // refused case expects.
            KVprj_reset();
            continue;
        }
        EXPECT_TRUE(loaded.empty());
        EXPECT_EQ(std::string(message_), QString::fromStdString(c.message).arg(QString::fromStdString(path)).toStdString());
        EXPECT_EQ(KVprj_count(), 0);
    }
}

TEST_F(ProjectFiles, ValuesOutsideTheirRangesAreClamped)
{
    auto source = newProject();
    fillProject(source.get(), 2, data_.path());
    // The bad values go into the last multisample, so the data after them runs to the end of the
    // file and shows whether reading stayed in line.
    KVmsl& ms = source->multisamples[1];
    source->currentMultisample = 50;
    source->listTopRow = 1000;
    ms.KBrangeIn = -20;
    ms.KBrangeOut = 200;
    ms.keys[3].lowKey = 200;
    ms.keys[3].highKey = 255;
    ms.keys[3].loopMode = 7;
    ms.keys[3].xfadeCurve = 100;
    ms.keys[3].viewScaleX = std::numeric_limits<float>::quiet_NaN();
    ms.recordsettings.autoloop = 9;
    KVrecordsettings& rs = ms.recordsettings;
    // These numbers are out of range but finite, even 1e300, and are brought to the nearest limit.
    // Infinity, NaN and negative lengths in these settings refuse the file instead, as
    // BadFilesGiveTheirMessageAndLeaveProjectsAsTheyWere checks.
    rs.notelength1 = 5000.0;
    rs.releaselength2 = 2000.0;
    rs.loopstart = 1e10;
    rs.loopoutsearchstart = -5.0;
    rs.xfadelength = 101.0;
    rs.latency = -2000000000;
    rs.recpause = 1e300;
    rs.thresPrecisionOut = 7.0;
    // MIDI values each sender would otherwise mask its own way: velocity
    // 128 would go out as 0, a note-off.
    ms.MIDIoutChannel = 20;
    ms.MIDIoutProgram = 200;
    ms.MIDIoutAttackVelocity = 128;
    ms.MIDIoutReleaseVelocity = -1;
    ms.MIDIoutAfterTouch = 300;
    ms.controllers[7].value = 500;
    ms.controllers[8].value = -9;
    ms.mappingsettings = {-4, 300, 2};
    // A stored device text longer than its field is cut, and the rest of the
    // file still lines up.
    const std::string longDevice(100, 'd');
    // Fills the field to its last byte, which gives a text that occurs nowhere else in the project
    // and that the replacement below can look for. The longer text carries its own length of 100,
    // so the reader has to skip what it does not keep.
    std::memset(ms.AudioInDevice, 'd', sizeof ms.AudioInDevice);
    writeFixture("Clamp.KVprj", kvBuildProjectFile(*source).replace(
                                    kvProjectString(std::string(ms.AudioInDevice, sizeof ms.AudioInDevice)),
                                    kvProjectString(longDevice)));
    const std::vector<KVprj*> loaded = load({"Clamp.KVprj"});
    ASSERT_EQ(loaded.size(), 1u) << message_;
    const KVprj* p = loaded[0];
    // 50 is beyond the two multisamples, so the last valid index is used.
    EXPECT_EQ(p->currentMultisample, 1);
    EXPECT_EQ(p->listTopRow, 127);
    const KVmsl& back = p->multisamples[1];
    EXPECT_EQ(std::string(back.AudioInDevice), std::string(67, 'd'));
    EXPECT_EQ(back.KBrangeIn, 0);
    EXPECT_EQ(back.KBrangeOut, 127);
    EXPECT_EQ(back.keys[3].lowKey, 127);
    EXPECT_EQ(back.keys[3].highKey, 127);
    EXPECT_EQ(back.keys[3].loopMode, 2);
    EXPECT_EQ(back.keys[3].xfadeCurve, 13);
    EXPECT_EQ(back.keys[3].viewScaleX, 0.0f); // view state only: cleared, not refused
    EXPECT_EQ(back.recordsettings.autoloop, 2);
    const KVrecordsettings& rb = back.recordsettings;
    EXPECT_EQ(rb.notelength1, 3600.0);
    EXPECT_EQ(rb.releaselength2, 1800.0);
    EXPECT_EQ(rb.loopstart, 100.0);
    // A start position below 0 is raised to 0, unlike a negative length, which is refused.
    EXPECT_EQ(rb.loopoutsearchstart, 0.0);
    EXPECT_EQ(rb.xfadelength, 100.0);
    EXPECT_EQ(rb.latency, 0);
    EXPECT_EQ(rb.recpause, 3600.0);
    EXPECT_EQ(rb.thresPrecisionOut, 1.0);
    EXPECT_EQ(back.MIDIoutChannel, 15);
    EXPECT_EQ(back.MIDIoutProgram, 127);
    EXPECT_EQ(back.MIDIoutAttackVelocity, 127);
    EXPECT_EQ(back.MIDIoutReleaseVelocity, 0);
    EXPECT_EQ(back.MIDIoutAfterTouch, 127);
    EXPECT_EQ(back.controllers[7].value, 127);
    EXPECT_EQ(back.controllers[8].value, 0);
    EXPECT_EQ(back.mappingsettings.range_start, 0);
    EXPECT_EQ(back.mappingsettings.range_end, 127);
    EXPECT_EQ(back.mappingsettings.mapTo, 2); // the end of the file was read in line
}

TEST_F(ProjectFiles, FailedSavesKeepTheOldFile)
{
    ASSERT_FALSE(KVprj_create().failed);
    KVprj* project = KVprj_current();
    fillProject(project, 2, data_.path());
    ASSERT_EQ(KVprj_saveAs(project, folder_.c_str(), "Strings", message_), 1) << message_;
    const QByteArray before = kvReadFile(filePath("Strings.KVprj"));
    // Makes the new contents differ from the saved file, so that finding the old bytes afterwards
    // proves the failed save did not touch it.
    project->multisamples[0].MIDIoutChannel = 3;
    project->modified = 1;

    // Neither a success nor a failure value, so the check below would notice if the save never
    // ran.
    int ok = -1;
    // The keys of two multisamples alone take 2 * 128 * 194 = 49664 bytes, so the save passes the
    // limit of 4096 and fails partway with EFBIG.
    ASSERT_TRUE(kvWithFileSizeLimit(4096, [&] { ok = KVprj_saveAs(project, folder_.c_str(), "Strings", message_); }));

    EXPECT_EQ(ok, 0);
    EXPECT_EQ(std::string(message_), "write error: " + filePath("Strings.KVprj") + "\n\n" + std::strerror(EFBIG));
    // Still set, because the changes are not on disk. The listing below also shows that the
    // aborted save left no temporary file behind.
    EXPECT_EQ(project->modified, 1);
    EXPECT_EQ(kvReadFile(filePath("Strings.KVprj")), before);
    EXPECT_EQ(QDir(QString::fromStdString(KVutil_localPath(folder_))).entryList(QDir::Files | QDir::Hidden),
              QStringList{"Strings.KVprj"});

    const std::string missing = folder_ + "\\none";
    // The folder is not created by the save, and the project keeps its earlier folder after the
    // failure.
    EXPECT_EQ(KVprj_saveAs(project, missing.c_str(), "Strings", message_), 0);
    EXPECT_EQ(std::string(message_),
              "unable to open: " + KVutil_localPath(missing + "\\Strings.KVprj") + "\n\n" + std::strerror(ENOENT));
    EXPECT_STREQ(project->folder, folder_.c_str());

    // Names that cannot be file names are refused; separators become "_".
    for (const char* bad : {"", ".", ".."}) {
        EXPECT_EQ(KVprj_saveAs(project, folder_.c_str(), bad, message_), 0) << bad;
        EXPECT_NE(std::strstr(message_, "cannot be used as a file name"), nullptr);
    }
    // The refused names did not reach the project. The accepted one is kept in full as the
    // project's name, and only the file name gets the replaced characters.
    EXPECT_STREQ(project->name, "Strings");
    ASSERT_EQ(KVprj_saveAs(project, folder_.c_str(), "a/b:c", message_), 1) << message_;
    EXPECT_STREQ(project->name, "a/b:c");
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(filePath("a_b_c.KVprj"))));
}

} // namespace
