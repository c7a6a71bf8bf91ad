// A project of velocity layers whose keys have takes on disk, for the export
// tests, and a progress listener that cancels at a chosen report.
#pragma once

#include "key_project_fixture.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_records.h"
#include "kv_test_support.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// A take: a sine of `amplitude` (0..1 of full scale), `frames` long; the
// right channel a little later in phase.
inline PcmBuffer kvSineTake(int bits, int channels, uint32_t rate, int frames, double amplitude, double hz = 441.0)
{
    PcmBuffer take(bits, channels, rate);
    auto at = [&](int f, double shift) {
        return take.scaled(static_cast<int>(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * f / rate + shift))));
    };
    for (int f = 0; f < frames; ++f)
        take.frame(at(f, 0.0), at(f, 0.5));
    return take;
}

// Project "Piano" with velocity layers named by `names`, split evenly over
// the velocities (the last one reaching 127), keys 36..96, default key records.
struct ExportProject : KeyProject {
    explicit ExportProject(const std::vector<const char*>& names = {"Soft", "Hard"})
        : KeyProject(static_cast<int>(names.size()))
    {
        const int layers = static_cast<int>(names.size());
        for (int m = 0; m < layers; ++m) {
            KVmsl* ms = multisample(m);
            KVmsl_initNew(ms, 0);
            KVutil_copyText(ms->name, names[m]);
            ms->KBrangeIn = 36;
            ms->KBrangeOut = 96;
            ms->mappingsettings.range_start = 128 * m / layers;
            ms->mappingsettings.range_end = 128 * (m + 1) / layers - 1;
        }
    }

    // The take as the key's file, the note over all of it, no fades.
    void addTake(int k, int m, const PcmBuffer& take) const
    {
        writeTake(k, take, m);
        key(k, m)->clickPop = 0;
    }

    void setLoop(int k, int m, int loopIn, int loopOut, int crossfade, uint8_t mode = KV_LOOP_FORWARD) const
    {
        KVmsl_key* record = key(k, m);
        record->loopMode = mode;
        record->Loop_In = loopIn;
        record->Loop_Out = loopOut;
        record->xfadeLength = crossfade;
        record->bfXfadeLength = crossfade;
    }

    // Brings the has-sample flags and key zones up to date, as the export
    // command does before a writer runs, so that the records compare equal
    // to a copy afterwards.
    void prepare() const
    {
        char message[KV_MSG_SIZE];
        int count = 0;
        KVexport_checkProject(get(), &count, nullptr, nullptr, message);
        KVmsl_assignKeyZones(get(), nullptr);
    }

    std::vector<uint8_t> bytes() const
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(get());
        return std::vector<uint8_t>(p, p + sizeof(KVprj));
    }
};

// An export folder of its own (record form with backslashes, and the local form).
struct ExportFolder {
    std::string local;
    std::string record;
    explicit ExportFolder(const KVtestDataFolder& data, const char* name = "out")
        : local(data.localPath(name)), record(data.recordPath(name))
    {
        QDir().mkpath(QString::fromStdString(local));
    }
    QStringList files() const
    {
        return QDir(QString::fromStdString(local)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    std::string file(const QString& name) const { return local + "/" + name.toStdString(); }
};

// Cancels the test thread's job at the n-th progress report (from 1).
class CancelAt {
public:
    explicit CancelAt(int n)
        : at_(n), job_([this](float, unsigned, const std::string& text) {
              texts.push_back(text);
              if (static_cast<int>(texts.size()) == at_)
                  job_.cancel();
          })
    {
    }
    void now() { job_.cancel(); }
    std::vector<std::string> texts;

private:
    int at_;
    KVthreadJob job_;
};
