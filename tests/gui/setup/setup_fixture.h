// A data folder, the settings' defaults, the prompt double, a model facade
// and device tables as the start-up would build them from two audio cards and
// one MIDI port.
#pragma once

#include "KestrelvaneModel.h"
#include "kv_gui_fixture.h"
#include "kv_init.h"
#include "kv_records.h"

#include <QDir>
#include <QString>

class SetupTest : public KVguiTest {
protected:
    SetupTest()
    {
        char message[KV_MSG_SIZE] = {};
        KVinit_fillAudioDeviceTables({{"Card A", {"1", "2"}}, {"Card B", {"In L", "In R"}}},
                                     {"Card A"}, message);
        KVinit_fillMidiDeviceTables({"Keys"}, {"Synth Port"}, message);
    }
    ~SetupTest() override { KVinit_clearDeviceTables(); }

    // A folder inside the data folder, created, with "/".
    QString folder(const QString& name) const
    {
        const QString path = QString::fromStdString(data.path()) + '/' + name;
        QDir().mkpath(path);
        return path;
    }

    KestrelvaneModel model;
};
