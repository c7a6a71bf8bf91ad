/*
 * Builds WAV and AIFF images as byte arrays, from single integers up to whole files. Integer
 * helpers fix the byte order, little-endian for RIFF and big-endian for AIFF; body builders join
 * fields, chunk builders put an id and a size in front, and file builders wrap the joined chunks.
 * The last two functions work the other way: one runs an outside program under time limits, the
 * other parses what sndfile-info prints.
 */
#include "kv_sample_fixtures.h"

#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

QByteArray kvLe16(uint16_t value)
{
    QByteArray b;
    b.append(char(value & 0xFF)).append(char(value >> 8));
    return b;
}

QByteArray kvLe32(uint32_t value)
{
    return kvLe16(uint16_t(value & 0xFFFF)) + kvLe16(uint16_t(value >> 16));
}

QByteArray kvBe16(uint16_t value)
{
    QByteArray b;
    b.append(char(value >> 8)).append(char(value & 0xFF));
    return b;
}

QByteArray kvBe32(uint32_t value)
{
    return kvBe16(uint16_t(value >> 16)) + kvBe16(uint16_t(value & 0xFFFF));
}

// Id, size field, body and the pad byte of an odd body when asked for.
static QByteArray paddedChunk(const char* id, const QByteArray& sizeField, const QByteArray& body, bool padded)
{
    // Exactly four bytes are read from id, so a short one carries its space, as "fmt " does. The
    // size field leaves out the pad: a 3-byte body has size 3 but takes 12 bytes.
    QByteArray chunk = QByteArray(id, 4) + sizeField + body;
    if (padded && body.size() % 2)
        chunk.append('\0');
    return chunk;
}

QByteArray kvRiffChunk(const char* id, const QByteArray& body, bool padded)
{
    return paddedChunk(id, kvLe32(uint32_t(body.size())), body, padded);
}

QByteArray kvRiffChunkSized(const char* id, uint32_t size, const QByteArray& body)
{
    return QByteArray(id, 4) + kvLe32(size) + body;
}

QByteArray kvWavFmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int blockAlign)
{
    // Stereo at 16 bits gives 4, so 44100 Hz yields a byte rate of 176400. A given blockAlign,
    // even 0, goes into the byte rate too.
    const uint16_t align = blockAlign < 0 ? uint16_t(channels * bits / 8) : uint16_t(blockAlign);
    return kvLe16(tag) + kvLe16(channels) + kvLe32(rate) + kvLe32(rate * align) + kvLe16(align) +
           kvLe16(bits);
}

QByteArray kvWavExtensibleFmtBody(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t subFormat)
{
    static const char guidTail[] = "\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";
    // The 22 counts the bytes after it: 2 + 4 + 4 + 12. The tail holds zero bytes, so its length
    // must be passed or the copy would end at the first.
    return kvWavFmtBody(0xFFFE, channels, rate, bits) + kvLe16(22) + kvLe16(bits) +
           kvLe32(channels == 2 ? 3 : 4) + kvLe32(subFormat) + QByteArray(guidTail, 12);
}

QByteArray kvWavSmplBody(uint32_t unityNote, uint32_t loops, uint32_t loopStart, uint32_t loopEnd)
{
    QByteArray b = kvLe32(0) + kvLe32(0) + kvLe32(22675) + kvLe32(unityNote) + kvLe32(0) +
                   kvLe32(0) + kvLe32(0) + kvLe32(loops) + kvLe32(0);
    // One loop record follows whatever loops says, so the body stays 36 + 24 bytes even for a
    // count of 0 or 2.
    return b + kvLe32(1) + kvLe32(0) + kvLe32(loopStart) + kvLe32(loopEnd) + kvLe32(0) + kvLe32(0);
}

QByteArray kvWavFile(const QByteArray& chunks)
{
    return "RIFF" + kvLe32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks;
}

QByteArray kvWavPcm(uint16_t channels, uint32_t rate, uint16_t bits, const QByteArray& data)
{
    return kvWavFile(kvRiffChunk("fmt ", kvWavFmtBody(1, channels, rate, bits)) +
                     kvRiffChunk("data", data));
}

QByteArray kvAiffChunk(const char* id, const QByteArray& body, bool padded)
{
    return paddedChunk(id, kvBe32(uint32_t(body.size())), body, padded);
}

QByteArray kvAiffChunkSized(const char* id, uint32_t size, const QByteArray& body)
{
    return QByteArray(id, 4) + kvBe32(size) + body;
}

QByteArray kvAiffExtended(uint32_t rate)
{
    // Zero has no set bit for the search below to stop at.
    if (rate == 0)
        return QByteArray(10, '\0');
    int top = 31;
    while (!(rate & (1u << top)))
        --top;
    // Moves the highest set bit to bit 63, because the format stores its leading 1. For 44100, top
    // is 15, the exponent field 16398 and the mantissa 44100 shifted left by 48.
    const uint64_t mantissa = uint64_t(rate) << (63 - top);
    QByteArray b = kvBe16(uint16_t(16383 + top));
    return b + kvBe32(uint32_t(mantissa >> 32)) + kvBe32(uint32_t(mantissa));
}

QByteArray kvAiffCountedText(const QByteArray& text)
{
    QByteArray b;
    // The count is one byte, so text may have at most 255, and it leaves out the pad. Count and
    // text together come out even: 4 characters take 6 bytes, 3 take 4.
    b.append(char(text.size())).append(text);
    if (text.size() % 2 == 0)
        b.append('\0');
    return b;
}

QByteArray kvAiffCommBody(int16_t channels, uint32_t frames, int16_t bits, uint32_t rate,
                          const char* compressionType, const QByteArray& compressionName)
{
    QByteArray b = kvBe16(uint16_t(channels)) + kvBe32(frames) + kvBe16(uint16_t(bits)) +
                   kvAiffExtended(rate);
    if (compressionType)
        b += QByteArray(compressionType, 4) + kvAiffCountedText(compressionName);
    return b;
}

QByteArray kvAiffSsndBody(const QByteArray& samples, uint32_t offset)
{
    return kvBe32(offset) + kvBe32(0) + QByteArray(int(offset), '\0') + samples;
}

QByteArray kvAiffMarkBody(const std::vector<KVfixtureMarker>& markers)
{
    QByteArray b = kvBe16(uint16_t(markers.size()));
    for (const KVfixtureMarker& m : markers)
        b += kvBe16(uint16_t(m.id)) + kvBe32(m.position) + kvAiffCountedText(m.name);
    return b;
}

QByteArray kvAiffInstBody(uint8_t baseNote, int16_t sustainMode, int16_t sustainBegin,
                          int16_t sustainEnd, int16_t releaseMode, int16_t releaseBegin,
                          int16_t releaseEnd)
{
    QByteArray b;
    b.append(char(baseNote)).append(char(0)).append(char(0)).append(char(127));
    b.append(char(1)).append(char(127));
    b += kvBe16(0);
    // The begin and end values are marker ids, to be matched by those in the MARK body, not frame
    // positions.
    for (int16_t v : {sustainMode, sustainBegin, sustainEnd, releaseMode, releaseBegin, releaseEnd})
        b += kvBe16(uint16_t(v));
    return b;
}

QByteArray kvAiffFile(const char* formType, const QByteArray& chunks)
{
    return "FORM" + kvBe32(uint32_t(chunks.size() + 4)) + QByteArray(formType, 4) + chunks;
}

bool kvRunTool(const QString& program, const QStringList& arguments, QByteArray* output,
               bool withErrors)
{
    QProcess process;
    if (withErrors)
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return false;
    // A tool that reads its standard input meets the end at once instead of waiting out the time
    // limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000))
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

KVsndfileInstrument kvSndfileInstrument(const std::string& path)
{
    KVsndfileInstrument instrument;
    QByteArray out;
    if (!kvRunTool("sndfile-info", {"--instrument", QString::fromStdString(path)}, &out))
        return instrument;
    const QString text = QString::fromUtf8(out);
    // Gives the number of the first match, or -1 without one, so with several loops the first
    // one's start and end are taken.
    auto number = [&text](const QString& pattern) {
        const QRegularExpressionMatch m = QRegularExpression(pattern).match(text);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    instrument.baseNote = number("Base note\\s*:\\s*(-?\\d+)");
    instrument.present = instrument.baseNote >= 0;
    instrument.loops = std::max(0, number("Loop points\\s*:\\s*(\\d+)"));
    instrument.loopStart = number("Start\\s*:\\s*(-?\\d+)");
    instrument.loopEnd = number("End\\s*:\\s*(-?\\d+)");
    return instrument;
}
