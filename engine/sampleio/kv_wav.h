// Audio formats and WAV files.
//
// Every key sample lives on disk as a PCM WAV file; every export writes its WAV
// files through here. Sample data is interleaved little-endian PCM: 8-bit
// unsigned (128 is silence), 16- and 24-bit signed (24-bit in three bytes,
// lowest first). Functions return 1 on success and 0 on failure with one
// English message in the caller's buffer (KV_MSG_SIZE bytes); they keep no state.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

class KVgrowBuffer;
class KVsafeFile;

// The fields of the Windows wave format header, in its order.
struct KVwaveformat {
    uint16_t wFormatTag;     // 1 = PCM, the only tag the program produces
    uint16_t nChannels;      // 1 or 2
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;    // bytes per frame
    uint16_t wBitsPerSample; // 8, 16 or 24
    uint16_t cbSize;         // always 0
};

enum : int {
    KV_FORMAT_COUNT = 28,
    KV_FORMAT_NAME_SIZE = 28,
    KV_SMPL_CHUNK_SIZE = 68,
};

// One row of the audio format table, in the order the dialogs list them.
struct KVformatName {
    uint32_t code;
    char name[KV_FORMAT_NAME_SIZE];
    uint32_t rate;
    uint16_t channels;
    uint16_t bits;
};
extern const KVformatName g_formatNames[KV_FORMAT_COUNT];

// The sample rates the readers take: every real recording rate, from
// telephone-band files to 768 kHz. Only absurd rates (a header claiming 1 Hz)
// are refused; the conversion bounds its own buffer. The format table of the
// recording and export choices is narrower (11025 to 192000 Hz).
enum : uint32_t {
    KV_MIN_SAMPLE_RATE = 1000,
    KV_MAX_SAMPLE_RATE = 768000,
};
bool KVwav_rateSupported(uint32_t rate);

// A PCM format of the given rate, channels and bits per sample.
KVwaveformat KVwav_pcmFormat(uint32_t rate, uint16_t channels, uint16_t bits);
// Fills format for one of the 28 names (exact comparison); any other name
// gives 11025 Hz, mono, 8 bit.
void KVwav_formatFromName(const char* name, KVwaveformat* format);
// The table row of a format (rate, channels and bits), -1 when none.
int KVwav_formatIndex(const KVwaveformat* format);

// Whether all seven fields are equal. Compare records with this, not memcmp:
// the record ends in two padding bytes of no fixed value.
bool KVwav_sameFormat(const KVwaveformat* a, const KVwaveformat* b);

// Fills the 68-byte "smpl" chunk with the unity note and one forward loop
// (counted only when 0 <= loopStart < loopEnd).
void KVwav_initSmplChunk(uint8_t* block, const KVwaveformat* format, int32_t unityNote,
                         int32_t loopStart, int32_t loopEnd);

// The bytes of a file KVwav_writeFile (or KVwav_writeInPieces) writes for
// dataBytes of sound and blocks of those lengths: headers, chunks, pad bytes
// and trailer.
uint64_t KVwav_fileBytes(uint64_t dataBytes, uint32_t block1Length, uint32_t block2Length = 0);

// Writes a WAV file: format, data, up to two optional blocks (each a whole
// chunk; a "smpl" chunk goes first), then the private "kvan" chunk. Every
// odd-sized chunk is followed by a zero pad byte. Written through a temporary
// file and renamed into place, so a failed write leaves any previous file intact.
int32_t KVwav_writeFile(const char* path, const KVwaveformat* format, const uint8_t* data,
                        uint32_t dataBytes, const uint8_t* block1, int32_t block1Length,
                        const uint8_t* block2, int32_t block2Length, char* error);
// The two halves of KVwav_writeFile, for writers that make many files at once
// and put them in place in an order of their own. Staging writes and syncs the
// file under its temporary name in `out` (dropping `out` removes it again);
// with sync false it only writes, and the sync is the caller's (out->sync(),
// on a thread of its choice, or the commit's). Committing renames it over
// path, syncing the folder or, with syncFolder false, leaving that to the
// caller (KVutil_syncFolder, once for the batch). The messages are those of
// KVwav_writeFile.
int32_t KVwav_stageFile(KVsafeFile* out, const char* path, const KVwaveformat* format, const uint8_t* data,
                        uint32_t dataBytes, const uint8_t* block1, int32_t block1Length,
                        const uint8_t* block2, int32_t block2Length, char* error, bool sync = true);
int32_t KVwav_commitStaged(KVsafeFile* out, const char* path, bool syncFolder, char* error);

// Fills the next `count` bytes of a data chunk written a piece at a time (in
// order; whole frames but for the last); false fails the file, with the
// reason in `error`.
using KVwavFill = std::function<bool(uint8_t* bytes, uint32_t count, char* error)>;
// Writes a WAV file as KVwav_writeFile does (one optional block), its data
// chunk made of `before` bytes of silence, the `dataBytes` bytes that `fill`
// gives a file piece at a time, and `after` bytes of silence: only one piece
// is ever held. Each piece is filled, written and started to disk in turn,
// and a cancel of the calling thread's job gives the file up at its next
// piece (failing with KV_CANCELLED_TEXT), its target as it was.
int32_t KVwav_writeInPieces(const char* path, const KVwaveformat* format, uint32_t before, uint32_t dataBytes,
                            uint32_t after, const KVwavFill& fill, const uint8_t* block1, int32_t block1Length,
                            char* error);

// What a file claims, found without reading its sound: the format, the data
// chunk's size (checked to lie inside the file), and the unity note and first
// loop of the first "smpl" chunk as the file has them (unsigned 32-bit
// fields; -1 each when there is none).
struct KVwavClaims {
    KVwaveformat format{};
    uint32_t dataBytes = 0;
    int64_t unityNote = -1;
    int64_t loopStart = -1;
    int64_t loopEnd = -1;
};
int32_t KVwav_readClaims(const char* path, KVwavClaims* claims, char* error);

// Reads the format, the number of frames of the data chunk, and the unity note
// and first loop of the first "smpl" chunk (-1 each when there is none).
int32_t KVwav_readInfo(const char* path, KVwaveformat* format, int32_t* loopStart,
                       int32_t* loopEnd, int32_t* unityNote, int32_t* frames, char* error);

// Called after each piece of a data chunk read in pieces with the bytes read
// so far and the chunk's size; false ends the read as a failure.
using KVwavPieceRead = std::function<bool(uint32_t done, uint32_t size)>;

// Reads the format and the whole data chunk into a new buffer the
// caller owns (free with KVutil_freeAndNull). Exactly the chunk's bytes.
// With `piece`, the chunk is read in pieces of a few megabytes, each
// followed by a call of it (a long take read by a job reports and stops).
int32_t KVwav_readData(const char* path, KVwaveformat* format, uint8_t** data,
                       int32_t* dataBytes, char* error, const KVwavPieceRead& piece = nullptr);
// The same into a buffer kept from file to file: *data points into it (the
// caller frees nothing) and holds exactly the chunk's bytes.
int32_t KVwav_readDataInto(const char* path, KVwaveformat* format, KVgrowBuffer* buffer, uint8_t** data,
                           int32_t* dataBytes, char* error);

// Reads the format and the data chunk a piece at a time into `buffer`, kept
// from file to file, for a single pass over the sound (a peak): the pieces
// stay in the processor's cache where the whole chunk would not. start(size)
// comes once the chunk's size is known, then piece(bytes, count, offset) for
// each piece, in order, of pieceBytes rounded down to whole frames (at least
// one frame). The checks and messages are those of KVwav_readData.
using KVwavPieceData = std::function<void(const uint8_t* bytes, uint32_t count, uint32_t offset)>;
int32_t KVwav_readDataInPieces(const char* path, KVwaveformat* format, KVgrowBuffer* buffer, uint32_t pieceBytes,
                               const std::function<void(uint32_t size)>& start, const KVwavPieceData& piece,
                               char* error);

// Copies the format and data chunk of a WAV file to a new one with frames of
// silence before and after, a piece at a time (KVwav_writeInPieces).
int32_t KVwav_copyPadded(const char* sourcePath, const char* targetPath, int32_t framesBefore, int32_t framesAfter,
                         char* error);

// Bytes from the file's position to its end, -1 when unknown. The readers check
// every chunk size against it before they read or allocate.
int64_t KVwav_bytesLeft(FILE* file);
