// AIFF and AIFC files.
//
// Reading: uncompressed AIFF and AIFC with the "NONE" or "sowt" compression
// types, with markers, the instrument chunk's loop and base note, and the
// conversion of such a file into a key-sample WAV file. Writing: one small class
// per chunk type, which the AIFF export puts together in the order FORM, COMM,
// MARK (only with a loop), INST, NAME, SSND header, sample data.
//
// Every number in these files is big-endian. Write operations return 1 when all
// their writes succeeded, else 0. Read operations are called right after the
// chunk's id was read; they return 1 or 0 and never trust a size further than
// the file reaches.
#pragma once

#include "kv_wav.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// The 80-bit IEEE 754 extended number of the COMM chunk's sample rate.
void KVaiff_doubleToExtended(double value, uint8_t extended[10]);
double KVaiff_extendedToDouble(const uint8_t extended[10]);

// Reads big-endian values out of a chunk held in memory; every read past the
// chunk's end fails.
class AiffByteReader {
public:
    AiffByteReader(const uint8_t* data, size_t size) : data_(data), left_(size) {}
    bool read8(uint8_t* value);
    bool read16(uint16_t* value);
    bool read32(uint32_t* value);
    bool readText(size_t count, std::string* text);
    bool skip(size_t count);
    size_t left() const { return left_; }

private:
    const uint8_t* data_;
    size_t left_;
};

struct AiffFormChunk {
    std::string id = "FORM";
    int32_t size = 0;
    std::string formType; // "AIFF" or "AIFC"
    bool readOk = false;

    AiffFormChunk() = default;
    explicit AiffFormChunk(const std::string& type) : size(4), formType(type) {}
    // The writer sets the total once every chunk's size is known.
    void setSize(int32_t value) { size = value; }
    int write(FILE* file) const;
    int read(FILE* file);
};

struct AiffCommonChunk {
    std::string id = "COMM";
    int32_t size = 0;
    int16_t channels = 0;
    int32_t sampleFrames = 0;
    int16_t bitsPerSample = 0;
    double sampleRate = 0.0;
    std::string compressionType; // empty for plain AIFF
    std::string compressionName;
    bool readOk = false;

    AiffCommonChunk() = default;
    AiffCommonChunk(int16_t channelCount, int32_t frames, int16_t bits, double rate)
        : size(18), channels(channelCount), sampleFrames(frames), bitsPerSample(bits), sampleRate(rate) {}
    int write(FILE* file) const;
    int read(FILE* file);
};

struct AiffSoundDataChunk {
    std::string id = "SSND";
    int64_t size = 0; // read: any 32-bit size inside the file
    int32_t offset = 0;
    int32_t blockSize = 0;
    int64_t dataPosition = 0; // where the block-size field ends in the file (past 2 GB after a large chunk)
    bool readOk = false;

    AiffSoundDataChunk() = default;
    explicit AiffSoundDataChunk(int32_t soundDataBytes) : size(soundDataBytes + 8) {}
    // Id, size, offset and block size; the caller writes the samples.
    int writeHeader(FILE* file) const;
    // Reads the header and skips the samples.
    int read(FILE* file);
};

struct AiffFormatVersionChunk {
    std::string id = "FVER";
    int32_t size = 4;
    uint32_t timestamp = 0xA2805140u; // AIFC version 1
};

struct AiffMarker {
    int16_t id = 1;
    int32_t position = 0; // in frames
    std::string name;

    AiffMarker() = default;
    AiffMarker(int16_t markerId, int32_t frame, const std::string& markerName)
        : id(markerId), position(frame), name(markerName) {}
    // The name is a counted string: a name of 256 bytes or more fails.
    int write(FILE* file) const;
    int read(AiffByteReader* in);
};

struct AiffMarkerChunk {
    std::string id = "MARK";
    int32_t size = 0;
    int16_t markerCount = 0;
    std::map<int16_t, AiffMarker> markers; // by id

    AiffMarkerChunk() = default;
    AiffMarkerChunk(int16_t count, const std::map<int16_t, AiffMarker>& byId);
    int write(FILE* file) const;
    int read(FILE* file);
};

struct AiffLoop {
    int16_t playMode = 0; // 1 = forward
    int16_t beginId = 0;
    int16_t endId = 0;

    AiffLoop() = default;
    AiffLoop(int16_t mode, int16_t begin, int16_t end) : playMode(mode), beginId(begin), endId(end) {}
};

struct AiffInstrumentChunk {
    std::string id = "INST";
    int32_t size = 0;
    uint8_t baseNote = 0;
    int8_t detune = 0;
    uint8_t lowNote = 0;
    uint8_t highNote = 0;
    uint8_t lowVelocity = 0;
    uint8_t highVelocity = 0;
    int16_t gain = 0;
    AiffLoop sustainLoop;
    AiffLoop releaseLoop;

    AiffInstrumentChunk() = default;
    AiffInstrumentChunk(uint8_t base, uint8_t low, uint8_t high, uint8_t lowVel, uint8_t highVel)
        : size(20), baseNote(base), lowNote(low), highNote(high), lowVelocity(lowVel), highVelocity(highVel) {}
    int write(FILE* file) const;
    int read(FILE* file);
};

struct AiffNameChunk {
    std::string id = "NAME";
    int32_t size = 0;
    std::string text;

    AiffNameChunk() = default;
    // A text of odd length gets one blank, so the chunk needs no pad byte.
    explicit AiffNameChunk(const std::string& name);
    int write(FILE* file) const;
    int read(FILE* file);
};

// What the AIFF export writer is given per file.
struct AiffInstrumentInfo {
    uint8_t baseNote = 0;
    uint8_t lowNote = 0;
    uint8_t highNote = 0;
    uint8_t lowVelocity = 1;
    uint8_t highVelocity = 127;
    std::string name;

    AiffInstrumentInfo(uint8_t base, uint8_t low, uint8_t high, const std::string& text)
        : baseNote(base), lowNote(low), highNote(high), name(text) {}
};

// The reader's result.
struct AiffFileInfo {
    KVwaveformat format{};
    int32_t sampleFrames = 0;
    int32_t baseNote = 0; // 0 also when the file has no INST chunk
    int32_t loopStart = 0; // the loop's first frame
    int32_t loopEnd = 0;   // its last frame (the end marker - 1); both 0 without a loop
    // The loop's markers as the file has them (unsigned, a reversed or empty
    // loop too); -1 each when the file names no loop.
    int64_t loopBeginMarker = -1;
    int64_t loopEndMarker = -1;
    int64_t soundDataBytes = 0; // up to 4 GB: a file's claim, checked against the program's limits by its user
    int64_t soundDataOffset = 0; // in the file, past 2 GB after a large chunk
    std::string compressionType; // empty for plain AIFF
};

// The next four bytes as a text (a zero byte ends it early); "EOF" at the end
// of the file, an empty text on another read error.
std::string KVaiff_readChunkId(FILE* file);

// Reads the chunks of an AIFF or AIFC file; info is written only on success.
bool KVaiff_readInfo(const char* path, AiffFileInfo* info, char* error);
// Fills the caller's sampleBytes (sized by the caller, normally to the info's
// sound data bytes) with little-endian PCM in the WAV convention: 8-bit
// unsigned, 16 and 24 bit signed, lowest byte first.
bool KVaiff_readSampleData(const char* path, const AiffFileInfo& info,
                           std::vector<uint8_t>* sampleBytes, char* error);
// Writes the file's audio as a key-sample WAV file with framesBefore and
// framesAfter silent frames around it and a "smpl" chunk with the base note and
// the loop moved by framesBefore.
bool KVaiff_convertToWav(const char* aiffPath, const char* wavPath, int32_t framesBefore,
                         int32_t framesAfter, const AiffFileInfo& info, char* error);
