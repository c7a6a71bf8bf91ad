/*
 * Checks the AIFF code in three layers: the chunk writers byte for byte, the reader on whole files
 * built from fixtures, and the conversion to a padded WAV. Reading takes two calls in a fixed
 * order: KVaiff_readInfo walks the chunks and fills an AiffFileInfo, then KVaiff_readSampleData or
 * KVaiff_convertToWav uses that info to find and decode the sound. The helper readAiff joins the
 * first two, and written captures the output of a writer. Samples come back as WAV stores them,
 * little-endian and with unsigned 8-bit values. Refusals are compared by their full message.
 */
#include "aiff_test_file.h"
#include "kv_aiff.h"
#include "kv_filesystem.h"
#include "kv_records.h"
#include "kv_sample_fixtures.h"
#include "kv_test_support.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace {

// The QByteArray holds its own copy of the n bytes, so the source buffer may be freed or go out of
// scope afterwards.
QByteArray bytes(const uint8_t* p, int n)
{
    return QByteArray(reinterpret_cast<const char*>(p), n);
}

// What a chunk writer puts into a file.
QByteArray written(const std::function<int(FILE*)>& write, int* result = nullptr)
{
    // The file starts empty at position 0, so the position after the writer has run is the number
    // of bytes written. This holds for writers that put out their bytes in order, without seeking
    // back.
    FILE* f = std::tmpfile();
    const int r = write(f);
    if (result)
        *result = r;
    // The same stream is read next, and C asks for a flush or a reposition between writing and
    // reading.
    std::fflush(f);
    QByteArray out(int(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(out.data(), 1, size_t(out.size()), f), size_t(out.size()));
    std::fclose(f);
    return out;
}

// Outcome of one reading. On failure error holds the message and samples stays empty; on success
// error is empty.
struct AiffRead {
    bool ok = false;
    AiffFileInfo info;
    std::string error;
    QByteArray samples;
};

AiffRead readAiff(const std::string& path)
{
    AiffRead r;
    // Left uninitialised, so its text may be used only after a call has failed and filled it.
    char error[KV_MSG_SIZE];
    r.ok = KVaiff_readInfo(path.c_str(), &r.info, error);
    r.error = r.ok ? "" : error;
    if (r.ok) {
        // The caller provides the buffer, sized by what KVaiff_readInfo found. If reading the
        // samples fails, the test fails but ok stays true, as it speaks for the info alone.
        std::vector<uint8_t> samples(size_t(r.info.soundDataBytes), 0);
        EXPECT_TRUE(KVaiff_readSampleData(path.c_str(), r.info, &samples, error)) << error;
        r.samples = bytes(samples.data(), int(samples.size()));
    }
    return r;
}

} // namespace

TEST(AiffExtended, SampleRates)
{
    uint8_t x[10];
    // An 80-bit extended has a sign bit, a 15-bit exponent with a bias of 16383 and a 64-bit
    // mantissa whose leading 1 is stored. 44100 is hex AC44, 16 bits long, so the exponent is
    // 16383 + 15 = hex 400E, and AC44 follows left-aligned.
    KVaiff_doubleToExtended(44100, x);
    EXPECT_EQ(bytes(x, 10), QByteArray::fromHex("400EAC44000000000000"));
    KVaiff_doubleToExtended(48000, x);
    EXPECT_EQ(bytes(x, 10), QByteArray::fromHex("400EBB80000000000000"));
    // Zero has no leading 1 to align and is a case of its own: ten zero bytes. The reading back
    // below uses this same x.
    KVaiff_doubleToExtended(0, x);
    EXPECT_EQ(bytes(x, 10), QByteArray(10, '\0'));
    EXPECT_EQ(KVaiff_extendedToDouble(x), 0.0);
    // Whole rates up to the largest 32-bit number are checked twice: against the bytes the fixture
    // builds, and by reading them back.
    for (uint32_t rate : {1u, 8000u, 11025u, 22050u, 44100u, 96000u, 192000u, 384000u, 4294967295u}) {
        KVaiff_doubleToExtended(rate, x);
        EXPECT_EQ(bytes(x, 10), kvAiffExtended(rate)) << rate;
        EXPECT_EQ(KVaiff_extendedToDouble(x), double(rate));
    }
    // A sign, fractions and extreme exponents. The extended format has more exponent and mantissa
    // bits than a double, so the value has to come back identical and no tolerance is allowed.
    for (double v : {-44100.0, 0.5, 1e-300, 22050.125, 1e300}) {
        KVaiff_doubleToExtended(v, x);
        EXPECT_EQ(KVaiff_extendedToDouble(x), v);
    }
    // Infinity is an exponent of all ones with a mantissa of zero, so it cannot be scaled like an
    // ordinary number.
    KVaiff_doubleToExtended(INFINITY, x);
    EXPECT_EQ(bytes(x, 10), QByteArray::fromHex("7FFF0000000000000000"));
    EXPECT_TRUE(std::isinf(KVaiff_extendedToDouble(x)));
}

// The chunks exactly as the AIFF export writes them.
TEST(AiffChunks, WrittenBytes)
{
    AiffFormChunk form("AIFF");
    // The four letters of the form type count towards the size, so a form without chunks has 4.
    // setSize takes the final number and adds nothing: 1234 is written as 1234.
    EXPECT_EQ(form.size, 4);
    form.setSize(1234);
    EXPECT_EQ(written([&](FILE* f) { return form.write(f); }), "FORM" + kvBe32(1234) + "AIFF");

    AiffCommonChunk common(2, 1000, 16, 44100);
    EXPECT_EQ(written([&](FILE* f) { return common.write(f); }),
              kvAiffChunk("COMM", kvAiffCommBody(2, 1000, 16, 44100)));
    // The constructor describes a COMM without compression, 18 bytes long. Type and name are set
    // afterwards, and the larger size of 24 is set along with them.
    AiffCommonChunk compressed(1, 10, 24, 48000);
    compressed.size = 24;
    compressed.compressionType = "sowt";
    compressed.compressionName = "";
    EXPECT_EQ(written([&](FILE* f) { return compressed.write(f); }),
              kvAiffChunkSized("COMM", 24, kvAiffCommBody(1, 10, 24, 48000, "sowt", "")));

    // The map sorts by id, so marker 1 is written first although marker 2 was entered first.
    std::map<int16_t, AiffMarker> byId;
    byId[2] = AiffMarker(2, 900, "end loop");
    byId[1] = AiffMarker(1, 100, "beg loop");
    AiffMarkerChunk mark(2, byId);
    // 2 bytes for the marker count, then 16 for each marker: id 2, position 4, length byte 1, text
    // 8 and a pad byte that makes the string even. 2 + 2 * 16 = 34.
    EXPECT_EQ(mark.size, 34);
    EXPECT_EQ(written([&](FILE* f) { return mark.write(f); }),
              kvAiffChunk("MARK", kvAiffMarkBody({{1, 100, "beg loop"}, {2, 900, "end loop"}})));
    // Starts at 1 so that the 0 has to come from the writer. A marker name sits behind a one-byte
    // length and can have at most 255 characters, so 256 are refused.
    int result = 1;
    written([&](FILE* f) { return AiffMarker(3, 0, std::string(256, 'n')).write(f); }, &result);
    EXPECT_EQ(result, 0);
    // Three letters and their length byte are already even, so no pad byte is counted: 2 for the
    // marker count, 7 for id, position and length byte, 3 for the text.
    EXPECT_EQ(AiffMarkerChunk(1, {{5, AiffMarker(5, 0, "odd")}}).size, 2 + 7 + 3);

    AiffInstrumentChunk inst(60, 58, 62, 1, 127);
    EXPECT_EQ(inst.size, 20);
    inst.sustainLoop = AiffLoop(1, 1, 2);
    // The fixture's body takes no key or velocity limits, so they are patched in. After the 8
    // header bytes come base note and detune, then at 10 to 13 the low key 58 (3a), the high key
    // 62 (3e) and the velocities 1 and 127.
    EXPECT_EQ(written([&](FILE* f) { return inst.write(f); }),
              kvAiffChunk("INST", kvAiffInstBody(60, 1, 1, 2, 0, 0, 0)).replace(10, 4, "\x3a\x3e\x01\x7f"));

    // An odd text gets a space that becomes part of it and counts in the size, 5 + 1 = 6, so no
    // separate pad byte follows. A text of even length, such as "Harp", stays as it is.
    AiffNameChunk odd("Piano");
    EXPECT_EQ(odd.text, "Piano ");
    EXPECT_EQ(odd.size, 6);
    EXPECT_EQ(written([&](FILE* f) { return odd.write(f); }), "NAME" + kvBe32(6) + "Piano ");
    EXPECT_EQ(AiffNameChunk("Harp").size, 4);

    // The argument is the number of sample bytes alone. The size written adds 8 for the offset and
    // block size fields, both 0 here: 2000 + 8 = 2008.
    AiffSoundDataChunk sound(2000);
    EXPECT_EQ(written([&](FILE* f) { return sound.writeHeader(f); }),
              "SSND" + kvBe32(2008) + kvBe32(0) + kvBe32(0));

    AiffInstrumentInfo info(60, 50, 70, "Key");
    // No velocities were passed, so these are the defaults, the full range of playable velocities.
    EXPECT_EQ(info.lowVelocity, 1);
    EXPECT_EQ(info.highVelocity, 127);
    EXPECT_EQ(AiffFormatVersionChunk().timestamp, 0xA2805140u);
}

// A file put together from the chunk writers, as the export will, is read back.
TEST(AiffChunks, WrittenFileReadsBack)
{
    KVtestDataFolder folder;
    const std::string path = folder.recordPath("export.aiff");
    // Two stereo frames of 24 bits, at 2 * 3 = 6 bytes a frame.
    const QByteArray samples = QByteArray::fromHex("0102030405060708090a0b0c");
    // Markers 0 and 2 stand around both frames: the loop is frames 0..1.
    ASSERT_TRUE(kvWriteAiffAsExport(path, 2, 24, 96000, samples, 0, 2, 72, "Bell"));
    // FORM header, COMM 26, MARK 42, INST 28, NAME 12, SSND 16 + samples.
    EXPECT_EQ(kvReadFile(path).size(), 12 + 26 + 42 + 28 + 12 + 16 + 12);

    const AiffRead r = readAiff(path);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.info.format.nChannels, 2);
    EXPECT_EQ(r.info.format.nSamplesPerSec, 96000u);
    EXPECT_EQ(r.info.format.wBitsPerSample, 24);
    EXPECT_EQ(r.info.format.nBlockAlign, 6);
    // Frames per second times bytes per frame: 96000 * 6 = 576000.
    EXPECT_EQ(r.info.format.nAvgBytesPerSec, 576000u);
    EXPECT_EQ(r.info.sampleFrames, 2);
    EXPECT_EQ(r.info.baseNote, 72);
    EXPECT_EQ(r.info.loopStart, 0);
    EXPECT_EQ(r.info.loopEnd, 1);
    EXPECT_EQ(r.info.soundDataBytes, 12);
    // Each sample is reversed within its own three bytes, 01 02 03 to 03 02 01, while samples and
    // channels keep their order.
    EXPECT_EQ(r.samples, QByteArray::fromHex("0302010605040908070c0b0a"));
}

// Sample layouts of the supported kinds, from files built byte by byte.
TEST(AiffReader, SampleLayouts)
{
    KVtestDataFolder folder;
    // Four bytes that serve as one stereo frame or as two mono frames of 16 bits, depending on the
    // COMM chunk beside them.
    const QByteArray be16 = QByteArray::fromHex("1234abcd");
    struct Case {
        const char* name;
        QByteArray file;
        uint16_t channels, bits;
        uint32_t rate;
        const char* compression;
        // The expected bytes in WAV layout. Big-endian 12 34 becomes 34 12, while sowt data of 16
        // or 24 bits is already little-endian and stays. AIFF has signed 8-bit samples and WAV
        // unsigned ones, so their top bit flips, with sowt as well: 00 becomes 80 and 81 becomes
        // 01.
        QByteArray samples;
    } cases[] = {
        {"AIFF 16-bit stereo",
         kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(2, 1, 16, 44100)) +
                                kvAiffChunk("SSND", kvAiffSsndBody(be16))),
         2, 16, 44100, "", QByteArray::fromHex("3412cdab")},
        {"AIFF 8-bit mono, odd SSND with pad byte",
         kvAiffFile("AIFF", kvAiffChunk("SSND", kvAiffSsndBody(QByteArray::fromHex("00807f"))) +
                                kvAiffChunk("COMM", kvAiffCommBody(1, 3, 8, 22050))),
         1, 8, 22050, "", QByteArray::fromHex("8000ff")},
        {"AIFF 24-bit mono",
         kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(1, 1, 24, 48000)) +
                                kvAiffChunk("SSND", kvAiffSsndBody(QByteArray::fromHex("123456")))),
         1, 24, 48000, "", QByteArray::fromHex("563412")},
        {"AIFC NONE with FVER",
         kvAiffFile("AIFC", kvAiffChunk("FVER", kvBe32(0xA2805140u)) +
                                kvAiffChunk("COMM", kvAiffCommBody(2, 1, 16, 48000, "NONE", "not compressed")) +
                                kvAiffChunk("SSND", kvAiffSsndBody(be16))),
         2, 16, 48000, "NONE", QByteArray::fromHex("3412cdab")},
        {"AIFC sowt 16-bit",
         kvAiffFile("AIFC", kvAiffChunk("COMM", kvAiffCommBody(1, 2, 16, 44100, "sowt", "")) +
                                kvAiffChunk("SSND", kvAiffSsndBody(QByteArray::fromHex("3412cdab")))),
         1, 16, 44100, "sowt", QByteArray::fromHex("3412cdab")},
        {"AIFC sowt 8-bit",
         kvAiffFile("AIFC", kvAiffChunk("COMM", kvAiffCommBody(1, 2, 8, 44100, "sowt", "")) +
                                kvAiffChunk("SSND", kvAiffSsndBody(QByteArray::fromHex("0081")))),
         1, 8, 44100, "sowt", QByteArray::fromHex("8001")},
        {"AIFC sowt 24-bit",
         kvAiffFile("AIFC", kvAiffChunk("COMM", kvAiffCommBody(1, 1, 24, 96000, "sowt", "x")) +
                                kvAiffChunk("SSND", kvAiffSsndBody(QByteArray::fromHex("563412")))),
         1, 24, 96000, "sowt", QByteArray::fromHex("563412")},
        {"SSND with an offset",
         kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(1, 2, 16, 44100)) +
                                kvAiffChunk("SSND", kvAiffSsndBody(be16, 4))),
         1, 16, 44100, "", QByteArray::fromHex("3412cdab")},
        {"unknown and APPL chunks, odd NAME",
         kvAiffFile("AIFF", kvAiffChunk("APPL", "stoc1") + kvAiffChunk("NAME", "Harp!") +
                                kvAiffChunk("COMM", kvAiffCommBody(1, 2, 16, 44100)) +
                                kvAiffChunk("(c) ", "me") + kvAiffChunk("SSND", kvAiffSsndBody(be16))),
         1, 16, 44100, "", QByteArray::fromHex("3412cdab")},
    };
    // SSND before COMM, an SSND offset, and unknown or odd-sized chunks must not matter: the
    // reader goes by chunk ids and steps over the pad byte that follows an odd size.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.localPath("in.aiff");
        ASSERT_TRUE(kvWriteFile(path, c.file));
        const AiffRead r = readAiff(path);
        ASSERT_TRUE(r.ok) << r.error;
        // 1 is the WAV tag for plain PCM. The info describes the samples as they are handed out,
        // so it applies to the sowt files too.
        EXPECT_EQ(r.info.format.wFormatTag, 1);
        EXPECT_EQ(r.info.format.nChannels, c.channels);
        EXPECT_EQ(r.info.format.wBitsPerSample, c.bits);
        EXPECT_EQ(r.info.format.nSamplesPerSec, c.rate);
        EXPECT_EQ(r.info.format.nBlockAlign, c.channels * c.bits / 8);
        EXPECT_EQ(r.info.compressionType, c.compression);
        EXPECT_EQ(r.info.soundDataBytes, c.samples.size());
        // None of these files has an INST or MARK chunk, so base note and loop stay 0.
        EXPECT_EQ(r.info.baseNote, 0);
        EXPECT_EQ(r.info.loopStart, 0);
        EXPECT_EQ(r.info.loopEnd, 0);
        EXPECT_EQ(r.samples, c.samples);
    }
}

TEST(AiffReader, LoopAndBaseNote)
{
    KVtestDataFolder folder;
    // 500 mono frames of 2 bytes match the 1000 bytes of sound, so the rows differ only in the
    // chunks placed between the two.
    const QByteArray common = kvAiffChunk("COMM", kvAiffCommBody(1, 500, 16, 44100));
    const QByteArray sound = kvAiffChunk("SSND", kvAiffSsndBody(QByteArray(1000, '\0')));
    // Markers 1 and 2 enclose frames 10 to 19, markers 3 and 4 enclose frames 30 to 39. The
    // numbers in the result therefore tell which loop was taken.
    const QByteArray marks = kvAiffChunk(
        "MARK", kvAiffMarkBody({{1, 10, "beg loop"}, {2, 20, "end loop"}, {3, 30, "a"}, {4, 40, "bb"}}));
    struct Case {
        const char* name;
        QByteArray chunks;
        // A sustain loop that names two markers is taken; if one is missing from it, the release
        // loop is tried. 0 and 0 mean no loop. Markers are resolved independently of chunk order,
        // so INST may come before MARK.
        int32_t baseNote, loopStart, loopEnd;
    } cases[] = {
        // The end marker stands after the loop's last frame.
        {"sustain loop", marks + kvAiffChunk("INST", kvAiffInstBody(60, 1, 1, 2, 1, 3, 4)), 60, 10, 19},
        {"release loop when sustain has no end",
         marks + kvAiffChunk("INST", kvAiffInstBody(61, 1, 1, 0, 1, 3, 4)), 61, 30, 39},
        {"markers missing", kvAiffChunk("INST", kvAiffInstBody(62, 1, 5, 6, 0, 0, 0)), 62, 0, 0},
        {"INST before MARK", kvAiffChunk("INST", kvAiffInstBody(63, 1, 3, 4, 0, 0, 0)) + marks, 63, 30, 39},
        // -1 in the release loop takes the sustain loop's value; in the
        // sustain loop it becomes 0, so no loop is taken from it.
        {"release -1 takes sustain", marks + kvAiffChunk("INST", kvAiffInstBody(64, 1, 1, 2, -1, -1, -1)),
         64, 10, 19},
        {"sustain -1 becomes 0", marks + kvAiffChunk("INST", kvAiffInstBody(65, 1, 1, -1, 1, 3, 4)), 65, 30,
         39},
        {"no loops", marks + kvAiffChunk("INST", kvAiffInstBody(66, 0, 0, 0, 0, 0, 0)), 66, 0, 0},
        {"repeated marker id replaces",
         kvAiffChunk("MARK", kvAiffMarkBody({{1, 10, "beg loop"}, {2, 20, "end loop"}, {2, 25, "end"}})) +
             kvAiffChunk("INST", kvAiffInstBody(67, 1, 1, 2, 0, 0, 0)),
         67, 10, 24},
        // Begin and end on one boundary, or the end before the begin: no frame loops.
        {"empty loop", marks + kvAiffChunk("INST", kvAiffInstBody(69, 1, 1, 1, 0, 0, 0)), 69, 0, 0},
        {"end before begin", marks + kvAiffChunk("INST", kvAiffInstBody(70, 1, 2, 1, 0, 0, 0)), 70, 0, 0},
        {"INST cut after gain", marks + kvAiffChunk("INST", kvAiffInstBody(68, 1, 1, 2, 1, 3, 4).left(8)), 68,
         0, 0},
        {"odd NAME before SSND", kvAiffChunk("NAME", "odd") + marks, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.localPath("loop.aif");
        // The tested chunks stand before SSND, so a wrong step over one of them, such as the
        // three-letter NAME with its pad byte, would lose the sound data and fail the row.
        ASSERT_TRUE(kvWriteFile(path, kvAiffFile("AIFF", common + c.chunks + sound)));
        const AiffRead r = readAiff(path);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.info.baseNote, c.baseNote);
        EXPECT_EQ(r.info.loopStart, c.loopStart);
        // The last frame is the end marker's position minus 1. With marker 1 at both ends that
        // would be 9, before the first frame 10, so the row expects no loop.
        EXPECT_EQ(r.info.loopEnd, c.loopEnd);
        EXPECT_EQ(r.info.soundDataBytes, 1000);
        EXPECT_EQ(r.info.sampleFrames, 500);
    }
}

// Refused and damaged files end with their message, without hanging and
// without allocating what the file does not hold.
TEST(AiffReader, DamagedFilesGiveTheirMessage)
{
    KVtestDataFolder folder;
    const std::string path = folder.localPath("bad.aiff");
    // These two chunks make a valid file: two mono frames of 16 bits and their four bytes. Many
    // rows damage, drop or surround one of them.
    const QByteArray common = kvAiffChunk("COMM", kvAiffCommBody(1, 2, 16, 44100));
    const QByteArray sound = kvAiffChunk("SSND", kvAiffSsndBody(QByteArray(4, 'x')));
    // Refusals that say what is wrong name the file on a line of their own.
    auto named = [&](const std::string& text) { return text + "\n\"" + path + "\""; };
    // Expected when the walk has ended without meeting a chunk that the reader cannot do without.
    auto required = [&](const char* missing) {
        return named(std::string("At least one required Chunk was not read in successfully (no ") + missing +
                     " Chunk).");
    };
    // Expected when the reader found a part it needs to interpret but could not read it whole or
    // make sense of its size.
    auto fromPath = [&](const char* what) {
        return std::string("Error reading ") + what + " Chunk from \"" + path + "\".";
    };
    // Expected when a chunk the reader would merely skip reaches past the end. The argument brings
    // its own quotes and trailing space, so for an id that cannot be printed an empty string
    // leaves the sentence intact.
    auto pastTheEnd = [&](const char* chunk) {
        return std::string("Error reading ") + chunk + "Chunk from \"" + path + "\" (it runs past the end of the file).";
    };
    struct Case {
        const char* name;
        QByteArray file;
        std::string expected;
    } cases[] = {
        {"RIFF file", kvWavPcm(1, 44100, 16, "abcd"), named("Format not supported (no \"FORM\" Chunk found).")},
        {"empty", QByteArray(), named("Format not supported (no \"FORM\" Chunk found).")},
        {"FORM cut", "FORM" + kvBe32(4), fromPath("Header")},
        {"FORM size -1 and no chunk", "FORM" + kvBe32(0xFFFFFFFFu) + "AIFF", required("Common")},
        {"other form type", kvAiffFile("8SVX", common + sound),
         named("Format not supported (no \"AIFF\" or \"AIFC\" Chunk found).")},
        {"ulaw", kvAiffFile("AIFC", kvAiffChunk("COMM", kvAiffCommBody(1, 2, 16, 8000, "ulaw", "")) + sound),
         named("Compression type not supported (\"ulaw\")")},
        {"no SSND", kvAiffFile("AIFF", common), required("Sound Data")},
        {"no COMM", kvAiffFile("AIFF", sound), required("Common")},
        {"COMM cut", kvAiffFile("AIFF", kvAiffChunkSized("COMM", 18, kvAiffCommBody(1, 2, 16, 44100).left(10))),
         fromPath("Common")},
        {"COMM too small", kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(1, 2, 16, 44100).left(12)) + sound),
         fromPath("Common")},
        {"AIFC COMM without its type", kvAiffFile("AIFC", kvAiffChunkSized("COMM", 20, kvAiffCommBody(1, 2, 16, 44100) + "so")),
         fromPath("Common")},
        {"SSND smaller than its header", kvAiffFile("AIFF", common + kvAiffChunk("SSND", kvBe32(0))),
         fromPath("Sound Data")},
        {"SSND past the end", kvAiffFile("AIFF", common + kvAiffChunkSized("SSND", 0x7FFFFFF0u, kvAiffSsndBody("ab"))),
         fromPath("Sound Data")},
        {"SSND size -8", kvAiffFile("AIFF", common + kvAiffChunkSized("SSND", 0xFFFFFFF8u, kvAiffSsndBody("ab"))),
         fromPath("Sound Data")},
        {"SSND offset past its data", kvAiffFile("AIFF", common + kvAiffChunk("SSND", kvBe32(9) + kvBe32(0) + "ab")),
         fromPath("Sound Data")},
        {"MARK with more markers than bytes",
         kvAiffFile("AIFF", common + kvAiffChunk("MARK", kvBe16(30000) + kvAiffMarkBody({{1, 1, "a"}}).mid(2)) + sound),
         fromPath("Marker")},
        {"MARK past the end", kvAiffFile("AIFF", common + sound + kvAiffChunkSized("MARK", 0x40000000u, kvBe16(1))),
         fromPath("Marker")},
        {"INST cut", kvAiffFile("AIFF", common + sound + kvAiffChunk("INST", "abc")), fromPath("Instrument")},
        {"NAME of 1 GB", kvAiffFile("AIFF", common + sound + kvAiffChunkSized("NAME", 0x40000000u, "x")),
         fromPath("Name")},
        // A size that points back onto its own header would loop for ever
        // if it were followed: the walk ends there instead. A chunk that runs
        // past the end before a chunk the reader needs is the cause named,
        // whatever the whole file's size claims.
        {"unknown chunk of size -8 before SSND",
         kvAiffFile("AIFF", common + kvAiffChunkSized("junk", 0xFFFFFFF8u, QByteArray()) + sound),
         pastTheEnd("\"junk\" ")},
        {"FVER of size -1 before COMM",
         kvAiffFile("AIFC", kvAiffChunkSized("FVER", 0xFFFFFFFFu, QByteArray()) + common + sound),
         pastTheEnd("\"FVER\" ")},
        {"FORM size -1, APPL past the end before COMM",
         "FORM" + kvBe32(0xFFFFFFFFu) + "AIFF" + kvAiffChunkSized("APPL", 1000, "xy") + common + sound,
         pastTheEnd("\"APPL\" ")},
        {"FORM size -1, a chunk of no printable name cut short before COMM",
         "FORM" + kvBe32(0xFFFFFFFFu) + "AIFF" + QByteArray("\x01\x02\x03\x04", 4) + kvBe16(7), pastTheEnd("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kvWriteFile(path, c.file));
        // For a refused file readAiff stops before the samples, so the message compared below
        // comes from KVaiff_readInfo.
        const AiffRead r = readAiff(path);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.expected);
    }

    // A chunk cut short after everything needed ends the walk quietly.
    ASSERT_TRUE(kvWriteFile(path, kvAiffFile("AIFF", common + sound) + "APPL" + kvBe32(100) + "xy"));
    EXPECT_TRUE(readAiff(path).ok);

    const std::string missing = folder.localPath("missing.aiff");
    AiffFileInfo info;
    // A recognisable value: if the failing call wrote to the caller's info, the 99 would be gone.
    info.baseNote = 99;
    char error[KV_MSG_SIZE];
    EXPECT_FALSE(KVaiff_readInfo(missing.c_str(), &info, error));
    EXPECT_EQ(std::string(error), "unable to open \"" + missing + "\": " + std::strerror(ENOENT));
    EXPECT_EQ(info.baseNote, 99); // untouched on failure

    std::vector<uint8_t> samples(4);
    info = AiffFileInfo();
    info.format.wBitsPerSample = 16;
    EXPECT_FALSE(KVaiff_readSampleData(missing.c_str(), info, &samples, error));
    EXPECT_EQ(std::string(error), "Could not open \"" + missing + "\": " + std::strerror(ENOENT));
    ASSERT_TRUE(kvWriteFile(path, kvAiffFile("AIFF", common + sound)));
    info.soundDataOffset = 40;
    // The file has 12 + 26 + 20 = 58 bytes, so 18 are left from offset 40 and a buffer of 100
    // cannot be filled.
    samples.assign(100, 0);
    EXPECT_FALSE(KVaiff_readSampleData(path.c_str(), info, &samples, error));
    EXPECT_EQ(std::string(error), "Error reading in sound data.");
    // The buffer is still larger than the file, so the different message shows that the bit depth
    // is checked before the data is read.
    info.format.wBitsPerSample = 4;
    EXPECT_FALSE(KVaiff_readSampleData(path.c_str(), info, &samples, error));
    EXPECT_EQ(std::string(error), "Error reading Bit Depth.");
}

TEST(AiffConvert, KeyWavWithPaddingAndLoop)
{
    KVtestDataFolder folder;
    const std::string aiff = folder.localPath("in.aiff");
    const std::string wav = folder.recordPath("out.wav");
    struct Case {
        int16_t channels, bits;
        QByteArray bigEndian, wavData;
        // The byte that makes silence: unsigned 8-bit samples rest at 128, the signed wider ones
        // at 0.
        uint8_t silence;
    } cases[] = {
        {1, 8, QByteArray::fromHex("00ff7f80"), QByteArray::fromHex("807fff00"), 128},
        {2, 16, QByteArray::fromHex("12345678"), QByteArray::fromHex("34127856"), 0},
        {2, 24, QByteArray::fromHex("123456789abc"), QByteArray::fromHex("563412bc9a78"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // Bytes per frame, 1, 4 and 6 in the three rows, which gives 4, 1 and 1 frames. Padding is
        // counted in frames, so the byte lengths further down need this factor.
        const int align = c.channels * c.bits / 8;
        const uint32_t frames = uint32_t(c.bigEndian.size() / align);
        // Both markers lie far past the few frames of sound, and the loop is expected to be
        // carried over all the same: it is shifted, not checked against the length.
        const QByteArray marks = kvAiffChunk("MARK", kvAiffMarkBody({{1, 100, "beg loop"}, {2, 200, "end loop"}}));
        ASSERT_TRUE(kvWriteFile(aiff, kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(c.channels, frames, c.bits, 44100)) +
                                                             marks + kvAiffChunk("INST", kvAiffInstBody(57, 1, 1, 2, 0, 0, 0)) +
                                                             kvAiffChunk("SSND", kvAiffSsndBody(c.bigEndian)))));
        AiffFileInfo info;
        char error[KV_MSG_SIZE];
        ASSERT_TRUE(KVaiff_readInfo(aiff.c_str(), &info, error)) << error;
        // Puts 4096 silent frames before the sound and 256 after it. The info has to come from the
        // same file, as it says where the sound data lies and how it is stored.
        ASSERT_TRUE(KVaiff_convertToWav(aiff.c_str(), wav.c_str(), 4096, 256, info, error)) << error;

        KVwaveformat format;
        int32_t loopStart, loopEnd, unity, wavFrames;
        ASSERT_EQ(KVwav_readInfo(wav.c_str(), &format, &loopStart, &loopEnd, &unity, &wavFrames, error), 1) << error;
        EXPECT_EQ(format.nChannels, c.channels);
        EXPECT_EQ(format.wBitsPerSample, c.bits);
        EXPECT_EQ(format.nSamplesPerSec, 44100u);
        // 4096 + 4 + 256 = 4356 frames in the 8-bit row, 4353 in the other two.
        EXPECT_EQ(wavFrames, int32_t(4096 + frames + 256));
        EXPECT_EQ(unity, 57);
        // Markers 100 and 200 hold frames 100..199, moved by the silence before.
        EXPECT_EQ(loopStart, 4196);
        // 4096 + 199, since the info already holds the last looped frame and not the position of
        // the end marker.
        EXPECT_EQ(loopEnd, 4295);
        // KVwav_readData hands over a buffer that the caller has to free. The copy made by bytes
        // keeps got usable after that.
        uint8_t* data = nullptr;
        int32_t dataBytes = 0;
        ASSERT_EQ(KVwav_readData(wav.c_str(), &format, &data, &dataBytes, error), 1);
        const QByteArray got = bytes(data, dataBytes);
        KVutil_freeAndNull(&data);
        EXPECT_EQ(got, QByteArray(4096 * align, char(c.silence)) + c.wavData + QByteArray(256 * align, char(c.silence)));
    }

    // No INST: base note 0 and no loop counted.
    ASSERT_TRUE(kvWriteFile(aiff, kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(1, 2, 16, 22050)) +
                                                         kvAiffChunk("SSND", kvAiffSsndBody("abcd")))));
    AiffFileInfo info;
    char error[KV_MSG_SIZE];
    ASSERT_TRUE(KVaiff_readInfo(aiff.c_str(), &info, error));
    // With no padding on either side the WAV holds just the two frames of the source.
    ASSERT_TRUE(KVaiff_convertToWav(aiff.c_str(), wav.c_str(), 0, 0, info, error)) << error;
    KVwaveformat format;
    int32_t loopStart, loopEnd, unity, frames;
    ASSERT_EQ(KVwav_readInfo(wav.c_str(), &format, &loopStart, &loopEnd, &unity, &frames, error), 1);
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(unity, 0);
    // The info says 0 and 0 for no loop, which must not turn into a loop on frame 0. Read back
    // from the WAV, no loop is -1 and -1.
    EXPECT_EQ(loopStart, -1);
    EXPECT_EQ(loopEnd, -1);
}

TEST(AiffReader, AbsurdRatesAreRefusedEveryRealOneRead)
{
    KVtestDataFolder folder;
    const std::string path = folder.localPath("rate.aiff");
    // The COMM body with its last ten bytes, the rate, replaced.
    auto withRate = [](const QByteArray& rate) {
        // Without a compression type the rate is the last field of the body, so counting ten bytes
        // back from the end finds it.
        QByteArray comm = kvAiffCommBody(1, 6, 8, 44100);
        return comm.replace(comm.size() - 10, 10, rate);
    };
    QByteArray negative = kvAiffExtended(44100);
    // The top bit of the first byte is the sign, so this turns 44100 into -44100 and leaves the
    // magnitude as it was.
    negative[0] = static_cast<char>(negative[0] | 0x80);
    struct Case {
        QByteArray rate;
        // The rate as the message prints it, with up to six significant digits: 768001 appears in
        // full, 4000000000 as 4e+09.
        const char* shown;
    } cases[] = {{kvAiffExtended(1), "1"},          {kvAiffExtended(999), "999"},
                 {kvAiffExtended(768001), "768001"}, {kvAiffExtended(4000000000u), "4e+09"},
                 {negative, "-44100"},                {QByteArray(10, '\0'), "0"}};
    // 999 and 768001 miss the limits by one. The refusal comes from reading the info, so a caller
    // is stopped before any conversion.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        ASSERT_TRUE(kvWriteFile(path, kvAiffFile("AIFF", kvAiffChunk("COMM", withRate(c.rate)) +
                                                             kvAiffChunk("SSND", kvAiffSsndBody("abcdef")))));
        const AiffRead r = readAiff(path);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, std::string("Sample rate not supported (") + c.shown +
                               " Hz; 1000 to 768000 Hz are supported).\n\"" + path + "\"");
    }
    // The limits 1000 and 768000 are themselves accepted. The six bytes of sound match the six
    // 8-bit mono frames that COMM announces.
    for (uint32_t rate : {1000u, 8000u, 11025u, 192000u, 384000u, 768000u}) {
        ASSERT_TRUE(kvWriteFile(path, kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(1, 6, 8, rate)) +
                                                             kvAiffChunk("SSND", kvAiffSsndBody("abcdef")))));
        EXPECT_TRUE(readAiff(path).ok) << rate;
    }
}

TEST(AiffConvert, RefusedFormats)
{
    KVtestDataFolder folder;
    const std::string aiff = folder.localPath("in.aiff");
    const std::string wav = folder.localPath("out.wav");
    // This refusal names the AIFF source, not the WAV target; the one for the bit depth names no
    // file.
    const std::string unsupported =
        "unsupported audio format (should be uncompressed PCM, 8bit/16bit/24bit, mono/stereo):\n\"" + aiff + "\"";
    struct Case {
        int16_t channels, bits;
        const char* compression;
        std::string expected;
    } cases[] = {
        {1, 12, nullptr, "Bit depth not supported."},
        {1, 0, nullptr, "Bit depth not supported."},
        {1, 32, nullptr, unsupported},
        {3, 16, nullptr, unsupported},
        {0, 16, nullptr, unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ASSERT_TRUE(kvWriteFile(aiff, kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(c.channels, 1, c.bits, 44100)) +
                                                             kvAiffChunk("SSND", kvAiffSsndBody(QByteArray(12, 'x'))))));
        AiffFileInfo info;
        char error[KV_MSG_SIZE];
        // Reading the info succeeds for all these formats, and the conversion is what turns them
        // down: 12 and 0 bits for their depth, 32 bits and 0 or 3 channels as a format.
        ASSERT_TRUE(KVaiff_readInfo(aiff.c_str(), &info, error)) << error;
        EXPECT_FALSE(KVaiff_convertToWav(aiff.c_str(), wav.c_str(), 4096, 256, info, error));
        EXPECT_EQ(std::string(error), c.expected);
        // A refused conversion must leave no WAV behind. The rows share one path, so a file left
        // by one row would fail the later ones too.
        EXPECT_FALSE(KVutil_exists(wav.c_str()));
    }

    // An info whose sizes the file does not hold is refused before allocating.
    ASSERT_TRUE(kvWriteFile(aiff, kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(1, 2, 16, 44100)) +
                                                         kvAiffChunk("SSND", kvAiffSsndBody("abcd")))));
    AiffFileInfo info;
    char error[KV_MSG_SIZE];
    ASSERT_TRUE(KVaiff_readInfo(aiff.c_str(), &info, error));
    // Changed after a good read: the info now claims nearly 2 GiB where the file holds 4 bytes, so
    // the conversion has to compare it with the file itself.
    info.soundDataBytes = 0x7FFFFFF0;
    EXPECT_FALSE(KVaiff_convertToWav(aiff.c_str(), wav.c_str(), 0, 0, info, error));
    EXPECT_EQ(std::string(error), "Error reading in sound data.");
    // Back to the true size, which leaves the compression type as the one thing to refuse.
    info.soundDataBytes = 4;
    info.compressionType = "ulaw";
    EXPECT_FALSE(KVaiff_convertToWav(aiff.c_str(), wav.c_str(), 0, 0, info, error));
    EXPECT_EQ(std::string(error), "Compression type not supported.");
}
