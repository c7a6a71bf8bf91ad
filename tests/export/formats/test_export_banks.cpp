// SoundFont 2 banks played by fluidsynth and walked chunk by chunk; SFZ and
// HALion texts against golden texts, their WAV files read by libsndfile.
#include "kv_export.h"
#include "kv_export_formats.h"

#include "export_fixture.h"
#include "kv_sample_fixtures.h"

#include <cerrno>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

const int kFrames = 4410; // 0.1 s at 44.1 kHz
const int kKeys[] = {48, 60, 72};
// Their note names and the zones the export gives them in the range 36..96:
// a gap of odd length gives its extra key to the lower zone.
const char* const kNoteNames[] = {"c2", "c3", "c4"};
// Between 48 and 60 lie eleven free keys, 49 to 59. Zone 48 takes six of them and ends at 54, zone
// 60 takes the other five and starts at 55. The outer zones stretch to the ends of the range, so
// the first starts at 36 and the last ends at 96.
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
        // The lower layer is recorded at a quarter of full scale and the upper one at half. The
        // level-matching test needs this difference; playback only needs both layers to be well
        // above silence.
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
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise be extended
    // with ones and spoil the upper bits. The bytes 34 12 give 0x1234.
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
}
uint32_t le32(const QByteArray& b, int at)
{
    // The low half comes first, so the bytes 01 00 02 00 give 0x00020001, which is 131073.
    return le16(b, at) | le16(b, at + 2) << 16;
}

// The body leaves out the eight bytes of id and size as well as the pad byte that follows a body
// of odd length.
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
        // An EXPECT only records the failure and goes on, so the same condition is tested again to
        // leave the loop before le32 reads past the end.
        EXPECT_LE(at + 8, body.size());
        if (at + 8 > body.size())
            break;
        const uint32_t size = le32(body, at + 4);
        // The sum is made in 64 bits because a damaged size field near 4 GiB would wrap a 32-bit
        // sum and look as if it fitted.
        EXPECT_LE(at + 8 + static_cast<int64_t>(size), body.size()) << body.mid(at, 4).constData();
        if (at + 8 + static_cast<int64_t>(size) > body.size())
            break;
        chunks.push_back({body.mid(at, 4), body.mid(at + 8, size)});
        // RIFF pads odd bodies to an even length without counting the pad in the size. A body of 5
        // bytes moves the position by 14: 8 of header, 5 of data, 1 of padding. If the last pad
        // byte is absent, the position overshoots and the check after the loop fails.
        at += 8 + size + size % 2;
    }
    EXPECT_EQ(at, body.size()) << "chunk sizes do not add up";
    return chunks;
}

// Positions count 16-bit points from the start of the sample data, so a byte offset is twice the
// value. The end is exclusive. In a stereo pair, link holds the index of the other half.
struct SampleHeader {
    QByteArray name;
    uint32_t start, end, loopStart, loopEnd, rate;
    int pitch, link, type;
};

// One zone is read from four consecutive generators. Its sample is an index into the bank's
// headers, and modes is 1 for a looped sample and 0 for one that plays once.
struct Zone {
    int lowKey, highKey, lowVelocity, highVelocity, modes, sample;
};

// The parts of a bank the tests look at; each list's sizes checked on the way.
struct Bank {
    std::map<QByteArray, QByteArray> info;
    QByteArray sampleData;
    std::map<QByteArray, QByteArray> presets;
    std::vector<SampleHeader> headers;
    std::vector<Zone> zones;

    // Parsing goes on after a failed expectation, so a test must assert the sizes of headers and
    // zones before it indexes them. A chunk that is absent from the file reads as an empty array
    // from the maps, and comparing it then fails.
    explicit Bank(const QByteArray& file)
    {
        EXPECT_EQ(file.left(4), "RIFF");
        // The RIFF size does not count the eight bytes of the id and of the size itself.
        EXPECT_EQ(le32(file, 4), static_cast<uint32_t>(file.size() - 8));
        EXPECT_EQ(file.mid(8, 4), "sfbk");
        const std::vector<Chunk> lists = chunksOf(file.mid(12));
        EXPECT_EQ(lists.size(), 3u);
        QByteArray forms;
        for (const Chunk& list : lists) {
            EXPECT_EQ(list.id, "LIST");
            // Collecting the list types in one string lets a single comparison check both that
            // they are all there and that they come in the right order.
            forms += list.body.left(4) + " ";
            for (const Chunk& c : chunksOf(list.body.mid(4))) {
                // The list type decides where a chunk goes. Sample data has one slot, so a second
                // chunk in that list would replace the first and upset the size check of the
                // stereo test.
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
        // A header record has 46 bytes: a 20-byte name, five 32-bit numbers from offset 20, the
        // pitch at 40, the link at 42 and the type at 44. The pitch correction at 41 is not read.
        // Going through constData() cuts the name at its first zero, so it compares equal to plain
        // text.
        for (int at = 0; at + 46 <= shdr.size(); at += 46)
            headers.push_back({shdr.mid(at, 20).constData(), le32(shdr, at + 20), le32(shdr, at + 24),
                               le32(shdr, at + 28), le32(shdr, at + 32), le32(shdr, at + 36),
                               static_cast<uint8_t>(shdr[at + 40]), static_cast<int>(le16(shdr, at + 42)),
                               static_cast<int>(le16(shdr, at + 44))});
        const QByteArray igen = presets["igen"];
        // Each zone has four generators of 4 bytes, 16 in all, and the list closes with one
        // terminal generator. That leaves a remainder of 4, and the loop below stops before it.
        EXPECT_EQ(igen.size() % 16, 4);
        for (int at = 0; at + 16 <= igen.size(); at += 16) {
            // The order is part of the format: the key range has to come first, the velocity range
            // may only follow it, and the sample index has to close the zone. Players may ignore
            // generators that break this order.
            EXPECT_EQ(le16(igen, at), 43u);
            EXPECT_EQ(le16(igen, at + 4), 44u);
            EXPECT_EQ(le16(igen, at + 8), 54u);
            EXPECT_EQ(le16(igen, at + 12), 53u);
            // Range generators store the low limit in the first byte and the high limit in the
            // second, so they are read as single bytes; the last two generators hold 16-bit
            // numbers.
            zones.push_back({static_cast<uint8_t>(igen[at + 2]), static_cast<uint8_t>(igen[at + 3]),
                             static_cast<uint8_t>(igen[at + 6]), static_cast<uint8_t>(igen[at + 7]),
                             static_cast<int>(le16(igen, at + 10)), static_cast<int>(le16(igen, at + 14))});
        }
    }
};

QByteArray zeroFilled(const char* text, int size)
{
    QByteArray field(size, '\0');
    // As many bytes are replaced as the text has, so the field keeps its size as long as the text
    // fits. "EOP" in a field of 20 leaves 17 zeros behind it.
    field.replace(0, static_cast<int>(std::strlen(text)), text);
    return field;
}

// ---------------------------------------------------------------------------
// Playing a bank with fluidsynth.

struct Note {
    int key;
    int velocity;
    double on;  // seconds
    double off;
};

void vlq(QByteArray* out, uint32_t value)
{
    // MIDI writes numbers in groups of seven bits, highest group first, with the top bit set on
    // all bytes but the last. 480 is 3 * 128 + 96 and becomes 83 60. The last byte is made first
    // and always exists, so zero still gives one byte.
    QByteArray bytes(1, static_cast<char>(value & 0x7F));
    while (value >>= 7)
        bytes.prepend(static_cast<char>(0x80 | (value & 0x7F)));
    *out += bytes;
}

// A format-0 MIDI file at 960 ticks a second (480 a quarter, 120 bpm), ending
// half a second after the last note.
QByteArray midiFile(const std::vector<Note>& notes)
{
    // The map puts the events in time order, whatever the order of the notes. Events on the same
    // tick keep the order in which they were inserted.
    std::multimap<int, QByteArray> events;
    int end = 0;
    for (const Note& n : notes) {
        // Half a second is 480 ticks. Cutting off the fraction moves an event by less than one
        // tick, about a millisecond, which the measured windows easily absorb.
        const int on = static_cast<int>(n.on * 960);
        const int off = static_cast<int>(n.off * 960);
        events.insert({on, QByteArray("\x90") + char(n.key) + char(n.velocity)});
        // The velocity zero is appended as a char because a zero inside a string literal would end
        // the text and leave the event a byte short.
        events.insert({off, QByteArray("\x80") + char(n.key) + char(0)});
        end = std::max(end, off + 480);
    }
    QByteArray track;
    int now = 0;
    for (const auto& e : events) {
        // A track stores the distance from the previous event, not the absolute time. The sorted
        // map keeps this distance from going negative, which the unsigned parameter could not
        // hold.
        vlq(&track, e.first - now);
        track += e.second;
        now = e.first;
    }
    vlq(&track, end - now);
    // The length is given because the end-of-track event closes with a zero byte that would
    // otherwise be dropped.
    track += QByteArray("\xFF\x2F\x00", 3);
    // The header names format 0, one track and 480 ticks a quarter. No tempo event is written, so
    // the MIDI default of 120 quarters a minute applies, and two quarters a second make the 960
    // ticks used above.
    return QByteArray("MThd") + kvBe32(6) + kvBe16(0) + kvBe16(1) + kvBe16(480) + "MTrk" + kvBe32(track.size()) +
           track;
}

// Renders the notes through the bank without an audio driver (reverb and
// chorus off, so silence stays silent); returns fluidsynth's warnings.
std::string play(const std::string& bank, const std::vector<Note>& notes, const std::string& out)
{
    const std::string midi = out + ".mid";
    EXPECT_TRUE(kvWriteFile(midi, midiFile(notes)));
    QProcess fluid;
    // The option -i keeps fluidsynth from opening its shell, where it would wait for input until
    // the timeout. -F renders into the file instead of playing. The gain is fixed at 1 because the
    // loudness limits of the playback check depend on it.
    fluid.start("fluidsynth", {"-n", "-i", "-R", "0", "-C", "0", "-g", "1", "-r", "44100", "-F", QString::fromStdString(out),
                               QString::fromStdString(bank), QString::fromStdString(midi)});
    EXPECT_TRUE(fluid.waitForFinished(60000));
    EXPECT_EQ(fluid.exitCode(), 0);
    // Channel 10 asks for a drum preset (bank 128) that a bank of one preset
    // lacks: fluidsynth's complaint about that is no fault of the bank.
    QStringList warnings;
    // Both output streams are searched, so it does not matter which one a complaint goes to.
    // fluidsynth counts channels from 0, which is why MIDI channel 10 appears as channel 9 in the
    // line to be skipped.
    for (const QString& line : QString::fromLocal8Bit(fluid.readAllStandardError() + fluid.readAllStandardOutput())
                                   .split('\n'))
        if ((line.contains("warning", Qt::CaseInsensitive) || line.contains("error", Qt::CaseInsensitive)) &&
            !line.contains("No preset found on channel 9 [bank=128 prog=0]"))
            warnings << line;
    return warnings.join('\n').toStdString();
}

// The RMS amplitude of a stretch of the rendered file, from sox.
double rms(const std::string& file, double from, double length)
{
    QByteArray out;
    // The output -n discards the audio, as only the report of the stat effect is wanted. sox
    // writes that report to standard error.
    EXPECT_TRUE(kvRunTool("sox", {QString::fromStdString(file), "-n", "trim", QString::number(from),
                                  QString::number(length), "stat"},
                          &out, true));
    const QRegularExpressionMatch m = QRegularExpression("RMS\\s+amplitude:\\s+([0-9.]+)").match(out);
    // Without a match the captured text is empty and converts to 0, which would pass as silence.
    // This expectation turns such a case into a failure.
    EXPECT_TRUE(m.hasMatch()) << out.constData();
    return m.captured(1).toDouble();
}

// Both limits are fractions of full scale. They lie a factor of 20 apart, so a level between them
// satisfies neither the sounding nor the silent check.
const double kSounds = 0.002;
const double kSilent = 0.0001;

// Each sampled key, a key between two of them, the looped key held ten times
// its sample length, and the unlooped key ending with its sample, in both
// velocity layers.
void checkPlayback(const std::string& bank, const std::string& out)
{
    std::vector<Note> notes;
    // Velocity 30 falls in the lower layer (0 to 63) and 100 in the upper one (64 to 127). The
    // second round starts at 4 seconds, after the last note of the first has ended at 3.0.
    for (int velocity : {30, 100}) {
        const double base = velocity == 30 ? 0.0 : 4.0;
        notes.push_back({48, velocity, base + 0.0, base + 0.5});
        notes.push_back({72, velocity, base + 0.8, base + 1.0});
        notes.push_back({54, velocity, base + 1.2, base + 1.4});
        notes.push_back({60, velocity, base + 1.6, base + 3.0});
    }
    EXPECT_EQ(play(bank, notes, out), "");
    for (double base : {0.0, 4.0}) {
        SCOPED_TRACE(base);
        // The window runs from 10 to 90 ms after the note starts, inside the 100 ms that the
        // sample lasts at its own pitch.
        EXPECT_GT(rms(out, base + 0.01, 0.08), kSounds) << "key 48";
        // The key is held until 0.5 s and the window ends at 0.45 s, so the silence must come from
        // the end of the sample and not from the release.
        EXPECT_LT(rms(out, base + 0.2, 0.25), kSilent) << "key 48 without loop ends with its sample";
        EXPECT_GT(rms(out, base + 0.81, 0.08), kSounds) << "key 72";
        // Key 54 is played from the sample of key 48, six semitones up, which shortens 100 ms to
        // about 71. The window ends later than that, but its average still lies well above the
        // limit.
        EXPECT_GT(rms(out, base + 1.21, 0.08), kSounds) << "key 54, inside a key zone";
        // The window opens 0.8 s after the note starts, long after a sample of under 0.1 s would
        // have run out without its loop.
        EXPECT_GT(rms(out, base + 2.4, 0.5), kSounds) << "key 60 keeps looping";
        EXPECT_LT(rms(out, base + 3.3, 0.5), kSilent) << "all released";
    }
}

// ---------------------------------------------------------------------------
// SoundFont 2.

TEST(SoundFont2, TwoStereoLayersPlayAndHoldTheirStructure)
{
    Layers project(2);
    ExportFolder folder(project.data);
    char message[KV_MSG_SIZE];
    // The settings ask for 24 bits, but the sample data is expected as 16-bit points, as its size
    // is checked against two bytes a point. Trimming is off, and still the samples of key 60 end
    // 16 frames after their loop.
    const ExportSettings word = KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_24 | KV_EXPORT_CHANNELS_SAME |
                                KV_EXPORT_TRIM_OFF | KV_EXPORT_LEVELS_OFF;
    ASSERT_EQ(KVexport_SoundFont2(folder.record.c_str(), "Piano", "sf2", project.get(), word, message),
              KVexportResult::Done)
        << message;
    // The folder is listed before playback, which writes a MIDI file and a rendering through the
    // same folder object.
    ASSERT_EQ(folder.files(), QStringList{"Piano.sf2"});
    const std::string path = folder.file("Piano.sf2");
    Bank bank(kvReadFile(path));

    EXPECT_EQ(bank.info["ifil"], QByteArray("\x02\x00\x00\x00", 4));
    EXPECT_EQ(bank.info["isng"], zeroFilled("for software samplers from Kestrelvane", 256));
    EXPECT_EQ(bank.info["INAM"], zeroFilled("Piano", 48));
    // A preset record has 38 bytes, so 76 means one preset and the terminal record "EOP". The
    // terminal record's zone index, at offset 24, is 1 because the preset has a single zone.
    EXPECT_EQ(bank.presets["phdr"].size(), 76);
    EXPECT_EQ(bank.presets["phdr"].left(20), zeroFilled("Piano", 20));
    EXPECT_EQ(bank.presets["phdr"].mid(38, 20), zeroFilled("EOP", 20));
    EXPECT_EQ(le16(bank.presets["phdr"], 38 + 24), 1u);
    EXPECT_EQ(bank.presets["pbag"], QByteArray("\0\0\0\0\1\0\0\0", 8));
    // A modulator record has ten bytes, so ten zeros are the terminal record alone and the preset
    // has no modulators. The same holds for the instrument's list below.
    EXPECT_EQ(bank.presets["pmod"], QByteArray(10, '\0'));
    EXPECT_EQ(bank.presets["pgen"], QByteArray("\x29\0\0\0\0\0\1\0", 8));
    EXPECT_EQ(bank.presets["inst"].left(20), zeroFilled("INST_Piano", 20));
    EXPECT_EQ(bank.presets["imod"], QByteArray(10, '\0'));

    // Two layers of three keys, two samples each, in walking order.
    const size_t n = 12;
    ASSERT_EQ(bank.headers.size(), n + 1);
    ASSERT_EQ(bank.zones.size(), n);
    // An instrument record has 22 bytes, a 20-byte name and a zone index. The index in the
    // terminal record equals the number of zones, so no global zone stands before the twelve
    // sample zones.
    EXPECT_EQ(le16(bank.presets["inst"], 22 + 20), n);
    EXPECT_EQ(bank.presets["ibag"].size(), static_cast<int>(4 * (n + 1)));
    for (size_t j = 0; j <= n; ++j)
        EXPECT_EQ(le16(bank.presets["ibag"], 4 * j), 4 * j);
    EXPECT_EQ(bank.headers[n].name, "EOS");
    // Holds the start expected for the next sample. The first one covers points 0 to 4409, 128
    // zero points follow, and the second starts at 4538.
    uint32_t position = 0;
    for (size_t j = 0; j < n; ++j) {
        SCOPED_TRACE(j);
        // The index runs through layers, then keys, then channels. For j = 9 the layer is 9 / 6 =
        // 1, the key index is 3 / 2 = 1 and the odd number means right, which gives
        // "S_001_060_c3_R".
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
        // The halves of a pair point at each other: sample 2 links to 3 and sample 3 back to 2.
        // The types 4 and 2 mark left and right.
        EXPECT_EQ(h.link, static_cast<int>(left ? j + 1 : j - 1));
        EXPECT_EQ(h.type, left ? 4 : 2);
        if (k == 60) {
            // The loop's last frame is 3000; 16 frames follow it.
            EXPECT_EQ(h.end - h.start, 3000u + 16 + 1);
            EXPECT_EQ(h.loopStart, h.start + 1000);
            // The loop end is the first point after the loop, hence 3001 for a last looped frame
            // of 3000.
            EXPECT_EQ(h.loopEnd, h.start + 3001);
        } else {
            EXPECT_EQ(h.end - h.start, static_cast<uint32_t>(kFrames));
            // A sample without a loop still gets loop points, one frame long. They are not played
            // because the zone's modes value is 0.
            EXPECT_EQ(h.loopStart, h.start);
            EXPECT_EQ(h.loopEnd, h.start + 1);
        }
        // The zero points after every sample.
        EXPECT_EQ(bank.sampleData.mid(2 * h.end, 256), QByteArray(256, '\0'));
        position = h.end + 128;

        // Both halves of a pair have the same key and velocity ranges, so one note starts them
        // together.
        const Zone& z = bank.zones[j];
        EXPECT_EQ(z.lowKey, kLowKeys[i]);
        EXPECT_EQ(z.highKey, kHighKeys[i]);
        EXPECT_EQ(z.lowVelocity, m == 0 ? 0 : 64);
        EXPECT_EQ(z.highVelocity, m == 0 ? 63 : 127);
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
    // The cast to int16_t brings back the sign that le16 loses. std::abs then works on an int, so
    // even -32768 has a valid magnitude.
    for (uint32_t i = h.start; i < h.end; ++i)
        largest = std::max(largest, std::abs(static_cast<int16_t>(le16(bank.sampleData, 2 * i))));
    return largest;
}

TEST(SoundFont2, MonoBankPlaysCutsLongNamesAndMatchesLevels)
{
    // 30 characters: the preset keeps 19 of them, the instrument 14.
    Layers project(1, "Abcdefghijklmnopqrstuvwxyz1234");
    ExportFolder folder(project.data);
    char message[KV_MSG_SIZE];
    // With level matching on, a peak of about 8192 in the lower layer has to rise to about 16384,
    // the peak of the upper one. The tolerance of 200 used below is far too small to let an
    // unmatched layer pass.
    const ExportSettings word =
        KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME | KV_EXPORT_LEVELS_ON;
    ASSERT_EQ(KVexport_SoundFont2(folder.record.c_str(), "Mono", "sf2", project.get(), word, message),
              KVexportResult::Done)
        << message;
    const std::string path = folder.file("Mono.sf2");
    Bank bank(kvReadFile(path));
    // Both name fields hold 20 bytes including a closing zero. "INST_" takes five of the 19 usable
    // ones, which leaves 14 for the project's name.
    EXPECT_EQ(bank.presets["phdr"].left(20), zeroFilled("Abcdefghijklmnopqrs", 20));
    EXPECT_EQ(bank.presets["inst"].left(20), zeroFilled("INST_Abcdefghijklmn", 20));
    ASSERT_EQ(bank.headers.size(), 7u);
    for (size_t j = 0; j < 6; ++j) {
        EXPECT_EQ(bank.headers[j].type, 1);
        EXPECT_EQ(bank.headers[j].link, 0);
        // Mono names carry no channel letter. For j = 4 the layer is 4 / 3 = 1 and the key index 4
        // % 3 = 1, which gives "S_001_060_c3".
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
        // The block ends the life of this object before the next exports, which have to fail for
        // their own reasons and not be cancelled.
        CancelAt cancel(3);
        EXPECT_EQ(KVexport_SoundFont2(folder.record.c_str(), "Piano", "sf2", project.get(), word, message),
                  KVexportResult::Cancelled);
        // Cancelling is not an error, so the message stays empty; the failures below fill it.
        EXPECT_STREQ(message, "");
    }
    EXPECT_TRUE(folder.files().isEmpty());

    // A folder that is not there.
    const std::string missing = folder.record + "\\nowhere";
    EXPECT_EQ(KVexport_SoundFont2(missing.c_str(), "Piano", "sf2", project.get(), word, message),
              KVexportResult::Failed);
    // The folder is passed with a backslash, but the message shows the local path with a slash,
    // followed by the system's text for a file that does not exist.
    EXPECT_EQ(std::string(message),
              "KVexport_SoundFont2():\n\nunable to open \"" + KVutil_localPath(missing) + "/Piano.sf2\"" + "\n\n" + std::strerror(ENOENT));

    // A base name that cannot be a file name.
    EXPECT_EQ(KVexport_SoundFont2(folder.record.c_str(), "..", "sf2", project.get(), word, message),
              KVexportResult::Failed);
    // Searching backwards from position 0 tests the beginning of the text only, so the wording
    // after the function's name is left open.
    EXPECT_TRUE(std::string(message).rfind("KVexport_SoundFont2():\n\n", 0) == 0) << message;
    EXPECT_TRUE(folder.files().isEmpty());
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
    // The layer is widened to the full velocity range, which the golden text shows as lovel=0 and
    // hivel=127. The aftertouch layer gets neither of these lines.
    project.multisample(0)->mappingsettings.range_end = 127;
    project.multisample(1)->mappingsettings.mapTo = 2;
    for (int k : {60, 72})
        project.addTake(k, 0, kvSineTake(16, 1, 44100, kFrames, 0.5));
    // This loop leaves no trace in the golden text: the region of key 72 has the same fields as
    // that of key 60.
    project.setLoop(72, 0, 1000, 3001, 200);
    project.prepare();
    // The records are compared byte for byte after the export, so a value changed during the work
    // and not put back would be found.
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
        "\r\n\r\n<group> // parameters for the multi-sample \"Soft\"\r\nlovel=0\r\nhivel=127\r\n\r\n"
        "<region> trigger=attack  pitch_keycenter=60 lokey=36 hikey=66 sample=Bank-000-060-c3.wav\r\n"
        "<region> trigger=attack  pitch_keycenter=72 lokey=67 hikey=96 sample=Bank-000-072-c4.wav\r\n"
        "\r\n\r\n<group> // parameters for the multi-sample \"Hard\"\r\n\r\n";
    EXPECT_EQ(kvReadFile(folder.file("Bank.sfz")), expected);

    // Comparing the whole list also catches leftover files, not just absent ones.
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

// ---------------------------------------------------------------------------
// HALion.

TEST(HALion, GoldenMappingForTheClipboard)
{
    // Key 60 in two velocity layers (the upper one looped), and in the lower
    // one key 72 with a loop that starts where it ends; names that XML must
    // escape.
    ExportProject project({"Soft & <Low>", "Hard"});
    // The quotes and the apostrophe test the escaping in the XML, while the names of the WAV files
    // keep them unchanged.
    KVutil_copyText(project.get()->name, "Bob's \"Piano\"");
    for (int m = 0; m < 2; ++m)
        project.addTake(60, m, kvSineTake(16, 2, 44100, kFrames, 0.5));
    project.addTake(72, 0, kvSineTake(16, 2, 44100, kFrames, 0.5));
    project.setLoop(60, 1, 1000, 3001, 200);
    // A loop without length counts as no loop: the region of key 72 below has no loop element and
    // runs to the end of the take at 4410.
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
    // The caller's text may only be replaced by a finished export, so a cancelled one must leave
    // the old content.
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
    // The pitch is the key's frequency in hertz with key 69 at 440, so key 60 gives 261.625565.
    // With trimming on, the looped take ends at 3018 instead of 4410. The loop's end names its
    // last frame, 3000, where setLoop() was given 3001.
    const std::string expected =
        "<?xml version=\"1.0\"?><vst-xml version=\"1.0\">\r\n"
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
    // The expected text is built with the exporter's own escaping function, so a fault there would
    // appear on both sides and cancel out. Written-out entities check that function independently.
    EXPECT_NE(expected.find("Bob&apos;s &quot;Piano&quot; - Soft &amp; &lt;Low&gt;"), std::string::npos);

    // Each region's file is there, mono after the mix, with its loop.
    for (const std::string& wav : {soft + "060 - c3.wav", soft + "072 - c4.wav", hard + "060 - c3.wav"}) {
        // The files are opened by the unescaped names, which shows that the escaping is confined
        // to the XML.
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
    // Only layer 0 was switched to aftertouch. Its two regions lose their startVelocity and
    // endVelocity lines, 2 * 2 = 4, while the region of the other layer keeps them.
    EXPECT_EQ(std::count(mapping.begin(), mapping.end(), '\n'), std::count(expected.begin(), expected.end(), '\n') - 4);
}

} // namespace
