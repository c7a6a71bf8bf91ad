#include "kv_import.h"

#include "kv_dsp.h"
#include "kv_filesystem.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"
#include "kv_util.h"
#include "kv_wav.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

enum : int {
    kFramesBefore = 4096,
    kFramesAfter = 256,
};

// The texts are the import dialog's, translated with it.
QString tr(const char* text)
{
    return QCoreApplication::translate("ImportAudioFilesDialog", text);
}

QByteArray engineName(const QString& path)
{
    return QFile::encodeName(path);
}

QString localPath(QString path)
{
    return path.replace('\\', '/');
}

// The readers name the file in their messages; the list of files left out
// names it already, so the reason is shown without it.
QString reasonOf(QString message, const QString& path)
{
    const QString quoted = '"' + path + '"';
    for (const QString& named : {":\n" + quoted, "\n" + quoted, ": " + quoted, " from " + quoted, " " + quoted,
                                 quoted, " " + path})
        message.remove(named);
    return message.trimmed();
}

QString leftOut(const QString& path, const QString& reason)
{
    return tr("%1: %2").arg(path, reason);
}

void reportProgress(int done, int total, const QString& text, const QElapsedTimer& clock)
{
    const float fraction = total > 0 ? static_cast<float>(done) / static_cast<float>(total) : 0.0f;
    const double elapsed = clock.elapsed() / 1000.0;
    const unsigned left = done > 0 ? static_cast<unsigned>(elapsed * (total - done) / done) : 0u;
    KVprogress_report(fraction, left, text.toUtf8().toStdString());
}

} // namespace

KVimportProbe KVimportProbe::of(const QString& path, bool isAiff)
{
    KVimportProbe p;
    char error[KV_MSG_SIZE] = {};
    const QByteArray name = engineName(path);
    p.isAiff = isAiff;
    if (isAiff) {
        p.readable = KVaiff_readInfo(name.constData(), &p.aiff, error);
        if (p.readable) {
            p.frames = p.aiff.sampleFrames;
            // The reader gives 0 without an INST chunk, so 0 means none.
            p.rootKey = p.aiff.baseNote > 0 && p.aiff.baseNote < KV_KEYS ? p.aiff.baseNote : -1;
            if (p.aiff.loopEnd > p.aiff.loopStart) {
                p.loopStart = p.aiff.loopStart;
                p.loopEnd = p.aiff.loopEnd;
            }
        }
    } else {
        KVwaveformat format{};
        int32_t frames = 0;
        p.readable = KVwav_readInfo(name.constData(), &format, &p.loopStart, &p.loopEnd, &p.rootKey, &frames,
                                    error) != 0;
        p.frames = frames;
        if (p.rootKey < 0 || p.rootKey >= KV_KEYS)
            p.rootKey = -1;
        // The whole data must be there: a cut-off file is refused here,
        // before anything on the keys is replaced.
        if (p.readable) {
            uint8_t* data = nullptr;
            int32_t bytes = 0;
            p.readable = KVwav_readData(name.constData(), &format, &data, &bytes, error) != 0;
            KVutil_freeAndNull(&data);
        }
    }
    if (!p.readable)
        p.error = QString::fromUtf8(error);
    return p;
}

QString KVimportProbe::importRefusal(bool useFileLoop) const
{
    if (isAiff) {
        // The format the conversion writes, and the frames the sound data
        // really holds (the COMM count is a claim, read without sign).
        const unsigned channels = aiff.format.nChannels;
        const unsigned bits = aiff.format.wBitsPerSample;
        if ((bits != 8 && bits != 16 && bits != 24) || channels < 1 || channels > 2)
            return tr("unsupported audio format (%1 channels, %2 bit; should be uncompressed PCM, "
                      "8bit/16bit/24bit, mono/stereo)")
                .arg(channels)
                .arg(bits);
        const int64_t claimed = static_cast<uint32_t>(aiff.sampleFrames);
        const int64_t held = aiff.soundDataBytes > 0 ? aiff.soundDataBytes / (channels * bits / 8) : 0;
        if (claimed > held)
            return tr("its header claims %1 frames, but its sound data holds only %2").arg(claimed).arg(held);
    }
    if (frames <= 0)
        return tr("it holds no sound (0 frames)");
    // The key's markers are 32-bit frame positions in the file with its
    // frames before and after.
    const int64_t longest = INT32_MAX - static_cast<int64_t>(kFramesBefore) - kFramesAfter;
    if (frames > longest)
        return tr("it is too long to import (%1 frames; at most %2)").arg(frames).arg(longest);
    if (useFileLoop && loopStart >= 0 && loopEnd > loopStart && loopEnd >= frames)
        return tr("its loop (frames %1 to %2) reaches past its %3 frames of sound")
            .arg(loopStart)
            .arg(loopEnd)
            .arg(frames);
    return QString();
}

QVector<KVimportBatch> KVimport_batchesOf(const QStringList& list)
{
    KVimportBatch aiff{QString(), {}, true};
    KVimportBatch wav{QString(), {}, false};
    KVimportBatch other{QString(), {}, false, true};
    for (const QString& file : list) {
        const QString lower = file.toLower();
        if (lower.endsWith(".aiff") || lower.endsWith(".aif"))
            aiff.files.append(file);
        else if (lower.endsWith(".wav"))
            wav.files.append(file);
        else
            other.files.append(file);
    }
    QVector<KVimportBatch> batches;
    for (const KVimportBatch& batch : {aiff, wav, other})
        if (!batch.files.isEmpty())
            batches.append(batch);
    return batches;
}

KVjobOutcome KVimport_run(KVprj* project, const QVector<KVimportBatch>& batches, const KVimportOptions& options,
                          KVimportOutcome* outcome)
{
    KVmsl* m = &project->multisamples[options.multisample];
    struct Item {
        QString path;
        KVimportProbe probe;
        int nameKey;
        bool aiff;
        int sequence;
        QString kind;
    };
    int total = 0;
    for (const KVimportBatch& batch : batches)
        total += 2 * batch.files.size();
    int done = 0;
    QElapsedTimer clock;
    clock.start();
    QVector<Item> items;
    QString refusedKind;
    for (const KVimportBatch& batch : batches) {
        const QString kind = batch.aiff ? QStringLiteral("AIFF-Files") : QStringLiteral("WAV-Files");
        int sequence = 0;
        for (const QString& file : batch.files) {
            // Dropped files arrive in record form (backslashes); names are
            // taken from the file system's form.
            const QString path = localPath(batch.folder + file);
            reportProgress(done++, total, tr("Checking \"%1\"").arg(path), clock);
            if (KVprogress_isCancelled())
                return KVjobOutcome::Cancelled;
            if (batch.other) {
                outcome->problems.append(leftOut(path, tr("not a WAV or AIFF file")));
                ++done;
                continue;
            }
            const QByteArray name = engineName(QFileInfo(path).fileName());
            Item item{path,     KVimportProbe::of(path, batch.aiff), KVkey_keyFromFileName(name.constData()),
                      batch.aiff, sequence, kind};
            if (!item.probe.readable) {
                outcome->problems.append(leftOut(path, reasonOf(item.probe.error, path)));
                ++done;
                continue;
            }
            // What the file claims must fit its data before any key depends
            // on it; a file refused for that is not asked for its key.
            const QString refusal = item.probe.importRefusal(options.useFileLoop);
            if (!refusal.isEmpty()) {
                outcome->problems.append(leftOut(path, refusal));
                ++done;
                continue;
            }
            ++sequence;
            const bool hasRoot = item.probe.rootKey >= 0;
            const bool hasName = item.nameKey >= 0 && item.nameKey < KV_KEYS;
            QString missing;
            if (options.mode == KVimportMode::FileRootKey && !hasRoot)
                missing = tr("The %1 were not imported, because Kestrelvane\ncouldn't find any Root Key "
                             "Information in the File.\n\n\"%2\"");
            else if (options.mode == KVimportMode::FileNameKey && !hasName)
                missing = tr("The %1 were not imported, because Kestrelvane\ncouldn't extract any Root Key "
                             "Information from the File's Name.\n\n\"%2\"");
            else if (options.mode == KVimportMode::FileRootKeyElseName && !hasRoot && !hasName)
                missing = tr("The %1 were not imported, because Kestrelvane\ncouldn't find any Root Key "
                             "Information in the File nor\nextract any Root Key Information from the File's "
                             "Name.\n\n\"%2\"");
            // The other files are still checked, so that each is accounted for.
            if (!missing.isEmpty() && outcome->refusal.isEmpty()) {
                outcome->refusal = missing.arg(kind, path);
                refusedKind = kind;
            }
            items.append(item);
        }
    }
    if (!outcome->refusal.isEmpty()) {
        // Nothing is written: the refused kind is named by the refusal, the
        // readable files of another kind are listed.
        for (const Item& item : items)
            if (item.kind != refusedKind)
                outcome->problems.append(
                    leftOut(item.path, tr("not imported, because the %1 were refused").arg(refusedKind)));
        return KVjobOutcome::Failed;
    }
    outcome->anyItem = !items.isEmpty();
    done = total - items.size();

    const KVrecordsettings& rs = m->recordsettings;
    for (const Item& item : items) {
        reportProgress(done++, total, tr("Copying \"%1\"").arg(item.path), clock);
        if (KVprogress_isCancelled())
            return KVjobOutcome::Cancelled;
        int target = -1;
        switch (options.mode) {
        case KVimportMode::FileRootKey: target = item.probe.rootKey; break;
        case KVimportMode::FileNameKey: target = item.nameKey; break;
        case KVimportMode::FileRootKeyElseName:
            target = item.probe.rootKey >= 0 ? item.probe.rootKey : item.nameKey;
            break;
        case KVimportMode::Sequential: target = options.firstKey + item.sequence; break;
        }
        // Never beyond the last key: what does not fit is listed.
        if (target < 0 || target >= KV_KEYS) {
            outcome->problems.append(leftOut(item.path, tr("no key left above key 127")));
            continue;
        }
        KVmsl_key* key = &m->keys[target];
        if (options.keepExisting && key->hasSample) {
            outcome->problems.append(leftOut(
                item.path, tr("key %1 (%2) already has a sample, which was kept")
                               .arg(target)
                               .arg(QString::fromStdString(KVkey_noteName(target)))));
            continue;
        }

        const std::string destination = KVkey_samplePath(target, project, m->name);
        char error[KV_MSG_SIZE] = {};
        KVutil_ensureDir(project->datapath);
        const QByteArray source = engineName(item.path);
        const bool copied = item.aiff ? KVaiff_convertToWav(source.constData(), destination.c_str(),
                                                            kFramesBefore, kFramesAfter, item.probe.aiff, error)
                                      : KVkey_copySampleFile(source.constData(), destination.c_str(),
                                                             kFramesBefore, kFramesAfter, false, error);
        if (!copied) {
            outcome->problems.append(leftOut(item.path, reasonOf(QString::fromUtf8(error), item.path)));
            continue;
        }
        outcome->lastKey = target;

        // In range: importRefusal() keeps n + kFramesBefore + kFramesAfter
        // within 32 bits and a used loop inside the n frames.
        const int n = item.probe.frames;
        const int all = static_cast<int>(static_cast<int64_t>(n) + kFramesBefore + kFramesAfter);
        const int end = all - kFramesAfter;
        key->hasSample = 1;
        key->Silence_In = 0;
        key->Silence_Out = 2048;
        key->Note_In = kFramesBefore;
        key->Note_Out = end;
        key->releaseEnabled = 0;
        key->Release_In = end;
        key->Release_Out = end;
        key->clickPop = rs.clickpopred;
        key->zeroCrossing = rs.zerocrossing;
        key->autogain = rs.autogain;
        key->Loop_In = static_cast<int32_t>(rs.loopstart * n / 100.0 + kFramesBefore);
        key->Loop_Out = end;
        key->LoopSearch_In = static_cast<int32_t>(rs.loopoutsearchstart * n / 100.0 + kFramesBefore);
        key->LoopSearch_Out = end;
        key->LoopSearch_Len = static_cast<int32_t>(n * rs.loopsearchlength / 100.0);
        key->xfadeLength = static_cast<int32_t>(rs.xfadelength * (key->Loop_Out - key->Loop_In) / 100.0);
        key->bfXfadeLength = static_cast<int32_t>((key->Loop_Out - key->Loop_In) * rs.bfxfadelength / 100.0);
        const uint8_t curve1 = KVdsp_curveCode(rs.xfadetype);
        const uint8_t curve2 = KVdsp_curveCode(rs.bfxfadetype);
        key->xfadeCurve = curve1 == KV_CURVE_NONE ? 2 : curve1;
        key->bfXfadeCurve = curve2 == KV_CURVE_NONE ? 2 : curve2;
        key->loopMode = 0;
        if (options.useFileLoop && item.probe.loopStart >= 0 && item.probe.loopEnd > item.probe.loopStart) {
            key->loopMode = 1;
            key->Loop_In = item.probe.loopStart + kFramesBefore;
            key->Loop_Out = item.probe.loopEnd + kFramesBefore + 1;
            key->LoopSearch_In = key->Loop_In + (key->Loop_Out - key->Loop_In) / 2;
            key->xfadeLength = 0;
        }
        if (options.nameKeys)
            KVutil_copyText(key->name, QFileInfo(item.path).completeBaseName().toUtf8().constData());
        KVkey_clampMarkers(key, all);
        key->viewScroll = key->viewScroll2 = 0;
        key->viewScaleX = key->viewScaleY = key->waveScaleY = key->waveOffsetY = 0.0f;
        key->viewStateTag = 0.0f;
        key->selected = 1;
        m->KBrangeIn = static_cast<int16_t>(std::min<int>(m->KBrangeIn, target));
        m->KBrangeOut = static_cast<int16_t>(std::max<int>(m->KBrangeOut, target));
    }
    return KVjobOutcome::Done;
}
