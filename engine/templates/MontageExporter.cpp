/*
 * Builds the output image from pieces of a reference file instead of writing the format from
 * nothing. The constructor splits the reference into head_ and chunks_ and refuses a shape it does
 * not know by setting error_. The take and cut steps then save one key bank and two list entries
 * as prototypes and drop the old waveform data. addElement and addKeyBank gather records and
 * waves, and assemble turns them into lists and data chunks, joins everything and fixes the
 * catalogue offsets. Fields of chunks and list entries are big-endian, those of a key bank record
 * little-endian.
 */
#include "MontageExporter.h"

#include "kv_filesystem.h"
#include "kv_util.h"

#include <algorithm>
#include <cstring>

namespace {

// The reference's shape as the builder relies on it.
const int kEntryPrototypeAt = 12;
// The first 8 bytes, 26 more up to the name at 34, 28 for the name and 1 behind it.
const int kEntrySize = 63;
const int kEntryNameAt = 34;
const int kEntryNameSize = 28;
// A key bank starts behind the chunk's tag, size and count (12 bytes), the block's "Data" and size
// (8) and the key bank count (4).
const int kKeyBankAt = 24;
const int kKeyBankSize = 64;
const int kReferenceWaveformChunkSize = 88; // one element with one key bank
const int kPerformanceNameAt = 67;          // in the performance entry chunk
// The name at 67 and its 7 bytes end where the element list starts, 74; one 4-byte reference more
// makes the 78 of the whole chunk.
const int kReferenceNameSize = 7;
const int kElementListAt = 74;
const int kPerformanceEntryChunkSize = 78;
const int kPerformanceDataNameAt = 24;
const int kFirstPartAt = 1604;
const int kPartSize = 150;
const int kPlayedParts = 8;
// Larger references are not what this builder knows.
const size_t kReferenceLimit = 64u << 20;

// Does no range check: the caller makes sure that 4 bytes exist from this position on.
uint32_t bigEndian32(const QByteArray& b, int at)
{
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + at;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

QByteArray bigEndian32Bytes(uint32_t value)
{
    QByteArray b(4, '\0');
    MontageExporter::putBigEndian32(b, 0, value);
    return b;
}

void putLittleEndian32(QByteArray& b, int at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void putLittleEndian16(QByteArray& b, int at, uint16_t value)
{
    b[at] = static_cast<char>(value & 0xFF);
    b[at + 1] = static_cast<char>(value >> 8);
}

// 0 and what reads as negative as a signed byte become 1.
char velocityByte(uint8_t velocity)
{
    return static_cast<int8_t>(velocity) <= 0 ? 1 : static_cast<char>(velocity);
}

// The values index kTags, catalogueEntry_ and the offsets in assemble, so the order here and in
// kTags must stay the same.
enum Tag { EPFM, EWFM, ESYS, EFVT, EWIM, DPFM, DWFM, DSYS, DFVT, DWIM, TagCount };

} // namespace

const char* const MontageExporter::kTags[10] = {"EPFM", "EWFM", "ESYS", "EFVT", "EWIM",
                                                "DPFM", "DWFM", "DSYS", "DFVT", "DWIM"};

void MontageExporter::putBigEndian32(QByteArray& bytes, int position, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[position + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

void MontageExporter::putBigEndian16(QByteArray& bytes, int position, uint16_t value)
{
    bytes[position] = static_cast<char>(value >> 8);
    bytes[position + 1] = static_cast<char>(value & 0xFF);
}

MontageExporter::MontageExporter(const QByteArray& exportName, const QString& referencePath)
    : catalogueEntry_(TagCount, -1)
{
    QByteArray name = exportName;
    name.replace(".X7U", "").replace(".X7L", "");
    char cut[20];
    KVutil_copyText(cut, sizeof cut, name.constData());
    performanceName_ = QByteArray(cut) + '\0';
    readReference(referencePath);
}

void MontageExporter::readReference(const QString& path)
{
    std::vector<uint8_t> bytes;
    if (!KVutil_readWholeFile(path.toUtf8().constData(), &bytes, kReferenceLimit)) {
        error_ = QStringLiteral("could not read it");
        return;
    }
    const QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));

    // Each tag's first occurrence is its catalogue entry, followed by the
    // offset of its chunk, where the tag stands a second time.
    std::vector<std::pair<int, int>> starts; // chunk offset, tag
    int catalogueEnd = 0;
    for (int t = 0; t < TagCount; ++t) {
        const int entry = data.indexOf(kTags[t]);
        if (entry < 0 || entry + 8 > data.size())
            continue;
        const uint32_t offset = bigEndian32(data, entry + 4);
        // The offset has to point behind the entry, leave room for a tag and a size, and find the
        // same tag there; otherwise the tag counts as not in the catalogue. The check above keeps
        // size() - 8 from being negative.
        if (offset <= static_cast<uint32_t>(entry) || offset > static_cast<uint32_t>(data.size() - 8) ||
            data.mid(static_cast<int>(offset), 4) != kTags[t])
            continue;
        catalogueEntry_[t] = entry;
        catalogueEnd = std::max(catalogueEnd, entry + 8);
        starts.emplace_back(static_cast<int>(offset), t);
    }
    // The other four tags may be absent. Past this loop starts holds at least six chunks, so
    // front() and back() are valid.
    for (int t : {EPFM, EWFM, EWIM, DPFM, DWFM, DWIM})
        if (catalogueEntry_[t] < 0) {
            error_ = QStringLiteral("its catalogue names no \"%1\" chunk").arg(QLatin1String(kTags[t]));
            return;
        }
    std::sort(starts.begin(), starts.end());
    // assemble patches the offsets at their old positions in head_, so the accepted entries must
    // all lie before the first chunk.
    if (starts.front().first < catalogueEnd) {
        error_ = QStringLiteral("its chunks do not follow its catalogue");
        return;
    }
    for (size_t i = 0; i + 1 < starts.size(); ++i)
        if (starts[i].first + 8 > starts[i + 1].first) {
            error_ = QStringLiteral("its chunks overlap");
            return;
        }
    // Everything from the wave image data on is replaced: no chunk the output
    // keeps may lie behind it.
    if (starts.back().second != DWIM) {
        error_ = QStringLiteral("its wave image data is not its last chunk");
        return;
    }
    head_ = data.left(starts.front().first);
    // Each chunk runs up to the next one's start, so bytes between chunks belong to the one before
    // them and no byte of the reference is lost.
    for (size_t i = 0; i < starts.size(); ++i) {
        const int end = i + 1 < starts.size() ? starts[i + 1].first : data.size();
        chunks_.push_back({starts[i].second, data.mid(starts[i].first, end - starts[i].first)});
    }

    struct Need {
        int tag;
        int size;
    };
    for (const Need& need : {Need{EPFM, kPerformanceEntryChunkSize}, Need{EWFM, kEntryPrototypeAt + kEntrySize},
                             Need{EWIM, kEntryPrototypeAt + kEntrySize},
                             Need{DPFM, kFirstPartAt + kPlayedParts * kPartSize},
                             Need{DWFM, kReferenceWaveformChunkSize}})
        if (chunk(kTags[need.tag])->bytes.size() < need.size) {
            error_ = QStringLiteral("its \"%1\" chunk is too short").arg(QLatin1String(kTags[need.tag]));
            return;
        }
    // The size field leaves out the tag and itself, so 88 bytes are noted as 80.
    if (bigEndian32(chunk("DWFM")->bytes, 4) != kReferenceWaveformChunkSize - 8) {
        error_ = QStringLiteral("its waveform data is not one element with one key bank");
        chunks_.clear();
    }
}

// The pointer goes into chunks_ and must not be used once a chunk is added or erased. A tag of -1
// marks leftover bytes that no longer count as a chunk, and is skipped.
MontageExporter::Chunk* MontageExporter::chunk(const char* tag)
{
    for (Chunk& c : chunks_)
        if (c.tag >= 0 && std::strcmp(kTags[c.tag], tag) == 0)
            return &c;
    return nullptr;
}

void MontageExporter::takeKeyBankPrototype()
{
    Chunk* waveform = isValid() ? chunk("DWFM") : nullptr;
    if (!waveform)
        return;
    keyBankPrototype_ = waveform->bytes.mid(kKeyBankAt, kKeyBankSize);
    // The chunk goes; whatever the reference holds after it stays in place.
    waveform->bytes.remove(0, kReferenceWaveformChunkSize);
    // Keeps the leftover from being found as DWFM or taking the catalogue offset meant for the new
    // chunk.
    waveform->tag = -1;
}

void MontageExporter::cutAtWaveImageData()
{
    if (!isValid())
        return;
    auto at = std::find_if(chunks_.begin(), chunks_.end(), [](const Chunk& c) { return c.tag == DWIM; });
    chunks_.erase(at, chunks_.end());
}

void MontageExporter::takeWaveformEntryPrototype()
{
    if (Chunk* c = isValid() ? chunk("EWFM") : nullptr)
        waveformEntryPrototype_ = c->bytes.mid(kEntryPrototypeAt, kEntrySize);
}

void MontageExporter::takeWaveImageEntryPrototype()
{
    if (Chunk* c = isValid() ? chunk("EWIM") : nullptr)
        waveImageEntryPrototype_ = c->bytes.mid(kEntryPrototypeAt, kEntrySize);
}

void MontageExporter::addElement(const QByteArray& name)
{
    Element element;
    element.name = name + '\0';
    elements_.push_back(element);
}

// Fills a copy of the prototype and adds it to keyBanks, and the wave to waveData in the same
// order. Bytes not set here keep the reference's values. Without an element or the prototype
// nothing is added. A wave of 1000 bytes has 500 frames and is entered at byte 60 as 512, which is
// 32 blocks of 16.
void MontageExporter::addKeyBank(const MontageKeyParameters& p, const QByteArray& wave, int bits)
{
    if (elements_.empty() || keyBankPrototype_.size() != kKeyBankSize)
        return;
    (void)bits; // every key bank holds 16-bit data; its size fields count 16-bit frames
    Element& element = elements_.back();
    QByteArray record = keyBankPrototype_;
    record[0] = static_cast<char>(p.lowKey);
    record[1] = static_cast<char>(p.highKey);
    record[2] = velocityByte(p.lowVelocity);
    record[3] = velocityByte(p.highVelocity);
    record[8] = static_cast<char>(p.rootKey);
    record[11] = static_cast<char>(p.channelCount);
    record[15] = static_cast<char>(p.oneShot);
    record[18] = static_cast<char>(p.loopStartOffset & 0xFF);
    putLittleEndian32(record, 36, static_cast<uint32_t>(p.sampleRate));
    putLittleEndian32(record, 40, static_cast<uint32_t>(p.reserved));
    putLittleEndian32(record, 44, static_cast<uint32_t>(p.loopStartBlock));
    putLittleEndian32(record, 48, static_cast<uint32_t>(p.endFrame));
    putLittleEndian32(record, 52, 0);
    putLittleEndian32(record, 56, element.keyBankCount);
    // For 16-bit data: the frame count rounded up to whole 16-frame blocks.
    putLittleEndian32(record, 60, static_cast<uint32_t>((wave.size() + 31) / 32 * 16));
    element.keyBanks += record;
    element.waveData += bigEndian32Bytes(static_cast<uint32_t>(wave.size())) + wave;
    ++element.keyBankCount;
}

// Returns the list and appends the matching data blocks to dataArea, one of each per element, so
// both stay in the same order. The first block is at 12, behind the chunk's tag, size and count.
// If it holds one key bank record, it takes 8 + 4 + 64 bytes and the second entry points to 88.
QByteArray MontageExporter::entries(const QByteArray& prototype, bool waveImage, QByteArray* dataArea) const
{
    QByteArray list;
    uint16_t number = 0;
    for (const Element& element : elements_) {
        ++number;
        QByteArray block;
        if (waveImage) {
            block = bigEndian32Bytes(element.keyBankCount) + element.waveData;
        } else {
            block = QByteArray(4, '\0');
            putLittleEndian16(block, 0, element.keyBankCount);
            block += element.keyBanks;
        }
        QByteArray entry = prototype;
        // The name "Piano" with its zero has 6 bytes and gives 33, for an entry of 41 bytes.
        putBigEndian32(entry, 4, static_cast<uint32_t>(element.name.size() + 27));
        putBigEndian32(entry, 8, static_cast<uint32_t>(block.size()));
        putBigEndian32(entry, 12, static_cast<uint32_t>(dataArea->size() + 12));
        putBigEndian16(entry, 18, number);
        entry.replace(kEntryNameAt, kEntryNameSize, element.name);
        list += entry;
        *dataArea += QByteArray("Data") + bigEndian32Bytes(static_cast<uint32_t>(block.size())) + block;
    }
    return list;
}

// The size counts the 4 bytes of the element count too: an area of 76 bytes gives 80.
QByteArray MontageExporter::dataChunk(const char* tag, const QByteArray& area) const
{
    return QByteArray(tag) + bigEndian32Bytes(static_cast<uint32_t>(area.size() + 4)) +
           bigEndian32Bytes(static_cast<uint32_t>(elements_.size())) + area;
}

// Edits chunks_ in place and appends two chunks, so it is meant for one call, after the last key
// bank.
void MontageExporter::assemble()
{
    image_.clear();
    if (!isValid() || keyBankPrototype_.isEmpty() || waveformEntryPrototype_.size() != kEntrySize ||
        waveImageEntryPrototype_.size() != kEntrySize)
        return;
    const uint32_t n = static_cast<uint32_t>(elements_.size());
    QByteArray waveformArea;
    QByteArray waveImageArea;
    const QByteArray waveformEntries = entries(waveformEntryPrototype_, false, &waveformArea);
    const QByteArray waveImageEntries = entries(waveImageEntryPrototype_, true, &waveImageArea);

    for (auto [tag, list] : {std::pair<const char*, const QByteArray*>{"EWFM", &waveformEntries},
                             std::pair<const char*, const QByteArray*>{"EWIM", &waveImageEntries}}) {
        QByteArray& bytes = chunk(tag)->bytes;
        putBigEndian32(bytes, 8, n);
        putBigEndian32(bytes, 4, static_cast<uint32_t>(list->size() + 4));
        bytes.replace(kEntryPrototypeAt, kEntrySize, *list);
    }

    const uint32_t nameSize = static_cast<uint32_t>(performanceName_.size());
    QByteArray& performance = chunk("EPFM")->bytes;
    // Both fields count the bytes behind themselves: with 6 name bytes and 3 elements the chunk
    // has 85 bytes, and they hold 77 and 65.
    putBigEndian32(performance, 4, nameSize + 4 * n + 59);
    putBigEndian32(performance, 16, nameSize + 4 * n + 47);
    QByteArray references;
    for (uint32_t k = 1; k <= n; ++k)
        references += bigEndian32Bytes(0x00010000u + k);
    // The list first, so both offsets are those of the reference.
    performance.replace(kElementListAt, 4, references);
    performance.replace(kPerformanceNameAt, kReferenceNameSize, performanceName_);

    QByteArray& performanceData = chunk("DPFM")->bytes;
    performanceData.replace(kPerformanceDataNameAt, performanceName_.size(), performanceName_);
    // Elements from the ninth on stay in the file without a part set here; parts beyond n keep the
    // reference's bytes.
    for (uint32_t k = 0; k < std::min<uint32_t>(n, kPlayedParts); ++k) {
        const int part = kFirstPartAt + kPartSize * static_cast<int>(k);
        performanceData[part + 4] = 1;
        performanceData[part + 5] = 1;
        performanceData[part + 148] = static_cast<char>(k + 1);
    }

    // Added only now, since performance and performanceData refer into chunks_ and growth of the
    // vector could leave them dangling.
    chunks_.push_back({DWFM, dataChunk("DWFM", waveformArea)});
    chunks_.push_back({DWIM, dataChunk("DWIM", waveImageArea)});

    image_ = head_;
    std::vector<int> offsets(TagCount, -1);
    for (const Chunk& c : chunks_) {
        if (c.tag >= 0)
            offsets[c.tag] = image_.size();
        image_ += c.bytes;
    }
    // head_ opens the image, so entry positions found in the reference hold here as well.
    for (int t = 0; t < TagCount; ++t)
        if (catalogueEntry_[t] >= 0 && offsets[t] >= 0)
            putBigEndian32(image_, catalogueEntry_[t] + 4, static_cast<uint32_t>(offsets[t]));
}
