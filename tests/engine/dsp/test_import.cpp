// The import's rules without a window: which key gets which file in each
// mode, what is kept, what is refused and what is listed.
#include "key_project_fixture.h"
#include "kv_import.h"
#include "kv_sample_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A mono WAV of `frames` frames; with a root key, a smpl chunk naming it.
QByteArray wav(int frames, int rootKey = -1)
{
    QByteArray data(frames * 2, '\0');
    for (int i = 0; i < frames; ++i)
        data[2 * i + 1] = static_cast<char>((i % 64) - 32);
    QByteArray chunks = kvRiffChunk("fmt ", kvWavFmtBody(1, 1, 44100, 16)) + kvRiffChunk("data", data);
    if (rootKey >= 0)
        chunks += kvRiffChunk("smpl", kvWavSmplBody(static_cast<uint32_t>(rootKey), 0, 0, 0));
    return kvWavFile(chunks);
}

// The folder the files to import are put in, in the fixture's data folder.
QString incomingFolder(const KeyProject& fixture)
{
    const QString folder = QString::fromStdString(fixture.data.path()) + "/incoming/";
    QDir().mkpath(folder);
    return folder;
}

} // namespace

TEST(Import, WhichKeyGetsWhichFile)
{
    struct File {
        const char* name;
        int rootKey;
    };
    // "Flute c3" names key 60; the smpl chunks name 40 and 41.
    const std::vector<File> files = {{"Flute c3.wav", -1}, {"rooted.wav", 40}, {"Both d3.wav", 41}};
    struct Case {
        const char* what;
        KVimportMode mode;
        bool keepExisting;
        std::map<int, std::string> keys; // key -> the file's base name
        const char* refusal;             // the start of the refusal, or null
        QStringList listed;              // the files listed as not imported
    };
    const Case cases[] = {
        {"sequential from 10", KVimportMode::Sequential, false,
         {{10, "Flute c3"}, {11, "rooted"}, {12, "Both d3"}}, nullptr, {}},
        {"sequential, existing 11 kept", KVimportMode::Sequential, true, {{10, "Flute c3"}, {12, "Both d3"}},
         nullptr, {"rooted.wav: key 11 (h-2) already has a sample, which was kept"}},
        {"root key else name", KVimportMode::FileRootKeyElseName, false,
         {{60, "Flute c3"}, {40, "rooted"}, {41, "Both d3"}}, nullptr, {}},
        {"root key, one without", KVimportMode::FileRootKey, false, {},
         "The WAV-Files were not imported, because Kestrelvane\ncouldn't find any Root Key Information in the File.",
         {}},
        {"name, one without", KVimportMode::FileNameKey, false, {},
         "The WAV-Files were not imported, because Kestrelvane\ncouldn't extract any Root Key Information from the "
         "File's Name.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyProject fixture;
        const QString folder = incomingFolder(fixture);
        QStringList names;
        for (const File& f : files) {
            ASSERT_TRUE(kvWriteFile((folder + f.name).toStdString(), wav(500, f.rootKey)));
            names << f.name;
        }
        // An existing key sample on 11, to be kept or replaced.
        fixture.key(11)->hasSample = 1;
        KVutil_copyText(fixture.key(11)->name, "existing");
        KVimportOptions options;
        options.mode = c.mode;
        options.keepExisting = c.keepExisting;
        options.nameKeys = true;
        options.firstKey = 10;
        KVimportOutcome outcome;
        const KVjobOutcome result =
            KVimport_run(fixture.get(), KVimport_batchesOf(QStringList{folder + names[0], folder + names[1],
                                                                       folder + names[2]}),
                         options, &outcome);
        if (c.refusal) {
            EXPECT_EQ(result, KVjobOutcome::Failed);
            EXPECT_TRUE(outcome.refusal.startsWith(c.refusal)) << outcome.refusal.toStdString();
            for (int k = 0; k < KV_KEYS; ++k)
                EXPECT_EQ(fixture.key(k)->hasSample, k == 11 ? 1 : 0) << k;
            continue;
        }
        EXPECT_EQ(result, KVjobOutcome::Done);
        QStringList listed;
        for (const QString& name : c.listed)
            listed << folder + name;
        EXPECT_EQ(outcome.problems, listed) << outcome.problems.join('\n').toStdString();
        std::map<int, std::string> got;
        for (int k = 0; k < KV_KEYS; ++k) {
            if (fixture.key(k)->hasSample && std::string(fixture.key(k)->name) != "existing") {
                got[k] = fixture.key(k)->name;
                // Padded by 4096 frames before and 256 after; the note between.
                EXPECT_EQ(fixture.key(k)->Note_In, 4096) << k;
                EXPECT_EQ(fixture.key(k)->Note_Out, 4096 + 500) << k;
                // The record's path, in the file system's form.
                const QString file =
                    QString::fromStdString(KVkey_samplePath(k, fixture.get(), fixture.multisample()->name));
                EXPECT_TRUE(QFileInfo::exists(QString(file).replace('\\', '/'))) << k;
            }
        }
        EXPECT_EQ(got, c.keys);
        // Key 11's sample stays unless a file went there.
        EXPECT_EQ(std::string(fixture.key(11)->name) == "existing", c.keys.count(11) == 0);
    }
}

// Every file that is not imported is listed by its path with what kept it
// out: a reader's refusal saying what is wrong, a key already taken under
// "Keep existing", no key left; the others are imported.
TEST(Import, EveryFileLeftOutIsListedWithItsReason)
{
    KeyProject fixture;
    const QString folder = incomingFolder(fixture);
    QByteArray aiffSamples(2 * 300, '\0');
    const QByteArray aiff800k = kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(1, 300, 16, 800000)) +
                                                       kvAiffChunk("SSND", kvAiffSsndBody(aiffSamples)));
    const QByteArray aiffNoSound = kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(1, 300, 16, 44100)));
    struct File {
        const char* name;
        QByteArray bytes;
        const char* reason; // null: imported
    };
    const std::vector<File> files = {
        {"high.aiff", aiff800k, "Sample rate not supported (800000 Hz; 1000 to 768000 Hz are supported)."},
        {"mute.aif", aiffNoSound,
         "At least one required Chunk was not read in successfully (no Sound Data Chunk)."},
        {"a text.wav", "These are my notes, not a sound.\n", "wrong format (not a RIFF/WAVE file)"},
        {"slow.wav", kvWavFile(kvRiffChunk("fmt ", kvWavFmtBody(1, 1, 999, 16)) + kvRiffChunk("data", "abcd")),
         "unsupported sample rate (999 Hz; 1000 to 768000 Hz are supported)"},
        {"no data.wav", kvWavFile(kvRiffChunk("fmt ", kvWavFmtBody(1, 1, 44100, 16))),
         "read error (ID2: no sound data chunk)"},
        {"cut.wav", wav(500).left(200), "read error (audio data)"},
        {"take 0.wav", wav(300), nullptr}, // onto 125
        {"take 1.wav", wav(300), "key 126 (f#8) already has a sample, which was kept"}, // Keep existing
        {"take 2.wav", wav(300), nullptr}, // onto 127
        {"take 3.wav", wav(300), "no key left above key 127"},
    };
    QStringList paths;
    for (const File& f : files) {
        ASSERT_TRUE(kvWriteFile((folder + f.name).toStdString(), f.bytes));
        paths << folder + f.name;
    }
    fixture.key(126)->hasSample = 1;
    KVutil_copyText(fixture.key(126)->name, "existing");
    KVimportOptions options;
    options.firstKey = 125;
    options.keepExisting = true;
    KVimportOutcome outcome;
    EXPECT_EQ(KVimport_run(fixture.get(), KVimport_batchesOf(paths), options, &outcome), KVjobOutcome::Done);
    QStringList expected;
    for (const File& f : files)
        if (f.reason)
            expected << folder + f.name + ": " + f.reason;
    EXPECT_EQ(outcome.problems.join('\n').toStdString(), expected.join('\n').toStdString());
    EXPECT_TRUE(fixture.key(125)->hasSample);
    EXPECT_STREQ(fixture.key(126)->name, "existing");
    EXPECT_TRUE(fixture.key(127)->hasSample);
    EXPECT_EQ(outcome.lastKey, 127);
    EXPECT_TRUE(outcome.anyItem);
}

// Files whose lengths, positions or counts do not fit their data, and AIFF
// formats the conversion cannot write: each is listed with what is wrong and
// the key's existing take stays as it was, record and file. Root-key mode, so
// an unusable AIFF without a root key is refused for its format first. The
// last files are fine, also where the whole file's size claims more than the
// file holds, and show where an imported loop lands.
TEST(Import, FilesWhoseClaimsDoNotFitTheirDataAreListedAndTheKeysTakeStays)
{
    const QByteArray sound(2 * 1000, '\x11');
    const auto wavWithLoop = [](int frames, uint32_t loopStart, uint32_t loopEnd) {
        QByteArray data(frames * 2, '\x22');
        return kvWavFile(kvRiffChunk("fmt ", kvWavFmtBody(1, 1, 44100, 16)) + kvRiffChunk("data", data) +
                         kvRiffChunk("smpl", kvWavSmplBody(60, 1, loopStart, loopEnd)));
    };
    const QByteArray rootKey = kvAiffChunk("INST", kvAiffInstBody(60, 0, 0, 0, 0, 0, 0));
    const auto aiff = [&](int16_t channels, uint32_t frames, int16_t bits, const QByteArray& samples,
                          const QByteArray& more) {
        return kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(channels, frames, bits, 44100)) + more +
                                      kvAiffChunk("SSND", kvAiffSsndBody(samples)));
    };
    // A sustain loop between markers 1 and 2, at these positions.
    const auto loopMarkers = [](uint32_t begin, uint32_t end) {
        return kvAiffChunk("MARK", kvAiffMarkBody({{1, begin, "begin"}, {2, end, "end"}})) +
               kvAiffChunk("INST", kvAiffInstBody(60, 1, 1, 2, 0, 0, 0));
    };
    const QString format = QStringLiteral(
        "unsupported audio format (%1; should be uncompressed PCM, 8bit/16bit/24bit, mono/stereo)");
    // The whole file's size field (after "RIFF" or "FORM") claiming more than
    // the file holds, as writers that never come back to it leave it. Only
    // the chunks' own sizes must fit.
    const auto formClaims = [](QByteArray file, const QByteArray& size) { return file.replace(4, 4, size); };
    const QByteArray fineAiff = aiff(1, 1000, 16, sound, loopMarkers(100, 1000));
    struct Case {
        const char* name;
        QByteArray bytes;
        QString reason; // empty: imported
    };
    const Case cases[] = {
        {"loop end 7fffffff.wav", wavWithLoop(1000, 100, 0x7FFFFFFFu),
         "its loop (frames 100 to 2147483647) reaches past its 1000 frames of sound"},
        {"loop past the data.wav", wavWithLoop(1000, 100, 1000),
         "its loop (frames 100 to 1000) reaches past its 1000 frames of sound"},
        {"loop end at 2^31.wav", wavWithLoop(1000, 100, 0x80000000u),
         "its loop (frames 100 to 2147483648) reaches past its 1000 frames of sound"},
        {"loop at 2^31.wav", wavWithLoop(1000, 0x80000000u, 0x80000000u),
         "its loop (frames 2147483648 to 2147483648) reaches past its 1000 frames of sound"},
        {"loop start at 2^31.wav", wavWithLoop(1000, 0x80000000u, 999),
         "its loop (frames 2147483648 to 999) ends before it starts"},
        {"reversed loop.wav", wavWithLoop(1000, 500, 100), "its loop (frames 500 to 100) ends before it starts"},
        {"reversed loop.aiff", aiff(1, 1000, 16, sound, loopMarkers(500, 100)),
         "its loop (frames 500 to 99) ends before it starts"},
        {"loop at 2^31.aiff", aiff(1, 1000, 16, sound, loopMarkers(0x80000000u, 0x80000010u)),
         "its loop (frames 2147483648 to 2147483663) reaches past its 1000 frames of sound"},
        {"claims fewer.aiff", aiff(1, 500, 16, sound, rootKey),
         "its header claims 500 frames, but its sound data holds 1000"},
        {"no frames.wav", wavWithLoop(0, 0, 0), "it holds no sound (0 frames)"},
        {"claims 2^31-1.aiff", aiff(1, 0x7FFFFFFFu, 16, sound, rootKey),
         "its header claims 2147483647 frames, but its sound data holds only 1000"},
        {"claims more.aiff", aiff(1, 1500, 16, sound, rootKey),
         "its header claims 1500 frames, but its sound data holds only 1000"},
        {"no frames.aiff", aiff(1, 0, 16, QByteArray(), rootKey), "it holds no sound (0 frames)"},
        {"0 channels.aiff", aiff(0, 1000, 16, sound, QByteArray()), format.arg("0 channels, 16 bit")},
        {"64 channels.aiff", aiff(64, 1000, 16, sound, QByteArray()), format.arg("64 channels, 16 bit")},
        {"0 bits.aiff", aiff(1, 1000, 0, sound, QByteArray()), format.arg("1 channels, 0 bit")},
        {"64 bits.aiff", aiff(1, 1000, 64, QByteArray(8 * 1000, '\0'), QByteArray()),
         format.arg("1 channels, 64 bit")},
        {"SSND past the end, FORM 0xFFFFFFFF.aiff",
         formClaims(kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(1, 1000, 16, 44100)) +
                                           kvAiffChunkSized("SSND", 2 * 1000 + 8 + 100, kvAiffSsndBody(sound))),
                    kvBe32(0xFFFFFFFFu)),
         "Error reading Sound Data Chunk."},
        {"fine.wav", wavWithLoop(1000, 100, 999), QString()},
        {"RIFF 0xFFFFFFFF.wav", formClaims(wavWithLoop(1000, 100, 999), kvLe32(0xFFFFFFFFu)), QString()},
        {"fine.aiff", fineAiff, QString()},
        {"FORM 0xFFFFFFFF.aiff", formClaims(fineAiff, kvBe32(0xFFFFFFFFu)), QString()},
        {"FORM 1000 bytes past the end.aiff", formClaims(fineAiff, kvBe32(fineAiff.size() - 8 + 1000)), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyProject fixture;
        const QString folder = incomingFolder(fixture);
        ASSERT_TRUE(kvWriteFile((folder + c.name).toStdString(), c.bytes));
        // Key 60's take before the import.
        const QByteArray take = wav(700);
        ASSERT_TRUE(kvWriteFile(fixture.localPath(60), take));
        KVmsl_key* key = fixture.key(60);
        key->hasSample = 1;
        key->Note_In = 5;
        key->Note_Out = 600;
        KVutil_copyText(key->name, "existing");
        const KVmsl_key before = *key;

        KVimportOptions options;
        options.mode = KVimportMode::FileRootKey;
        options.useFileLoop = true;
        KVimportOutcome outcome;
        EXPECT_EQ(KVimport_run(fixture.get(), KVimport_batchesOf({folder + c.name}), options, &outcome),
                  KVjobOutcome::Done)
            << outcome.refusal.toStdString();
        if (c.reason.isEmpty()) {
            EXPECT_EQ(outcome.problems, QStringList());
            EXPECT_EQ(key->loopMode, 1);
            EXPECT_EQ(key->Loop_In, 4096 + 100);
            EXPECT_EQ(key->Loop_Out, 4096 + 999 + 1);
            EXPECT_EQ(key->Note_Out, 4096 + 1000);
            continue;
        }
        EXPECT_EQ(outcome.problems.join('\n').toStdString(), (folder + c.name + ": " + c.reason).toStdString());
        EXPECT_FALSE(outcome.anyItem);
        EXPECT_EQ(std::memcmp(key, &before, sizeof before), 0) << "the key's record changed";
        EXPECT_EQ(kvReadFile(fixture.localPath(60)), take) << "the key's file changed";
    }
}

namespace {

// Bytes this process has read through the system so far.
int64_t bytesRead()
{
    const QByteArray io = kvReadFile("/proc/self/io");
    const int at = io.indexOf("rchar: ");
    return at < 0 ? -1 : io.mid(at + 7, io.indexOf('\n', at) - at - 7).toLongLong();
}

} // namespace

// Files too long for the program (their data sparse: holes of 2 and 3 GB)
// are listed as too long, whatever their format, from their headers alone:
// the bytes the import read stay far below their data. Key 60's take stays.
TEST(Import, FilesTooLongAreRefusedFromTheirHeadersWithoutReadingTheirData)
{
    // 8-bit mono: the frames before and after and a 2 GB key file leave
    // 2^31 - 1 - 4096 - 256 frames; 16-bit stereo a quarter of 2 GB less them.
    const int64_t longest8 = 2147483647 - 4096 - 256;
    const int64_t longest16 = 2147483647 / 4 - 4096 - 256;
    const auto wavHeader = [](uint16_t channels, uint16_t bits, uint32_t dataBytes) {
        return kvWavFile(kvRiffChunk("fmt ", kvWavFmtBody(1, channels, 44100, bits)) +
                         kvRiffChunk("smpl", kvWavSmplBody(60, 0, 0, 0)) +
                         kvRiffChunkSized("data", dataBytes, QByteArray()));
    };
    const auto aiffHeader = [](uint32_t frames, uint32_t dataBytes) {
        return kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(1, frames, 8, 44100)) +
                                      kvAiffChunk("INST", kvAiffInstBody(60, 0, 0, 0, 0, 0, 0)) +
                                      kvAiffChunkSized("SSND", dataBytes + 8, kvBe32(0) + kvBe32(0)));
    };
    // The sound data comes last in each file, a hole after the header.
    struct Case {
        const char* name;
        QByteArray header;
        int64_t dataBytes;
        QString reason;
    };
    const auto tooLong = [](int64_t frames, int64_t longest) {
        return QStringLiteral("it is too long to import (%1 frames; at most %2)").arg(frames).arg(longest);
    };
    const Case cases[] = {
        {"2 GB + 1 frame.wav", wavHeader(1, 8, longest8 + 1), longest8 + 1, tooLong(longest8 + 1, longest8)},
        {"2 GB + 1 frame.aiff", aiffHeader(longest8 + 1, longest8 + 1), longest8 + 1, tooLong(longest8 + 1, longest8)},
        {"3 GB.wav", wavHeader(1, 8, 3000000000u), 3000000000, tooLong(3000000000, longest8)},
        {"3 GB.aiff", aiffHeader(3000000000u, 3000000000u), 3000000000, tooLong(3000000000, longest8)},
        {"16-bit stereo, 1 frame over.wav", wavHeader(2, 16, (longest16 + 1) * 4), (longest16 + 1) * 4,
         tooLong(longest16 + 1, longest16)},
        // The last frame that fits is not refused for its length (its loop
        // is what is wrong with it, so nothing is read or written).
        {"2 GB.wav", kvWavFile(kvRiffChunk("fmt ", kvWavFmtBody(1, 1, 44100, 8)) +
                               kvRiffChunk("smpl", kvWavSmplBody(60, 1, 10, 5)) +
                               kvRiffChunkSized("data", longest8, QByteArray())),
         longest8, QStringLiteral("its loop (frames 10 to 5) ends before it starts")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyProject fixture;
        const QString folder = incomingFolder(fixture);
        const std::string path = (folder + c.name).toStdString();
        ASSERT_TRUE(kvWriteFile(path, c.header));
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.header.size() + c.dataBytes)), 0);
        const QByteArray take = wav(700);
        ASSERT_TRUE(kvWriteFile(fixture.localPath(60), take));
        fixture.key(60)->hasSample = 1;
        const KVmsl_key before = *fixture.key(60);

        KVimportOptions options;
        options.mode = KVimportMode::FileRootKey;
        options.useFileLoop = true;
        KVimportOutcome outcome;
        const int64_t readBefore = bytesRead();
        EXPECT_EQ(KVimport_run(fixture.get(), KVimport_batchesOf({folder + c.name}), options, &outcome),
                  KVjobOutcome::Done);
        const int64_t read = bytesRead() - readBefore;
        EXPECT_EQ(outcome.problems.join('\n').toStdString(), (folder + c.name + ": " + c.reason).toStdString());
        EXPECT_LT(read, 1 << 20) << "bytes read";
        EXPECT_EQ(std::memcmp(fixture.key(60), &before, sizeof before), 0) << "the key's record changed";
        EXPECT_EQ(kvReadFile(fixture.localPath(60)), take) << "the key's file changed";
        QFile::remove(folder + c.name);
    }
}

// A named pipe in a file's place is listed at once with what it is: the
// import neither waits for a writer nor stops the other files.
TEST(Import, ANamedPipeIsListedWithoutWaitingForIt)
{
    for (const char* name : {"p c3.wav", "p c3.aiff"}) {
        SCOPED_TRACE(name);
        KeyProject fixture;
        const QString folder = incomingFolder(fixture);
        ASSERT_TRUE(kvWriteFile((folder + "fine d3.wav").toStdString(), wav(300)));
        KVimportOptions options;
        options.mode = KVimportMode::FileNameKey;
        KVimportOutcome outcome;
        EXPECT_TRUE(kvReturnsWithoutWaitingOnAPipe((folder + name).toStdString(), [&] {
            EXPECT_EQ(KVimport_run(fixture.get(), KVimport_batchesOf({folder + name, folder + "fine d3.wav"}), options,
                                   &outcome),
                      KVjobOutcome::Done);
        }));
        EXPECT_EQ(outcome.problems.join('\n').toStdString(),
                  (folder + name + ": unable to open: it is a named pipe, not a file").toStdString());
        EXPECT_TRUE(fixture.key(62)->hasSample);
        EXPECT_FALSE(fixture.key(60)->hasSample);
    }
}

namespace {

// A mono 16-bit AIFF of `frames` frames naming key 60 as its root.
QByteArray aiff(int frames, const QByteArray& before = QByteArray())
{
    QByteArray samples(frames * 2, '\0');
    for (int i = 0; i < frames; ++i)
        samples[2 * i] = static_cast<char>((i % 64) - 32);
    return kvAiffFile("AIFF", kvAiffChunk("COMM", kvAiffCommBody(1, static_cast<uint32_t>(frames), 16, 44100)) +
                                  kvAiffChunk("INST", kvAiffInstBody(60, 0, 0, 0, 0, 0, 0)) + before +
                                  kvAiffChunk("SSND", kvAiffSsndBody(samples)));
}

std::string g_replacedAtCopy;
std::string g_pipeBeside;

} // namespace

// Every file the import refuses is listed with its cause, the system's words
// included, for a WAV as for an AIFF: also when a named pipe takes its place
// between the check and the copy (listed at once, not waited on).
TEST(Import, EveryRefusedFileNamesItsCause)
{
    const std::string noSuchFile = std::strerror(ENOENT);
    const std::string denied = std::strerror(EACCES);
    const std::string linkLoop = std::strerror(ELOOP);
    enum class Make { nothing, unreadable, folder, linkToItself, pipeAtCopy };
    struct Case {
        const char* name;
        Make make;
        std::string reason;
    };
    const Case cases[] = {
        {"missing c3.wav", Make::nothing, "unable to open: " + noSuchFile},
        {"missing c3.aiff", Make::nothing, "unable to open: " + noSuchFile},
        {"unreadable c3.wav", Make::unreadable, "unable to open: " + denied},
        {"unreadable c3.aiff", Make::unreadable, "unable to open: " + denied},
        {"folder c3.wav", Make::folder, "unable to open: it is a folder, not a file"},
        {"folder c3.aif", Make::folder, "unable to open: it is a folder, not a file"},
        {"loop c3.wav", Make::linkToItself, "unable to open: " + linkLoop},
        {"loop c3.aiff", Make::linkToItself, "unable to open: " + linkLoop},
        {"piped c3.wav", Make::pipeAtCopy, "unable to open: it is a named pipe, not a file"},
        {"piped c3.aiff", Make::pipeAtCopy, "Could not open: it is a named pipe, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyProject fixture;
        const QString folder = incomingFolder(fixture);
        const std::string path = (folder + c.name).toStdString();
        const bool isAiff = !QString(c.name).endsWith(".wav");
        switch (c.make) {
        case Make::nothing: break;
        case Make::unreadable:
        case Make::pipeAtCopy:
            ASSERT_TRUE(kvWriteFile(path, isAiff ? aiff(300) : wav(300)));
            if (c.make == Make::unreadable) {
                ASSERT_EQ(::chmod(path.c_str(), 0), 0);
            }
            break;
        case Make::folder: ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path))); break;
        case Make::linkToItself: ASSERT_EQ(::symlink(c.name, path.c_str()), 0); break;
        }
        g_replacedAtCopy = path;
        g_pipeBeside = fixture.data.localPath("pipe");
        const QString copying = QStringLiteral("Copying \"%1\"").arg(folder + c.name);
        KVthreadJob job([&](float, unsigned, const std::string& text) {
            if (c.make == Make::pipeAtCopy && QString::fromStdString(text) == copying &&
                ::unlink(g_replacedAtCopy.c_str()) == 0)
                ::link(g_pipeBeside.c_str(), g_replacedAtCopy.c_str());
        });
        KVimportOptions options;
        options.mode = KVimportMode::FileNameKey;
        KVimportOutcome outcome;
        const auto import = [&] {
            EXPECT_EQ(KVimport_run(fixture.get(), KVimport_batchesOf({folder + c.name}), options, &outcome),
                      KVjobOutcome::Done);
        };
        if (c.make == Make::unreadable)
            ASSERT_TRUE(kvAsOrdinaryUser(import));
        else
            EXPECT_TRUE(kvReturnsWithoutWaitingOnAPipe(g_pipeBeside, import));
        EXPECT_EQ(outcome.problems.join('\n').toStdString(), (folder + c.name).toStdString() + ": " + c.reason);
        EXPECT_FALSE(fixture.key(60)->hasSample);
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(fixture.localPath(60))));
    }
}

// A file whose sound data follows a chunk over 2 GB (a sparse hole here) is
// imported, an AIFF as a WAV, with the same sound.
TEST(Import, SoundDataAfterAChunkOver2GBIsImported)
{
    KeyProject fixture;
    const QString folder = incomingFolder(fixture);
    const uint32_t large = 0x80000010u;
    // The part before the large chunk's body, then the body as a hole, then
    // the sound data's chunk.
    const QByteArray wavFile = wav(300);
    const QByteArray aiffFile = aiff(300);
    const int wavHead = 12 + 8 + 16; // RIFF, "fmt "
    const int aiffHead = aiffFile.indexOf("SSND");
    struct Case {
        const char* name;
        QByteArray head;
        QByteArray tail;
        int key;
    };
    const Case cases[] = {
        {"big c3.wav", wavFile.left(wavHead) + kvRiffChunkSized("JUNK", large, QByteArray()), wavFile.mid(wavHead),
         60},
        {"big d3.aiff", aiffFile.left(aiffHead) + kvAiffChunkSized("APPL", large, QByteArray()),
         aiffFile.mid(aiffHead), 62},
    };
    QStringList paths;
    for (const Case& c : cases) {
        const std::string path = (folder + c.name).toStdString();
        ASSERT_TRUE(kvWriteFile(path, c.head));
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.head.size()) + large), 0);
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write(c.tail), c.tail.size());
        file.close();
        paths << folder + c.name;
    }
    KVimportOptions options;
    options.mode = KVimportMode::FileNameKey;
    KVimportOutcome outcome;
    EXPECT_EQ(KVimport_run(fixture.get(), KVimport_batchesOf(paths), options, &outcome), KVjobOutcome::Done);
    EXPECT_EQ(outcome.problems.join('\n').toStdString(), "");
    std::vector<QByteArray> sounds;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(fixture.key(c.key)->hasSample);
        EXPECT_EQ(fixture.key(c.key)->Note_Out, 4096 + 300);
        KVwaveformat format{};
        uint8_t* data = nullptr;
        int32_t bytes = 0;
        char error[KV_MSG_SIZE] = {};
        ASSERT_TRUE(KVwav_readData(fixture.localPath(c.key).c_str(), &format, &data, &bytes, error)) << error;
        sounds.emplace_back(reinterpret_cast<const char*>(data), bytes);
        std::free(data);
    }
    EXPECT_EQ(sounds[0].size(), (4096 + 300 + 256) * 2);
    EXPECT_EQ(sounds[0], sounds[1]);
}
