// The export command end to end: every entry of the export menu on a project
// with real takes, each file checked from outside (sox, libsndfile,
// fluidsynth, xmllint, independent structure walkers); the proposed settings;
// errors, full disks and cancels.
#include "export_command_fixture.h"

#include "kv_export_estimate.h"
#include "kv_export_formats.h"
#include "kv_file_dialog_user.h"
#include "kv_keyfiles.h"
#include "kv_sample_fixtures.h"
#include "kv_sampler_files.h"
#include "kv_screenshot.h"
#include "kv_soundfont_player.h"
#include "montage_walker.h"
#include "sampler_walkers.h"

#include <QClipboard>
#include <QFileInfo>
#include <QCheckBox>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QDir>

#include <cctype>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

const int kKeys[] = {48, 60, 72};
const char* const kLayers[] = {"Soft", "Hard"};

Bytes bytesOf(const std::string& path)
{
    const QByteArray b = kvReadFile(path);
    return Bytes(b.begin(), b.end());
}

// soxi and libsndfile both open the file as the audio it claims to be.
void expectAudioFile(const std::string& path)
{
    QByteArray info;
    EXPECT_TRUE(kvRunTool("soxi", {QString::fromStdString(path)}, &info, true)) << path << "\n" << info.constData();
    EXPECT_TRUE(kvRunTool("sndfile-info", {QString::fromStdString(path)}, &info, true)) << path;
    EXPECT_FALSE(info.contains("Error") || info.contains("error")) << path << "\n" << info.constData();
}

QStringList wavsOf(const std::function<std::string(int m, int k)>& name)
{
    QStringList list;
    for (int m = 0; m < 2; ++m)
        for (int k : kKeys)
            list << QString::fromStdString(name(m, k));
    list.sort();
    return list;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// ---------------------------------------------------------------------------
// The menu's entries.

TEST(ExportFormats, EveryMenuEntryNamesItsFormat)
{
    const ExportSettings all = 0xFFFFFFFFu;
    struct Case {
        const char* entry;
        ExportKind kind;
        ExportSettings mask;
        int mode;
        ExportTarget target;
    };
    const Case cases[] = {
        {"Yamaha Montage (*.X7U)", ExportKind::Montage, 0xFFFFF4FF, 0, ExportTarget::File},
        {"Yamaha Montage (*.X7L)", ExportKind::Montage, 0xFFFFF4FF, 0, ExportTarget::File},
        {"WAV-Files", ExportKind::WavSet, all, 0, ExportTarget::None},
        {"WAV-Files (Loop only)", ExportKind::WavSet, all, 0, ExportTarget::None},
        {"AIFF-Files", ExportKind::AiffSet, all, 0, ExportTarget::None},
        {"AIFF-Files (Loop only)", ExportKind::AiffSet, all, 0, ExportTarget::None},
        {"Camel Audio Alchemy (*.sfz)", ExportKind::SFZ, all, 0, ExportTarget::File},
        {"Bitwig Studio (*.multisample)", ExportKind::Bitwig, all, 0, ExportTarget::File},
        {"Cakewalk Dimension (*.sfz)", ExportKind::SFZ, all, 0, ExportTarget::File},
        {"SoundFont2 (*.sf2)", ExportKind::SoundFont2, 0xFFFFF4FC, 0, ExportTarget::File},
        {"Steinberg HALion (*.xml)", ExportKind::HALion, all, 0, ExportTarget::File},
        {"Apple Logic Pro EXS 24 (*.sf2)", ExportKind::SoundFont2, 0xFFFFF4FC, 0, ExportTarget::File},
        {"Tascam Gigastudio (*.wav)", ExportKind::WavSet, all, 0, ExportTarget::None},
        {"Propellerhead Software Reason NN-XT (*.sxt)", ExportKind::NNXT, 0xFFFFFCFC, 0, ExportTarget::File},
        {"Emu Emulator X (*.wav)", ExportKind::WavSet, all, 0, ExportTarget::None},
        {"Yellow Tools Independence (*.SF2)", ExportKind::SoundFont2, 0xFFFFF4FC, 0, ExportTarget::File},
        {"MOTU Machfive (*.wav)", ExportKind::WavSet, all, 0, ExportTarget::None},
        {"NI Kontakt (*.sxt)", ExportKind::NNXT, 0xFFFFFCFC, 0, ExportTarget::File},
        {"Waldorf Blofeld (*.xml)", ExportKind::Blofeld, all, 0, ExportTarget::File},
        {"Korg Kronos (*.KMP)", ExportKind::Kronos, all, 0, ExportTarget::File},
        {"rgc:audio (*.sfz)", ExportKind::SFZ, all, 0, ExportTarget::File},
        {"Maz Studio Tools VSampler (*.sf2)", ExportKind::SoundFont2, 0xFFFFF4FC, 0, ExportTarget::File},
        {"Volca Sample", ExportKind::Volca, 0xFFFCFFFF, 2, ExportTarget::None},
        {"Korg Microsampler (*.msmpl_bank)", ExportKind::MicroSampler, 0xFFFFF49E, 1, ExportTarget::File},
        {"Synthstrom Deluge (*.xml)", ExportKind::Deluge, all, 3, ExportTarget::Folder},
        {"Sequential Prophet-X (*.zip)", ExportKind::ProphetX, 0xFFFFF490, 5, ExportTarget::Folder},
        {"Waldorf Quantum and Iridium (*.map)", ExportKind::Quantum, all, 4, ExportTarget::Folder},
    };
    for (const Case& c : cases) {
        const ExportFormat f = KVexportFormatOf(kvExportEntryOf(c.entry));
        EXPECT_EQ(f.kind, c.kind) << c.entry;
        EXPECT_EQ(f.mask, c.mask) << c.entry;
        EXPECT_EQ(f.mode, c.mode) << c.entry;
        EXPECT_EQ(f.target, c.target) << c.entry;
    }
    EXPECT_EQ(KVexportFormatOf(ExportEntry::None).kind, ExportKind::None);
    EXPECT_EQ(KVexportFilterExtension(kvExportEntryOf("Yellow Tools Independence (*.SF2)")), "SF2");
    EXPECT_EQ(KVexportFilterExtension(kvExportEntryOf("Korg Microsampler (*.msmpl_bank)")), "msmpl_bank");
    EXPECT_EQ(KVexportFilterExtension(kvExportEntryOf("WAV-Files")), "");
}

TEST_F(ExportCommandTest, TheEntryChoosesTheWriterWhateverItsText)
{
    // Each text names another format, loop choice or extension than its entry:
    // the text only titles the dialogs.
    struct Case {
        ExportEntry entry;
        const char* text;
        const char* choose; // the save dialog's answer in out/; null: none asked
        int mode;
        QStringList naming;
        const char* written; // the file the writer puts in out/; null: WAV files only
        const char* magic;   // its first bytes
    };
    const Case cases[] = {
        {ExportEntry::SoundFont2, "Volca Sample WAV-Files (Loop only) (*.sxt)", "Piano", 0, {}, "Piano.sf2", "RIFF"},
        {ExportEntry::WavFiles, "SoundFont2 (*.sf2) (Loop only)", nullptr, 0, {"Wav Export"}, nullptr, "RIFF"},
        {ExportEntry::KorgMicrosampler, "Synthstrom Deluge prophet (*.sfz)", "Piano.msmpl_bank", 1, {},
         "Piano.msmpl_bank", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QDir(QString::fromStdString(out)).removeRecursively();
        QDir().mkpath(QString::fromStdString(out));
        prompts.messages.clear();
        driver.settings.clear();
        driver.namingTitles.clear();
        if (c.choose)
            prompts.choose(QString::fromStdString(out) + "/" + c.choose);
        command->exportSelectedProject(c.entry, c.text);
        waitForJob();
        ASSERT_EQ(driver.settings.size(), 1u);
        EXPECT_EQ(driver.settings[0].title, QString("Export Settings - ") + c.text);
        EXPECT_EQ(driver.settings[0].mode, c.mode);
        EXPECT_EQ(driver.namingTitles, c.naming);
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();
        const QStringList written = files();
        ASSERT_FALSE(written.isEmpty());
        if (c.written)
            EXPECT_TRUE(written.contains(c.written)) << written.join(", ").toStdString();
        else
            for (const QString& f : written)
                EXPECT_TRUE(f.endsWith(".wav")) << f.toStdString();
        if (c.magic) {
            QFile file(QString::fromStdString(out) + "/" + (c.written ? QString(c.written) : written.first()));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.read(4), QByteArray(c.magic));
            if (c.entry == ExportEntry::SoundFont2) {
                EXPECT_EQ(file.read(8).mid(4), QByteArray("sfbk"));
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Every entry, end to end.

namespace {

struct EndToEnd {
    const char* entry;
    int mode;
    const char* choose;  // the save dialog's answer in out/; "/" for the folder itself; null: none asked
    std::function<QStringList(const KVprj*)> files;
    std::function<void(ExportCommandTest*, const KVprj*)> check;
};

} // namespace

TEST_F(ExportCommandTest, EveryEntryWritesItsFilesAndTheyReadBackOutside)
{
    auto named = [](const char* nameTemplate, const char* extension) {
        return [=](const KVprj* p) {
            return wavsOf([&](int m, int k) {
                return KVexport_expandNameTemplate(p, m, k, nameTemplate) + extension;
            });
        };
    };
    auto withWavs = [](const char* main, std::function<std::string(const KVprj*, int, int)> wav) {
        return [=](const KVprj* p) {
            QStringList list = wavsOf([&](int m, int k) { return wav(p, m, k); });
            list << main;
            return sorted(list);
        };
    };
    auto sfzWav = [](const KVprj*, int m, int k) { return KVsfz_sampleName("Piano", m, k); };
    auto halionWav = [](const KVprj*, int m, int k) {
        return KVhalion_sampleName("Piano", "Piano", kLayers[m], k);
    };
    auto nnxtWav = [](const KVprj*, int m, int k) { return KVnnxt_sampleName("Piano", m, k); };
    auto none = [](const KVprj*) { return QStringList(); };
    auto only = [](const char* file) { return [=](const KVprj*) { return QStringList{file}; }; };

    auto wavCheck = [](ExportCommandTest* t, const KVprj*) {
        for (const QString& f : t->files())
            expectAudioFile(t->outFile(f));
    };
    auto soundFont = [](ExportCommandTest* t, const KVprj*) {
        const std::string bank = t->outFile(t->files().first());
        std::vector<KVnote> notes;
        for (int velocity : {30, 100})
            for (int i = 0; i < 3; ++i)
                notes.push_back({kKeys[i], velocity, (velocity == 30 ? 0.0 : 2.0) + 0.6 * i,
                                 (velocity == 30 ? 0.0 : 2.0) + 0.6 * i + 0.3});
        const std::string rendered = t->data.localPath("played.wav");
        EXPECT_EQ(kvPlaySoundFont(bank, notes, rendered), "");
        for (const KVnote& n : notes)
            EXPECT_GT(kvRms(rendered, n.on + 0.01, 0.05), 0.002) << "key " << n.key << " velocity " << n.velocity;
    };
    auto sfz = [](ExportCommandTest* t, const KVprj*) {
        const QString text = QString::fromUtf8(kvReadFile(t->outFile("Piano.sfz")));
        const QRegularExpression sample("sample=([^\\r\\n]+)");
        int samples = 0;
        for (auto it = sample.globalMatch(text); it.hasNext(); ++samples)
            expectAudioFile(t->outFile(it.next().captured(1)));
        EXPECT_EQ(samples, 6);
    };
    auto halion = [](ExportCommandTest* t, const KVprj*) {
        const std::string mapping = t->outFile("Piano.xml");
        QByteArray lint;
        EXPECT_TRUE(kvRunTool("xmllint", {"--noout", QString::fromStdString(mapping)}, &lint, true)) << lint.constData();
        EXPECT_EQ(QApplication::clipboard()->text().toUtf8(), kvReadFile(mapping)) << "the clipboard holds the file";
        for (const QString& f : t->files())
            if (f.endsWith(".wav"))
                expectAudioFile(t->outFile(f));
    };
    auto nnxt = [](ExportCommandTest* t, const KVprj*) {
        const NnxtWalk w = walkNnxt(bytesOf(t->outFile("Piano.sxt")));
        EXPECT_EQ(w.zones, 6u);
        for (const std::string& reference : w.references)
            expectAudioFile(t->outFile(QString::fromStdString(reference)));
    };
    auto kronos = [](ExportCommandTest* t, const KVprj*) {
        EXPECT_EQ(kvReadFile(t->outFile("Piano00.KSC")),
                  QByteArray("#KORG Script Version 1.0\r\nSoft000.KMP\r\nSoft001.KMP\r\nHard010.KMP\r\nHard011.KMP\r\n"));
        int samples = 0;
        for (const QString& f : t->files()) {
            if (f.endsWith(".KMP"))
                walkKorgChunks(bytesOf(t->outFile(f)), {"MSP1", "NAME", "RLP1", "MNO1"});
            if (f.endsWith(".KSF")) {
                walkKorgChunks(bytesOf(t->outFile(f)), {"SMP1", "SMD1", "SNO1", "NAME"});
                ++samples;
            }
        }
        EXPECT_EQ(samples, 12) << "two layers, two channels, three keys";
    };
    auto micro = [](ExportCommandTest* t, const KVprj*) {
        const std::vector<MicroSlot> bankSlots = walkMicroBank(bytesOf(t->outFile("Piano.msmpl_bank")));
        ASSERT_EQ(bankSlots.size(), 36u);
        for (int slot = 0; slot < 36; ++slot)
            EXPECT_EQ(bankSlots[slot].name != "INITSMPL", slot == 0 || slot == 12 || slot == 24) << "slot " << slot;
    };
    auto montageFile = [](const char* file) {
        return [=](ExportCommandTest* t, const KVprj*) {
            const montage::File f = montage::walk(kvReadFile(t->outFile(file)));
            ASSERT_EQ(f.elements.size(), 2u);
            EXPECT_EQ(f.elements[0].name, "Soft");
            EXPECT_EQ(f.elements[1].name, "Hard");
            for (const auto& e : f.elements)
                EXPECT_EQ(e.keyBanks.size(), 6u) << "three keys, two channels each";
            EXPECT_EQ(f.performanceName, QByteArray("Piano\0", 6));
        };
    };
    // The volca transfer dialog opens on the current multisample's three
    // keys; nothing is written.
    auto volca = [](ExportCommandTest* t, const KVprj*) {
        ASSERT_EQ(t->driver.volca.size(), 1u);
        EXPECT_EQ(t->driver.volca[0].entries, 3);
        EXPECT_TRUE(t->driver.volca[0].memory.endsWith("%")) << t->driver.volca[0].memory.toStdString();
        EXPECT_TRUE(t->driver.volca[0].duration.endsWith(" s")) << t->driver.volca[0].duration.toStdString();
    };
    // The template exports: the devices with one loop choice first say that
    // some keys loop and some do not; nothing else is said.
    auto templated = [](ExportCommandTest* t, const KVprj*) {
        EXPECT_EQ(t->prompts.messages.size(), t->driver.settings[0].mode >= 3 ? 1 : 0)
            << t->prompts.texts().join("\n").toStdString();
        for (const QString& f : t->files()) {
            if (f.endsWith(".wav")) {
                expectAudioFile(t->outFile(f));
            } else if (f.endsWith(".multisample") || f.endsWith(".zip")) {
                EXPECT_TRUE(kvReadFile(t->outFile(f)).startsWith("PK")) << f.toStdString();
            }
        }
    };
    auto withKeys = [](const char* document, const char* folder, bool layerInName, int layers) {
        return [=](const KVprj*) {
            QStringList list{document};
            for (int m = 0; m < layers; ++m)
                for (int k : kKeys)
                    list << QString(folder) + (layerInName ? QString::asprintf("Noname-%02d-%03d.wav", m, k)
                                                           : QString::asprintf("Noname%03d.wav", k));
            list.sort();
            return list;
        };
    };

    const char* const longWav = KV_EXPORT_LONG_TEMPLATE;
    const EndToEnd cases[] = {
        {"Yamaha Montage (*.X7U)", 0, "Piano.X7U", only("Piano.X7U"), montageFile("Piano.X7U")},
        {"Yamaha Montage (*.X7L)", 0, "Piano.X7L", only("Piano.X7L"), montageFile("Piano.X7L")},
        {"WAV-Files", 0, nullptr, named(longWav, ".wav"), wavCheck},
        {"WAV-Files (Loop only)", 0, nullptr, named(longWav, ".wav"), wavCheck},
        {"AIFF-Files", 0, nullptr, named(longWav, ".aiff"), wavCheck},
        {"AIFF-Files (Loop only)", 0, nullptr, named(longWav, ".aiff"), wavCheck},
        {"Camel Audio Alchemy (*.sfz)", 0, "Piano.sfz", withWavs("Piano.sfz", sfzWav), sfz},
        {"Bitwig Studio (*.multisample)", 0, "Piano.multisample", only("Piano.multisample"), templated},
        {"Cakewalk Dimension (*.sfz)", 0, "Piano.sfz", withWavs("Piano.sfz", sfzWav), sfz},
        {"SoundFont2 (*.sf2)", 0, "Piano.sf2", only("Piano.sf2"), soundFont},
        {"Steinberg HALion (*.xml)", 0, "Piano.xml", withWavs("Piano.xml", halionWav), halion},
        {"Apple Logic Pro EXS 24 (*.sf2)", 0, "Piano.sf2", only("Piano.sf2"), soundFont},
        {"Tascam Gigastudio (*.wav)", 0, nullptr, named(longWav, ".wav"), wavCheck},
        {"Propellerhead Software Reason NN-XT (*.sxt)", 0, "Piano.sxt", withWavs("Piano.sxt", nnxtWav), nnxt},
        {"Emu Emulator X (*.wav)", 0, nullptr, named(longWav, ".wav"), wavCheck},
        {"Yellow Tools Independence (*.SF2)", 0, "Piano.SF2", only("Piano.SF2"), soundFont},
        {"MOTU Machfive (*.wav)", 0, nullptr, named(longWav, ".wav"), wavCheck},
        {"NI Kontakt (*.sxt)", 0, "Piano.sxt", withWavs("Piano.sxt", nnxtWav), nnxt},
        {"Waldorf Blofeld (*.xml)", 0, "Piano.xml", withWavs("Piano.xml", halionWav), halion},
        {"Korg Kronos (*.KMP)", 0, "Piano.KMP", nullptr, kronos},
        {"rgc:audio (*.sfz)", 0, "Piano.sfz", withWavs("Piano.sfz", sfzWav), sfz},
        {"Maz Studio Tools VSampler (*.sf2)", 0, "Piano.sf2", only("Piano.sf2"), soundFont},
        {"Volca Sample", 2, nullptr, none, volca},
        {"Korg Microsampler (*.msmpl_bank)", 1, "Piano.msmpl_bank", only("Piano.msmpl_bank"), micro},
        {"Synthstrom Deluge (*.xml)", 3, "/", withKeys("SYNTHS/SYNT000.XML", "SAMPLES/KVAN/SYNT000/", false, 1), templated},
        {"Sequential Prophet-X (*.zip)", 5, "/", only("px/u00/01 Ambience/02. Warm_Pad.zip"), templated},
        {"Waldorf Quantum and Iridium (*.map)", 4, "/", withKeys("samples/Strings/Strings.map", "samples/Strings/", true, 2), templated},
    };
    for (const EndToEnd& c : cases) {
        SCOPED_TRACE(c.entry);
        QDir(QString::fromStdString(out)).removeRecursively();
        QDir().mkpath(QString::fromStdString(out));
        prompts.messages.clear();
        driver.settings.clear();
        driver.namingTitles.clear();
        QApplication::clipboard()->setText("before");
        if (c.choose)
            prompts.choose(QString::fromStdString(out) + (std::string(c.choose) == "/" ? "" : "/" + QString(c.choose)));
        exportEntry(c.entry);

        ASSERT_EQ(driver.settings.size(), 1u);
        EXPECT_EQ(driver.settings[0].title, QString("Export Settings - ") + c.entry);
        EXPECT_EQ(driver.settings[0].mode, c.mode);
        const QString entry = QString(c.entry).toLower();
        const QString loopOnly = entry.contains("loop only") ? " (Loop Only)" : "";
        if (entry.contains("wav-files") || entry.contains("(*.wav)")) {
            EXPECT_EQ(driver.namingTitles, QStringList{"Wav Export" + loopOnly});
        } else if (entry.contains("aiff")) {
            EXPECT_EQ(driver.namingTitles, QStringList{"Aiff Export" + loopOnly});
        } else {
            EXPECT_TRUE(driver.namingTitles.isEmpty());
        }
        if (c.files) {
            EXPECT_EQ(files(), c.files(project));
        } else {
            EXPECT_EQ(files().size(), 17) << files().join(", ").toStdString();
        }
        for (const QString& f : files())
            EXPECT_FALSE(f.contains(".kvtmp")) << "no temporary file stays";
        const ExportKind kind = KVexportKindOf(kvExportEntryOf(c.entry));
        const bool tellsLater = kind == ExportKind::Deluge || kind == ExportKind::Quantum ||
                                kind == ExportKind::ProphetX;
        if (kind == ExportKind::HALion || kind == ExportKind::Blofeld) {
            ASSERT_EQ(prompts.messages.size(), 1);
            EXPECT_EQ(prompts.messages[0].title, "Export Information");
        } else if (!tellsLater) {
            EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();
        }
        c.check(this, project);
    }
}

// ---------------------------------------------------------------------------
// The proposed settings.

namespace {

// Runs the entries with the settings dialog cancelled, returning the word
// each dialog showed (rate, depth and channels; the option boxes apart).
std::vector<ExportSettings> proposals(ExportCommandTest* t, const QStringList& entries,
                                      std::function<void(ExportSettingsDialog*)> answer = nullptr)
{
    t->driver.settings.clear();
    t->driver.onSettings = answer ? answer : [](ExportSettingsDialog* d) { d->reject(); };
    std::vector<ExportSettings> words;
    for (const QString& entry : entries) {
        t->exportEntry(entry);
        words.push_back(t->driver.settings.back().proposed);
    }
    return words;
}

const ExportSettings kGroupBits = 0x00FFFFFFu;

} // namespace

TEST_F(ExportCommandTest, ProposedSettingsFollowTheFormatAndTheLastProposal)
{
    // The first SoundFont 2 export: 44.1 kHz, 16 bit, stereo, every box on.
    auto words = proposals(this, {"SoundFont2 (*.sf2)"});
    EXPECT_EQ(words[0], 0x00020408u | KV_EXPORT_HQ_ON | KV_EXPORT_LEVELS_ON | KV_EXPORT_TRIM_ON);
    EXPECT_EQ(driver.settings[0].enabled.size(), 11) << "22.05 to 192 kHz, 16 bit, every channel choice";
    // A microSAMPLER export then proposes 0x08, shown as 24 kHz.
    words = proposals(this, {"Korg Microsampler (*.msmpl_bank)"});
    EXPECT_EQ(words[0] & kGroupBits, 0x00020408u);
    // A Prophet X export: 48 kHz.
    words = proposals(this, {"Sequential Prophet-X (*.zip)"});
    EXPECT_EQ(words[0] & 0xFFu, KV_EXPORT_RATE_48000);
    EXPECT_TRUE(prompts.texts().last().contains("The Prophet X format only supports one or the other"));

    // A fresh command: microSAMPLER first proposes 48 kHz, and the SoundFont 2
    // export after it keeps it.
    command.reset(new ExportCommand(&model, &window));
    QSettings(iniPath(), QSettings::IniFormat).clear();
    command.reset(new ExportCommand(&model, &window));
    words = proposals(this, {"Korg Microsampler (*.msmpl_bank)", "SoundFont2 (*.sf2)"});
    EXPECT_EQ(words[0] & kGroupBits, 0x00020410u);
    EXPECT_EQ(words[1] & kGroupBits, 0x00020410u);

    // Another choice in the dialog is used once, never proposed again (the
    // save dialog is cancelled here).
    driver.onSettings = [](ExportSettingsDialog* d) {
        d->findChild<QRadioButton*>("radioButton_freq_22")->setChecked(true);
        d->accept();
    };
    exportEntry("SoundFont2 (*.sf2)");
    EXPECT_EQ(prompts.choosers.size(), 1);
    words = proposals(this, {"SoundFont2 (*.sf2)"});
    EXPECT_EQ(words[0] & 0xFFu, KV_EXPORT_RATE_48000);

    // The first volca export: mono mix.
    QSettings(iniPath(), QSettings::IniFormat).clear();
    command.reset(new ExportCommand(&model, &window));
    words = proposals(this, {"Volca Sample"});
    EXPECT_EQ(words[0] & kGroupBits, 0x00040408u);
}

TEST_F(ExportCommandTest, DevicesWithOneLoopChoiceStartFromTheProject)
{
    // Some keys loop: the user is told first, and the loop box starts on.
    prompts.messages.clear();
    auto words = proposals(this, {"Synthstrom Deluge (*.xml)"});
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].title, "Info");
    EXPECT_EQ(prompts.messages[0].text,
              "This project contains both single shot and looped samples. The Deluge format only supports one or "
              "the other per project. Please adjust the \"Loop all samples\" setting in the following dialog.");
    EXPECT_NE(words[0] & KV_EXPORT_ONLY_LOOPS, 0u);
    EXPECT_EQ(words[0] & (KV_EXPORT_LEVELS_ON | KV_EXPORT_LEVELS_OFF), KV_EXPORT_LEVELS_OFF);

    // Every key loops: no message, the box on.
    for (int m = 0; m < 2; ++m)
        for (int k : kKeys) {
            KVmsl_key& key = project->multisamples[m].keys[k];
            key.loopMode = KV_LOOP_FORWARD;
            key.Loop_In = 100;
            key.Loop_Out = 400;
        }
    prompts.messages.clear();
    words = proposals(this, {"Waldorf Quantum and Iridium (*.map)"});
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_NE(words[0] & KV_EXPORT_ONLY_LOOPS, 0u);
    // No key loops: the box off.
    for (int m = 0; m < 2; ++m)
        for (int k : kKeys)
            project->multisamples[m].keys[k].loopMode = KV_LOOP_NONE;
    words = proposals(this, {"Synthstrom Deluge (*.xml)"});
    EXPECT_TRUE(prompts.messages.isEmpty());
    EXPECT_EQ(words[0] & KV_EXPORT_ONLY_LOOPS, 0u);
}

// ---------------------------------------------------------------------------
// Errors, full disks and cancels.

namespace {

// The file kinds, each with the file its save dialog is answered with.
struct FileEntry {
    const char* entry;
    const char* file;
    const char* main; // the file the export puts in place last, relative to out
};
const FileEntry kFileEntries[] = {
    {"SoundFont2 (*.sf2)", "Piano.sf2", "Piano.sf2"},
    {"Cakewalk Dimension (*.sfz)", "Piano.sfz", "Piano.sfz"},
    {"Steinberg HALion (*.xml)", "Piano.xml", "Piano.xml"},
    {"NI Kontakt (*.sxt)", "Piano.sxt", "Piano.sxt"},
    {"Korg Kronos (*.KMP)", "Piano.KMP", "Piano00.KSC"},
    {"Korg Microsampler (*.msmpl_bank)", "Piano.msmpl_bank", "Piano.msmpl_bank"},
    {"Yamaha Montage (*.X7U)", "Piano.X7U", "Piano.X7U"},
};

bool isTemporary(const QString& file)
{
    return file.contains(".kvtmp");
}

} // namespace

TEST_F(ExportCommandTest, AFolderThatCannotBeWrittenIsAnErrorAndWritesNothing)
{
    // A plain file where the folder should be: no one can write below it.
    ASSERT_TRUE(kvWriteFile(data.localPath("plain"), "x"));
    const QString folder = QString::fromStdString(data.localPath("plain")) + "/out";
    for (const FileEntry& e : kFileEntries) {
        SCOPED_TRACE(e.entry);
        prompts.messages.clear();
        prompts.choose(folder + "/" + e.file);
        exportEntry(e.entry);
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Critical);
        EXPECT_EQ(prompts.messages[0].title, "Error");
        EXPECT_TRUE(prompts.messages[0].text.contains(QString::fromStdString(data.localPath("plain"))))
            << prompts.messages[0].text.toStdString();
    }
    EXPECT_EQ(prompts.messages.last().text.left(27), "Could not write this file: ");
    EXPECT_EQ(filesBelow(QString::fromStdString(data.path())).filter("out/").size(), 0);
}

TEST_F(ExportCommandTest, AFullDiskIsAnErrorAndLeavesNoPartFile)
{
    std::vector<std::pair<const char*, const char*>> entries;
    for (const FileEntry& e : kFileEntries)
        entries.push_back({e.entry, e.file});
    entries.push_back({"WAV-Files", nullptr});
    entries.push_back({"AIFF-Files", nullptr});
    for (const auto& e : entries) {
        SCOPED_TRACE(e.first);
        QDir(QString::fromStdString(out)).removeRecursively();
        QDir().mkpath(QString::fromStdString(out));
        prompts.messages.clear();
        if (e.second)
            prompts.choose(QString::fromStdString(out) + "/" + e.second);
        // Room for no whole file of the export.
        ASSERT_TRUE(kvWithFileSizeLimit(3000, [&] { exportEntry(e.first); }));
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Critical);
        EXPECT_EQ(prompts.messages[0].title, "Error");
        const QStringList left = files();
        EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
    }
}

TEST_F(ExportCommandTest, AProjectWithoutTakesHasNothingToExport)
{
    for (int m = 0; m < 2; ++m)
        for (int k : kKeys)
            KVutil_removeFile(KVkey_samplePath(k, project, project->multisamples[m].name).c_str());
    for (const FileEntry& e : kFileEntries) {
        SCOPED_TRACE(e.entry);
        prompts.messages.clear();
        prompts.choose(QString::fromStdString(out) + "/" + e.file);
        exportEntry(e.entry);
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].title, "Error");
        EXPECT_TRUE(prompts.messages[0].text.endsWith("There is nothing to export."))
            << prompts.messages[0].text.toStdString();
    }
    // The sets learn it in the naming dialog, which stays open.
    prompts.messages.clear();
    driver.onNaming = [this](ExportNamingDialog* d) {
        driver.clickBrowse(d);
        d->findChild<QPushButton*>("pushButton_export")->click();
    };
    exportEntry("AIFF-Files");
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].title, "Export Error");
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(ExportCommandTest, CancelLeavesTheFolderAsItWasAndSaysNothing)
{
    struct Case {
        const char* entry;
        const char* file;
        const char* main;
    };
    std::vector<Case> cases;
    for (const FileEntry& e : kFileEntries)
        cases.push_back({e.entry, e.file, e.main});
    cases.push_back({"WAV-Files", nullptr, nullptr});
    cases.push_back({"AIFF-Files (Loop only)", nullptr, nullptr});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        QDir(QString::fromStdString(out)).removeRecursively();
        QDir().mkpath(QString::fromStdString(out));
        // An earlier export's file stays as it was.
        if (c.main) {
            ASSERT_TRUE(kvWriteFile(outFile(c.main), "previous"));
        }
        prompts.messages.clear();
        if (c.file)
            prompts.choose(QString::fromStdString(out) + "/" + c.file);
        driver.cancelAt(2);
        exportEntry(c.entry);
        EXPECT_EQ(driver.progressTexts.filter("Working on").size(), 2);
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();
        if (c.main) {
            EXPECT_EQ(kvReadFile(outFile(c.main)), QByteArray("previous"));
        }
        // What stays beside it are the complete sample files the writer put
        // in place before the cancel: fewer than a whole export's.
        int samples = 0;
        for (const QString& f : files()) {
            EXPECT_FALSE(isTemporary(f)) << f.toStdString();
            if (f == c.main)
                continue;
            ++samples;
            if (f.endsWith(".KSF"))
                walkKorgChunks(bytesOf(outFile(f)), {"SMP1", "SMD1", "SNO1", "NAME"});
            else
                expectAudioFile(outFile(f));
        }
        EXPECT_LT(samples, QString(c.entry).contains("Kronos") ? 12 : 6) << files().join(", ").toStdString();
    }
}

// ---------------------------------------------------------------------------
// After the writer.

TEST_F(ExportCommandTest, TheMappingGoesToTheClipboardOnlyWhenTheUserSaysSo)
{
    QApplication::clipboard()->setText("before");
    prompts.answer(QMessageBox::No);
    run("Steinberg HALion (*.xml)", "Piano.xml");
    ASSERT_EQ(prompts.messages.size(), 1);
    const Prompt::Message& halion = prompts.messages[0];
    EXPECT_EQ(halion.kind, Prompt::Kind::Question);
    EXPECT_EQ(halion.text, "The Export is finished.\nThe rendered WAV-files are on the Disk.\n"
                           "Do you want to copy the Mapping Information to Clipboard?\n\n"
                           "You could then press Ctrl+V in HALion's Keyzone Editor.\n\n"
                           "Note: Set the \"Volume Sensitivity\" in HALion (Options / Play Mode)\n"
                           "to 100%, especially when using several Velocity Layers.");
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    EXPECT_EQ(files().size(), 7) << "written either way";

    prompts.answer(QMessageBox::Yes);
    run("Waldorf Blofeld (*.xml)", "Blofeld.xml");
    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_EQ(prompts.messages[1].text, "The Export is finished.\nThe rendered WAV-files are on the Disk.\n"
                                        "Do you want to copy the Mapping Information to Clipboard?\n\n"
                                        "Use Spectre to import and dump the sample set to Blofeld.\n\n");
    EXPECT_EQ(QApplication::clipboard()->text().toUtf8(), kvReadFile(outFile("Blofeld.xml")));

    // A cancelled export asks nothing and leaves the clipboard alone.
    QApplication::clipboard()->setText("before");
    driver.cancelAt(1);
    run("Steinberg HALion (*.xml)", "Piano.xml");
    EXPECT_EQ(prompts.messages.size(), 2);
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

TEST_F(ExportCommandTest, MontageTakesEveryLayerAndSaysWhenMoreThanEightCannotPlay)
{
    const QString warning = "Montage Export does not support more than 8 multisamples per project. \n Only the first "
                            "8 layers will be exported.";
    auto addLayers = [&](int count) {
        while (model.multisampleCount() < count) {
            ASSERT_FALSE(model.addMultisample(true).failed);
            KVmsl* ms = model.currentMultisampleForEdit();
            KVutil_formatText(ms->name, sizeof ms->name, "Layer %d", model.multisampleCount());
            ms->KBrangeIn = 36;
            ms->KBrangeOut = 96;
            addTake(model.currentMultisampleIndex(), 48, kvSineTake(16, 1, 44100, 1000, 0.5));
        }
        refreshFlags();
    };
    addLayers(8);
    run("Yamaha Montage (*.X7U)", "Eight.X7U");
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();
    EXPECT_EQ(montage::walk(kvReadFile(outFile("Eight.X7U"))).elements.size(), 8u);

    addLayers(9);
    run("Yamaha Montage (*.X7L)", "Nine.X7L");
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Warning);
    EXPECT_EQ(prompts.messages[0].title, "Warning");
    EXPECT_EQ(prompts.messages[0].text, warning);
    const montage::File f = montage::walk(kvReadFile(outFile("Nine.X7L")));
    ASSERT_EQ(f.elements.size(), 9u) << "every layer is in the file";
    EXPECT_EQ(f.elements[8].name, "Layer 9");
    for (size_t part = 0; part < f.parts.size(); ++part)
        EXPECT_EQ(uint8_t(f.parts[part][148]), part < 8 ? part + 1 : 0u) << "part " << part;

    // Without its reference beside the program nothing is written.
    const QString reference = ExportCommand::montageTemplatePath();
    ASSERT_TRUE(QFile::remove(reference));
    prompts.messages.clear();
    run("Yamaha Montage (*.X7U)", "Gone.X7U");
    ASSERT_EQ(prompts.messages.size(), 2);
    EXPECT_EQ(prompts.messages[1].kind, Prompt::Kind::Critical);
    EXPECT_EQ(prompts.messages[1].text, "Could not find template: " + reference);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(outFile("Gone.X7U"))));
}

// ---------------------------------------------------------------------------
// Targets.

TEST_F(ExportCommandTest, TheTargetFolderIsRememberedAcrossRuns)
{
    // With none remembered the save dialog starts in the data folder.
    driver.onSettings = [](ExportSettingsDialog* d) { d->accept(); };
    exportEntry("SoundFont2 (*.sf2)");
    ASSERT_EQ(prompts.choosers.size(), 1);
    EXPECT_EQ(prompts.choosers[0].kind, Prompt::ChooserKind::SaveFile);
    EXPECT_EQ(prompts.choosers[0].caption, "Save File As ");
    EXPECT_EQ(prompts.choosers[0].folder, QString::fromStdString(data.path()) + "/Piano");
    EXPECT_EQ(prompts.choosers[0].filter, "SoundFont2 (*.sf2)");

    const QString elsewhere = QString::fromStdString(data.localPath("elsewhere"));
    QDir().mkpath(elsewhere);
    prompts.choose(elsewhere + "/Bank.sf2");
    exportEntry("SoundFont2 (*.sf2)");
    EXPECT_TRUE(QFile::exists(elsewhere + "/Bank.sf2"));
    EXPECT_EQ(command->lastExportFolder(), elsewhere);

    // A new window's command starts there, with the word proposed last.
    const ExportSettings word = command->exportSettings();
    command.reset(new ExportCommand(&model, &window));
    EXPECT_EQ(command->lastExportFolder(), elsewhere);
    EXPECT_EQ(command->exportSettings(), word);
    exportEntry("Synthstrom Deluge (*.xml)");
    EXPECT_EQ(prompts.choosers.last().kind, Prompt::ChooserKind::ExistingFolder);
    EXPECT_EQ(prompts.choosers.last().caption, "Select Directory");
    EXPECT_EQ(prompts.choosers.last().folder, elsewhere);

    // A folder that is gone falls back to the data folder.
    QDir(elsewhere).removeRecursively();
    exportEntry("Korg Kronos (*.KMP)");
    EXPECT_EQ(prompts.choosers.last().folder, QString::fromStdString(data.path()) + "/Piano");
}

TEST_F(ExportCommandTest, TheFileWrittenIsTheOneConfirmedOrTheUserIsAsked)
{
    // No extension typed: the filter's.
    run("Yellow Tools Independence (*.SF2)", "Bank");
    EXPECT_EQ(files(), QStringList{"Bank.SF2"});
    run("Yamaha Montage (*.X7L)", "Perf");
    EXPECT_TRUE(files().contains("Perf.X7L"));
    EXPECT_EQ(montage::walk(kvReadFile(outFile("Perf.X7L"))).performanceName, QByteArray("Perf\0", 5));
    EXPECT_TRUE(prompts.messages.isEmpty());

    // Several dots: the name up to the first and the extension after the last.
    run("SoundFont2 (*.sf2)", "Piano.v2.final.sf2");
    EXPECT_TRUE(files().contains("Piano.sf2"));
    EXPECT_FALSE(files().contains("Piano.v2.final.sf2"));
    EXPECT_TRUE(prompts.messages.isEmpty()) << "nothing was there to replace";

    // That file exists now: replacing it needs a yes.
    ASSERT_TRUE(kvWriteFile(outFile("Piano.sf2"), "keep me"));
    prompts.answer(QMessageBox::No);
    run("SoundFont2 (*.sf2)", "Piano.v3.sf2");
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].title, "Overwrite Confirmation");
    EXPECT_EQ(prompts.messages[0].text, "The export writes \"" + QString::fromStdString(outFile("Piano.sf2")) +
                                            "\", which already exists. Do you want to replace it?");
    EXPECT_EQ(kvReadFile(outFile("Piano.sf2")), QByteArray("keep me"));
    prompts.answer(QMessageBox::Yes);
    run("SoundFont2 (*.sf2)", "Piano.v3.sf2");
    EXPECT_NE(kvReadFile(outFile("Piano.sf2")), QByteArray("keep me"));
    // The file the save dialog confirmed itself is replaced without asking.
    prompts.messages.clear();
    run("SoundFont2 (*.sf2)", "Piano.sf2");
    EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(ExportCommandTest, FreeSpaceCountsWhatTheExportWrites)
{
    // A long take, so the export needs more than the 5 MiB allowance.
    addTake(0, 50, kvSineTake(16, 2, 44100, 44100 * 32, 0.5));
    refreshFlags();
    const ExportFormat sf2 = KVexportFormatOf(ExportEntry::SoundFont2);
    const ExportSettings word = KV_EXPORT_RATE_44100 | KV_EXPORT_DEPTH_16 | KV_EXPORT_CHANNELS_STEREO;
    KVexportEstimate e;
    e.multisamples = {0, 1};
    e.fixedBits = 16;
    const uint64_t estimate = KVexport_estimateBytes(project, word, e);
    ASSERT_GT(estimate, 5242880u);
    EXPECT_GE(estimate, 44100u * 32 * 4) << "the long take, stereo, 16 bit";
    int64_t free = 0;
    command->freeSpace = [&](const QString&) { return free; };
    const QString folder = QString::fromStdString(out);

    free = static_cast<int64_t>(estimate) - 5242880;
    EXPECT_TRUE(command->checkFreeSpace(folder, project, word, sf2));
    EXPECT_TRUE(prompts.messages.isEmpty());
    free -= 1;
    EXPECT_FALSE(command->checkFreeSpace(folder, project, word, sf2));
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Critical);
    EXPECT_EQ(prompts.messages[0].text, "Sorry! Not enough space available for export. Aborting!");

    // The whole command stops there, writing nothing.
    free = 0;
    prompts.messages.clear();
    run("SoundFont2 (*.sf2)", "Piano.sf2");
    EXPECT_EQ(prompts.texts(), QStringList{"Sorry! Not enough space available for export. Aborting!"});
    EXPECT_TRUE(files().isEmpty());
    // The sets are checked too, in the folder picked in their own dialog.
    for (const char* entry : {"WAV-Files", "AIFF-Files (Loop only)"}) {
        SCOPED_TRACE(entry);
        prompts.messages.clear();
        run(entry);
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Critical);
        EXPECT_TRUE(prompts.messages[0].text.startsWith("Sorry! Not enough space available for export. Aborting!"));
        EXPECT_TRUE(files().isEmpty());
    }

    // A set's own check has no allowance: what the set needs fits, a byte
    // less is refused with the figures.
    const ExportFormat wavSet = KVexportFormatOf(ExportEntry::WavFiles);
    KVexportEstimate setEstimate;
    setEstimate.multisamples = {0, 1};
    const uint64_t needed = KVexport_setBytesNeeded(project, word, setEstimate,
                                                    KVutil_toBackslashPath(folder).toUtf8().constData(),
                                                    KV_EXPORT_SHORT_TEMPLATE, ".wav");
    ASSERT_GT(needed, estimate) << "the whole set and its largest file written beside the file it replaces";
    free = static_cast<int64_t>(needed);
    prompts.messages.clear();
    EXPECT_TRUE(command->checkSetFreeSpace(folder, KV_EXPORT_SHORT_TEMPLATE, false, project, word, wavSet));
    EXPECT_TRUE(prompts.messages.isEmpty());
    free -= 1;
    EXPECT_FALSE(command->checkSetFreeSpace(folder, KV_EXPORT_SHORT_TEMPLATE, false, project, word, wavSet));
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_TRUE(prompts.messages[0].text.startsWith("Sorry! Not enough space available for export. Aborting!\n\n"
                                                    "The export needs "))
        << prompts.messages[0].text.toStdString();

    // A take that is there but cannot be read: no estimate, no export.
    free = INT64_MAX / 2;
    ASSERT_TRUE(kvWriteFile(KVkey_samplePath(60, project, project->multisamples[1].name), "no wave"));
    prompts.messages.clear();
    EXPECT_FALSE(command->checkFreeSpace(folder, project, word, sf2));
    EXPECT_TRUE(prompts.texts().join("").contains("cannot be estimated"));
}

// WAV and AIFF sets on a small disk of their own, as full as each case
// leaves it: a set that replaces the files of its names is written where the
// disk has room for half of it beside them (its files take the place of the
// old ones, one at a time); a set that finds room for none of its files is
// refused before anything is written, the message naming the room it needs.
TEST_F(ExportCommandTest, ASetIsWrittenWhereItFitsBesideTheOldOneAndRefusedFirstWhereItCannot)
{
    KVsmallDisk disk(48 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    // Eight takes of a megabyte each.
    for (int k = 50; k < 58; ++k)
        addTake(0, k, kvSineTake(16, 2, 44100, 262144, 0.5));
    refreshFlags();
    const QString set = QString::fromStdString(disk.path()) + "/set";
    const QString fresh = QString::fromStdString(disk.path()) + "/fresh";
    ASSERT_TRUE(QDir().mkpath(set));
    ASSERT_TRUE(QDir().mkpath(fresh));
    const auto sizeOf = [](const QString& folder) {
        int64_t bytes = 0;
        for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
            bytes += f.size();
        return bytes;
    };
    for (const char* entry : {"WAV-Files", "AIFF-Files"}) {
        SCOPED_TRACE(entry);
        QDir(set).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(set));
        ASSERT_TRUE(disk.leaveFree(40 << 20));
        driver.namingFolder = set;
        prompts.messages.clear();
        exportEntry(entry);
        ASSERT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();
        const QStringList names = filesBelow(set);
        ASSERT_EQ(names.size(), 14);
        const int64_t setBytes = sizeOf(set);

        // Room for half the set beside it.
        ASSERT_TRUE(disk.leaveFree(setBytes / 2));
        exportEntry(entry);
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();
        EXPECT_EQ(filesBelow(set), names);
        EXPECT_EQ(sizeOf(set), setBytes);

        // Room for none of its files, in a folder of its own.
        ASSERT_TRUE(disk.leaveFree(64 << 10));
        const int64_t free = disk.freeBytes();
        driver.namingFolder = fresh;
        exportEntry(entry);
        ASSERT_EQ(prompts.messages.size(), 1);
        EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Critical);
        const QString text = prompts.messages[0].text;
        const QRegularExpressionMatch figures =
            QRegularExpression("^Sorry! Not enough space available for export. Aborting!\n\nThe export needs "
                               "([0-9.]+) MiB of free space in \"(.*)\"; ([0-9.]+) MiB are free.$")
                .match(text);
        ASSERT_TRUE(figures.hasMatch()) << text.toStdString();
        EXPECT_GE(figures.captured(1).toDouble(), setBytes / 1048576.0 - 0.1) << "the whole set, at least";
        EXPECT_EQ(figures.captured(2), fresh);
        EXPECT_NEAR(figures.captured(3).toDouble(), free / 1048576.0, 0.06);
        EXPECT_TRUE(filesBelow(fresh).isEmpty());
        EXPECT_EQ(disk.freeBytes(), free);
        EXPECT_EQ(filesBelow(set), names);
    }
}

TEST_F(ExportCommandTest, AWritersNoteAfterAnExportIsShownAsInformation)
{
    // Three keys of 30 seconds do not fit the microSAMPLER's memory: the bank
    // is written with what fits, and its note says where it stopped.
    for (int k : {48, 50, 52})
        addTake(0, k, kvSineTake(16, 2, 44100, 44100 * 30, 0.5));
    refreshFlags();
    run("Korg Microsampler (*.msmpl_bank)", "Bank.msmpl_bank");
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Information);
    EXPECT_EQ(prompts.messages[0].title, "Information");
    EXPECT_EQ(prompts.messages[0].text, "Piano: The last exported Sample was: MIDI-Note 50 (Noname).\n\n");
    EXPECT_EQ(files(), QStringList{"Piano.msmpl_bank"}) << "named after the project, in the chosen folder";
}

// ---------------------------------------------------------------------------
// Exports as jobs.

// A second export asked for while one runs starts nothing: its dialogs never
// open, the files are written once; the progress window is gone when the job
// ends, done, failed or cancelled, and a cancelled one says nothing.
TEST_F(ExportCommandTest, OneExportAtATimeAndItsProgressWindowGoesInEveryOutcome)
{
    auto progressWindows = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<ProgressDialog*>(w) ? 1 : 0;
        return n;
    };
    bool shot = false;
    driver.onReport = [&](KVjob* job) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<ProgressDialog*>(w); p && p->job() == job && !shot) {
                shot = true;
                kvSaveScreenshot(p, "progress_export");
            }
    };
    prompts.choose(QString::fromStdString(out) + "/Piano.sfz");
    command->exportSelectedProject(ExportEntry::CakewalkDimension, "Cakewalk Dimension (*.sfz)");
    ASSERT_TRUE(model.isJobRunning());
    const size_t dialogs = driver.settings.size();
    command->exportSelectedProject(ExportEntry::CakewalkDimension, "Cakewalk Dimension (*.sfz)"); // the double click
    command->exportSelectedProject(ExportEntry::SoundFont2, "SoundFont2 (*.sf2)");
    EXPECT_EQ(driver.settings.size(), dialogs);
    waitForJob();
    driver.onReport = nullptr;
    EXPECT_TRUE(shot);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(outFile("Piano.sfz"))));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(outFile("Piano.sf2"))));
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return progressWindows() == 0; }, 60000)) << "done";

    // Failed: a plain file where the folder should be.
    ASSERT_TRUE(kvWriteFile(data.localPath("plain"), "x"));
    prompts.choose(QString::fromStdString(data.localPath("plain")) + "/out/Piano.sf2");
    exportEntry("SoundFont2 (*.sf2)");
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].kind, Prompt::Kind::Critical);
    EXPECT_TRUE(QTest::qWaitFor([&] { return progressWindows() == 0; }, 60000)) << "failed";

    // Cancelled at its first key: nothing said, the window gone.
    prompts.messages.clear();
    driver.cancelAt(1);
    run("Cakewalk Dimension (*.sfz)", "Other.sfz");
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(outFile("Other.sfz"))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return progressWindows() == 0; }, 60000)) << "cancelled";
    kvSaveScreenshot(&window, "window_after_export");
}

// A note played while an export runs (the facade's entry that MIDI input
// uses: the key is rendered and played on the window's thread) changes
// neither the exported files nor the key records: the files are byte for
// byte those of the same export without it, and the records after it are
// those before.
TEST_F(ExportCommandTest, ANotePlayedDuringAnExportChangesNeitherItsFilesNorTheRecords)
{
    struct Case {
        const char* entry;
        const char* file;
    };
    const Case cases[] = {{"Cakewalk Dimension (*.sfz)", "Piano.sfz"}, {"SoundFont2 (*.sf2)", "Piano.sf2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        auto exportInto = [&](const QString& sub, bool playNotes) {
            const QString folder = QString::fromStdString(out) + "/" + sub;
            QDir().mkpath(folder);
            bool played = false;
            driver.onReport = [&](KVjob*) {
                if (!playNotes || played)
                    return;
                played = true;
                for (int m = 0; m < project->multisampleCount; ++m)
                    for (int k = 0; k < KV_KEYS; ++k)
                        if (project->multisamples[m].keys[k].hasSample)
                            model.playKey(k);
            };
            prompts.choose(folder + "/" + c.file);
            exportEntry(c.entry);
            driver.onReport = nullptr;
            EXPECT_EQ(played, playNotes);
            std::map<QString, QByteArray> bytes;
            for (const QString& name : filesBelow(folder))
                bytes[name] = kvReadFile((folder + "/" + name).toStdString());
            // The next export writes the same names into the same place.
            QDir(folder).removeRecursively();
            return bytes;
        };
        const std::map<QString, QByteArray> quiet = exportInto("notes", false);
        std::vector<KVmsl> before(project->multisamples, project->multisamples + project->multisampleCount);
        const std::map<QString, QByteArray> played = exportInto("notes", true);
        ASSERT_FALSE(quiet.empty());
        EXPECT_TRUE(quiet == played);
        for (int m = 0; m < project->multisampleCount; ++m)
            for (int k = 0; k < KV_KEYS; ++k)
                EXPECT_EQ(std::memcmp(&before[m].keys[k], &project->multisamples[m].keys[k], sizeof(KVmsl_key)), 0)
                    << m << " " << k;
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();
    }
}

// ---------------------------------------------------------------------------
// A double click on an export entry starts one export. The two clicks arrive
// as two queued triggers of the entry, so the second comes while the first
// one's settings dialog is open (or its job runs). Every dialog an entry
// opens is answered: the settings, naming and volca dialogs by the driver,
// the file-name and tagging dialogs by the template hooks, the choosers and
// message boxes by the prompt double. The second trigger gets a chooser
// answer of its own, so an export it started would run to the end.
namespace {

// What each entry's chooser is answered with: a file in the export folder,
// the folder itself ("/"), or nothing (the entry asks no chooser).
struct EntryTarget {
    const char* text;
    const char* choose;
};

void PrintTo(const EntryTarget& t, std::ostream* os)
{
    *os << t.text;
}

const EntryTarget kTargets[] = {
    {"Yamaha Montage (*.X7U)", "Piano.X7U"},
    {"Yamaha Montage (*.X7L)", "Piano.X7L"},
    {"WAV-Files", nullptr},
    {"WAV-Files (Loop only)", nullptr},
    {"AIFF-Files", nullptr},
    {"AIFF-Files (Loop only)", nullptr},
    {"Camel Audio Alchemy (*.sfz)", "Piano.sfz"},
    {"Bitwig Studio (*.multisample)", "Piano.multisample"},
    {"Cakewalk Dimension (*.sfz)", "Piano.sfz"},
    {"SoundFont2 (*.sf2)", "Piano.sf2"},
    {"Steinberg HALion (*.xml)", "Piano.xml"},
    {"Apple Logic Pro EXS 24 (*.sf2)", "Piano.sf2"},
    {"Tascam Gigastudio (*.wav)", nullptr},
    {"Propellerhead Software Reason NN-XT (*.sxt)", "Piano.sxt"},
    {"Emu Emulator X (*.wav)", nullptr},
    {"Yellow Tools Independence (*.SF2)", "Piano.SF2"},
    {"MOTU Machfive (*.wav)", nullptr},
    {"NI Kontakt (*.sxt)", "Piano.sxt"},
    {"Waldorf Blofeld (*.xml)", "Piano.xml"},
    {"Korg Kronos (*.KMP)", "Piano.KMP"},
    {"rgc:audio (*.sfz)", "Piano.sfz"},
    {"Maz Studio Tools VSampler (*.sf2)", "Piano.sf2"},
    {"Volca Sample", nullptr},
    {"Korg Microsampler (*.msmpl_bank)", "Piano.msmpl_bank"},
    {"Synthstrom Deluge (*.xml)", "/"},
    {"Sequential Prophet-X (*.zip)", "/"},
    {"Waldorf Quantum and Iridium (*.map)", "/"},
};

// Counts the jobs the model starts.
struct JobCounter : KestrelvaneModelListener {
    int started = 0;
    void onJobRunningChanged(bool running) override { started += running ? 1 : 0; }
};


class ExportDoubleClick : public ExportCommandTest, public ::testing::WithParamInterface<EntryTarget> {
public:
    // Well below the program's limit: an unanswered dialog fails here, naming
    // the entry, instead of ending the program.
    static constexpr int kLimitMs = 60000;

    void SetUp() override
    {
        ExportCommandTest::SetUp();
        model.addListener(&jobs);
    }
    void TearDown() override
    {
        model.removeListener(&jobs);
        ExportCommandTest::TearDown();
    }

    void answerChooser()
    {
        const char* choose = GetParam().choose;
        if (choose)
            prompts.choose(QString::fromStdString(out) + (std::string(choose) == "/" ? "" : "/" + QString(choose)));
    }
    // Triggers the entry `clicks` times in a row through the event queue, as
    // the menu does, and waits until every trigger has run and the last job
    // has ended.
    void click(int clicks)
    {
        const ExportEntry entry = kvExportEntryOf(GetParam().text);
        const QString text = GetParam().text;
        int ran = 0;
        for (int i = 0; i < clicks; ++i) {
            answerChooser();
            QMetaObject::invokeMethod(
                &window,
                [this, entry, text, &ran] {
                    command->exportSelectedProject(entry, text);
                    ++ran;
                },
                Qt::QueuedConnection);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return ran == clicks && !model.isJobRunning(); }, kLimitMs))
            << "still open: "
            << (QApplication::activeModalWidget() ? QApplication::activeModalWidget()->windowTitle().toStdString()
                                                  : std::string("no dialog"));
        // Deliver whatever a trigger left queued (a job's end, a dialog's
        // close) before the next round.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        prompts.chooserAnswers.clear();
    }
    // Each file written, with its size.
    std::map<QString, qint64> written() const
    {
        std::map<QString, qint64> result;
        for (const QString& f : files())
            result[f] = QFileInfo(QString::fromStdString(outFile(f))).size();
        return result;
    }
    void emptyOut()
    {
        QDir(QString::fromStdString(out)).removeRecursively();
        QDir().mkpath(QString::fromStdString(out));
    }

    JobCounter jobs;
};

TEST_P(ExportDoubleClick, StartsTheExportOnce)
{
    // One click: what the entry does once.
    click(1);
    const int jobsOnce = jobs.started;
    const size_t volcaOnce = driver.volca.size();
    const std::map<QString, qint64> once = written();
    ASSERT_EQ(driver.settings.size(), 1u);
    if (GetParam().text != QString("Volca Sample")) {
        ASSERT_FALSE(once.empty()) << "the single click wrote nothing";
    }

    // Two: the same dialogs, jobs and messages as one.
    emptyOut();
    driver.settings.clear();
    driver.volca.clear();
    jobs.started = 0;
    const int messagesOnce = prompts.messages.size();
    prompts.messages.clear();
    click(2);
    EXPECT_EQ(driver.settings.size(), 1u) << "settings dialogs";
    EXPECT_EQ(driver.volca.size(), volcaOnce) << "volca dialogs";
    EXPECT_EQ(jobs.started, jobsOnce) << "jobs";
    EXPECT_EQ(prompts.messages.size(), messagesOnce) << prompts.texts().join("\n").toStdString();
    // The same files as one click wrote, none twice under another name.
    EXPECT_EQ(written(), once);
}

INSTANTIATE_TEST_SUITE_P(EveryEntry, ExportDoubleClick, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<EntryTarget>& info) {
                             std::string name;
                             for (const char* c = info.param.text; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

// Every entry of the menu is in the table above.
TEST(ExportDoubleClickTable, CoversEveryEntry)
{
    for (const KVexportMenuEntry& e : kvExportMenuEntries) {
        bool found = false;
        for (const EntryTarget& t : kTargets)
            found = found || QString(t.text) == e.text;
        EXPECT_TRUE(found) << e.text;
    }
}

} // namespace

// Every export that asks for a file, through the toolkit's own dialog: the
// proposal is the whole project name (a "/" made "_"), read as one name with
// its quotes, and the files are written under it; the project keeps its name.
TEST_F(ExportCommandTest, EachExportsFileDialogTakesTheWholeNameWithItsQuotes)
{
    const char* name = "Flügel \"Ω\" <1> & 'x'";
    KVutil_copyText(project->name, name);
    for (int m = 0; m < 2; ++m)
        for (int k : kKeys)
            addTake(m, k, kvSineTake(16, 1, 44100, kFrames, 0.25));
    refreshFlags();
    const QString whole = QString::fromUtf8(name);
    int asked = 0;
    for (const KVexportMenuEntry& e : kvExportMenuEntries) {
        if (KVexportFormatOf(e.entry).target != ExportTarget::File)
            continue;
        SCOPED_TRACE(e.text);
        ++asked;
        QDir(QString::fromStdString(out)).removeRecursively();
        QDir().mkpath(QString::fromStdString(out));
        prompts.messages.clear();
        KVfileDialogUser user;
        user.folder = QString::fromStdString(out);
        exportEntry(e.text);
        ASSERT_EQ(user.seen.size(), 1u);
        EXPECT_EQ(user.seen[0].title, "Save File As ");
        EXPECT_EQ(user.seen[0].proposed, whole);
        EXPECT_TRUE(user.seen[0].acceptable);
        const ExportKind kind = KVexportKindOf(e.entry);
        // The Microsampler's bank goes to its card, named as a card takes it.
        QString main = whole + "." + KVexportFilterExtension(e.entry);
        if (kind == ExportKind::MicroSampler)
            main = QString::fromStdString(KVutil_cardFileName(name, ".msmpl_bank"));
        else if (kind == ExportKind::Kronos)
            main.clear();
        if (!main.isEmpty()) {
            EXPECT_TRUE(files().contains(main)) << files().join(", ").toStdString();
        }
        for (const QString& f : files())
            EXPECT_FALSE(f == "Ω" || f.startsWith("Ω.") || f.startsWith(" <1>")) << f.toStdString();
        EXPECT_STREQ(project->name, name);
    }
    EXPECT_GT(asked, 0) << "the menu has exports that ask for a file";
}
