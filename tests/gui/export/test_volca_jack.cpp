// The volca sample transfer dialog playing through the program's audio output
// on the JACK test server. A capture client of the test listens to the
// output's two ports: every stream arrives frame for frame as the encoder
// makes it (from the first frame of sound, after the output's latency), a
// second of silence lies between two streams, a cancel in a stream or in the
// pause stops the run there and Start resumes at the first entry not sent.
// Erase, Clear All and Restore Default play theirs the same way.
#include "jack_bridge_fixture.h"
#include "kv_jack_rig.h"
#include "kv_screenshot.h"
#include "volca_fixture.h"

#include "audio_test_support.h"

#include <string>

namespace {

class VolcaJack : public VolcaTestOn<JackBridgeTest> {
public:
    // An output on the JACK server with `channels` channels at its rate; a
    // stereo one is listened to by the tap.
    void openOutput(int channels = 2)
    {
        ASSERT_TRUE(tap.ok());
        const KVaudioparams in = kvTestParams(0, 0, 0, -1);
        const KVaudioparams out = kvTestParams(static_cast<int32_t>(tap.rate()), 16, channels, kvJackDevice());
        ASSERT_GE(out.deviceIndex, 0) << "no JACK device";
        char error[KV_MSG_SIZE] = "";
        ASSERT_EQ(KVaudio_openStreams(in, out, error), 1) << error;
        ASSERT_EQ(KVaudio_startStreams(), 1);
        if (channels == 2) {
            ASSERT_TRUE(tap.listenTo(audioClient())) << audioClient();
        }
    }

    // The first frame from `from` on that is not silent; -1 when none.
    long nextSound(long from) const
    {
        for (size_t i = static_cast<size_t>(from); i < tap.count(); ++i) {
            if (tap.value(0, i) != 0 || tap.value(1, i) != 0)
                return static_cast<long>(i);
        }
        return -1;
    }
    // Empty when the recording from `at` on holds the stream frame for frame.
    std::string differs(long at, const std::vector<int16_t>& stream) const
    {
        const size_t frames = stream.size() / 2;
        if (at < 0 || static_cast<size_t>(at) + frames > tap.count())
            return "the stream at " + std::to_string(at) + " was not recorded whole";
        for (size_t i = 0; i < frames; ++i) {
            if (tap.value(0, at + i) != stream[2 * i] || tap.value(1, at + i) != stream[2 * i + 1])
                return "frame " + std::to_string(i) + " of " + std::to_string(frames) + " differs";
        }
        return std::string();
    }
    // Checks that the streams arrived in order, a second apart, and nothing
    // after them; the frame after the last one.
    void expectStreams(const std::vector<std::vector<int16_t>>& streams, long at = 0)
    {
        ASSERT_TRUE(watch.waitCycles(4)); // the last buffers reach the tap
        for (size_t n = 0; n < streams.size(); ++n) {
            SCOPED_TRACE("stream " + std::to_string(n + 1));
            const long start = nextSound(at);
            ASSERT_GE(start, 0) << "nothing arrived";
            if (n == 0)
                RecordProperty("first_sound_at_frame", static_cast<int>(start));
            else // one second between two streams, less a period at each end:
                 // the pause is timed by the window's clock, and the stream
                 // before it ends and the next starts on the server's steps
                EXPECT_GE(start - at, 44100 - 2 * static_cast<long>(tap.period()));
            EXPECT_EQ(differs(start, streams[n]), "");
            at = start + static_cast<long>(streams[n].size() / 2);
        }
        EXPECT_EQ(nextSound(at), -1) << "something after the last stream";
    }

    // Lets the dialog run until done(), noting every new title of its
    // progress dialog and every time-left text.
    bool runUntil(VolcaExportDialog& d, const std::function<bool()>& done)
    {
        QProgressDialog* progress = progressOf(d);
        return processEventsUntil(
            [&] {
                if (progress->isVisible() && (titles.isEmpty() || titles.back() != progress->windowTitle()))
                    titles << progress->windowTitle();
                if (progress->isVisible() && progress->labelText().startsWith("Time left") &&
                    (timesLeft.isEmpty() || timesLeft.back() != progress->labelText()))
                    timesLeft << progress->labelText();
                return done();
            },
            180000);
    }
    static bool idle(VolcaExportDialog& d) { return !KVaudio_isPlaying() && !progressOf(d)->isVisible(); }
    static void cancel(VolcaExportDialog& d) { progressOf(d)->findChild<QPushButton*>()->click(); }

    KVjackWatch watch;
    KVjackTap tap{40, "kvvolca tap"};
    QStringList titles;
    QStringList timesLeft;
};

// Seconds of a "Time left: m:ss" text.
int secondsOf(const QString& text)
{
    const QStringList parts = text.mid(QString("Time left: ").size()).split(':');
    return parts.size() == 2 ? parts[0].toInt() * 60 + parts[1].toInt() : -1;
}

} // namespace

TEST_F(VolcaJack, TransferSendsEachEntryToItsSlotASecondApartAndCloses)
{
    openOutput();
    addKeys({48, 50, 53});
    kvRepeatOnXrun(watch, "transfer", [&] {
        VolcaExportDialog d(kVolcaWord, &model_);
        ASSERT_TRUE(prepared(d));
        ASSERT_EQ(d.lastPrepared(), 2);
        std::vector<std::vector<int16_t>> streams;
        for (int i = 0; i < 3; ++i)
            streams.push_back(streamOf(&d.entries()[i], i));
        d.show();
        titles.clear();
        timesLeft.clear();
        tap.arm();
        click(d, "pushButton_start");
        EXPECT_EQ(d.currentRunFrames(), d.estimatedTransferFrames());
        bool shot = false;
        ASSERT_TRUE(runUntil(d, [&] {
            QProgressDialog* progress = progressOf(d);
            if (!shot && progress->isVisible() && progress->windowTitle() == "Transferring 2/3" &&
                progress->labelText().startsWith("Time left")) {
                kvSaveScreenshot(progress, "volca_transfer_progress");
                shot = true;
            }
            return !d.isVisible();
        }));
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(titles, QStringList({"Transferring 1/3", "Transferring 2/3", "Transferring 3/3"}));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(d.entries()[i].status, 1);
            EXPECT_EQ(d.entries()[i].streamFrames, static_cast<int64_t>(streams[i].size() / 2));
        }
        // The time left counts down from the estimate (9.3 s) to nothing.
        ASSERT_FALSE(timesLeft.isEmpty());
        EXPECT_LE(secondsOf(timesLeft.front()), 9);
        EXPECT_LE(secondsOf(timesLeft.back()), 1);
        for (int i = 1; i < timesLeft.size(); ++i)
            EXPECT_LE(secondsOf(timesLeft[i]), secondsOf(timesLeft[i - 1])) << timesLeft.join(", ").toStdString();
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();
        expectStreams(streams);
    });
}

TEST_F(VolcaJack, CancelStopsTheRunAndStartResumesAtTheFirstEntryNotSent)
{
    openOutput();
    addKeys({48, 50, 53});
    kvRepeatOnXrun(watch, "cancel and resume", [&] {
        VolcaExportDialog d(kVolcaWord, &model_);
        ASSERT_TRUE(prepared(d));
        std::vector<std::vector<int16_t>> streams;
        for (int i = 0; i < 3; ++i)
            streams.push_back(streamOf(&d.entries()[i], i));
        const int64_t first = static_cast<int64_t>(streams[0].size() / 2);
        d.show();

        // A cancel in the pause after the first stream: the second never starts.
        tap.arm();
        click(d, "pushButton_start");
        ASSERT_TRUE(runUntil(d, [&] { return d.currentStep() == 1 && !KVaudio_isPlaying(); }));
        cancel(d);
        processEventsPast(1500);
        EXPECT_FALSE(KVaudio_isPlaying());
        EXPECT_TRUE(idle(d));
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.entries()[0].status, 1);
        EXPECT_EQ(d.entries()[1].status, 0);
        expectStreams({streams[0]});

        // Start resumes at the second entry, without the first's stream and
        // pause in the time; a cancel in the middle of it stops the sound.
        titles.clear();
        tap.arm();
        click(d, "pushButton_start");
        EXPECT_EQ(d.currentStep(), 1);
        EXPECT_EQ(d.currentRunFrames(), d.estimatedTransferFrames() - first - 44100);
        // Cancelled in its lead-in, before the record's block and data.
        ASSERT_TRUE(runUntil(d, [&] {
            const long start = nextSound(0);
            return start >= 0 && tap.count() > static_cast<size_t>(start) + 20000;
        }));
        cancel(d);
        ASSERT_TRUE(runUntil(d, [&] { return idle(d); }));
        EXPECT_EQ(titles, QStringList({"Transferring 2/3"}));
        EXPECT_EQ(d.entries()[1].status, 0) << "a stream cut short is sent again";
        ASSERT_TRUE(watch.waitCycles(4));
        const long start = nextSound(0);
        ASSERT_GE(start, 0);
        long end = start;
        while (end < static_cast<long>(tap.count()) && nextSound(end) == end)
            ++end;
        EXPECT_LT(end - start, KV_VOLCA_LEAD_IN_FRAMES + KV_VOLCA_BLOCK_FRAMES + 2205) << "the stream was cut short";

        // Start again: the second entry from its beginning, then the third.
        titles.clear();
        tap.arm();
        click(d, "pushButton_start");
        EXPECT_EQ(d.currentStep(), 1);
        ASSERT_TRUE(runUntil(d, [&] { return !d.isVisible(); }));
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(titles, QStringList({"Transferring 2/3", "Transferring 3/3"}));
        expectStreams({streams[1], streams[2]});
    });
}

TEST_F(VolcaJack, EraseSelectedPlaysAnEraseRequestPerSlotOfASelectedKey)
{
    openOutput();
    addKeys({50, 54, 60}, 2205, 48, 96);
    model_.currentMultisampleForEdit()->keys[54].selected = 1;
    kvRepeatOnXrun(watch, "erase", [&] {
        VolcaExportDialog d(kVolcaWord, &model_);
        ASSERT_TRUE(prepared(d));
        model_.currentMultisampleForEdit()->keys[54].selected = 0;
        d.show();
        titles.clear();
        tap.arm();
        click(d, "pushButton_eraseSelected");
        EXPECT_EQ(d.slotsToErase(), QList<int>({0, 2}));
        ASSERT_TRUE(runUntil(d, [&] { return d.currentStep() == 2 && idle(d); }));
        EXPECT_TRUE(d.isVisible()) << "erasing leaves the dialog open";
        EXPECT_EQ(titles, QStringList({"Erasing 1/2", "Erasing 2/2"}));
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();
        expectStreams({streamOf(nullptr, 0), streamOf(nullptr, 2)});
        model_.currentMultisampleForEdit()->keys[54].selected = 1;
    });
}

TEST_F(VolcaJack, ClearAllAndRestoreDefaultPlayTheStreamsBesideTheProgram)
{
    openOutput();
    addKeys({60});
    auto fileStream = [](const QString& path) {
        KVwaveformat format{};
        uint8_t* data = nullptr;
        int32_t bytes = 0;
        char error[KV_MSG_SIZE];
        EXPECT_TRUE(KVwav_readData(path.toUtf8().constData(), &format, &data, &bytes, error)) << error;
        std::vector<int16_t> samples(static_cast<size_t>(bytes / 2));
        std::memcpy(samples.data(), data, samples.size() * 2);
        std::free(data);
        return samples;
    };
    const std::vector<int16_t> clear = fileStream(VolcaExportDialog::clearAllFile());
    const std::vector<int16_t> restore = fileStream(VolcaExportDialog::restoreDefaultFile());
    kvRepeatOnXrun(watch, "clear and restore", [&] {
        VolcaExportDialog d(kVolcaWord, &model_);
        ASSERT_TRUE(prepared(d));
        d.show();
        titles.clear();
        tap.arm();
        click(d, "pushButton_clearAll");
        EXPECT_EQ(d.currentRunFrames(), static_cast<int64_t>(clear.size() / 2));
        ASSERT_TRUE(runUntil(d, [&] { return idle(d); }));
        EXPECT_TRUE(d.isVisible()) << "clearing leaves the dialog open";
        EXPECT_EQ(titles, QStringList({"Clearing..."}));
        expectStreams({clear});

        titles.clear();
        tap.arm();
        click(d, "pushButton_restoreDefault");
        ASSERT_TRUE(runUntil(d, [&] { return !d.isVisible(); }));
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(titles, QStringList({"Resetting..."}));
        EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.texts().join("\n").toStdString();
        expectStreams({restore});
    });
}

TEST_F(VolcaJack, AnOutputThatWouldChangeTheStreamIsRefused)
{
    // One channel would mix the two halves of every frame into one.
    openOutput(1);
    addKeys({60});
    VolcaExportDialog d(kVolcaWord, &model_);
    ASSERT_TRUE(prepared(d));
    d.show();
    click(d, "pushButton_start");
    EXPECT_FALSE(KVaudio_isPlaying());
    ASSERT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(prompts.messages[0].title, "Playback Error");
    EXPECT_EQ(prompts.messages[0].text,
              QString("Sample could not be played.\n\nThe transfer needs an audio output at 44100 Hz in stereo with 16 "
                      "bits or more; the output runs at %1 Hz with 1 channel(s) and 16 bits.")
                  .arg(tap.rate()));
    EXPECT_EQ(d.entries()[0].status, 0);
    EXPECT_TRUE(idle(d));
}
