// WAV and AIFF sets of a two-layer project, read back by sox and libsndfile.
#include "kv_export.h"

#include "export_fixture.h"
#include "kv_aiff.h"
#include "kv_sample_fixtures.h"

#include <QRegularExpression>

namespace {

const int kFrames = 4410;

// Two layers, keys 48, 60 (forward loop) and 72 (forward-backward loop),
// stereo 16-bit 44.1 kHz takes.
struct TwoLayers : ExportProject {
    TwoLayers()
    {
        const KVwaveformat format = kvFormat(44100, 2, 16);
        // Each layer covers the three cases the tests tell apart: key 48 without a loop, key 60
        // with a forward loop and key 72 with one that runs forward and backward.
        for (int m = 0; m < 2; ++m) {
            for (int k : {48, 60, 72})
                addTake(m, k, format, kFrames, m == 0 ? 0.25 : 0.5);
            setLoop(m, 60, 1000, 3001, 200);
            setLoop(m, 72, 1000, 3001, 200, KV_LOOP_FORWARD_BACKWARD);
        }
        // A single key gets a name of its own; the others show up as "Noname" in the file names.
        KVutil_copyText(key(1, 72)->name, "Bell");
        prepare();
    }
};

int toolNumber(const char* option, const std::string& path)
{
    QByteArray out;
    // No valid rate, size or count is -1, so a tool that fails to run makes the caller's
    // comparison fail.
    if (!kvRunTool("soxi", {option, QString::fromStdString(path)}, &out))
        return -1;
    return out.trimmed().toInt();
}

QString sndfileInfo(const std::string& path)
{
    QByteArray out;
    // The result of the call is not looked at here. If the tool fails, the labels are not found in
    // the log and logNumber() returns -1.
    kvRunTool("sndfile-info", {QString::fromStdString(path)}, &out);
    return QString::fromLatin1(out);
}

std::vector<int> logNumbers(const QString& log, const QString& label)
{
    std::vector<int> numbers;
    // The label is escaped so that it is taken literally. After it come optional spaces and a
    // colon, then a number with an optional sign: "Midi Note : 60" gives 60. All matches are
    // collected in the order of the log, since a label can appear once for each marker.
    QRegularExpressionMatchIterator it =
        QRegularExpression(QRegularExpression::escape(label) + "\\s*:?\\s*(-?\\d+)").globalMatch(log);
    while (it.hasNext())
        numbers.push_back(it.next().captured(1).toInt());
    return numbers;
}

// The first number after `label` in sndfile-info's log, -1 when missing.
int logNumber(const QString& log, const QString& label)
{
    const std::vector<int> numbers = logNumbers(log, label);
    return numbers.empty() ? -1 : numbers.front();
}

// Pairs an export setting with the format the written files must have. For a SAME setting, the
// format is that of the fixture's takes.
struct Target {
    ExportSettings word;
    uint32_t rate;
    int channels;
    int bits;
};

// Together the rows keep, lower and raise the rate, use three bit depths, and make mono both from
// the left channel and from a mix.
const Target kTargets[] = {
    {KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME, 44100, 2, 16},
    {KV_EXPORT_RATE_22050 | KV_EXPORT_DEPTH_8 | KV_EXPORT_CHANNELS_MONO_LEFT | KV_EXPORT_HQ_ON, 22050, 1, 8},
    {KV_EXPORT_RATE_48000 | KV_EXPORT_DEPTH_24 | KV_EXPORT_CHANNELS_STEREO, 48000, 2, 24},
    {KV_EXPORT_RATE_96000 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_MONO_MIX, 96000, 1, 16},
};

// The expected names of the long default template.
QStringList expectedNames(const char* extension)
{
    QStringList names;
    for (const char* layer : {"00-Soft", "01-Hard"})
        for (const char* key : {"048-Noname-c2", "060-Noname-c3", "072-Noname-c4"})
            names << QString("Piano-%1-%2.%3").arg(layer, key, extension);
    // Index 5 is the last name made by the loops, second layer and third key: 1 * 3 + 2. The
    // exchange comes before the sort because it relies on this order.
    names.replace(5, QString("Piano-01-Hard-072-Bell-c4.%1").arg(extension));
    names.sort();
    return names;
}

} // namespace

TEST(ExportSets, WavSetInEveryTargetFormat)
{
    TwoLayers fixture;
    const std::vector<uint8_t> before = fixture.bytes();
    for (const Target& target : kTargets) {
        SCOPED_TRACE(testing::Message() << std::hex << target.word);
        // The rate and depth in the label differ for each target, which keeps the sets apart.
        ExportFolder out(fixture.data, ("wav" + std::to_string(target.rate) + "-" + std::to_string(target.bits)).c_str());
        char message[KV_MSG_SIZE];
        ASSERT_EQ(KVexport_WavFilesOfProject(out.record.c_str(), KV_EXPORT_LONG_TEMPLATE, fixture.get(), target.word,
                                             false, message),
                  KVexportResult::Done)
            << message;
        EXPECT_STREQ(message, "");
        EXPECT_EQ(out.files(), expectedNames("wav"));
        // Checked after each target, because all of them export the same project and a record left
        // changed would distort the next set.
        EXPECT_EQ(fixture.bytes(), before);

        // The 4410 frames become 2205 at 22.05 kHz, 4800 at 48 kHz and 9600 at 96 kHz.
        const int frames = static_cast<int>(std::lround(kFrames * double(target.rate) / 44100.0));
        // rate / 882 is half a period of a 441 Hz tone, 50 frames at 44.1 kHz. One more frame
        // allows for rounding.
        const double halfWave = target.rate / 882.0 + 1;
        for (const QString& name : out.files()) {
            SCOPED_TRACE(name.toStdString());
            const std::string path = out.file(name);
            EXPECT_EQ(toolNumber("-r", path), static_cast<int>(target.rate));
            EXPECT_EQ(toolNumber("-c", path), target.channels);
            EXPECT_EQ(toolNumber("-b", path), target.bits);
            const QString log = sndfileInfo(path);
            // The key is taken from the file's name, so the note stored inside the file is
            // compared with an independent source.
            const int key = name.contains("048") ? 48 : (name.contains("060") ? 60 : 72);
            EXPECT_EQ(logNumber(log, "Midi Note"), key);
            if (key == 48) {
                EXPECT_NEAR(toolNumber("-s", path), frames, 1);
                EXPECT_EQ(logNumber(log, "Loop Count"), 0);
            } else if (key == 60) {
                // A forward loop of frames 1000..3000 keeps its place, scaled
                // (the converter keeps it on a zero crossing of the sine).
                EXPECT_NEAR(toolNumber("-s", path), frames, 1);
                EXPECT_EQ(logNumber(log, "Loop Count"), 1);
                EXPECT_NEAR(logNumber(log, "Start"), 1000.0 * target.rate / 44100, halfWave);
                EXPECT_NEAR(logNumber(log, "End"), 3000.0 * target.rate / 44100, halfWave);
            } else {
                // Forward, the loop backward, then the tail: the loop ends at
                // the backward pass's end.
                EXPECT_EQ(logNumber(log, "Loop Count"), 1);
                EXPECT_NEAR(logNumber(log, "Start"), 1000.0 * target.rate / 44100, halfWave);
                // The loop's first pass ends near frame 3000 and the backward pass adds about 2000
                // more. The limit, 3800 at 44.1 kHz, lies between the two, so a file whose loop
                // still ended after the forward pass would fail.
                EXPECT_GT(logNumber(log, "End"), 4000.0 * target.rate / 44100 - 200);
                EXPECT_GT(toolNumber("-s", path), frames);
            }
        }
    }
}

TEST(ExportSets, AiffSetInEveryTargetFormat)
{
    TwoLayers fixture;
    const std::vector<uint8_t> before = fixture.bytes();
    for (const Target& target : kTargets) {
        SCOPED_TRACE(testing::Message() << std::hex << target.word);
        ExportFolder out(fixture.data, ("aiff" + std::to_string(target.rate) + "-" + std::to_string(target.bits)).c_str());
        char message[KV_MSG_SIZE];
        ASSERT_EQ(KVexport_AiffFilesOfProject(fixture.get(), out.record.c_str(), KV_EXPORT_LONG_TEMPLATE, target.word,
                                              false, message),
                  KVexportResult::Done)
            << message;
        EXPECT_EQ(out.files(), expectedNames("aiff"));
        EXPECT_EQ(fixture.bytes(), before);

        const int frames = static_cast<int>(std::lround(kFrames * double(target.rate) / 44100.0));
        const double halfWave = target.rate / 882.0 + 1;
        for (const QString& name : out.files()) {
            SCOPED_TRACE(name.toStdString());
            const std::string path = out.file(name);
            EXPECT_EQ(toolNumber("-r", path), static_cast<int>(target.rate));
            EXPECT_EQ(toolNumber("-c", path), target.channels);
            EXPECT_EQ(toolNumber("-b", path), target.bits);
            const int key = name.contains("048") ? 48 : (name.contains("060") ? 60 : 72);
            if (key != 72) {
                EXPECT_NEAR(toolNumber("-s", path), frames, 1);
            }

            // Our own reader gives the base note and the markers.
            AiffFileInfo info;
            char error[KV_MSG_SIZE];
            // An assertion is used because the checks below would compare meaningless fields if
            // the file could not be read.
            ASSERT_TRUE(KVaiff_readInfo(path.c_str(), &info, error)) << error;
            EXPECT_EQ(info.baseNote, key);
            EXPECT_EQ(info.format.nSamplesPerSec, target.rate);
            if (key == 60) {
                EXPECT_NEAR(info.loopStart, 1000.0 * target.rate / 44100, halfWave);
                EXPECT_NEAR(info.loopEnd, 3000.0 * target.rate / 44100, halfWave);
            } else if (key == 48) {
                EXPECT_EQ(info.loopEnd, 0);
            }
            // And libsndfile reads the same from the markers and the
            // instrument chunk.
            const QString log = sndfileInfo(path);
            EXPECT_EQ(logNumber(log, "Base Note"), key) << log.toStdString();
            // The marker chunk has to be there for both looped keys and absent for key 48, so the
            // one comparison covers both directions.
            EXPECT_EQ(log.contains("MARK"), key != 48) << log.toStdString();
            if (key == 60) {
                // No tolerance is needed here: both readers take the positions from the same file,
                // start marker first.
                EXPECT_EQ(logNumbers(log, "Position"), std::vector<int>({info.loopStart, info.loopEnd}));
                EXPECT_TRUE(log.contains("mode  : 801 => forward"));
            }
        }
    }
}

// A mono 16-bit take of 1000 frames without loop: the layout byte by byte.
TEST(ExportSets, AiffFileLayout)
{
    KVtestDataFolder data;
    const KVwaveformat mono16 = kvFormat(44100, 1, 16);
    std::vector<uint8_t> samples;
    // The two bytes of a sample differ, so a swap that was left out is visible. The first two
    // samples are stored as 00 80 and 01 81 and must appear in the file as 80 00 and 81 01.
    for (int i = 0; i < 1000; ++i) {
        samples.push_back(static_cast<uint8_t>(i));
        samples.push_back(static_cast<uint8_t>(0x80 | (i & 0x7F)));
    }
    // The base note 60, low note 55 and high note 66 come back in the instrument chunk as 3c, 37
    // and 42.
    AiffInstrumentInfo info(60, 55, 66, "Noname");
    char message[KV_MSG_SIZE];
    const std::string path = data.recordPath("plain.aiff");
    ASSERT_TRUE(KVaiff_writeFile(path.c_str(), &mono16, samples.data(), 2000, 0, 0, &info, message)) << message;
    const QByteArray file = kvReadFile(data.localPath("plain.aiff"));
    // Only the form type and the COMM chunk are compared with this file, so its empty sample block
    // does not matter.
    const QByteArray expected = kvAiffFile(
        "AIFF", kvAiffChunk("COMM", kvAiffCommBody(1, 1000, 16, 44100)) + kvAiffChunk("INST", kvAiffInstBody(60, 0, 0, 0, 0, 0, 0)) +
                    kvAiffChunk("NAME", "Noname") + kvAiffChunk("SSND", kvAiffSsndBody(QByteArray())));
    // FORM 4 + COMM 26 + INST 28 + NAME (8 + 6) + SSND 16 + 2000 samples.
    ASSERT_EQ(file.size(), 8 + 4 + 26 + 28 + 14 + 16 + 2000);
    EXPECT_EQ(file.mid(0, 4), "FORM");
    // The size leaves out its own eight header bytes: 2088 for a file of 2096 bytes.
    EXPECT_EQ(file.mid(4, 4), kvBe32(4 + 26 + 28 + 14 + 16 + 2000));
    EXPECT_EQ(file.mid(8, 4 + 26), expected.mid(8, 4 + 26));
    // INST: base, detune, low and high note, velocities 1..127, gain, no loops.
    EXPECT_EQ(file.mid(38, 28), QByteArray("INST", 4) + kvBe32(20) + QByteArray::fromHex("3c00374201 7f") +
                                    QByteArray(14, '\0'));
    // The offsets add up from the parts before: 12 bytes of file header and 26 of COMM put INST at
    // 38, its 28 bytes put NAME at 66, and 14 more put SSND at 80.
    EXPECT_EQ(file.mid(66, 14), QByteArray("NAME") + kvBe32(6) + "Noname");
    // The size 2008 counts the samples and the two zero fields, offset and block size, that stand
    // before them.
    EXPECT_EQ(file.mid(80, 16), QByteArray("SSND") + kvBe32(2008) + QByteArray(8, '\0'));
    // Samples big-endian.
    EXPECT_EQ(file.mid(96, 4), QByteArray::fromHex("8000 8101"));

    // A looped 8-bit take of odd length with a 5-character name.
    const KVwaveformat mono8 = kvFormat(22050, 1, 8);
    // AIFF stores 8-bit samples signed, so 128 is subtracted from each: 0, 128 and 255 become 80,
    // 00 and 7f.
    const uint8_t bytes8[] = {0, 128, 255};
    AiffInstrumentInfo bell(72, 70, 74, "Bell5");
    ASSERT_TRUE(KVaiff_writeFile(data.recordPath("eight.aiff").c_str(), &mono8, bytes8, 3, 1, 2, &bell, message));
    const QByteArray eight = kvReadFile(data.localPath("eight.aiff"));
    const int mark = eight.indexOf("MARK");
    ASSERT_GT(mark, 0);
    // The 34 bytes are a 2-byte count and two markers of 16: an id of 2, a position of 4, and a
    // text of 10 made of its length byte, eight letters and a pad.
    EXPECT_EQ(eight.mid(mark, 8 + 34),
              QByteArray("MARK") + kvBe32(34) + kvBe16(2) + kvBe16(1) + kvBe32(1) + kvAiffCountedText("beg loop") +
                  kvBe16(2) + kvBe32(2) + kvAiffCountedText("end loop"));
    const int inst = eight.indexOf("INST");
    // The sustain loop starts 16 bytes into the chunk, after the 8-byte header, six single bytes
    // and the 2-byte gain. It names its limits by marker id, not by frame.
    EXPECT_EQ(eight.mid(inst + 16, 6), kvBe16(1) + kvBe16(1) + kvBe16(2)); // sustain loop 1, 1, 2
    // The odd name is filled up with a space, and here the size counts it: 6 for five letters.
    EXPECT_EQ(eight.mid(eight.indexOf("NAME"), 14), QByteArray("NAME") + kvBe32(6) + "Bell5 ");
    // Signed samples and the IFF pad byte after the odd sample block.
    EXPECT_EQ(eight.right(4), QByteArray::fromHex("80007f00"));
    EXPECT_EQ(eight.mid(4, 4), kvBe32(static_cast<uint32_t>(eight.size() - 8)));

    EXPECT_FALSE(KVaiff_writeFile(data.recordPath("none\\x.aiff").c_str(), &mono8, bytes8, 3, 0, 0, &bell, message));
    // The message quotes the path as it was passed in, without turning it into a local one.
    EXPECT_EQ(std::string(message), "Unable to open \"" + data.recordPath("none\\x.aiff") + "\"");
    // Only the depth differs from the format that was written without trouble above, so the
    // refusal can only come from the 12 bits.
    KVwaveformat twelve = mono16;
    twelve.wBitsPerSample = 12;
    EXPECT_FALSE(KVaiff_writeFile(path.c_str(), &twelve, samples.data(), 2000, 0, 0, &info, message));
    EXPECT_STREQ(message, "Bit depth not supported.");
}
