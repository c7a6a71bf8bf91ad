// The audio format table and the WAV file writer and readers.
#include "kv_wav.h"

#include "kv_filesystem.h"
#include "kv_records.h"
#include "kv_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

const KVformatName g_formatNames[KV_FORMAT_COUNT] = {
    {0x1, "11.025KHz, Mono, 8bit", 11025, 1, 8},
    {0x2, "11.025KHz, Stereo, 8bit", 11025, 2, 8},
    {0x10, "22.05KHz, Mono, 8bit", 22050, 1, 8},
    {0x20, "22.05KHz, Stereo, 8bit", 22050, 2, 8},
    {0x100, "44.1KHz, Mono, 8bit", 44100, 1, 8},
    {0x200, "44.1KHz, Stereo, 8bit", 44100, 2, 8},
    {0x1000, "48KHz, Mono, 8bit", 48000, 1, 8},
    {0x2000, "48KHz, Stereo, 8bit", 48000, 2, 8},
    {0x10000, "96KHz, Mono, 8bit", 96000, 1, 8},
    {0x20000, "96KHz, Stereo, 8bit", 96000, 2, 8},
    {0x4, "11.025KHz, Mono, 16bit", 11025, 1, 16},
    {0x8, "11.025KHz, Stereo, 16bit", 11025, 2, 16},
    {0x40, "22.05KHz, Mono, 16bit", 22050, 1, 16},
    {0x80, "22.05KHz, Stereo, 16bit", 22050, 2, 16},
    {0x400, "44.1KHz, Mono, 16bit", 44100, 1, 16},
    {0x800, "44.1KHz, Stereo, 16bit", 44100, 2, 16},
    {0x4000, "48KHz, Mono, 16bit", 48000, 1, 16},
    {0x8000, "48KHz, Stereo, 16bit", 48000, 2, 16},
    {0x40000, "96KHz, Mono, 16bit", 96000, 1, 16},
    {0x80000, "96KHz, Stereo, 16bit", 96000, 2, 16},
    {0x100010, "44.1KHz, Mono, 24bit", 44100, 1, 24},
    {0x100011, "44.1KHz, Stereo, 24bit", 44100, 2, 24},
    {0x100020, "48KHz, Mono, 24bit", 48000, 1, 24},
    {0x100021, "48KHz, Stereo, 24bit", 48000, 2, 24},
    {0x100040, "96KHz, Mono, 24bit", 96000, 1, 24},
    {0x100041, "96KHz, Stereo, 24bit", 96000, 2, 24},
    {0x100080, "192KHz, Mono, 24bit", 192000, 1, 24},
    {0x100081, "192KHz, Stereo, 24bit", 192000, 2, 24},
};

static const char kNotRiffWave[] = "wrong format (not a RIFF/WAVE file): \"%s\"";
static const char kUnsupportedFormat[] =
    "unsupported audio format (should be uncompressed PCM, 8bit/16bit/24bit, mono/stereo):\n\"%s\"";

// ---------------------------------------------------------------------------
// Little-endian fields.

static uint16_t readLe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

static uint32_t readLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

static uint8_t* putLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    return p + 2;
}

static uint8_t* putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    return p + 4;
}

static uint8_t* putId(uint8_t* p, const char* id)
{
    std::memcpy(p, id, 4);
    return p + 4;
}

// ---------------------------------------------------------------------------
// The format table.

KVwaveformat KVwav_pcmFormat(uint32_t rate, uint16_t channels, uint16_t bits)
{
    KVwaveformat format{};
    format.wFormatTag = 1;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    format.wBitsPerSample = bits;
    format.cbSize = 0;
    return format;
}

void KVwav_formatFromName(const char* name, KVwaveformat* format)
{
    if (!format)
        return;
    if (name) {
        for (const KVformatName& row : g_formatNames) {
            if (std::strcmp(name, row.name) == 0) {
                *format = KVwav_pcmFormat(row.rate, row.channels, row.bits);
                return;
            }
        }
    }
    *format = KVwav_pcmFormat(11025, 1, 8);
}

int KVwav_formatIndex(const KVwaveformat* format)
{
    if (!format)
        return -1;
    for (int i = 0; i < KV_FORMAT_COUNT; ++i) {
        const KVformatName& row = g_formatNames[i];
        if (row.rate == format->nSamplesPerSec && row.channels == format->nChannels &&
            row.bits == format->wBitsPerSample)
            return i;
    }
    return -1;
}

bool KVwav_rateSupported(uint32_t rate)
{
    return rate >= KV_MIN_SAMPLE_RATE && rate <= KV_MAX_SAMPLE_RATE;
}

bool KVwav_sameFormat(const KVwaveformat* a, const KVwaveformat* b)
{
    return a && b && a->wFormatTag == b->wFormatTag && a->nChannels == b->nChannels &&
           a->nSamplesPerSec == b->nSamplesPerSec && a->nAvgBytesPerSec == b->nAvgBytesPerSec &&
           a->nBlockAlign == b->nBlockAlign && a->wBitsPerSample == b->wBitsPerSample &&
           a->cbSize == b->cbSize;
}

void KVwav_initSmplChunk(uint8_t* block, const KVwaveformat* format, int32_t unityNote,
                         int32_t loopStart, int32_t loopEnd)
{
    if (!block)
        return;
    const bool looped = loopStart >= 0 && loopStart < loopEnd;
    const uint32_t rate = format ? format->nSamplesPerSec : 0;
    std::memset(block, 0, KV_SMPL_CHUNK_SIZE);
    uint8_t* p = putId(block, "smpl");
    p = putLe32(p, KV_SMPL_CHUNK_SIZE - 8);
    p += 8; // manufacturer, product
    p = putLe32(p, rate ? 1000000000u / rate : 0);
    p = putLe32(p, static_cast<uint32_t>(unityNote));
    p += 12; // pitch fraction, SMPTE format and offset
    p = putLe32(p, looped ? 1 : 0);
    p += 4; // sampler data
    // The loop record is always there, also when it is not counted.
    p = putLe32(p, 1); // cue point id
    p += 4;            // type: forward
    p = putLe32(p, looped ? static_cast<uint32_t>(loopStart) : 0);
    putLe32(p, looped ? static_cast<uint32_t>(loopEnd) : 0);
    // fraction and play count (endless) stay 0
}

int64_t KVwav_bytesLeft(FILE* file)
{
    struct stat st;
    if (!file || ::fstat(::fileno(file), &st) != 0)
        return -1;
    const int64_t position = ftello(file);
    if (position < 0)
        return -1;
    return position < st.st_size ? st.st_size - position : 0;
}

// ---------------------------------------------------------------------------
// Writing.

static int32_t fail(char* error, const char* format, const char* path)
{
    if (error)
        KVutil_formatText(error, KV_MSG_SIZE, format, path ? path : "");
    return 0;
}

namespace {

constexpr size_t kHeaderSize = 44;
constexpr size_t kTrailerSize = 16;

// The RIFF, "fmt " and "data" headers; riffSize counts everything after its
// own field, pads and the trailer included.
void putHeader(uint8_t* header, const KVwaveformat* format, uint32_t dataBytes, uint32_t riffSize)
{
    uint8_t* p = putId(header, "RIFF");
    p = putLe32(p, riffSize);
    p = putId(p, "WAVE");
    p = putId(p, "fmt ");
    p = putLe32(p, 16);
    p = putLe16(p, 1); // PCM, whatever the record holds
    p = putLe16(p, format->nChannels);
    p = putLe32(p, format->nSamplesPerSec);
    p = putLe32(p, format->nAvgBytesPerSec);
    p = putLe16(p, format->nBlockAlign);
    p = putLe16(p, format->wBitsPerSample);
    p = putId(p, "data");
    putLe32(p, dataBytes);
}

// The private "kvan" chunk every file of this program ends with.
void putTrailer(uint8_t* trailer)
{
    uint8_t* p = putId(trailer, "kvan");
    p = putLe32(p, 8);
    std::memcpy(p, "telvorin", 8);
}

} // namespace

uint64_t KVwav_fileBytes(uint64_t dataBytes, uint32_t block1Length, uint32_t block2Length)
{
    // RIFF ends every odd-sized chunk on a zero pad byte, counted in the RIFF
    // size but not in the chunk's own: readers such as libsndfile look for the
    // next chunk there, and would otherwise miss the "smpl" chunk after odd
    // 8- or 24-bit mono data. A block is a whole chunk and is padded alike.
    return kHeaderSize + dataBytes + (dataBytes & 1) + block1Length + (block1Length & 1) + block2Length +
           (block2Length & 1) + kTrailerSize;
}

int32_t KVwav_stageFile(KVsafeFile* out, const char* path, const KVwaveformat* format, const uint8_t* data,
                        uint32_t dataBytes, const uint8_t* block1, int32_t block1Length,
                        const uint8_t* block2, int32_t block2Length, char* error, bool sync)
{
    if (error)
        error[0] = '\0';
    const uint32_t length1 = block1 && block1Length > 0 ? static_cast<uint32_t>(block1Length) : 0;
    const uint32_t length2 = block2 && block2Length > 0 ? static_cast<uint32_t>(block2Length) : 0;
    const uint32_t pad = dataBytes & 1;
    const uint32_t pad1 = length1 & 1;
    const uint32_t pad2 = length2 & 1;
    // The RIFF size counts everything after its own field.
    const uint64_t riffSize = KVwav_fileBytes(dataBytes, length1, length2) - 8;
    if (!out || !format || (!data && dataBytes > 0) || riffSize > 0xFFFFFFFFull)
        return fail(error, "error writing %s", path);

    auto failWith = [&](const char* format) {
        fail(error, format, path);
        if (error)
            KVutil_appendReason(error, KV_MSG_SIZE, out->errorText());
        return 0;
    };
    if (!out->open(path))
        return failWith("unable to open %s");

    uint8_t header[kHeaderSize];
    putHeader(header, format, dataBytes, static_cast<uint32_t>(riffSize));
    uint8_t trailer[kTrailerSize];
    putTrailer(trailer);

    // The data goes out as the caller holds it, in one call with the header
    // and trailer: no copy, no small writes. No blocks reserved up front: the
    // whole file is in the page cache before the sync, so the file system
    // allocates it in one go anyway, while reserved (unwritten) blocks must
    // be converted as they reach the disk, which the sync then waits for.
    const uint8_t zero = 0;
    const KVsafeFile::Piece pieces[] = {{header, sizeof header}, {data, dataBytes}, {&zero, pad},
                                        {block1, length1},       {&zero, pad1},     {block2, length2},
                                        {&zero, pad2},           {trailer, sizeof trailer}};
    // A failed write is dropped here (the sync reports it); a whole one is
    // synced now or left to the caller.
    const bool written = out->writePieces(pieces, sizeof pieces / sizeof pieces[0]);
    if ((!written || sync) && !out->sync())
        return failWith("error writing %s");
    return 1;
}

int32_t KVwav_commitStaged(KVsafeFile* out, const char* path, bool syncFolder, char* error)
{
    if (error)
        error[0] = '\0';
    if (out && out->commit(syncFolder))
        return 1;
    fail(error, "error writing %s", path);
    if (error && out)
        KVutil_appendReason(error, KV_MSG_SIZE, out->errorText());
    return 0;
}

int32_t KVwav_writeFile(const char* path, const KVwaveformat* format, const uint8_t* data,
                        uint32_t dataBytes, const uint8_t* block1, int32_t block1Length,
                        const uint8_t* block2, int32_t block2Length, char* error)
{
    KVsafeFile out;
    return KVwav_stageFile(&out, path, format, data, dataBytes, block1, block1Length, block2, block2Length,
                           error) &&
           KVwav_commitStaged(&out, path, true, error);
}

int32_t KVwav_writeInPieces(const char* path, const KVwaveformat* format, uint32_t before, uint32_t dataBytes,
                            uint32_t after, const KVwavFill& fill, const uint8_t* block1, int32_t block1Length,
                            char* error)
{
    if (error)
        error[0] = '\0';
    const uint64_t total = static_cast<uint64_t>(before) + dataBytes + after;
    const uint32_t length1 = block1 && block1Length > 0 ? static_cast<uint32_t>(block1Length) : 0;
    const uint64_t riffSize = KVwav_fileBytes(total, length1) - 8;
    if (!format || format->nBlockAlign == 0 || (!fill && dataBytes > 0) || riffSize > 0xFFFFFFFFull)
        return fail(error, "error writing %s", path);
    KVsafeFile out;
    auto failWith = [&](const char* text) {
        fail(error, text, path);
        if (error)
            KVutil_appendReason(error, KV_MSG_SIZE, out.errorText());
        return 0;
    };
    if (!out.open(path))
        return failWith("unable to open %s");
    // One piece of whole frames in hand, never the take.
    const size_t pieceBytes = std::max<size_t>(format->nBlockAlign, KV_FILE_PIECE / format->nBlockAlign
                                                                        * format->nBlockAlign);
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[pieceBytes]);
    if (!piece)
        return fail(error, "unable to allocate memory for audio data: \"%s\"", path);
    uint8_t header[kHeaderSize];
    putHeader(header, format, static_cast<uint32_t>(total), static_cast<uint32_t>(riffSize));
    // Silence: 128 for unsigned 8-bit samples, 0 otherwise.
    const uint8_t silent = format->wBitsPerSample == 8 ? 128 : 0;
    auto writeSilence = [&](uint32_t bytes) {
        std::memset(piece.get(), silent, std::min<size_t>(bytes, pieceBytes));
        for (uint32_t done = 0; done < bytes;) {
            const uint32_t count = static_cast<uint32_t>(std::min<size_t>(bytes - done, pieceBytes));
            if (!out.write(piece.get(), count))
                return false;
            done += count;
        }
        return true;
    };
    if (!out.write(header, sizeof header) || !writeSilence(before))
        return failWith("error writing %s");
    for (uint32_t done = 0; done < dataBytes;) {
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(dataBytes - done, pieceBytes));
        // Each piece is read after the last one's cancel look, so a cancel
        // stops the reading as well as the writing.
        if (!KVprogress_nextPiece()) {
            out.discard();
            return fail(error, KV_CANCELLED_TEXT, path);
        }
        if (!fill(piece.get(), count, error)) {
            out.discard();
            return 0;
        }
        if (!out.write(piece.get(), count))
            return failWith("error writing %s");
        done += count;
    }
    uint8_t trailer[kTrailerSize];
    putTrailer(trailer);
    const uint8_t zero = 0;
    if (!writeSilence(after) || !out.write(&zero, total & 1) || !out.write(block1, length1)
        || !out.write(&zero, length1 & 1) || !out.write(trailer, sizeof trailer))
        return failWith("error writing %s");
    if (!out.commit())
        return failWith("error writing %s");
    return 1;
}

// ---------------------------------------------------------------------------
// Reading.

namespace {

// An open WAV file being read: its size, so that no chunk is trusted further
// than the file reaches.
struct WavReader {
    FILE* file = nullptr;
    int64_t fileSize = 0;
    const char* path = nullptr;
    char* error = nullptr;

    ~WavReader()
    {
        if (file)
            std::fclose(file);
    }
    int32_t fail(const char* format) const { return ::fail(error, format, path); }
};

// noMore: the file ends exactly after the last chunk, without the wanted one.
enum class Walk { found, noMore, idShort, sizeShort, pastEnd };

// RIFF pads odd chunks with one byte; files this program wrote before it did
// so have no pad. An id is taken as real when it is four printable characters.
bool plausibleId(const uint8_t* id)
{
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E)
            return false;
    return true;
}

// Walks the chunk list from its start to the first chunk named `wanted`. Every
// step moves forward by at least 8 bytes and no chunk may reach past the end of
// the file, so a crafted size can neither loop nor send a read astray. On
// `found` and `pastEnd` for the wanted chunk, *size and *dataPosition describe it.
Walk findChunk(const WavReader& in, const char* wanted, uint32_t* size, int64_t* dataPosition)
{
    int64_t position = 12;
    for (;;) {
        uint8_t header[8];
        size_t got = 0;
        if (fseeko(in.file, position, SEEK_SET) == 0)
            got = std::fread(header, 1, sizeof header, in.file);
        if (got == 0)
            return Walk::noMore;
        if (got < 4)
            return Walk::idShort;
        if (got < 8)
            return Walk::sizeShort;
        const uint32_t chunkSize = readLe32(header + 4);
        const int64_t data = position + 8;
        const bool fits = chunkSize <= in.fileSize - data;
        if (std::memcmp(header, wanted, 4) == 0) {
            *size = chunkSize;
            *dataPosition = data;
            return fits ? Walk::found : Walk::pastEnd;
        }
        if (!fits)
            return Walk::pastEnd;
        int64_t next = data + chunkSize;
        if ((chunkSize & 1) && next + 1 + 8 <= in.fileSize) {
            uint8_t id[4];
            if (fseeko(in.file, next, SEEK_SET) == 0 && std::fread(id, 1, 4, in.file) == 4 &&
                !plausibleId(id))
                ++next;
        }
        position = next;
    }
}

// Reads up to capacity bytes from the start of a chunk into buffer; returns
// how many it got. Bytes beyond the chunk or the file count as unreadable, so
// a field there fails as it would at the end of the file.
size_t readChunkStart(const WavReader& in, int64_t position, uint32_t size, uint8_t* buffer,
                      size_t capacity)
{
    const int64_t wanted = std::min<int64_t>(std::min<int64_t>(size, in.fileSize - position),
                                             static_cast<int64_t>(capacity));
    if (wanted <= 0 || fseeko(in.file, position, SEEK_SET) != 0)
        return 0;
    return std::fread(buffer, 1, static_cast<size_t>(wanted), in.file);
}

int32_t open(WavReader* in)
{
    if (in->error)
        in->error[0] = '\0';
    const KVresult opened = KVutil_openFile(in->path, "rb", &in->file);
    if (opened.failed) {
        if (in->error)
            KVutil_formatText(in->error, KV_MSG_SIZE, "unable to open \"%s\": %s", in->path ? in->path : "",
                              opened.message.c_str());
        return 0;
    }
    in->fileSize = KVwav_bytesLeft(in->file);
    return 1;
}

// Reads the RIFF header and the "fmt " chunk into format, with the message of
// the first field that cannot be read.
int32_t readFormat(WavReader* in, KVwaveformat* format)
{
    uint8_t header[12];
    const size_t got = std::fread(header, 1, sizeof header, in->file);
    if (got < 4)
        return in->fail("read error (RIFF): \"%s\"");
    if (std::memcmp(header, "RIFF", 4) != 0)
        return in->fail(kNotRiffWave);
    if (got < 8)
        return in->fail("read error (RIFF chunk size): \"%s\"");
    if (got < 12)
        return in->fail("read error (WAVE): \"%s\"");
    if (std::memcmp(header + 8, "WAVE", 4) != 0)
        return in->fail(kNotRiffWave);

    uint32_t size = 0;
    int64_t position = 0;
    switch (findChunk(*in, "fmt ", &size, &position)) {
    case Walk::noMore: return in->fail("read error (ID1: no format chunk): \"%s\"");
    case Walk::idShort: return in->fail("read error (ID1): \"%s\"");
    case Walk::sizeShort: return in->fail("read error (chunksize1): \"%s\"");
    case Walk::pastEnd:
        if (position == 0) // a chunk before "fmt " runs past the end
            return in->fail("read error (chunksize1): \"%s\"");
        break; // the fields that are there are read; the rest fail one by one
    case Walk::found: break;
    }
    uint8_t fmt[40] = {};
    const size_t available = readChunkStart(*in, position, size, fmt, sizeof fmt);

    // The fields in their order, each with its own message; those before the
    // first missing one keep what was read.
    struct Field {
        size_t offset;
        uint16_t* u16;
        uint32_t* u32;
        const char* message;
    };
    const Field fields[] = {
        {0, &format->wFormatTag, nullptr, "read error (wFormatTag): \"%s\""},
        {2, &format->nChannels, nullptr, "read error (nChannels): \"%s\""},
        {4, nullptr, &format->nSamplesPerSec, "read error (nSamplesPerSec): \"%s\""},
        {8, nullptr, &format->nAvgBytesPerSec, "read error (nAvgBytesPerSec): \"%s\""},
        {12, &format->nBlockAlign, nullptr, "read error (nBlockAlign): \"%s\""},
        {14, &format->wBitsPerSample, nullptr, "read error (wBitsPerSample): \"%s\""},
    };
    for (const Field& field : fields) {
        if (available < field.offset + (field.u16 ? 2 : 4))
            return in->fail(field.message);
        if (field.u16)
            *field.u16 = readLe16(fmt + field.offset);
        else
            *field.u32 = readLe32(fmt + field.offset);
    }

    if (format->wFormatTag == 0xFFFE) {
        // Extension size, valid bits and channel mask come before the
        // sub-format; its first field is the format tag proper.
        if (available < 40)
            return in->fail("read error (SubFormat): \"%s\"");
        if (readLe32(fmt + 24) > 1)
            return in->fail(kUnsupportedFormat);
        format->wFormatTag = 1;
    }
    const uint16_t bits = format->wBitsPerSample;
    const uint16_t channels = format->nChannels;
    // Every caller steps through frames of channels x bytes per sample: a
    // different block alignment would send it past the buffer.
    if (format->wFormatTag != 1 || channels < 1 || channels > 2 ||
        (bits != 8 && bits != 16 && bits != 24) || format->nBlockAlign != channels * bits / 8)
        return in->fail(kUnsupportedFormat);
    if (!KVwav_rateSupported(format->nSamplesPerSec)) {
        if (in->error)
            KVutil_formatText(in->error, KV_MSG_SIZE,
                              "unsupported sample rate (%u Hz; %u to %u Hz are supported):\n\"%s\"",
                              format->nSamplesPerSec, static_cast<unsigned>(KV_MIN_SAMPLE_RATE),
                              static_cast<unsigned>(KV_MAX_SAMPLE_RATE), in->path ? in->path : "");
        return 0;
    }
    format->cbSize = 0;
    return 1;
}

// Finds the data chunk; its bytes must all be in the file.
int32_t findData(WavReader* in, uint32_t* size, int64_t* position)
{
    switch (findChunk(*in, "data", size, position)) {
    case Walk::noMore: return in->fail("read error (ID2: no sound data chunk): \"%s\"");
    case Walk::idShort: return in->fail("read error (ID2): \"%s\"");
    case Walk::sizeShort: return in->fail("read error (chunksize2): \"%s\"");
    case Walk::pastEnd:
        if (*position > 0)
            return in->fail("read error (audio data): \"%s\"");
        return in->fail("read error (chunksize2): \"%s\"");
    case Walk::found: break;
    }
    return 1;
}

// Opens the file, reads its format and finds its data chunk: the steps both
// readers share.
int32_t openAtData(WavReader* in, KVwaveformat* format, uint32_t* size, int64_t* position)
{
    return open(in) && readFormat(in, format) && findData(in, size, position);
}

// Unity note and first loop of the first "smpl" chunk as the file has them
// (unsigned 32-bit fields). A chunk that is cut short gives what could be read.
void readSmpl(WavReader* in, int64_t* unityNote, int64_t* loopStart, int64_t* loopEnd)
{
    uint32_t size = 0;
    int64_t position = 0;
    const Walk walk = findChunk(*in, "smpl", &size, &position);
    if (walk != Walk::found && !(walk == Walk::pastEnd && position > 0))
        return;
    uint8_t smpl[60] = {};
    const size_t available = readChunkStart(*in, position, size, smpl, sizeof smpl);
    if (available < 16)
        return;
    *unityNote = readLe32(smpl + 12);
    if (available < 52 || readLe32(smpl + 28) == 0)
        return;
    *loopStart = readLe32(smpl + 44);
    *loopEnd = readLe32(smpl + 48);
}

} // namespace

int32_t KVwav_readClaims(const char* path, KVwavClaims* claims, char* error)
{
    KVwavClaims scratch;
    claims = claims ? claims : &scratch;
    *claims = KVwavClaims();
    WavReader in;
    in.path = path;
    in.error = error;
    int64_t position = 0;
    if (!openAtData(&in, &claims->format, &claims->dataBytes, &position))
        return 0;
    readSmpl(&in, &claims->unityNote, &claims->loopStart, &claims->loopEnd);
    return 1;
}

int32_t KVwav_readInfo(const char* path, KVwaveformat* format, int32_t* loopStart,
                       int32_t* loopEnd, int32_t* unityNote, int32_t* frames, char* error)
{
    KVwavClaims claims;
    const int32_t ok = KVwav_readClaims(path, &claims, error);
    if (format)
        *format = claims.format;
    // Fields past 2^31 come out negative, as "none", where the callers keep
    // 32-bit positions; the import looks at the claims themselves.
    if (loopStart)
        *loopStart = static_cast<int32_t>(claims.loopStart);
    if (loopEnd)
        *loopEnd = static_cast<int32_t>(claims.loopEnd);
    if (unityNote)
        *unityNote = static_cast<int32_t>(claims.unityNote);
    if (ok && frames)
        *frames = static_cast<int32_t>(std::min<uint32_t>(claims.dataBytes / claims.format.nBlockAlign, INT32_MAX));
    return ok;
}

namespace {

// Reads size bytes from offset straight into buffer, past the stream's
// buffering (the file is only read from here on), a file piece per call: a
// cancel of the calling thread's job ends the read at its next piece, as a
// failure. With `piece`, in pieces of kReadPiece bytes, each followed by
// piece(bytes read so far): false from it ends the read, as a failure.
constexpr uint32_t kReadPiece = 8u << 20;
// One read call copies at most a file piece. A kernel built without
// preemption (Debian's default) gives the CPU to no other thread until the
// call returns, and a call that fills 8 MB of fresh pages kept the window's
// thread waiting 40-80 ms behind a take's read on a busy machine.
constexpr size_t kReadCall = KV_FILE_PIECE;

bool readAt(FILE* file, int64_t offset, uint8_t* buffer, uint32_t size, const KVwavPieceRead& piece = nullptr)
{
    const int fd = ::fileno(file);
    size_t done = 0;
    while (done < size) {
        const size_t end = piece ? std::min<size_t>(size, done + kReadPiece) : size;
        while (done < end) {
            if (!KVprogress_nextPiece())
                return false;
            const ssize_t got =
                ::pread(fd, buffer + done, std::min(end - done, kReadCall), static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            done += static_cast<size_t>(got);
        }
        if (piece && !piece(static_cast<uint32_t>(done), size))
            return false;
    }
    return true;
}

// Opens the file at its data chunk for a read of all of it: a chunk larger
// than a signed 32-bit byte count is refused as memory that cannot be had.
int32_t openForData(WavReader* in, KVwaveformat* format, uint32_t* size, int64_t* position)
{
    if (!openAtData(in, format, size, position))
        return 0;
    if (*size > static_cast<uint32_t>(INT32_MAX))
        return in->fail("unable to allocate memory for audio data: \"%s\"");
    return 1;
}

// Reads the format and the whole data chunk into the memory allocate(size)
// gives; the allocation is the caller's to release, also after a failure.
template <typename Allocate>
int32_t readDataWith(const char* path, KVwaveformat* format, uint8_t** data, int32_t* dataBytes, char* error,
                     Allocate allocate, const KVwavPieceRead& piece = nullptr)
{
    KVwaveformat scratch{};
    format = format ? format : &scratch;
    WavReader in;
    in.path = path;
    in.error = error;
    if (!data)
        return in.fail("unable to allocate memory for audio data: \"%s\"");
    *data = nullptr;
    uint32_t size = 0;
    int64_t position = 0;
    if (!openForData(&in, format, &size, &position))
        return 0;
    uint8_t* buffer = allocate(size);
    if (!buffer)
        return in.fail("unable to allocate memory for audio data: \"%s\"");
    *data = buffer;
    if (!readAt(in.file, position, buffer, size, piece))
        return in.fail("read error (audio data): \"%s\"");
    if (dataBytes)
        *dataBytes = static_cast<int32_t>(size);
    return 1;
}

} // namespace

int32_t KVwav_readData(const char* path, KVwaveformat* format, uint8_t** data,
                       int32_t* dataBytes, char* error, const KVwavPieceRead& piece)
{
    // Every byte is read over, so nothing is cleared first; never empty, so a
    // data chunk of 0 bytes still gives the caller a (zero) byte to own.
    const int32_t ok = readDataWith(path, format, data, dataBytes, error, [](uint32_t size) {
        uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size ? size : 1));
        if (buffer && size == 0)
            buffer[0] = 0;
        return buffer;
    }, piece);
    if (!ok && data)
        KVutil_freeAndNull(data);
    return ok;
}

int32_t KVwav_readDataInto(const char* path, KVwaveformat* format, KVgrowBuffer* buffer, uint8_t** data,
                           int32_t* dataBytes, char* error)
{
    if (!buffer)
        return ::fail(error, "unable to allocate memory for audio data: \"%s\"", path);
    const int32_t ok = readDataWith(path, format, data, dataBytes, error,
                                    [buffer](uint32_t size) { return buffer->reserve(size); });
    if (!ok && data)
        *data = nullptr;
    return ok;
}

int32_t KVwav_readDataInPieces(const char* path, KVwaveformat* format, KVgrowBuffer* buffer, uint32_t pieceBytes,
                               const std::function<void(uint32_t size)>& start, const KVwavPieceData& piece,
                               char* error)
{
    KVwaveformat scratch{};
    format = format ? format : &scratch;
    WavReader in;
    in.path = path;
    in.error = error;
    uint32_t size = 0;
    int64_t position = 0;
    if (!openForData(&in, format, &size, &position))
        return 0;
    const uint32_t align = std::max<uint32_t>(1, format->nBlockAlign);
    const uint32_t step = std::max(align, pieceBytes / align * align);
    uint8_t* memory = buffer ? buffer->reserve(std::min(size, step)) : nullptr;
    if (!memory)
        return in.fail("unable to allocate memory for audio data: \"%s\"");
    if (start)
        start(size);
    for (uint32_t offset = 0; offset < size;) {
        const uint32_t count = std::min(step, size - offset);
        if (!readAt(in.file, position + offset, memory, count))
            return in.fail("read error (audio data): \"%s\"");
        if (piece)
            piece(memory, count, offset);
        offset += count;
    }
    return 1;
}

int32_t KVwav_copyPadded(const char* sourcePath, const char* targetPath, int32_t framesBefore, int32_t framesAfter,
                         char* error)
{
    if (error)
        error[0] = '\0';
    KVwaveformat format{};
    WavReader in;
    in.path = sourcePath;
    in.error = error;
    uint32_t size = 0;
    int64_t position = 0;
    if (!openForData(&in, &format, &size, &position))
        return 0;
    const uint64_t before = static_cast<uint64_t>(std::max(framesBefore, 0)) * format.nBlockAlign;
    const uint64_t after = static_cast<uint64_t>(std::max(framesAfter, 0)) * format.nBlockAlign;
    if (before + after + size > UINT32_MAX - 64)
        return ::fail(error, "The file \"%s\" would become too large.", targetPath);
    uint32_t offset = 0;
    const auto fill = [&](uint8_t* bytes, uint32_t count, char*) {
        if (!readAt(in.file, position + offset, bytes, count))
            return in.fail("read error (audio data): \"%s\"") != 0;
        offset += count;
        return true;
    };
    return KVwav_writeInPieces(targetPath, &format, static_cast<uint32_t>(before), size, static_cast<uint32_t>(after),
                               fill, nullptr, 0, error);
}
