// Builds a Yamaha Montage performance (".X7U") or library (".X7L") file on a
// reference performance: the reference's header, catalogue and chunks stay,
// its one waveform is replaced by one waveform element per multisample, each
// exported key sample becomes one key bank per channel of 16-bit PCM, the
// performance takes the target's name and its first eight parts play the
// first eight elements.
//
// The reference is taken apart into its chunks once, by the offsets its
// catalogue gives, before any name is put in; every later step works on those
// pieces. So a multisample or file name that spells a chunk tag cannot move a
// patch, and a reference of another shape is refused instead of read past its
// end.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

// What one key bank says about its key sample: one record per channel, the
// same for both channels of a stereo key sample.
struct MontageKeyParameters {
    uint8_t lowKey = 0;        // the key sample's key zone
    uint8_t highKey = 0;
    uint8_t lowVelocity = 0;   // the multisample's velocity range (low bytes); 0 is written as 1
    uint8_t highVelocity = 0;
    uint8_t rootKey = 0;       // the key sample's MIDI key
    uint8_t channelCount = 1;  // of the converted sample
    uint8_t oneShot = 1;       // 1 without loop
    int32_t loopStartOffset = 0; // the loop start's place in its 16-frame block
    int32_t sampleRate = 0;
    int32_t reserved = 0;
    int32_t loopStartBlock = 0;  // the loop start's 16-frame block
    int32_t endFrame = 0;        // the wave's last frame, which is also the loop end
};

class MontageExporter {
public:
    // exportName: the target's file name without folder (UTF-8). The reference
    // is read whole; a missing or unreadable one, or one of another shape,
    // leaves the exporter invalid (errorText says why) and every step does nothing.
    MontageExporter(const QByteArray& exportName, const QString& referencePath);

    bool isValid() const { return error_.isEmpty(); }
    QString errorText() const { return error_; }
    // The name the performance gets: the file name without ".X7U" and ".X7L"
    // (exact case), at most 19 bytes, and a terminating zero.
    const QByteArray& performanceName() const { return performanceName_; }

    // Prepare the image, once each and in this order, right after construction.
    void takeKeyBankPrototype();
    void cutAtWaveImageData();
    void takeWaveformEntryPrototype();
    void takeWaveImageEntryPrototype();

    // Starts the next element (one per multisample).
    void addElement(const QByteArray& name);
    // Appends a key bank and its wave (one channel's little-endian PCM of
    // `bits` bits; 16 is what the instrument plays) to the last element.
    void addKeyBank(const MontageKeyParameters& parameters, const QByteArray& wave, int bits);
    int elementCount() const { return static_cast<int>(elements_.size()); }

    // Puts the file together; fileData then returns it.
    void assemble();
    const QByteArray& fileData() const { return image_; }

    // The ten catalogue tags, in the order their offsets are fixed.
    static const char* const kTags[10];
    static void putBigEndian32(QByteArray& bytes, int position, uint32_t value);
    static void putBigEndian16(QByteArray& bytes, int position, uint16_t value);

private:
    struct Chunk {
        int tag;           // index into kTags
        QByteArray bytes;  // from the tag to the next chunk (or the end)
    };
    struct Element {
        QByteArray name;   // with its terminating zero
        QByteArray waveData;
        QByteArray keyBanks;
        uint16_t keyBankCount = 0;
    };

    void readReference(const QString& path);
    Chunk* chunk(const char* tag);
    QByteArray entries(const QByteArray& prototype, bool waveImage, QByteArray* dataArea) const;
    QByteArray dataChunk(const char* tag, const QByteArray& area) const;

    QString error_;
    QByteArray performanceName_;
    QByteArray head_;                 // the reference before its first chunk: header and catalogue
    std::vector<int> catalogueEntry_; // per tag: where its catalogue entry lies in head_, -1 when none
    std::vector<Chunk> chunks_;       // in file order, those the output keeps
    QByteArray keyBankPrototype_;
    QByteArray waveformEntryPrototype_;
    QByteArray waveImageEntryPrototype_;
    std::vector<Element> elements_;
    QByteArray image_;
};
