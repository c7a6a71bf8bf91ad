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

// The most frames of frameBytes each a file may have to be imported: the
// key's file holds them with the frames before and after, its positions are
// 32-bit markers and its data at most 2 GB (what the readers take).
int64_t longestFrames(int frameBytes)
{
    return static_cast<int64_t>(INT32_MAX) / std::max(frameBytes, 1) - kFramesBefore - kFramesAfter;
}

} // namespace

KVimportProbe KVimportProbe::of(const QString& path, bool isAiff)
{
    // Only headers are read: every claim is checked against the file's size
    // by the readers and against the program's limits by importRefusal(),
    // before the copy reads any sound (a 2 GB file is refused at once).
    KVimportProbe p;
    char error[KV_MSG_SIZE] = {};
    const QByteArray name = engineName(path);
    p.isAiff = isAiff;
    if (isAiff) {
        p.readable = KVaiff_readInfo(name.constData(), &p.aiff, error);
        if (p.readable) {
            // The COMM count is a claim, read without sign.
            p.frames = static_cast<uint32_t>(p.aiff.sampleFrames);
            p.frameBytes = p.aiff.format.nChannels * (p.aiff.format.wBitsPerSample / 8);
            // The reader gives 0 without an INST chunk, so 0 means none.
            p.rootKey = p.aiff.baseNote > 0 && p.aiff.baseNote < KV_KEYS ? p.aiff.baseNote : -1;
            // Markers stand between frames; equal ones make no loop.
            if (p.aiff.loopBeginMarker >= 0 && p.aiff.loopEndMarker != p.aiff.loopBeginMarker) {
                p.loopStart = p.aiff.loopBeginMarker;
                p.loopEnd = p.aiff.loopEndMarker - 1;
            }
        }
    } else {
        // A data chunk that reaches past the end of the file (a cut-off
        // file) is refused by the reader, before anything on the keys is
        // replaced.
        KVwavClaims claims;
        p.readable = KVwav_readClaims(name.constData(), &claims, error) != 0;
        if (p.readable) {
            p.frameBytes = claims.format.nBlockAlign;
            p.frames = claims.dataBytes / claims.format.nBlockAlign;
            p.rootKey = claims.unityNote >= 0 && claims.unityNote < KV_KEYS ? static_cast<int>(claims.unityNote) : -1;
            p.loopStart = claims.loopStart;
            p.loopEnd = claims.loopEnd;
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
        // really holds: the conversion copies all of it, so a count that
        // differs either way leaves the key's markers off its sound.
        const unsigned channels = aiff.format.nChannels;
        const unsigned bits = aiff.format.wBitsPerSample;
        if ((bits != 8 && bits != 16 && bits != 24) || channels < 1 || channels > 2)
            return tr("unsupported audio format (%1 channels, %2 bit; should be uncompressed PCM, "
                      "8bit/16bit/24bit, mono/stereo)")
                .arg(channels)
                .arg(bits);
        const int64_t held = aiff.soundDataBytes > 0 ? aiff.soundDataBytes / (channels * bits / 8) : 0;
        if (frames > held)
            return tr("its header claims %1 frames, but its sound data holds only %2").arg(frames).arg(held);
        if (frames < held)
            return tr("its header claims %1 frames, but its sound data holds %2").arg(frames).arg(held);
    }
    if (frames <= 0)
        return tr("it holds no sound (0 frames)");
    const int64_t longest = longestFrames(frameBytes);
    if (frames > longest)
        return tr("it is too long to import (%1 frames; at most %2)").arg(frames).arg(longest);
    if (useFileLoop && loopStart >= 0) {
        if (loopEnd < loopStart)
            return tr("its loop (frames %1 to %2) ends before it starts").arg(loopStart).arg(loopEnd);
        if (loopEnd >= frames)
            return tr("its loop (frames %1 to %2) reaches past its %3 frames of sound")
                .arg(loopStart)
                .arg(loopEnd)
                .arg(frames);
    }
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

namespace {

// A file that passed its checks, waiting to be copied onto its key.
struct ImportItem {
    QString path;
    KVimportProbe probe;
    int nameKey;
    bool aiff;
    int sequence;
    QString kind;
};

// The import's progress: checking and copying count one step per file each.
struct ImportProgress {
    int done = 0;
    int total = 0;
    QElapsedTimer clock;
};

// Checks every file of the batches: what cannot be read or refuses its own
// claims is listed, the rest is returned. The first kind of file whose root
// keys cannot be found is named in the outcome's refusal (and in *refusedKind);
// the others are still checked, so that each file is accounted for.
KVjobOutcome checkFiles(const QVector<KVimportBatch>& batches, const KVimportOptions& options,
                        KVimportOutcome* outcome, ImportProgress* progress, QVector<ImportItem>* items,
                        QString* refusedKind)
{
    for (const KVimportBatch& batch : batches) {
        const QString kind = batch.aiff ? QStringLiteral("AIFF-Files") : QStringLiteral("WAV-Files");
        int sequence = 0;
        for (const QString& file : batch.files) {
            // Dropped files arrive in record form (backslashes); names are
            // taken from the file system's form.
            const QString path = localPath(batch.folder + file);
            reportProgress(progress->done++, progress->total, tr("Checking \"%1\"").arg(path), progress->clock);
            if (KVprogress_isCancelled())
                return KVjobOutcome::Cancelled;
            if (batch.other) {
                outcome->problems.append(leftOut(path, tr("not a WAV or AIFF file")));
                ++progress->done;
                continue;
            }
            const QByteArray name = engineName(QFileInfo(path).fileName());
            ImportItem item{path,       KVimportProbe::of(path, batch.aiff), KVkey_keyFromFileName(name.constData()),
                            batch.aiff, sequence,                            kind};
            if (!item.probe.readable) {
                outcome->problems.append(leftOut(path, reasonOf(item.probe.error, path)));
                ++progress->done;
                continue;
            }
            // What the file claims must fit its data before any key depends
            // on it; a file refused for that is not asked for its key.
            const QString refusal = item.probe.importRefusal(options.useFileLoop);
            if (!refusal.isEmpty()) {
                outcome->problems.append(leftOut(path, refusal));
                ++progress->done;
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
            if (!missing.isEmpty() && outcome->refusal.isEmpty()) {
                outcome->refusal = missing.arg(kind, path);
                *refusedKind = kind;
            }
            items->append(item);
        }
    }
    return KVjobOutcome::Done;
}

// The key a checked file goes to; outside 0..127 when none is left.
int targetKey(const ImportItem& item, const KVimportOptions& options)
{
    switch (options.mode) {
    case KVimportMode::FileRootKey: return item.probe.rootKey;
    case KVimportMode::FileNameKey: return item.nameKey;
    case KVimportMode::FileRootKeyElseName: return item.probe.rootKey >= 0 ? item.probe.rootKey : item.nameKey;
    case KVimportMode::Sequential: return options.firstKey + item.sequence;
    }
    return -1;
}

// The record of a key whose file was just copied: markers, loop and fades
// from the layer's record settings, or the file's own loop when it is used.
void setImportedKey(KVmsl_key* key, const ImportItem& item, const KVrecordsettings& rs, const KVimportOptions& options)
{
    // In range: importRefusal() keeps n + kFramesBefore + kFramesAfter
    // within 32 bits and a used loop inside the n frames.
    const int n = static_cast<int>(item.probe.frames);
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
        key->Loop_In = static_cast<int32_t>(item.probe.loopStart + kFramesBefore);
        key->Loop_Out = static_cast<int32_t>(item.probe.loopEnd + kFramesBefore + 1);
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
}

} // namespace

KVjobOutcome KVimport_run(KVprj* project, const QVector<KVimportBatch>& batches, const KVimportOptions& options,
                          KVimportOutcome* outcome)
{
    KVmsl* m = &project->multisamples[options.multisample];
    ImportProgress progress;
    for (const KVimportBatch& batch : batches)
        progress.total += 2 * batch.files.size();
    progress.clock.start();
    QVector<ImportItem> items;
    QString refusedKind;
    if (checkFiles(batches, options, outcome, &progress, &items, &refusedKind) == KVjobOutcome::Cancelled)
        return KVjobOutcome::Cancelled;
    if (!outcome->refusal.isEmpty()) {
        // Nothing is written: the refused kind is named by the refusal, the
        // readable files of another kind are listed.
        for (const ImportItem& item : items)
            if (item.kind != refusedKind)
                outcome->problems.append(
                    leftOut(item.path, tr("not imported, because the %1 were refused").arg(refusedKind)));
        return KVjobOutcome::Failed;
    }
    outcome->anyItem = !items.isEmpty();
    progress.done = progress.total - items.size();

    for (const ImportItem& item : items) {
        reportProgress(progress.done++, progress.total, tr("Copying \"%1\"").arg(item.path), progress.clock);
        if (KVprogress_isCancelled())
            return KVjobOutcome::Cancelled;
        // Never beyond the last key: what does not fit is listed.
        const int target = targetKey(item, options);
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
            // Given up at its next piece: the key stays as it was.
            if (KVprogress_gaveUp())
                return KVjobOutcome::Cancelled;
            outcome->problems.append(leftOut(item.path, reasonOf(QString::fromUtf8(error), item.path)));
            continue;
        }
        outcome->lastKey = target;
        setImportedKey(key, item, m->recordsettings, options);
        m->KBrangeIn = static_cast<int16_t>(std::min<int>(m->KBrangeIn, target));
        m->KBrangeOut = static_cast<int16_t>(std::max<int>(m->KBrangeOut, target));
    }
    return KVjobOutcome::Done;
}
