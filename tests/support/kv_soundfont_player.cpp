/*
 * Checks a bank by ear, so to speak, without a sound device: the notes become a MIDI file,
 * fluidsynth renders it through the bank to a WAV file, and sox measures stretches of that.
 * Failures of the tools are reported as non-fatal test failures, so the functions still return a
 * value.
 */
#include "kv_soundfont_player.h"

#include "kv_sample_fixtures.h"
#include "kv_test_support.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <map>

namespace {

void vlq(QByteArray* out, uint32_t value)
{
    QByteArray bytes(1, static_cast<char>(value & 0x7F));
    // Seven bits a byte, highest group first, with the top bit set on all but the last: 200
    // becomes 81 48, and 0 is a single zero byte.
    while (value >>= 7)
        bytes.prepend(static_cast<char>(0x80 | (value & 0x7F)));
    *out += bytes;
}

} // namespace

QByteArray kvMidiFile(const std::vector<KVnote>& notes)
{
    // Sorted by tick, with events of the same tick kept in the order of insertion. The volume
    // therefore precedes a note at 0, and when notes are listed in time order, a key's release
    // comes before its next strike at that tick.
    std::multimap<int, QByteArray> events;
    events.insert({0, QByteArray("\xB0\x07\x7F", 3)});
    int end = 0;
    for (const KVnote& n : notes) {
        const int on = static_cast<int>(n.on * 960);
        const int off = static_cast<int>(n.off * 960);
        events.insert({on, QByteArray("\x90") + char(n.key) + char(n.velocity)});
        events.insert({off, QByteArray("\x80") + char(n.key) + char(0)});
        end = std::max(end, off + 480);
    }
    QByteArray track;
    int now = 0;
    for (const auto& e : events) {
        // Times are stored as distances: a note from 0.5 s to 1 s gives 0 for the volume, then 480
        // and 480, and 480 more to the track's end.
        vlq(&track, e.first - now);
        track += e.second;
        now = e.first;
    }
    vlq(&track, end - now);
    track += QByteArray("\xFF\x2F\x00", 3);
    return QByteArray("MThd") + kvBe32(6) + kvBe16(0) + kvBe16(1) + kvBe16(480) + "MTrk" + kvBe32(track.size()) +
           track;
}

std::string kvPlaySoundFont(const std::string& bank, const std::vector<KVnote>& notes, const std::string& out)
{
    const std::string midi = out + ".mid";
    EXPECT_TRUE(kvWriteFile(midi, kvMidiFile(notes)));
    QProcess fluid;
    fluid.start("fluidsynth", {"-n", "-i", "-R", "0", "-C", "0", "-g", "1", "-r", "44100", "-F",
                               QString::fromStdString(out), QString::fromStdString(bank),
                               QString::fromStdString(midi)});
    EXPECT_TRUE(fluid.waitForFinished(60000));
    EXPECT_EQ(fluid.exitCode(), 0);
    // Channel 10 asks for a drum preset (bank 128) that a bank of one preset
    // lacks: fluidsynth's complaint about that is no fault of the bank.
    QStringList warnings;
    // fluidsynth counts channels from 0, so its channel 9 is the channel 10 named above.
    for (const QString& line :
         QString::fromLocal8Bit(fluid.readAllStandardError() + fluid.readAllStandardOutput()).split('\n'))
        if ((line.contains("warning", Qt::CaseInsensitive) || line.contains("error", Qt::CaseInsensitive)) &&
            !line.contains("No preset found on channel 9 [bank=128 prog=0]"))
            warnings << line;
    return warnings.join('\n').toStdString();
}

double kvRms(const std::string& file, double from, double length)
{
    QByteArray out;
    EXPECT_TRUE(kvRunTool("sox", {QString::fromStdString(file), "-n", "trim", QString::number(from),
                                  QString::number(length), "stat"},
                          &out, true));
    const QRegularExpressionMatch m = QRegularExpression("RMS\\s+amplitude:\\s+([0-9.]+)").match(out);
    EXPECT_TRUE(m.hasMatch()) << out.constData();
    // Without a match the capture is empty and the result is 0, after the failure reported above.
    return m.captured(1).toDouble();
}
