// WAV and AIFF sets of a two-layer project, read back by sox and libsndfile.
#include "kv_export.h"

#include "export_fixture.h"
#include "kv_aiff.h"
#include "kv_export_estimate.h"
#include "kv_sample_fixtures.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <map>
#include <memory>
#include <QDir>
#include <QRegularExpression>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

const int kFrames = 4410;

// Two layers, keys 48, 60 (forward loop) and 72 (forward-backward loop),
// stereo 16-bit 44.1 kHz takes.
struct TwoLayers : ExportProject {
    TwoLayers()
    {
        for (int m = 0; m < 2; ++m) {
            for (int k : {48, 60, 72})
                addTake(k, m, kvSineTake(16, 2, 44100, kFrames, m == 0 ? 0.25 : 0.5));
            setLoop(60, m, 1000, 3001, 200);
            setLoop(72, m, 1000, 3001, 200, KV_LOOP_FORWARD_BACKWARD);
        }
        KVutil_copyText(key(72, 1)->name, "Bell");
        prepare();
    }
};

int toolNumber(const char* option, const std::string& path)
{
    QByteArray out;
    if (!kvRunTool("soxi", {option, QString::fromStdString(path)}, &out))
        return -1;
    return out.trimmed().toInt();
}

QString sndfileInfo(const std::string& path)
{
    QByteArray out;
    kvRunTool("sndfile-info", {QString::fromStdString(path)}, &out);
    return QString::fromLatin1(out);
}

// Every number that follows `label` in sndfile-info's log.
std::vector<int> logNumbers(const QString& log, const QString& label)
{
    std::vector<int> numbers;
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

struct Target {
    ExportSettings word;
    uint32_t rate;
    int channels;
    int bits;
};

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
    names.replace(5, QString("Piano-01-Hard-072-Bell-c4.%1").arg(extension));
    names.sort();
    return names;
}

// One exported file and what it should hold.
struct SetFile {
    std::string path;
    int key;
    Target target;
    int frames;      // of a take rendered without a backward pass
    double halfWave; // how far the converter may move a loop point
};

// Exports the fixture with `write` into a folder per target format, checks
// what every set shares (names, rate, channels, depth, restored records) and
// hands each file to `check`.
template <typename Write, typename Check>
void exportEveryTarget(const char* extension, Write write, Check check)
{
    TwoLayers fixture;
    const std::vector<uint8_t> before = fixture.bytes();
    for (const Target& target : kTargets) {
        SCOPED_TRACE(testing::Message() << std::hex << target.word);
        ExportFolder out(fixture.data, (extension + std::to_string(target.rate) + "-" + std::to_string(target.bits)).c_str());
        char message[KV_MSG_SIZE];
        ASSERT_EQ(write(fixture.get(), out.record.c_str(), target.word, message), KVexportResult::Done) << message;
        EXPECT_STREQ(message, "");
        EXPECT_EQ(out.files(), expectedNames(extension));
        EXPECT_EQ(fixture.bytes(), before);
        for (const QString& name : out.files()) {
            SCOPED_TRACE(name.toStdString());
            const SetFile file = {out.file(name), name.contains("048") ? 48 : (name.contains("060") ? 60 : 72), target,
                                  static_cast<int>(std::lround(kFrames * double(target.rate) / 44100.0)),
                                  target.rate / 882.0 + 1};
            EXPECT_EQ(toolNumber("-r", file.path), static_cast<int>(target.rate));
            EXPECT_EQ(toolNumber("-c", file.path), target.channels);
            EXPECT_EQ(toolNumber("-b", file.path), target.bits);
            if (file.key != 72) {
                EXPECT_NEAR(toolNumber("-s", file.path), file.frames, 1);
            } else {
                // Forward, the loop backward, then the tail.
                EXPECT_GT(toolNumber("-s", file.path), file.frames);
            }
            check(file);
        }
    }
}

// Where the fixture's loop of frames 1000..3000 lands after conversion (the
// converter keeps a loop point on a zero crossing of the sine).
void expectLoop(const SetFile& file, int start, int end)
{
    EXPECT_NEAR(start, 1000.0 * file.target.rate / 44100, file.halfWave);
    if (file.key == 60) {
        EXPECT_NEAR(end, 3000.0 * file.target.rate / 44100, file.halfWave);
    } else {
        EXPECT_GT(end, 4000.0 * file.target.rate / 44100 - 200); // the backward pass's end
    }
}

} // namespace

TEST(ExportSets, WavSetInEveryTargetFormat)
{
    auto write = [](KVprj* project, const char* folder, ExportSettings word, char* message) {
        return KVexport_WavFilesOfProject(folder, KV_EXPORT_LONG_TEMPLATE, project, word, false, message);
    };
    exportEveryTarget("wav", write, [](const SetFile& file) {
        const QString log = sndfileInfo(file.path);
        EXPECT_EQ(logNumber(log, "Midi Note"), file.key) << log.toStdString();
        EXPECT_EQ(logNumber(log, "Loop Count"), file.key == 48 ? 0 : 1);
        if (file.key != 48)
            expectLoop(file, logNumber(log, "Start"), logNumber(log, "End"));
    });
}

TEST(ExportSets, AiffSetInEveryTargetFormat)
{
    auto write = [](KVprj* project, const char* folder, ExportSettings word, char* message) {
        return KVexport_AiffFilesOfProject(project, folder, KV_EXPORT_LONG_TEMPLATE, word, false, message);
    };
    exportEveryTarget("aiff", write, [](const SetFile& file) {
        // libsndfile reads base note, markers and sustain loop ...
        const QString log = sndfileInfo(file.path);
        EXPECT_EQ(logNumber(log, "Base Note"), file.key) << log.toStdString();
        const std::vector<int> markers = logNumbers(log, "Position");
        if (file.key == 48) {
            EXPECT_TRUE(markers.empty());
            EXPECT_TRUE(log.contains("mode  : 800 => none"));
        } else {
            ASSERT_EQ(markers.size(), 2u) << log.toStdString();
            expectLoop(file, markers[0], markers[1]);
            EXPECT_TRUE(log.contains("mode  : 801 => forward"));
        }
        // ... and so does our own reader.
        AiffFileInfo info;
        char error[KV_MSG_SIZE];
        ASSERT_TRUE(KVaiff_readInfo(file.path.c_str(), &info, error)) << error;
        EXPECT_EQ(info.baseNote, file.key);
        EXPECT_EQ(info.loopEnd, markers.empty() ? 0 : markers[1] - 1); // the marker after the last frame
    });
}

// A mono 16-bit take of 1000 frames without loop: the layout byte by byte.
TEST(ExportSets, AiffFileLayout)
{
    KVtestDataFolder data;
    const KVwaveformat mono16 = PcmBuffer(16, 1, 44100).format;
    std::vector<uint8_t> samples;
    for (int i = 0; i < 1000; ++i) {
        samples.push_back(static_cast<uint8_t>(i));
        samples.push_back(static_cast<uint8_t>(0x80 | (i & 0x7F)));
    }
    AiffInstrumentInfo info(60, 55, 66, "Noname");
    char message[KV_MSG_SIZE];
    const std::string path = data.recordPath("plain.aiff");
    ASSERT_TRUE(KVaiff_writeFile(path.c_str(), &mono16, samples.data(), 2000, 0, 0, &info, message)) << message;
    const QByteArray file = kvReadFile(data.localPath("plain.aiff"));
    const QByteArray expected = kvAiffFile(
        "AIFF", kvAiffChunk("COMM", kvAiffCommBody(1, 1000, 16, 44100)) + kvAiffChunk("INST", kvAiffInstBody(60, 0, 0, 0, 0, 0, 0)) +
                    kvAiffChunk("NAME", "Noname") + kvAiffChunk("SSND", kvAiffSsndBody(QByteArray())));
    // FORM 4 + COMM 26 + INST 28 + NAME (8 + 6) + SSND 16 + 2000 samples.
    ASSERT_EQ(file.size(), 8 + 4 + 26 + 28 + 14 + 16 + 2000);
    EXPECT_EQ(file.mid(0, 4), "FORM");
    EXPECT_EQ(file.mid(4, 4), kvBe32(4 + 26 + 28 + 14 + 16 + 2000));
    EXPECT_EQ(file.mid(8, 4 + 26), expected.mid(8, 4 + 26));
    // INST: base, detune, low and high note, velocities 1..127, gain, no loops.
    EXPECT_EQ(file.mid(38, 28), QByteArray("INST", 4) + kvBe32(20) + QByteArray::fromHex("3c00374201 7f") +
                                    QByteArray(14, '\0'));
    EXPECT_EQ(file.mid(66, 14), QByteArray("NAME") + kvBe32(6) + "Noname");
    EXPECT_EQ(file.mid(80, 16), QByteArray("SSND") + kvBe32(2008) + QByteArray(8, '\0'));
    // Samples big-endian.
    EXPECT_EQ(file.mid(96, 4), QByteArray::fromHex("8000 8101"));

    // A looped 8-bit take of odd length with a 5-character name.
    const KVwaveformat mono8 = PcmBuffer(8, 1, 22050).format;
    const uint8_t bytes8[] = {0, 128, 255};
    AiffInstrumentInfo bell(72, 70, 74, "Bell5");
    ASSERT_TRUE(KVaiff_writeFile(data.recordPath("eight.aiff").c_str(), &mono8, bytes8, 3, 1, 2, &bell, message));
    const QByteArray eight = kvReadFile(data.localPath("eight.aiff"));
    const int mark = eight.indexOf("MARK");
    ASSERT_GT(mark, 0);
    EXPECT_EQ(eight.mid(mark, 8 + 34),
              QByteArray("MARK") + kvBe32(34) + kvBe16(2) + kvBe16(1) + kvBe32(1) + kvAiffCountedText("beg loop") +
                  kvBe16(2) + kvBe32(3) + kvAiffCountedText("end loop")); // after the last frame, 2
    const int inst = eight.indexOf("INST");
    EXPECT_EQ(eight.mid(inst + 16, 6), kvBe16(1) + kvBe16(1) + kvBe16(2)); // sustain loop 1, 1, 2
    EXPECT_EQ(eight.mid(eight.indexOf("NAME"), 14), QByteArray("NAME") + kvBe32(6) + "Bell5 ");
    // Signed samples and the IFF pad byte after the odd sample block.
    EXPECT_EQ(eight.right(4), QByteArray::fromHex("80007f00"));
    EXPECT_EQ(eight.mid(4, 4), kvBe32(static_cast<uint32_t>(eight.size() - 8)));

    EXPECT_FALSE(KVaiff_writeFile(data.recordPath("none\\x.aiff").c_str(), &mono8, bytes8, 3, 0, 0, &bell, message));
    EXPECT_EQ(std::string(message),
              "Unable to open \"" + data.recordPath("none\\x.aiff") + "\"" + "\n\n" + std::strerror(ENOENT));
    KVwaveformat twelve = mono16;
    twelve.wBitsPerSample = 12;
    EXPECT_FALSE(KVaiff_writeFile(path.c_str(), &twelve, samples.data(), 2000, 0, 0, &info, message));
    EXPECT_STREQ(message, "Bit depth not supported.");
}

// libsndfile reads an exported AIFF's loop as the same loop as the WAV
// export's: the end marker stands after the loop's last frame.
TEST(ExportSets, AiffLoopsReadAsTheWavLoops)
{
    TwoLayers fixture;
    for (const Target& target : kTargets) {
        SCOPED_TRACE(testing::Message() << std::hex << target.word);
        const std::string name = std::to_string(target.rate) + "-" + std::to_string(target.bits);
        ExportFolder wavs(fixture.data, ("wav" + name).c_str());
        ExportFolder aiffs(fixture.data, ("aiff" + name).c_str());
        char message[KV_MSG_SIZE];
        ASSERT_EQ(KVexport_WavFilesOfProject(wavs.record.c_str(), KV_EXPORT_SHORT_TEMPLATE, fixture.get(),
                                             target.word, false, message),
                  KVexportResult::Done)
            << message;
        ASSERT_EQ(KVexport_AiffFilesOfProject(fixture.get(), aiffs.record.c_str(), KV_EXPORT_SHORT_TEMPLATE,
                                              target.word, false, message),
                  KVexportResult::Done)
            << message;
        int looped = 0;
        for (const QString& file : wavs.files()) {
            SCOPED_TRACE(file.toStdString());
            const KVsndfileInstrument wav = kvSndfileInstrument(wavs.file(file));
            const KVsndfileInstrument aiff = kvSndfileInstrument(aiffs.file(QString(file).replace(".wav", ".aiff")));
            ASSERT_TRUE(wav.present);
            ASSERT_TRUE(aiff.present);
            EXPECT_EQ(aiff.baseNote, wav.baseNote);
            EXPECT_EQ(aiff.loops, wav.loops);
            if (wav.loops > 0) {
                ++looped;
                EXPECT_EQ(aiff.loopStart, wav.loopStart);
                EXPECT_EQ(aiff.loopEnd, wav.loopEnd);
            }
        }
        EXPECT_EQ(looped, 4);
    }
}

// Notes of an odd number of 8- or 24-bit mono frames keep their length, and
// the "smpl" chunk after their odd data (behind its pad byte) gives libsndfile
// the loop and the root key.
TEST(ExportSets, OddMonoNotesKeepTheirLengthAndLoop)
{
    const int frames = 4411;
    struct Case {
        const char* name;
        int bits, channels;
        ExportSettings word;
        int exportedBits;
    } cases[] = {
        {"8-bit take", 8, 1, KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME, 8},
        {"24-bit take", 24, 1, KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME, 24},
        {"16-bit stereo take to 8-bit mono", 16, 2,
         KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_8 | KV_EXPORT_CHANNELS_MONO_MIX, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportProject project({"Soft"});
        for (int k : {48, 60})
            project.addTake(k, 0, kvSineTake(c.bits, c.channels, 44100, frames, 0.5));
        project.setLoop(60, 0, 1000, 3001, 200);
        project.prepare();
        ExportFolder out(project.data);
        char message[KV_MSG_SIZE];
        ASSERT_EQ(KVexport_WavFilesOfProject(out.record.c_str(), KV_EXPORT_SHORT_TEMPLATE, project.get(), c.word,
                                             false, message),
                  KVexportResult::Done)
            << message;
        ASSERT_EQ(out.files().size(), 2);
        for (const QString& file : out.files()) {
            SCOPED_TRACE(file.toStdString());
            const std::string path = out.file(file);
            const bool looped = file.contains("060");
            EXPECT_EQ(toolNumber("-s", path), frames);
            EXPECT_EQ(toolNumber("-b", path), c.exportedBits);
            const KVsndfileInstrument instrument = kvSndfileInstrument(path);
            ASSERT_TRUE(instrument.present);
            EXPECT_EQ(instrument.baseNote, looped ? 60 : 48);
            EXPECT_EQ(instrument.loops, looped ? 1 : 0);
            if (looped) {
                EXPECT_EQ(instrument.loopStart, 1000);
                EXPECT_EQ(instrument.loopEnd, 3001); // after the last frame, 3000
            }
        }
    }
}

// The two set writers, as the long template and the take's own format
// write them.
struct SetWriter {
    const char* extension;
    const char* prefix;
    KVexportResult (*write)(KVprj* project, const char* folder, char* message);
};
const SetWriter kSetWriters[] = {
    {".wav", "KVexport_WavFiles():\n\n",
     [](KVprj* project, const char* folder, char* message) {
         return KVexport_WavFilesOfProject(folder, KV_EXPORT_LONG_TEMPLATE, project,
                                           KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME, false,
                                           message);
     }},
    {".aiff", "KVexport_Aiff():\n\n",
     [](KVprj* project, const char* folder, char* message) {
         return KVexport_AiffFilesOfProject(project, folder, KV_EXPORT_LONG_TEMPLATE,
                                            KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME,
                                            false, message);
     }},
};

// The export's worker count back to the default at a test's end.
struct ResetWorkers {
    ~ResetWorkers() { KVexport_setThreadCount(0); }
};

// A set replaced on a disk that holds the old set and room for half of it,
// by as many workers as an 8-core machine has: the files staged ahead of the
// writer, each beside the file it replaces until its turn, never take the
// room the writer needs, so every replacement is written and nothing is left
// beside the set. Repeated, as the workers' pace against the writer's decides
// how far ahead they get.
TEST(ExportSets, ReplacingASetWithRoomForHalfOfItSucceeds)
{
    KVsmallDisk disk(16 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    const int keys = 26;
    ExportProject project({"Soft"});
    for (int k = 36; k < 36 + keys; ++k)
        project.addTake(k, 0, kvSineTake(16, 2, 44100, 44100, 0.5));
    project.prepare();
    const QString folder = QString::fromStdString(disk.path()) + "/set";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray target = folder.toUtf8();
    struct Workers {
        Workers() { KVexport_setThreadCount(8); }
        ~Workers() { KVexport_setThreadCount(0); }
    } workers;
    char message[KV_MSG_SIZE];
    const auto replace = [&] {
        return KVexport_WavFilesOfProject(target.constData(), KV_EXPORT_LONG_TEMPLATE, project.get(),
                                          KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME,
                                          false, message);
    };
    ASSERT_EQ(replace(), KVexportResult::Done) << message;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    ASSERT_EQ(names.size(), keys);
    std::map<QString, QByteArray> written;
    for (const QString& name : names)
        written[name] = kvReadFile((folder + "/" + name).toStdString());
    const int64_t fileBytes = written.begin()->second.size();
    ASSERT_TRUE(disk.leaveFree(keys / 2 * fileBytes));
    const auto inode = [&](const QString& name) {
        struct stat st {};
        ::stat((folder + "/" + name).toUtf8().constData(), &st);
        return st.st_ino;
    };
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(testing::Message() << "replacement " << run + 1);
        std::map<QString, ino_t> before;
        for (const QString& name : names)
            before[name] = inode(name);
        ASSERT_EQ(replace(), KVexportResult::Done) << message;
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
        for (const QString& name : names) {
            EXPECT_NE(inode(name), before[name]) << name.toStdString() << " was not replaced";
            EXPECT_EQ(kvReadFile((folder + "/" + name).toStdString()), written[name]) << name.toStdString();
        }
    }
}

// A set with one key ten times longer than the others, placed first, in the
// middle or last, replaced on a disk that holds the old set, by 1 and by 8
// workers. With room beside it for one and a half of its largest file every
// file is replaced, whatever order the workers offer the files in (the
// largest offered so far is not the set's largest). With room short of what
// the set needs by 1 MiB it is refused before anything is written, with the
// figures, and the old set stays whole.
TEST(ExportSets, ASetWithOneLongKeyIsReplacedWhereItFitsAndRefusedFirstWhereItCannot)
{
    KVsmallDisk disk(48 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    const int firstKey = 36;
    const int keys = 26;
    const int shortFrames = 66150; // 1.5 s of 16-bit stereo: 265 kB; the long key 2.6 MB
    const ExportSettings word = KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME;
    ResetWorkers resetWorkers;
    const QRegularExpression refusal("^(.*)Sorry! Not enough space available for export. Aborting!\n\nThe export "
                                     "needs ([0-9.]+) MiB of free space in \"(.*)\"; ([0-9.]+) MiB are free.$",
                                     QRegularExpression::DotMatchesEverythingOption);
    for (const SetWriter& writer : kSetWriters) {
        for (const int longKey : {firstKey, firstKey + keys / 2, firstKey + keys - 1}) {
            ExportProject project({"Soft"});
            for (int k = firstKey; k < firstKey + keys; ++k)
                project.addTake(k, 0, kvSineTake(16, 2, 44100, k == longKey ? 10 * shortFrames : shortFrames, 0.5));
            project.prepare();
            const QString folder = QString::fromStdString(disk.path()) + "/set";
            QDir(folder).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(folder));
            const QByteArray target = folder.toUtf8();
            char message[KV_MSG_SIZE];
            ASSERT_TRUE(disk.leaveFree(24 << 20));
            KVexport_setThreadCount(0);
            ASSERT_EQ(writer.write(project.get(), target.constData(), message), KVexportResult::Done) << message;
            const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
            ASSERT_EQ(names.size(), keys);
            std::map<QString, QByteArray> written;
            int64_t largest = 0;
            for (const QString& name : names) {
                written[name] = kvReadFile((folder + "/" + name).toStdString());
                largest = std::max<int64_t>(largest, written[name].size());
            }
            KVexportEstimate estimate;
            estimate.multisamples = {0};
            const uint64_t needed = KVexport_setBytesNeeded(project.get(), word, estimate, target.constData(),
                                                            KV_EXPORT_LONG_TEMPLATE, writer.extension);
            ASSERT_GT(needed, uint64_t{1} << 20);
            const auto inodes = [&] {
                std::map<QString, ino_t> numbers;
                for (const QString& name : names) {
                    struct stat st {};
                    ::stat((folder + "/" + name).toUtf8().constData(), &st);
                    numbers[name] = st.st_ino;
                }
                return numbers;
            };
            for (const int workers : {1, 8}) {
                for (const bool fits : {true, false}) {
                    SCOPED_TRACE(testing::Message() << writer.extension << ", the long key " << longKey - firstKey + 1
                                                    << " of " << keys << ", " << workers << " workers, "
                                                    << (fits ? "room for 1.5 times the largest file"
                                                             : "1 MiB short of the need"));
                    KVexport_setThreadCount(workers);
                    ASSERT_TRUE(disk.leaveFree(fits ? largest * 3 / 2 : static_cast<int64_t>(needed) - (1 << 20)));
                    const int64_t free = disk.freeBytes();
                    // Replaced three times, as the workers' pace against the
                    // long key's decides how far ahead of it they get.
                    for (int run = 0; fits && run < 3; ++run) {
                        const std::map<QString, ino_t> before = inodes();
                        EXPECT_EQ(writer.write(project.get(), target.constData(), message), KVexportResult::Done)
                            << message;
                        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
                        const std::map<QString, ino_t> after = inodes();
                        for (const QString& name : names) {
                            EXPECT_NE(after.at(name), before.at(name)) << name.toStdString() << " was not replaced";
                            EXPECT_EQ(kvReadFile((folder + "/" + name).toStdString()), written[name])
                                << name.toStdString();
                        }
                    }
                    if (fits)
                        continue;
                    const std::map<QString, ino_t> before = inodes();
                    const KVexportResult result = writer.write(project.get(), target.constData(), message);
                    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
                    const std::map<QString, ino_t> after = inodes();
                    for (const QString& name : names)
                        EXPECT_EQ(kvReadFile((folder + "/" + name).toStdString()), written[name]) << name.toStdString();
                    EXPECT_EQ(result, KVexportResult::Failed);
                    EXPECT_EQ(after, before) << "a file was replaced";
                    EXPECT_EQ(disk.freeBytes(), free) << "something was written";
                    const QRegularExpressionMatch figures = refusal.match(QString::fromUtf8(message));
                    ASSERT_TRUE(figures.hasMatch()) << message;
                    EXPECT_EQ(figures.captured(1), writer.prefix);
                    EXPECT_NEAR(figures.captured(2).toDouble(), needed / 1048576.0, 0.06);
                    EXPECT_EQ(figures.captured(3), folder);
                    EXPECT_NEAR(figures.captured(4).toDouble(), free / 1048576.0, 0.06);
                }
            }
        }
    }
}

// An uneven set replaced over its old set, on a volume whose free space is
// the set's count exactly, and a block below it: odd-sized 24-bit mono takes
// (every data chunk padded), one ten times longer than the others, half of
// them longer than their old files, a loop and a name that AIFF writes as
// chunks of their own. The count is every byte each file takes on the
// volume, its headers and chunks and its last block's rest, so at the count
// the set is written whole, by 1 and by 8 workers, and a block below it is
// refused before anything is written: never a mixed set.
TEST(ExportSets, ASetIsWrittenWholeAtItsCountToTheBlockAndRefusedFirstABlockBelow)
{
    KVsmallDisk disk(24 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    const int firstKey = 48;
    const int keys = 26;
    const int longKey = firstKey + 1;
    const ExportSettings word = KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME;
    // The old set's takes are shorter for every other key.
    const auto project = [&](bool old) {
        auto made = std::make_unique<ExportProject>(std::vector<const char*>{"Soft"});
        for (int k = firstKey; k < firstKey + keys; ++k) {
            const int frames = (k == longKey ? 10 : 1) * (20001 + 2 * k) - (old && k % 2 ? 4000 : 0);
            made->addTake(k, 0, kvSineTake(24, 1, 44100, frames, 0.5));
        }
        made->setLoop(firstKey + 3, 0, 1000, 3001, 200);
        KVutil_copyText(made->key(firstKey + 5, 0)->name, "Bell");
        made->prepare();
        return made;
    };
    const std::unique_ptr<ExportProject> oldSet = project(true);
    const std::unique_ptr<ExportProject> newSet = project(false);
    ResetWorkers resetWorkers;
    const QString root = QString::fromStdString(disk.path());
    const auto contents = [](const QString& folder) {
        std::map<QString, std::pair<QByteArray, ino_t>> files;
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            const std::string path = (folder + "/" + name).toStdString();
            struct stat st {};
            ::stat(path.c_str(), &st);
            files[name] = {kvReadFile(path), st.st_ino};
        }
        return files;
    };
    for (const SetWriter& writer : kSetWriters) {
        // The new set as it is written where room is plenty.
        const QString wanted = root + "/wanted";
        const QString folder = root + "/set";
        QDir(wanted).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(wanted));
        char message[KV_MSG_SIZE];
        ASSERT_TRUE(disk.leaveFree(16 << 20));
        ASSERT_EQ(writer.write(newSet->get(), wanted.toUtf8().constData(), message), KVexportResult::Done) << message;
        std::map<QString, QByteArray> expected;
        for (const auto& file : contents(wanted))
            expected[file.first] = file.second.first;
        ASSERT_EQ(expected.size(), size_t(keys));
        for (const int workers : {1, 8}) {
            for (const bool fits : {true, false}) {
                SCOPED_TRACE(testing::Message() << writer.extension << ", " << workers << " workers, "
                                                << (fits ? "free space at the count" : "a block below the count"));
                KVexport_setThreadCount(workers);
                QDir(folder).removeRecursively();
                ASSERT_TRUE(QDir().mkpath(folder));
                const QByteArray target = folder.toUtf8();
                ASSERT_TRUE(disk.leaveFree(16 << 20));
                ASSERT_EQ(writer.write(oldSet->get(), target.constData(), message), KVexportResult::Done) << message;
                const auto before = contents(folder);
                ASSERT_EQ(before.size(), size_t(keys));
                KVexportEstimate estimate;
                estimate.multisamples = {0};
                const uint64_t needed = KVexport_setBytesNeeded(newSet->get(), word, estimate, target.constData(),
                                                                KV_EXPORT_LONG_TEMPLATE, writer.extension);
                struct statvfs volume {};
                ASSERT_EQ(::statvfs(target.constData(), &volume), 0);
                const int64_t block = static_cast<int64_t>(volume.f_frsize);
                ASSERT_EQ(needed % block, 0u) << "whole blocks";
                const int64_t free = static_cast<int64_t>(needed) - (fits ? 0 : block);
                ASSERT_TRUE(disk.leaveFree(free));
                ASSERT_EQ(disk.freeBytes(), free);
                const KVexportResult result = writer.write(newSet->get(), target.constData(), message);
                const auto after = contents(folder);
                if (fits) {
                    EXPECT_EQ(result, KVexportResult::Done) << message;
                    ASSERT_EQ(after.size(), expected.size());
                    for (const auto& file : after) {
                        EXPECT_EQ(file.second.first, expected[file.first]) << file.first.toStdString();
                        EXPECT_NE(file.second.second, before.at(file.first).second)
                            << file.first.toStdString() << " was not replaced";
                    }
                } else {
                    EXPECT_EQ(result, KVexportResult::Failed);
                    EXPECT_TRUE(std::strstr(message, "Sorry! Not enough space available for export.")) << message;
                    EXPECT_EQ(after, before) << "a file was written";
                    EXPECT_EQ(disk.freeBytes(), free) << "something was written";
                }
            }
        }
    }
}
