// Every take shown is read on a job and lands through the event loop: a test
// that acts on a key right after choosing it waits for that landing, as the
// program's own code does.
#pragma once

#include "KestrelvaneModel.h"
#include "kv_keysample.h"

#include <QTest>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Runs the event loop until no take read is under way (a generous limit);
// true when the take of key is shown then.
inline bool kvTakeShown(const KestrelvaneModel& model, int key)
{
    if (!QTest::qWaitFor([&] { return !model.isTakeLoading(); }, 60000))
        return false;
    const KVsample* sample = model.currentSample();
    return sample->data && sample->key == static_cast<uint32_t>(key);
}

// Chooses the key and waits until its take is shown.
inline bool kvShowKey(KestrelvaneModel& model, int key, bool setLevel = true)
{
    return model.selectKey(key, setLevel) && kvTakeShown(model, key);
}

// A listener's log without the take reads' progress reports, whose number
// goes with the reader's pieces.
inline std::vector<std::string> kvWithoutReadProgress(std::vector<std::string> log)
{
    log.erase(std::remove_if(log.begin(), log.end(),
                             [](const std::string& e) { return e.rfind("onKeySampleLoading(", 0) == 0; }),
              log.end());
    return log;
}
