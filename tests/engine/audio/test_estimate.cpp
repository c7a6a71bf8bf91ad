// Recording time and size estimates, the loop-search speed measurement and
// the export size estimate.
#include "kv_dsp.h"
#include "kv_estimate.h"
#include "kv_keyfiles.h"
#include "kv_projects.h"
#include "kv_recording_example.h"
#include "kv_test_support.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// One loaded project with one multisample whose only selected key is 60.
class Estimate : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(KVprj_allocateArray(), nullptr);
        KVprj_reset();
        ASSERT_FALSE(KVprj_create().failed);
        project = KVprj_current();
        ASSERT_NE(project, nullptr);
        KVutil_copyText(project->name, "Strings");
        KVutil_copyText(project->datapath, data.path().c_str());
        m = addLayer(60, "44.1KHz, Stereo, 16bit");
        ASSERT_NE(m, nullptr);
        KVutil_copyText(m->name, "Layer 1");
        kvSetExampleRecording(m, 60);
        // Known speed factors, as if measured.
        for (int bits : {8, 16, 24})
            for (int channels : {1, 2})
                KVdsp_setLoopSearchTimeFactor(bits, channels, bits == 16 && channels == 2 ? 2.0 : 1.0);
    }
    void TearDown() override { KVprj_reset(); }

    // A new multisample of the current project with one selected key.
    static KVmsl* addLayer(int key, const char* format)
    {
        if (KVmsl_create().failed)
            return nullptr;
        KVmsl* layer = KVmsl_current();
        for (KVmsl_key& k : layer->keys)
            k.selected = 0;
        layer->keys[key].selected = 1;
        KVutil_copyText(layer->AudioInFormat, format);
        return layer;
    }

    void keyEstimate(double* seconds, double* bytes, bool keepLocked = false, bool onlyEmpty = false)
    {
        KVmsl_estimateKeyRecording(m, 60, keepLocked, onlyEmpty, seconds, bytes);
    }

    KVtestDataFolder data;
    KVprj* project = nullptr;
    KVmsl* m = nullptr;
};

} // namespace

TEST_F(Estimate, OneKeyWithoutLoop)
{
    double seconds = -1, bytes = -1;
    keyEstimate(&seconds, &bytes);
    EXPECT_DOUBLE_EQ(seconds, 9.0);
    EXPECT_DOUBLE_EQ(bytes, 4 * 44100 * 5.5 + 64); // 970,264
    EXPECT_DOUBLE_EQ(bytes, 970264.0);

    KVmsl_estimateKeyRecording(m, 61, false, false, &seconds, &bytes); // not selected
    EXPECT_EQ(seconds, 0.0);
    EXPECT_EQ(bytes, 0.0);
    KVmsl_estimateKeyRecording(m, 60, false, false, nullptr, nullptr);
}

TEST_F(Estimate, SkipRulesCountOnlyKeysWithAFile)
{
    const struct {
        bool hasSample, locked, keepLocked, onlyEmpty, counted;
    } cases[] = {
        {true, false, false, true, false}, // only empty keys: one with a file is skipped
        {false, false, false, true, true},
        {true, true, true, false, false},  // keep locked: a locked key with a file is skipped
        {true, false, true, false, true},  // an unlocked one is counted
        {false, true, true, false, true},  // a locked key without a file is counted
        {true, true, false, false, true},
    };
    for (const auto& c : cases) {
        m->keys[60].hasSample = c.hasSample;
        m->keys[60].locked = c.locked;
        double seconds, bytes;
        keyEstimate(&seconds, &bytes, c.keepLocked, c.onlyEmpty);
        EXPECT_EQ(seconds, c.counted ? 9.0 : 0.0);
        EXPECT_EQ(bytes, c.counted ? 970264.0 : 0.0);
    }
}

TEST_F(Estimate, LoopSearchTime)
{
    KVrecordsettings& rs = m->recordsettings;
    rs.autoloop = KV_LOOP_FORWARD;
    const struct {
        const char* format;
        double note, searchLength, searchStart;
        int zeroCrossing;
        double loopSeconds;
    } cases[] = {
        // window 17,640, start 88,200, note 176,400 frames: 70,560 candidates.
        {"44.1KHz, Stereo, 16bit", 4.0, 10.0, 50.0, 0, 70560.0 * 17640 / 1e7 * 2.0},
        {"44.1KHz, Stereo, 16bit", 4.0, 10.0, 50.0, 1, 70560.0 * 17640 / 1e7 * 2.0 / 15.0},
        {"44.1KHz, Mono, 16bit", 4.0, 10.0, 50.0, 0, 70560.0 * 17640 / 1e7 * 1.0},
        // 100 s at 192 kHz: products far beyond 32 bits.
        {"192KHz, Stereo, 24bit", 100.0, 50.0, 10.0, 0, 7680000.0 * 9600000 / 1e7 * 1.0},
        // A window reaching past the note adds nothing rather than subtracting.
        {"44.1KHz, Stereo, 16bit", 4.0, 80.0, 40.0, 0, 0.0},
        {"44.1KHz, Stereo, 16bit", 4.0, -10.0, 0.0, 0, 0.0},
    };
    for (const auto& c : cases) {
        KVutil_copyText(m->AudioInFormat, c.format);
        rs.notelength1 = c.note;
        rs.loopsearchlength = c.searchLength;
        rs.loopoutsearchstart = c.searchStart;
        rs.zerocrossing = static_cast<uint8_t>(c.zeroCrossing);
        double seconds, bytes;
        keyEstimate(&seconds, &bytes);
        EXPECT_NEAR(seconds, c.note + 1.0 + 0.5 + 3.5 + c.loopSeconds, 1e-6) << c.format;
    }
    // The other automatic-loop mode does not search.
    rs.autoloop = KV_LOOP_FORWARD_BACKWARD;
    KVutil_copyText(m->AudioInFormat, "44.1KHz, Stereo, 16bit");
    rs.notelength1 = 4.0;
    double seconds;
    keyEstimate(&seconds, nullptr);
    EXPECT_DOUBLE_EQ(seconds, 9.0);
}

TEST_F(Estimate, Scopes)
{
    m->keys[62].selected = 1; // key 60 now 4 s, key 62 too (no second length)
    KVmsl* second = addLayer(50, "44.1KHz, Mono, 16bit");
    ASSERT_NE(second, nullptr);
    second->recordsettings = m->recordsettings;
    ASSERT_FALSE(KVprj_create().failed);
    KVmsl* other = addLayer(55, "44.1KHz, Mono, 16bit");
    ASSERT_NE(other, nullptr);
    other->recordsettings = m->recordsettings;
    KVprj_select(0);
    KVmsl_select(1);

    const double stereo = 970264.0, mono = 2 * 44100 * 5.5 + 64;
    const struct {
        int scope;
        double seconds, bytes;
    } cases[] = {
        {KV_SCOPE_MULTISAMPLE, 9.0, mono},
        {KV_SCOPE_PROJECT, 27.0, 2 * stereo + mono},
        {KV_SCOPE_ALL, 36.0, 2 * stereo + 2 * mono},
        {0, 0.0, 0.0},
        {4, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        double seconds = -1, bytes = -1;
        KVprj_estimateRecording(c.scope, false, false, &seconds, &bytes);
        EXPECT_DOUBLE_EQ(seconds, c.seconds) << "scope " << c.scope;
        EXPECT_DOUBLE_EQ(bytes, c.bytes) << "scope " << c.scope;
    }

    // A project without multisamples has nothing to record in scope 1.
    ASSERT_FALSE(KVprj_create().failed);
    double seconds = -1, bytes = -1;
    KVprj_estimateRecording(KV_SCOPE_MULTISAMPLE, false, false, &seconds, &bytes);
    EXPECT_EQ(seconds, 0.0);
    EXPECT_EQ(bytes, 0.0);
}

TEST_F(Estimate, SpeedMeasuredOnceWithWholeSeconds)
{
    KVdsp_reset(); // nothing measured yet
    double seconds, bytes;
    KVprj_estimateRecording(KV_SCOPE_MULTISAMPLE, false, false, &seconds, &bytes);
    std::vector<double> factors;
    for (int bits : {8, 16, 24})
        for (int channels : {1, 2}) {
            const double f = KVdsp_loopSearchTimeFactor(bits, channels, 0);
            EXPECT_GE(f, 0.0);
            EXPECT_EQ(f, std::trunc(f)) << "whole seconds";
            factors.push_back(f);
        }
    // Measured factors stay: a second estimate runs no measurement.
    KVdsp_setLoopSearchTimeFactor(16, 2, 7.0);
    KVprj_estimateRecording(KV_SCOPE_MULTISAMPLE, false, false, &seconds, &bytes);
    EXPECT_EQ(KVdsp_loopSearchTimeFactor(16, 2, 0), 7.0);
}

namespace {

// Writes a 16-bit stereo WAV of `frames` frames at `rate` as the key's file.
void writeKeyFile(const KVprj* project, const KVmsl* m, int key, uint32_t rate, int frames)
{
    KVwaveformat f{};
    f.wFormatTag = 1;
    f.nChannels = 2;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = rate * 4;
    std::vector<uint8_t> pcm(size_t(frames) * 4, 0);
    char message[KV_MSG_SIZE] = "";
    const std::string path = KVkey_samplePath(key, project, m->name);
    ASSERT_TRUE(KVwav_writeFile(path.c_str(), &f, pcm.data(), static_cast<uint32_t>(pcm.size()), nullptr, 0,
                                nullptr, 0, message))
        << message;
}

} // namespace

TEST_F(Estimate, ExportSize)
{
    writeKeyFile(project, m, 60, 44100, 5000);
    KVmsl_key& k = m->keys[60];
    k.hasSample = 1;
    k.Note_In = 0;
    k.Note_Out = 4999;
    k.Loop_In = 1000;
    k.Loop_Out = 3000;
    k.bfXfadeLength = 100;

    const struct {
        uint8_t loopMode;
        int32_t loopOut;
        bool loopsOnly;
        uint32_t rate;
        int bits, channels;
        uint64_t bytes;
    } cases[] = {
        {KV_LOOP_FORWARD_BACKWARD, 3000, true, 44100, 16, 2, (2 * 2000 + 1 - 100) * 4}, // 15,604
        {KV_LOOP_FORWARD, 3000, true, 44100, 16, 2, 2001 * 4},
        {KV_LOOP_FORWARD, 3000, false, 44100, 16, 2, 5000 * 4},                // the whole note
        {KV_LOOP_NONE, 3000, true, 44100, 16, 2, 5000 * 4},
        {KV_LOOP_FORWARD, 1005, true, 44100, 16, 2, 5000 * 4},                 // a loop of 5 frames
        {KV_LOOP_FORWARD, 1006, true, 44100, 16, 2, 7 * 4},
        {KV_LOOP_FORWARD, 6000, true, 44100, 16, 2, 5000 * 4},                 // loop past the note
        {KV_LOOP_FORWARD, 3000, false, 22050, 24, 1, 2500 * 3},                // rate halved, 24-bit mono
        {KV_LOOP_FORWARD, 3000, false, 48000, 16, 2, uint64_t(std::floor(5000 * (48000.0 / 44100))) * 4},
    };
    for (const auto& c : cases) {
        k.loopMode = c.loopMode;
        k.Loop_Out = c.loopOut;
        EXPECT_EQ(KVexport_estimateSize(project, c.rate, c.bits, c.channels, c.loopsOnly), c.bytes)
            << "mode " << int(c.loopMode) << ", loop end " << c.loopOut;
    }

    // Keys without a file or not selected are not read at all.
    m->keys[70].selected = 1;
    m->keys[71].hasSample = 1;
    k.loopMode = KV_LOOP_NONE;
    EXPECT_EQ(KVexport_estimateSize(project, 44100, 16, 2, true), 20000u);
    // Markers turned around count nothing rather than wrapping around.
    k.Note_Out = -10;
    EXPECT_EQ(KVexport_estimateSize(project, 44100, 16, 2, true), 0u);
    // A key whose file cannot be read makes the whole estimate "unknown".
    m->keys[70].hasSample = 1;
    EXPECT_EQ(KVexport_estimateSize(project, 44100, 16, 2, true), UINT64_MAX);
}
