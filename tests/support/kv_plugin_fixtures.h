// The plug-ins the host's tests load: the fake plug-in's opcode log (the
// libraries themselves come with the kv_fake_vst target) and a real Debian
// instrument.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

// Debian's one-output synth from dpf-plugins-vst; it exports only "main".
inline const char* kvRealInstrument()
{
    return "/usr/lib/vst/Kars-vst.so";
}

// Debian's one-output synth with an editor that draws into an X11 window.
inline const char* kvEditorInstrument()
{
    return "/usr/lib/vst/Nekobi-vst.so";
}

// Points the fake plug-in's log at a fresh file for the object's lifetime.
class FakeVstLog {
public:
    FakeVstLog()
    {
        path_ = dir_.filePath("opcodes.log").toStdString();
        setenv("KV_FAKE_VST_LOG", path_.c_str(), 1);
    }
    ~FakeVstLog() { unsetenv("KV_FAKE_VST_LOG"); }
    QStringList lines() const
    {
        QFile file(QString::fromStdString(path_));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    void clear() const { QFile::remove(QString::fromStdString(path_)); }

private:
    QTemporaryDir dir_;
    std::string path_;
};

