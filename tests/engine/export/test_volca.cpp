// The volca sample transfer, engine side: the entries prepared from a
// multisample (memory, slots, limits, channels, loops), the streams the
// encoder stand-in makes of them (their WAV header read back by soxi, their
// frames by the encoder's layout) and the clear and restore streams the
// build puts beside the program.
#include "kv_volca.h"
#include "kv_volca_encoder.h"

#include "export_fixture.h"
#include "kv_sample_fixtures.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Matches the format of monoTake, so preparation has nothing to resample, mix or trim and the
// entries can be compared with the takes directly.
const ExportSettings kMonoMix = KV_EXPORT_RATE_44100 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_MONO_MIX |
                                KV_EXPORT_HQ_ON | KV_EXPORT_LEVELS_OFF | KV_EXPORT_TRIM_OFF;

// A mono 16-bit take at 44.1 kHz of `bytes` bytes whose every sample differs
// from its neighbours: what the preparation keeps byte for byte.
PcmBuffer monoTake(int64_t bytes, int seed = 0)
{
    // Values climb by 37 from -10000 and drop by 19963 on reaching the end of the range. The seed
    // shifts the start: seed 0 begins at -10000, seed 1 at -9899. The same arguments rebuild the
    // same take, so tests need not keep one for comparison.
    PcmBuffer take(16, 1, 44100);
    for (int64_t i = 0; i < bytes / 2; ++i)
        take.push(static_cast<int16_t>(((i * 37 + seed * 101) % 20000) - 10000));
    return take;
}

// The entries of one preparation, freed when done.
struct Prepared {
    // Zeroed at the start, because count() and the freeing in the destructor both go by the data
    // pointers. The destructor also runs when an ASSERT leaves the test early.
    VolcaSampleEntry entries[KV_VOLCA_ENTRIES];
    // A value no entry index can have, so a test can tell an index that was never written from
    // index 0.
    int lastIndex = -7;       // untouched unless an entry is made
    // Preparation adds to this value instead of setting it, so the expected totals in the tests
    // are 1 plus the frames added.
    int64_t totalFrames = 1;  // as the transfer dialog starts it
    float memoryUse = -1.0f;
    char message[KV_MSG_SIZE] = "";
    KVexportResult result = KVexportResult::Failed;

    Prepared() { std::memset(entries, 0, sizeof entries); }
    ~Prepared() { KVexport_freeVolcaSamples(entries); }
    void run(KVprj* project, ExportSettings word = kMonoMix)
    {
        result = KVexport_prepareVolcaSamples(project, word, entries, &lastIndex, &totalFrames, &memoryUse, message);
    }
    int count() const
    {
        // Counts up to the first entry without data, so an entry behind a gap would be missed.
        // Entries are expected to be filled from index 0 without gaps.
        int n = 0;
        while (n < KV_VOLCA_ENTRIES && entries[n].data)
            ++n;
        return n;
    }
};

// The frames of a one-record sample stream of `bytes` data bytes.
int64_t sampleStream(int64_t bytes)
{
    // An erase stream has the same frame around it but no data; a sample adds one frame per 16-bit
    // word. 8820 bytes add 4410 frames and give the 108802 of the first preparation case.
    return KV_VOLCA_ERASE_FRAMES + bytes / 2;
}

uint32_t le32(const uint8_t* p)
{
    // The top byte is widened to unsigned before the shift; as an int, a byte of 0x80 or more
    // would be shifted into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p)
{
    // The result is unsigned. Callers comparing samples cast it to int16_t, since a negative
    // sample would otherwise read as a large positive number.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// Left and right of frame i of a stream image.
int16_t leftOf(const uint8_t* image, int64_t i)
{
    // 44 bytes of WAV header come first and each frame takes 4 bytes, so frame 10 has its left
    // word at byte 84 and its right word at 86.
    return static_cast<int16_t>(le16(image + 44 + 4 * i));
}
int16_t rightOf(const uint8_t* image, int64_t i)
{
    return static_cast<int16_t>(le16(image + 44 + 4 * i + 2));
}

} // namespace

// ---------------------------------------------------------------------------
// Preparation.

TEST(VolcaPreparation, MemoryEntriesAndTimesFollowTheSelection)
{
    // Memory and time are counted differently: the memory fraction includes samples that were left
    // out, the frames only those prepared.
    struct Case {
        const char* name;
        std::vector<int64_t> bytes; // of the keys 48, 49, ... in key order
        int entries;                // prepared
        double memory;              // fraction of 4,110,000 bytes
        int64_t frames;             // added to the transfer's frames
        const char* note;           // in the message; "" for none
    };
    // Between two streams lies one second, 44100 frames. The limit cases show that the memory must
    // stay below 4,110,000 bytes: a total of exactly that much reads 1.0 and drops the last key.
    const Case cases[] = {
        {"one sample", {8820}, 1, 8820 / 4110000.0, 108802, ""},
        // Two streams and the second between them.
        {"two samples", {8820, 4410}, 2, 13230 / 4110000.0, 108802 + 106597 + 44100, ""},
        // The first fits, the second passes the memory and is dropped, and so
        // is the small one after it, whose bytes still count.
        {"over the memory", {3000000, 1500000, 10000}, 1, 4510000 / 4110000.0, sampleStream(3000000),
         "the keys from MIDI-Note 49 (c#2) on are left out"},
        // 16-bit data is even: 4,109,998 bytes is the most that fits, 4,110,000
        // the least that does not.
        {"at the edge, fits", {4000000, 109998}, 2, 4109998 / 4110000.0,
         sampleStream(4000000) + sampleStream(109998) + 44100, ""},
        {"at the edge, over", {4000000, 110000}, 1, 1.0, sampleStream(4000000),
         "the keys from MIDI-Note 49 (c#2) on are left out"},
        // Dropping the second never drops the first.
        {"first alone over", {4110000, 1000}, 0, 4111000 / 4110000.0, 0,
         "the keys from MIDI-Note 48 (c2) on are left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportProject project({"Soft"});
        // The index is both the key offset and the seed, so neighbouring keys hold different
        // samples and a swapped entry would be noticed.
        for (size_t i = 0; i < c.bytes.size(); ++i)
            project.addTake(48 + static_cast<int>(i), 0, monoTake(c.bytes[i], static_cast<int>(i)));
        project.prepare();
        const std::vector<uint8_t> before = project.bytes();
        Prepared p;
        p.run(project.get());
        // Leaving keys out is no failure: the result is Done in every case and the message tells
        // what is missing.
        ASSERT_EQ(p.result, KVexportResult::Done) << p.message;
        EXPECT_EQ(p.count(), c.entries);
        // With no entry made, the index keeps its starting value of -7.
        EXPECT_EQ(p.lastIndex, c.entries > 0 ? c.entries - 1 : -7);
        EXPECT_FLOAT_EQ(p.memoryUse, static_cast<float>(c.memory));
        // Dropped samples add no transfer time, even though their bytes are part of memoryUse.
        EXPECT_EQ(p.totalFrames, 1 + c.frames);
        if (*c.note)
            EXPECT_NE(std::string(p.message).find(c.note), std::string::npos) << p.message;
        else
            EXPECT_STREQ(p.message, "");
        for (int i = 0; i < c.entries; ++i) {
            const VolcaSampleEntry& e = p.entries[i];
            EXPECT_EQ(e.key, 48 + i);
            EXPECT_EQ(e.slot, i);
            EXPECT_EQ(e.status, 0);
            EXPECT_EQ(e.bytes, c.bytes[i]);
            EXPECT_EQ(e.format.nChannels, 1);
            EXPECT_EQ(e.format.nSamplesPerSec, 44100u);
            EXPECT_EQ(e.format.wBitsPerSample, 16);
            // Rebuilt from the same size and seed as the take that was added, so this compares
            // every byte of the entry.
            const PcmBuffer take = monoTake(c.bytes[i], i);
            EXPECT_EQ(std::memcmp(e.data, take.data(), static_cast<size_t>(e.bytes)), 0) << "entry " << i;
        }
        EXPECT_EQ(project.bytes(), before) << "the records are as they were";
    }
}

TEST(VolcaPreparation, AKeyRangeWiderThanTheSlotsFillsAHundredEntries)
{
    // Keys 8..127 of a range 0..127: 120 keys, the last 20 of them past the
    // slots. Each entry's slot is its index, so none is out of range.
    ExportProject project({"Soft"});
    // The range is opened to the full keyboard so that the slots, not the key range, decide where
    // the entries end.
    project.multisample(0)->KBrangeIn = 0;
    project.multisample(0)->KBrangeOut = 127;
    for (int k = 8; k < 128; ++k)
        project.addTake(k, 0, monoTake(200, k));
    project.prepare();
    Prepared p;
    p.run(project.get());
    ASSERT_EQ(p.result, KVexportResult::Done) << p.message;
    EXPECT_EQ(p.count(), 100);
    EXPECT_EQ(p.lastIndex, 99);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(p.entries[i].key, 8 + i);
        EXPECT_EQ(p.entries[i].slot, i);
    }
    // A hundred streams have 99 pauses between them.
    EXPECT_EQ(p.totalFrames, 1 + 100 * sampleStream(200) + 99 * 44100);
    // The last key taken is 8 + 99 = 107, and the message names that key, not the first one left
    // out as the memory message does.
    EXPECT_NE(std::string(p.message).find("holds 100 samples: the keys after MIDI-Note 107 (h6) are left out"),
              std::string::npos)
        << p.message;
}

TEST(VolcaPreparation, SlotsAreTheEntriesIndexWhateverTheLowestKey)
{
    ExportProject project({"Soft"});
    // Raises the lower end of the range above key 40, which is selected but must not take slot 0.
    project.multisample(0)->KBrangeIn = 48;
    for (int k : {50, 55, 60})
        project.addTake(k, 0, monoTake(400, k));
    project.addTake(40, 0, monoTake(400)); // outside the range
    project.prepare();
    Prepared p;
    p.run(project.get());
    ASSERT_EQ(p.count(), 3);
    EXPECT_EQ(p.entries[2].key, 60);
    // Two, because key 60 is the third entry. Counting from the range start would give 12, from
    // the lowest key 10.
    EXPECT_EQ(p.entries[2].slot, 2);
    EXPECT_STREQ(p.entries[2].noteName, "c3");
}

TEST(VolcaPreparation, NothingSelectedPreparesNothing)
{
    ExportProject project({"Soft"});
    project.addTake(60, 0, monoTake(400));
    // An empty selection counts as done with an empty message, and neither the index nor the
    // frames change.
    project.key(60)->selected = 0;
    project.prepare();
    Prepared p;
    p.run(project.get());
    EXPECT_EQ(p.result, KVexportResult::Done);
    EXPECT_EQ(p.count(), 0);
    EXPECT_EQ(p.lastIndex, -7);
    EXPECT_EQ(p.totalFrames, 1);
    EXPECT_STREQ(p.message, "");
}

TEST(VolcaPreparation, ChannelChoiceLoopAndTrimShapeTheSample)
{
    // A stereo key: left 1000, right -3000 throughout; 4000 frames with a
    // loop 1000..2999.
    PcmBuffer stereo(16, 2, 44100);
    // Constant channels let any one sample tell where it came from: 1000 is left, -3000 right, and
    // the mix is (1000 - 3000) / 2 = -1000.
    for (int i = 0; i < 4000; ++i)
        stereo.frame(1000, -3000);
    struct Case {
        const char* name;
        ExportSettings word;
        int value;   // every sample of the entry
        int frames;  // of the entry
    };
    // Leaves channels and trim open, so each case adds its own choice of both.
    const ExportSettings base = KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_HQ_ON | KV_EXPORT_LEVELS_OFF;
    // The frame counts follow from a loop whose end frame is played: 1000 to 2999 is 2000 frames,
    // and a cut 16 frames after it leaves 3000 + 16. Choices that would keep two channels still
    // give one, because an entry is mono.
    const Case cases[] = {
        {"mono right", base | KV_EXPORT_CHANNELS_MONO_RIGHT | KV_EXPORT_TRIM_OFF, -3000, 4000},
        {"mono left", base | KV_EXPORT_CHANNELS_MONO_LEFT | KV_EXPORT_TRIM_OFF, 1000, 4000},
        {"stereo becomes the mix", base | KV_EXPORT_CHANNELS_STEREO | KV_EXPORT_TRIM_OFF, -1000, 4000},
        {"same becomes the mix", base | KV_EXPORT_CHANNELS_SAME | KV_EXPORT_TRIM_OFF, -1000, 4000},
        {"loop only", base | KV_EXPORT_CHANNELS_MONO_LEFT | KV_EXPORT_ONLY_LOOPS | KV_EXPORT_TRIM_OFF, 1000, 2000},
        {"cut 16 frames after the loop", base | KV_EXPORT_CHANNELS_MONO_LEFT | KV_EXPORT_TRIM_ON, 1000, 3016},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportProject project({"Soft"});
        project.addTake(60, 0, stereo);
        project.setLoop(60, 0, 1000, 2999, 0);
        project.prepare();
        Prepared p;
        p.run(project.get(), c.word);
        ASSERT_EQ(p.result, KVexportResult::Done) << p.message;
        ASSERT_EQ(p.count(), 1);
        EXPECT_EQ(p.entries[0].format.nChannels, 1);
        EXPECT_EQ(p.entries[0].format.nSamplesPerSec, 44100u);
        // Also guards the reads below, which go up to the last expected frame.
        ASSERT_EQ(p.entries[0].bytes, 2 * c.frames);
        const int16_t* samples = reinterpret_cast<const int16_t*>(p.entries[0].data);
        EXPECT_EQ(samples[0], c.value);
        EXPECT_EQ(samples[c.frames - 1], c.value);
    }
}

TEST(VolcaPreparation, ResamplesToTheDevicesRateAndDepth)
{
    // 24 bit at 48 kHz becomes 16 bit at 44.1 kHz.
    ExportProject project({"Soft"});
    // One second of sound, so the frame count at the new rate should be close to 44100; the
    // tolerance of 2 allows for rounding in the conversion.
    project.addTake(60, 0, kvSineTake(24, 1, 48000, 48000, 0.5));
    project.prepare();
    Prepared p;
    p.run(project.get());
    ASSERT_EQ(p.count(), 1) << p.message;
    EXPECT_EQ(p.entries[0].format.wBitsPerSample, 16);
    EXPECT_EQ(p.entries[0].format.nSamplesPerSec, 44100u);
    EXPECT_NEAR(p.entries[0].bytes / 2, 44100, 2);
}

TEST(VolcaPreparation, CancelEndsWithTheRecordsRestoredAndTheEntriesFreeable)
{
    ExportProject project({"Soft"});
    for (int k = 48; k < 53; ++k)
        project.addTake(k, 0, monoTake(400, k));
    // With only loops exported, key 50 has to be shortened for rendering. Its report is number 8,
    // so the last round cancels at the key whose record is most likely to show a missed restore.
    project.setLoop(50, 0, 10, 100, 0);
    project.prepare();
    const std::vector<uint8_t> before = project.bytes();
    // Reports 1 to 5 check levels, 6 to 8 render the keys 48, 49 and 50. The rounds therefore
    // cover a cancel at each level report and at the first three rendering reports.
    for (int at = 1; at <= 8; ++at) {
        SCOPED_TRACE(at);
        // Each round has its own entries, and the destructor frees those that the cancelled run
        // left behind.
        Prepared p;
        {
            // Five level reports, then one per key rendered.
            CancelAt cancel(at);
            p.run(project.get(), kMonoMix | KV_EXPORT_ONLY_LOOPS);
            // The texts are checked in the longest round only, which passes through the reports of
            // all earlier rounds.
            if (at == 8) {
                std::vector<std::string> texts(5, "Checking Memory Requirements...");
                // Resizing appends three rendering texts to the five level texts, eight in all.
                texts.resize(8, "Rendering samples...");
                EXPECT_EQ(cancel.texts, texts);
            }
        }
        EXPECT_EQ(p.result, KVexportResult::Cancelled);
        EXPECT_STREQ(p.message, "");
        EXPECT_EQ(project.bytes(), before);
        // Entries made before the report that saw the cancel stay for the
        // caller to free; that key's is not made.
        EXPECT_EQ(p.count(), std::max(0, at - 6));
        EXPECT_EQ(p.totalFrames, 1) << "a cancelled preparation adds no time";
    }
}

TEST(VolcaPreparation, FreeingClearsDataAndTransferMarks)
{
    VolcaSampleEntry entries[KV_VOLCA_ENTRIES];
    std::memset(entries, 0, sizeof entries);
    // Allocated with malloc, as the function under test takes over the release. The other entries
    // have null data and must be accepted too.
    entries[0].data = static_cast<uint8_t*>(std::malloc(8));
    entries[0].status = 1;
    // A mark of 1 is cleared even on an entry that holds no data, while a mark of 2 has to stay.
    entries[5].status = 1;
    entries[6].status = 2;
    KVexport_freeVolcaSamples(entries);
    EXPECT_EQ(entries[0].data, nullptr);
    EXPECT_EQ(entries[0].status, 0);
    EXPECT_EQ(entries[5].status, 0);
    EXPECT_EQ(entries[6].status, 2);
}

// ---------------------------------------------------------------------------
// Streams.

TEST(VolcaStream, ASamplesStreamIsAStereoWavOfTheEncodersFrames)
{
    const PcmBuffer take = monoTake(882);
    uint8_t* image = nullptr;
    int32_t bytes = 0;
    int64_t frames = 0;
    char message[KV_MSG_SIZE] = "x";
    // The last two arguments ask for an erase stream and for the length only; both are off, so a
    // full sample stream for slot 7 is built. The message starts as "x" to show that success
    // empties it.
    ASSERT_TRUE(KVexport_buildVolcaStream(&image, &bytes, &take.format, take.data(), take.size(), 7, &frames,
                                          message, false, false))
        << message;
    // The image belongs to the caller and is released with free, also when a later ASSERT leaves
    // the test.
    std::unique_ptr<uint8_t, void (*)(void*)> owned(image, std::free);
    EXPECT_STREQ(message, "");
    // 882 bytes are 441 words, one frame each.
    const int64_t F = KV_VOLCA_ERASE_FRAMES + 441;
    ASSERT_EQ(frames, F);
    ASSERT_EQ(bytes, 44 + 4 * F);
    EXPECT_EQ(std::memcmp(image, "RIFF", 4), 0);
    // The RIFF length leaves out the first 8 bytes of the file: 44 + 4F - 8 = 4F + 36.
    EXPECT_EQ(le32(image + 4), 4 * F + 36);
    EXPECT_EQ(std::memcmp(image + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(le32(image + 16), 16u);
    EXPECT_EQ(le16(image + 20), 1);
    EXPECT_EQ(le16(image + 22), 2);
    EXPECT_EQ(le32(image + 24), 44100u);
    // 44100 frames of 4 bytes per second.
    EXPECT_EQ(le32(image + 28), 176400u);
    EXPECT_EQ(le16(image + 32), 4);
    EXPECT_EQ(le16(image + 34), 16);
    EXPECT_EQ(std::memcmp(image + 36, "data", 4), 0);
    EXPECT_EQ(le32(image + 40), 4 * F);

    // Read back by an outside tool.
    KVtestDataFolder data;
    const std::string path = data.localPath("stream.wav");
    // The header checks above compare with values written here by hand; soxi reads the same image
    // on its own terms.
    ASSERT_TRUE(kvWriteFile(path, QByteArray(reinterpret_cast<const char*>(image), bytes)));
    QByteArray out;
    ASSERT_TRUE(kvRunTool("soxi", {"-c", QString::fromStdString(path)}, &out));
    EXPECT_EQ(out.trimmed(), "2");
    ASSERT_TRUE(kvRunTool("soxi", {"-r", QString::fromStdString(path)}, &out));
    EXPECT_EQ(out.trimmed(), "44100");
    ASSERT_TRUE(kvRunTool("soxi", {"-b", QString::fromStdString(path)}, &out));
    EXPECT_EQ(out.trimmed(), "16");
    ASSERT_TRUE(kvRunTool("soxi", {"-s", QString::fromStdString(path)}, &out));
    EXPECT_EQ(out.trimmed().toLongLong(), F);

    // The record's block names its type and slot; the data follows it, each
    // word on the left and its complement on the right; the tail is silent.
    const int64_t block = KV_VOLCA_LEAD_IN_FRAMES;
    EXPECT_EQ(leftOf(image, block + 16), KV_VOLCA_TYPE_SAMPLE);
    EXPECT_EQ(leftOf(image, block + 17), 7);
    EXPECT_EQ(leftOf(image, block + 18), 882);
    const int16_t* words = reinterpret_cast<const int16_t*>(take.data());
    for (int i = 0; i < 441; ++i) {
        // The data starts 64 frames after the block does.
        ASSERT_EQ(leftOf(image, block + 64 + i), words[i]) << i;
        // The complement is computed as an int and cut back to 16 bits for the comparison: a word
        // of 5 has -6 on the right.
        ASSERT_EQ(rightOf(image, block + 64 + i), static_cast<int16_t>(~words[i])) << i;
    }
    EXPECT_EQ(leftOf(image, F - 1), 0);
    EXPECT_EQ(rightOf(image, F - 1), 0);

    // The same data makes the same stream.
    uint8_t* again = nullptr;
    int32_t againBytes = 0;
    ASSERT_TRUE(KVexport_buildVolcaStream(&again, &againBytes, &take.format, take.data(), take.size(), 7, &frames,
                                          message, false, false));
    std::unique_ptr<uint8_t, void (*)(void*)> ownedAgain(again, std::free);
    ASSERT_EQ(againBytes, bytes);
    EXPECT_EQ(std::memcmp(image, again, static_cast<size_t>(bytes)), 0);
}

TEST(VolcaStream, EraseRequestsAndLengthsOnly)
{
    // Marker values, not a usable address: nothing may read or free them. They must still be there
    // after the calls that ask for the length only.
    uint8_t* image = reinterpret_cast<uint8_t*>(0x1);
    int32_t bytes = -5;
    int64_t frames = 0;
    char message[KV_MSG_SIZE];
    // Only the length: nothing is allocated or written.
    ASSERT_TRUE(KVexport_buildVolcaStream(&image, &bytes, nullptr, nullptr, 0, 3, &frames, message, true, true));
    EXPECT_EQ(frames, KV_VOLCA_ERASE_FRAMES);
    EXPECT_EQ(image, reinterpret_cast<uint8_t*>(0x1));
    EXPECT_EQ(bytes, -5);
    const PcmBuffer take = monoTake(1000);
    // The length of a sample stream depends on the size of its data, so here the take is passed
    // although no image is made.
    ASSERT_TRUE(KVexport_buildVolcaStream(&image, &bytes, &take.format, take.data(), take.size(), 3, &frames, message,
                                          false, true));
    EXPECT_EQ(frames, sampleStream(1000));
    EXPECT_EQ(bytes, -5);

    // An erase stream carries no data, whatever data is handed in.
    image = nullptr;
    // The take is handed in on purpose. Length, type and the size word of 0 checked below show
    // that it was ignored.
    ASSERT_TRUE(KVexport_buildVolcaStream(&image, &bytes, &take.format, take.data(), take.size(), 3, &frames, message,
                                          true, false));
    std::unique_ptr<uint8_t, void (*)(void*)> owned(image, std::free);
    EXPECT_EQ(frames, KV_VOLCA_ERASE_FRAMES);
    EXPECT_EQ(bytes, 44 + 4 * KV_VOLCA_ERASE_FRAMES);
    EXPECT_EQ(leftOf(image, KV_VOLCA_LEAD_IN_FRAMES + 16), KV_VOLCA_TYPE_ERASE);
    EXPECT_EQ(leftOf(image, KV_VOLCA_LEAD_IN_FRAMES + 17), 3);
    EXPECT_EQ(leftOf(image, KV_VOLCA_LEAD_IN_FRAMES + 18), 0);
}

TEST(VolcaStream, WhatTheEncoderRefusesIsAStartError)
{
    const PcmBuffer take = monoTake(1000);
    // A copy that differs in the depth alone. The cases keep a pointer to it, so it must live as
    // long as they do.
    KVwaveformat sevenBits = take.format;
    sevenBits.wBitsPerSample = 7;
    struct Case {
        const char* name;
        const KVwaveformat* format;
        const uint8_t* data;
        int32_t bytes;
        int32_t slot;
        bool erase;
        int status;
    };
    // Each case breaks one rule: slots are 0 to 99, data must be present, even in size and within
    // the memory, and the format known. The size 4110002 is far more than the take holds, so it
    // has to be refused before any data is read.
    const Case cases[] = {
        {"slot 100", &take.format, take.data(), take.size(), 100, false, KV_VOLCA_ERR_SLOT},
        {"erase slot 100", nullptr, nullptr, 0, 100, true, KV_VOLCA_ERR_SLOT},
        {"negative slot", &take.format, take.data(), take.size(), -1, false, KV_VOLCA_ERR_SLOT},
        {"no data", &take.format, nullptr, 1000, 0, false, KV_VOLCA_ERR_DATA},
        {"odd size", &take.format, take.data(), 999, 0, false, KV_VOLCA_ERR_DATA},
        {"larger than the memory", &take.format, take.data(), 4110002, 0, false, KV_VOLCA_ERR_DATA},
        {"no format", nullptr, take.data(), take.size(), 0, false, KV_VOLCA_ERR_FORMAT},
        {"7 bits", &sevenBits, take.data(), take.size(), 0, false, KV_VOLCA_ERR_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t* image = nullptr;
        int32_t bytes = 0;
        int64_t frames = -1;
        char message[KV_MSG_SIZE] = "";
        EXPECT_FALSE(KVexport_buildVolcaStream(&image, &bytes, c.format, c.data, c.bytes, c.slot, &frames, message,
                                               c.erase, false));
        EXPECT_EQ(image, nullptr);
        // A refused build leaves both outputs as they were, so there is no image to free.
        EXPECT_EQ(frames, -1);
        EXPECT_EQ(std::string(message),
                  "Sample could not be converted, start error: " + std::to_string(c.status) + "\n");
    }
}

TEST(VolcaEncoder, AStreamOfSeveralRecordsAndItsStatuses)
{
    const PcmBuffer a = monoTake(100);
    const PcmBuffer b = monoTake(300, 1);
    // Type and slot are set only where they differ from a record's defaults; the third record
    // relies on the default type, which the check of its block confirms.
    KVvolcaRecord records[3];
    records[0].data = a.data();
    records[0].size = 100;
    records[1].type = KV_VOLCA_TYPE_ERASE;
    records[1].slot = 99;
    records[2].data = b.data();
    records[2].size = 300;
    records[2].slot = 5;
    KVvolcaStream stream;
    uint64_t frames = 0;
    ASSERT_EQ(KVvolca_start(&stream, records, 3, 0, &frames), KV_VOLCA_OK);
    // The erase record adds a block but no data, so the data frames are 50 and 150, and three
    // records have two gaps between them.
    EXPECT_EQ(frames, KV_VOLCA_LEAD_IN_FRAMES + 3u * KV_VOLCA_BLOCK_FRAMES + 50 + 150 +
                          2u * KV_VOLCA_RECORD_GAP_FRAMES + KV_VOLCA_TAIL_FRAMES);
    std::vector<int16_t> left(frames);
    std::vector<int16_t> right(frames);
    // Fetches exactly as many frames as were announced; the call after the loop must then fail.
    for (uint64_t i = 0; i < frames; ++i)
        ASSERT_EQ(KVvolca_nextFrame(&stream, &left[i], &right[i]), KV_VOLCA_OK);
    int16_t l = 0, r = 0;
    EXPECT_EQ(KVvolca_nextFrame(&stream, &l, &r), KV_VOLCA_ERR_STREAM) << "past the end";
    EXPECT_EQ(KVvolca_end(&stream), KV_VOLCA_OK);
    // The third record's block: its type, slot, size, its place and the count.
    const uint64_t third = KV_VOLCA_LEAD_IN_FRAMES + 2 * (KV_VOLCA_BLOCK_FRAMES + KV_VOLCA_RECORD_GAP_FRAMES) + 50;
    EXPECT_EQ(left[third + 16], KV_VOLCA_TYPE_SAMPLE);
    EXPECT_EQ(left[third + 17], 5);
    EXPECT_EQ(left[third + 18], 300);
    // The place is counted from 0, so the third record has 2, next to the total of 3.
    EXPECT_EQ(left[third + 23], 2);
    EXPECT_EQ(left[third + 24], 3);
    EXPECT_EQ(left[third - 1], 0) << "silence between records";

    KVvolcaRecord bad;
    bad.type = 3;
    EXPECT_EQ(KVvolca_start(&stream, &bad, 1, 0, &frames), KV_VOLCA_ERR_TYPE);
    // The refused starts reuse the stream that was ended above. The fetch that follows shows that
    // neither of them left anything to read.
    EXPECT_EQ(KVvolca_start(&stream, records, 0, 0, &frames), KV_VOLCA_ERR_RECORDS);
    EXPECT_EQ(KVvolca_nextFrame(&stream, &l, &r), KV_VOLCA_ERR_STREAM) << "a refused start leaves no stream";
}

// ---------------------------------------------------------------------------
// The clear and restore streams beside the program.

TEST(VolcaResources, ClearAndRestoreAreStreamsOfTheEncoder)
{
    const QString folder = QStringLiteral(KV_VOLCA_RESOURCES);
    KVwaveformat format{};
    uint8_t* data = nullptr;
    int32_t bytes = 0;
    char error[KV_MSG_SIZE] = "";

    // All 100 slots erased in one stream.
    ASSERT_TRUE(KVwav_readData((folder + "/delete_all.wav").toUtf8().constData(), &format, &data, &bytes, error))
        << error;
    // Holds the first file's data on its own, because the variable data is pointed at the second
    // file's samples further down.
    std::unique_ptr<uint8_t, void (*)(void*)> clear(data, std::free);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(format.wBitsPerSample, 16);
    // The expected stream is built here with one erase record per slot in rising order, so the
    // stored file must match that order too.
    std::vector<KVvolcaRecord> erase(100);
    for (uint32_t s = 0; s < 100; ++s) {
        erase[s].type = KV_VOLCA_TYPE_ERASE;
        erase[s].slot = s;
    }
    KVvolcaStream stream;
    uint64_t frames = 0;
    ASSERT_EQ(KVvolca_start(&stream, erase.data(), 100, 0, &frames), KV_VOLCA_OK);
    // KVwav_readData gives the samples without a header, hence no 44 in this size or in the
    // offsets below. Stopping here on a mismatch keeps the loop inside the data.
    ASSERT_EQ(static_cast<uint64_t>(bytes), 4 * frames);
    for (uint64_t i = 0; i < frames; ++i) {
        int16_t l = 0, r = 0;
        KVvolca_nextFrame(&stream, &l, &r);
        ASSERT_EQ(static_cast<int16_t>(le16(data + 4 * i)), l) << i;
        ASSERT_EQ(static_cast<int16_t>(le16(data + 4 * i + 2)), r) << i;
    }

    // Ten sounds of a quarter second for slots 0..9.
    ASSERT_TRUE(KVwav_readData((folder + "/default.wav").toUtf8().constData(), &format, &data, &bytes, error))
        << error;
    std::unique_ptr<uint8_t, void (*)(void*)> restore(data, std::free);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(format.wBitsPerSample, 16);
    // One block and a quarter second of sound, 44100 / 4 = 11025 frames.
    const uint64_t each = KV_VOLCA_BLOCK_FRAMES + 11025;
    EXPECT_EQ(static_cast<uint64_t>(bytes) / 4,
              KV_VOLCA_LEAD_IN_FRAMES + 10 * each + 9 * KV_VOLCA_RECORD_GAP_FRAMES + KV_VOLCA_TAIL_FRAMES);
    for (int s = 0; s < 10; ++s) {
        // Records follow one another at a distance of one block, its sound and one gap; there is
        // no gap after the last. Only type and slot are checked, not the sounds themselves.
        const uint64_t block = KV_VOLCA_LEAD_IN_FRAMES + s * (each + KV_VOLCA_RECORD_GAP_FRAMES);
        EXPECT_EQ(static_cast<int16_t>(le16(data + 4 * (block + 16))), KV_VOLCA_TYPE_SAMPLE) << s;
        EXPECT_EQ(static_cast<int16_t>(le16(data + 4 * (block + 17))), s);
    }
}
