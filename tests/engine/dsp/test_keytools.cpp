// The key tools' work on a project: which keys each command takes by its
// scope, and what it leaves for the window (peaks, failed files, the count).
#include "dsp_pcm_fixture.h"
#include "key_project_fixture.h"
#include "kv_keytools.h"
#include "kv_sample_fixtures.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <functional>
#include <map>
#include <set>
#include <utility>

namespace {

// A stereo take whose channels peak at left and right (16-bit values).
PcmBuffer take(int left, int right)
{
    PcmBuffer pcm(16, 2);
    for (int i = 0; i < 1000; ++i)
        pcm.frame(i % 2 ? left : -left / 2, i % 2 ? right : -right / 2);
    return pcm;
}

} // namespace

// Layer 1 keys 60 and 62, Layer 2 key 60 have samples; Layer 1 key 64 has a
// loud file but no sample flag, so no command takes it; Layer 1 key 66 has
// the flag but no file, so a command that takes it names it as failed.
TEST(KeyTools, EachCommandTakesTheKeysWithASampleOfItsScope)
{
    using Key = std::pair<int, int>; // multisample, key
    struct Case {
        const char* what;
        std::function<KVjobOutcome(KVprj*, KVkeyToolOutcome*)> run;
        std::set<Key> changed;
        int total;
        int failures;
        double left = -1.0; // peaks of a scan; -1 when none
        double right = -1.0;
    };
    auto gain = [](KVkeyScope scope) {
        return [scope](KVprj* p, KVkeyToolOutcome* o) {
            KVgainChange change;
            change.scope = scope;
            change.gainDb = -6.0;
            return KVtools_changeGain(p, change, o);
        };
    };
    auto normalize = [](KVkeyScope scope, bool toEachMaximum) {
        return [scope, toEachMaximum](KVprj* p, KVkeyToolOutcome* o) {
            KVnormalizing normalizing;
            normalizing.scope = scope;
            normalizing.toEachMaximum = toEachMaximum;
            normalizing.targetDb = -3.0;
            return KVtools_normalize(p, normalizing, o);
        };
    };
    auto scan = [](KVkeyScope scope) {
        return [scope](KVprj* p, KVkeyToolOutcome* o) {
            KVlevelScan levels;
            levels.scope = scope;
            return KVtools_scanLevels(p, levels, o);
        };
    };
    const Case cases[] = {
        {"gain, project", gain({}), {{0, 60}, {0, 62}, {1, 60}}, 4, 1},
        {"gain, one multisample", gain({false, 1, -1}), {{1, 60}}, 1, 0},
        {"gain, one key", gain({false, 0, 62}), {{0, 62}}, 1, 0},
        {"gain, a key without sample", gain({false, 0, 64}), {}, 0, 0},
        {"gain, no such multisample", gain({false, 5, -1}), {}, 0, 0},
        {"gain, no multisample", gain({false, -1, -1}), {}, 0, 0},
        {"normalize, one multisample", normalize({false, 0, -1}, false), {{0, 60}, {0, 62}}, 3, 1},
        // Layer 2's single key has nothing to be matched to; the missing file
        // fails when measured and when normalised.
        {"normalize to each maximum", normalize({}, true), {{0, 60}, {0, 62}}, 3, 2},
        {"scan, project", scan({}), {}, 0, 1, 16384 / 32768.0, 20000 / 32768.0},
        {"scan, one multisample", scan({false, 0, -1}), {}, 0, 1, 16384 / 32768.0, 8192 / 32768.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyProject p(2);
        p.writeTake(60, take(16384, 8192));
        p.writeTake(62, take(4096, 4096));
        p.writeTake(64, take(30000, 30000));
        p.writeTake(60, take(4096, 20000), 1);
        for (const Key& k : std::set<Key>{{0, 60}, {0, 62}, {0, 66}, {1, 60}})
            p.key(k.second, k.first)->hasSample = 1;
        std::map<Key, QByteArray> before;
        for (const Key& k : std::set<Key>{{0, 60}, {0, 62}, {0, 64}, {1, 60}})
            before[k] = kvReadFile(p.localPath(k.second, k.first));

        KVkeyToolOutcome outcome;
        EXPECT_EQ(c.run(p.get(), &outcome), KVjobOutcome::Done);
        EXPECT_FALSE(outcome.cancelled);
        std::set<Key> changed;
        for (const auto& [k, bytes] : before)
            if (kvReadFile(p.localPath(k.second, k.first)) != bytes)
                changed.insert(k);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(outcome.total, c.total);
        ASSERT_EQ(outcome.failures.size(), c.failures) << outcome.failures.join('\n').toStdString();
        const QString missing = QFileInfo(QString::fromStdString(p.localPath(66))).fileName();
        for (const QString& failure : outcome.failures)
            EXPECT_TRUE(failure.startsWith(missing + ": ")) << failure.toStdString();
        if (c.left >= 0.0) {
            EXPECT_NEAR(outcome.leftPeak, c.left, 1e-4);
            EXPECT_NEAR(outcome.rightPeak, c.right, 1e-4);
        }
    }
}
