// An independent reader of Yamaha Montage files (".X7U", ".X7L") for the
// tests: it walks a file from its own bytes (catalogue, chunk sizes that add
// up, entries and data records that point at each other, key banks and
// waves) and reports what it found; every inconsistency fails the test.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace montage {

inline uint32_t be32(const QByteArray& b, int at)
{
    if (at < 0 || at + 4 > b.size())
        return 0xFFFFFFFFu;
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + at;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint32_t be16(const QByteArray& b, int at)
{
    return at >= 0 && at + 2 <= b.size() ? (uint32_t(uint8_t(b[at])) << 8) | uint8_t(b[at + 1]) : 0xFFFFu;
}
inline uint32_t le32(const QByteArray& b, int at)
{
    if (at < 0 || at + 4 > b.size())
        return 0xFFFFFFFFu;
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + at;
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t le16(const QByteArray& b, int at)
{
    return at >= 0 && at + 2 <= b.size() ? uint8_t(b[at]) | (uint32_t(uint8_t(b[at + 1])) << 8) : 0xFFFFu;
}

const char* const kTags[10] = {"EPFM", "EWFM", "ESYS", "EFVT", "EWIM", "DPFM", "DWFM", "DSYS", "DFVT", "DWIM"};

struct KeyBank {
    QByteArray record; // 64 bytes
    QByteArray wave;   // the PCM of its wave block
};

struct Element {
    QByteArray name;   // without its terminating zero
    std::vector<KeyBank> keyBanks;
};

struct File {
    std::map<std::string, int> chunkAt;   // tag -> offset of the chunk
    std::map<std::string, int> chunkSize; // tag -> bytes up to the next chunk (or the end)
    QByteArray performanceName;           // the entry's name field, with its zero
    QByteArray performanceDataName;       // the same number of bytes at DPFM + 24
    std::vector<uint32_t> elementReferences;
    std::vector<Element> elements;
    std::vector<QByteArray> parts;        // the part records of DPFM (150 bytes each)
};

// Walks the file. The catalogue is the run of ten tag-and-offset pairs that
// the file holds before its first chunk; each offset must point at its tag.
// A written file ends with the new waveform and wave image data, and its
// element names end on their zero; the reference has names in fixed fields.
inline File walk(const QByteArray& f, bool written = true)
{
    File file;
    if (f.isEmpty()) {
        ADD_FAILURE() << "no file";
        return file;
    }
    int firstChunk = f.size();
    for (const char* tag : kTags) {
        const int entry = f.indexOf(tag);
        EXPECT_GE(entry, 0) << tag << " is not in the catalogue";
        const int at = static_cast<int>(be32(f, entry + 4));
        EXPECT_EQ(f.mid(at, 4), QByteArray(tag)) << "the catalogue offset of " << tag;
        file.chunkAt[tag] = at;
        firstChunk = std::min(firstChunk, at);
    }
    // Chunks lie one after the other from the first to the end of the file.
    std::vector<std::pair<int, std::string>> order;
    for (const auto& c : file.chunkAt)
        order.emplace_back(c.second, c.first);
    std::sort(order.begin(), order.end());
    for (const auto& c : file.chunkAt)
        EXPECT_LT(f.indexOf(c.first.c_str()), firstChunk) << c.first << ": catalogue entries come before the chunks";
    for (size_t i = 0; i < order.size(); ++i) {
        const int end = i + 1 < order.size() ? order[i + 1].first : f.size();
        file.chunkSize[order[i].second] = end - order[i].first;
        // Each chunk's length field counts what follows it, to the next chunk.
        EXPECT_EQ(be32(f, order[i].first + 4) + 8u, static_cast<uint32_t>(end - order[i].first))
            << order[i].second << " length";
    }
    if (::testing::Test::HasFailure())
        return file;
    if (written) {
        EXPECT_EQ(order[order.size() - 2].second, "DWFM") << "the waveform data comes second to last";
    }
    EXPECT_EQ(order.back().second, "DWIM") << "the wave image data comes last";

    auto chunk = [&](const char* tag) { return f.mid(file.chunkAt[tag], file.chunkSize[tag]); };
    const QByteArray ewfm = chunk("EWFM");
    const QByteArray ewim = chunk("EWIM");
    const QByteArray dwfm = chunk("DWFM");
    const QByteArray dwim = chunk("DWIM");
    const uint32_t n = be32(ewfm, 8);
    EXPECT_EQ(be32(ewim, 8), n);
    EXPECT_EQ(be32(dwfm, 8), n);
    EXPECT_EQ(be32(dwim, 8), n);

    // Entries, each pointing at its data record.
    int wfEntry = 12;
    int wiEntry = 12;
    for (uint32_t e = 0; e < n; ++e) {
        Element element;
        for (int image = 0; image < 2; ++image) {
            const QByteArray& entries = image ? ewim : ewfm;
            const QByteArray& data = image ? dwim : dwfm;
            int& at = image ? wiEntry : wfEntry;
            const int length = static_cast<int>(be32(entries, at + 4)) + 8;
            QByteArray name = entries.mid(at + 34, length - 35);
            if (written) {
                EXPECT_EQ(name.indexOf('\0'), name.size() - 1) << "entry " << e << ": the name ends on its zero";
            } else {
                name = name.left(name.indexOf('\0') + 1);
            }
            EXPECT_EQ(be16(entries, at + 18), e + 1) << "element number";
            const int record = static_cast<int>(be32(entries, at + 12));
            const uint32_t block = be32(entries, at + 8);
            EXPECT_EQ(data.mid(record, 4), QByteArray("Data")) << "entry " << e << " points at its record";
            EXPECT_EQ(be32(data, record + 4), block) << "entry " << e << ": block length";
            const QByteArray body = data.mid(record + 8, static_cast<int>(block));
            EXPECT_EQ(body.size(), static_cast<int>(block));
            if (image == 0) {
                element.name = name.left(name.size() - 1);
                const uint32_t count = le16(body, 0);
                EXPECT_EQ(le16(body, 2), 0u);
                EXPECT_EQ(body.size(), static_cast<int>(4 + 64 * count)) << "key banks fill the block";
                for (uint32_t k = 0; k < count; ++k)
                    element.keyBanks.push_back({body.mid(static_cast<int>(4 + 64 * k), 64), QByteArray()});
            } else {
                EXPECT_EQ(name.left(name.size() - 1), element.name) << "both entries name the element alike";
                const uint32_t count = be32(body, 0);
                EXPECT_EQ(count, element.keyBanks.size()) << "a wave per key bank";
                int w = 4;
                for (uint32_t k = 0; k < count && k < element.keyBanks.size(); ++k) {
                    const int bytes = static_cast<int>(be32(body, w));
                    element.keyBanks[k].wave = body.mid(w + 4, bytes);
                    EXPECT_EQ(element.keyBanks[k].wave.size(), bytes);
                    w += 4 + bytes;
                }
                EXPECT_EQ(w, body.size()) << "waves fill the block";
            }
            at += length;
        }
        file.elements.push_back(element);
    }
    EXPECT_EQ(wfEntry, static_cast<int>(be32(ewfm, 4)) + 8) << "entries fill EWFM";
    EXPECT_EQ(wiEntry, static_cast<int>(be32(ewim, 4)) + 8) << "entries fill EWIM";

    // Records fill the data chunks.
    for (const QByteArray* data : {&dwfm, &dwim}) {
        int at = 12;
        for (uint32_t e = 0; e < n; ++e)
            at += 8 + static_cast<int>(be32(*data, at + 4));
        EXPECT_EQ(at, data->size()) << "records fill the data chunk";
    }

    // The performance: name and element references in its entry, the same
    // name in its data, its parts.
    const QByteArray epfm = chunk("EPFM");
    const int references = static_cast<int>(n);
    const int nameSize = epfm.size() - 67 - 4 * references;
    file.performanceName = epfm.mid(67, nameSize);
    EXPECT_EQ(be32(epfm, 16), static_cast<uint32_t>(nameSize + 4 * references + 47)) << "entry length";
    for (int r = 0; r < references; ++r)
        file.elementReferences.push_back(be32(epfm, 67 + nameSize + 4 * r));
    const QByteArray dpfm = chunk("DPFM");
    file.performanceDataName = dpfm.mid(24, nameSize);
    for (int at = 1604; at + 150 <= dpfm.size(); at += 150)
        file.parts.push_back(dpfm.mid(at, 150));
    return file;
}

} // namespace montage
