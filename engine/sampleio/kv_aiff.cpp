// AIFF and AIFC chunks, the AIFF reader and the conversion to a key WAV file.
#include "kv_aiff.h"

#include "kv_filesystem.h"
#include "kv_records.h"
#include "kv_util.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

// ---------------------------------------------------------------------------
// 80-bit extended numbers, as the AIFF documentation converts them.

void KVaiff_doubleToExtended(double value, uint8_t extended[10])
{
    int sign = 0;
    int exponent = 0;
    uint32_t upper = 0;
    uint32_t lower = 0;
    if (value < 0) {
        sign = 0x8000;
        value = -value;
    }
    if (value != 0) {
        double fraction = std::frexp(value, &exponent);
        if (exponent > 16384 || !(fraction < 1)) {
            exponent = sign | 0x7FFF; // infinity (and not-a-number)
        } else {
            exponent += 16382;
            if (exponent < 0) { // denormal
                fraction = std::ldexp(fraction, exponent);
                exponent = 0;
            }
            exponent |= sign;
            fraction = std::ldexp(fraction, 32);
            double whole = std::floor(fraction);
            upper = static_cast<uint32_t>(whole);
            fraction = std::ldexp(fraction - whole, 32);
            whole = std::floor(fraction);
            lower = static_cast<uint32_t>(whole);
        }
    }
    extended[0] = static_cast<uint8_t>(exponent >> 8);
    extended[1] = static_cast<uint8_t>(exponent);
    for (int i = 0; i < 4; ++i) {
        extended[2 + i] = static_cast<uint8_t>(upper >> (24 - 8 * i));
        extended[6 + i] = static_cast<uint8_t>(lower >> (24 - 8 * i));
    }
}

double KVaiff_extendedToDouble(const uint8_t extended[10])
{
    const int exponent = ((extended[0] & 0x7F) << 8) | extended[1];
    uint32_t upper = 0;
    uint32_t lower = 0;
    for (int i = 0; i < 4; ++i) {
        upper = (upper << 8) | extended[2 + i];
        lower = (lower << 8) | extended[6 + i];
    }
    double value;
    if (exponent == 0 && upper == 0 && lower == 0)
        value = 0;
    else if (exponent == 0x7FFF)
        value = std::numeric_limits<double>::infinity();
    else
        value = std::ldexp(upper, exponent - 16414) + std::ldexp(lower, exponent - 16446);
    return (extended[0] & 0x80) ? -value : value;
}

// ---------------------------------------------------------------------------
// Chunk bytes in memory.

bool AiffByteReader::read8(uint8_t* value)
{
    if (left_ < 1)
        return false;
    *value = *data_++;
    --left_;
    return true;
}

bool AiffByteReader::read16(uint16_t* value)
{
    if (left_ < 2)
        return false;
    *value = static_cast<uint16_t>((data_[0] << 8) | data_[1]);
    data_ += 2;
    left_ -= 2;
    return true;
}

bool AiffByteReader::read32(uint32_t* value)
{
    if (left_ < 4)
        return false;
    *value = (static_cast<uint32_t>(data_[0]) << 24) | (static_cast<uint32_t>(data_[1]) << 16) |
             (static_cast<uint32_t>(data_[2]) << 8) | data_[3];
    data_ += 4;
    left_ -= 4;
    return true;
}

bool AiffByteReader::readText(size_t count, std::string* text)
{
    if (left_ < count)
        return false;
    // A zero byte ends the text, as it would in the fixed fields of old files.
    text->assign(reinterpret_cast<const char*>(data_), KVutil_textLength(reinterpret_cast<const char*>(data_), count));
    data_ += count;
    left_ -= count;
    return true;
}

bool AiffByteReader::skip(size_t count)
{
    if (left_ < count)
        return false;
    data_ += count;
    left_ -= count;
    return true;
}

namespace {

bool put32(FILE* file, int32_t value)
{
    return KVutil_writeBigEndian32(&value, 4, 1, file) == 1;
}

bool put16(FILE* file, int16_t value)
{
    return KVutil_writeBigEndian16(&value, 2, 1, file) == 1;
}

bool put8(FILE* file, uint8_t value)
{
    return std::fputc(value, file) != EOF;
}

// Four characters; a shorter text is filled with blanks.
bool putId(FILE* file, const std::string& id)
{
    char bytes[4] = {' ', ' ', ' ', ' '};
    std::memcpy(bytes, id.data(), id.size() < 4 ? id.size() : 4);
    return std::fwrite(bytes, 1, 4, file) == 4;
}

// A counted string padded to an even length (count byte included).
bool putCountedText(FILE* file, const std::string& text)
{
    if (text.size() > 255)
        return false;
    bool ok = put8(file, static_cast<uint8_t>(text.size()));
    ok = ok && (text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size());
    if (ok && text.size() % 2 == 0)
        ok = put8(file, 0);
    return ok;
}

bool readCountedText(AiffByteReader* in, std::string* text)
{
    uint8_t count;
    if (!in->read8(&count) || !in->readText(count, text))
        return false;
    return count % 2 != 0 || in->skip(1);
}

// The size field of a chunk whose bytes the reader needs: it must lie inside
// the file, so nothing larger than the file is ever allocated.
bool readChunkSize(FILE* file, int32_t* size)
{
    uint32_t value;
    if (!KVutil_readBigEndian32Checked(file, &value))
        return false;
    const int64_t left = KVwav_bytesLeft(file);
    if (value > static_cast<uint32_t>(INT32_MAX) || left < 0 || value > left)
        return false;
    *size = static_cast<int32_t>(value);
    return true;
}

bool readChunkBody(FILE* file, int32_t* size, std::vector<uint8_t>* body)
{
    if (!readChunkSize(file, size))
        return false;
    body->resize(static_cast<size_t>(*size));
    return *size == 0 || std::fread(body->data(), 1, body->size(), file) == body->size();
}

void skipPadByte(FILE* file, int64_t size)
{
    if ((size & 1) && KVwav_bytesLeft(file) > 0)
        std::fgetc(file);
}

// Moves past a chunk the reader does not use. False when its size cannot be
// read or reaches past the end of the file. Its bytes are never read, so any
// 32-bit size inside the file will do: the sound data may follow a chunk
// over 2 GB, as a WAV's may.
bool skipChunk(FILE* file)
{
    uint32_t size;
    if (!KVutil_readBigEndian32Checked(file, &size))
        return false;
    const int64_t left = KVwav_bytesLeft(file);
    if (left < 0 || size > left || fseeko(file, static_cast<off_t>(size), SEEK_CUR) != 0)
        return false;
    skipPadByte(file, size);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Chunks.

int AiffFormChunk::write(FILE* file) const
{
    return putId(file, id) && put32(file, size) && putId(file, formType);
}

int AiffFormChunk::read(FILE* file)
{
    // The total size is not compared with the file: it is often wrong in
    // files that are otherwise fine (a writer that never came back to it
    // leaves 0xFFFFFFFF), and the walk needs no more than each chunk's own
    // size, which is checked against the file.
    uint32_t value;
    char type[4];
    if (!KVutil_readBigEndian32Checked(file, &value) || std::fread(type, 1, 4, file) != 4)
        return 0;
    size = static_cast<int32_t>(value);
    formType.assign(type, KVutil_textLength(type, 4));
    readOk = true;
    return 1;
}

int AiffCommonChunk::write(FILE* file) const
{
    uint8_t rate[10];
    KVaiff_doubleToExtended(sampleRate, rate);
    bool ok = putId(file, id) && put32(file, size) && put16(file, channels) &&
              put32(file, sampleFrames) && put16(file, bitsPerSample) &&
              std::fwrite(rate, 1, 10, file) == 10;
    if (ok && !compressionType.empty())
        ok = putId(file, compressionType) && putCountedText(file, compressionName);
    return ok;
}

int AiffCommonChunk::read(FILE* file)
{
    std::vector<uint8_t> body;
    if (!readChunkBody(file, &size, &body))
        return 0;
    AiffByteReader in(body.data(), body.size());
    uint16_t channelCount, bits;
    uint32_t frames;
    uint8_t rate[10];
    if (!in.read16(&channelCount) || !in.read32(&frames) || frames == 0xFFFFFFFFu ||
        !in.read16(&bits))
        return 0;
    for (uint8_t& byte : rate)
        if (!in.read8(&byte))
            return 0;
    channels = static_cast<int16_t>(channelCount);
    sampleFrames = static_cast<int32_t>(frames);
    bitsPerSample = static_cast<int16_t>(bits);
    sampleRate = KVaiff_extendedToDouble(rate);
    compressionType.clear();
    compressionName.clear();
    if (size != 18 && (!in.readText(4, &compressionType) || !readCountedText(&in, &compressionName)))
        return 0;
    skipPadByte(file, size);
    readOk = true;
    return 1;
}

int AiffSoundDataChunk::writeHeader(FILE* file) const
{
    return putId(file, id) && put32(file, static_cast<int32_t>(size)) && put32(file, offset) && put32(file, blockSize);
}

int AiffSoundDataChunk::read(FILE* file)
{
    // The samples stay in the file: only the header is read, and the size
    // must cover it and stay inside the file. Like a skipped chunk, its size
    // may pass 2 GB: a file too long for the program is read as what it is,
    // and its user refuses it for its length.
    uint32_t value, dataOffset, block;
    if (!KVutil_readBigEndian32Checked(file, &value))
        return 0;
    const int64_t left = KVwav_bytesLeft(file);
    if (left < 0 || value > left)
        return 0;
    size = value;
    if (size < 8 || !KVutil_readBigEndian32Checked(file, &dataOffset) ||
        dataOffset == 0xFFFFFFFFu || !KVutil_readBigEndian32Checked(file, &block) ||
        block == 0xFFFFFFFFu || dataOffset > size - 8 || dataOffset > static_cast<uint32_t>(INT32_MAX))
        return 0;
    const int64_t position = ftello(file);
    if (position < 0 || fseeko(file, size - 8, SEEK_CUR) != 0)
        return 0;
    offset = static_cast<int32_t>(dataOffset);
    blockSize = static_cast<int32_t>(block);
    dataPosition = position;
    skipPadByte(file, size);
    readOk = true;
    return 1;
}

int AiffMarker::write(FILE* file) const
{
    return put16(file, id) && put32(file, position) && putCountedText(file, name);
}

int AiffMarker::read(AiffByteReader* in)
{
    uint16_t markerId;
    uint32_t frame;
    if (!in->read16(&markerId) || !in->read32(&frame) || frame == 0xFFFFFFFFu ||
        !readCountedText(in, &name))
        return 0;
    id = static_cast<int16_t>(markerId);
    position = static_cast<int32_t>(frame);
    return 1;
}

AiffMarkerChunk::AiffMarkerChunk(int16_t count, const std::map<int16_t, AiffMarker>& byId)
    : size(2), markerCount(count), markers(byId)
{
    for (const auto& entry : markers) {
        const size_t length = entry.second.name.size();
        size += static_cast<int32_t>(7 + length + (length % 2 == 0 ? 1 : 0));
    }
}

int AiffMarkerChunk::write(FILE* file) const
{
    if (!putId(file, id) || !put32(file, size) || !put16(file, markerCount))
        return 0;
    for (const auto& entry : markers)
        if (!entry.second.write(file))
            return 0;
    return 1;
}

int AiffMarkerChunk::read(FILE* file)
{
    std::vector<uint8_t> body;
    if (!readChunkBody(file, &size, &body))
        return 0;
    AiffByteReader in(body.data(), body.size());
    uint16_t count;
    if (!in.read16(&count))
        return 0;
    markerCount = static_cast<int16_t>(count);
    markers.clear();
    for (int i = 0; i < markerCount; ++i) {
        AiffMarker marker;
        if (!marker.read(&in))
            return 0;
        markers[marker.id] = marker; // a repeated id replaces the earlier one
    }
    skipPadByte(file, size);
    return 1;
}

int AiffInstrumentChunk::write(FILE* file) const
{
    return putId(file, id) && put32(file, size) && put8(file, baseNote) &&
           put8(file, static_cast<uint8_t>(detune)) && put8(file, lowNote) && put8(file, highNote) &&
           put8(file, lowVelocity) && put8(file, highVelocity) && put16(file, gain) &&
           put16(file, sustainLoop.playMode) && put16(file, sustainLoop.beginId) &&
           put16(file, sustainLoop.endId) && put16(file, releaseLoop.playMode) &&
           put16(file, releaseLoop.beginId) && put16(file, releaseLoop.endId);
}

int AiffInstrumentChunk::read(FILE* file)
{
    std::vector<uint8_t> body;
    if (!readChunkBody(file, &size, &body))
        return 0;
    AiffByteReader in(body.data(), body.size());
    uint8_t bytes[6];
    for (uint8_t& byte : bytes)
        if (!in.read8(&byte))
            return 0;
    uint16_t gainValue;
    if (!in.read16(&gainValue))
        return 0;
    baseNote = bytes[0];
    detune = static_cast<int8_t>(bytes[1]);
    lowNote = bytes[2];
    highNote = bytes[3];
    lowVelocity = bytes[4];
    highVelocity = bytes[5];
    gain = static_cast<int16_t>(gainValue);
    // A loop value that is negative or missing: the sustain loop takes 0, the
    // release loop the sustain loop's value.
    auto next = [&in]() -> int16_t {
        uint16_t value;
        return in.read16(&value) ? static_cast<int16_t>(value) : int16_t(-1);
    };
    int16_t* sustain[3] = {&sustainLoop.playMode, &sustainLoop.beginId, &sustainLoop.endId};
    int16_t* release[3] = {&releaseLoop.playMode, &releaseLoop.beginId, &releaseLoop.endId};
    for (int i = 0; i < 3; ++i) {
        const int16_t value = next();
        *sustain[i] = value < 0 ? int16_t(0) : value;
    }
    for (int i = 0; i < 3; ++i) {
        const int16_t value = next();
        *release[i] = value < 0 ? *sustain[i] : value;
    }
    skipPadByte(file, size);
    return 1;
}

AiffNameChunk::AiffNameChunk(const std::string& name) : text(name)
{
    if (text.size() % 2 != 0)
        text += ' ';
    size = static_cast<int32_t>(text.size());
}

int AiffNameChunk::write(FILE* file) const
{
    return putId(file, id) && put32(file, size) &&
           (text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size());
}

int AiffNameChunk::read(FILE* file)
{
    std::vector<uint8_t> body;
    if (!readChunkBody(file, &size, &body))
        return 0;
    text.assign(body.begin(), body.end());
    skipPadByte(file, size);
    return 1;
}

std::string KVaiff_readChunkId(FILE* file)
{
    char id[4];
    const size_t got = file ? std::fread(id, 1, 4, file) : 0;
    if (got == 0 && file && std::feof(file))
        return "EOF";
    if (got < 4)
        return std::string();
    return std::string(id, KVutil_textLength(id, 4));
}

// ---------------------------------------------------------------------------
// Reading a file.

static bool failWith(char* error, const char* format, const char* argument)
{
    if (error)
        KVutil_formatText(error, KV_MSG_SIZE, format, argument ? argument : "");
    return false;
}

// A refusal naming the file and its cause.
static bool failBecause(char* error, const char* format, const char* path, const std::string& cause)
{
    if (error)
        KVutil_formatText(error, KV_MSG_SIZE, format, path ? path : "", cause.c_str());
    return false;
}

// A refusal that does not name the file gets it on a line of its own, as the
// WAV reader's refusals have it: the message may be all a list of files shows.
static bool failNaming(char* error, const char* text, const char* path)
{
    if (error)
        KVutil_formatText(error, KV_MSG_SIZE, "%s\n\"%s\"", text, path ? path : "");
    return false;
}

namespace {

struct FileCloser {
    FILE* file;
    ~FileCloser()
    {
        if (file)
            std::fclose(file);
    }
};

// The COMM rate as an integer; a rate that is no number or does not fit
// gives 0 rather than an undefined conversion.
uint32_t integerRate(double rate)
{
    if (!(rate >= 0) || rate >= 4294967296.0)
        return 0;
    return static_cast<uint32_t>(rate);
}

} // namespace

bool KVaiff_readInfo(const char* path, AiffFileInfo* info, char* error)
{
    if (error)
        error[0] = '\0';
    FileCloser in{nullptr};
    const KVresult opened = KVutil_openFile(path, "rb", &in.file);
    if (opened.failed)
        return failBecause(error, "unable to open \"%s\": %s", path, opened.message);
    if (KVaiff_readChunkId(in.file) != "FORM")
        return failNaming(error, "Format not supported (no \"FORM\" Chunk found).", path);
    AiffFormChunk form;
    if (!form.read(in.file))
        return failWith(error, "Error reading Header Chunk from \"%s\".", path);
    if (form.formType != "AIFC" && form.formType != "AIFF")
        return failNaming(error, "Format not supported (no \"AIFF\" or \"AIFC\" Chunk found).", path);
    const bool aifc = form.formType == "AIFC";

    AiffCommonChunk common;
    AiffSoundDataChunk sound;
    AiffInstrumentChunk instrument;
    AiffMarkerChunk markers;
    AiffNameChunk name;
    // Every chunk moves the walk forward by at least its 8 header bytes and no
    // size may reach past the end of the file, so the walk always ends.
    for (;;) {
        const std::string id = KVaiff_readChunkId(in.file);
        if (id == "EOF" || id.empty())
            break;
        if (id == "COMM") {
            if (!common.read(in.file))
                return failWith(error, "Error reading Common Chunk from \"%s\".", path);
            if (aifc && common.compressionType != "sowt" && common.compressionType != "NONE") {
                char text[KV_MSG_SIZE];
                KVutil_formatText(text, sizeof text, "Compression type not supported (\"%s\")",
                                  common.compressionType.c_str());
                return failNaming(error, text, path);
            }
        } else if (id == "INST") {
            if (!instrument.read(in.file))
                return failWith(error, "Error reading Instrument Chunk from \"%s\".", path);
        } else if (id == "NAME") {
            if (!name.read(in.file))
                return failWith(error, "Error reading Name Chunk from \"%s\".", path);
        } else if (id == "SSND") {
            if (!sound.read(in.file))
                return failWith(error, "Error reading Sound Data Chunk from \"%s\".", path);
        } else if (id == "MARK") {
            if (!markers.read(in.file))
                return failWith(error, "Error reading Marker Chunk from \"%s\".", path);
        } else if (!skipChunk(in.file)) {
            // FVER, APPL and anything unknown; a chunk cut short ends the
            // walk, and is the cause when a chunk the reader needs is missing.
            if (!common.readOk || !sound.readOk) {
                const bool printable = std::all_of(id.begin(), id.end(), [](char c) { return c >= ' ' && c <= '~'; });
                const std::string chunk = printable ? "\"" + id + "\" " : std::string();
                if (error)
                    KVutil_formatText(error, KV_MSG_SIZE,
                                      "Error reading %sChunk from \"%s\" (it runs past the end of the file).",
                                      chunk.c_str(), path);
                return false;
            }
            break;
        }
    }
    if (!form.readOk || !common.readOk || !sound.readOk)
        return failNaming(error,
                          !common.readOk ? "At least one required Chunk was not read in successfully (no Common Chunk)."
                                         : "At least one required Chunk was not read in successfully (no Sound Data "
                                           "Chunk).",
                          path);

    AiffFileInfo result;
    const AiffLoop& sustain = instrument.sustainLoop;
    const AiffLoop& release = instrument.releaseLoop;
    if (sustain.endId != 0 || release.endId != 0) {
        const AiffLoop& loop = sustain.endId != 0 ? sustain : release;
        const auto begin = markers.markers.find(loop.beginId);
        const auto end = markers.markers.find(loop.endId);
        // Positions are unsigned in the file.
        const int64_t first = begin != markers.markers.end() ? static_cast<uint32_t>(begin->second.position) : 0;
        const int64_t after = end != markers.markers.end() ? static_cast<uint32_t>(end->second.position) : 0;
        result.loopBeginMarker = first;
        result.loopEndMarker = after;
        // Markers sit between frames: the end marker follows the loop's last
        // frame. A loop without frames, or past 32-bit frame numbers, is none.
        if (after > first && after - 1 <= INT32_MAX) {
            result.loopStart = static_cast<int32_t>(first);
            result.loopEnd = static_cast<int32_t>(after - 1);
        }
    }
    KVwaveformat& format = result.format;
    format.wFormatTag = 1;
    format.nChannels = static_cast<uint16_t>(common.channels);
    format.nSamplesPerSec = integerRate(common.sampleRate);
    if (!KVwav_rateSupported(format.nSamplesPerSec)) {
        if (error)
            KVutil_formatText(error, KV_MSG_SIZE,
                              "Sample rate not supported (%.6g Hz; %u to %u Hz are supported).\n\"%s\"",
                              std::isfinite(common.sampleRate) ? common.sampleRate : 0.0,
                              static_cast<unsigned>(KV_MIN_SAMPLE_RATE), static_cast<unsigned>(KV_MAX_SAMPLE_RATE),
                              path);
        return false;
    }
    format.wBitsPerSample = static_cast<uint16_t>(common.bitsPerSample);
    format.nBlockAlign = static_cast<uint16_t>(common.channels * common.bitsPerSample / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    format.cbSize = 0;
    result.sampleFrames = common.sampleFrames;
    result.baseNote = instrument.baseNote;
    // A non-zero offset skips bytes before the first frame (files of this
    // program always write 0).
    // Both within the file (the chunk's reader checked them): their sum is a
    // position in it, past 2 GB where a large chunk comes first.
    result.soundDataBytes = sound.size - 8 - sound.offset;
    result.soundDataOffset = sound.dataPosition + sound.offset;
    result.compressionType = aifc ? common.compressionType : std::string();
    *info = result;
    return true;
}

namespace {

// Opens an AIFF file to read its samples; null with the message naming the
// file and the cause.
FILE* openForSamples(const char* path, char* error)
{
    FILE* file = nullptr;
    const KVresult opened = KVutil_openFile(path, "rb", &file);
    if (opened.failed)
        failBecause(error, "Could not open \"%s\": %s", path, opened.message);
    return file;
}

// Turns count bytes of whole samples read from the file into the WAV
// convention, in place.
void toWavOrder(uint8_t* bytes, size_t count, size_t bytesPerSample, bool littleEndian)
{
    if (bytesPerSample == 1) {
        // 8-bit AIFF samples are signed, WAV samples unsigned.
        for (size_t i = 0; i < count; ++i)
            bytes[i] ^= 0x80;
    } else if (!littleEndian) {
        for (size_t i = 0; i < count; i += bytesPerSample)
            for (size_t a = i, b = i + bytesPerSample - 1; a < b; ++a, --b)
                std::swap(bytes[a], bytes[b]);
    }
}

// Reads the sound data of the open file into the caller's sampleBytes, in
// the WAV convention.
bool readSamplesFrom(FILE* file, const AiffFileInfo& info, std::vector<uint8_t>* sampleBytes, char* error)
{
    if (info.soundDataOffset < 0 || fseeko(file, info.soundDataOffset, SEEK_SET) != 0)
        return failWith(error, "Could not seek to sound data.", nullptr);
    const size_t bytesPerSample = info.format.wBitsPerSample / 8;
    if (bytesPerSample == 0)
        return failWith(error, "Error reading Bit Depth.", nullptr);
    if (!sampleBytes)
        return failWith(error, "Error reading in sound data.", nullptr);

    uint8_t* bytes = sampleBytes->data();
    const bool littleEndian = info.compressionType == "sowt";
    // Big-endian data is read whole samples only; a partial one at the end
    // stays as the caller had it.
    const size_t count = littleEndian ? sampleBytes->size()
                                      : sampleBytes->size() / bytesPerSample * bytesPerSample;
    const int64_t left = KVwav_bytesLeft(file);
    if (left < 0 || static_cast<uint64_t>(count) > static_cast<uint64_t>(left))
        return failWith(error, "Error reading in sound data.", nullptr);
    for (size_t done = 0; done < count;) {
        if (!KVprogress_nextPiece())
            return failWith(error, KV_CANCELLED_TEXT, nullptr);
        const size_t piece = std::min<size_t>(count - done, KV_FILE_PIECE);
        if (std::fread(bytes + done, 1, piece, file) != piece)
            return failWith(error, "Error reading in sound data.", nullptr);
        done += piece;
    }

    toWavOrder(bytes, count, bytesPerSample, littleEndian);
    return true;
}

} // namespace

bool KVaiff_readSampleData(const char* path, const AiffFileInfo& info,
                           std::vector<uint8_t>* sampleBytes, char* error)
{
    if (error)
        error[0] = '\0';
    FileCloser in{openForSamples(path, error)};
    return in.file && readSamplesFrom(in.file, info, sampleBytes, error);
}

bool KVaiff_convertToWav(const char* aiffPath, const char* wavPath, int32_t framesBefore,
                         int32_t framesAfter, const AiffFileInfo& info, char* error)
{
    if (error)
        error[0] = '\0';
    const uint16_t bits = info.format.wBitsPerSample;
    const uint16_t channels = info.format.nChannels;
    if (bits == 0 || bits % 8 != 0)
        return failWith(error, "Bit depth not supported.", nullptr);
    if (!info.compressionType.empty() && info.compressionType != "sowt" &&
        info.compressionType != "NONE")
        return failWith(error, "Compression type not supported.", nullptr);
    // Anything the WAV readers would refuse is refused here, rather than
    // written as a key sample that cannot be loaded afterwards.
    if ((bits != 8 && bits != 16 && bits != 24) || channels < 1 || channels > 2)
        return failWith(error,
                        "unsupported audio format (should be uncompressed PCM, 8bit/16bit/24bit, "
                        "mono/stereo):\n\"%s\"",
                        aiffPath);

    // The sizes come from the file: check them against the file that is read
    // (what is in its place now) before anything is allocated.
    FileCloser in{openForSamples(aiffPath, error)};
    if (!in.file)
        return false;
    struct stat st;
    if (info.soundDataBytes < 0 || ::fstat(::fileno(in.file), &st) != 0 || info.soundDataOffset < 0 ||
        info.soundDataOffset + info.soundDataBytes > static_cast<int64_t>(st.st_size))
        return failWith(error, "Error reading in sound data.", nullptr);

    KVwaveformat format{};
    format.wFormatTag = 1;
    format.nChannels = channels;
    format.nSamplesPerSec = info.format.nSamplesPerSec;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;

    const int64_t before = static_cast<int64_t>(framesBefore > 0 ? framesBefore : 0) * format.nBlockAlign;
    const int64_t after = static_cast<int64_t>(framesAfter > 0 ? framesAfter : 0) * format.nBlockAlign;
    const int64_t total = before + info.soundDataBytes + after;
    if (total > INT32_MAX)
        return failWith(error, "Error reading in sound data.", nullptr);

    if (info.soundDataOffset < 0 || fseeko(in.file, info.soundDataOffset, SEEK_SET) != 0)
        return failWith(error, "Could not seek to sound data.", nullptr);
    // Read, turned and written a piece at a time (pieces of whole frames):
    // the take is never held whole. Big-endian data is turned whole samples
    // only; a partial one at the end is written as silence.
    const size_t bytesPerSample = bits / 8;
    const bool littleEndian = info.compressionType == "sowt";
    const uint64_t wholeSamples = littleEndian || bytesPerSample == 1
        ? static_cast<uint64_t>(info.soundDataBytes)
        : static_cast<uint64_t>(info.soundDataBytes) / bytesPerSample * bytesPerSample;
    uint64_t offset = 0;
    const auto fill = [&](uint8_t* bytes, uint32_t count, char* message) {
        const uint64_t left = wholeSamples - std::min(offset, wholeSamples);
        const size_t real = static_cast<size_t>(std::min<uint64_t>(count, left));
        for (size_t done = 0; done < real;) {
            const size_t piece = std::min<size_t>(real - done, KV_FILE_PIECE);
            if (std::fread(bytes + done, 1, piece, in.file) != piece)
                return failWith(message, "Error reading in sound data.", nullptr);
            done += piece;
        }
        std::memset(bytes + real, 0, count - real);
        toWavOrder(bytes, real, bytesPerSample, littleEndian);
        offset += count;
        return true;
    };

    // The loop moves with the frames put before it; one that would leave the
    // 32-bit range is dropped.
    const int64_t shift = framesBefore > 0 ? framesBefore : 0;
    int64_t loopStart = info.loopStart + shift;
    int64_t loopEnd = info.loopEnd + shift;
    if (loopStart > INT32_MAX || loopEnd > INT32_MAX)
        loopStart = loopEnd = -1;
    uint8_t smpl[KV_SMPL_CHUNK_SIZE];
    KVwav_initSmplChunk(smpl, &format, info.baseNote, static_cast<int32_t>(loopStart),
                        static_cast<int32_t>(loopEnd));
    return KVwav_writeInPieces(wavPath, &format, static_cast<uint32_t>(before),
                               static_cast<uint32_t>(info.soundDataBytes), static_cast<uint32_t>(after), fill, smpl,
                               KV_SMPL_CHUNK_SIZE, error) == 1;
}
