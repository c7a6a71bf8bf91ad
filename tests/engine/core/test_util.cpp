/*
 * Checks the helpers for levels, text, file names, big-endian numbers and progress reports against
 * fixed expected values. The conversion and text tests run tables or single calls on buffers owned
 * by the test, so truncation and untouched memory can be seen. The file tests write and read
 * through temporary files, where each call moves the shared position and the order of the checks
 * matters. The progress test depends on scope: a job object receives reports only while it lives.
 */
#include "kv_test_support.h"
#include "kv_util.h"

#include <gtest/gtest.h>

#include <QTemporaryFile>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

TEST(Util, LevelConversions)
{
    struct Case {
        double linear;
        double dB;
    };
    // Levels stop at a floor of -72 dB: 0.0001 would be -80 by 20 * log10, while 0.001 gives -60
    // and passes unclamped. Zero and negative input, which have no logarithm, land on the floor
    // too.
    const Case toDb[] = {{0.0, -72.0}, {0.0001, -72.0}, {1e-6, -72.0}, {-1.0, -72.0},
                         {1.0, 0.0}, {0.5, -6.0206}, {0.001, -60.0}};
    for (const Case& c : toDb)
        EXPECT_NEAR(KVutil_linearToDb(c.linear), c.dB, 1e-4) << c.linear;
    EXPECT_NEAR(KVutil_dbToLinear(-6.0206), 0.5, 1e-4);
    EXPECT_DOUBLE_EQ(KVutil_dbToLinear(0.0), 1.0);
    // The floor converts back to a small gain, 10^(-72/20), not to zero, so silence does not
    // survive a round trip.
    EXPECT_NEAR(KVutil_dbToLinear(-72.0), 0.000251, 1e-6);
}

TEST(Util, IsInteger)
{
    struct Case {
        const char* text;
        bool expected;
    };
    // Only the start decides: blanks, an optional sign, then one digit. What follows is ignored,
    // and twenty nines pass although they exceed 64 bits, so true does not promise that the number
    // fits a type.
    const Case cases[] = {{"12", true}, {"  0", true}, {"-0x", true}, {"+0abc", true},
                          {"99999999999999999999", true}, {"-7", true},
                          {"abc", false}, {"", false}, {"   ", false}, {"-a", false}, {nullptr, false}};
    for (const Case& c : cases)
        EXPECT_EQ(KVutil_isInteger(c.text), c.expected) << (c.text ? c.text : "(null)");
}

TEST(Util, SkipBlanksAndStrchr)
{
    const char* text = " \t\r\nx";
    EXPECT_EQ(KVutil_skipBlanks(text), text + 4);
    // Text of nothing but blanks gives null, not a pointer to the terminator.
    EXPECT_EQ(KVutil_skipBlanks(" \t"), nullptr);
    EXPECT_EQ(KVutil_skipBlanks(nullptr), nullptr);
    EXPECT_EQ(KVutil_strchr(nullptr, 'a'), nullptr);
    EXPECT_EQ(KVutil_strchr("abc", 'z'), nullptr);
    const char* abc = "abc";
    EXPECT_EQ(KVutil_strchr(abc, 'b'), abc + 1);
    char lower[] = "AbC";
    EXPECT_TRUE(KVutil_toLower(lower));
    EXPECT_STREQ(lower, "abc");
    EXPECT_FALSE(KVutil_toLower(nullptr));
}

TEST(Util, BaseName)
{
    struct Case {
        const char* path;
        int size;
        const char* expected;
    };
    // Only the last dot starts the extension, and a forward slash does not separate folders. Size
    // counts the terminator, so 4 leaves "abc" of "abcdef".
    const Case cases[] = {{"D:\\Samples\\Piano C3.wav", 64, "Piano C3"},
                          {"take.1.wav", 64, "take.1"},
                          {"noext", 64, "noext"},
                          {".wav", 64, ""},
                          {"D:\\abcdef.wav", 4, "abc"},
                          {"a/b.wav", 64, "a/b"},
                          {"", 64, ""},
                          {nullptr, 64, ""}};
    for (const Case& c : cases) {
        char out[64];
        // With no zero bytes beforehand, the empty results pass only if the call writes the
        // terminator itself.
        std::memset(out, 'z', sizeof out);
        KVutil_baseName(c.path, out, c.size);
        EXPECT_STREQ(out, c.expected) << (c.path ? c.path : "(null)");
    }
    // Size 0 leaves no room even for a terminator, so nothing may be written.
    char untouched[4] = "abc";
    KVutil_baseName("x.wav", untouched, 0);
    EXPECT_STREQ(untouched, "abc");
}

TEST(Util, CopyTextCutsAtCharacterBoundary)
{
    char field[8];
    EXPECT_EQ(KVutil_copyText(field, sizeof field, "abcdefg"), 1); // 7 characters fit
    EXPECT_STREQ(field, "abcdefg");
    EXPECT_EQ(KVutil_copyText(field, sizeof field, "abcdefgh"), 0);
    EXPECT_STREQ(field, "abcdefg");
    // "abcdeä" is 7 bytes; "abcdefä" is 8 and the two-byte ä must not be split.
    EXPECT_EQ(KVutil_copyText(field, sizeof field, "abcdef\xc3\xa4"), 0);
    EXPECT_STREQ(field, "abcdef");
    char name[48];
    const std::string s47(47, 'n');
    // No size is passed here; 47 characters and the terminator fill the 48 bytes exactly.
    EXPECT_EQ(KVutil_copyText(name, s47.c_str()), 1);
    EXPECT_EQ(KVutil_copyText(name, (s47 + "x").c_str()), 0);
    EXPECT_EQ(std::strlen(name), 47u);

    char buffer[12] = "abc";
    // The size is that of the whole buffer, not the room left: 3 characters are present, 8 more
    // fit, and the terminator takes the twelfth byte.
    KVutil_appendText(buffer, sizeof buffer, "defghijklmn");
    EXPECT_STREQ(buffer, "abcdefghijk");
    KVutil_formatText(buffer, sizeof buffer, "%s-%03d", "ab", 7);
    EXPECT_STREQ(buffer, "ab-007");
}

namespace {

// Returns a stream positioned at its first byte; the caller must close it.
FILE* fileWith(const std::vector<unsigned char>& bytes)
{
    FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

} // namespace

TEST(Util, BigEndianReaders)
{
    // Consumed in order as 2, 4, 4 and 2 bytes, which leaves the last read at the end of the file.
    FILE* f = fileWith({0x12, 0x34, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFE, 0x80, 0x01});
    EXPECT_EQ(KVutil_readBigEndian16(f), 0x1234);
    EXPECT_EQ(KVutil_readBigEndian32(f), 256);
    EXPECT_EQ(KVutil_readBigEndian32(f), -2); // top bit set, no overflow
    uint16_t v16 = 0;
    EXPECT_TRUE(KVutil_readBigEndian16Checked(f, &v16));
    EXPECT_EQ(v16, 0x8001);
    EXPECT_LT(KVutil_readBigEndian16(f), 0); // end of file
    std::fclose(f);

    f = fileWith({0xAB, 0xCD});
    // The 7 is a marker: a failed read must leave the output as it was.
    uint32_t v32 = 7;
    EXPECT_FALSE(KVutil_readBigEndian32Checked(f, &v32)); // ends inside the value
    EXPECT_EQ(v32, 7u);
    std::fclose(f);

    f = fileWith({0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_TRUE(KVutil_readBigEndian32Checked(f, &v32));
    EXPECT_EQ(v32, 0xFFFFFFFFu);
    std::fclose(f);
}

TEST(Util, BigEndianWriters)
{
    FILE* f = std::tmpfile();
    const uint32_t v = 258;
    const uint16_t w = 0xBEEF;
    EXPECT_EQ(KVutil_writeBigEndian32(&v, 4, 1, f), 1u);
    EXPECT_EQ(KVutil_writeBigEndian32(&v, 8, 1, f), 0u);
    EXPECT_EQ(KVutil_writeBigEndian32(nullptr, 4, 1, f), 0u);
    EXPECT_EQ(KVutil_writeBigEndian16(&w, 2, 1, f), 1u);
    EXPECT_EQ(KVutil_writeBigEndian16(&w, 2, 0, f), 0u);
    std::rewind(f);
    unsigned char bytes[8] = {};
    // Six bytes are the 4 and 2 of the two accepted writes, so the refused calls left nothing in
    // the file.
    EXPECT_EQ(std::fread(bytes, 1, 8, f), 6u);
    const unsigned char expected[6] = {0x00, 0x00, 0x01, 0x02, 0xBE, 0xEF};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 6));
    std::fclose(f);
}

TEST(Util, ProgressHooks)
{
    // On a thread without a job nothing listens and nothing is cancelled.
    KVprogress_report(0.5f, 3, "nobody listens"); // must not crash
    EXPECT_FALSE(KVprogress_isCancelled());

    struct Report {
        float fraction;
        unsigned seconds;
        std::string text;
    };
    std::vector<Report> reports;
    {
        // The callback holds a reference to reports, which is therefore declared outside the job's
        // scope.
        KVthreadJob job([&](float f, unsigned s, const std::string& m) { reports.push_back({f, s, m}); });
        KVprogress_report(0.25f, 7, "x");
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_FLOAT_EQ(reports[0].fraction, 0.25f);
        EXPECT_EQ(reports[0].seconds, 7u);
        EXPECT_EQ(reports[0].text, "x");
        EXPECT_FALSE(KVprogress_isCancelled());
        job.cancel();
        EXPECT_TRUE(KVprogress_isCancelled());
    }
    KVprogress_report(1.0f, 0, "after");
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_FALSE(KVprogress_isCancelled()); // the token was that job's alone
}
