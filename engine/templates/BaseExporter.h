// The root of the exporters that write a format's document around rendered
// WAV files: the project, the target, the decoded settings word, the tags,
// the error text and the three steps of a run.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

struct KVprj;

struct DecodedExportSettings {
    uint32_t word = 0;
    int rateIndex = 0;    // 0 same as the key sample, 1..6: 11025 .. 192000 Hz; -1 none of these
    int depthIndex = 0;   // 0 same, 1 8 bit, 2 16 bit, 3 24 bit; -1 none of these
    int channelIndex = 0; // 0 same, 1 stereo, 2 mono mix, 3 mono left, 4 mono right; -1 none of these
    bool resampling = false;
    bool levels = false;
    bool removeAudio = false;
    bool loopAll = false;
};

DecodedExportSettings KVdecodeExportSettings(uint32_t word);

struct ExportTags {
    QString category;
    QString creator;
    QStringList keywords; // in the order typed
};

class BaseExporter {
public:
    BaseExporter(KVprj* project, const QString& targetPath);
    virtual ~BaseExporter();
    BaseExporter(const BaseExporter&) = delete;
    BaseExporter& operator=(const BaseExporter&) = delete;

    void setExportSettings(unsigned word);
    void setTags(const ExportTags& tags);
    const QString& errorText() const { return errorText_; }
    // The user cancelled the last run: nothing complete was written and
    // there is no error to show.
    bool wasCancelled() const { return cancelled_; }

    // prepare, then performExport when it succeeded, then finish when that
    // did. True when every step did; otherwise errorText says why, unless the
    // run was cancelled.
    bool run();

protected:
    virtual bool prepare() { return true; }
    virtual bool performExport() { return false; }
    virtual bool finish() { return true; }

    // A failure while the job was asked to stop is its cancel: the file in
    // hand was given up at its next piece.
    void fail(const QString& text);
    void cancel() { cancelled_ = true; }

    KVprj* project_;
    QString targetPath_;
    DecodedExportSettings settings_;
    ExportTags tags_;

private:
    QString errorText_;
    bool cancelled_ = false;
};
