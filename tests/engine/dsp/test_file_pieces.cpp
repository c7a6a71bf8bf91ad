// Work on a large file goes a piece at a time: a cancel of the job gives up
// the file in hand at its next piece, leaving its target as it was and no
// temporary file behind, whichever work it is (a copy, an import's copy with
// silence around, an AIFF converted, a rate conversion, a whole WAV written,
// a take read for display in its read or in the summaries of its peaks).
#include "kv_aiff.h"
#include "kv_dsp.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_sample_fixtures.h"
#include "kv_test_support.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// What the piece hook sees: every piece, and the job it cancels at one.
std::atomic<int> g_pieces{0};
std::atomic<int> g_cancelAt{-1};
std::atomic<int> g_afterCancel{0};
KVthreadJob* g_job = nullptr;

void countPiece()
{
    const int n = ++g_pieces;
    if (g_cancelAt >= 0 && n > g_cancelAt)
        ++g_afterCancel;
    if (n == g_cancelAt)
        g_job->cancel();
}

// 16-bit stereo sound of `frames` frames that is not silence.
QByteArray sound(int frames)
{
    QByteArray data(frames * 4, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 4096);
    return data;
}

QByteArray aiff(const QByteArray& littleEndian16)
{
    QByteArray big = littleEndian16;
    char* bytes = big.data();
    for (int i = 0; i + 1 < big.size(); i += 2)
        std::swap(bytes[i], bytes[i + 1]);
    return kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(2, static_cast<uint32_t>(big.size() / 4), 16,
                                                                    44100)) +
                                  kvAiffChunk("SSND", kvAiffSsndBody(big)));
}

QStringList temporaryFiles(const std::string& folder)
{
    return QDir(QString::fromStdString(folder)).entryList({"*.kvtmp"}, QDir::Files | QDir::Hidden);
}

} // namespace

TEST(FilePieces, ACancelGivesUpTheFileInHandAtItsNextPiece)
{
    // 12 MB of sound: a dozen pieces each way, enough to cancel in the middle.
    const int frames = 3 * 1024 * 1024;
    const QByteArray data = sound(frames);
    const QByteArray oldTarget = kvWavPcm(1, 22050, 8, QByteArray(1000, '\x80'));
    struct Case {
        const char* what;
        std::function<bool(const std::string& source, const std::string& target)> work;
        bool aiffSource;
        bool inPlace; // the work rewrites its source
    };
    const Case cases[] = {
        {"a plain copy",
         [](const std::string& from, const std::string& to) {
             char message[KV_MSG_SIZE];
             return KVutil_copyFile(from.c_str(), to.c_str(), message, sizeof message);
         },
         false, false},
        {"an import's copy with silence around",
         [](const std::string& from, const std::string& to) {
             char message[KV_MSG_SIZE];
             return KVkey_copySampleFile(from.c_str(), to.c_str(), 4096, 256, false, message);
         },
         false, false},
        {"an AIFF converted",
         [](const std::string& from, const std::string& to) {
             char message[KV_MSG_SIZE];
             AiffFileInfo info;
             return KVaiff_readInfo(from.c_str(), &info, message) &&
                    KVaiff_convertToWav(from.c_str(), to.c_str(), 4096, 256, info, message);
         },
         true, false},
        {"a rate conversion in place",
         [](const std::string& path, const std::string&) {
             KVwaveformat target = KVwav_pcmFormat(22050, 2, 16);
             return KVwav_convertFile(path.c_str(), &target) == 1;
         },
         false, true},
        {"a whole WAV written",
         [&data](const std::string&, const std::string& to) {
             const KVwaveformat format = KVwav_pcmFormat(44100, 2, 16);
             char message[KV_MSG_SIZE];
             return KVwav_writeFile(to.c_str(), &format, reinterpret_cast<const uint8_t*>(data.constData()),
                                    static_cast<uint32_t>(data.size()), nullptr, 0, nullptr, 0, message) == 1;
         },
         false, false},
    };
    KVprogress_setPieceHook(countPiece);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KVtestDataFolder folder;
        const std::string source = folder.localPath(c.aiffSource ? "source.aiff" : "source.wav");
        const std::string target = folder.localPath("target.wav");
        const QByteArray sourceBytes = c.aiffSource ? aiff(data) : kvWavPcm(2, 44100, 16, data);
        ASSERT_TRUE(kvWriteFile(source, sourceBytes));
        ASSERT_TRUE(kvWriteFile(target, oldTarget));

        // Whole: how many pieces the work takes.
        int whole = 0;
        {
            KVthreadJob job;
            g_job = &job;
            g_pieces = 0;
            g_cancelAt = -1;
            ASSERT_TRUE(c.work(source, target));
            whole = g_pieces;
            ASSERT_GT(whole, 8);
            ASSERT_TRUE(kvWriteFile(c.inPlace ? source : target, c.inPlace ? sourceBytes : oldTarget));
        }
        // Cancelled half-way: nothing more is read or written.
        KVthreadJob job;
        g_job = &job;
        g_pieces = 0;
        g_afterCancel = 0;
        g_cancelAt = whole / 2;
        EXPECT_FALSE(c.work(source, target));
        g_cancelAt = -1;
        EXPECT_TRUE(job.job().isCancelled());
        EXPECT_EQ(g_afterCancel, 0) << "pieces after the cancel";
        EXPECT_EQ(g_pieces, whole / 2);
        EXPECT_EQ(kvReadFile(c.inPlace ? source : target), c.inPlace ? sourceBytes : oldTarget);
        EXPECT_TRUE(temporaryFiles(folder.path()).isEmpty()) << temporaryFiles(folder.path()).join(' ').toStdString();
    }
    KVprogress_setPieceHook(nullptr);
}

// A file that must be kept whole once begun (a take just recorded) is
// written to its end inside KVpiecesGoOn, whatever its job was asked.
TEST(FilePieces, WorkThatKeepsItsFileGoesOnThroughACancel)
{
    KVtestDataFolder folder;
    const std::string target = folder.localPath("take.wav");
    const QByteArray data = sound(1024 * 1024);
    const KVwaveformat format = KVwav_pcmFormat(44100, 2, 16);
    KVthreadJob job;
    g_job = &job;
    g_pieces = 0;
    g_cancelAt = 1;
    KVprogress_setPieceHook(countPiece);
    char message[KV_MSG_SIZE] = "";
    bool written = false;
    {
        const KVpiecesGoOn whole;
        written = KVwav_writeFile(target.c_str(), &format, reinterpret_cast<const uint8_t*>(data.constData()),
                                  static_cast<uint32_t>(data.size()), nullptr, 0, nullptr, 0, message) == 1;
    }
    KVprogress_setPieceHook(nullptr);
    g_cancelAt = -1;
    EXPECT_TRUE(written) << message;
    EXPECT_TRUE(job.job().isCancelled());
    EXPECT_GT(g_pieces, 2);
    EXPECT_EQ(kvReadFile(target).mid(44, data.size()), data);
    // Outside the scope the next file stops at once.
    EXPECT_FALSE(KVwav_writeFile(target.c_str(), &format, reinterpret_cast<const uint8_t*>(data.constData()),
                                 static_cast<uint32_t>(data.size()), nullptr, 0, nullptr, 0, message));
    EXPECT_EQ(kvReadFile(target).mid(44, data.size()), data);
}

// A take read for display stops at its next piece in either phase: its read,
// or the summaries of its peaks, which a long stereo take builds on two
// threads (each stops at its own next piece). Nothing is kept of it.
TEST(FilePieces, ATakeReadStopsInItsReadAndInItsPeaks)
{
    struct Case {
        const char* what;
        uint16_t channels;
        bool inPeaks;
    };
    const Case cases[] = {
        {"mono, in its read", 1, false},
        {"mono, in its peaks", 1, true},
        {"stereo, in its read", 2, false},
        {"stereo, in its peaks on two threads", 2, true},
    };
    // 12 MB of 16-bit sound either way: a dozen pieces read, and a few more
    // for the summaries (a piece's worth of frames each, per channel).
    const QByteArray data = sound(3 * 1024 * 1024);
    KVprogress_setPieceHook(countPiece);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KVtestDataFolder folder;
        const std::string path = folder.localPath("take.wav");
        ASSERT_TRUE(kvWriteFile(path, kvWavPcm(c.channels, 44100, 16, data)));
        const int readPieces = (data.size() + KV_FILE_PIECE - 1) / KV_FILE_PIECE;
        int whole = 0;
        {
            KVthreadJob job;
            g_job = &job;
            g_pieces = 0;
            g_cancelAt = -1;
            KVtakeRead take;
            ASSERT_FALSE(KVkey_readTake(path.c_str(), &take).failed);
            ASSERT_TRUE(take.display);
            whole = g_pieces;
            ASSERT_GE(whole, readPieces + 4);
        }
        KVthreadJob job;
        g_job = &job;
        g_pieces = 0;
        g_afterCancel = 0;
        g_cancelAt = c.inPeaks ? readPieces + 2 : readPieces / 2;
        KVtakeRead take;
        const KVresult read = KVkey_readTake(path.c_str(), &take);
        g_cancelAt = -1;
        EXPECT_TRUE(read.failed);
        EXPECT_EQ(read.message, KV_CANCELLED_TEXT);
        EXPECT_FALSE(take.display);
        // The other channel's thread meets the cancel at its own next piece.
        EXPECT_LE(g_afterCancel, c.inPeaks && c.channels == 2 ? 1 : 0) << "pieces after the cancel";
        EXPECT_LT(g_pieces, whole);
    }
    KVprogress_setPieceHook(nullptr);
}
