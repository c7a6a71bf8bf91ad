// Every take is read by a job, whatever its length: choosing its key returns
// at once, the views hear that it is loading and, once, that it is there;
// another key chosen meanwhile stops the read and only the last choice is
// shown. The window's thread never opens a take, so one that another program
// holds keeps only the job waiting.
#include "facade_fixture.h"

#include "kv_job.h"

#include <QPointer>
#include <QTest>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace {

// About 25 MB of stereo 16-bit audio: several pieces of the reader.
constexpr int kLongFrames = 150 * 44100;

// The keys told unreadable, in order.
class UnreadableKeys : public KestrelvaneModelListener {
public:
    std::vector<int> keys;
    void onKeySampleUnreadable(int key, const std::string&) override { keys.push_back(key); }
};

class FacadeTakes : public FacadeTest {
public:
    void writeTake(int key, int frames, uint16_t bits = 16)
    {
        const std::string path = KVkey_samplePath(key, model_.currentProject(), model_.currentMultisample()->name);
        const QByteArray data(frames * 2 * (bits / 8), '\x21');
        ASSERT_TRUE(kvWriteFile(path, kvWavPcm(2, 44100, bits, data)));
        KVkey_refreshSampleFlags(false);
    }
    // Log entries that start with prefix.
    int count(const std::string& prefix) const
    {
        return static_cast<int>(std::count_if(listener_.log.begin(), listener_.log.end(),
                                              [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
    }
    bool shown(int key) const
    {
        return model_.currentSample()->data && model_.currentSample()->key == static_cast<uint32_t>(key);
    }
    void TearDown() override
    {
        KVjob::setReportObserver(nullptr);
        KVjob::setPointHook(nullptr);
        FacadeTest::TearDown();
    }
};

// Holds the first read's worker once its work returned (its take read, its
// end not yet told) until released; released when it goes, so a failed check
// never leaves a worker waiting.
class HeldRead {
public:
    void hold(KVjob* job)
    {
        if (job != first || job == nullptr)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        reached = true;
        resume.wait(lock, [this] { return released; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        resume.notify_all();
    }
    bool isHeld()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reached;
    }
    ~HeldRead() { release(); }
    // Set on the window's thread before the worker's thread is made.
    KVjob* first = nullptr;

private:
    std::mutex mutex;
    std::condition_variable resume;
    bool reached = false;
    bool released = false;
};

} // namespace

TEST_F(FacadeTakes, EveryTakeIsReadByAJobAndAnnouncedOnceItIsThere)
{
    addProject("Takes", {"Layer"});
    // A take of 2000 frames, one of 24-bit stereo at a megabyte, one of 25 MB.
    const struct {
        int key;
        int frames;
        uint16_t bits;
    } takes[] = {{58, 2000, 16}, {59, (1 << 20) / 6, 24}, {60, kLongFrames, 16}};
    for (const auto& t : takes) {
        SCOPED_TRACE(t.frames);
        writeTake(t.key, t.frames, t.bits);
        model_.setSelectionLevel(1);
        listener_.clear();

        ASSERT_TRUE(model_.selectKey(t.key, true));
        // Nothing of it yet: the key's commands find no loaded key meanwhile.
        EXPECT_TRUE(model_.isTakeLoading());
        EXPECT_EQ(model_.currentSample()->data, nullptr);
        EXPECT_EQ(model_.loadedKeyRecord(), nullptr);
        EXPECT_EQ(model_.selectionLevel(), 2) << "the editor comes at once and shows the loading";
        EXPECT_EQ(count("onKeySampleLoaded("), 0);
        EXPECT_GE(count("onKeySampleLoading(" + std::to_string(t.key) + ")"), 1);

        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(t.key); }, 60000));
        EXPECT_FALSE(model_.isTakeLoading());
        EXPECT_EQ(model_.currentSample()->frames, t.frames);
        EXPECT_EQ(model_.loadedKeyRecord(), &model_.currentMultisample()->keys[t.key]);
        EXPECT_EQ(model_.currentProject()->currentKey, t.key);
        EXPECT_EQ(count("onKeySampleLoaded("), 1);
    }

    // Unchanged and chosen again: nothing is read.
    const uint64_t reads = model_.takeReads();
    ASSERT_TRUE(model_.selectKey(60, true));
    EXPECT_EQ(model_.takeReads(), reads);
    EXPECT_FALSE(model_.isTakeLoading());

    // A long file the reader refuses is told as unreadable when its job ends.
    writeTake(62, kLongFrames / 4, 32);
    listener_.clear();
    UnreadableKeys unreadable;
    model_.addListener(&unreadable);
    ASSERT_TRUE(model_.selectKey(62, true));
    EXPECT_TRUE(unreadable.keys.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model_.isTakeLoading(); }, 60000));
    model_.removeListener(&unreadable);
    EXPECT_EQ(count("onKeySampleLoaded("), 0);
    EXPECT_EQ(unreadable.keys, std::vector<int>{62});
    EXPECT_EQ(model_.currentSample()->data, nullptr);
}

TEST_F(FacadeTakes, AKeyChosenWhileALongTakeIsReadStopsThatReadUnlessItIsTheSameKey)
{
    addProject("Takes", {"Layer"});
    writeTake(60, kLongFrames);
    writeTake(62, 2000);
    writeTake(64, kLongFrames);
    model_.setSelectionLevel(1);

    const struct {
        const char* what;
        int next;
        bool firstReadEnds;
    } cases[] = {
        {"a short take", 62, false},
        {"another long take, read when the first read has stopped", 64, false},
        {"the same key again: its read goes on", 60, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model_.selectKey(62, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(62) && !model_.isTakeLoading(); }, 60000));
        listener_.clear();

        // At the first piece of key 60's read, the user chooses the next key.
        KVjob* first = nullptr;
        QPointer<KVjob> firstJob;
        float firstReached = 0.0f;
        bool chosen = false;
        KVjob::setReportObserver([&](KVjob* job, float fraction, const QString&) {
            if (!first)
                firstJob = first = job;
            if (job != first)
                return;
            firstReached = std::max(firstReached, fraction);
            if (!chosen && fraction > 0.0f) {
                chosen = true;
                model_.selectKey(c.next, true);
            }
        });
        ASSERT_TRUE(model_.selectKey(60, true));
        ASSERT_TRUE(QTest::qWaitFor([&] { return chosen && !model_.isTakeLoading() && shown(c.next); }, 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return firstJob.isNull(); }, 60000));
        KVjob::setReportObserver(nullptr);

        EXPECT_EQ(firstReached >= 1.0f, c.firstReadEnds) << "reached " << firstReached;
        EXPECT_EQ(count("onKeySampleLoaded("), 1) << "only the last choice is announced";
        EXPECT_EQ(count("onKeySampleLoaded(key " + std::to_string(c.next) + ")"), 1);
        EXPECT_EQ(model_.currentProject()->currentKey, c.next);
        EXPECT_EQ(model_.loadedKeyRecord(), &model_.currentMultisample()->keys[c.next]);
    }
}

// Another long take chosen once the first read's work has returned but before
// its end is told: the first take is handed to the letting-go thread (whose
// thread starts with it) before the next read's thread starts, since that
// read settles the letting-go thread first and the two takes are never held
// together.
TEST_F(FacadeTakes, ASupersededTakeIsHandedOverBeforeTheNextReadStarts)
{
    addProject("Takes", {"Layer"});
    writeTake(60, kLongFrames);
    writeTake(64, kLongFrames);
    HeldRead held;
    std::vector<std::string> starts;
    KVjob::setPointHook([&](KVjob* job, KVjob::Point point) {
        if (point == KVjob::Point::Starting) {
            starts.push_back(job ? "read" : "letting go");
            if (job && !held.first)
                held.first = job;
        } else if (point == KVjob::Point::WorkReturned) {
            held.hold(job);
        }
    });
    ASSERT_TRUE(model_.selectKey(60, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.isHeld(); }, 60000));
    ASSERT_TRUE(model_.selectKey(64, true));
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(64) && !model_.isTakeLoading(); }, 60000));
    KVjob::setPointHook(nullptr);
    EXPECT_EQ(starts, (std::vector<std::string>{"read", "letting go", "read"}));
    EXPECT_EQ(count("onKeySampleLoaded("), 1) << "the superseded take is never shown";
}

// A long take let go while the system has no thread to give: it is freed on
// the window's thread, nothing is thrown, and the next long read, which
// settles the letting-go thread first, goes on and shows its take.
TEST_F(FacadeTakes, ALongTakeLetGoWithoutAThreadIsFreedHereAndTheNextReadGoesOn)
{
    addProject("Takes", {"Layer"});
    writeTake(60, kLongFrames);
    writeTake(64, kLongFrames);
    ASSERT_TRUE(model_.selectKey(60, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(60) && !model_.isTakeLoading(); }, 60000));
    std::weak_ptr<const KVsampleDisplay> first = model_.currentSample()->display;
    int tries = 0;
    KVjob::setPointHook([&](KVjob* job, KVjob::Point point) {
        if (point == KVjob::Point::Starting && !job) {
            ++tries;
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
        }
    });
    listener_.clear();
    bool chosen = false;
    EXPECT_NO_THROW(chosen = model_.selectKey(64, true));
    EXPECT_TRUE(chosen);
    EXPECT_EQ(tries, 1);
    EXPECT_TRUE(first.expired()) << "freed on the window's thread before the choice returned";
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(64) && !model_.isTakeLoading(); }, 60000));
    EXPECT_EQ(count("onKeySampleLoaded(key 64)"), 1);
}

// A take that another program holds a lease on (what Samba's oplocks and NFS
// delegations take) is chosen at once: the window's thread does not open it,
// the editor says it is loading, and the take is shown once the holder gave
// it back to the job's read. The holder gives it back only when told, after
// the choice returned: a choice that opened the file would wait the kernel's
// whole lease-break time and return with the take read or refused.
TEST_F(FacadeTakes, AKeyWhoseTakeAnotherProgramHoldsIsChosenAtOnceAndShownOnceGivenBack)
{
    addProject("Takes", {"Layer"});
    writeTake(60, 2000);
    const std::string path =
        KVutil_localPath(KVkey_samplePath(60, model_.currentProject(), model_.currentMultisample()->name));
    KVleaseHolder holder(path, F_WRLCK, "", true);
    ASSERT_TRUE(holder.holding());
    model_.setSelectionLevel(1);
    listener_.clear();

    ASSERT_TRUE(model_.selectKey(60, true));
    EXPECT_TRUE(model_.isTakeLoading());
    EXPECT_FALSE(shown(60));
    EXPECT_EQ(model_.selectionLevel(), 2);
    EXPECT_GE(count("onKeySampleLoading(60)"), 1);

    holder.writeBack();
    EXPECT_TRUE(holder.gaveBack()) << "the job's read asked for the file";
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(60) && !model_.isTakeLoading(); }, 60000));
    EXPECT_EQ(model_.currentSample()->frames, 2000);
    EXPECT_EQ(count("onKeySampleLoaded(key 60)"), 1);
}
