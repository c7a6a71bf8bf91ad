// The import's rules without a window: which key gets which file in each
// mode, what is kept, what is refused and what is listed.
#include "key_project_fixture.h"
#include "kv_import.h"
#include "kv_sample_fixtures.h"

#include <QDir>
#include <QFileInfo>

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
