// Our files against outside tools: libsndfile's sndfile-info and sox read what
// we write, and we read what sox writes with the samples sox decodes.
#include "aiff_test_file.h"
#include "kv_aiff.h"
#include "kv_filesystem.h"
#include "kv_records.h"
#include "kv_sample_fixtures.h"
#include "kv_test_support.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <string>

namespace {

// The first number after `label` and a colon in sndfile-info's report; -1 when
// the report has none.
long long reportValue(const QByteArray& report, const QString& label)
{
    // The label is escaped so that punctuation in it is matched literally. Blanks around the colon
    // are skipped, so "Frames      : 1003" gives 1003, and only the first match in the report
    // counts.
    const QRegularExpression re(QRegularExpression::escape(label) + "\\s*:\\s*(-?\\d+)");
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(report));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// Runs soxi with one option, for which it prints a single value. The expectation does not stop the
// test: if the tool fails, the text converts to 0 or to whatever was printed, and the caller's
// comparison is reported too.
long long soxiValue(const std::string& path, const char* option)
{
    QByteArray out;
    EXPECT_TRUE(kvRunTool("soxi", {option, QString::fromStdString(path)}, &out)) << option;
    return out.trimmed().toLongLong();
}

// The samples as sox decodes them, in the convention of our buffers: 8-bit
// unsigned, 16 and 24 bit signed little-endian.
QByteArray soxDecoded(const std::string& path, int bits)
{
    // "-L" and the raw type give headerless little-endian samples, and the last "-" sends them to
    // standard output. AIFF keeps 8-bit samples signed and WAV unsigned, so asking for unsigned
    // here brings both to one form.
    QByteArray out;
    const QString encoding = bits == 8 ? "unsigned-integer" : "signed-integer";
    EXPECT_TRUE(kvRunTool("sox", {QString::fromStdString(path), "-t", "raw", "-e", encoding, "-b",
                                  QString::number(bits), "-L", "-"},
                          &out));
    return out;
}

// A few hundredths of a second of two tones, made by sox.
void soxMake(const std::string& path, int rate, int channels, int bits, const QStringList& typeOptions = {})
{
    // "-n" stands in for an input file, since synth generates the sound. The order matters to sox:
    // type options belong before the output name, effects after it. 0.03 seconds at 44100 Hz is
    // 1323 frames.
    QStringList arguments{"-n", "-r", QString::number(rate), "-c", QString::number(channels), "-b",
                          QString::number(bits)};
    arguments << typeOptions << QString::fromStdString(path) << "synth" << "0.03" << "sine" << "440"
              << "sine" << "1234" << "vol" << "0.9";
    // A fatal assertion in a helper returns from the helper alone. The calling test is marked as
    // failed but runs on, and its own first assertion on the file has to stop it.
    ASSERT_TRUE(kvRunTool("sox", arguments));
}

// A xorshift generator with a fixed start, so a seed gives the same bytes in every run and a
// failure can be repeated. The state must not be zero, because shifts and xors would then keep it
// at zero.
QByteArray noise(int bytes, int seed)
{
    QByteArray b(bytes, '\0');
    uint32_t x = 88172645u + uint32_t(seed) * 7919u;
    for (int i = 0; i < bytes; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Takes bits 11 to 18 of the state, so the bytes cover the full range from 0 to 255,
        // including values that would show a wrong sign or byte order.
        b[i] = char(x >> 11);
    }
    return b;
}

} // namespace

TEST(SampleFilesOutside, OurWavFilesReadBySndfileAndSox)
{
    KVtestDataFolder folder;
    for (int i = 0; i < KV_FORMAT_COUNT; ++i) {
        // Every other file with a "smpl" chunk; an odd frame count throughout,
        // so 8- and 24-bit mono data is odd and the pad byte after it decides
        // whether libsndfile finds the chunks that follow (its loop and root
        // key; rows 0..8 and 20..26 are such formats with "smpl").
        const bool withSmpl = i % 2 == 0;
        // The count also differs from row to row (1001, 1003, 1005 and so on), so a stale file or
        // a fixed number in the report cannot pass for the right one.
        const int frames = 1001 + 2 * i;
        SCOPED_TRACE(g_formatNames[i].name);
        KVwaveformat f;
        KVwav_formatFromName(g_formatNames[i].name, &f);
        const QByteArray data = noise(frames * f.nBlockAlign, i);
        uint8_t smpl[KV_SMPL_CHUNK_SIZE];
        // The loop covers frames 100 + i to 700 + i, inside even the shortest file of 1001 frames.
        // The block is built in each round but handed to the writer for even rows alone.
        KVwav_initSmplChunk(smpl, &f, 40 + i, 100 + i, 700 + i);
        const std::string path = folder.recordPath("take" + std::to_string(i) + ".wav");
        char error[KV_MSG_SIZE];
        ASSERT_EQ(KVwav_writeFile(path.c_str(), &f, reinterpret_cast<const uint8_t*>(data.data()),
                                  uint32_t(data.size()), withSmpl ? smpl : nullptr,
                                  withSmpl ? KV_SMPL_CHUNK_SIZE : 0, nullptr, 0, error),
                  1);
        // The writer takes the record path as it stands, while the outside tools need the path the
        // system knows.
        const std::string local = KVutil_localPath(path);

        QByteArray report;
        ASSERT_TRUE(kvRunTool("sndfile-info", {QString::fromStdString(local)}, &report));
        EXPECT_EQ(reportValue(report, "Sample Rate"), f.nSamplesPerSec);
        EXPECT_EQ(reportValue(report, "Channels"), f.nChannels);
        EXPECT_EQ(reportValue(report, "Bit Width"), f.wBitsPerSample);
        EXPECT_EQ(reportValue(report, "Frames"), frames);
        // Matches both "Error" and "error".
        EXPECT_FALSE(report.contains("rror")) << report.constData();
        // Checked for the odd rows too, where libsndfile must find no instrument at all.
        const KVsndfileInstrument instrument = kvSndfileInstrument(local);
        EXPECT_EQ(instrument.present, withSmpl);
        if (withSmpl) {
            EXPECT_EQ(instrument.baseNote, 40 + i);
            EXPECT_EQ(instrument.loops, 1);
            EXPECT_EQ(instrument.loopStart, 100 + i);
            // The chunk stores the last frame of the loop, libsndfile reports the one after it:
            // for row 0 the chunk holds 700 and the report says 701.
            EXPECT_EQ(instrument.loopEnd, 700 + i + 1); // after the last frame
        }

        EXPECT_EQ(soxiValue(local, "-r"), f.nSamplesPerSec);
        EXPECT_EQ(soxiValue(local, "-c"), f.nChannels);
        EXPECT_EQ(soxiValue(local, "-b"), f.wBitsPerSample);
        EXPECT_EQ(soxiValue(local, "-s"), frames);
        // Comparing the whole array also shows that the pad byte after odd data is not taken for a
        // sample.
        EXPECT_EQ(soxDecoded(local, f.wBitsPerSample), data);
    }
}

TEST(SampleFilesOutside, SoxWavFilesReadByUs)
{
    KVtestDataFolder folder;
    struct Case {
        int rate, channels, bits;
        bool extensible;
    } cases[] = {
        {22050, 1, 8, false},  {44100, 2, 8, false},  {44100, 1, 16, false}, {48000, 2, 16, false},
        {96000, 1, 24, false}, {48000, 2, 24, false}, {48000, 2, 24, true},  {44100, 1, 24, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bit, " + std::to_string(c.channels) + " channels" +
                     (c.extensible ? ", extensible" : ""));
        const std::string path = folder.localPath("sox.wav");
        // sox writes the extensible header for more than 16 bits unless told
        // to write plain PCM.
        soxMake(path, c.rate, c.channels, c.bits,
                c.extensible ? QStringList{"-t", "wav"} : QStringList{"-t", "wavpcm"});
        const QByteArray file = kvReadFile(path);
        // Offset 20 is the format tag, after 12 bytes of RIFF header and 8 bytes of "fmt " header.
        // The check makes sure that sox wrote the kind of header this case is meant to test.
        ASSERT_EQ(file.mid(20, 2), c.extensible ? kvLe16(0xFFFE) : kvLe16(1));

        KVwaveformat format;
        int32_t loopStart, loopEnd, unity, frames;
        char error[KV_MSG_SIZE];
        ASSERT_EQ(KVwav_readInfo(path.c_str(), &format, &loopStart, &loopEnd, &unity, &frames, error), 1)
            << error;
        // The reader reports tag 1 for the extensible files as well, so callers need not tell the
        // two headers apart.
        EXPECT_EQ(format.wFormatTag, 1);
        EXPECT_EQ(format.nSamplesPerSec, uint32_t(c.rate));
        EXPECT_EQ(format.nChannels, c.channels);
        EXPECT_EQ(format.wBitsPerSample, c.bits);
        EXPECT_EQ(frames, soxiValue(path, "-s"));
        uint8_t* data = nullptr;
        int32_t bytes = 0;
        ASSERT_EQ(KVwav_readData(path.c_str(), &format, &data, &bytes, error), 1) << error;
        const QByteArray ours(reinterpret_cast<const char*>(data), bytes);
        // The reader allocated the buffer and the caller has to free it. `ours` holds a copy, so
        // this can be done before the comparison.
        KVutil_freeAndNull(&data);
        EXPECT_EQ(ours, soxDecoded(path, c.bits));
        // Two empty arrays would compare equal. The smallest case, 8-bit mono at 22050 Hz, has
        // about 661 bytes.
        EXPECT_GT(ours.size(), 500);
    }
}

TEST(SampleFilesOutside, SoxAiffFilesReadByUs)
{
    KVtestDataFolder folder;
    struct Case {
        const char* name;
        int rate, channels, bits;
        const char* kind; // "aiff", "aifc" (NONE), "sowt"
    } cases[] = {
        {"AIFF 16-bit stereo", 44100, 2, 16, "aiff"}, {"AIFF 8-bit mono", 22050, 1, 8, "aiff"},
        {"AIFF 24-bit stereo", 48000, 2, 24, "aiff"}, {"AIFC NONE 16-bit mono", 48000, 1, 16, "aifc"},
        {"AIFC sowt 16-bit stereo", 44100, 2, 16, "sowt"}, {"AIFC sowt 16-bit mono", 96000, 1, 16, "sowt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = folder.localPath("sox.aiff");
        const std::string kind = c.kind;
        // A "sowt" case starts as plain AIFF here and is converted below.
        soxMake(path, c.rate, c.channels, c.bits, {"-t", kind == "aifc" ? "aifc" : "aiff"});
        if (kind == "sowt") {
            // sox writes no little-endian AIFC; libsndfile does, as "sowt" for
            // 16 bits (24-bit little-endian AIFC it marks "42n1", which we refuse).
            const std::string sowt = folder.localPath("sowt.aifc");
            ASSERT_TRUE(kvRunTool("sndfile-convert", {"-endian=little", QString::fromStdString(path),
                                                      QString::fromStdString(sowt)}));
            // From here on both our reader and sox work on the converted file.
            path = sowt;
            ASSERT_TRUE(kvReadFile(path).contains("sowt"));
        }
        AiffFileInfo info;
        char error[KV_MSG_SIZE];
        ASSERT_TRUE(KVaiff_readInfo(path.c_str(), &info, error)) << error;
        EXPECT_EQ(info.format.nSamplesPerSec, uint32_t(c.rate));
        EXPECT_EQ(info.format.nChannels, c.channels);
        EXPECT_EQ(info.format.wBitsPerSample, c.bits);
        EXPECT_EQ(info.sampleFrames, soxiValue(path, "-s"));
        // Plain AIFF has no compression field, hence the empty text; the two AIFC kinds report
        // their four-letter type.
        EXPECT_EQ(info.compressionType, kind == "sowt" ? "sowt" : kind == "aifc" ? "NONE" : "");
        std::vector<uint8_t> samples(size_t(info.soundDataBytes), 0);
        ASSERT_TRUE(KVaiff_readSampleData(path.c_str(), info, &samples, error)) << error;
        // sox is asked for little-endian and, at 8 bits, unsigned samples. Equality therefore
        // means that our reader has already swapped big-endian data and moved signed bytes to
        // unsigned.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(samples.data()), int(samples.size())),
                  soxDecoded(path, c.bits));

        // The key WAV made from it holds the same samples between its silences.
        const std::string wav = folder.localPath("converted.wav");
        ASSERT_TRUE(KVaiff_convertToWav(path.c_str(), wav.c_str(), 10, 5, info, error)) << error;
        const QByteArray decoded = soxDecoded(wav, c.bits);
        // Bytes per frame, 2 * 24 / 8 = 6 for 24-bit stereo. With 10 frames of silence before and
        // 5 after, the samples then start at byte 60 and the file has 90 bytes more than the
        // source.
        const int align = c.channels * c.bits / 8;
        EXPECT_EQ(decoded.mid(10 * align, int(samples.size())), soxDecoded(path, c.bits));
        EXPECT_EQ(decoded.size(), int(samples.size()) + 15 * align);
    }
}

// An AIFF file as the export builds it from the chunk writers.
TEST(SampleFilesOutside, OurAiffChunksReadBySndfileAndSox)
{
    KVtestDataFolder folder;
    const std::string path = folder.localPath("export.aiff");
    const int frames = 441;
    const QByteArray samples = noise(frames * 4, 3); // 16-bit stereo, already big-endian
    ASSERT_TRUE(kvWriteAiffAsExport(path, 2, 16, 44100, samples, 100, 400, 60, "Organ C3"));

    QByteArray report;
    ASSERT_TRUE(kvRunTool("sndfile-info", {QString::fromStdString(path)}, &report));
    EXPECT_EQ(reportValue(report, "Sample Rate"), 44100);
    EXPECT_EQ(reportValue(report, "Channels"), 2);
    EXPECT_EQ(reportValue(report, "Frames"), frames);
    EXPECT_EQ(reportValue(report, "Base Note"), 60);
    EXPECT_EQ(soxiValue(path, "-r"), 44100);
    EXPECT_EQ(soxiValue(path, "-b"), 16);
    EXPECT_EQ(soxiValue(path, "-s"), frames);
    // Read back big-endian, unlike in soxDecoded, so the result can be compared with the bytes
    // handed to the chunk writer without swapping.
    QByteArray bigEndian;
    ASSERT_TRUE(kvRunTool("sox", {QString::fromStdString(path), "-t", "raw", "-e", "signed-integer", "-b", "16",
                                  "-B", "-"},
                          &bigEndian));
    EXPECT_EQ(bigEndian, samples);
}

// An imported AIFF loop becomes the same loop in the key WAV: libsndfile
// reads both alike (markers 200 and 1200 hold frames 200..1199).
TEST(SampleFilesOutside, AiffLoopBecomesTheSameWavLoop)
{
    KVtestDataFolder folder;
    const std::string aiff = folder.localPath("import.aiff");
    const int frames = 2000;
    const QByteArray samples = noise(frames * 2, 9); // 16-bit mono, big-endian as it stands
    // INST names its loop ends by marker id, here 1 and 2, and the frame positions stand in MARK.
    // The reader has to join the two chunks to get the loop.
    ASSERT_TRUE(kvWriteFile(aiff, kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(1, frames, 16, 44100)) +
                                                         kvAiffChunk("MARK", kvAiffMarkBody({{1, 200, "beg loop"},
                                                                                             {2, 1200, "end loop"}})) +
                                                         kvAiffChunk("INST", kvAiffInstBody(64, 1, 1, 2, 0, 0, 0)) +
                                                         kvAiffChunk("SSND", kvAiffSsndBody(samples)))));
    const KVsndfileInstrument original = kvSndfileInstrument(aiff);
    ASSERT_TRUE(original.present);
    EXPECT_EQ(original.loopStart, 200);
    EXPECT_EQ(original.loopEnd, 1200);

    AiffFileInfo info;
    char error[KV_MSG_SIZE];
    ASSERT_TRUE(KVaiff_readInfo(aiff.c_str(), &info, error)) << error;
    EXPECT_EQ(info.loopStart, 200);
    // An AIFF marker lies between frames, so marker 1200 ends the loop after frame 1199. Our info
    // holds that last frame, while libsndfile reports 1200 for the same loop.
    EXPECT_EQ(info.loopEnd, 1199);
    // One info serves both conversions. Silence in front must move the loop with the samples: 4096
    // frames turn 200 and 1200 into 4296 and 5296. With 0 the loop has to stay where it was.
    for (int before : {0, 4096}) {
        SCOPED_TRACE(before);
        const std::string wav = folder.localPath("import.wav");
        ASSERT_TRUE(KVaiff_convertToWav(aiff.c_str(), wav.c_str(), before, 256, info, error)) << error;
        const KVsndfileInstrument converted = kvSndfileInstrument(wav);
        ASSERT_TRUE(converted.present);
        EXPECT_EQ(converted.baseNote, 64);
        EXPECT_EQ(converted.loops, 1);
        EXPECT_EQ(converted.loopStart, original.loopStart + before);
        EXPECT_EQ(converted.loopEnd, original.loopEnd + before);
    }
}
