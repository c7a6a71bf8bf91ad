// A project "Project" with multisamples in the test's data folder, key WAV
// files written from generated tones, and sox's view of a file's level.
#pragma once

#include "KestrelvaneModel.h"
#include "kv_gui_fixture.h"
#include "kv_keyfiles.h"
#include "kv_sample_fixtures.h"
#include "kv_util.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

class BatchTest : public KVguiTest {
protected:
    BatchTest()
    {
        EXPECT_FALSE(model.addProject().failed);
        KVutil_copyText(model.currentProjectForEdit()->name, "Project");
        KVutil_copyText(model.currentProjectForEdit()->datapath, data.path().c_str());
        addMultisample("Layer 1");
    }

    KVmsl* addMultisample(const char* name)
    {
        EXPECT_FALSE(model.addMultisample(true).failed);
        KVutil_copyText(model.currentMultisampleForEdit()->name, name);
        return model.currentMultisampleForEdit();
    }

    // A tone of `frames` frames at amplitude left/right (0..1) between
    // `silence` silent frames before and after, as PCM of `bits`.
    static QByteArray tone(int channels, int bits, double left, double right, int frames, int silence = 0)
    {
        QByteArray data;
        const int full = bits == 8 ? 127 : bits == 16 ? 32767 : 8388607;
        const int total = frames + 2 * silence;
        for (int i = 0; i < total; ++i) {
            const bool sounding = i >= silence && i < silence + frames;
            for (int c = 0; c < channels; ++c) {
                const double a = c == 0 ? left : right;
                const double v = sounding ? a * std::sin(2.0 * M_PI * 441.0 * i / 44100.0) : 0.0;
                const int s = static_cast<int>(std::lround(v * full));
                if (bits == 8)
                    data.append(static_cast<char>(s + 128));
                else
                    for (int b = 0; b < bits / 8; ++b)
                        data.append(static_cast<char>((s >> (8 * b)) & 0xff));
            }
        }
        return data;
    }

    std::string keyPath(const KVmsl* m, int key) const
    {
        // As the file system sees it, for the outside tools.
        std::string path = KVkey_samplePath(key, model.currentProject(), m->name);
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    }

    void writeKey(KVmsl* m, int key, const QByteArray& wav)
    {
        ASSERT_TRUE(kvWriteFile(keyPath(m, key), wav));
        m->keys[key].hasSample = 1;
    }

    // sox's "Maximum amplitude" of the file (or of one channel, 1 or 2).
    double soxPeak(const std::string& path, int channel = 0) const
    {
        QStringList args{QString::fromStdString(path), "-n"};
        if (channel)
            args << "remix" << QString::number(channel);
        args << "stat";
        QByteArray out;
        EXPECT_TRUE(kvRunTool("sox", args, &out, true));
        const QRegularExpressionMatch m =
            QRegularExpression("Maximum amplitude:\\s+([-0-9.e]+)").match(QString::fromUtf8(out));
        EXPECT_TRUE(m.hasMatch()) << out.toStdString();
        return m.captured(1).toDouble();
    }
    static double db(double level) { return 20.0 * std::log10(level); }

    KestrelvaneModel model;
};
