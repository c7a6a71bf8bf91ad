// The volca sample stream encoder of our own (see kv_volca_encoder.h).
#include "kv_volca_encoder.h"

#include <cstddef>

namespace {

const int16_t kLeadInLevel = 12000;
const int16_t kSyncLevel = 24000;
const uint32_t kSyncFrames = 16;

uint64_t dataFrames(const KVvolcaRecord& r)
{
    return r.type == KV_VOLCA_TYPE_SAMPLE ? r.size / 2 : 0;
}

uint16_t dataWord(const KVvolcaRecord& r, uint64_t index)
{
    const uint8_t* p = r.data + 2 * index;
    return r.endianness == 0 ? static_cast<uint16_t>(p[0] | p[1] << 8) : static_cast<uint16_t>(p[1] | p[0] << 8);
}

// The fields of a record's block after its synchronisation burst.
uint16_t blockWord(const KVvolcaStream& s, size_t index, uint32_t word)
{
    const KVvolcaRecord& r = s.records[index];
    uint16_t sum = 0;
    switch (word) {
    case 0: return static_cast<uint16_t>(r.type);
    case 1: return static_cast<uint16_t>(r.slot);
    case 2: return static_cast<uint16_t>(r.size);
    case 3: return static_cast<uint16_t>(r.size >> 16);
    case 4: return static_cast<uint16_t>(r.quality);
    case 5: return static_cast<uint16_t>(r.rate);
    case 6: return static_cast<uint16_t>(r.rate >> 16);
    case 7: return static_cast<uint16_t>(index);
    case 8: return static_cast<uint16_t>(s.records.size());
    case 9:
        for (uint64_t i = 0; i < dataFrames(r); ++i)
            sum = static_cast<uint16_t>(sum + dataWord(r, i));
        return sum;
    default: return 0;
    }
}

// A word on the left channel and its complement on the right.
void carry(uint16_t word, int16_t* left, int16_t* right)
{
    *left = static_cast<int16_t>(word);
    *right = static_cast<int16_t>(~word);
}

} // namespace

int KVvolca_start(KVvolcaStream* stream, const KVvolcaRecord* records, int count, uint32_t flags,
                  uint64_t* frames)
{
    if (!stream)
        return KV_VOLCA_ERR_STREAM;
    *stream = KVvolcaStream();
    if (!records || count < 1 || count > static_cast<int>(KV_VOLCA_MAX_RECORDS))
        return KV_VOLCA_ERR_RECORDS;
    uint64_t total = KV_VOLCA_LEAD_IN_FRAMES + KV_VOLCA_TAIL_FRAMES;
    for (int i = 0; i < count; ++i) {
        const KVvolcaRecord& r = records[i];
        if (r.type != KV_VOLCA_TYPE_SAMPLE && r.type != KV_VOLCA_TYPE_ERASE)
            return KV_VOLCA_ERR_TYPE;
        if (r.slot >= KV_VOLCA_SLOTS)
            return KV_VOLCA_ERR_SLOT;
        if (r.type == KV_VOLCA_TYPE_SAMPLE) {
            if (!r.data || r.size == 0 || r.size % 2 != 0 || r.size > KV_VOLCA_MEMORY_BYTES)
                return KV_VOLCA_ERR_DATA;
            if (r.quality < 8 || r.quality > 16 || r.rate == 0 || r.endianness > 1)
                return KV_VOLCA_ERR_FORMAT;
        }
        total += KV_VOLCA_BLOCK_FRAMES + dataFrames(r) + (i > 0 ? uint64_t(KV_VOLCA_RECORD_GAP_FRAMES) : 0);
    }
    stream->records.assign(records, records + count);
    stream->frames = total;
    if (frames)
        *frames = total;
    return KV_VOLCA_OK;
}

int KVvolca_nextFrame(KVvolcaStream* stream, int16_t* left, int16_t* right)
{
    if (!stream || !left || !right || stream->position >= stream->frames)
        return KV_VOLCA_ERR_STREAM;
    uint64_t at = stream->position++;
    *left = *right = 0;
    if (at < KV_VOLCA_LEAD_IN_FRAMES) {
        // A tone of 5.5 kHz (eight frames a period) to settle the input.
        *left = (at / 4) % 2 == 0 ? kLeadInLevel : static_cast<int16_t>(-kLeadInLevel);
        *right = static_cast<int16_t>(-*left);
        return KV_VOLCA_OK;
    }
    at -= KV_VOLCA_LEAD_IN_FRAMES;
    for (size_t i = 0; i < stream->records.size(); ++i) {
        if (i > 0) {
            if (at < KV_VOLCA_RECORD_GAP_FRAMES)
                return KV_VOLCA_OK; // silence between records
            at -= KV_VOLCA_RECORD_GAP_FRAMES;
        }
        if (at < KV_VOLCA_BLOCK_FRAMES) {
            if (at < kSyncFrames) {
                *left = at % 2 == 0 ? kSyncLevel : static_cast<int16_t>(-kSyncLevel);
                *right = static_cast<int16_t>(-*left);
            } else {
                carry(blockWord(*stream, i, static_cast<uint32_t>(at - kSyncFrames)), left, right);
            }
            return KV_VOLCA_OK;
        }
        at -= KV_VOLCA_BLOCK_FRAMES;
        const KVvolcaRecord& r = stream->records[i];
        if (at < dataFrames(r)) {
            carry(dataWord(r, at), left, right);
            return KV_VOLCA_OK;
        }
        at -= dataFrames(r);
    }
    return KV_VOLCA_OK; // the tail
}

int KVvolca_end(KVvolcaStream* stream)
{
    if (stream)
        *stream = KVvolcaStream();
    return KV_VOLCA_OK;
}
