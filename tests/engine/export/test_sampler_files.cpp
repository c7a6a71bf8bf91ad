// The NN-XT, Kronos and microSAMPLER file layouts, written from synthetic
// zones and samples and compared byte for byte with files built here from the
// format tables, then walked by the independent readers.
#include "kv_sampler_files.h"

#include "kv_records.h"
#include "sampler_walkers.h"

#include <cstdio>
#include <functional>

namespace {

// Runs a writer against a temporary file and returns the bytes it left there, so a test can
// compare whole files in memory. The helper returns a value, which rules out ASSERT macros, so a
// missing file is recorded with EXPECT and answered with an empty vector. A writer that reports
// false fails the test, yet the bytes written so far are still returned.
Bytes writeWith(const std::function<bool(FILE*)>& write)
{
    FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (!file)
        return {};
    EXPECT_TRUE(write(file));
    std::fflush(file);
    Bytes out;
    // The same stream changes from writing to reading here, which C permits only after a flush or
    // a repositioning call.
    std::rewind(file);
    // The int keeps a data byte of 0xFF distinct from EOF; a char could end the copy early.
    for (int c; (c = std::fgetc(file)) != EOF;)
        out.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
    return out;
}

// Builds one zone from plain ints, narrowing keys and velocities to bytes, so callers must stay
// within 0 to 255. The multisample index only goes into the sample name, where it is joined by the
// same key that becomes the root key.
KVnnxtZone zone(int group, int lowKey, int highKey, int velocityLow, int velocityHigh, int key, int lastFrame,
                int loopStart, int loopEnd, int multisample)
{
    KVnnxtZone z;
    z.group = group;
    z.lowKey = static_cast<uint8_t>(lowKey);
    z.highKey = static_cast<uint8_t>(highKey);
    z.velocityLow = static_cast<uint8_t>(velocityLow);
    z.velocityHigh = static_cast<uint8_t>(velocityHigh);
    z.rootKey = static_cast<uint8_t>(key);
    z.lastFrame = lastFrame;
    z.loopStart = loopStart;
    z.loopEnd = loopEnd;
    z.sampleName = KVnnxt_sampleName("Pad", multisample, key);
    return z;
}

} // namespace

TEST(NnxtPatchFile, OneLayerThreeKeysMatchesTheTablesAndWalks)
{
    // Key 48 without loop, 60 looped, 72 with a loop that ends where it starts.
    const std::vector<KVnnxtZone> zones = {
        zone(0, 0, 54, 0, 127, 48, 4409, 0, 0, 0),
        zone(0, 55, 66, 0, 127, 60, 3000, 1000, 2999, 0),
        zone(0, 67, 127, 0, 127, 72, 999, 500, 500, 0),
    };
    const Bytes file = writeWith([&](FILE* f) { return KVnnxt_writePatch(f, "Pad", 1, zones); });
    EXPECT_EQ(file, expectedPatch("Pad", 1, zones));

    const NnxtWalk walk = walkNnxt(file);
    EXPECT_EQ(walk.chunks, (std::vector<std::string>{"CAT ", "DESC", "AUTH", "PARM", "BODY"}));
    EXPECT_EQ(walk.references,
              (std::vector<std::string>{"Pad_ms0_048_c2.wav", "Pad_ms0_060_c3.wav", "Pad_ms0_072_c4.wav"}));
    // The size follows the name length: 37 bytes for "Pad" here and 38 for "Pads" in the next
    // test, so both odd and even chunk sizes get walked.
    EXPECT_EQ(walk.content.at("DESC").size(), 37u) << "odd: base name of three characters";
    EXPECT_EQ(walk.content.at("PARM").size(), 25u);
    EXPECT_EQ(walk.groups, 1u);
    // Stops the test here on a wrong count, since the lines below index into the records.
    ASSERT_EQ(walk.zoneRecords.size(), 3u);
    EXPECT_EQ(walk.zoneRecords[1][31], 1) << "looped";
    // A zone counts as looped only when its end lies after its start: 1000 to 2999 sets the byte,
    // 500 to 500 leaves it 0.
    EXPECT_EQ(walk.zoneRecords[2][31], 0) << "loop end not after its start";
    // Last frame, loop start and loop end sit side by side as big-endian 32-bit values at offsets
    // 15, 19 and 23.
    EXPECT_EQ(readBe32(walk.zoneRecords[1], 15), 3000u);
    EXPECT_EQ(readBe32(walk.zoneRecords[1], 19), 1000u);
    EXPECT_EQ(readBe32(walk.zoneRecords[1], 23), 2999u);
}

TEST(NnxtPatchFile, TwoLayersCarryTheirGroupsAndVelocities)
{
    // The second layer has group 1 but multisample 2, so a sample name wrongly derived from the
    // group index would show up.
    const std::vector<KVnnxtZone> zones = {
        zone(0, 0, 66, 0, 63, 60, 4409, 1000, 3000, 0), zone(0, 67, 127, 0, 63, 72, 4409, 0, 0, 0),
        zone(1, 0, 66, 64, 127, 60, 2204, 500, 1500, 2), zone(1, 67, 127, 64, 127, 72, 2204, 0, 0, 2),
    };
    const Bytes file = writeWith([&](FILE* f) { return KVnnxt_writePatch(f, "Pads", 2, zones); });
    EXPECT_EQ(file, expectedPatch("Pads", 2, zones));
    const NnxtWalk walk = walkNnxt(file);
    EXPECT_EQ(walk.groups, 2u);
    EXPECT_EQ(walk.zones, 4u);
    EXPECT_EQ(walk.content.at("DESC").size(), 38u);
    EXPECT_EQ(walk.references[2], "Pad_ms2_060_c3.wav") << "multisample index without leading zeros";
    ASSERT_EQ(walk.zoneRecords.size(), 4u);
    EXPECT_EQ(walk.zoneRecords[3][0 + 3], 1) << "group index of the second layer";
    EXPECT_EQ(walk.zoneRecords[3][6], 64);
    EXPECT_EQ(walk.zoneRecords[3][7], 127);
}

// ---------------------------------------------------------------------------
// Kronos.

TEST(KronosFiles, NamesAreCutThenMadeSafe)
{
    // Six characters of the name are kept and two digits follow, eight in total. The cut comes
    // first: "a/b:c\d" becomes "a/b:c\", then each separator turns into an underscore, giving
    // "a_b_c_" and 12.
    EXPECT_EQ(KVkronos_scriptName("Guitar Hero", 3), "Guitar03");
    EXPECT_EQ(KVkronos_scriptName("a/b:c\\d", 12), "a_b_c_12");
    EXPECT_EQ(KVkronos_scriptName("../../etc", 0), ".._.._00") << "no folder outside the target";
    // Five bytes of name, two digits for the first index and one for the second: 0 and 1 give 001,
    // while 1 and 0 give 010.
    EXPECT_EQ(KVkronos_multisampleName("Piano", 0, 1), "Piano001");
    EXPECT_EQ(KVkronos_multisampleName("Organ Loud", 1, 0), "Organ010");
    // Each character takes two bytes, so a cut at five would split the third one; only four bytes
    // stay. The expected literal is in two parts because a hex escape would otherwise swallow the
    // zeros after it.
    EXPECT_EQ(KVkronos_multisampleName("\xC3\x84\xC3\x84\xC3\x84", 0, 0), "\xC3\x84\xC3\x84" "000")
        << "cut at a character boundary";
    EXPECT_EQ(KVkronos_sampleFileName(1, 2), "MS001002.KSF");
    EXPECT_EQ(KVkronos_script({"Piano000", "Piano001"}),
              "#KORG Script Version 1.0\r\nPiano000.KMP\r\nPiano001.KMP\r\n");
}

TEST(KronosFiles, MultisampleFileMapsEveryKeyWithFillers)
{
    // Zones 36..54, 55..66 and 70..127: fillers for 0..35 and 67..69.
    const std::vector<KVkronosEntry> entries = {
        {48, 36, 54, "MS001000.KSF"}, {60, 55, 66, "MS001001.KSF"}, {72, 70, 127, "MS001002.KSF"}};
    const Bytes file = writeWith([&](FILE* f) { return KVkronos_writeKmp(f, "Piano", 1, entries, 1); });
    // One 18-byte record: six single bytes and a 12-character file name. For a real zone the first
    // byte is its root key and the second its top key; the low key is not stored.
    auto entry = [](ByteBuilder& b, unsigned first, unsigned last, const char* name) {
        b.u8(first).u8(last).u8(0).u8(0).u8(64).u8(0).str(name);
    };
    ByteBuilder expected;
    expected.str("MSP1").be32(18).str("Piano         -R").u8(5).u8(0);
    expected.str("NAME").be32(24).str("Piano                 -R");
    // Three zones plus two fillers make the five records, and the entry count in MSP1 includes the
    // fillers too.
    expected.str("RLP1").be32(18 * 5);
    // A filler has no root key of its own, so the lowest key of the gap stands in that place.
    // Without it, the gap would not show in the file, as records carry no low key.
    entry(expected, 0, 35, "SKIPPEDSAMPL");
    entry(expected, 48, 54, "MS001000.KSF");
    entry(expected, 60, 66, "MS001001.KSF");
    entry(expected, 67, 69, "SKIPPEDSAMPL");
    entry(expected, 72, 127, "MS001002.KSF");
    expected.str("MNO1").be32(4).be32(1);
    EXPECT_EQ(file, expected.b);
    walkKorgChunks(file, {"MSP1", "NAME", "RLP1", "MNO1"});
}

// The name is padded to 14 characters in MSP1 and 22 in NAME, the channel suffix is appended, and
// the result is cut to 16 or 24. Fifteen letters therefore keep only the dash in MSP1, and longer
// names lose the suffix there altogether.
TEST(KronosFiles, MultisampleNameFields)
{
    struct Case {
        const char* name;
        const char* msp;
        const char* nameField;
    } cases[] = {
        {"ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOPQ     -L"},
        {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO-", "ABCDEFGHIJKLMNO       -L"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOPQRSTUVWX"},
    };
    for (const Case& c : cases) {
        const Bytes file = writeWith([&](FILE* f) { return KVkronos_writeKmp(f, c.name, 0, {}, 0); });
        const auto chunks = walkKorgChunks(file, {"MSP1", "NAME", "RLP1", "MNO1"});
        EXPECT_EQ(readId(chunks.at("MSP1"), 0, 16), c.msp);
        EXPECT_EQ(chunks.at("MSP1")[16], 0) << "no entries";
        EXPECT_EQ(readId(chunks.at("NAME"), 0, 24), c.nameField);
    }
}

TEST(KronosFiles, SampleFilesHoldBigEndianOrSignedData)
{
    // Four little-endian 16-bit mono frames, including the extremes 0x7FFF and 0x8000; the
    // expected data has each pair of bytes swapped.
    const uint8_t pcm16[] = {0x01, 0x02, 0x03, 0x04, 0xFF, 0x7F, 0x00, 0x80};
    KVkronosSample s{"Noname", 60, 0, 1, 44100, 16, pcm16, sizeof pcm16, 1, 3, 7};
    Bytes file = writeWith([&](FILE* f) { return KVkronos_writeKsf(f, s); });
    ByteBuilder expected;
    expected.str("SMP1").be32(32).str("Noname-060      ").be32(0).be32(1).be32(1).be32(3);
    // The chunk size counts 12 bytes of format fields ahead of the 8 data bytes. The last field is
    // in frames: 8 bytes at 16 bit mono are 4.
    expected.str("SMD1").be32(8 + 12).be32(44100).u8(0).u8(0).u8(1).u8(16).be32(4);
    expected.u8(0x02).u8(0x01).u8(0x04).u8(0x03).u8(0x7F).u8(0xFF).u8(0x80).u8(0x00);
    expected.str("SNO1").be32(4).be32(7).str("NAME").be32(24).str("Noname-060              ");
    EXPECT_EQ(file, expected.b);
    walkKorgChunks(file, {"SMP1", "SMD1", "SNO1", "NAME"});

    // 8 bit, no loop, right pass of two, a long key name.
    const uint8_t pcm8[] = {128, 255, 0};
    KVkronosSample r{"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 72, 1, 2, 22050, 8, pcm8, sizeof pcm8, 0, 0, 0};
    file = writeWith([&](FILE* f) { return KVkronos_writeKsf(f, r); });
    const auto chunks = walkKorgChunks(file, {"SMP1", "SMD1", "SNO1", "NAME"});
    // Here the name gives way to the suffix, unlike in the multisample file: 10 letters plus
    // "-072-R" fill 16 characters, and 18 fill the 24 of NAME. The single-pass sample above gets
    // no channel letter.
    EXPECT_EQ(readId(chunks.at("SMP1"), 0, 16), "ABCDEFGHIJ-072-R");
    EXPECT_EQ(readBe32(chunks.at("SMP1"), 28), 3u) << "without loop the end is the frame count";
    // This byte is 0x80 for a sample without loop and 0 for the looped one above.
    EXPECT_EQ(chunks.at("SMD1")[4], 0x80);
    EXPECT_EQ(chunks.at("SMD1")[7], 8);
    // Unsigned 8-bit data becomes signed by subtracting 128: 128 gives 0, 255 gives 0x7F and 0
    // gives 0x80.
    EXPECT_EQ(Bytes(chunks.at("SMD1").begin() + 12, chunks.at("SMD1").end()), (Bytes{0x00, 0x7F, 0x80}));
    EXPECT_EQ(readId(chunks.at("NAME"), 0, 24), "ABCDEFGHIJKLMNOPQR-072-R");
}

// ---------------------------------------------------------------------------
// microSAMPLER.

TEST(MicroSamplerBankFile, BankOfOneSampleMatchesTheTablesAndWalks)
{
    std::vector<uint8_t> pcm(1000);
    // Neighbouring bytes differ under this pattern, so data written without the byte swap cannot
    // match.
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<uint8_t>(i * 7);
    const KVmicroSample sample{"abc", "Pad - Soft - 048 - c2.wav", false, 3, 1, pcm.data(), 1000};
    char message[KV_MSG_SIZE] = "";
    const Bytes file = writeWith([&](FILE* f) {
        bool ok = KVmicro_writeBankStart(f, "Pad", message) && KVmicro_writeSample(f, sample);
        // Slot 0 is the sample just written, so the empty slots start at 1. The loop ends at the
        // first failed write, and that failure becomes the result.
        for (int k = 1; ok && k < KV_MICRO_SLOTS; ++k)
            ok = KVmicro_writeEmptySlot(f);
        return ok;
    });

    ByteBuilder expected;
    expected.raw(expectedMicroHeader("6150BnkD", 44100, 2, 0)).raw(expectedMicroHeader("6150BnkP", 64, 1, 64));
    expected.str("Pad     ").le16(1200).u8(255).u8(0x80).fill(0xFF, 52);
    expected.raw(expectedMicroHeader("6150SmpS", 44100, 36, 0));
    // The size 1088 is made of 80 bytes of sample fields, 1000 of data and 8 of padding.
    expected.raw(expectedMicroHeader("6150SmpD", 1088, 1, 1088)).str("abc     ").u8(0).fill(0xFF, 3);
    // The end is the index of the last frame, not a count: 1000 bytes of 16-bit mono are 500
    // frames, hence 499.
    expected.le32(0).le32(499).le16(5247).u8(0xFF).u8(101).fill(0x40, 4).fill(0xFF, 4);
    // A file name too long for the 16-byte field keeps 13 characters, followed by two dots and a
    // zero byte.
    expected.str("Pad - Soft - ").str("..").u8(0).fill(0xFF, 16);
    // Format 12 is rate code 3 times 4, plus 0 for mono; stereo adds 1.
    expected.le32(1000).le16(1200).u8(12).u8(0xFF).fill(0xFF, 8);
    for (size_t i = 0; i < pcm.size(); i += 2)
        expected.u8(pcm[i + 1]).u8(pcm[i]);
    expected.fill(0xFF, 8);
    for (int k = 1; k < KV_MICRO_SLOTS; ++k)
        expected.raw(expectedEmptySlot());
    EXPECT_EQ(file, expected.b);

    const std::vector<MicroSlot> bankSlots = walkMicroBank(file);
    ASSERT_EQ(bankSlots.size(), 36u);
    EXPECT_EQ(bankSlots[0].format, 12) << "6000 Hz mono";
    EXPECT_EQ(bankSlots[1].name, "INITSMPL");
}

// Checks single fields at both ends of the name lengths. Both data sizes are multiples of 16, and
// they still get a full 16 bytes of padding, whereas the 1000 bytes of the previous test get 8:
// padding runs up to the next multiple of 16 and is never left out.
TEST(MicroSamplerBankFile, SlotFields)
{
    struct Case {
        const char* keyName;
        std::string wavName;
        int channels;
        int32_t bytes;
        // A std::string because one expected value contains a zero byte, which a comparison of C
        // strings would stop at.
        std::string nameField;
        std::string wavField;
        uint8_t format;
        size_t padding;
    } cases[] = {
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO", 2, 1024, "ABCDEFGH", "ABCDEFGHIJKLMNO ", 1 + 4, 16},
        {"x", std::string(40, 'w'), 1, 16, "x       ", std::string(13, 'w') + std::string("..\0", 3), 0, 16},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> pcm(static_cast<size_t>(c.bytes), 0x11);
        // The expected format yields the rate code by integer division: 5 / 4 is 1, and the
        // remainder 1 is the stereo part.
        const KVmicroSample s{c.keyName, c.wavName, true, c.format / 4, c.channels, pcm.data(), c.bytes};
        const Bytes slot = writeWith([&](FILE* f) { return KVmicro_writeSample(f, s); });
        ASSERT_EQ(slot.size(), 32 + 96 + static_cast<size_t>(c.bytes));
        EXPECT_EQ(readId(slot, 32, 8), c.nameField);
        EXPECT_EQ(slot[40], 0x80) << "cut to its loop";
        // 1024 bytes in stereo are 256 frames, so the last one is 255; 16 bytes in mono give 7.
        EXPECT_EQ(readLe32(slot, 48), static_cast<uint32_t>(c.bytes / 2 / c.channels - 1));
        EXPECT_EQ(readId(slot, 64, 16), c.wavField);
        EXPECT_EQ(slot[32 + 70], c.format);
        EXPECT_EQ(slot.size() - 32 - 80 - static_cast<size_t>(c.bytes), c.padding);
    }
}

// One rate bit selects a code, and the rate is 48000 halved that many times. Two rate bits
// together, as in 0x0A, fall back to code 0, while the high bits in 0x20000402 do not disturb the
// 0x02.
TEST(MicroSamplerBankFile, RatesAndBudget)
{
    const struct {
        uint32_t word;
        int code;
        uint32_t rate;
    } rates[] = {{0x02, 3, 6000}, {0x04, 2, 12000}, {0x08, 1, 24000}, {0x10, 0, 48000},
                 {0x01, 0, 48000}, {0x40, 0, 48000}, {0x0A, 0, 48000}, {0x20000402, 3, 6000}};
    for (const auto& r : rates) {
        EXPECT_EQ(KVmicro_rateCode(r.word), r.code) << std::hex << r.word;
        EXPECT_EQ(KVmicro_rate(r.code), r.rate);
    }
    EXPECT_EQ(KVmicro_blocks(0), 1);
    EXPECT_EQ(KVmicro_blocks(32767), 1);
    // An exact multiple of 32768 already takes another block, and even zero takes one: the result
    // is the quotient plus one.
    EXPECT_EQ(KVmicro_blocks(32768), 2);
}

TEST(MicroSamplerBankFile, HeaderFailuresNameThePiece)
{
    // A stream that takes nothing: every flush fails.
    FILE* readOnly = std::fopen("/dev/null", "r");
    ASSERT_NE(readOnly, nullptr);
    char message[KV_MSG_SIZE] = "";
    EXPECT_FALSE(KVmicro_writeBankStart(readOnly, "Pad", message));
    // The data header is the first piece of the bank, so the message names it together with the
    // bank name.
    EXPECT_STREQ(message, "Could not write Bank Data Header (Pad)");
    std::fclose(readOnly);
}
