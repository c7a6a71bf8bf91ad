// The import's rules without a window: which key gets which file in each
// mode, what is kept, what is refused and what is listed.
#include "key_project_fixture.h"
#include "kv_import.h"
#include "kv_sample_fixtures.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>
#include <map>
#include <string>
#include <vector>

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
        const QString folder = QString::fromStdString(fixture.data.path()) + "/incoming/";
        QDir().mkpath(folder);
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
    const QString folder = QString::fromStdString(fixture.data.path()) + "/incoming/";
    QDir().mkpath(folder);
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
// last file is fine and shows where an imported loop lands.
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
    const QString format = QStringLiteral(
        "unsupported audio format (%1; should be uncompressed PCM, 8bit/16bit/24bit, mono/stereo)");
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
        {"fine.wav", wavWithLoop(1000, 100, 999), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyProject fixture;
        const QString folder = QString::fromStdString(fixture.data.path()) + "/incoming/";
        QDir().mkpath(folder);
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
