// Independent readers of the NN-XT, Kronos and microSAMPLER files for the
// tests: each walks a file's structure from its own bytes (ids, sizes that add
// up, offsets inside the file) and reports what it found, and a byte builder
// for the expected files.
#pragma once

#include "kv_sampler_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Expected bytes, appended piece by piece.
struct ByteBuilder {
    Bytes b;
    // The cast keeps the low eight bits, so the wider writers below pass shifted values without
    // masking: be16(0x1234) appends 0x12, then 0x34.
    ByteBuilder& u8(unsigned v) { b.push_back(static_cast<uint8_t>(v)); return *this; }
    ByteBuilder& be16(unsigned v) { return u8(v >> 8).u8(v); }
    // Takes a signed 64-bit value so that negative fields and unsigned counts share one writer;
    // the cast wraps modulo 2^32, so -536 becomes FF FF FD E8.
    ByteBuilder& be32(int64_t v)
    {
        const uint32_t u = static_cast<uint32_t>(v);
        return u8(u >> 24).u8(u >> 16).u8(u >> 8).u8(u);
    }
    ByteBuilder& le16(unsigned v) { return u8(v).u8(v >> 8); }
    ByteBuilder& le32(uint32_t v) { return u8(v).u8(v >> 8).u8(v >> 16).u8(v >> 24); }
    ByteBuilder& str(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
    ByteBuilder& fill(unsigned v, size_t n) { b.insert(b.end(), n, static_cast<uint8_t>(v)); return *this; }
    // The bytes must not come from this builder's own vector, since inserting a vector's range
    // into itself is undefined.
    ByteBuilder& raw(const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); return *this; }
    size_t size() const { return b.size(); }
};

// A read that does not fit gives 0xFFFFFFFF instead of failing. Used as a chunk size, that value
// runs past the end of the file, so the walkers' bounds checks stop on it.
inline uint32_t readBe32(const Bytes& b, size_t at)
{
    return at + 4 <= b.size() ? (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
                                    b[at + 3]
                              : 0xFFFFFFFFu;
}

inline uint32_t readLe32(const Bytes& b, size_t at)
{
    return at + 4 <= b.size() ? b[at] | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
                                    (uint32_t(b[at + 3]) << 24)
                              : 0xFFFFFFFFu;
}

inline uint16_t readLe16(const Bytes& b, size_t at)
{
    return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | (b[at + 1] << 8)) : 0xFFFF;
}

// Gives an empty string when the n bytes do not fit, so comparing a cut-off file with an expected
// id fails the test instead of reading out of bounds.
inline std::string readId(const Bytes& b, size_t at, size_t n = 4)
{
    return at + n <= b.size() ? std::string(reinterpret_cast<const char*>(&b[at]), n) : std::string();
}

inline bool plausibleId(const std::string& id)
{
    if (id.size() != 4)
        return false;
    // Bytes from 0x80 up are rejected whether char is signed or not: they are negative and below
    // 0x20, or above 0x7E.
    for (char c : id)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// NN-XT: "FORM"/"PTCH" with top-level chunks, REFE chunks inside "CAT "/"REFS".

struct NnxtWalk {
    std::vector<std::string> chunks;      // top-level ids in order
    // Keyed by id, so a repeated chunk replaces the earlier content here, while the list of ids
    // keeps both.
    std::map<std::string, Bytes> content; // top-level chunk contents
    std::vector<std::string> references;  // sample names of the REFE chunks
    uint32_t groups = 0;
    uint32_t zones = 0;
    std::vector<Bytes> zoneRecords;
};

inline NnxtWalk walkNnxt(const Bytes& f)
{
    NnxtWalk w;
    EXPECT_EQ(readId(f, 0), "FORM");
    // The size leaves out the eight bytes of id and size but counts the "PTCH" that follows them.
    EXPECT_EQ(readBe32(f, 4), f.size() - 8) << "FORM size";
    EXPECT_EQ(readId(f, 8), "PTCH");
    size_t at = 12;
    while (at + 8 <= f.size()) {
        // A chunk takes 8 bytes of header, its content and a pad byte when the size is odd: size 5
        // moves on by 14, and the pad is not part of the stored content.
        const std::string id = readId(f, at);
        const uint32_t size = readBe32(f, at + 4);
        EXPECT_TRUE(plausibleId(id)) << "chunk id at " << at;
        EXPECT_LE(at + 8 + size + size % 2, f.size()) << id << " reaches past the end";
        // EXPECT only records a failure, and ASSERT cannot be used in a function that returns a
        // value, so this test is what keeps the copy below inside the file.
        if (at + 8 + size + size % 2 > f.size())
            return w;
        if (size % 2) {
            EXPECT_EQ(f[at + 8 + size], 0) << "pad byte after " << id;
        }
        w.chunks.push_back(id);
        w.content[id] = Bytes(f.begin() + at + 8, f.begin() + at + 8 + size);
        at += 8 + size + size % 2;
    }
    // One to seven leftover bytes end the loop quietly, since no header fits in them; they are
    // caught here.
    EXPECT_EQ(at, f.size()) << "chunks end with the file";

    // Looking up an absent chunk inserts an empty one, so the checks below fail on it without a
    // crash. The reference stays valid when "BODY" is looked up later, as map insertions do not
    // move elements.
    const Bytes& cat = w.content["CAT "];
    EXPECT_EQ(readId(cat, 0), "REFS");
    size_t r = 4;
    while (r + 8 <= cat.size()) {
        EXPECT_EQ(readId(cat, r), "REFE");
        const uint32_t size = readBe32(cat, r + 4);
        // The loop adds no pad byte when it steps on, which holds because 52 plus twice the name
        // length is even.
        EXPECT_EQ(size % 2, 0u) << "REFE sizes are even";
        EXPECT_LE(r + 8 + size, cat.size());
        if (r + 8 + size > cat.size())
            return w;
        // Past the chunk header lie 11 marker bytes and two 32-bit values, the same layout
        // expectedPatch() writes, so the name's length stands 27 bytes after the chunk's start.
        const size_t nameAt = r + 8 + 5 + 6 + 4 + 4;
        const uint32_t length = readBe32(cat, nameAt);
        // The 52 fixed bytes are 19 before the first length, two 4-byte lengths, 12 between the
        // names and 13 after the second; a name of 10 characters gives 72.
        EXPECT_EQ(size, 52 + 2 * length);
        const std::string name = readId(cat, nameAt + 4, length);
        const size_t again = nameAt + 4 + length + 12;
        EXPECT_EQ(readBe32(cat, again), length);
        EXPECT_EQ(readId(cat, again + 4, length), name) << "the second name repeats the first";
        w.references.push_back(name);
        r += 8 + size;
    }
    EXPECT_EQ(r, cat.size()) << "REFE chunks fill CAT";

    const Bytes& body = w.content["BODY"];
    // Ten marker bytes precede the group count. The groups take 7 bytes each from offset 14, and
    // five more markers stand before the zone count, so two groups put that count at offset 33.
    w.groups = readBe32(body, 10);
    const size_t zonesAt = 14 + 7 * size_t(w.groups) + 5;
    w.zones = readBe32(body, zonesAt);
    // The fixed 57 bytes are the 23 up to and including the zone count and 34 closing ones. Each
    // zone adds 252: a record of 241 and an index entry of 11.
    EXPECT_EQ(body.size(), 57 + 7 * size_t(w.groups) + 252 * size_t(w.zones)) << "BODY size";
    EXPECT_EQ(w.zones, w.references.size()) << "one REFE per zone";
    // The count comes from the file, so the second condition limits the loop to records that fit
    // whole. An absent BODY reads as 0xFFFFFFFF zones and yields no record.
    for (uint32_t z = 0; z < w.zones && zonesAt + 4 + 241 * (z + 1) <= body.size(); ++z) {
        const size_t at = zonesAt + 4 + 241 * z;
        w.zoneRecords.emplace_back(body.begin() + at, body.begin() + at + 241);
        // The index entries follow after the last record, not beside their own; each has seven
        // bytes before its big-endian number.
        const size_t index = zonesAt + 4 + 241 * size_t(w.zones) + 11 * z;
        EXPECT_EQ(readBe32(body, index + 7), z) << "zone index list";
    }
    return w;
}

// ---------------------------------------------------------------------------
// Kronos KMP and KSF: a plain sequence of id + big-endian size chunks.

inline std::map<std::string, Bytes> walkKorgChunks(const Bytes& f, const std::vector<std::string>& ids)
{
    std::map<std::string, Bytes> content;
    size_t at = 0;
    for (const std::string& id : ids) {
        // A wrong id is reported but the walk goes on by the size found, and the content is filed
        // under the expected id.
        EXPECT_EQ(readId(f, at), id);
        const uint32_t size = readBe32(f, at + 4);
        EXPECT_LE(at + 8 + size, f.size()) << id << " reaches past the end";
        if (at + 8 + size > f.size())
            return content;
        content[id] = Bytes(f.begin() + at + 8, f.begin() + at + 8 + size);
        // No pad byte is skipped here, unlike in walkNnxt(): an odd size puts the next chunk at an
        // odd offset.
        at += 8 + size;
    }
    // The loop covers just the ids asked for, so an extra chunk at the end shows up here.
    EXPECT_EQ(at, f.size()) << "the chunks end with the file";
    return content;
}

// ---------------------------------------------------------------------------
// microSAMPLER bank: headers, bank parameters, then 36 sample chunks.

struct MicroSlot {
    std::string name;     // 8 bytes
    uint8_t flag = 0;
    uint32_t lastFrame = 0;
    uint32_t dataBytes = 0;
    uint8_t format = 0;
    Bytes data;           // as stored (big-endian)
};

// Checks a header of 32 bytes; the 16-bit fields at offsets 14 and 18 are not compared. The id
// must have 8 characters, as that many are read.
inline void expectMicroHeader(const Bytes& f, size_t at, const char* id, uint32_t a, uint32_t count, uint32_t b)
{
    EXPECT_EQ(readId(f, at, 8), id);
    EXPECT_EQ(readLe16(f, at + 8), 32);
    EXPECT_EQ(readLe32(f, at + 10), a) << id;
    EXPECT_EQ(readLe16(f, at + 16), 3);
    EXPECT_EQ(readLe32(f, at + 20), count) << id;
    EXPECT_EQ(readLe32(f, at + 24), b) << id;
    EXPECT_EQ(readLe32(f, at + 28), 0xFFFFFFFFu);
}

inline std::vector<MicroSlot> walkMicroBank(const Bytes& f)
{
    std::vector<MicroSlot> bankSlots;
    expectMicroHeader(f, 0, "6150BnkD", 44100, 2, 0);
    expectMicroHeader(f, 32, "6150BnkP", 64, 1, 64);
    expectMicroHeader(f, 128, "6150SmpS", 44100, 36, 0);
    // The sample chunks start after the header at 128. That one in turn follows the 32-byte header
    // at 32 and its 64 bytes of parameters.
    size_t at = 160;
    while (at + 32 <= f.size()) {
        const uint32_t size = readLe32(f, at + 10);
        // The size just read is passed as both values, so what this tests is that the field at
        // offset 24 repeats the one at offset 10.
        expectMicroHeader(f, at, "6150SmpD", size, 1, size);
        EXPECT_LE(at + 32 + size, f.size()) << "slot " << bankSlots.size() << " reaches past the end";
        // A slot has at least 96 bytes, 80 of fields and 16 of padding. Stopping below that keeps
        // the fixed offsets read next inside the file.
        if (at + 32 + size > f.size() || size < 96)
            return bankSlots;
        const size_t p = at + 32;
        MicroSlot s;
        s.name = readId(f, p, 8);
        s.flag = f[p + 8];
        s.lastFrame = readLe32(f, p + 16);
        s.dataBytes = readLe32(f, p + 64);
        s.format = f[p + 70];
        // The data is padded to the next multiple of 16, with a full 16 bytes when it already is
        // one: 100 data bytes give 192 with 12 of padding, 32 give 128 with 16, and none give 96.
        EXPECT_EQ(size, 96 + s.dataBytes / 16 * 16) << "size follows the data";
        // The size check above does not stop the walk, so this keeps the copy within the slot.
        if (80 + s.dataBytes > size)
            return bankSlots;
        s.data.assign(f.begin() + p + 80, f.begin() + p + 80 + s.dataBytes);
        for (size_t i = p + 80 + s.dataBytes; i < p + size; ++i)
            EXPECT_EQ(f[i], 0xFF) << "padding of slot " << bankSlots.size();
        EXPECT_EQ(size - 80 - s.dataBytes, 16 - s.dataBytes % 16);
        bankSlots.push_back(s);
        at += 32 + size;
    }
    EXPECT_EQ(at, f.size()) << "the bankSlots end with the file";
    EXPECT_EQ(bankSlots.size(), 36u) << "the sample set announces 36 bankSlots";
    return bankSlots;
}

// ---------------------------------------------------------------------------
// Expected files, built from the format tables.

inline Bytes chunk(const std::string& id, const Bytes& content)
{
    ByteBuilder b;
    b.str(id).be32(static_cast<int64_t>(content.size())).raw(content);
    // The size written before the content does not count the pad: 5 bytes of content give a chunk
    // of 14 bytes that states 5.
    if (content.size() % 2)
        b.u8(0);
    return b.b;
}

// Writes the length and then the characters, with no terminator. Returning the builder lets calls
// nest, and the inner string is written first.
inline ByteBuilder& nnxtString(ByteBuilder& b, const std::string& s)
{
    return b.be32(static_cast<int64_t>(s.size())).str(s);
}

// The zone record, each field at the offset the format gives it.
inline Bytes expectedZoneRecord(const KVnnxtZone& z)
{
    struct Field {
        size_t offset;
        int width;
        int64_t value;
    };
    const int64_t last = z.lastFrame;
    // The rows must stay in file order without gaps, each offset being the previous one plus its
    // width: {9, 2} is followed by {11, 4}. The flag at 31 is set only when the loop's end lies
    // after its start.
    const std::vector<Field> fields = {
        {0, 4, z.group}, {4, 1, z.lowKey}, {5, 1, z.highKey}, {6, 1, z.velocityLow}, {7, 1, z.velocityHigh},
        {8, 1, z.rootKey}, {9, 2, 0}, {11, 4, 0}, {15, 4, last}, {19, 4, z.loopStart}, {23, 4, z.loopEnd},
        {27, 4, last}, {31, 1, z.loopEnd > z.loopStart ? 1 : 0}, {32, 1, 0}, {33, 1, 0}, {34, 1, 128}, {35, 1, 0},
        {36, 4, 0}, {40, 4, 0}, {44, 4, 0}, {48, 4, 0}, {52, 4, 0}, {56, 4, 0}, {60, 4, 0}, {64, 4, 0},
        {68, 4, 990}, {72, 4, 0}, {76, 4, 0},
        {80, 1, 1}, {81, 1, 1}, {82, 1, 1}, {83, 1, 0}, {84, 1, 0}, {85, 1, 0}, {86, 1, 0}, {87, 1, 0}, {88, 1, 0},
        {89, 1, 1}, {90, 1, 1}, {91, 1, 1}, {92, 1, 1},
        {93, 4, -536}, {97, 1, 10}, {98, 4, -10500}, {102, 1, 1}, {103, 1, 101}, {104, 4, 0}, {108, 4, 0},
        {112, 4, 0}, {116, 1, 89}, {117, 4, -536}, {121, 4, -10500}, {125, 1, 1}, {126, 4, 0}, {130, 4, 0},
        {134, 4, -10500}, {138, 1, 1}, {139, 4, -13159}, {143, 1, 0}, {144, 4, -14400}, {148, 1, 1},
        {149, 4, -1200}, {153, 4, 0}, {157, 4, -1200}, {161, 4, 0}, {165, 4, 0}, {169, 4, 0}, {173, 1, 7},
        {174, 1, 0}, {175, 2, 0}, {177, 2, 0}, {179, 4, 100}, {183, 1, 1}, {184, 4, 14100}, {188, 4, 0},
        {192, 1, 61}, {193, 4, 0}, {197, 4, -10500}, {201, 1, 1}, {202, 4, -13159}, {206, 1, 0},
        {207, 4, -14400}, {211, 1, 1}, {212, 4, -7271}, {216, 4, 0}, {220, 4, -7271}, {224, 4, 0}, {228, 4, 0},
        {232, 4, 0}, {236, 1, 87}, {237, 4, 0},
    };
    ByteBuilder b;
    for (const Field& f : fields) {
        // The offsets do not place anything; they check the running size, so a wrong width is
        // reported at the row after it.
        EXPECT_EQ(b.size(), f.offset) << "zone record table";
        if (f.width == 1)
            b.u8(static_cast<unsigned>(f.value));
        else if (f.width == 2)
            b.be16(static_cast<unsigned>(f.value));
        else
            b.be32(f.value);
    }
    // The last row has no successor to check its width, so the total does: 237 + 4.
    EXPECT_EQ(b.size(), 241u);
    return b.b;
}

inline Bytes expectedPatch(const std::string& name, uint32_t groups, const std::vector<KVnnxtZone>& zones)
{
    // Each part gets its own builder because a chunk's size precedes its content and is known only
    // once the content is complete.
    ByteBuilder refs;
    refs.str("REFS");
    for (const KVnnxtZone& z : zones) {
        ByteBuilder e;
        e.u8(0xBC).u8(1).u8(1).u8(0).u8(0).u8(0xBC).u8(1).u8(1).u8(0).u8(0).u8(1).be32(0).be32(1);
        nnxtString(e, z.sampleName).u8(0xBC).u8(1).u8(2).u8(0).u8(0).u8(0).u8(0xBC).u8(1).u8(4).u8(0).u8(0).u8(0);
        nnxtString(e, z.sampleName).be32(0).be32(0).u8(13).be32(0);
        refs.raw(chunk("REFE", e.b));
    }
    ByteBuilder desc;
    desc.u8(0xBC).u8(1).u8(3).u8(0).u8(0).u8(0x12);
    nnxtString(nnxtString(desc, name), "NNXT Digital Sampler");
    ByteBuilder auth;
    auth.u8(0xBC).u8(1).u8(0).u8(0).u8(0);
    nnxtString(nnxtString(auth, "Kestrelvane V. 6.01"), "");
    ByteBuilder parm;
    parm.u8(0xBC).u8(1).u8(0).u8(0).u8(0).u8(9);
    // Nine pairs of a number and its value: 1 for 6, 100 for 13 and 0 for the others. With six
    // bytes before and one after, the content has 25 bytes, so this chunk gets a pad byte.
    for (unsigned p = 5; p <= 13; ++p)
        parm.u8(p).u8(p == 6 ? 1 : p == 13 ? 100 : 0);
    parm.u8(0);
    ByteBuilder body;
    body.u8(0xBC).u8(1).u8(0).u8(0).u8(0).u8(0xBC).u8(2).u8(0).u8(0).u8(0).be32(groups);
    for (uint32_t g = 0; g < groups; ++g)
        body.u8(8).u8(47).u8(0).be32(-536);
    body.u8(0xBC).u8(2).u8(2).u8(0).u8(0).be32(static_cast<int64_t>(zones.size()));
    // The records come first in one run and the index entries in a second, the order in which
    // walkNnxt() computes its offsets.
    for (const KVnnxtZone& z : zones)
        body.raw(expectedZoneRecord(z));
    for (size_t z = 0; z < zones.size(); ++z)
        body.u8(1).u8(0xBC).u8(4).u8(1).u8(0).u8(0).u8(1).be32(static_cast<int64_t>(z));
    // These two rounds of 17 bytes are the 34 closing bytes in the BODY size that walkNnxt()
    // expects.
    for (int twice = 0; twice < 2; ++twice)
        body.u8(0xBC).u8(1).u8(0).u8(0).u8(0).u8(0xBC).u8(1).u8(2).u8(0).u8(0).u8(0).u8(0xBC).u8(1).u8(4).u8(0)
            .u8(0).u8(0);
    ByteBuilder form;
    form.str("PTCH").raw(chunk("CAT ", refs.b)).raw(chunk("DESC", desc.b)).raw(chunk("AUTH", auth.b))
        .raw(chunk("PARM", parm.b)).raw(chunk("BODY", body.b));
    return chunk("FORM", form.b);
}

// The pieces add up to 32 bytes only with an id of 8 characters; a shorter one would shift the
// fields away from the offsets expectMicroHeader() reads.
inline Bytes expectedMicroHeader(const char* id, uint32_t a, uint32_t count, uint32_t b)
{
    ByteBuilder h;
    h.str(id).le16(32).le32(a).le16(0).le16(3).le16(0).le32(count).le32(b).fill(0xFF, 4);
    return h.b;
}

// A slot without audio takes 128 bytes: the header, 80 bytes of fields and, for a data size of 0,
// the full 16 bytes of padding, which are the last fill.
inline Bytes expectedEmptySlot()
{
    ByteBuilder s;
    s.raw(expectedMicroHeader("6150SmpD", 96, 1, 96)).str("INITSMPL").u8(0x80).fill(0xFF, 3).le32(0).le32(0);
    s.le16(5247).u8(0xFF).u8(101).fill(0x40, 4).fill(0xFF, 4).fill(0xFF, 32);
    s.le32(0).le16(1200).u8(1).u8(0xFF).fill(0xFF, 8).fill(0xFF, 16);
    return s.b;
}
