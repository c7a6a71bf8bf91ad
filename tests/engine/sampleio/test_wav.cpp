/*
 * Checks the WAV reader and writer against files and byte sequences put together by hand, and
 * against each other in round trips. Test files are written into a folder of the test's own, then
 * go through readBoth, which calls the header reader and the data reader on the same path and
 * requires them to agree. The results travel in a WavRead, where -1 marks a root key or loop that
 * the file does not have. Error texts are compared in full, so a changed wording in the engine
 * fails here. The last test lowers a limit of the whole process and must restore it before
 * anything else writes.
 */
#include "kv_filesystem.h"
#include "kv_records.h"
#include "kv_sample_fixtures.h"
#include "kv_test_support.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <cerrno>
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// The readers' results for one file.
struct WavRead {
    // The two result flags are kept apart because a file can fail in one reader and pass in the
    // other, which a test would want to see. The error texts stay empty on success.
    int32_t ok = 0;
    KVwaveformat format{};
    int32_t loopStart = 0, loopEnd = 0, unityNote = 0, frames = 0;
    std::string infoError;
    int32_t dataOk = 0;
    QByteArray data;
    std::string dataError;
};

// Both readers run even when the first one fails, so a damaged file is tried on each of them.
WavRead readBoth(const std::string& path)
{
    WavRead r;
    char error[KV_MSG_SIZE];
    r.ok = KVwav_readInfo(path.c_str(), &r.format, &r.loopStart, &r.loopEnd, &r.unityNote,
                          &r.frames, error);
    // The text is copied at once, since the second reader writes into the same buffer.
    r.infoError = r.ok ? "" : error;
    KVwaveformat format{};
    uint8_t* data = nullptr;
    // Starts at a value that no successful read can give, so a size left unset would not pass
    // unnoticed as an empty file.
    int32_t bytes = -1;
    r.dataOk = KVwav_readData(path.c_str(), &format, &data, &bytes, error);
    r.dataError = r.dataOk ? "" : error;
    if (r.dataOk) {
        r.data = QByteArray(reinterpret_cast<const char*>(data), bytes);
        // The data reader parses the header for itself, so its format has to match the one from
        // the header reader.
        EXPECT_TRUE(KVwav_sameFormat(&format, &r.format));
    } else {
        // A failed read must hand out no buffer, not even one it had begun to fill.
        EXPECT_EQ(data, nullptr);
    }
    KVutil_freeAndNull(&data);
    return r;
}

// A 32-bit xorshift with a fixed start: the same seed gives the same bytes, so a test may call it
// twice instead of keeping a copy. The seeds used are small, which keeps the starting state away
// from zero, where it would stay.
QByteArray pattern(int bytes, int seed)
{
    QByteArray b(bytes, '\0');
    uint32_t x = 2463534242u + uint32_t(seed);
    for (int i = 0; i < bytes; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = char(x);
    }
    return b;
}

// The path stands in quotes on a line of its own, exactly as it was passed to the reader.
std::string unsupported(const std::string& path)
{
    return "unsupported audio format (should be uncompressed PCM, 8bit/16bit/24bit, mono/stereo):\n\"" +
           path + "\"";
}

} // namespace

TEST(WavFormats, TableRowsAndUnknownNames)
{
    // The codes are written out in table order rather than derived, so a row that is moved or
    // renumbered fails here.
    const uint32_t codes[KV_FORMAT_COUNT] = {
        0x1,     0x2,     0x10,     0x20,     0x100,    0x200,    0x1000,   0x2000,  0x10000, 0x20000,
        0x4,     0x8,     0x40,     0x80,     0x400,    0x800,    0x4000,   0x8000,  0x40000, 0x80000,
        0x100010, 0x100011, 0x100020, 0x100021, 0x100040, 0x100041, 0x100080, 0x100081};
    for (int i = 0; i < KV_FORMAT_COUNT; ++i) {
        const KVformatName& row = g_formatNames[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.code, codes[i]);
        // Strictly less, which leaves room for the terminating zero in a buffer of that size.
        EXPECT_LT(std::strlen(row.name), size_t(KV_FORMAT_NAME_SIZE));
        KVwaveformat f;
        // Filled with a value that fits no field, so a field that KVwav_formatFromName leaves
        // untouched shows up below. Zeros would hide a missing cbSize.
        std::memset(&f, 0xAB, sizeof f);
        KVwav_formatFromName(row.name, &f);
        EXPECT_EQ(f.wFormatTag, 1);
        EXPECT_EQ(f.nChannels, row.channels);
        EXPECT_EQ(f.nSamplesPerSec, row.rate);
        EXPECT_EQ(f.wBitsPerSample, row.bits);
        EXPECT_EQ(f.nBlockAlign, row.channels * row.bits / 8);
        EXPECT_EQ(f.nAvgBytesPerSec, row.rate * f.nBlockAlign);
        EXPECT_EQ(f.cbSize, 0);
        // Name to format and back to index must end on the same row, so no two rows may describe
        // the same format.
        EXPECT_EQ(KVwav_formatIndex(&f), i);
    }
    EXPECT_STREQ(g_formatNames[0].name, "11.025KHz, Mono, 8bit");
    EXPECT_STREQ(g_formatNames[27].name, "192KHz, Stereo, 24bit");

    // Names must match exactly: a different case, a trailing blank or a null pointer all fall back
    // to 11.025 kHz mono 8 bit, the format of row 0. The list type is spelled out because it
    // cannot be deduced from literals mixed with nullptr.
    for (const char* name : std::initializer_list<const char*>{"48khz, Stereo, 16bit", "", "48KHz, Stereo, 16bit ", nullptr}) {
        KVwaveformat f;
        KVwav_formatFromName(name, &f);
        EXPECT_EQ(f.nSamplesPerSec, 11025u);
        EXPECT_EQ(f.nChannels, 1);
        EXPECT_EQ(f.wBitsPerSample, 8);
        EXPECT_EQ(f.nBlockAlign, 1);
        EXPECT_EQ(f.nAvgBytesPerSec, 11025u);
    }
    KVwaveformat odd{1, 2, 192000, 0, 4, 16, 0};
    // A format without a row gives -1 and not row 0, unlike an unknown name, which falls back.
    EXPECT_EQ(KVwav_formatIndex(&odd), -1);
}

TEST(WavFormats, SmplChunkBlock)
{
    KVwaveformat f;
    KVwav_formatFromName("44.1KHz, Stereo, 16bit", &f);
    uint8_t block[KV_SMPL_CHUNK_SIZE];
    KVwav_initSmplChunk(block, &f, 60, 100, 200);
    // The block holds the whole chunk: 8 bytes of id and size, 36 of fixed fields and 24 for one
    // loop, 68 in all.
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(block), KV_SMPL_CHUNK_SIZE),
              kvRiffChunk("smpl", kvWavSmplBody(60, 1, 100, 200)));

    // A loop that does not count leaves its record in place with zeros.
    struct { int32_t start, end; } uncounted[] = {{200, 100}, {100, 100}, {-1, 100}};
    for (const auto& c : uncounted) {
        KVwav_initSmplChunk(block, &f, 61, c.start, c.end);
        EXPECT_EQ(QByteArray(reinterpret_cast<char*>(block), KV_SMPL_CHUNK_SIZE),
                  kvRiffChunk("smpl", kvWavSmplBody(61, 0, 0, 0)));
    }
    KVwav_formatFromName("48KHz, Mono, 24bit", &f);
    KVwav_initSmplChunk(block, &f, 60, 0, 1);
    uint32_t period;
    std::memcpy(&period, block + 16, 4);
    // The sample period in nanoseconds follows the 8-byte header and two 4-byte fields, hence
    // offset 16. 1000000000 / 48000 is 20833.33, cut to 20833.
    EXPECT_EQ(period, 20833u);
}

TEST(WavWriter, ExactLayoutInsideTheFolder)
{
    KVtestDataFolder folder;
    const std::string path = folder.recordPath("take.wav");
    KVwaveformat f{3, 2, 44100, 12345, 4, 16, 0}; // tag and bytes/s as a caller might leave them
    const QByteArray data = pattern(100, 1);
    // A success must clear what an earlier call left in the buffer.
    char error[KV_MSG_SIZE] = "stale";
    ASSERT_EQ(KVwav_writeFile(path.c_str(), &f, reinterpret_cast<const uint8_t*>(data.data()),
                              uint32_t(data.size()), nullptr, 0, nullptr, 0, error),
              1);
    EXPECT_STREQ(error, "");
    // Written where the record path says, not as a name with a backslash.
    EXPECT_EQ(QDir(QString::fromStdString(folder.path())).entryList(QDir::Files),
              QStringList{"take.wav"});

    // The writer replaces the tag 3 with 1 but keeps the 12345 bytes per second. The RIFF size
    // leaves out its own 8-byte header: 4 for "WAVE", 24 for "fmt ", 108 for data and 16 for
    // "kvan" make 152.
    const QByteArray expected = "RIFF" + kvLe32(152) + "WAVE" + "fmt " + kvLe32(16) + kvLe16(1) +
                                kvLe16(2) + kvLe32(44100) + kvLe32(12345) + kvLe16(4) + kvLe16(16) +
                                "data" + kvLe32(100) + data + "kvan" + kvLe32(8) + "telvorin";
    EXPECT_EQ(kvReadFile(path), expected);
    EXPECT_EQ(expected.size(), 160);

    // With the smpl block and a second block, both go between data and "kvan".
    uint8_t smpl[KV_SMPL_CHUNK_SIZE];
    KVwav_initSmplChunk(smpl, &f, 60, 10, 20);
    const QByteArray extra = kvRiffChunk("junk", "ab");
    ASSERT_EQ(KVwav_writeFile(path.c_str(), &f, reinterpret_cast<const uint8_t*>(data.data()), 100,
                              smpl, KV_SMPL_CHUNK_SIZE,
                              reinterpret_cast<const uint8_t*>(extra.data()), extra.size(), error),
              1);
    const QByteArray written = kvReadFile(path);
    ASSERT_EQ(written.size(), 160 + 68 + 10);
    EXPECT_EQ(written.mid(4, 4), kvLe32(152 + 68 + 10));
    // Samples start at byte 44, so 100 bytes of them end at 144. The smpl block fills the next 68
    // and the second block starts at 212.
    EXPECT_EQ(written.mid(144, 68), QByteArray(reinterpret_cast<char*>(smpl), 68));
    EXPECT_EQ(written.mid(212, 10), extra);
    EXPECT_EQ(written.right(16), "kvan" + kvLe32(8) + "telvorin");

    // Odd data and an odd block each end on a zero pad byte, counted in the
    // RIFF size and not in their own sizes.
    const QByteArray odd = pattern(101, 2);
    // With false the helper adds no pad byte, so the block has 11 bytes and padding it is left to
    // the writer.
    const QByteArray oddBlock = kvRiffChunk("junk", "abc", false);
    ASSERT_EQ(KVwav_writeFile(path.c_str(), &f, reinterpret_cast<const uint8_t*>(odd.data()), 101, smpl,
                              KV_SMPL_CHUNK_SIZE, reinterpret_cast<const uint8_t*>(oddBlock.data()),
                              oddBlock.size(), error),
              1);
    const QByteArray padded = kvReadFile(path);
    EXPECT_EQ(padded.mid(40, 4), kvLe32(101));
    EXPECT_EQ(padded.mid(44, 101), odd);
    // The samples run from 44 to 144, so the pad byte is at 145 and smpl starts at the even offset
    // 146. The second block covers 214 to 224, its pad byte is at 225, and "kvan" follows at 226.
    // The file has 242 bytes and its RIFF size is 234.
    EXPECT_EQ(padded.mid(145, 1), QByteArray(1, '\0'));
    EXPECT_EQ(padded.mid(146, 68), QByteArray(reinterpret_cast<char*>(smpl), 68));
    EXPECT_EQ(padded.mid(214, 11), oddBlock);
    EXPECT_EQ(padded.mid(225, 1), QByteArray(1, '\0'));
    EXPECT_EQ(padded.mid(226), "kvan" + kvLe32(8) + "telvorin");
    EXPECT_EQ(padded.mid(4, 4), kvLe32(static_cast<uint32_t>(padded.size() - 8)));

    // A negative length or a null block writes nothing for it.
    ASSERT_EQ(KVwav_writeFile(path.c_str(), &f, reinterpret_cast<const uint8_t*>(data.data()), 100,
                              smpl, -5, nullptr, 40, error),
              1);
    EXPECT_EQ(kvReadFile(path).size(), 160);
}

// Every format of the table, with and without "smpl", with an odd number of
// frames so 8-bit mono data is odd too.
TEST(WavWriter, RoundTripEveryFormat)
{
    KVtestDataFolder folder;
    const int frames = 1001;
    for (int i = 0; i < KV_FORMAT_COUNT; ++i) {
        for (bool withSmpl : {false, true}) {
            SCOPED_TRACE(std::string(g_formatNames[i].name) + (withSmpl ? " smpl" : ""));
            KVwaveformat f;
            KVwav_formatFromName(g_formatNames[i].name, &f);
            const QByteArray data = pattern(frames * f.nBlockAlign, i);
            uint8_t smpl[KV_SMPL_CHUNK_SIZE];
            // The start rises with the row and the end falls, so swapped or shifted fields cannot
            // match by chance. Both stay within the 1001 frames.
            KVwav_initSmplChunk(smpl, &f, 36 + i, 17 + i, 900 - i);
            // Both passes of a row use the same path. The file with smpl replaces the one without,
            // which also tests writing over an existing file.
            const std::string path = folder.recordPath("fmt" + std::to_string(i) + ".wav");
            char error[KV_MSG_SIZE];
            ASSERT_EQ(KVwav_writeFile(path.c_str(), &f, reinterpret_cast<const uint8_t*>(data.data()),
                                      uint32_t(data.size()), withSmpl ? smpl : nullptr,
                                      withSmpl ? KV_SMPL_CHUNK_SIZE : 0, nullptr, 0, error),
                      1)
                << error;
            const WavRead r = readBoth(path);
            ASSERT_EQ(r.ok, 1) << r.infoError;
            ASSERT_EQ(r.dataOk, 1) << r.dataError;
            EXPECT_TRUE(KVwav_sameFormat(&r.format, &f));
            EXPECT_EQ(r.frames, frames);
            EXPECT_EQ(r.data, data); // exactly the chunk's bytes, also when odd
            // Without the chunk the reader reports -1 for all three values, because 0 is a valid
            // key and a valid loop start.
            EXPECT_EQ(r.unityNote, withSmpl ? 36 + i : -1);
            EXPECT_EQ(r.loopStart, withSmpl ? 17 + i : -1);
            EXPECT_EQ(r.loopEnd, withSmpl ? 900 - i : -1);
        }
    }
}

// Files of other programs: chunks before and between, padded and unpadded odd
// chunks, extensible headers.
TEST(WavReader, ForeignLayouts)
{
    KVtestDataFolder folder;
    const QByteArray fmt16 = kvRiffChunk("fmt ", kvWavFmtBody(1, 2, 48000, 16));
    const QByteArray data8 = pattern(41, 3);   // odd: 8-bit mono
    const QByteArray data16 = pattern(40, 4);
    const QByteArray list = kvRiffChunk("LIST", "INFOISFT" + kvLe32(5) + "sox!\0"); // odd body
    const QByteArray smpl = kvRiffChunk("smpl", kvWavSmplBody(64, 1, 3, 9));
    // Each case gives a file and what both readers must report for it. The root key and the loop
    // are separate: a smpl chunk without loops, or cut at 48 of its 60 bytes, still gives its key
    // while the loop stays at -1. After an odd chunk the next id may come with or without a pad
    // byte, and the reader has to find it in both places.
    struct Case {
        const char* name;
        QByteArray file;
        uint16_t channels, bits;
        QByteArray data;
        int32_t unity, loopStart, loopEnd;
    } cases[] = {
        {"LIST before fmt and data", kvWavFile(list + fmt16 + list + kvRiffChunk("data", data16)), 2, 16,
         data16, -1, -1, -1},
        {"smpl before data", kvWavFile(fmt16 + smpl + kvRiffChunk("data", data16)), 2, 16, data16, 64, 3, 9},
        {"smpl after padded odd data",
         kvWavFile(kvRiffChunk("fmt ", kvWavFmtBody(1, 1, 22050, 8)) + kvRiffChunk("data", data8, true) +
                   smpl),
         1, 8, data8, 64, 3, 9},
        // As this program wrote odd data before it padded it.
        {"smpl after unpadded odd data",
         kvWavFile(kvRiffChunk("fmt ", kvWavFmtBody(1, 1, 22050, 8)) + kvRiffChunk("data", data8, false) +
                   smpl),
         1, 8, data8, 64, 3, 9},
        {"unpadded odd chunk before fmt",
         kvWavFile(kvRiffChunk("LIST", "abc", false) + fmt16 + kvRiffChunk("data", data16)), 2, 16, data16,
         -1, -1, -1},
        {"extensible 24-bit stereo",
         kvWavFile(kvRiffChunk("fmt ", kvWavExtensibleFmtBody(2, 96000, 24, 1)) +
                   kvRiffChunk("fact", kvLe32(7)) + kvRiffChunk("data", pattern(42, 5))),
         2, 24, pattern(42, 5), -1, -1, -1},
        {"fmt after data", kvWavFile(kvRiffChunk("data", data16) + fmt16), 2, 16, data16, -1, -1, -1},
        {"smpl without loops", kvWavFile(fmt16 + kvRiffChunk("data", data16) +
                                         kvRiffChunk("smpl", kvWavSmplBody(70, 0, 5, 6).left(36))),
         2, 16, data16, 70, -1, -1},
        {"smpl cut inside its loop", kvWavFile(fmt16 + kvRiffChunk("data", data16) +
                                               kvRiffChunk("smpl", kvWavSmplBody(71, 1, 5, 6).left(48))),
         2, 16, data16, 71, -1, -1},
        {"second smpl ignored", kvWavFile(fmt16 + kvRiffChunk("data", data16) + smpl +
                                          kvRiffChunk("smpl", kvWavSmplBody(1, 1, 1, 2))),
         2, 16, data16, 64, 3, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.localPath("foreign.wav");
        ASSERT_TRUE(kvWriteFile(path, c.file));
        const WavRead r = readBoth(path);
        ASSERT_EQ(r.ok, 1) << r.infoError;
        ASSERT_EQ(r.dataOk, 1) << r.dataError;
        EXPECT_EQ(r.format.wFormatTag, 1);
        EXPECT_EQ(r.format.nChannels, c.channels);
        EXPECT_EQ(r.format.wBitsPerSample, c.bits);
        // Bytes divided by bytes per frame: 40 / 4 gives 10 frames for 16-bit stereo, and 42 / 6
        // gives 7 for the extensible 24-bit file.
        EXPECT_EQ(r.frames, c.data.size() / (c.channels * c.bits / 8));
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(r.unityNote, c.unity);
        EXPECT_EQ(r.loopStart, c.loopStart);
        EXPECT_EQ(r.loopEnd, c.loopEnd);
    }
}

TEST(WavReader, UnsupportedFormatsAreRefused)
{
    KVtestDataFolder folder;
    const QByteArray data = pattern(48, 6);
    // The optional last argument of kvWavFmtBody sets the block align. It has to equal channels *
    // bits / 8, so 16-bit stereo passes with 4 and is refused with 1 or 6. An extensible header is
    // judged by its sub-format and not by its outer tag.
    struct Case {
        const char* name;
        QByteArray fmt;
    } cases[] = {
        {"float", kvWavFmtBody(3, 2, 44100, 32)},
        {"extensible float", kvWavExtensibleFmtBody(2, 44100, 32, 3)},
        {"32-bit PCM", kvWavFmtBody(1, 2, 44100, 32)},
        {"extensible 32-bit PCM", kvWavExtensibleFmtBody(2, 44100, 32, 1)},
        {"three channels", kvWavFmtBody(1, 3, 44100, 16)},
        {"no channels", kvWavFmtBody(1, 0, 44100, 16, 2)},
        {"12 bit", kvWavFmtBody(1, 1, 44100, 12, 2)},
        {"block align 1 for 16-bit stereo", kvWavFmtBody(1, 2, 44100, 16, 1)},
        {"block align 0", kvWavFmtBody(1, 1, 44100, 8, 0)},
        {"block align 6 for 16-bit stereo", kvWavFmtBody(1, 2, 44100, 16, 6)},
        {"mu-law", kvWavFmtBody(7, 1, 8000, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.localPath("refused.wav");
        // The data chunk is complete each time, which leaves the format as the one reason to
        // refuse the file.
        ASSERT_TRUE(kvWriteFile(path, kvWavFile(kvRiffChunk("fmt ", c.fmt) + kvRiffChunk("data", data))));
        const WavRead r = readBoth(path);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.dataOk, 0);
        EXPECT_EQ(r.infoError, unsupported(path));
        EXPECT_EQ(r.dataError, unsupported(path));
    }
}

TEST(WavReader, AbsurdRatesAreRefusedEveryRealOneRead)
{
    // A 1 Hz header once made a 2 KB file into 464 MB when converted to 48 kHz.
    // 8 kHz and 384 kHz files are real recordings outside the format table.
    KVtestDataFolder folder;
    const std::string path = folder.localPath("rate.wav");
    const QByteArray data = pattern(2000, 3);
    // 999 and 768001 lie just outside the supported range. The largest value must appear in the
    // message as 4294967295, so the rate has to be printed unsigned.
    for (uint32_t rate : {0u, 1u, 999u, 768001u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(kvWriteFile(path, kvWavFile(kvRiffChunk("fmt ", kvWavFmtBody(1, 1, rate, 8)) + kvRiffChunk("data", data))));
        const WavRead r = readBoth(path);
        const std::string expected = "unsupported sample rate (" + std::to_string(rate) +
                                     " Hz; 1000 to 768000 Hz are supported):\n\"" + path + "\"";
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.dataOk, 0);
        EXPECT_EQ(r.infoError, expected);
        EXPECT_EQ(r.dataError, expected);
    }
    // Both limits, 1000 and 768000, belong to the range. The rate is reported as it stands in the
    // file and not moved to the nearest one in the table.
    for (uint32_t rate : {1000u, 8000u, 11025u, 31250u, 192000u, 384000u, 768000u}) {
        ASSERT_TRUE(kvWriteFile(path, kvWavFile(kvRiffChunk("fmt ", kvWavFmtBody(1, 1, rate, 8)) + kvRiffChunk("data", data))));
        const WavRead r = readBoth(path);
        EXPECT_EQ(r.dataOk, 1) << rate << ": " << r.dataError;
        EXPECT_EQ(r.format.nSamplesPerSec, rate);
    }
}

// Cut and damaged files: each gives the message of what could not be read,
// from both readers, without reading or allocating past the file.
TEST(WavReader, DamagedFilesGiveTheirMessage)
{
    KVtestDataFolder folder;
    const std::string path = folder.localPath("bad.wav");
    const QByteArray fmt = kvRiffChunk("fmt ", kvWavFmtBody(1, 2, 44100, 16));
    // Cuts below count from this layout: RIFF header at 0, "fmt " at 12 with its body at 20,
    // "data" at 36, samples from 44 to the end at 444. So left(23) keeps one of the two channel
    // bytes, and nChannels is the field that cannot be read.
    const QByteArray good = kvWavFile(fmt + kvRiffChunk("data", pattern(400, 7)));
    auto message = [&](const char* what) { return std::string("read error (") + what + "): \"" + path + "\""; };
    // The message names the first field that could not be read. Names ending in 1 belong to the
    // search for "fmt ", those ending in 2 to the search for "data" after it. The same kind of
    // damage therefore gives a different text on either side of the format chunk.
    struct Case {
        const char* name;
        QByteArray file;
        std::string expected;
    } cases[] = {
        {"empty", QByteArray(), message("RIFF")},
        {"3 bytes", good.left(3), message("RIFF")},
        {"not RIFF", "RIFX" + good.mid(4), "wrong format (not a RIFF/WAVE file): \"" + path + "\""},
        {"no RIFF size", good.left(6), message("RIFF chunk size")},
        {"no WAVE", good.left(10), message("WAVE")},
        {"not WAVE", good.left(8) + "AVI " + good.mid(12), "wrong format (not a RIFF/WAVE file): \"" + path + "\""},
        {"no chunk", good.left(12), message("ID1: no format chunk")},
        {"id cut", good.left(14), message("ID1")},
        {"size cut", good.left(18), message("chunksize1")},
        {"fmt empty", good.left(20), message("wFormatTag")},
        {"fmt cut at channels", good.left(23), message("nChannels")},
        {"fmt cut at rate", good.left(27), message("nSamplesPerSec")},
        {"fmt cut at bytes/s", good.left(31), message("nAvgBytesPerSec")},
        {"fmt cut at align", good.left(33), message("nBlockAlign")},
        {"fmt cut at bits", good.left(35), message("wBitsPerSample")},
        {"fmt chunk of 14 bytes",
         kvWavFile(kvRiffChunk("fmt ", kvWavFmtBody(1, 2, 44100, 16).left(14)) +
                   kvRiffChunk("data", pattern(400, 7))),
         message("wBitsPerSample")},
        {"extensible without sub-format",
         kvWavFile(kvRiffChunk("fmt ", kvWavExtensibleFmtBody(2, 44100, 24, 1).left(24)) +
                   kvRiffChunk("data", pattern(60, 7))),
         message("SubFormat")},
        {"no data chunk", kvWavFile(fmt), message("ID2: no sound data chunk")},
        {"text named .wav", "just some text\n", "wrong format (not a RIFF/WAVE file): \"" + path + "\""},
        {"data size cut", kvWavFile(fmt) + "da", message("ID2")},
        {"data size field cut", kvWavFile(fmt) + "data" + kvLe16(4), message("chunksize2")},
        {"data cut short", good.left(good.size() - 1), message("audio data")},
        {"huge data size", kvWavFile(fmt + kvRiffChunkSized("data", 0x7FFFFFF0u, pattern(16, 1))),
         message("audio data")},
        {"data size 0xFFFFFFFF", kvWavFile(fmt + kvRiffChunkSized("data", 0xFFFFFFFFu, pattern(16, 1))),
         message("audio data")},
        // A size that would wrap back onto its own header, before and after fmt.
        {"chunk size -8 before fmt", kvWavFile(kvRiffChunkSized("LIST", 0xFFFFFFF8u, QByteArray()) + fmt),
         message("chunksize1")},
        {"chunk size -8 before data",
         kvWavFile(fmt + kvRiffChunkSized("junk", 0xFFFFFFF8u, QByteArray(16, 'x'))), message("chunksize2")},
        {"chunk past the end before data", kvWavFile(fmt + kvRiffChunkSized("LIST", 1000, pattern(20, 1))),
         message("chunksize2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kvWriteFile(path, c.file));
        const WavRead r = readBoth(path);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.dataOk, 0);
        EXPECT_EQ(r.infoError, c.expected);
        EXPECT_EQ(r.dataError, c.expected);
        // WavRead starts this field at 0, so the -1 comes from the reader, which must set it even
        // when it fails.
        EXPECT_EQ(r.unityNote, -1);
    }

    const std::string missing = folder.localPath("missing.wav");
    const WavRead r = readBoth(missing);
    EXPECT_EQ(r.infoError, "unable to open \"" + missing + "\": " + std::strerror(ENOENT));
    EXPECT_EQ(r.dataError, "unable to open \"" + missing + "\": " + std::strerror(ENOENT));

    // A damaged chunk after the data only ends the search for "smpl".
    ASSERT_TRUE(kvWriteFile(path, good + kvRiffChunkSized("smpl", 0xFFFFFFF0u, kvWavSmplBody(60, 1, 1, 2))));
    const WavRead tail = readBoth(path);
    EXPECT_EQ(tail.ok, 1);
    EXPECT_EQ(tail.dataOk, 1);
    // 400 bytes of 16-bit stereo are 100 frames, unchanged by what follows them.
    EXPECT_EQ(tail.frames, 100);
}

// A failed write leaves the previous file as it was and no temporary file.
TEST(WavWriter, FailedWriteKeepsThePreviousFile)
{
    KVtestDataFolder folder;
    const std::string path = folder.recordPath("keep.wav");
    KVwaveformat f;
    KVwav_formatFromName("44.1KHz, Stereo, 16bit", &f);
    const QByteArray small = pattern(400, 8);
    char error[KV_MSG_SIZE];
    ASSERT_EQ(KVwav_writeFile(path.c_str(), &f, reinterpret_cast<const uint8_t*>(small.data()), 400,
                              nullptr, 0, nullptr, 0, error),
              1);
    // Taken before the failing write, so the comparison further down is with the bytes on disk and
    // not with what the writer was given.
    const QByteArray before = kvReadFile(path);

    // A file-size limit makes the write fail part-way, as a full disk would.
    const QByteArray large = pattern(1 << 20, 9);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limited = old;
    // 64 KiB is well below the 1 MiB to be written but above the small file. Only the soft limit
    // is lowered, because a process without privileges may raise that one again up to the hard
    // limit.
    limited.rlim_cur = 64 * 1024;
    // By default this signal ends the process. When it is ignored, the write call fails with EFBIG
    // and the writer can report it.
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int32_t result = KVwav_writeFile(path.c_str(), &f, reinterpret_cast<const uint8_t*>(large.data()),
                                           uint32_t(large.size()), nullptr, 0, nullptr, 0, error);
    // Limit and handler are restored before the first check, since both hold for the whole process
    // and would affect the test's own output and later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::string(error), "error writing " + path + "\n\n" + std::strerror(EFBIG));
    EXPECT_EQ(kvReadFile(path), before);
    // Hidden files are listed too, so a leftover temporary file whose name begins with a dot would
    // be found.
    EXPECT_EQ(QDir(QString::fromStdString(folder.path())).entryList(QDir::Files | QDir::Hidden),
              QStringList{"keep.wav"});

    // The parent folder does not exist, so the write fails on opening and not part-way. The
    // message must quote the record path as given, backslash included, and not the path it was
    // turned into.
    const std::string nowhere = folder.recordPath("no folder\\take.wav");
    EXPECT_EQ(KVwav_writeFile(nowhere.c_str(), &f, reinterpret_cast<const uint8_t*>(small.data()), 400,
                              nullptr, 0, nullptr, 0, error),
              0);
    EXPECT_EQ(std::string(error), "unable to open " + nowhere + "\n\n" + std::strerror(ENOENT));
}
