// SoundFont 2 banks: RIFF form "sfbk", version 2.0.
#include "kv_export_formats.h"

#include "kv_keyfiles.h"
#include "kv_util.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kPrefix[] = "KVexport_SoundFont2():\n\n";

// Zero points after every sample, for the interpolators of players.
const int kZeroPoints = 128;
// Audio after the loop that is ever played.
const int kFramesAfterLoop = 16;

// The file offset of the RIFF size, known only at the end.
const long kRiffSizeAt = 4;

// Every zone: keyRange, velRange, pan, sampleModes, sampleID.
const int kGeneratorsPerZone = 5;
// The bags index their generators with 16 bits, and the terminal bag points
// past the last generator: the tightest of the format's 16-bit limits.
const int kMostZones = 0xFFFF / kGeneratorsPerZone;

// The modulator every zone carries: the same source, destination and
// transform as the players' default velocity-to-attenuation modulator, and
// amount 0, so it supersedes that one. The layers were recorded at their
// velocities and already hold their loudness; attenuating them again by
// velocity would play a soft layer up to 20 dB and more below its take.
const uint16_t kVelocitySource = 0x0502; // note-on velocity, unipolar, negative, concave
const uint16_t kInitialAttenuation = 48;

// Stereo halves sound only on their own side: players that ignore the sample
// link would otherwise mix both into the centre.
const int16_t kPanLeft = -500;
const int16_t kPanRight = 500;

// Little-endian bytes, put together in memory.
struct Bytes {
    std::vector<uint8_t> data;
    void u8(uint32_t v) { data.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v)
    {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v)
    {
        u16(v);
        u16(v >> 16);
    }
    void id(const char* fourCharacters) { data.insert(data.end(), fourCharacters, fourCharacters + 4); }
    // A text zero-filled to size bytes, cut at a character boundary so that at
    // least one zero ends it.
    void text(const char* s, size_t size)
    {
        std::vector<char> field(size, '\0');
        KVutil_copyText(field.data(), size, s);
        data.insert(data.end(), field.begin(), field.end());
    }
    // A chunk: id, size, then whatever body() appends.
    template <typename Body>
    void chunk(const char* fourCharacters, Body body)
    {
        id(fourCharacters);
        const size_t sizeAt = data.size();
        u32(0);
        body();
        const uint32_t size = static_cast<uint32_t>(data.size() - sizeAt - 4);
        for (int i = 0; i < 4; ++i)
            data[sizeAt + i] = static_cast<uint8_t>(size >> (8 * i));
    }
};

bool fail(KVsf2bank* bank, char* message, const char* format)
{
    KVutil_formatText(message, KV_MSG_SIZE, format, kPrefix, bank->path.c_str());
    KVutil_appendReason(message, KV_MSG_SIZE, bank->file.errorText());
    bank->file.discard();
    return false;
}

bool tooManyZones(KVsf2bank* bank, char* message)
{
    KVutil_formatText(message, KV_MSG_SIZE,
                      "%sthe SoundFont 2 limit was reached: one instrument holds at most %d samples (a stereo key "
                      "sample takes two), as its generators are counted in 16 bits. Export fewer keys or layers, "
                      "or in mono. \"%s\"",
                      kPrefix, kMostZones, bank->path.c_str());
    bank->file.discard();
    return false;
}

bool writeU32At(KVsf2bank* bank, long offset, uint64_t value)
{
    Bytes bytes;
    bytes.u32(static_cast<uint32_t>(value));
    return std::fseek(bank->file.file(), offset, SEEK_SET) == 0 && bank->file.write(bytes.data.data(), 4);
}

Bytes presetData(const KVsf2bank& bank)
{
    const uint32_t n = static_cast<uint32_t>(bank.headers.size());
    Bytes b;
    b.id("pdta");
    b.chunk("phdr", [&] {
        b.text(bank.name, 20);
        for (int i = 0; i < 3; ++i) // preset, bank, bag index
            b.u16(0);
        for (int i = 0; i < 3; ++i) // library, genre, morphology
            b.u32(0);
        b.text("EOP", 20);
        b.u16(0);
        b.u16(0);
        b.u16(1);
        for (int i = 0; i < 3; ++i)
            b.u32(0);
    });
    b.chunk("pbag", [&] {
        b.u16(0);
        b.u16(0);
        b.u16(1);
        b.u16(0);
    });
    b.chunk("pmod", [&] {
        for (int i = 0; i < 10; ++i)
            b.u8(0);
    });
    b.chunk("pgen", [&] {
        b.u16(41); // instrument 0
        b.u16(0);
        b.u16(0);
        b.u16(1);
    });
    b.chunk("inst", [&] {
        std::string name = "INST_";
        name += bank.name;
        b.text(name.c_str(), 20);
        b.u16(0);
        b.text("EOI", 20);
        b.u16(n);
    });
    b.chunk("ibag", [&] {
        for (uint32_t j = 0; j <= n; ++j) {
            b.u16(kGeneratorsPerZone * j);
            b.u16(j);
        }
    });
    b.chunk("imod", [&] {
        for (uint32_t j = 0; j < n; ++j) {
            b.u16(kVelocitySource);
            b.u16(kInitialAttenuation);
            b.u16(0); // amount
            b.u16(0); // no amount source
            b.u16(0); // linear transform
        }
        for (int i = 0; i < 10; ++i)
            b.u8(0);
    });
    b.chunk("igen", [&] {
        for (uint32_t j = 0; j < n; ++j) {
            const KVsf2sampleHeader& h = bank.headers[j];
            b.u16(43); // keyRange
            b.u8(h.lowKey);
            b.u8(h.highKey);
            b.u16(44); // velRange
            b.u8(h.lowVelocity);
            b.u8(h.highVelocity);
            b.u16(17); // pan, in 0.1 % from the centre
            b.u16(static_cast<uint16_t>(h.type == 4 ? kPanLeft : h.type == 2 ? kPanRight : 0));
            b.u16(54); // sampleModes: loop continuously, or no loop
            b.u16(h.loopStart < h.loopEnd ? 1 : 0);
            b.u16(53); // sampleID
            b.u16(j);
        }
        b.u16(0);
        b.u16(0);
    });
    b.chunk("shdr", [&] {
        for (const KVsf2sampleHeader& h : bank.headers) {
            b.text(h.name, 20);
            b.u32(h.start);
            b.u32(h.end);
            b.u32(h.loopStart);
            b.u32(h.loopEnd + 1); // the first point after the loop
            b.u32(h.rate);
            b.u8(h.originalPitch);
            b.u8(0); // pitch correction
            b.u16(h.link);
            b.u16(h.type);
        }
        b.text("EOS", 20);
        for (int i = 0; i < 26; ++i)
            b.u8(0);
    });
    Bytes list;
    list.chunk("LIST", [&] { list.data.insert(list.data.end(), b.data.begin(), b.data.end()); });
    return list;
}

} // namespace

bool KVsf2_open(KVsf2bank* bank, const char* path, const char* projectName, char* message)
{
    bank->path = KVutil_localPath(path ? path : "");
    KVutil_copyText(bank->name, sizeof bank->name, projectName ? projectName : "");
    bank->headers.clear();
    bank->points = 0;
    if (!bank->file.open(path))
        return fail(bank, message, "%sunable to open \"%s\"");

    Bytes b;
    b.id("RIFF");
    b.u32(0);
    b.id("sfbk");
    b.chunk("LIST", [&] {
        b.id("INFO");
        b.chunk("ifil", [&] {
            b.u16(2);
            b.u16(0);
        });
        b.chunk("isng", [&] { b.text("for software samplers from Kestrelvane", 256); });
        b.chunk("INAM", [&] { b.text(bank->name, 48); });
    });
    b.id("LIST");
    bank->sdtaSizeAt = static_cast<long>(b.data.size());
    b.u32(0);
    b.id("sdta");
    b.id("smpl");
    bank->smplSizeAt = static_cast<long>(b.data.size());
    b.u32(0);
    if (!bank->file.write(b.data.data(), b.data.size()))
        return fail(bank, message, "%swrite error \"%s\"");
    return true;
}

namespace {

bool sixteenBitKey(const KVexportKey& key)
{
    const int channels = key.format.nChannels;
    return key.format.wBitsPerSample == 16 && channels >= 1 && channels <= 2 && key.noteBytes >= 0 && key.layer &&
           key.record;
}

// The frames of a key the bank holds (none after 16 past the loop end), and
// its loop inside them.
struct WrittenPart {
    int32_t written;
    int32_t loopStart;
    int32_t loopEnd;
};

WrittenPart writtenPartOf(const KVexportKey& key)
{
    const int32_t frames = key.noteBytes / (2 * key.format.nChannels);
    int32_t last = frames - 1;
    int32_t loopStart = key.loopStart;
    int32_t loopEnd = key.loopEnd;
    if (loopStart < loopEnd)
        last = std::min(last, loopEnd + kFramesAfterLoop);
    // A loop must lie inside the written points.
    loopEnd = std::min(loopEnd, std::max(last, 0));
    loopStart = std::max(0, std::min(loopStart, loopEnd));
    return {std::max(last + 1, 0), loopStart, loopEnd};
}

// The points of a 16-bit key as the bank stores them: each channel's written
// frames and the zeros after them, one channel after the other.
void splitPoints(const KVexportKey& key, int32_t written, std::vector<int16_t>* block)
{
    const int channels = key.format.nChannels;
    const size_t perChannel = static_cast<size_t>(written) + kZeroPoints;
    block->resize(perChannel * channels);
    const uint8_t* p = key.note;
    for (int c = 0; c < channels; ++c) {
        int16_t* out = block->data() + perChannel * c;
        for (int32_t f = 0; f < written; ++f)
            std::memcpy(&out[f], p + (static_cast<size_t>(f) * channels + c) * 2, 2);
        std::fill(out + written, out + perChannel, 0);
    }
}

// A key's points split on the worker that rendered it, so that the bank's
// writer, which takes the keys one at a time, only writes them.
struct StagedPoints {
    std::vector<int16_t> block;
};

bool addKeySample(KVsf2bank* bank, const KVexportKey& key, const StagedPoints* staged, char* message)
{
    const KVwaveformat& format = key.format;
    const int channels = format.nChannels;
    if (!sixteenBitKey(key))
        return fail(bank, message, "%sthe audio data is not 16-bit mono or stereo \"%s\"");
    const WrittenPart part = writtenPartOf(key);
    const int32_t written = part.written;
    const int32_t loopStart = part.loopStart;
    const int32_t loopEnd = part.loopEnd;

    if (bank->headers.size() + channels > static_cast<size_t>(kMostZones))
        return tooManyZones(bank, message);
    // Point indices and the data chunk's size are 32-bit.
    const uint64_t after = bank->points + static_cast<uint64_t>(channels) * (written + kZeroPoints);
    if (after * 2 > 0xFFFFFFFFull - (1u << 20))
        return fail(bank, message, "%sthe sample data do not fit into one SoundFont 2 file \"%s\"");

    const KVmappingsettings& velocities = key.layer->mappingsettings;
    // The points in memory kept from key to key, unless the worker split them.
    const std::vector<int16_t>* block = staged ? &staged->block : &bank->points16;
    if (!staged)
        splitPoints(key, written, &bank->points16);
    if (!bank->file.write(block->data(), block->size() * 2))
        return fail(bank, message, "%swrite error (audio data)\"%s\"");
    for (int c = 0; c < channels; ++c) {

        KVsf2sampleHeader h{};
        KVutil_formatText(h.name, sizeof h.name, "S_%03d_%03d_%s%s", key.multisample, key.key,
                          KVkey_noteName(key.key).c_str(), channels == 1 ? "" : (c == 0 ? "_L" : "_R"));
        const uint32_t start = static_cast<uint32_t>(bank->points);
        h.start = start;
        h.end = start + static_cast<uint32_t>(written);
        h.loopStart = start + static_cast<uint32_t>(loopStart);
        h.loopEnd = start + static_cast<uint32_t>(loopEnd);
        h.rate = format.nSamplesPerSec;
        h.originalPitch = static_cast<uint8_t>(key.key);
        const uint16_t index = static_cast<uint16_t>(bank->headers.size());
        h.link = channels == 1 ? 0 : static_cast<uint16_t>(c == 0 ? index + 1 : index - 1);
        h.type = channels == 1 ? 1 : (c == 0 ? 4 : 2);
        h.lowKey = key.record->lowKey;
        h.highKey = key.record->highKey;
        h.lowVelocity = static_cast<uint8_t>(std::max(0, std::min(127, velocities.range_start)));
        h.highVelocity = static_cast<uint8_t>(std::max(0, std::min(127, velocities.range_end)));
        bank->headers.push_back(h);
        bank->points += static_cast<uint64_t>(written) + kZeroPoints;
    }
    return true;
}

} // namespace

bool KVsf2_addKeySample(KVsf2bank* bank, const KVexportKey& key, char* message)
{
    return addKeySample(bank, key, nullptr, message);
}

bool KVsf2_close(KVsf2bank* bank, char* message)
{
    if (!bank->file.file())
        return fail(bank, message, "%sthe file is not open \"%s\"");
    const Bytes presets = presetData(*bank);
    const uint64_t sampleBytes = bank->points * 2;
    const uint64_t fileSize = static_cast<uint64_t>(bank->smplSizeAt) + 4 + sampleBytes + presets.data.size();
    if (!bank->file.write(presets.data.data(), presets.data.size()) || !writeU32At(bank, kRiffSizeAt, fileSize - 8) ||
        !writeU32At(bank, bank->sdtaSizeAt, 4 + 8 + sampleBytes) || !writeU32At(bank, bank->smplSizeAt, sampleBytes) ||
        !bank->file.commit())
        return fail(bank, message, "%swrite error \"%s\"");
    return true;
}

// ---------------------------------------------------------------------------
// The writer.

KVexportResult KVexport_SoundFont2(const char* folder, const char* baseName, const char* extension, KVprj* project,
                                   ExportSettings word, char* message)
{
    std::string base;
    std::string path;
    if (!KVexport_targetFile(kPrefix, folder, baseName, extension, project, &base, &path, message))
        return KVexportResult::Failed;
    KVexportJob job = KVexport_projectJob(kPrefix, project, word);
    // The zones computed here stay in the project; nothing else is changed.
    job.snapshot = false;
    // Cut after the loop by the bank itself, whatever the word says.
    job.trimByWord = false;
    job.fixedBits = 16;

    // Opened with the first key, so that a cancel or a failure before it
    // leaves nothing behind; an unfinished bank is discarded with `bank`.
    KVsf2bank bank;
    bank.path = KVutil_localPath(path);
    const std::string name(project->name, KVutil_textLength(project->name, sizeof project->name));
    // The zones are counted before anything is rendered, so a bank too large
    // for the format is refused at once; a take that cannot be read counts as
    // mono and fails later with the reader's message.
    // The takes are only looked at once two zones a key could reach the limit:
    // until then the count cannot pass it, whatever the takes hold.
    int zones = 0;
    std::vector<std::string> unread; // takes of the keys so far, while counted as stereo
    auto channelsOf = [&](const std::string& take) {
        KVwaveformat format{};
        char ignored[KV_MSG_SIZE];
        return KVwav_readInfo(take.c_str(), &format, nullptr, nullptr, nullptr, nullptr, ignored)
                   ? KVexport_targetChannels(word, format.nChannels)
                   : 1;
    };
    job.checkKey = [&](const KVexportKey& key, char* text) {
        const std::string take = KVkey_samplePath(key.key, project, key.layer->name);
        if (zones + 2 * static_cast<int>(unread.size() + 1) <= kMostZones) {
            unread.push_back(take);
            return true;
        }
        for (const std::string& earlier : unread)
            zones += channelsOf(earlier);
        unread.clear();
        zones += channelsOf(take);
        return zones <= kMostZones || tooManyZones(&bank, text);
    };
    job.stageKey = [](KVexportKey& key) {
        if (!sixteenBitKey(key))
            return;
        auto staged = std::make_shared<StagedPoints>();
        splitPoints(key, writtenPartOf(key).written, &staged->block);
        key.staged = staged;
    };
    job.stagedKeysHoldSamples = true;
    job.writeKey = [&](KVexportKey& key, char* text) {
        if (!bank.file.file() && !KVsf2_open(&bank, path.c_str(), name.c_str(), text))
            return false;
        return addKeySample(&bank, key, static_cast<const StagedPoints*>(key.staged.get()), text);
    };
    job.finish = [&](char* text) { return KVsf2_close(&bank, text); };
    return KVexport_run(job, message);
}
