// A project of velocity layers whose keys have takes on disk, for the export
// tests, and a progress listener that cancels at a chosen report.
#pragma once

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

// A take: a sine of `amplitude` (0..1 of full scale) in the format, `frames` long.
inline std::vector<uint8_t> kvSineTake(const KVwaveformat& format, int frames, double amplitude, double hz = 441.0)
{
    const int bits = format.wBitsPerSample;
    const int channels = format.nChannels;
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(frames) * format.nBlockAlign);
    const double full = bits == 8 ? 127.0 : (bits == 16 ? 32767.0 : 8388607.0);
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            const double phase = 2.0 * M_PI * hz * f / format.nSamplesPerSec + c * 0.5;
            const int v = static_cast<int>(std::lround(amplitude * full * std::sin(phase)));
            if (bits == 8) {
                bytes.push_back(static_cast<uint8_t>(v + 128));
                continue;
            }
            for (int b = 0; b < bits / 8; ++b)
                bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
        }
    }
    return bytes;
}

inline KVwaveformat kvFormat(uint32_t rate, int channels, int bits)
{
    KVwaveformat format{};
    format.wFormatTag = 1;
    format.nChannels = static_cast<uint16_t>(channels);
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = static_cast<uint16_t>(bits);
    format.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    return format;
}

struct ExportProject {
    KVtestDataFolder data;
    std::unique_ptr<KVprj, void (*)(void*)> project{static_cast<KVprj*>(std::calloc(1, sizeof(KVprj))), std::free};

    // Project "Piano" with layers named by `names`, split evenly over the
    // velocities (the last one reaching 127), key range 36..96.
    explicit ExportProject(const std::vector<const char*>& names = {"Soft", "Hard"})
    {
        KVprj_initNew(project.get(), nullptr);
        KVutil_copyText(project->name, "Piano");
        KVutil_copyText(project->datapath, data.recordPath("takes").c_str());
        QDir().mkpath(QString::fromStdString(data.localPath("takes")));
        project->multisampleCount = static_cast<int32_t>(names.size());
        const int layers = static_cast<int>(names.size());
        for (int m = 0; m < layers; ++m) {
            KVmsl* ms = layer(m);
            KVmsl_initNew(ms, 0);
            KVutil_copyText(ms->name, names[m]);
            ms->KBrangeIn = 36;
            ms->KBrangeOut = 96;
            ms->mappingsettings.range_start = 128 * m / layers;
            ms->mappingsettings.range_end = 128 * (m + 1) / layers - 1;
        }
    }

    KVprj* get() const { return project.get(); }
    KVmsl* layer(int m) const { return &project->multisamples[m]; }
    KVmsl_key* key(int m, int k) const { return &layer(m)->keys[k]; }

    // Writes the take as the key's WAV file, selects the key and puts its note
    // over the whole take.
    void addTake(int m, int k, const KVwaveformat& format, int frames, double amplitude) const
    {
        const std::vector<uint8_t> bytes = kvSineTake(format, frames, amplitude);
        char error[KV_MSG_SIZE];
        const std::string path = KVkey_samplePath(k, get(), layer(m)->name);
        ASSERT_TRUE(KVwav_writeFile(path.c_str(), &format, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                    nullptr, 0, nullptr, 0, error))
            << error;
        KVmsl_key* record = key(m, k);
        record->selected = 1;
        record->clickPop = 0;
        record->Note_In = 0;
        record->Note_Out = frames - 1;
    }

    void setLoop(int m, int k, int loopIn, int loopOut, int crossfade, uint8_t mode = KV_LOOP_FORWARD) const
    {
        KVmsl_key* record = key(m, k);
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

// Sets the cancel flag at the n-th progress report (from 1).
class CancelAt : public ProgressListener {
public:
    explicit CancelAt(int n) : at_(n) { KVprogress_setListener(this); }
    ~CancelAt() override
    {
        KVprogress_setListener(nullptr);
        KVprogress_setCancel(false);
    }
    void onProgress(float, unsigned, std::string text) override
    {
        texts.push_back(text);
        if (static_cast<int>(texts.size()) == at_)
            KVprogress_setCancel(true);
    }
    std::vector<std::string> texts;

private:
    int at_;
};
