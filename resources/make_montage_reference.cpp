// Writes the reference performance the Montage export builds its files on
// (Resources/MontageReference_Perf.X7U): a header, a catalogue of ten chunk
// tags with the offset of each chunk, and the ten chunks in catalogue order,
// shaped as the export's builder expects them. The file is made here from that
// layout alone; the bytes the builder copies without knowing their meaning
// hold neutral values of our own choosing.
//
//   make_montage_reference <output file>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void be32(Bytes& b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<uint8_t>(v >> shift));
}

void be16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

void le16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void text(Bytes& b, const std::string& s, size_t field)
{
    for (size_t i = 0; i < field; ++i)
        b.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
}

void append(Bytes& b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}

// tag, the length of what follows the length field, the content.
Bytes chunk(const char* tag, const Bytes& content)
{
    Bytes b;
    text(b, tag, 4);
    be32(b, static_cast<uint32_t>(content.size()));
    append(b, content);
    return b;
}

// The one key bank of the reference's waveform: a 16-frame one-shot at key 60.
Bytes keyBank()
{
    Bytes k(64, 0);
    k[0] = 0;     // key zone
    k[1] = 127;
    k[2] = 1;     // velocity range
    k[3] = 127;
    k[4] = 0x7F;  // kept by the builder for every key bank
    k[5] = 0x40;
    k[8] = 60;    // root key
    k[9] = 0x40;  // kept
    k[11] = 1;    // channels
    k[15] = 1;    // one-shot
    k[36] = 0x44; // 44100 Hz, little-endian
    k[37] = 0xAC;
    k[48] = 15;   // last frame
    k[60] = 16;   // frames in whole blocks
    return k;
}

const uint32_t kReferenceFrames = 16;

// A waveform or wave image entry: its length less 8, its data block's length
// and offset, its number, a 28-byte name field, and a closing byte.
Bytes entry(uint32_t blockLength)
{
    Bytes e;
    be32(e, 1);
    be32(e, 28 + 27);
    be32(e, blockLength);
    be32(e, 12);
    be16(e, 0);
    be16(e, 1);
    text(e, "", 14);
    text(e, "Reference Wave", 28);
    e.push_back(0);
    return e;
}

Bytes entryChunkContent(uint32_t blockLength)
{
    Bytes c;
    be32(c, 1);
    append(c, entry(blockLength));
    return c;
}

// The performance entry chunk's content: an entry count, the entry (its
// length less 8, then 47 bytes of settings), the performance name (7 bytes)
// at chunk offset 67 and one element reference at 74, which ends the chunk.
Bytes performanceEntryContent()
{
    Bytes c;
    be32(c, 1);
    be32(c, 1);
    be32(c, 7 + 4 + 47);
    text(c, "", 47);
    text(c, "Perf 1", 7);
    be32(c, 0x00010001);
    return c;
}

// The performance data: its name (20 bytes) at chunk offset 24 and sixteen
// part records of 150 bytes from 1604, none of them playing an element.
Bytes performanceDataContent()
{
    Bytes c;
    text(c, "", 16);
    text(c, "Perf 1", 20);
    c.resize(1604 - 8, 0);
    for (int part = 0; part < 16; ++part) {
        Bytes record(150, 0);
        record[0] = static_cast<uint8_t>(part); // the part's number, from 0
        record[2] = 100;                        // kept by the builder
        append(c, record);
    }
    return c;
}

// A data chunk's content of one element: the count and the element's record.
Bytes oneRecord(const Bytes& block)
{
    Bytes c;
    be32(c, 1);
    text(c, "Data", 4);
    be32(c, static_cast<uint32_t>(block.size()));
    append(c, block);
    return c;
}

// The waveform data of one element with one key bank: an 88-byte chunk.
Bytes waveformDataContent()
{
    Bytes block;
    le16(block, 1);
    le16(block, 0);
    append(block, keyBank());
    return oneRecord(block);
}

// The wave image data: the key bank's 16 silent frames.
Bytes waveImageDataContent()
{
    Bytes block;
    be32(block, 1);
    be32(block, 2 * kReferenceFrames);
    block.resize(block.size() + 2 * kReferenceFrames, 0);
    return oneRecord(block);
}

Bytes systemContent()
{
    Bytes c;
    be32(c, 1);
    text(c, "", 8);
    return c;
}

Bytes emptyListContent()
{
    Bytes c;
    be32(c, 0);
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    const uint32_t waveformBlock = 4 + 64;
    const uint32_t waveImageBlock = 4 + 4 + 2 * kReferenceFrames;
    const std::vector<std::pair<const char*, Bytes>> chunks = {
        {"EPFM", chunk("EPFM", performanceEntryContent())},
        {"EWFM", chunk("EWFM", entryChunkContent(waveformBlock))},
        {"ESYS", chunk("ESYS", systemContent())},
        {"EFVT", chunk("EFVT", emptyListContent())},
        {"EWIM", chunk("EWIM", entryChunkContent(waveImageBlock))},
        {"DPFM", chunk("DPFM", performanceDataContent())},
        {"DWFM", chunk("DWFM", waveformDataContent())},
        {"DSYS", chunk("DSYS", systemContent())},
        {"DFVT", chunk("DFVT", emptyListContent())},
        {"DWIM", chunk("DWIM", waveImageDataContent())},
    };

    Bytes file;
    text(file, "KESTRELVANE REF", 16);
    be32(file, 1);                                          // version
    be32(file, static_cast<uint32_t>(chunks.size()));      // catalogue entries
    be32(file, static_cast<uint32_t>(8 * chunks.size()));  // catalogue bytes
    be32(file, 0);
    uint32_t offset = static_cast<uint32_t>(file.size() + 8 * chunks.size());
    for (const auto& c : chunks) {
        text(file, c.first, 4);
        be32(file, offset);
        offset += static_cast<uint32_t>(c.second.size());
    }
    for (const auto& c : chunks)
        append(file, c.second);

    FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
