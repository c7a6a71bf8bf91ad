// The stream encoder that turns samples and erase requests into the audio a
// Korg volca sample takes on its sync input. The maker's encoder kit does not
// exist on this platform; this is a stand-in of our own with the kit's call
// shape: start a stream for a set of records, fetch it one stereo 16-bit
// frame at a time (44.1 kHz), end it. Its signal is deterministic and of the
// lengths the transfer's time estimates count with, but it is our own
// layout: it does not load samples into a device.
//
// A stream is a lead-in tone, then per record a block of 64 frames (a
// synchronisation burst and the record's fields) followed by its data, the
// records 10 ms apart, and a silent tail in which the device would store
// what it received. One data frame carries one 16-bit word of the sample:
// the word on the left channel and its complement on the right.
#pragma once

#include <cstdint>
#include <vector>

enum : uint32_t {
    KV_VOLCA_TYPE_SAMPLE = 1, // a sample for a slot
    KV_VOLCA_TYPE_ERASE = 2,  // an erase request for a slot

    KV_VOLCA_SLOTS = 100,           // slots 0..99
    KV_VOLCA_MEMORY_BYTES = 4110000, // the device's sample memory
    KV_VOLCA_MAX_RECORDS = 200,

    KV_VOLCA_RATE = 44100,
    KV_VOLCA_LEAD_IN_FRAMES = 44100,
    KV_VOLCA_BLOCK_FRAMES = 64,
    KV_VOLCA_RECORD_GAP_FRAMES = 441,
    KV_VOLCA_TAIL_FRAMES = 60228,
    // A stream of one erase request: lead-in, block and tail.
    KV_VOLCA_ERASE_FRAMES = KV_VOLCA_LEAD_IN_FRAMES + KV_VOLCA_BLOCK_FRAMES + KV_VOLCA_TAIL_FRAMES,
};

// One record of a stream.
struct KVvolcaRecord {
    uint32_t type = KV_VOLCA_TYPE_SAMPLE;
    const uint8_t* data = nullptr; // 16-bit PCM, mono; null for an erase
    uint32_t slot = 0;
    uint32_t size = 0;             // bytes of data; 0 for an erase
    uint32_t quality = 16;         // bits per sample of the data
    uint32_t rate = KV_VOLCA_RATE;
    uint32_t endianness = 0;       // 0 little-endian, 1 big-endian data
};

// Status of the encoder's operations; 0 is success.
enum : int {
    KV_VOLCA_OK = 0,
    KV_VOLCA_ERR_RECORDS = 1, // no record, or more than KV_VOLCA_MAX_RECORDS
    KV_VOLCA_ERR_TYPE = 2,    // a type other than sample or erase
    KV_VOLCA_ERR_SLOT = 3,    // a slot of 100 or more
    KV_VOLCA_ERR_DATA = 4,    // sample data missing, odd-sized or larger than the memory
    KV_VOLCA_ERR_FORMAT = 5,  // quality outside 8..16, rate 0 or an unknown endianness
    KV_VOLCA_ERR_STREAM = 6,  // no stream started, or all of it fetched already
};

// A stream being fetched. The records' data must stay valid until the end.
struct KVvolcaStream {
    std::vector<KVvolcaRecord> records;
    uint64_t frames = 0;   // the whole stream
    uint64_t position = 0; // the next frame
};

// Checks the records and starts their stream; *frames receives its length
// (not written on failure).
int KVvolca_start(KVvolcaStream* stream, const KVvolcaRecord* records, int count, uint32_t flags,
                  uint64_t* frames);
// The next frame of the stream.
int KVvolca_nextFrame(KVvolcaStream* stream, int16_t* left, int16_t* right);
// Ends the stream (also one that failed to start or was not fetched whole).
int KVvolca_end(KVvolcaStream* stream);
