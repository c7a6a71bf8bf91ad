// The NN-XT, Kronos and microSAMPLER writers on projects with takes on disk:
// every file written is walked, the patch, multisample and bank files of a
// one-layer and a two-layer project are compared with files built from the
// format tables, and failures and cancels leave nothing half-written.
#include "kv_export.h"

#include "export_fixture.h"
#include "sampler_walkers.h"

#include <QDir>

#include <cerrno>
#include <cstring>

namespace {

// With rate, depth and channels kept and levels and trim off, the writers leave the sample values
// alone, so written data can be compared with the takes byte for byte.
const ExportSettings kKeepAll = KV_EXPORT_RATE_SAME | KV_EXPORT_DEPTH_SAME | KV_EXPORT_CHANNELS_SAME |
                                KV_EXPORT_HQ_ON | KV_EXPORT_LEVELS_OFF | KV_EXPORT_TRIM_OFF;
// A tenth of a second at 44.1 kHz. The last frame index of an unlooped take is therefore 4409, and
// its 16-bit mono data is 8820 bytes long.
const int kFrames = 4410;

Bytes fileBytes(const std::string& path)
{
    const QByteArray data = kvReadFile(path);
    return Bytes(data.begin(), data.end());
}

// Every file below a folder, relative to it, sorted.
QStringList filesBelow(const std::string& folder)
{
    // Sorting is per level: a folder's own files come first, then the contents of each subfolder.
    // Expected lists must follow that order, for example Piano03.KSC before Piano03/Soft000.KMP.
    // Empty folders add nothing to the list.
    QStringList files;
    QDir dir(QString::fromStdString(folder));
    // Hidden files are listed as well, so a temporary file left behind under a dotted name would
    // make the comparisons fail.
    for (const QString& f : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name))
        files << f;
    for (const QString& d : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        for (const QString& f : filesBelow(folder + "/" + d.toStdString()))
            files << d + "/" + f;
    return files;
}

// The take's 16-bit samples most significant byte first.
Bytes bigEndian(const PcmBuffer& take)
{
    Bytes out;
    // Steps over whole samples of two bytes: a sample stored as 34 12 comes out as 12 34. The
    // bound i + 1 keeps an odd last byte from being read as half a sample.
    for (int i = 0; i + 1 < take.size(); i += 2) {
        out.push_back(take.bytes[i + 1]);
        out.push_back(take.bytes[i]);
    }
    return out;
}

// Keys 48 (no loop), 60 (forward loop) and 72 (no loop) in every named layer;
// mono 16-bit 44.1 kHz takes, louder in the later layers.
struct ThreeKeys : ExportProject {
    // Takes are stored before they are added to the project, so a test can later compare written
    // data with the very buffer that went in. More than four names would run past the takes array.
    explicit ThreeKeys(const std::vector<const char*>& names = {"Soft"}, int channels = 1) : ExportProject(names)
    {
        for (size_t m = 0; m < names.size(); ++m) {
            for (int k : {48, 60, 72}) {
                // The level rises by 0.2 per layer (0.2, 0.4, 0.6), so a writer that mixed up two
                // layers would write different data.
                takes[m].push_back(kvSineTake(16, channels, 44100, kFrames, 0.2 + 0.2 * m));
                addTake(k, static_cast<int>(m), takes[m].back());
            }
            // The loop end passed here is still played: with 1000 and 3001 the NN-XT and Kronos
            // files give 3000 as loop end, one less than Loop_Out.
            setLoop(60, static_cast<int>(m), 1000, 3001, 200);
        }
        // Runs after the takes and loops are in place. The expected zones read their key ranges
        // from the project after this call, so a test that calls it again must do so before
        // building expectations.
        prepare();
    }
    // Indexed by layer, then by position in the key order 48, 60, 72: takes[0][2] is key 72 of the
    // first layer.
    std::vector<PcmBuffer> takes[4];
};

// A folder below a regular file: nothing can be created in it.
std::string unusableFolder(const KVtestDataFolder& data)
{
    // A regular file as parent makes creation fail with ENOTDIR whatever the user's rights. A
    // folder without write permission would not stop a test run as root.
    kvWriteFile(data.localPath("plain"), "x");
    return data.recordPath("plain") + "\\out";
}

} // namespace

// ---------------------------------------------------------------------------
// NN-XT.

namespace {

// The layer m and the group are separate arguments because groups are numbered without gaps while
// file names keep the layer's own number. Ranges are read from the project, so call this after
// prepare() and after changes to the layer.
KVnnxtZone expectedZone(const ExportProject& p, int m, int group, int k, const char* base)
{
    const KVmsl_key* key = p.key(k, m);
    KVnnxtZone z;
    z.group = group;
    z.lowKey = key->lowKey;
    z.highKey = key->highKey;
    // The cast wraps rather than clamps: a range outside 0..255 gives a meaningless byte here, so
    // a test with such a range has to set both velocities itself.
    z.velocityLow = static_cast<uint8_t>(p.multisample(m)->mappingsettings.range_start);
    z.velocityHigh = static_cast<uint8_t>(p.multisample(m)->mappingsettings.range_end);
    z.rootKey = static_cast<uint8_t>(k);
    // An index, not a count: 4410 frames give 4409.
    z.lastFrame = kFrames - 1;
    const bool looped = key->loopMode != KV_LOOP_NONE;
    // Only key 60 is looped in ThreeKeys; its Loop_Out of 3001 becomes 3000. Unlooped zones carry
    // 0 and 0, which expectZoneWavs takes as the sign of no loop.
    z.loopStart = looped ? key->Loop_In : 0;
    z.loopEnd = looped ? key->Loop_Out - 1 : 0;
    // The name comes from the engine's own function, so comparing patches alone would not notice a
    // changed naming scheme. The literal file list in OneLayerThreeKeys pins it.
    z.sampleName = KVnnxt_sampleName(base, m, k);
    return z;
}

// Checks that each WAV agrees with the zone that refers to it. ASSERT_TRUE leaves only this
// helper, so the calling test goes on with its remaining checks after a failure.
void expectZoneWavs(const ExportFolder& out, const std::vector<KVnnxtZone>& zones)
{
    for (const KVnnxtZone& z : zones) {
        KVwaveformat format{};
        int32_t loopStart = 0, loopEnd = 0, unity = 0, frames = 0;
        char error[KV_MSG_SIZE];
        ASSERT_TRUE(KVwav_readInfo(out.file(QString::fromStdString(z.sampleName)).c_str(), &format, &loopStart,
                                   &loopEnd, &unity, &frames, error))
            << z.sampleName << ": " << error;
        EXPECT_EQ(unity, z.rootKey);
        EXPECT_EQ(frames, z.lastFrame + 1);
        // The WAV's loop fields are compared for looped zones only; an unlooped zone has 0 and 0
        // and skips this.
        if (z.loopEnd > z.loopStart) {
            EXPECT_EQ(loopStart, z.loopStart);
            EXPECT_EQ(loopEnd, z.loopEnd);
        }
    }
}

} // namespace

TEST(NnxtWriter, OneLayerThreeKeys)
{
    ThreeKeys p;
    ExportFolder out(p.data);
    char message[KV_MSG_SIZE];
    ASSERT_EQ(KVexport_NNXT(out.record.c_str(), "Pad", "sxt", p.get(), kKeepAll, message), KVexportResult::Done)
        << message;

    const std::vector<KVnnxtZone> zones = {expectedZone(p, 0, 0, 48, "Pad"), expectedZone(p, 0, 0, 60, "Pad"),
                                           expectedZone(p, 0, 0, 72, "Pad")};
    // Comparing the full list also shows that no temporary file stays beside the patch and its
    // three WAVs.
    EXPECT_EQ(out.files(), QStringList({"Pad.sxt", "Pad_ms0_048_c2.wav", "Pad_ms0_060_c3.wav", "Pad_ms0_072_c4.wav"}));
    const Bytes patch = fileBytes(out.file("Pad.sxt"));
    EXPECT_EQ(patch, expectedPatch("Pad", 1, zones));
    // The comparison above trusts the table-built bytes; the walk reads the patch's own structure
    // and counts its zones, so the two checks can fail separately.
    EXPECT_EQ(walkNnxt(patch).zones, 3u);
    expectZoneWavs(out, zones);
}

TEST(NnxtWriter, TwoLayersAndOneWithoutKeys)
{
    ThreeKeys p({"Soft", "Empty", "Hard"});
    // The layer remains in the project with none of its keys selected, which is what should make
    // the writer pass over it.
    for (int k : {48, 60, 72})
        p.key(k, 1)->selected = 0;
    ExportFolder out(p.data);
    char message[KV_MSG_SIZE];
    ASSERT_EQ(KVexport_NNXT(out.record.c_str(), "Kit", "sxt", p.get(), kKeepAll, message), KVexportResult::Done)
        << message;

    std::vector<KVnnxtZone> zones;
    // Layer 2 is expected as group 1, since the empty layer 1 uses up no group number, yet its
    // files are still named ms2.
    for (int m : {0, 2})
        for (int k : {48, 60, 72})
            zones.push_back(expectedZone(p, m, m == 0 ? 0 : 1, k, "Kit"));
    const Bytes patch = fileBytes(out.file("Kit.sxt"));
    EXPECT_EQ(patch, expectedPatch("Kit", 2, zones));
    const NnxtWalk walk = walkNnxt(patch);
    EXPECT_EQ(walk.groups, 2u) << "the layer without keys has no group";
    EXPECT_EQ(walk.references.back(), "Kit_ms2_072_c4.wav");
    expectZoneWavs(out, zones);
    // One patch and two layers of three WAVs; the deselected layer writes none.
    EXPECT_EQ(out.files().size(), 7);
}

TEST(NnxtWriter, VelocityRangeOutsideTheBytesIsClamped)
{
    ThreeKeys p;
    // A plain conversion to a byte would turn -5 into 251 and 300 into 44. The ends of the MIDI
    // range, 0 and 127, are expected instead.
    p.multisample(0)->mappingsettings.range_start = -5;
    p.multisample(0)->mappingsettings.range_end = 300;
    ExportFolder out(p.data);
    char message[KV_MSG_SIZE];
    ASSERT_EQ(KVexport_NNXT(out.record.c_str(), "Kit", "sxt", p.get(), kKeepAll, message), KVexportResult::Done)
        << message;
    std::vector<KVnnxtZone> zones;
    for (int k : {48, 60, 72}) {
        // expectedZone casts the project's values without clamping, so both velocities are
        // replaced before the patch is built.
        KVnnxtZone z = expectedZone(p, 0, 0, k, "Kit");
        z.velocityLow = 0;
        z.velocityHigh = 127;
        zones.push_back(z);
    }
    EXPECT_EQ(fileBytes(out.file("Kit.sxt")), expectedPatch("Kit", 1, zones));
}

TEST(NnxtWriter, UnwritableFolderFailedWritesAndCancelLeaveNoPatch)
{
    ThreeKeys p;
    // A snapshot of the project's records. The comparisons further down require that an export
    // which fails or is cancelled hands them back byte for byte.
    const std::vector<uint8_t> before = p.bytes();
    char message[KV_MSG_SIZE];
    const std::string folder = unusableFolder(p.data);
    EXPECT_EQ(KVexport_NNXT(folder.c_str(), "Pad", "sxt", p.get(), kKeepAll, message), KVexportResult::Failed);
    // The message names the patch path in its local form and ends with the system's reason, here
    // for a regular file used as a folder.
    EXPECT_EQ(std::string(message),
              "KVexport_NNXT():\n\nunable to open \"" + KVutil_localPath(folder + "\\Pad.sxt") + "\"" + "\n\n" + std::strerror(ENOTDIR));
    EXPECT_EQ(p.bytes(), before) << "records restored";

    // No WAV fits: neither a WAV nor the patch (nor a temporary file) stays.
    ExportFolder out(p.data);
    // One take alone holds 8820 bytes of samples, so the very first WAV already passes the limit
    // of 5000.
    kvWithFileSizeLimit(5000, [&] {
        EXPECT_EQ(KVexport_NNXT(out.record.c_str(), "Pad", "sxt", p.get(), kKeepAll, message),
                  KVexportResult::Failed);
    });
    EXPECT_TRUE(out.files().isEmpty()) << message;

    // A previous patch survives a cancel while zones are written.
    kvWriteFile(out.file("Pad.sxt"), "previous");
    {
        // The inner scope ends the cancel before the checks below. The message must be empty: a
        // cancel is the user's choice and is not reported as an error.
        CancelAt cancel(2);
        EXPECT_EQ(KVexport_NNXT(out.record.c_str(), "Pad", "sxt", p.get(), kKeepAll, message),
                  KVexportResult::Cancelled);
        EXPECT_STREQ(message, "");
    }
    // The old content can only survive if the writer leaves the target name alone until the new
    // patch is complete. WAVs already written by the cancelled export are not checked here.
    EXPECT_EQ(kvReadFile(out.file("Pad.sxt")), QByteArray("previous"));
    EXPECT_EQ(p.bytes(), before);
}

// ---------------------------------------------------------------------------
// Kronos.

namespace {

// Builds the whole KMP from its chunks: MSP1, NAME, RLP1 and MNO1, each an id and a big-endian
// length that leaves out those eight bytes. zones and keys run in parallel and must be in
// ascending key order, because each gap is measured from the end of the previous zone.
Bytes expectedKmp(const char* field16, const char* field24, const std::vector<std::pair<int, int>>& zones,
                  const std::vector<int>& keys, int counter)
{
    ByteBuilder entries;
    int count = 0;
    unsigned nextFree = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        const unsigned low = static_cast<unsigned>(zones[i].first);
        const unsigned high = static_cast<unsigned>(zones[i].second);
        // A gap below a zone gets a filler entry. If the first zone were 36..53, the filler would
        // cover 0..35 and nextFree would become 54; a next zone from 54 would then need none. Keys
        // above the last zone get no filler.
        if (low > nextFree) {
            entries.u8(nextFree).u8(low - 1).u8(0).u8(0).u8(64).u8(0).str("SKIPPEDSAMPL");
            ++count;
        }
        // An entry is 18 bytes, six single bytes and a 12-character name such as MS000000.KSF. The
        // file index i skips fillers, while count includes them.
        entries.u8(static_cast<unsigned>(keys[i])).u8(high).u8(0).u8(0).u8(64).u8(0)
            .str(KVkronos_sampleFileName(counter, static_cast<int>(i)));
        ++count;
        nextFree = high + 1;
    }
    ByteBuilder kmp;
    // Written after the entries because the entry count, fillers included, goes into MSP1 and sets
    // the length of RLP1. The 18 bytes of MSP1 are the 16-character name and two single bytes.
    kmp.str("MSP1").be32(18).str(field16).u8(static_cast<unsigned>(count)).u8(0);
    kmp.str("NAME").be32(24).str(field24).str("RLP1").be32(18 * count).raw(entries.b);
    kmp.str("MNO1").be32(4).be32(counter);
    return kmp.b;
}

// Keeps the order of keys, so entry i here belongs to keys[i] in expectedKmp.
std::vector<std::pair<int, int>> zonesOf(const ExportProject& p, int m, const std::vector<int>& keys)
{
    std::vector<std::pair<int, int>> zones;
    for (int k : keys)
        zones.emplace_back(p.key(k, m)->lowKey, p.key(k, m)->highKey);
    return zones;
}

// A whole sample file of an unlooped key.
Bytes expectedKsf(const std::string& shortName, const std::string& longName, const Bytes& data, uint32_t number)
{
    // Two bytes per frame: each sample file holds one channel of 16-bit data.
    const uint32_t frames = static_cast<uint32_t>(data.size() / 2);
    ByteBuilder ksf;
    // The 32 bytes are a 16-character name and four 32-bit numbers, so shortName must already be
    // padded to 16 characters. longName needs 24 in the same way.
    ksf.str("SMP1").be32(32).str(shortName).be32(0).be32(0).be32(0).be32(frames);
    // The length adds 12 to the data for the fields before it: rate, four single bytes and frame
    // count. The byte 0x80 marks an unlooped key; the looped key in OneLayerThreeKeys has 0 there.
    ksf.str("SMD1").be32(static_cast<int64_t>(data.size()) + 12).be32(44100).u8(0x80).u8(0).u8(1).u8(16).be32(frames);
    ksf.raw(data).str("SNO1").be32(4).be32(number).str("NAME").be32(24).str(longName);
    return ksf.b;
}

} // namespace

TEST(KronosWriter, OneLayerThreeKeys)
{
    ThreeKeys p;
    ExportFolder out(p.data);
    char message[KV_MSG_SIZE];
    // The channel choice is a field of several bits, so the old choice is cleared first; adding
    // the new one with OR alone could form a third value. A mono mix gives one KMP per layer.
    const ExportSettings word = (kKeepAll & ~KV_EXPORT_CHANNELS_MASK) | KV_EXPORT_CHANNELS_MONO_MIX;
    ASSERT_EQ(KVexport_KORGKRONOS(out.record.c_str(), p.get(), word, message, 3), KVexportResult::Done) << message;

    EXPECT_EQ(filesBelow(out.local), QStringList({"Piano03.KSC", "Piano03/Soft000.KMP", "Piano03/Soft000/MS000000.KSF",
                                                  "Piano03/Soft000/MS000001.KSF", "Piano03/Soft000/MS000002.KSF"}));
    // The script lists the KMP by its bare name with CR LF line ends, although the file lies in
    // the folder named after the script.
    EXPECT_EQ(kvReadFile(out.file("Piano03.KSC")), QByteArray("#KORG Script Version 1.0\r\nSoft000.KMP\r\n"));
    const Bytes kmp = fileBytes(out.local + "/Piano03/Soft000.KMP");
    EXPECT_EQ(kmp, expectedKmp("Soft          -L", "Soft                  -L", zonesOf(p, 0, {48, 60, 72}),
                               {48, 60, 72}, 0));
    walkKorgChunks(kmp, {"MSP1", "NAME", "RLP1", "MNO1"});

    const std::string samples = out.local + "/Piano03/Soft000/";
    // The two unlooped keys keep their full length and are compared as whole files. The looped key
    // is shortened, so only its fields are checked.
    EXPECT_EQ(fileBytes(samples + "MS000000.KSF"),
              expectedKsf("Noname-048      ", "Noname-048              ", bigEndian(p.takes[0][0]), 0));
    EXPECT_EQ(fileBytes(samples + "MS000002.KSF"),
              expectedKsf("Noname-072      ", "Noname-072              ", bigEndian(p.takes[0][2]), 2));
    // The looped key ends at its loop end (the frame after the loop's last).
    const auto looped = walkKorgChunks(fileBytes(samples + "MS000001.KSF"), {"SMP1", "SMD1", "SNO1", "NAME"});
    // Offsets count from the end of the chunk header: after the 16-character name the four numbers
    // lie at 16, 20, 24 and 28. An unlooped key has its frame count at 28; here it is 3001 - 1.
    EXPECT_EQ(readBe32(looped.at("SMP1"), 20), 1000u);
    EXPECT_EQ(readBe32(looped.at("SMP1"), 28), 3000u);
    EXPECT_EQ(looped.at("SMD1")[4], 0);
    // Frames 0 to 3001 are kept, which makes 3002.
    EXPECT_EQ(readBe32(looped.at("SMD1"), 8), 3002u);
}

TEST(KronosWriter, TwoStereoLayersGiveTwoPassesEach)
{
    ThreeKeys p({"Piano", "Organ"}, 2);
    // Leaves the second layer with two keys, so the running sample numbers and the file indexes
    // within a KMP no longer move in step.
    p.key(48, 1)->selected = 0;
    p.prepare();
    ExportFolder out(p.data);
    char message[KV_MSG_SIZE];
    // Stereo is written as two mono passes per layer, left then right, each with a KMP and sample
    // folder of its own.
    const ExportSettings word = (kKeepAll & ~KV_EXPORT_CHANNELS_MASK) | KV_EXPORT_CHANNELS_STEREO;
    ASSERT_EQ(KVexport_KORGKRONOS(out.record.c_str(), p.get(), word, message, 0), KVexportResult::Done) << message;

    // The digits after the layer name are the layer in two places and then the pass: Organ011 is
    // layer 1, right channel.
    EXPECT_EQ(kvReadFile(out.file("Piano00.KSC")),
              QByteArray("#KORG Script Version 1.0\r\nPiano000.KMP\r\nPiano001.KMP\r\nOrgan010.KMP\r\nOrgan011.KMP\r\n"));
    const std::string script = out.local + "/Piano00/";
    // One row per expected KMP in script order. The row index serves as the KMP counter, and its
    // parity gives the channel: even rows are left, odd rows right.
    struct Kmp {
        const char* name;
        const char* field16;
        const char* field24;
        int m;
        std::vector<int> keys;
    } kmps[] = {
        {"Piano000", "Piano         -L", "Piano                 -L", 0, {48, 60, 72}},
        {"Piano001", "Piano         -R", "Piano                 -R", 0, {48, 60, 72}},
        {"Organ010", "Organ         -L", "Organ                 -L", 1, {60, 72}},
        {"Organ011", "Organ         -R", "Organ                 -R", 1, {60, 72}},
    };
    // Unlike the file names, which restart at index 0 in each KMP, this number runs through all
    // four: 3 + 3 + 2 + 2 samples give 0 to 9.
    uint32_t number = 0;
    for (int counter = 0; counter < 4; ++counter) {
        const Kmp& k = kmps[counter];
        const Bytes kmp = fileBytes(script + k.name + ".KMP");
        EXPECT_EQ(kmp, expectedKmp(k.field16, k.field24, zonesOf(p, k.m, k.keys), k.keys, counter)) << k.name;
        walkKorgChunks(kmp, {"MSP1", "NAME", "RLP1", "MNO1"});
        for (size_t i = 0; i < k.keys.size(); ++i, ++number) {
            const std::string path = script + k.name + "/" + KVkronos_sampleFileName(counter, static_cast<int>(i));
            const auto chunks = walkKorgChunks(fileBytes(path), {"SMP1", "SMD1", "SNO1", "NAME"});
            EXPECT_EQ(readBe32(chunks.at("SNO1"), 0), number) << "numbers run over the export";
            // Eight characters, two key digits, four spaces and the two of the channel suffix fill
            // the 16-character field. This works for two-digit keys only.
            EXPECT_EQ(readId(chunks.at("SMP1"), 0, 16), std::string("Noname-0") +
                                                            std::to_string(k.keys[i]) + "    -" + "LR"[counter % 2]);
            // Key 48 is unlooped and so has its full length. Only the first layer's rows contain
            // it, which is why the take index can be a fixed 0.
            if (k.keys[i] == 48) {
                // Pass 1 holds the right channel of the take.
                const PcmBuffer& take = p.takes[k.m][0];
                const Bytes& smd = chunks.at("SMD1");
                // Stops the test before the reads below could run past the end of a short chunk:
                // 12 bytes of fields and 8820 of samples are needed.
                ASSERT_EQ(smd.size(), 12 + 2 * static_cast<size_t>(kFrames));
                for (int f : {0, 100, kFrames - 1}) {
                    // The cast to 16 bits brings back the sign: the bytes FF 38 read as 65336 and
                    // become -200.
                    const int value = static_cast<int16_t>((smd[12 + 2 * f] << 8) | smd[13 + 2 * f]);
                    EXPECT_EQ(value, take.sample(f, counter % 2)) << k.name << " frame " << f;
                }
            }
        }
    }
    // One script, four KMPs and ten sample files. The loop above looks only at expected names;
    // this total catches surplus files.
    EXPECT_EQ(filesBelow(out.local).size(), 1 + 4 + 10);
}

TEST(KronosWriter, UnwritableFolderAndCancelLeaveNoScript)
{
    ThreeKeys p;
    const std::vector<uint8_t> before = p.bytes();
    char message[KV_MSG_SIZE];
    const std::string folder = unusableFolder(p.data);
    EXPECT_EQ(KVexport_KORGKRONOS(folder.c_str(), p.get(), kKeepAll, message, 0), KVexportResult::Failed);
    // The script's folder is the first thing that cannot be made, so the message names it. No
    // system reason follows here, unlike in the NN-XT message.
    EXPECT_EQ(std::string(message), "KVexport_KORGKRONOS():\n\nunable to create directory \"" +
                                        KVutil_localPath(folder + "\\Piano00") + "\"");
    EXPECT_EQ(p.bytes(), before);

    ExportFolder out(p.data);
    {
        CancelAt cancel(2);
        EXPECT_EQ(KVexport_KORGKRONOS(out.record.c_str(), p.get(), kKeepAll, message, 0), KVexportResult::Cancelled);
    }
    // Only the script's absence is checked; sample files of the cancelled run are not looked at.
    EXPECT_FALSE(filesBelow(out.local).contains("Piano00.KSC"));
    EXPECT_EQ(p.bytes(), before);
}

// ---------------------------------------------------------------------------
// microSAMPLER.

namespace {

// 48 kHz mono takes, so the bank holds them unconverted.
struct MicroProject : ExportProject {
    // The project is renamed because its name supplies both the bank's file name and the padded
    // name field inside. At most two layers fit the takes array.
    explicit MicroProject(const std::vector<const char*>& names = {"Soft"}, const std::vector<int>& keys = {36, 48, 60, 90})
        : ExportProject(names)
    {
        KVutil_copyText(get()->name, "Pad");
        for (size_t m = 0; m < names.size(); ++m)
            for (int k : keys) {
                // The length depends on the key, so a sample in the wrong slot shows at once: key
                // 60 has 1060 frames and ends at frame 1059. The lengths also vary the padding at
                // the end of the data.
                takes[m].emplace(k, kvSineTake(16, 1, 48000, 1000 + k, 0.3 + 0.1 * m));
                addTake(k, static_cast<int>(m), takes[m].at(k));
            }
        prepare();
    }
    // One map per layer, looked up by key number.
    std::map<int, PcmBuffer> takes[2];
};

const ExportSettings kMicro48k = KV_EXPORT_RATE_48000 | KV_EXPORT_CHANNELS_SAME | KV_EXPORT_HQ_ON;

// Builds a bank from three leading headers, the bank's parameters and one slot for each of the
// keys 48 to 83. Listed keys outside that range never come up in the loop, so they add nothing.
Bytes expectedBank(const MicroProject& p, int m, const std::vector<int>& keys)
{
    ByteBuilder bank;
    bank.raw(expectedMicroHeader("6150BnkD", 44100, 2, 0)).raw(expectedMicroHeader("6150BnkP", 64, 1, 64));
    bank.str("Pad     ").le16(1200).u8(255).u8(0x80).fill(0xFF, 52);
    bank.raw(expectedMicroHeader("6150SmpS", 44100, 36, 0));
    // The number of slots is fixed at 36: a key without a sample still takes a slot, so key k is
    // found at index k - 48.
    for (int k = 48; k <= 83; ++k) {
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) {
            bank.raw(expectedEmptySlot());
            continue;
        }
        const PcmBuffer& take = p.takes[m].at(k);
        const uint32_t bytes = static_cast<uint32_t>(take.size());
        const std::string wav = KVkey_sampleFileName("Pad", p.multisample(m)->name, k);
        // The length covers 80 bytes of fields, the data and its padding. Key 60 has 2120 data
        // bytes and 8 of padding: 80 + 2120 + 8 = 2208, the same as 96 + 2112.
        bank.raw(expectedMicroHeader("6150SmpD", 96 + bytes / 16 * 16, 1, 96 + bytes / 16 * 16));
        bank.str("Noname  ").u8(0).fill(0xFF, 3).le32(0).le32(bytes / 2 - 1).le16(5247).u8(0xFF).u8(101);
        // The file name is cut to 13 characters; with the two dots and the zero byte it fills 16.
        // A shorter name would shift everything after it.
        bank.fill(0x40, 4).fill(0xFF, 4).str(wav.substr(0, 13)).str("..").u8(0).fill(0xFF, 16);
        // There are 1 to 16 padding bytes, never none: key 48 has 2096 data bytes, a multiple of
        // 16, and still gets 16 more.
        bank.le32(bytes).le16(1200).u8(0).u8(0xFF).fill(0xFF, 8).raw(bigEndian(take)).fill(0xFF, 16 - bytes % 16);
    }
    return bank.b;
}

} // namespace

TEST(MicroSamplerWriter, OneLayerKeepsKeys48To83)
{
    MicroProject p;
    ExportFolder out(p.data);
    char message[KV_MSG_SIZE];
    ASSERT_EQ(KVexport_MicroSamplerBank(p.get(), out.record.c_str(), kMicro48k, message), KVexportResult::Done)
        << message;
    EXPECT_STREQ(message, "");
    EXPECT_EQ(out.files(), QStringList({"Pad.msmpl_bank"}));
    const Bytes bank = fileBytes(out.file("Pad.msmpl_bank"));
    EXPECT_EQ(bank, expectedBank(p, 0, {48, 60})) << "keys 36 and 90 lie outside the bank";
    const std::vector<MicroSlot> bankSlots = walkMicroBank(bank);
    ASSERT_EQ(bankSlots.size(), 36u);
    // Index 12 is key 60, whose 1060 frames end at 1059.
    EXPECT_EQ(bankSlots[12].lastFrame, 1059u);
}

TEST(MicroSamplerWriter, TwoLayersExportTheCurrentOne)
{
    MicroProject p({"Soft", "Hard"}, {48, 60, 83});
    // A bank holds one multisample only, and the current one is taken. Key 83 fills the last slot.
    p.get()->currentMultisample = 1;
    ExportFolder out(p.data);
    char message[KV_MSG_SIZE];
    ASSERT_EQ(KVexport_MicroSamplerBank(p.get(), out.record.c_str(), kMicro48k, message), KVexportResult::Done)
        << message;
    const Bytes bank = fileBytes(out.file("Pad.msmpl_bank"));
    EXPECT_EQ(bank, expectedBank(p, 1, {48, 60, 83}));
    walkMicroBank(bank);
}

TEST(MicroSamplerWriter, RateLoopOnlyAndKeysOutsideTheBank)
{
    MicroProject p({"Soft"}, {60, 61});
    // Both loop ends are played, so 100 to 120 is 21 frames. The next loop, 100 to 105, lies just
    // below the length from which a loop is cut out.
    p.setLoop(60, 0, 100, 120, 0);
    p.setLoop(61, 0, 100, 105, 0);
    ExportFolder out(p.data);
    char message[KV_MSG_SIZE];
    // Stereo is asked for although the takes are mono, so each frame becomes 4 bytes and the sizes
    // below are frames times 4.
    const ExportSettings word = KV_EXPORT_RATE_48000 | KV_EXPORT_CHANNELS_STEREO | KV_EXPORT_ONLY_LOOPS;
    ASSERT_EQ(KVexport_MicroSamplerBank(p.get(), out.record.c_str(), word, message), KVexportResult::Done) << message;
    std::vector<MicroSlot> bankSlots = walkMicroBank(fileBytes(out.file("Pad.msmpl_bank")));
    ASSERT_EQ(bankSlots.size(), 36u);
    EXPECT_EQ(bankSlots[12].format, 1) << "48000 Hz stereo";
    EXPECT_EQ(bankSlots[12].flag, 0x80) << "a loop inside the note is cut out";
    EXPECT_EQ(bankSlots[12].dataBytes, 21u * 4) << "up to its loop end";
    EXPECT_EQ(bankSlots[13].flag, 0) << "a 5-frame loop keeps the note";
    EXPECT_EQ(bankSlots[13].dataBytes, 106u * 4) << "from the note start to its loop end";

    // Loops of a few frames are cut out too.
    for (int length : {7, 15}) {
        // The ends are 106 and 114. A loop of 100 to 106 is already cut out, whereas 100 to 105
        // kept the whole note. Each export replaces the bank of the one before.
        p.setLoop(61, 0, 100, 100 + length - 1, 0);
        ASSERT_EQ(KVexport_MicroSamplerBank(p.get(), out.record.c_str(), word, message), KVexportResult::Done)
            << message;
        bankSlots = walkMicroBank(fileBytes(out.file("Pad.msmpl_bank")));
        ASSERT_EQ(bankSlots.size(), 36u);
        EXPECT_EQ(bankSlots[13].flag, 0x80) << length;
    }
    // Puts back the short loop, so that the next export has 106 frames of key 61 to convert.
    p.setLoop(61, 0, 100, 105, 0);

    // The 11025 choice means 6000 Hz.
    ASSERT_EQ(KVexport_MicroSamplerBank(p.get(), out.record.c_str(), KV_EXPORT_RATE_11025, message),
              KVexportResult::Done)
        << message;
    bankSlots = walkMicroBank(fileBytes(out.file("Pad.msmpl_bank")));
    ASSERT_EQ(bankSlots.size(), 36u);
    EXPECT_EQ(bankSlots[13].format, 3 * 4) << "6000 Hz mono";
    // 106 mono frames of 2 bytes, reduced by 48000 / 6000 = 8, are about 26 bytes. The tolerance
    // of 4 bytes allows two frames of rounding.
    EXPECT_NEAR(bankSlots[13].dataBytes, 106 * 2 / 8, 4);
    // Key 60 was shortened for each export above; its own 1060 frames must be back in the record.
    EXPECT_EQ(p.key(60)->Note_Out, 1059) << "records restored";

    // Keys only above the bank: nothing to export, no file.
    MicroProject high({"Soft"}, {84, 90});
    ExportFolder highOut(high.data, "high");
    EXPECT_EQ(KVexport_MicroSamplerBank(high.get(), highOut.record.c_str(), kMicro48k, message),
              KVexportResult::Failed);
    EXPECT_STREQ(message, "Pad:\nThere is nothing to export.");
    EXPECT_TRUE(highOut.files().isEmpty());
}

TEST(MicroSamplerWriter, BudgetEndLeavesTheRestEmptyWithANote)
{
    // Stereo 48 kHz takes of 257 blocks each: the second does not fit, and the
    // export ends there although the small third one would.
    MicroProject p({"Soft"}, {});
    // Each take ends 100 frames short of 257 blocks of 8192, that is at 2105244 frames, so its
    // last block is only partly filled.
    for (int k : {50, 51}) {
        p.addTake(k, 0, kvSineTake(16, 2, 48000, 257 * 8192 - 100, 0.3));
        KVutil_copyText(p.key(k)->name, k == 50 ? "Low" : "High");
    }
    p.addTake(52, 0, kvSineTake(16, 2, 48000, 1000, 0.3));
    p.prepare();
    ExportFolder out(p.data);
    char message[KV_MSG_SIZE];
    // The cancel point lies far beyond the reports of three keys. The object is here to collect
    // the progress texts, not to cancel.
    CancelAt progress(1000);
    ASSERT_EQ(KVexport_MicroSamplerBank(p.get(), out.record.c_str(), kMicro48k, message), KVexportResult::Done);
    EXPECT_STREQ(message, "Pad: The last exported Sample was: MIDI-Note 50 (Low).\n\n");
    const std::vector<MicroSlot> bankSlots = walkMicroBank(fileBytes(out.file("Pad.msmpl_bank")));
    ASSERT_EQ(bankSlots.size(), 36u);
    EXPECT_EQ(bankSlots[2].name, "Low     ");
    EXPECT_EQ(bankSlots[3].name, "INITSMPL");
    EXPECT_EQ(bankSlots[4].name, "INITSMPL");
    // Key 51 is still reported because it is the one found not to fit; a report for key 52 would
    // mean the export had gone on.
    EXPECT_NE(progress.texts.back().find("Key 51"), std::string::npos) << "nothing rendered after the budget ends";
}

TEST(MicroSamplerWriter, CancelAndFailuresLeaveNoBank)
{
    MicroProject p;
    const std::vector<uint8_t> before = p.bytes();
    ExportFolder out(p.data);
    // Stands for an earlier export. Each failure below must leave these bytes and add no second
    // file.
    kvWriteFile(out.file("Pad.msmpl_bank"), "previous");
    char message[KV_MSG_SIZE];
    // Reports 1 and 2 belong to the level pass, 3 and 4 to the samples.
    for (int at : {1, 3}) {
        // Keys 48 and 60 lie in the bank and give two reports per pass, so 1 and 3 are the first
        // reports of each pass.
        CancelAt cancel(at);
        EXPECT_EQ(KVexport_MicroSamplerBank(p.get(), out.record.c_str(), kMicro48k, message),
                  KVexportResult::Cancelled)
            << at;
        EXPECT_STREQ(message, "");
    }
    EXPECT_EQ(out.files(), QStringList({"Pad.msmpl_bank"}));
    EXPECT_EQ(kvReadFile(out.file("Pad.msmpl_bank")), QByteArray("previous"));

    // The two sample slots take 2192 and 2208 bytes without their headers, so the bank cannot be
    // completed within 3000.
    kvWithFileSizeLimit(3000, [&] {
        EXPECT_EQ(KVexport_MicroSamplerBank(p.get(), out.record.c_str(), kMicro48k, message),
                  KVexportResult::Failed);
    });
    EXPECT_NE(std::string(message).find("Could not write"), std::string::npos) << message;
    EXPECT_EQ(kvReadFile(out.file("Pad.msmpl_bank")), QByteArray("previous"));
    EXPECT_EQ(out.files().size(), 1);

    const std::string folder = unusableFolder(p.data);
    EXPECT_EQ(KVexport_MicroSamplerBank(p.get(), folder.c_str(), kMicro48k, message), KVexportResult::Failed);
    EXPECT_EQ(std::string(message),
              "Unable to open \"" + KVutil_localPath(folder + "\\Pad.msmpl_bank") + "\"" + "\n\n" + std::strerror(ENOTDIR));
    // One check covers the cancels, the failed write and the unusable folder together.
    EXPECT_EQ(p.bytes(), before);
}
