// The Yamaha Montage writer: the reference performance our generator makes,
// the block alignment of loops, the file builder's records and patches, and
// whole files rendered from a project, walked independently and compared with
// golden bytes.
#include "MontageExporter.h"
#include "kv_montage.h"

#include "export_fixture.h"
#include "montage_walker.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstdlib>

namespace {

QString sourceDir()
{
    return QString::fromLocal8Bit(qgetenv("KV_TEST_SOURCE_DIR"));
}

QString referencePath()
{
    return sourceDir() + "/resources/Resources/MontageReference_Perf.X7U";
}

// A file that cannot be opened gives the same empty array as an empty file, so a caller that
// compares two files has to check that one of them holds data.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A builder on the reference with its prototypes taken.
struct Prepared {
    // The tests get their builders from here, so that the prototypes are taken and the wave image
    // data is cut off, in this order, before the first element is added. The calls also run on a
    // reference the builder refuses, so they must get through in that state as well.
    MontageExporter builder;
    explicit Prepared(const QByteArray& name = "Strings.X7U", const QString& reference = referencePath())
        : builder(name, reference)
    {
        builder.takeKeyBankPrototype();
        builder.cutAtWaveImageData();
        builder.takeWaveformEntryPrototype();
        builder.takeWaveImageEntryPrototype();
    }
};

// The reference's key bank (its waveform data chunk + 24).
QByteArray referenceKeyBank()
{
    const QByteArray reference = readAll(referencePath());
    // The first "DWFM" in the file is its catalogue entry, not the chunk: the four bytes after the
    // tag are the chunk's offset, high byte first. The key bank's 64 bytes start 24 bytes into the
    // chunk and end at its 88th.
    const int dwfm = static_cast<int>(montage::be32(reference, reference.indexOf("DWFM") + 4));
    return reference.mid(dwfm + 24, 64);
}

// Low byte first, as the fields of a key bank are stored, while the catalogue's offsets are high
// byte first: 1008 becomes F0 03 00 00.
QByteArray le32Bytes(uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>(v >> (8 * i));
    return b;
}

// The record the key-bank table asks for: the prototype with the given fields.
QByteArray expectedRecord(const MontageKeyParameters& p, uint32_t index, uint32_t waveBytes)
{
    // Starting from the reference's own bank means that a byte not set below must come through the
    // builder unchanged; a stray write to it makes the comparison fail.
    QByteArray r = referenceKeyBank();
    r[0] = char(p.lowKey);
    r[1] = char(p.highKey);
    // The velocity is read as a signed byte, so 0 and everything from 128 up become 1: 200 reads
    // as -56. Values from 1 to 127 stay.
    r[2] = char(int8_t(p.lowVelocity) <= 0 ? 1 : p.lowVelocity);
    r[3] = char(int8_t(p.highVelocity) <= 0 ? 1 : p.highVelocity);
    r[8] = char(p.rootKey);
    r[11] = char(p.channelCount);
    r[15] = char(p.oneShot);
    r[18] = char(p.loopStartOffset);
    r.replace(36, 4, le32Bytes(p.sampleRate));
    r.replace(40, 4, le32Bytes(0));
    // The loop start is split in two: whole blocks of 16 frames here and the remaining frames in
    // byte 18. Frame 207 is block 12 with offset 15.
    r.replace(44, 4, le32Bytes(p.loopStartBlock));
    r.replace(48, 4, le32Bytes(p.endFrame));
    r.replace(52, 4, le32Bytes(0));
    r.replace(56, 4, le32Bytes(index));
    // The length is in frames, rounded up to whole blocks of 16 frames or 32 bytes: 2016 bytes are
    // 63 blocks, 1008 frames; 42 bytes need two blocks, 32 frames.
    r.replace(60, 4, le32Bytes((waveBytes + 31) / 32 * 16));
    return r;
}

// Two bytes for each frame: one channel of 16-bit samples, which is what a key bank takes.
QByteArray silence(int frames)
{
    return QByteArray(2 * frames, '\0');
}

} // namespace

// ---------------------------------------------------------------------------
// The reference.

TEST(MontageReference, TheGeneratorMakesTheFileInTheTreeAndItHasTheShapeTheBuilderNeeds)
{
    QTemporaryDir dir;
    const QString made = dir.path() + "/made.X7U";
    // The generator is run as a program of its own and writes to a temporary folder, so the
    // reference in the tree is read but never replaced here.
    ASSERT_EQ(QProcess::execute(KV_MONTAGE_GENERATOR, {made}), 0);
    const QByteArray reference = readAll(referencePath());
    ASSERT_FALSE(reference.isEmpty());
    EXPECT_EQ(readAll(made), reference) << "Resources/MontageReference_Perf.X7U is the generator's output";

    // The helpers and tests find a catalogue entry by taking the first occurrence of its tag. A
    // further copy of a tag elsewhere in the reference could send them to the wrong offset.
    for (const char* tag : montage::kTags)
        EXPECT_EQ(reference.count(tag), 2) << tag << " stands in the catalogue and at its chunk, nowhere else";
    const montage::File f = montage::walk(reference, false);
    // The walker reports what it finds wrong as test failures and still returns, so the test stops
    // here before it looks up chunks and elements that may not be there.
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_EQ(f.chunkSize.at("DWFM"), 88);
    EXPECT_EQ(f.chunkSize.at("EPFM"), 78);
    EXPECT_EQ(f.chunkSize.at("EWFM"), 75);
    EXPECT_GE(f.chunkSize.at("DPFM"), 1604 + 8 * 150);
    // The length is given so that the closing zero byte counts as part of the name.
    EXPECT_EQ(f.performanceName, QByteArray("Perf 1\0", 7));
    ASSERT_EQ(f.elements.size(), 1u);
    EXPECT_EQ(f.elements[0].name, QByteArray("Reference Wave"));
    EXPECT_EQ(f.elements[0].keyBanks.size(), 1u);
    EXPECT_EQ(f.parts.size(), 16u);
}

// ---------------------------------------------------------------------------
// Loops aligned to 16-frame blocks.

TEST(MontageLayout, LoopsEndOnTheLastFrameOfABlock)
{
    struct Case {
        int32_t frames;
        bool looped;
        int32_t loopStart;
        int32_t loopEnd;
        KVmontageLayout expected; // looped, frames, loopStart, endFrame
    };
    // A loop's last frame has to have index 15 within its block, so 15 - loopEnd % 16 frames are
    // added, and start and end both move by that many. The wave then ends with the loop, and the
    // data behind it is dropped: in the first case 500 frames become 100 + 11 + 1 = 112. The last
    // two values of each layout are the loop in the data, unmoved.
    const Case cases[] = {
        // a = 100, 100 % 16 = 4: 11 frames added, everything moves by 11.
        {500, true, 40, 100, {true, 112, 51, 111, 40, 100}},
        // The Part's example: loop 200..1000, 1000 % 16 = 8.
        {1200, true, 200, 1000, {true, 1008, 207, 1007, 200, 1000}},
        // Already on a block's last frame: nothing added.
        {300, true, 16, 255, {true, 256, 16, 255, 16, 255}},
        // A loop end past the data counts from the data's last frame.
        {101, true, 50, 400, {true, 112, 61, 111, 50, 100}},
        // A loop mode with an empty loop, and no loop: the whole data, one-shot.
        {500, true, 80, 80, {false, 500, 0, 499, 0, 0}},
        {500, false, 40, 100, {false, 500, 0, 499, 0, 0}},
        // A loop of 3 frames that needs 11 more: it repeats.
        {101, true, 98, 100, {true, 112, 109, 111, 98, 100}},
    };
    for (const Case& c : cases) {
        const KVmontageLayout l = KVmontage_layout(c.frames, c.looped, c.loopStart, c.loopEnd);
        SCOPED_TRACE(testing::Message() << c.frames << " frames, loop " << c.loopStart << ".." << c.loopEnd);
        EXPECT_EQ(l.looped, c.expected.looped);
        EXPECT_EQ(l.frames, c.expected.frames);
        EXPECT_EQ(l.loopStart, c.expected.loopStart);
        EXPECT_EQ(l.endFrame, c.expected.endFrame);
        // The loop arithmetic below has no meaning for a one-shot, whose data loop is given as
        // 0..0.
        if (!l.looped)
            continue;
        EXPECT_EQ(l.frames % 16, 0);
        EXPECT_EQ(l.endFrame, l.frames - 1);
        // Played from the moved loop start, the wave repeats the data's loop
        // frame for frame: the loop sounds as it did.
        const int32_t length = c.expected.dataLoopEnd - c.loopStart + 1;
        EXPECT_EQ(l.endFrame - l.loopStart + 1, length);
        for (int32_t i = l.loopStart; i < l.frames; ++i) {
            const int32_t source = KVmontage_sourceFrame(l, i);
            EXPECT_GE(source, c.loopStart);
            EXPECT_LE(source, c.expected.dataLoopEnd);
            // Both sides are positions within the loop. In the last case, with a loop of 3 frames
            // from 98, frame 109 is 11 frames past the start and 11 % 3 = 2, so it has to come
            // from frame 100. Comparing just the first and last frame would miss a repeat that
            // slips in between.
            EXPECT_EQ((source - c.loopStart) % length, (i - c.loopStart) % length) << "frame " << i;
        }
    }
}

TEST(MontageLayout, TheWaveCopiesTheDataAndContinuesTheLoop)
{
    // Stereo data whose samples name their frame and channel.
    const int frames = 1200;
    // Four bytes for each frame: two interleaved channels of 16 bits.
    std::vector<uint8_t> data(frames * 4);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < 2; ++c) {
            // The channels lie 10000 apart, more than the 1200 frames, so a value tells both its
            // frame and its channel, and the largest, 11199, still fits a signed 16-bit sample.
            const uint16_t v = static_cast<uint16_t>(f + 10000 * c);
            data[4 * f + 2 * c] = static_cast<uint8_t>(v);
            data[4 * f + 2 * c + 1] = static_cast<uint8_t>(v >> 8);
        }
    const KVmontageLayout l = KVmontage_layout(frames, true, 200, 1000);
    for (int c = 0; c < 2; ++c) {
        // One channel is picked out of the interleaved data at a time, so the wave has two bytes
        // for each of the layout's 1008 frames.
        const QByteArray wave = KVmontage_wave(data.data(), 2, c, l);
        ASSERT_EQ(wave.size(), 2 * 1008);
        auto at = [&](int i) { return static_cast<int>(montage::le16(wave, 2 * i)); };
        EXPECT_EQ(at(0), 10000 * c);
        EXPECT_EQ(at(1000), 1000 + 10000 * c);
        // The seven added frames hold the data's frames 200 to 206. Playback then jumps from frame
        // 1007 back to the moved loop start, 207, which holds the data's frame 207, so the loop
        // goes on without a gap.
        for (int i = 1001; i <= 1007; ++i)
            EXPECT_EQ(at(i), 200 + (i - 1001) + 10000 * c) << "frame " << i << " continues from the loop start";
    }
}

// ---------------------------------------------------------------------------
// The builder.

TEST(MontageBuilder, PerformanceNameFromTheTargetFileName)
{
    struct Case {
        QByteArray file;
        QByteArray name;
    };
    // A name keeps at most 19 bytes and then a zero. In the last case 18 letters and a two-byte
    // character make 20 bytes; cutting at 19 would leave half the character, so the name ends
    // after 18. The extension is taken off in capitals only: "a.x7u" keeps its own.
    const Case cases[] = {
        {"Strings.X7U", QByteArray("Strings\0", 8)},
        {"Strings.X7L", QByteArray("Strings\0", 8)},
        {"Abcdefghijklmnopqrstuvwxy.X7U", QByteArray("Abcdefghijklmnopqrs\0", 20)},
        {"a.x7u", QByteArray("a.x7u\0", 6)},
        // A name cut inside a two-byte character loses the whole character.
        {"Abcdefghijklmnopqr\xc3\xa9.X7U", QByteArray("Abcdefghijklmnopqr\0", 19)},
    };
    for (const Case& c : cases) {
        Prepared p(c.file);
        ASSERT_TRUE(p.builder.isValid()) << p.builder.errorText().toStdString();
        EXPECT_EQ(p.builder.performanceName(), c.name) << c.file.constData();
        p.builder.addElement("Layer");
        p.builder.assemble();
        const montage::File f = montage::walk(p.builder.fileData());
        // The name is stored in two places, the performance's entry and its data, and both have to
        // be patched alike.
        EXPECT_EQ(f.performanceName, c.name);
        EXPECT_EQ(f.performanceDataName, c.name);
    }
}

TEST(MontageBuilder, TenElementsTenEntriesAndRecordsAndEightParts)
{
    Prepared p;
    MontageKeyParameters k;
    k.sampleRate = 44100;
    k.endFrame = 31;
    for (int e = 1; e <= 10; ++e) {
        p.builder.addElement("Layer " + QByteArray::number(e));
        // The elements hold 1, 2 and 0 banks in turn, so elements 3, 6 and 9 are empty and lie
        // between filled ones. A builder that loses count at an empty element would shift the
        // banks of those after it.
        for (int b = 0; b < e % 3; ++b)
            p.builder.addKeyBank(k, silence(32), 16);
    }
    p.builder.assemble();
    const montage::File f = montage::walk(p.builder.fileData());
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_EQ(f.elements.size(), 10u);
    for (int e = 1; e <= 10; ++e) {
        EXPECT_EQ(f.elements[e - 1].name, "Layer " + QByteArray::number(e));
        EXPECT_EQ(f.elements[e - 1].keyBanks.size(), static_cast<size_t>(e % 3)) << "an element may hold none";
        // The lower half of a reference is the element's number, counted from 1, not from 0.
        EXPECT_EQ(f.elementReferences[e - 1], 0x00010000u + e);
    }
    const montage::File reference = montage::walk(readAll(referencePath()), false);
    for (size_t part = 0; part < f.parts.size(); ++part) {
        // The expected part starts as the reference's, so all its other bytes must stay as they
        // are. The first eight parts are switched to the elements 1 to 8; parts 8 to 15 stay
        // untouched although there are ten elements, so the last two are in the file without a
        // part.
        QByteArray expected = reference.parts[part];
        if (part < 8) {
            expected[4] = 1;
            expected[5] = 1;
            expected[148] = static_cast<char>(part + 1);
        }
        EXPECT_EQ(f.parts[part], expected) << "part " << part;
    }
}

TEST(MontageBuilder, KeyBankRecordsAndWaves)
{
    Prepared p;
    p.builder.addElement("Pad");
    // Velocity 0 and a byte that reads as negative are written as 1.
    MontageKeyParameters stereo;
    stereo.lowKey = 55;
    stereo.highKey = 66;
    stereo.lowVelocity = 0;
    stereo.highVelocity = 127;
    stereo.rootKey = 60;
    stereo.channelCount = 2;
    stereo.oneShot = 0;
    stereo.loopStartOffset = 15;
    stereo.sampleRate = 48000;
    // Block 12 and offset 15 make frame 207: together with the end frame 1007 these are the values
    // the layout gives for a loop over 200..1000.
    stereo.loopStartBlock = 12;
    stereo.endFrame = 1007;
    QByteArray left = silence(1008);
    QByteArray right = silence(1008);
    // One differing byte in each wave is enough to show if the two channels were swapped or one
    // was written twice.
    left[0] = 1;
    right[0] = 2;
    // A stereo key sample is added as two banks with the same parameters, left first; the channel
    // count of 2 stands in both records.
    p.builder.addKeyBank(stereo, left, 16);
    p.builder.addKeyBank(stereo, right, 16);
    MontageKeyParameters oneShot;
    oneShot.lowVelocity = 200;
    oneShot.highVelocity = 0;
    oneShot.rootKey = 72;
    oneShot.sampleRate = 44100;
    // A one-shot needs no whole blocks: its end frame is the last of 21 real frames and its wave
    // stays 42 bytes long. Just the length field in the record is rounded up.
    oneShot.endFrame = 20;
    p.builder.addKeyBank(oneShot, silence(21), 16);
    p.builder.assemble();

    const montage::File f = montage::walk(p.builder.fileData());
    ASSERT_EQ(f.elements.size(), 1u);
    const auto& banks = f.elements[0].keyBanks;
    ASSERT_EQ(banks.size(), 3u);
    EXPECT_EQ(banks[0].record, expectedRecord(stereo, 0, 2016));
    EXPECT_EQ(banks[1].record, expectedRecord(stereo, 1, 2016)) << "the right channel: the same but its index";
    EXPECT_EQ(montage::le32(banks[0].record, 60), 1008u);
    EXPECT_EQ(banks[0].record[2], 1);
    EXPECT_EQ(banks[0].wave, left);
    EXPECT_EQ(banks[1].wave, right);
    EXPECT_EQ(banks[2].record, expectedRecord(oneShot, 2, 42));
    EXPECT_EQ(banks[2].record[2], 1);
    EXPECT_EQ(banks[2].record[3], 1);
    EXPECT_EQ(montage::le32(banks[2].record, 60), 32u) << "21 frames round up to two blocks";
}

TEST(MontageBuilder, NamesThatSpellChunkTagsMoveNothing)
{
    // The names of the performance and the elements contain chunk tags as plain text. Code that
    // searches the growing file for a tag instead of keeping the offset could land in a name and
    // patch the wrong bytes.
    Prepared p("DWIM DPFM.X7U");
    for (const char* name : {"DPFM", "DWFM", "EWIM", "EPFM DWIM"}) {
        p.builder.addElement(name);
        MontageKeyParameters k;
        k.endFrame = 15;
        p.builder.addKeyBank(k, silence(16), 16);
    }
    p.builder.assemble();
    const QByteArray image = p.builder.fileData();
    const montage::File f = montage::walk(image);
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_EQ(f.elements.size(), 4u);
    EXPECT_EQ(f.elements[0].name, "DPFM");
    EXPECT_EQ(f.elements[3].name, "EPFM DWIM");
    EXPECT_EQ(f.performanceName, QByteArray("DWIM DPFM\0", 10));
    // Each chunk sits where the catalogue says, whatever the names spell.
    for (const auto& c : f.chunkAt)
        EXPECT_EQ(image.mid(c.second, 4), QByteArray(c.first.c_str()));
}

TEST(MontageBuilder, ReferencesOfAnotherShapeAreRefused)
{
    QTemporaryDir dir;
    const QByteArray reference = readAll(referencePath());
    auto withBytes = [&](const QByteArray& bytes) {
        const QString path = dir.path() + "/reference.X7U";
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        return path;
    };
    QByteArray wrongOffset = reference;
    MontageExporter::putBigEndian32(wrongOffset, wrongOffset.indexOf("DPFM") + 4, 200);
    QByteArray biggerWaveform = reference;
    const int dwfm = static_cast<int>(montage::be32(reference, reference.indexOf("DWFM") + 4));
    MontageExporter::putBigEndian32(biggerWaveform, dwfm + 4, 81);
    QByteArray shortPerformance = reference.left(reference.indexOf("DPFM") + 4 + 4);
    const struct {
        const char* what;
        QString path;
    } cases[] = {
        {"missing", dir.path() + "/none.X7U"},
        {"empty", withBytes(QByteArray())},
        {"cut inside the performance data", withBytes(reference.left(montage::be32(reference, reference.indexOf("DPFM") + 4) + 100))},
        {"catalogue offset off its chunk", withBytes(wrongOffset)},
        {"waveform data of another size", withBytes(biggerWaveform)},
        {"no chunks at all", withBytes(shortPerformance)},
    };
    for (const auto& c : cases) {
        Prepared p("X.X7U", c.path);
        EXPECT_FALSE(p.builder.isValid()) << c.what;
        EXPECT_FALSE(p.builder.errorText().isEmpty()) << c.what;
        // A builder that refused its reference still has to accept the whole sequence of calls and
        // end up with no file data, so that code which does not ask isValid() in between gets an
        // empty result and not a broken file.
        p.builder.addElement("Layer");
        MontageKeyParameters k;
        p.builder.addKeyBank(k, silence(16), 16);
        p.builder.assemble();
        EXPECT_TRUE(p.builder.fileData().isEmpty()) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Whole files from a project.

namespace {

// Layers "Soft" and "Hard": key 48 mono one-shot, key 60 stereo looped over
// frames 100..299 (299 % 16 = 11: four frames added), key 72 mono at
// 22.05 kHz with a loop of 4 frames, 391..394, that has to give five more.
struct MontageProject : ExportProject {
    MontageProject() : ExportProject({"Soft", "Hard"})
    {
        for (int m = 0; m < 2; ++m) {
            addTake(48, m, kvSineTake(16, 1, 44100, 400, 0.3 + 0.2 * m));
            addTake(60, m, kvSineTake(16, 2, 44100, 400, 0.3 + 0.2 * m));
            addTake(72, m, kvSineTake(16, 1, 22050, 400, 0.3 + 0.2 * m));
            // The end passed to setLoop is the frame after the loop's last one: 300 stands for a
            // loop that ends on frame 299, and 395 for one that ends on 394.
            setLoop(60, m, 100, 300, 0);
            setLoop(72, m, 391, 395, 0);
        }
        prepare();
    }
};

// Rate and channels stay those of each take, so the records can be checked against 44100 and 22050
// Hz and against mono and stereo keys within one file.
const ExportSettings kKeepRateAndChannels = KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_SAME |
                                            KV_EXPORT_HQ_ON | KV_EXPORT_LEVELS_ON | KV_EXPORT_TRIM_ON;

QByteArray exportProject(MontageProject& p, const QByteArray& fileName, ExportSettings word,
                         KVexportResult expected = KVexportResult::Done)
{
    // Every export gets a fresh builder, because elements add up in one. When the export is
    // cancelled the returned array is empty.
    Prepared prepared(fileName);
    char message[KV_MSG_SIZE];
    EXPECT_EQ(KVexport_Montage(p.get(), word, &prepared.builder, message), expected) << message;
    return prepared.builder.fileData();
}

} // namespace

TEST(MontageExport, AProjectBecomesOneElementPerLayerWithAKeyBankPerChannel)
{
    MontageProject p;
    // The export works on the project itself, so its records are copied first and compared
    // afterwards to show that nothing in them was changed.
    const std::vector<uint8_t> before = p.bytes();
    const QByteArray image = exportProject(p, "Piano.X7U", kKeepRateAndChannels);
    EXPECT_EQ(p.bytes(), before) << "the project's records are as before";

    const montage::File f = montage::walk(image);
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_EQ(f.elements.size(), 2u);
    EXPECT_EQ(f.elements[0].name, "Soft");
    EXPECT_EQ(f.elements[1].name, "Hard");
    EXPECT_EQ(f.performanceName, QByteArray("Piano\0", 6));
    for (int m = 0; m < 2; ++m) {
        const auto& banks = f.elements[m].keyBanks;
        ASSERT_EQ(banks.size(), 4u) << "48, 60 left and right, 72";
        const KVmsl* layer = p.multisample(m);
        // Key 60 stands twice because its take is stereo: bank 1 is the left channel and bank 2
        // the right.
        const int roots[] = {48, 60, 60, 72};
        for (int b = 0; b < 4; ++b) {
            const QByteArray& r = banks[b].record;
            const KVmsl_key* key = p.key(roots[b], m);
            EXPECT_EQ(uint8_t(r[0]), key->lowKey);
            EXPECT_EQ(uint8_t(r[1]), key->highKey);
            // The first layer may start at velocity 0, which the file holds as 1.
            EXPECT_EQ(uint8_t(r[2]), std::max(1, layer->mappingsettings.range_start));
            EXPECT_EQ(uint8_t(r[3]), layer->mappingsettings.range_end);
            EXPECT_EQ(uint8_t(r[8]), roots[b]);
            // The index starts again at 0 in each element; it does not run on through the file.
            EXPECT_EQ(montage::le32(r, 56), static_cast<uint32_t>(b));
            EXPECT_EQ(montage::le32(r, 48) + 1, static_cast<uint32_t>(banks[b].wave.size() / 2)) << "end frame";
        }
        // The one-shot: all 400 frames.
        EXPECT_EQ(banks[0].record[15], 1);
        EXPECT_EQ(banks[0].wave.size(), 800);
        EXPECT_EQ(montage::le32(banks[0].record, 36), 44100u);
        // Stereo: both channels alike but the index; the wave ends where the
        // moved loop does.
        EXPECT_EQ(banks[1].record.left(56), banks[2].record.left(56));
        EXPECT_EQ(banks[1].record[11], 2);
        EXPECT_EQ(banks[1].record[15], 0);
        // 299 % 16 is 11, so four frames are added and the wave has 299 + 4 + 1 = 304 frames. The
        // take's frames 300 to 399 are not written as such.
        EXPECT_EQ(banks[1].wave.size(), 2 * 304);
        // Byte 44 holds the block and byte 18 the offset: 6 * 16 + 8 = 104.
        EXPECT_EQ(montage::le32(banks[1].record, 44) * 16 + uint8_t(banks[1].record[18]), 104u) << "100 + 4";
        EXPECT_NE(banks[1].wave, banks[2].wave) << "left and right differ";
        // The short loop at the take's own 22.05 kHz: repeated, not read past.
        EXPECT_EQ(montage::le32(banks[3].record, 36), 22050u);
        // The loop's end moves from 394 to 399, so the wave happens to be as long as the take. The
        // size alone would not show whether the last five frames are the take's own or the
        // repeated loop, which is why they are compared one by one below.
        EXPECT_EQ(banks[3].wave.size(), 2 * 400);
        EXPECT_EQ(montage::le32(banks[3].record, 44) * 16 + uint8_t(banks[3].record[18]), 396u) << "391 + 5";
        // Frames 395 to 398 repeat 391 to 394, and frame 399 starts over with 391, as five frames
        // are needed and the loop has four.
        for (int i = 395; i < 400; ++i)
            EXPECT_EQ(banks[3].wave.mid(2 * i, 2), banks[3].wave.mid(2 * (391 + (i - 395) % 4), 2)) << i;
    }

    // The same project as a library file differs only where the name stands.
    const QByteArray library = exportProject(p, "Piano.X7L", kKeepRateAndChannels);
    EXPECT_EQ(library, image);
    const QByteArray renamed = exportProject(p, "Organ.X7U", kKeepRateAndChannels);
    ASSERT_EQ(renamed.size(), image.size());
    int differing = 0;
    for (int i = 0; i < image.size(); ++i)
        differing += image[i] != renamed[i];
    // "Piano" and "Organ" differ in each of their five letters and are equally long, so nothing
    // else in the file moves. The count of ten holds just for names chosen like that.
    EXPECT_EQ(differing, 2 * 5) << "the name in the performance entry and in its data";
}

TEST(MontageExport, GoldenBytes)
{
    MontageProject p;
    const QByteArray image =
        exportProject(p, "Piano.X7U", KV_EXPORT_RATE_48000 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_STEREO |
                                          KV_EXPORT_HQ_ON | KV_EXPORT_LEVELS_ON | KV_EXPORT_TRIM_ON);
    const QString golden = sourceDir() + "/tests/engine/templates/golden/Piano.X7U";
    // With the variable set, the golden file is rewritten before it is compared, so the comparison
    // below then checks the new file against itself. The block also closes the file, which puts
    // its bytes on disk before readAll opens it again.
    if (qEnvironmentVariableIsSet("KV_UPDATE_GOLDEN")) {
        QFile f(golden);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(image);
    }
    EXPECT_EQ(image, readAll(golden)) << "tests/engine/templates/golden/Piano.X7U; KV_UPDATE_GOLDEN=1 rewrites it";
    const montage::File f = montage::walk(image);
    ASSERT_EQ(f.elements.size(), 2u);
    for (const auto& element : f.elements)
        for (const auto& bank : element.keyBanks) {
            EXPECT_EQ(montage::le32(bank.record, 36), 48000u);
            // The mono keys 48 and 72 count two channels here as well, unlike in the test above,
            // because the settings ask for stereo.
            EXPECT_EQ(bank.record[11], 2) << "every key sample made stereo";
        }
}

TEST(MontageExport, CancelAndUnreadableTakesWriteNothing)
{
    MontageProject p;
    const std::vector<uint8_t> before = p.bytes();
    {
        // The cancellation ends with this block; otherwise it could reach the export below, which
        // has to fail for its own reason.
        CancelAt cancel(2);
        EXPECT_TRUE(exportProject(p, "Piano.X7U", kKeepRateAndChannels, KVexportResult::Cancelled).isEmpty());
    }
    EXPECT_EQ(p.bytes(), before);

    // A take that is no WAV file stops the export with the reader's reason.
    ASSERT_TRUE(kvWriteFile(p.recordPath(60, 1), "not a wave file"));
    // The builder is used directly here, not through exportProject, because the message is needed
    // afterwards. The unreadable take belongs to the second layer, and even so nothing of the
    // first may remain in the file data.
    Prepared prepared("Piano.X7U");
    char message[KV_MSG_SIZE];
    EXPECT_EQ(KVexport_Montage(p.get(), kKeepRateAndChannels, &prepared.builder, message), KVexportResult::Failed);
    EXPECT_NE(std::string(message), "");
    EXPECT_TRUE(prepared.builder.fileData().isEmpty());
    EXPECT_EQ(p.bytes(), before);
}
