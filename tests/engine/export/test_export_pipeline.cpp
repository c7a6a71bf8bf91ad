// The export pipeline through the WAV-set writer: cancel, failures, restore,
// level analysis, trimming and the loop-only restriction.
#include "kv_export.h"

#include "export_fixture.h"
#include "kv_aiff.h"
#include "kv_dsp.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <map>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const ExportSettings kSame = KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME;

// Two layers of three mono 16-bit keys; the soft layer at peak 0.25, the
// hard one at 0.5.
struct Layers : ExportProject {
    Layers()
    {
        for (int m = 0; m < 2; ++m)
            for (int k : {48, 60, 72})
                addTake(k, m, kvSineTake(16, 1, 44100, 4000, m == 0 ? 0.25 : 0.5));
        setLoop(60, 0, 1000, 2001, 100);
        setLoop(60, 1, 1000, 2001, 100);
        prepare();
    }
};

KVexportResult exportWav(const ExportProject& p, const ExportFolder& out, ExportSettings word, char* message,
                         bool loopOnly = false, const char* nameTemplate = KV_EXPORT_LONG_TEMPLATE)
{
    return KVexport_WavFilesOfProject(out.record.c_str(), nameTemplate, p.get(), word, loopOnly, message);
}

struct Take {
    KVwaveformat format{};
    std::vector<int> samples; // left channel
};

Take readTake(const std::string& path)
{
    Take take;
    uint8_t* data = nullptr;
    int32_t bytes = 0;
    char error[KV_MSG_SIZE];
    EXPECT_TRUE(KVwav_readData(path.c_str(), &take.format, &data, &bytes, error)) << error;
    for (int32_t i = 0; data && i + take.format.nBlockAlign <= bytes; i += take.format.nBlockAlign)
        take.samples.push_back(static_cast<int16_t>(data[i] | (data[i + 1] << 8)));
    KVutil_freeAndNull(&data);
    return take;
}

double peakOf(const Take& take)
{
    int peak = 0;
    for (int s : take.samples)
        peak = std::max(peak, std::abs(s));
    return peak / 32767.0;
}

} // namespace

TEST(ExportPipeline, CancelAtEveryReportRestoresAndLeavesOnlyWholeFiles)
{
    Layers fixture;
    const std::vector<uint8_t> before = fixture.bytes();
    // Six analysed keys, then six rendered ones: cancel at each report (the
    // flag is seen at the next poll or piece) and once before the export
    // starts.
    const ExportSettings word = kSame | KV_EXPORT_LEVELS_ON | KV_EXPORT_TRIM_ON;
    for (int at = 0; at <= 12; ++at) {
        SCOPED_TRACE(at);
        ExportFolder out(fixture.data, ("cancel" + std::to_string(at)).c_str());
        char message[KV_MSG_SIZE];
        std::memset(message, 'x', sizeof message);
        KVexportResult result;
        {
            CancelAt cancel(at);
            if (at == 0)
                cancel.now();
            result = exportWav(fixture, out, word, message);
        }
        EXPECT_EQ(fixture.bytes(), before);
        EXPECT_EQ(result, KVexportResult::Cancelled);
        EXPECT_STREQ(message, "");
        // The keys written before the report that saw the cancel are whole;
        // that key and every later one are given up, even the last one, and
        // no temporary file is left.
        const int written = std::max(0, at - 7);
        EXPECT_EQ(out.files().size(), written) << out.files().join(" ").toStdString();
        for (const QString& name : out.files()) {
            EXPECT_FALSE(name.endsWith(".kvtmp")) << name.toStdString();
            EXPECT_EQ(readTake(out.file(name)).samples.size(), name.contains("060") ? 2018u : 4000u);
        }
    }
}

TEST(ExportPipeline, ProgressTexts)
{
    Layers fixture;
    ExportFolder out(fixture.data);
    CancelAt listener(-1);
    char message[KV_MSG_SIZE];
    // Only the second layer: it shows as number 1 of the project's two, and
    // its own name and index name the files.
    ASSERT_EQ(KVexport_WavFiles(out.record.c_str(), "<#ms#>-<#msi#>-<#mn#>", fixture.get(), {1},
                                kSame | KV_EXPORT_LEVELS_ON, false, message),
              KVexportResult::Done)
        << message;
    EXPECT_EQ(out.files(), QStringList({"Hard-01-048.wav", "Hard-01-060.wav", "Hard-01-072.wav"}));
    ASSERT_EQ(listener.texts.size(), 6u);
    EXPECT_EQ(listener.texts[0], "Analyzing Levels of Key-Samples.");
    EXPECT_EQ(listener.texts[4],
              "Working on Multisample \"Hard\" (1 of 2)\r\n\r\nRendering and writing Key 60 (\"c3\")");
}

TEST(ExportPipeline, LevelsFollowTheLoudestLayer)
{
    Layers fixture;
    ExportFolder out(fixture.data);
    char message[KV_MSG_SIZE];
    ASSERT_EQ(exportWav(fixture, out, kSame | KV_EXPORT_LEVELS_ON, message, false, "<#ms#>-<#mn#>"),
              KVexportResult::Done)
        << message;
    EXPECT_NEAR(peakOf(readTake(out.file("Soft-048.wav"))), 0.5, 0.002);
    EXPECT_NEAR(peakOf(readTake(out.file("Hard-048.wav"))), 0.5, 0.002);

    // Off: the layers keep their own levels.
    ASSERT_EQ(exportWav(fixture, out, kSame | KV_EXPORT_LEVELS_OFF, message, false, "<#ms#>-<#mn#>"),
              KVexportResult::Done);
    EXPECT_NEAR(peakOf(readTake(out.file("Soft-048.wav"))), 0.25, 0.002);

    // Layers mapped by after-touch are neither analysed nor scaled.
    fixture.multisample(0)->mappingsettings.mapTo = 2;
    ASSERT_EQ(exportWav(fixture, out, kSame | KV_EXPORT_LEVELS_ON, message, false, "<#ms#>-<#mn#>"),
              KVexportResult::Done);
    EXPECT_NEAR(peakOf(readTake(out.file("Soft-048.wav"))), 0.25, 0.002);
    fixture.multisample(0)->mappingsettings.mapTo = 0;

    // A silent reference layer scales nothing.
    for (int k : {48, 60, 72})
        fixture.addTake(k, 1, kvSineTake(16, 1, 44100, 4000, 0.0));
    ASSERT_EQ(exportWav(fixture, out, kSame | KV_EXPORT_LEVELS_ON, message, false, "<#ms#>-<#mn#>"),
              KVexportResult::Done);
    EXPECT_NEAR(peakOf(readTake(out.file("Soft-048.wav"))), 0.25, 0.002);
}

TEST(ExportPipeline, TrimAfterLoopOutAndLoopOnly)
{
    Layers fixture;
    fixture.setLoop(48, 0, 1000, 1000, 0);      // start equals end: no loop, untouched
    fixture.setLoop(72, 0, 3000, 3990, 50);     // the note ends within 16 frames after the loop
    fixture.setLoop(48, 1, 1000, 1005, 0);      // a loop of 5 frames
    fixture.prepare();
    const std::vector<uint8_t> before = fixture.bytes();
    ExportFolder out(fixture.data);
    char message[KV_MSG_SIZE];
    ASSERT_EQ(exportWav(fixture, out, kSame | KV_EXPORT_TRIM_ON, message, false, "<#ms#>-<#mn#>"),
              KVexportResult::Done)
        << message;
    // Loop 1000..2000 (Loop_Out 2001): the note ends at frame 2001 + 16.
    EXPECT_EQ(readTake(out.file("Soft-060.wav")).samples.size(), 2001u + 16u + 1u);
    EXPECT_EQ(readTake(out.file("Soft-048.wav")).samples.size(), 4000u);
    EXPECT_EQ(readTake(out.file("Soft-072.wav")).samples.size(), 4000u);
    EXPECT_EQ(fixture.bytes(), before);

    // Without trimming the whole note is there.
    ASSERT_EQ(exportWav(fixture, out, kSame | KV_EXPORT_TRIM_OFF, message, false, "<#ms#>-<#mn#>"),
              KVexportResult::Done);
    EXPECT_EQ(readTake(out.file("Soft-060.wav")).samples.size(), 4000u);

    // Loop only: a loop of at least 6 frames inside the note is all there is.
    ASSERT_EQ(exportWav(fixture, out, kSame, message, true, "<#ms#>-<#mn#>"), KVexportResult::Done);
    EXPECT_EQ(readTake(out.file("Soft-060.wav")).samples.size(), 1002u);
    EXPECT_EQ(readTake(out.file("Hard-048.wav")).samples.size(), 4000u);
    EXPECT_EQ(fixture.bytes(), before);
}

TEST(ExportPipeline, LoopsOfAFewFramesExportAlone)
{
    // Loops of 7 to 15 frames: the converter once refused anything under 16
    // frames, also where nothing needed converting.
    Layers fixture;
    const int lengths[] = {7, 11, 15};
    const int keys[] = {48, 60, 72};
    for (int i = 0; i < 3; ++i)
        fixture.setLoop(keys[i], 0, 1000, 1000 + lengths[i] - 1, 0);
    fixture.prepare();
    ExportFolder out(fixture.data);
    char message[KV_MSG_SIZE];
    struct Case {
        const char* what;
        ExportSettings word;
        double rate;
    } cases[] = {{"same format", kSame, 44100.0},
                 {"48 kHz", KV_EXPORT_RATE_48000 | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME, 48000.0},
                 {"22.05 kHz", KV_EXPORT_RATE_22050 | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME, 22050.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(exportWav(fixture, out, c.word, message, true, "<#ms#>-<#mn#>"), KVexportResult::Done) << message;
        ASSERT_EQ(KVexport_AiffFilesOfProject(fixture.get(), out.record.c_str(), "<#ms#>-<#mn#>", c.word, true, message),
                  KVexportResult::Done)
            << message;
        for (int i = 0; i < 3; ++i) {
            const QString name = QString("Soft-0%1").arg(keys[i]);
            EXPECT_EQ(readTake(out.file(name + ".wav")).samples.size(),
                      static_cast<size_t>(lengths[i] * c.rate / 44100.0))
                << name.toStdString();
            AiffFileInfo info;
            ASSERT_TRUE(KVaiff_readInfo(out.file(name + ".aiff").c_str(), &info, message)) << message;
            EXPECT_EQ(info.sampleFrames, static_cast<int32_t>(lengths[i] * c.rate / 44100.0)) << name.toStdString();
        }
    }
}

TEST(ExportPipeline, MarkersAtTheEndsOfTheirRangeTrimAndRestrictWithoutOverflow)
{
    // A project file stores markers as they come; the renderer clamps them,
    // the trimming and the loop-only test see them first.
    Layers fixture;
    fixture.setLoop(48, 0, 1000, INT32_MAX, 0);
    fixture.setLoop(72, 0, INT32_MIN, 2000, 0);
    fixture.prepare();
    const std::vector<uint8_t> before = fixture.bytes();
    ExportFolder out(fixture.data);
    char message[KV_MSG_SIZE];
    ASSERT_EQ(exportWav(fixture, out, kSame | KV_EXPORT_TRIM_ON, message, true, "<#ms#>-<#mn#>"),
              KVexportResult::Done)
        << message;
    EXPECT_EQ(readTake(out.file("Soft-048.wav")).samples.size(), 4000u);
    // The loop from the take's start to 2000, the note 16 frames past it.
    EXPECT_EQ(readTake(out.file("Soft-072.wav")).samples.size(), 2000u + 16u + 1u);
    EXPECT_EQ(fixture.bytes(), before);
}

TEST(ExportPipeline, FailuresRestoreAndSayWhy)
{
    Layers fixture;
    const std::vector<uint8_t> before = fixture.bytes();
    char message[KV_MSG_SIZE];

    // A missing folder: the first write fails and nothing is created.
    ExportFolder parent(fixture.data, "parent");
    const std::string missing = parent.record + "\\missing";
    EXPECT_EQ(KVexport_WavFilesOfProject(missing.c_str(), KV_EXPORT_LONG_TEMPLATE, fixture.get(), kSame, false, message),
              KVexportResult::Failed);
    EXPECT_EQ(std::string(message),
              "unable to open " + missing + "\\Piano-00-Soft-048-Noname-c2.wav" + "\n\n" + std::strerror(ENOENT));
    EXPECT_TRUE(parent.files().isEmpty());
    EXPECT_FALSE(QDir(QString::fromStdString(KVutil_localPath(missing))).exists());
    EXPECT_EQ(fixture.bytes(), before);

    // A name that cannot be a file name stops the export before any file.
    ExportFolder out(fixture.data);
    KVutil_copyText(fixture.key(72, 1)->name, "..");
    EXPECT_EQ(exportWav(fixture, out, kSame, message, false, "<#kn#>"), KVexportResult::Failed);
    EXPECT_EQ(std::string(message), "KVexport_WavFiles():\n\nThe naming scheme gives the file name \"..\" for Key 72 "
                                    "of the Multi-Sample \"Hard\", which cannot be used.\nPlease change the naming scheme.");
    EXPECT_TRUE(out.files().isEmpty());
    KVutil_copyText(fixture.key(72, 1)->name, "Noname");

    // Separators in names stay inside the folder.
    KVutil_copyText(fixture.key(48, 0)->name, "../up\\x");
    ASSERT_EQ(exportWav(fixture, out, kSame, message, false, "<#kn#>-<#mn#>"), KVexportResult::Done) << message;
    EXPECT_TRUE(out.files().contains(".._up_x-048.wav"));
    KVutil_copyText(fixture.key(48, 0)->name, "Noname");
    fixture.prepare();

    // A take that cannot be read during the level analysis.
    ASSERT_TRUE(kvWriteFile(fixture.localPath(60, 1), "RIFF"));
    const std::vector<uint8_t> broken = fixture.bytes();
    EXPECT_EQ(exportWav(fixture, out, kSame | KV_EXPORT_LEVELS_ON, message), KVexportResult::Failed);
    EXPECT_STREQ(message, "Export aborted.");
    EXPECT_EQ(fixture.bytes(), broken);
    // The AIFF set says what the reader said.
    EXPECT_EQ(KVexport_AiffFilesOfProject(fixture.get(), out.record.c_str(), KV_EXPORT_LONG_TEMPLATE,
                                          kSame | KV_EXPORT_LEVELS_ON, false, message),
              KVexportResult::Failed);
    EXPECT_STRNE(message, "Export aborted.");
    EXPECT_STRNE(message, "");
    // Without the analysis the renderer's message ends the export.
    EXPECT_EQ(exportWav(fixture, out, kSame, message), KVexportResult::Failed);
    EXPECT_STRNE(message, "");
    EXPECT_EQ(std::string(message).find("KVexport_WavFiles"), std::string::npos);
    EXPECT_EQ(fixture.bytes(), broken);

    // The pre-check and missing arguments.
    for (int k : {48, 60, 72})
        for (int m = 0; m < 2; ++m)
            fixture.key(k, m)->selected = 0;
    EXPECT_EQ(exportWav(fixture, out, kSame, message), KVexportResult::Failed);
    EXPECT_STREQ(message, "KVexport_WavFiles():\n\nThere is nothing to export.");
    EXPECT_EQ(KVexport_WavFiles(out.record.c_str(), "x", fixture.get(), {0, 2}, kSame, false, message),
              KVexportResult::Failed);
    EXPECT_STREQ(message, "KVexport_WavFiles():\n\nthere is no Multi-Sample 2 in the Project.");
    EXPECT_EQ(KVexport_WavFilesOfProject(nullptr, "", fixture.get(), kSame, false, message), KVexportResult::Failed);
    EXPECT_STREQ(message, "KVexport_WavFiles():\n\nillegal pointer (==NULL)");
    EXPECT_EQ(KVexport_AiffFilesOfProject(nullptr, "", "", kSame, false, message), KVexportResult::Failed);
    EXPECT_STREQ(message, "KVexport_Aiff():\n\nillegal pointer (==NULL)");
}

namespace {

// Every file of the folder with its bytes, by name.
std::map<QString, QByteArray> folderBytes(const ExportFolder& folder)
{
    std::map<QString, QByteArray> bytes;
    for (const QString& name : folder.files()) {
        QFile file(QString::fromStdString(folder.file(name)));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        bytes[name] = file.readAll();
    }
    return bytes;
}

// Two layers of 13 stereo 24-bit keys of different lengths, some looped.
struct ManyKeys : ExportProject {
    ManyKeys()
    {
        for (int m = 0; m < 2; ++m)
            for (int k = 48; k <= 72; k += 2) {
                addTake(k, m, kvSineTake(24, 2, 48000, 3000 + 97 * k, m == 0 ? 0.3 : 0.6, 200.0 + 10 * k));
                if (k % 4 == 0)
                    setLoop(k, m, 1000, 2501, 150);
            }
        prepare();
    }
};

} // namespace

TEST(ExportPipeline, EveryThreadCountWritesTheBytesOfAOneCoreRun)
{
    ManyKeys fixture;
    const ExportSettings word =
        KV_EXPORT_RATE_44100 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_SAME | KV_EXPORT_LEVELS_ON | KV_EXPORT_TRIM_ON;
    char message[KV_MSG_SIZE];
    std::map<QString, QByteArray> reference;
    for (int threads : {1, 0, 3, 8}) {
        SCOPED_TRACE(threads);
        KVexport_setThreadCount(threads);
        ExportFolder out(fixture.data, ("threads" + std::to_string(threads)).c_str());
        EXPECT_EQ(exportWav(fixture, out, word, message), KVexportResult::Done) << message;
        EXPECT_EQ(KVexport_SoundFont2(out.record.c_str(), "Piano", "sf2", fixture.get(), word, message),
                  KVexportResult::Done)
            << message;
        const std::map<QString, QByteArray> bytes = folderBytes(out);
        EXPECT_EQ(bytes.size(), 27u);
        if (threads == 1)
            reference = bytes;
        else
            EXPECT_TRUE(bytes == reference);
    }
    KVexport_setThreadCount(0);
}

TEST(ExportPipeline, CancelOnManyCoresWritesTheKeysBeforeItAndNoPartialFile)
{
    ManyKeys fixture;
    const ExportSettings word = KV_EXPORT_RATE_44100 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_SAME;
    char message[KV_MSG_SIZE];
    for (int at : {1, 5, 20}) {
        SCOPED_TRACE(at);
        KVexport_setThreadCount(8);
        ExportFolder out(fixture.data, ("cancel8-" + std::to_string(at)).c_str());
        {
            CancelAt cancel(at);
            EXPECT_EQ(exportWav(fixture, out, word, message), KVexportResult::Cancelled);
        }
        // As on one core: the keys before the report that saw the cancel are
        // written, that one and no later one.
        const std::map<QString, QByteArray> bytes = folderBytes(out);
        EXPECT_EQ(bytes.size(), static_cast<size_t>(at - 1));
        for (const auto& file : bytes)
            EXPECT_FALSE(file.first.endsWith(".kvtmp")) << file.first.toStdString();

        ExportFolder sf2(fixture.data, ("cancelsf2-" + std::to_string(at)).c_str());
        {
            CancelAt cancel(at);
            EXPECT_EQ(KVexport_SoundFont2(sf2.record.c_str(), "Piano", "sf2", fixture.get(), word, message),
                      KVexportResult::Cancelled);
        }
        EXPECT_TRUE(sf2.files().isEmpty()) << sf2.files().join(" ").toStdString();
    }
    KVexport_setThreadCount(0);
}

TEST(ExportPipeline, FilesOnManyCoresFailAndShareNamesAsOnOneCore)
{
    // Files are written ahead on the workers and renamed in key order; what
    // ends on disk and what the export says stay those of a one-core run.
    ManyKeys fixture;
    const ExportSettings word = KV_EXPORT_RATE_44100 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_SAME;
    char message[KV_MSG_SIZE];
    const QString blocked = "Piano-00-Soft-058-Noname-a#2.wav";
    std::map<QString, QByteArray> reference;
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        KVexport_setThreadCount(threads);
        // A read-only file in the way of the sixth key: the five before it are
        // written, no later one, and no temporary file stays.
        ExportFolder out(fixture.data, ("blocked" + std::to_string(threads)).c_str());
        ASSERT_TRUE(kvWriteFile(out.file(blocked), "keep"));
        ASSERT_EQ(::chmod(out.file(blocked).c_str(), 0444), 0);
        EXPECT_EQ(exportWav(fixture, out, word, message), KVexportResult::Failed);
        const std::map<QString, QByteArray> bytes = folderBytes(out);
        EXPECT_EQ(bytes.size(), 6u) << out.files().join(" ").toStdString();
        EXPECT_EQ(bytes.at(blocked), QByteArray("keep"));
        for (const auto& file : bytes)
            EXPECT_FALSE(file.first.endsWith(".kvtmp")) << file.first.toStdString();
        EXPECT_EQ(std::string(message),
                  "unable to open " + out.record + "\\" + blocked.toStdString() + "\n\n" + std::strerror(EACCES));
        if (threads == 1)
            reference = bytes;
        else
            EXPECT_TRUE(bytes == reference);

        // Keys that share a file name (one name per layer): the layer's last
        // key is what stays, as when each key replaced the one before.
        ExportFolder shared(fixture.data, ("shared" + std::to_string(threads)).c_str());
        ASSERT_EQ(exportWav(fixture, shared, word, message, false, "<#ms#>"), KVexportResult::Done) << message;
        EXPECT_EQ(shared.files(), QStringList({"Hard.wav", "Soft.wav"}));
        ExportFolder last(fixture.data, ("last" + std::to_string(threads)).c_str());
        for (int m = 0; m < 2; ++m)
            fixture.multisample(m)->KBrangeIn = 72;
        ASSERT_EQ(exportWav(fixture, last, word, message, false, "<#ms#>"), KVexportResult::Done) << message;
        for (int m = 0; m < 2; ++m)
            fixture.multisample(m)->KBrangeIn = 36;
        EXPECT_TRUE(folderBytes(shared) == folderBytes(last));
    }
    KVexport_setThreadCount(0);
}

namespace {

// Three layers of takes in three formats (24-bit stereo 48 kHz, 16-bit mono
// 44.1 kHz, 8-bit stereo 22.05 kHz) and odd lengths: plain notes, forward
// loops with short and long (level-compensated) crossfades, forward-backward
// loops, fades against clicks.
struct MixedTakes : ExportProject {
    MixedTakes() : ExportProject({"Soft", "Middle", "Hard"})
    {
        const struct {
            int bits;
            int channels;
            uint32_t rate;
        } formats[] = {{24, 2, 48000}, {16, 1, 44100}, {8, 2, 22050}};
        for (int m = 0; m < 3; ++m) {
            const auto& f = formats[m];
            for (int k = 48; k <= 72; k += 4) {
                const int frames = static_cast<int>(f.rate / 8) + 37 * k + m;
                addTake(k, m, kvSineTake(f.bits, f.channels, f.rate, frames, 0.2 + 0.25 * m, 90.0 + 7.3 * k));
                const int loopIn = frames / 3;
                const int loopOut = frames - frames / 5;
                if (k % 12 == 4)
                    setLoop(k, m, loopIn, loopOut, 120);
                else if (k % 12 == 8)
                    setLoop(k, m, loopIn, loopOut, loopIn / 2, KV_LOOP_FORWARD_BACKWARD);
                else if (k == 60)
                    setLoop(k, m, loopIn, loopOut, loopIn - 1);
                key(k, m)->clickPop = k % 8 == 0;
            }
        }
        prepare();
    }
};

// SHA-256 of every file in the folder: its name, size and bytes, by name.
std::string folderDigest(const ExportFolder& folder)
{
    QCryptographicHash all(QCryptographicHash::Sha256);
    for (const auto& file : folderBytes(folder)) {
        all.addData(file.first.toUtf8());
        all.addData(QByteArray::number(file.second.size()));
        all.addData(file.second);
    }
    return all.result().toHex().toStdString();
}

} // namespace

// What the WAV set, the AIFF set and the SoundFont 2 bank hold is what the
// export wrote before its speed was worked on, byte for byte, in every kind of
// conversion: outside tools compare exported files byte for byte.
TEST(ExportPipeline, EveryFileKeepsItsBytesInEveryConversion)
{
    MixedTakes fixture;
    const struct {
        ExportSettings word;
        const char* digest;
    } cases[] = {
        {KV_EXPORT_RATE_44100 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_SAME | KV_EXPORT_HQ_ON | KV_EXPORT_LEVELS_ON |
             KV_EXPORT_TRIM_OFF,
         "94c5eeee482f53c976f87632e1115997f7c2b69d10e8e30e74a38c54df10ce75"},
        {KV_EXPORT_RATE_96000 | KV_EXPORT_DEPTH_24 | KV_EXPORT_CHANNELS_MONO_MIX | KV_EXPORT_HQ_ON,
         "503e0b18628c173e24570d893c11e5668d60f3c03eabfb3ddeb45b76ae71eb97"},
        {KV_EXPORT_RATE_22050 | KV_EXPORT_DEPTH_8 | KV_EXPORT_CHANNELS_MONO_LEFT | KV_EXPORT_HQ_OFF |
             KV_EXPORT_TRIM_ON,
         "9f2cdf3ffaa037d6db276486ca6fcccb30f614fc5587114a1c15993187e3a220"},
        {KV_EXPORT_RATE_11025 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_MONO_RIGHT | KV_EXPORT_HQ_ON,
         "f256d3f1a590a92718c4fbf0a43bf664379f18e5dbf077bdffd1242cad6a8688"},
        {KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_STEREO | KV_EXPORT_LEVELS_ON,
         "22b03ed11202a9d75698ac43c1572840424718a5a1b2c7a72d6f2a17d2e2ee76"},
        {KV_EXPORT_RATE_48000 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_SAME | KV_EXPORT_HQ_ON,
         "3529de21ddb944b4d4ebc77819eeba4454aaf07632bdea70777f739ccb0a2b90"},
    };
    char message[KV_MSG_SIZE];
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        ExportFolder out(fixture.data, ("bytes-" + std::to_string(c.word)).c_str());
        EXPECT_EQ(exportWav(fixture, out, c.word, message), KVexportResult::Done) << message;
        EXPECT_EQ(KVexport_AiffFilesOfProject(fixture.get(), out.record.c_str(), KV_EXPORT_LONG_TEMPLATE, c.word,
                                              false, message),
                  KVexportResult::Done)
            << message;
        EXPECT_EQ(KVexport_SoundFont2(out.record.c_str(), "Piano", "sf2", fixture.get(), c.word, message),
                  KVexportResult::Done)
            << message;
        EXPECT_EQ(out.files().size(), 43) << out.files().join(" ").toStdString();
        EXPECT_EQ(folderDigest(out), c.digest);
    }
}

// A WAV set clears what killed writers left beside its files, in one look at
// the folder, and leaves alone the file of a writer still at work and the
// leftovers of files it does not write, on one core and on many.
TEST(ExportPipeline, AWavSetClearsWhatKilledWritersLeftBesideItsFiles)
{
    Layers fixture;
    char message[KV_MSG_SIZE];
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        KVexport_setThreadCount(threads);
        ExportFolder out(fixture.data, ("leftovers" + std::to_string(threads)).c_str());
        const QString busy = ".Piano-01-Hard-072-Noname-c4.wav.4242.9.kvtmp";
        const QStringList kept = {busy, ".notes.txt.4242.2.kvtmp"};
        const QStringList killed = {".Piano-00-Soft-048-Noname-c2.wav.4242.3.kvtmp",
                                    ".Piano-01-Hard-060-Noname-c3.wav.17.0.kvtmp",
                                    ".Piano-00-Soft-072-Noname-c4.wav.kvtmp"};
        for (const QString& name : kept + killed)
            ASSERT_TRUE(kvWriteFile(out.file(name), "half"));
        const int held = ::open(out.file(busy).c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(exportWav(fixture, out, kSame, message), KVexportResult::Done) << message;
        ::close(held);
        QStringList left;
        for (const QString& name : out.files())
            if (name.endsWith(".kvtmp"))
                left << name;
        EXPECT_EQ(left, (QStringList{busy, ".notes.txt.4242.2.kvtmp"}));
        EXPECT_EQ(out.files().size(), 6 + 2);
    }
    KVexport_setThreadCount(0);
}
