// A data folder, the settings' defaults, the prompt double, a model facade
// and device tables of test devices.
#pragma once

#include "KestrelvaneModel.h"
#include "kv_gui_fixture.h"
#include "kv_init.h"
#include "kv_records.h"

#include <QDir>
#include <QString>

#include <vector>

// Device tables as the start-up builds them from two audio cards with two
// inputs each and one MIDI port each way.
inline int kvFillTestDeviceTables(char* message)
{
    std::vector<KVaudioInListing> inputs(2);
    inputs[0].name = "Card A";
    inputs[0].channelNames = {"1", "2"};
    inputs[1].name = "Card B";
    inputs[1].channelNames = {"In L", "In R"};
    return KVinit_fillAudioDeviceTables(inputs, {"Card A"}, message) &&
           KVinit_fillMidiDeviceTables({"Keys"}, {"Synth Port"}, message);
}

// The named child widget; a test failure when there is none.
template <typename W>
W* kvChild(const QObject* parent, const char* name)
{
    W* w = parent ? parent->findChild<W*>(name) : nullptr;
    EXPECT_NE(w, nullptr) << name;
    return w;
}

class SetupTest : public KVguiTest {
protected:
    SetupTest()
    {
        char message[KV_MSG_SIZE] = {};
        EXPECT_TRUE(kvFillTestDeviceTables(message)) << message;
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
