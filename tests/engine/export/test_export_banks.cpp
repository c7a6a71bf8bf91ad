// SoundFont 2 banks played by fluidsynth and walked chunk by chunk; SFZ and
// HALion texts against golden texts, their WAV files read by libsndfile.
#include "kv_export.h"
#include "kv_export_formats.h"

#include "export_fixture.h"
#include "kv_sample_fixtures.h"
#include "kv_soundfont_player.h"
#include "sfz_reader.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const int kFrames = 4410; // 0.1 s at 44.1 kHz
const int kKeys[] = {48, 60, 72};
// Their note names and the zones the export gives them in the range 36..96:
// a gap of odd length gives its extra key to the lower zone.
const char* const kNoteNames[] = {"c2", "c3", "c4"};
const int kLowKeys[] = {36, 55, 67};
const int kHighKeys[] = {54, 66, 96};

// ---------------------------------------------------------------------------
// Fixtures.

// Two layers (velocities 0-63 and 64-127), keys 48, 60 and 72; key 60 loops
// from 1000 to 3001 with 1408 frames of the take after the loop.
struct Layers : ExportProject {
    Layers(int channels, const char* projectName = "Piano") : ExportProject({"Soft", "Hard"})
    {
        KVutil_copyText(get()->name, projectName);
        for (int m = 0; m < 2; ++m) {
            for (int k : kKeys)
                addTake(k, m, kvSineTake(16, channels, 44100, kFrames, m == 0 ? 0.25 : 0.5));
            setLoop(60, m, 1000, 3001, 200);
        }
        prepare();
    }
};

// ---------------------------------------------------------------------------
// A RIFF walker for SoundFont 2 files.

uint32_t le16(const QByteArray& b, int at)
{
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
}
uint32_t le32(const QByteArray& b, int at)
{
    return le16(b, at) | le16(b, at + 2) << 16;
}

struct Chunk {
    QByteArray id;
    QByteArray body;
};

// The chunks of a body; a size running past its end fails the test.
std::vector<Chunk> chunksOf(const QByteArray& body)
{
    std::vector<Chunk> chunks;
    int at = 0;
    while (at < body.size()) {
        EXPECT_LE(at + 8, body.size());
        if (at + 8 > body.size())
            break;
        const uint32_t size = le32(body, at + 4);
        EXPECT_LE(at + 8 + static_cast<int64_t>(size), body.size()) << body.mid(at, 4).constData();
        if (at + 8 + static_cast<int64_t>(size) > body.size())
            break;
        chunks.push_back({body.mid(at, 4), body.mid(at + 8, size)});
        at += 8 + size + size % 2;
    }
    EXPECT_EQ(at, body.size()) << "chunk sizes do not add up";
    return chunks;
}

struct SampleHeader {
    QByteArray name;
    uint32_t start, end, loopStart, loopEnd, rate;
    int pitch, link, type;
};

struct Zone {
    int lowKey, highKey, lowVelocity, highVelocity, pan, modes, sample;
};

// The parts of a bank the tests look at; each list's sizes checked on the way.
struct Bank {
    std::map<QByteArray, QByteArray> info;
    QByteArray sampleData;
    std::map<QByteArray, QByteArray> presets;
    std::vector<SampleHeader> headers;
    std::vector<Zone> zones;

    explicit Bank(const QByteArray& file)
    {
        EXPECT_EQ(file.left(4), "RIFF");
        EXPECT_EQ(le32(file, 4), static_cast<uint32_t>(file.size() - 8));
        EXPECT_EQ(file.mid(8, 4), "sfbk");
        const std::vector<Chunk> lists = chunksOf(file.mid(12));
        EXPECT_EQ(lists.size(), 3u);
        QByteArray forms;
        for (const Chunk& list : lists) {
            EXPECT_EQ(list.id, "LIST");
            forms += list.body.left(4) + " ";
            for (const Chunk& c : chunksOf(list.body.mid(4))) {
                if (list.body.startsWith("INFO"))
                    info[c.id] = c.body;
                else if (list.body.startsWith("sdta"))
                    sampleData = c.body;
                else
                    presets[c.id] = c.body;
            }
        }
        EXPECT_EQ(forms, "INFO sdta pdta ");
        const QByteArray shdr = presets["shdr"];
        EXPECT_EQ(shdr.size() % 46, 0);
        for (int at = 0; at + 46 <= shdr.size(); at += 46)
            headers.push_back({shdr.mid(at, 20).constData(), le32(shdr, at + 20), le32(shdr, at + 24),
                               le32(shdr, at + 28), le32(shdr, at + 32), le32(shdr, at + 36),
                               static_cast<uint8_t>(shdr[at + 40]), static_cast<int>(le16(shdr, at + 42)),
                               static_cast<int>(le16(shdr, at + 44))});
        // Five generators a zone: keyRange, velRange, pan, sampleModes, sampleID.
        const QByteArray igen = presets["igen"];
        EXPECT_EQ(igen.size() % 20, 4);
        for (int at = 0; at + 20 <= igen.size(); at += 20) {
            EXPECT_EQ(le16(igen, at), 43u);
            EXPECT_EQ(le16(igen, at + 4), 44u);
            EXPECT_EQ(le16(igen, at + 8), 17u);
            EXPECT_EQ(le16(igen, at + 12), 54u);
            EXPECT_EQ(le16(igen, at + 16), 53u);
            zones.push_back({static_cast<uint8_t>(igen[at + 2]), static_cast<uint8_t>(igen[at + 3]),
                             static_cast<uint8_t>(igen[at + 6]), static_cast<uint8_t>(igen[at + 7]),
                             static_cast<int16_t>(le16(igen, at + 10)), static_cast<int>(le16(igen, at + 14)),
                             static_cast<int>(le16(igen, at + 18))});
        }
        // Each zone's bag: its five generators and its one modulator, which
        // supersedes the default velocity-to-attenuation modulator (same
        // source, destination and transform, amount 0).
        const QByteArray ibag = presets["ibag"];
        EXPECT_EQ(ibag.size(), static_cast<int>(4 * (zones.size() + 1)));
        for (int j = 0; 4 * j + 4 <= ibag.size(); ++j) {
            EXPECT_EQ(le16(ibag, 4 * j), 5u * j);
            EXPECT_EQ(le16(ibag, 4 * j + 2), static_cast<uint32_t>(j));
        }
        const QByteArray imod = presets["imod"];
        EXPECT_EQ(imod.size(), static_cast<int>(10 * (zones.size() + 1)));
        const QByteArray cancelVelocity("\x02\x05\x30\x00\x00\x00\x00\x00\x00\x00", 10);
        for (size_t j = 0; j < zones.size(); ++j)
            EXPECT_EQ(imod.mid(10 * j, 10), cancelVelocity) << j;
        EXPECT_EQ(imod.right(10), QByteArray(10, '\0'));
    }
};

QByteArray zeroFilled(const char* text, int size)
{
    QByteArray field(size, '\0');
    field.replace(0, static_cast<int>(std::strlen(text)), text);
    return field;
}

// ---------------------------------------------------------------------------
// Playing a bank with fluidsynth.

const double kSounds = 0.002;
const double kSilent = 0.0001;

// Each sampled key, a key between two of them, the looped key held ten times
// its sample length, and the unlooped key ending with its sample, in both
// velocity layers.
void checkPlayback(const std::string& bank, const std::string& out)
{
    std::vector<KVnote> notes;
    for (int velocity : {30, 100}) {
        const double base = velocity == 30 ? 0.0 : 4.0;
        notes.push_back({48, velocity, base + 0.0, base + 0.5});
        notes.push_back({72, velocity, base + 0.8, base + 1.0});
        notes.push_back({54, velocity, base + 1.2, base + 1.4});
        notes.push_back({60, velocity, base + 1.6, base + 3.0});
    }
    EXPECT_EQ(kvPlaySoundFont(bank, notes, out), "");
    for (double base : {0.0, 4.0}) {
        SCOPED_TRACE(base);
        EXPECT_GT(kvRms(out, base + 0.01, 0.08), kSounds) << "key 48";
        EXPECT_LT(kvRms(out, base + 0.2, 0.25), kSilent) << "key 48 without loop ends with its sample";
        EXPECT_GT(kvRms(out, base + 0.81, 0.08), kSounds) << "key 72";
        EXPECT_GT(kvRms(out, base + 1.21, 0.08), kSounds) << "key 54, inside a key zone";
        EXPECT_GT(kvRms(out, base + 2.4, 0.5), kSounds) << "key 60 keeps looping";
        EXPECT_LT(kvRms(out, base + 3.3, 0.5), kSilent) << "all released";
    }
}

// ---------------------------------------------------------------------------
// SoundFont 2.

// Exports the project as "<name>.sf2" into the folder and gives the bank's
// path; an export that does not end done fails the test with its message.
std::string exportBank(KVprj* project, const ExportFolder& folder, const char* name, ExportSettings word)
{
    char message[KV_MSG_SIZE];
    EXPECT_EQ(KVexport_SoundFont2(folder.record.c_str(), name, "sf2", project, word, message), KVexportResult::Done)
        << message;
    return folder.file(QString(name) + ".sf2");
}

TEST(SoundFont2, TwoStereoLayersPlayAndHoldTheirStructure)
{
    Layers project(2);
    ExportFolder folder(project.data);
    const std::string path = exportBank(project.get(), folder, "Piano",
                                        KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_24 | KV_EXPORT_CHANNELS_SAME |
                                            KV_EXPORT_TRIM_OFF | KV_EXPORT_LEVELS_OFF);
    ASSERT_EQ(folder.files(), QStringList{"Piano.sf2"});
    Bank bank(kvReadFile(path));

    EXPECT_EQ(bank.info["ifil"], QByteArray("\x02\x00\x00\x00", 4));
    EXPECT_EQ(bank.info["isng"], zeroFilled("for software samplers from Kestrelvane", 256));
    EXPECT_EQ(bank.info["INAM"], zeroFilled("Piano", 48));
    EXPECT_EQ(bank.presets["phdr"].size(), 76);
    EXPECT_EQ(bank.presets["phdr"].left(20), zeroFilled("Piano", 20));
    EXPECT_EQ(bank.presets["phdr"].mid(38, 20), zeroFilled("EOP", 20));
    EXPECT_EQ(le16(bank.presets["phdr"], 38 + 24), 1u);
    EXPECT_EQ(bank.presets["pbag"], QByteArray("\0\0\0\0\1\0\0\0", 8));
    EXPECT_EQ(bank.presets["pmod"], QByteArray(10, '\0'));
    EXPECT_EQ(bank.presets["pgen"], QByteArray("\x29\0\0\0\0\0\1\0", 8));
    EXPECT_EQ(bank.presets["inst"].left(20), zeroFilled("INST_Piano", 20));

    // Two layers of three keys, two samples each, in walking order.
    const size_t n = 12;
    ASSERT_EQ(bank.headers.size(), n + 1);
    ASSERT_EQ(bank.zones.size(), n);
    EXPECT_EQ(le16(bank.presets["inst"], 22 + 20), n);
    EXPECT_EQ(bank.headers[n].name, "EOS");
    uint32_t position = 0;
    for (size_t j = 0; j < n; ++j) {
        SCOPED_TRACE(j);
        const int m = static_cast<int>(j / 6);
        const int i = static_cast<int>(j % 6 / 2);
        const int k = kKeys[i];
        const bool left = j % 2 == 0;
        const SampleHeader& h = bank.headers[j];
        char name[32];
        std::snprintf(name, sizeof name, "S_%03d_%03d_%s_%s", m, k, kNoteNames[i], left ? "L" : "R");
        EXPECT_EQ(h.name, name);
        EXPECT_EQ(h.start, position);
        EXPECT_EQ(h.rate, 44100u);
        EXPECT_EQ(h.pitch, k);
        EXPECT_EQ(h.link, static_cast<int>(left ? j + 1 : j - 1));
        EXPECT_EQ(h.type, left ? 4 : 2);
        if (k == 60) {
            // The loop's last frame is 3000; 16 frames follow it.
            EXPECT_EQ(h.end - h.start, 3000u + 16 + 1);
            EXPECT_EQ(h.loopStart, h.start + 1000);
            EXPECT_EQ(h.loopEnd, h.start + 3001);
        } else {
            EXPECT_EQ(h.end - h.start, static_cast<uint32_t>(kFrames));
            EXPECT_EQ(h.loopStart, h.start);
            EXPECT_EQ(h.loopEnd, h.start + 1);
        }
        // The zero points after every sample.
        EXPECT_EQ(bank.sampleData.mid(2 * h.end, 256), QByteArray(256, '\0'));
        position = h.end + 128;

        const Zone& z = bank.zones[j];
        EXPECT_EQ(z.lowKey, kLowKeys[i]);
        EXPECT_EQ(z.highKey, kHighKeys[i]);
        EXPECT_EQ(z.lowVelocity, m == 0 ? 0 : 64);
        EXPECT_EQ(z.highVelocity, m == 0 ? 63 : 127);
        EXPECT_EQ(z.pan, left ? -500 : 500);
        EXPECT_EQ(z.modes, k == 60 ? 1 : 0);
        EXPECT_EQ(z.sample, static_cast<int>(j));
    }
    EXPECT_EQ(bank.sampleData.size(), static_cast<int>(2 * position));
    // Both halves hold their own channel: the fixture's right channel is the
    // left one shifted in phase.
    EXPECT_NE(bank.sampleData.mid(2 * bank.headers[0].start + 200, 200),
              bank.sampleData.mid(2 * bank.headers[1].start + 200, 200));

    checkPlayback(path, folder.file("stereo.wav").c_str());
}

// The largest magnitude of a sample's points.
int peak(const Bank& bank, const SampleHeader& h)
{
    int largest = 0;
    for (uint32_t i = h.start; i < h.end; ++i)
        largest = std::max(largest, std::abs(static_cast<int16_t>(le16(bank.sampleData, 2 * i))));
    return largest;
}

TEST(SoundFont2, MonoBankPlaysCutsLongNamesAndMatchesLevels)
{
    // 30 characters: the preset keeps 19 of them, the instrument 14.
    Layers project(1, "Abcdefghijklmnopqrstuvwxyz1234");
    ExportFolder folder(project.data);
    const std::string path = exportBank(project.get(), folder, "Mono",
                                        KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME |
                                            KV_EXPORT_LEVELS_ON);
    Bank bank(kvReadFile(path));
    EXPECT_EQ(bank.presets["phdr"].left(20), zeroFilled("Abcdefghijklmnopqrs", 20));
    EXPECT_EQ(bank.presets["inst"].left(20), zeroFilled("INST_Abcdefghijklmn", 20));
    ASSERT_EQ(bank.headers.size(), 7u);
    for (size_t j = 0; j < 6; ++j) {
        EXPECT_EQ(bank.headers[j].type, 1);
        EXPECT_EQ(bank.headers[j].link, 0);
        EXPECT_EQ(bank.zones[j].pan, 0);
        EXPECT_EQ(bank.headers[j].name, QByteArray("S_00") + char('0' + j / 3) + "_" +
                                            QByteArray::number(kKeys[j % 3]).rightJustified(3, '0') + "_" +
                                            kNoteNames[j % 3]);
    }
    // The upper layer (takes at half scale) stays as it is; the lower one
    // (quarter scale) is brought up to its peak.
    for (size_t j = 0; j < 6; ++j)
        EXPECT_NEAR(peak(bank, bank.headers[j]), 16384, 200) << j;
    checkPlayback(path, folder.file("mono.wav").c_str());
}

TEST(SoundFont2, CancelAndFailureLeaveNoFile)
{
    Layers project(1);
    ExportFolder folder(project.data);
    char message[KV_MSG_SIZE];
    const ExportSettings word = KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME;
    {
        CancelAt cancel(3);
        EXPECT_EQ(KVexport_SoundFont2(folder.record.c_str(), "Piano", "sf2", project.get(), word, message),
                  KVexportResult::Cancelled);
        EXPECT_STREQ(message, "");
    }
    EXPECT_TRUE(folder.files().isEmpty());

    // A folder that is not there.
    const std::string missing = folder.record + "\\nowhere";
    EXPECT_EQ(KVexport_SoundFont2(missing.c_str(), "Piano", "sf2", project.get(), word, message),
              KVexportResult::Failed);
    EXPECT_EQ(std::string(message),
              "KVexport_SoundFont2():\n\nunable to open \"" + KVutil_localPath(missing) + "/Piano.sf2\"" + "\n\n" + std::strerror(ENOENT));

    // A base name that cannot be a file name.
    EXPECT_EQ(KVexport_SoundFont2(folder.record.c_str(), "..", "sf2", project.get(), word, message),
              KVexportResult::Failed);
    EXPECT_TRUE(std::string(message).rfind("KVexport_SoundFont2():\n\n", 0) == 0) << message;
    EXPECT_TRUE(folder.files().isEmpty());
}

TEST(SoundFont2, AnUnreadableTakeNamesItsKeyAndFile)
{
    // A take cut off in its data (a copy broken off half-way): the bank is not
    // written, and the message says which key of which layer and which file.
    Layers project(1);
    ExportFolder folder(project.data);
    const std::string take = project.localPath(60, 1);
    QFile file(QString::fromStdString(take));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(60));
    file.close();
    const std::string name = take.substr(take.find_last_of('/') + 1);
    char message[KV_MSG_SIZE];
    const ExportSettings word = KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME;
    EXPECT_EQ(KVexport_SoundFont2(folder.record.c_str(), "Piano", "sf2", project.get(), word, message),
              KVexportResult::Failed);
    const std::string text = message;
    EXPECT_EQ(text.rfind("Key 60 (c3) of Multi-Sample \"Hard\" cannot be read", 0), 0u) << text;
    EXPECT_NE(text.find(name), std::string::npos) << text;
    EXPECT_TRUE(folder.files().isEmpty());
}

// ---------------------------------------------------------------------------
// SoundFont 2 played as the takes sound: stereo image and layer levels.

// A piano-like stereo take of 0.6 s at 44.1 kHz: decaying partials of the key,
// the right side with other partial weights and phases than the left, scaled
// to `peak` of full scale. antiPhase makes the right side the left inverted.
PcmBuffer pianoTake(int key, double peak, bool antiPhase = false)
{
    const int rate = 44100;
    const int frames = rate * 6 / 10;
    const double hz = 440.0 * std::pow(2.0, (key - 69) / 12.0);
    std::vector<double> left(frames), right(frames);
    double largest = 0.0;
    for (int f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / rate;
        for (int n = 1; n <= 6; ++n) {
            const double partial = std::exp(-t * (1.0 + 0.7 * n)) * std::sin(2.0 * M_PI * n * hz * t + 0.3 * n);
            left[f] += partial / n;
            right[f] += std::exp(-t * (1.0 + 0.7 * n)) * std::sin(2.0 * M_PI * n * hz * t + 1.1 * n) / (n % 2 ? n : 0.5 * n);
        }
        if (antiPhase)
            right[f] = -left[f];
        largest = std::max({largest, std::abs(left[f]), std::abs(right[f])});
    }
    PcmBuffer take(16, 2, rate);
    for (int f = 0; f < frames; ++f)
        take.frame(static_cast<int>(std::lround(left[f] / largest * peak * 32767)),
                   static_cast<int>(std::lround(right[f] / largest * peak * 32767)));
    return take;
}

// Both channels of a stretch of 16-bit stereo audio, as floats.
struct Stereo {
    std::vector<double> left, right;
};

Stereo channels(const uint8_t* data, int frames, int first, int count)
{
    Stereo s;
    for (int f = first; f < std::min(frames, first + count); ++f) {
        int16_t l, r;
        std::memcpy(&l, data + 4 * f, 2);
        std::memcpy(&r, data + 4 * f + 2, 2);
        s.left.push_back(l / 32768.0);
        s.right.push_back(r / 32768.0);
    }
    return s;
}

double rmsOf(const std::vector<double>& v)
{
    double sum = 0.0;
    for (double x : v)
        sum += x * x;
    return v.empty() ? 0.0 : std::sqrt(sum / v.size());
}

double correlation(const Stereo& s)
{
    double lr = 0.0, ll = 0.0, rr = 0.0;
    for (size_t i = 0; i < s.left.size(); ++i) {
        lr += s.left[i] * s.right[i];
        ll += s.left[i] * s.left[i];
        rr += s.right[i] * s.right[i];
    }
    return ll > 0.0 && rr > 0.0 ? lr / std::sqrt(ll * rr) : 0.0;
}

double decibels(double level, double reference)
{
    return 20.0 * std::log10(level / reference);
}

// Three layers recorded at their own loudness, key 60 in each.
struct PianoLayers {
    ExportProject project{{"pp", "mf", "ff"}};
    std::vector<PcmBuffer> takes;
    PianoLayers()
    {
        const double peaks[] = {0.08, 0.25, 0.7};
        for (int m = 0; m < 3; ++m) {
            takes.push_back(pianoTake(60, peaks[m]));
            project.addTake(60, m, takes.back());
        }
    }
};

TEST(SoundFont2, StereoPianoKeepsItsImageAndEachLayerItsLevel)
{
    // The piano layers, and key 84 in the loudest one with its right side in
    // anti-phase.
    PianoLayers layers;
    ExportProject& project = layers.project;
    const std::vector<PcmBuffer>& takes = layers.takes;
    const PcmBuffer antiPhase = pianoTake(84, 0.5, true);
    project.addTake(84, 2, antiPhase);
    project.prepare();
    ExportFolder folder(project.data);
    const std::string bank = exportBank(project.get(), folder, "Piano",
                                        KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME |
                                            KV_EXPORT_LEVELS_OFF);

    // Each layer at the lowest and the highest velocity of its range, a
    // second apart, then the anti-phase key.
    std::vector<KVnote> notes;
    for (int m = 0; m < 3; ++m) {
        const KVmappingsettings& range = project.multisample(m)->mappingsettings;
        notes.push_back({60, std::max(1, range.range_start), 2.0 * m, 2.0 * m + 0.7});
        notes.push_back({60, range.range_end, 2.0 * m + 1.0, 2.0 * m + 1.7});
    }
    notes.push_back({84, 100, 6.0, 6.7});
    const std::string rendered = folder.file("rendered.wav");
    EXPECT_EQ(kvPlaySoundFont(bank, notes, rendered), "");
    char message[KV_MSG_SIZE];
    KVwaveformat format{};
    uint8_t* data = nullptr;
    int32_t bytes = 0;
    ASSERT_EQ(KVwav_readData(rendered.c_str(), &format, &data, &bytes, message), 1) << message;
    std::unique_ptr<uint8_t, void (*)(void*)> holder(data, std::free);
    ASSERT_EQ(format.nChannels, 2);
    ASSERT_EQ(format.wBitsPerSample, 16);
    ASSERT_EQ(format.nSamplesPerSec, 44100u);
    const int frames = bytes / 4;

    // Half a second from 10 ms into each note against the same stretch of
    // its take (the player starts a note within a few milliseconds).
    const int skip = 441;
    const int length = 22050;
    struct Heard {
        Stereo audio;
        double leftDb, rightDb; // against the take
        double correlation, takeCorrelation;
    };
    auto hear = [&](const KVnote& note, const PcmBuffer& take) {
        Heard h;
        h.audio = channels(data, frames, static_cast<int>(note.on * 44100) + skip, length);
        const Stereo recorded = channels(take.data(), take.frames(), skip, length);
        EXPECT_EQ(h.audio.left.size(), recorded.left.size());
        h.leftDb = decibels(rmsOf(h.audio.left), rmsOf(recorded.left));
        h.rightDb = decibels(rmsOf(h.audio.right), rmsOf(recorded.right));
        h.correlation = correlation(h.audio);
        h.takeCorrelation = correlation(recorded);
        return h;
    };
    // fluidsynth's own output gain (its filter's passband gain at full
    // channel volume, about +1.3 dB) applies to every note alike: measured on
    // the loudest layer at velocity 127, which no velocity modulator
    // attenuates, it is taken out of the other notes' levels.
    const Heard reference = hear(notes[5], takes[2]);
    const double playerGain = (reference.leftDb + reference.rightDb) / 2;
    EXPECT_NEAR(playerGain, 0.0, 2.0);
    for (size_t n = 0; n < notes.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "key " << notes[n].key << " velocity " << notes[n].velocity);
        const Heard h = hear(notes[n], n < 6 ? takes[n / 2] : antiPhase);
        EXPECT_NEAR(h.leftDb - playerGain, 0.0, 1.0);
        EXPECT_NEAR(h.rightDb - playerGain, 0.0, 1.0);
        EXPECT_NEAR(h.correlation, h.takeCorrelation, 0.05);
        EXPECT_LT(h.correlation, 0.95) << "left and right differ";
        if (n == 6) {
            EXPECT_LT(h.correlation, -0.95);
            EXPECT_GT(rmsOf(h.audio.left), 0.05) << "an anti-phase key is not silent";
        }
    }
}

// Past the format's 16-bit indices the export is refused before any key is
// rendered, with a message naming the limit; nothing is left on disk.
TEST(SoundFont2, TooManySamplesAreRefusedNamingTheLimit)
{
    // 128 layers of 52 short stereo keys: 13312 samples, one instrument holds
    // at most 13107 (five generators each, counted in 16 bits).
    std::vector<std::string> names;
    for (int m = 0; m < KV_MAX_MULTISAMPLES; ++m)
        names.push_back("L" + std::to_string(m));
    std::vector<const char*> pointers;
    for (const std::string& name : names)
        pointers.push_back(name.c_str());
    ExportProject project(pointers);
    // Written directly: seven thousand takes through the safe writer's
    // syncs would take long for nothing.
    const QByteArray take = kvWavPcm(2, 44100, 16, QByteArray(64 * 4, '\x10'));
    for (int m = 0; m < KV_MAX_MULTISAMPLES; ++m) {
        for (int k = 40; k < 92; ++k) {
            ASSERT_TRUE(kvWriteFile(project.localPath(k, m), take));
            KVmsl_key* record = project.key(k, m);
            record->selected = 1;
            record->Note_In = 0;
            record->Note_Out = 63;
            record->clickPop = 0;
        }
    }
    project.prepare();
    ExportFolder folder(project.data);
    char message[KV_MSG_SIZE];
    CancelAt progress(0); // only listens
    EXPECT_EQ(KVexport_SoundFont2(folder.record.c_str(), "Big", "sf2", project.get(),
                                  KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME, message),
              KVexportResult::Failed);
    EXPECT_EQ(std::string(message),
              "KVexport_SoundFont2():\n\nthe SoundFont 2 limit was reached: one instrument holds at most 13107 "
              "samples (a stereo key sample takes two), as its generators are counted in 16 bits. Export fewer keys "
              "or layers, or in mono. \"" +
                  folder.local + "/Big.sf2\"");
    EXPECT_TRUE(folder.files().isEmpty());
    for (const std::string& text : progress.texts)
        EXPECT_EQ(text.find("Rendering"), std::string::npos) << text;

    // In mono the same keys fit (6656 samples): the check counts the
    // channels the export writes, not those of the takes.
    CancelAt cancel(3);
    EXPECT_EQ(KVexport_SoundFont2(folder.record.c_str(), "Big", "sf2", project.get(),
                                  KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_MONO_MIX, message),
              KVexportResult::Cancelled)
        << message;
}

// ---------------------------------------------------------------------------
// SFZ.

QString sndfileInfo(const std::string& path, bool* ok)
{
    QByteArray out;
    *ok = kvRunTool("sndfile-info", {QString::fromStdString(path)}, &out);
    return QString::fromLatin1(out);
}

TEST(Sfz, GoldenTextAndSamplesBesideIt)
{
    // Layer "Soft" (every velocity) with keys 60 and 72; layer "Hard", mapped
    // by aftertouch, with no key at all; a line break in a layer's name.
    ExportProject project({"So\r\nft", "Hard"});
    project.multisample(0)->mappingsettings.range_end = 127;
    project.multisample(1)->mappingsettings.mapTo = 2;
    for (int k : {60, 72})
        project.addTake(k, 0, kvSineTake(16, 1, 44100, kFrames, 0.5));
    project.setLoop(72, 0, 1000, 3001, 200);
    project.prepare();
    const std::vector<uint8_t> before = project.bytes();

    ExportFolder folder(project.data);
    char message[KV_MSG_SIZE];
    const ExportSettings word = KV_EXPORT_RATE_22050 | KV_EXPORT_DEPTH_24 | KV_EXPORT_CHANNELS_SAME;
    ASSERT_EQ(KVexport_DimensionSFZ(folder.record.c_str(), "Bank", "sfz", project.get(), word, message),
              KVexportResult::Done)
        << message;
    EXPECT_EQ(project.bytes(), before) << "records restored";

    // Zones in the range 36..96: 60 up to 66, 72 from 67.
    const QByteArray rule = "//" + QByteArray(83, '-') + "\r\n";
    const QByteArray expected =
        rule + "// sfz Definition File\r\n// \r\n// this file was created with Orvanta's Kestrelvane\xCE\xA0Version 6.01\r\n"
               "// for Cakewalk's virtual sampler \"Dimension\".\r\n" +
        rule +
        "\r\n\r\n<group> // parameters for the multi-sample \"Soft\"\r\nlovel=0\r\nhivel=127\r\namp_veltrack=0\r\n\r\n"
        "<region> trigger=attack  pitch_keycenter=60 lokey=36 hikey=66 sample=Bank-000-060-c3.wav\r\n"
        "<region> trigger=attack  pitch_keycenter=72 lokey=67 hikey=96 sample=Bank-000-072-c4.wav\r\n"
        "\r\n\r\n<group> // parameters for the multi-sample \"Hard\"\r\n\r\n";
    EXPECT_EQ(kvReadFile(folder.file("Bank.sfz")), expected);

    EXPECT_EQ(folder.files(), (QStringList{"Bank-000-060-c3.wav", "Bank-000-072-c4.wav", "Bank.sfz"}));
    for (const char* name : {"Bank-000-060-c3.wav", "Bank-000-072-c4.wav"}) {
        bool ok = false;
        const QString log = sndfileInfo(folder.file(name), &ok);
        EXPECT_TRUE(ok) << name;
        EXPECT_TRUE(log.contains("Sample Rate : 22050")) << log.toStdString();
        EXPECT_TRUE(log.contains("Channels    : 1")) << log.toStdString();
        EXPECT_FALSE(log.contains("Error", Qt::CaseInsensitive)) << log.toStdString();
    }
}

// No SFZ player is packaged for this system, and polyphone's import drops
// amp_veltrack: the levels are checked by the SFZ 1 rules (sfz_reader.h)
// applied to each region's own file, against its take.
TEST(Sfz, EachLayerPlaysAtTheLevelOfItsTakeAcrossItsVelocities)
{
    PianoLayers layers;
    ExportProject& project = layers.project;
    const std::vector<PcmBuffer>& takes = layers.takes;
    project.prepare();
    ExportFolder folder(project.data);
    char message[KV_MSG_SIZE];
    ASSERT_EQ(KVexport_DimensionSFZ(folder.record.c_str(), "Piano", "sfz", project.get(),
                                    KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME |
                                        KV_EXPORT_LEVELS_OFF,
                                    message),
              KVexportResult::Done)
        << message;
    std::string error;
    const std::vector<SfzOpcodes> regions = kvReadSfz(kvReadFile(folder.file("Piano.sfz")).toStdString(), &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(regions.size(), 3u);
    for (int m = 0; m < 3; ++m) {
        const SfzOpcodes& region = regions[m];
        const KVmappingsettings& range = project.multisample(m)->mappingsettings;
        EXPECT_EQ(std::stoi(kvSfzValue(region, "lovel", "0")), range.range_start);
        EXPECT_EQ(std::stoi(kvSfzValue(region, "hivel", "127")), range.range_end);
        uint8_t* data = nullptr;
        int32_t bytes = 0;
        KVwaveformat format{};
        ASSERT_EQ(KVwav_readData(folder.file(QString::fromStdString(kvSfzValue(region, "sample", ""))).c_str(), &format,
                                 &data, &bytes, message),
                  1)
            << message;
        std::unique_ptr<uint8_t, void (*)(void*)> holder(data, std::free);
        const Stereo file = channels(data, bytes / 4, 0, bytes / 4);
        const Stereo take = channels(takes[m].data(), takes[m].frames(), 0, takes[m].frames());
        for (int velocity : {std::max(1, range.range_start), range.range_end}) {
            SCOPED_TRACE(testing::Message() << "layer " << m << " velocity " << velocity);
            const double gain = kvSfzGainDb(region, velocity);
            EXPECT_NEAR(decibels(rmsOf(file.left), rmsOf(take.left)) + gain, 0.0, 1.0);
            EXPECT_NEAR(decibels(rmsOf(file.right), rmsOf(take.right)) + gain, 0.0, 1.0);
        }
    }
}

// ---------------------------------------------------------------------------
// HALion.

TEST(HALion, GoldenMappingForTheClipboard)
{
    // Key 60 in two velocity layers (the upper one looped), and in the lower
    // one key 72 with a loop that starts where it ends; names that XML must
    // escape.
    ExportProject project({"Soft & <Low>", "Hard"});
    KVutil_copyText(project.get()->name, "Bob's \"Piano\"");
    for (int m = 0; m < 2; ++m)
        project.addTake(60, m, kvSineTake(16, 2, 44100, kFrames, 0.5));
    project.addTake(72, 0, kvSineTake(16, 2, 44100, kFrames, 0.5));
    project.setLoop(60, 1, 1000, 3001, 200);
    project.setLoop(72, 0, 2000, 2000, 0);
    project.prepare();

    ExportFolder folder(project.data);
    char message[KV_MSG_SIZE];
    std::string mapping = "clipboard before";
    const ExportSettings word = KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_MONO_MIX |
                                KV_EXPORT_TRIM_ON;
    {
        CancelAt cancel(2);
        EXPECT_EQ(KVexport_HALion(folder.record.c_str(), "Map", "xml", project.get(), word, &mapping, message),
                  KVexportResult::Cancelled);
    }
    EXPECT_EQ(mapping, "clipboard before");
    EXPECT_FALSE(folder.files().contains("Map.xml"));

    ASSERT_EQ(KVexport_HALion(folder.record.c_str(), "Map", "xml", project.get(), word, &mapping, message),
              KVexportResult::Done)
        << message;
    const std::string soft = folder.local + "/Map - Bob's \"Piano\" - Soft & <Low> - ";
    const std::string hard = folder.local + "/Map - Bob's \"Piano\" - Hard - ";
    auto xml = [](const std::string& s) { return KVexport_xmlText(s); };
    // The layers' zones: 60 takes 36..66 and 72 takes 67..96 in the soft
    // layer (48 is not selected there), 60 the whole range 36..96 in the hard one.
    auto keys = [&](int low, int high) {
        return "<startKey>" + std::to_string(low) + "</startKey>\r\n<endKey>" + std::to_string(high) +
               "</endKey>\r\n";
    };
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><vst-xml version=\"1.0\">\r\n<folder>\r\n"
        "\r\n<region id=\"0\" name=\"NoteOn_000_060\">\r\n<filename>" +
        xml(soft) + "060 - c3.wav</filename>\r\n<start>0</start>\r\n<end>4410</end>\r\n" + keys(36, 66) +
        "<startVelocity>0</startVelocity>\r\n<endVelocity>63</endVelocity>\r\n"
        "<pitch>261.625565</pitch>\r\n</region>\r\n"
        "\r\n<region id=\"1\" name=\"NoteOn_000_072\">\r\n<filename>" +
        xml(soft) + "072 - c4.wav</filename>\r\n<start>0</start>\r\n<end>4410</end>\r\n" + keys(67, 96) +
        "<startVelocity>0</startVelocity>\r\n<endVelocity>63</endVelocity>\r\n"
        "<pitch>523.251131</pitch>\r\n</region>\r\n"
        "\r\n<region id=\"2\" name=\"NoteOn_001_060\">\r\n<filename>" +
        xml(hard) + "060 - c3.wav</filename>\r\n<start>0</start>\r\n<end>3018</end>\r\n" + keys(36, 96) +
        "<startVelocity>64</startVelocity>\r\n<endVelocity>127</endVelocity>\r\n"
        "<pitch>261.625565</pitch>\r\n"
        "<loop type=\"sustain\" mode=\"continuous\">\r\n<start>1000</start>\r\n<end>3000</end>\r\n<fade>0</fade>\r\n"
        "</loop>\r\n</region>\r\n"
        "</folder>\r\n</vst-xml>";
    EXPECT_EQ(mapping, expected);
    EXPECT_EQ(kvReadFile(folder.file("Map.xml")).toStdString(), expected);
    EXPECT_NE(expected.find("Bob&apos;s &quot;Piano&quot; - Soft &amp; &lt;Low&gt;"), std::string::npos);
    // Well-formed: every XML parser takes it.
    QByteArray lint;
    EXPECT_TRUE(kvRunTool("xmllint", {"--noout", QString::fromStdString(folder.file("Map.xml"))}, &lint, true))
        << lint.constData();
    EXPECT_EQ(lint, "");

    // Each region's file is there, mono after the mix, with its loop.
    for (const std::string& wav : {soft + "060 - c3.wav", soft + "072 - c4.wav", hard + "060 - c3.wav"}) {
        bool ok = false;
        const QString log = sndfileInfo(wav, &ok);
        EXPECT_TRUE(ok) << wav;
        EXPECT_TRUE(log.contains("Channels    : 1")) << log.toStdString();
    }

    // Aftertouch layers carry no velocities.
    project.multisample(0)->mappingsettings.mapTo = 2;
    ASSERT_EQ(KVexport_HALion(folder.record.c_str(), "Map", "xml", project.get(), word, &mapping, message),
              KVexportResult::Done)
        << message;
    EXPECT_EQ(std::count(mapping.begin(), mapping.end(), '\n'), std::count(expected.begin(), expected.end(), '\n') - 4);
}

} // namespace
