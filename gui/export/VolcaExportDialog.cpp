// The volca sample transfer dialog.
#include "VolcaExportDialog.h"

#include "ui_VolcaExportDialog.h"

#include "AudioStreams.h"
#include "ExportWriters.h"
#include "KestrelvaneModel.h"
#include "ProgressDialog.h"
#include "Prompt.h"
#include "TemplateExporter.h"
#include "kv_filesystem.h"
#include "kv_job.h"
#include "kv_records.h"
#include "kv_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// buildVolcaStream puts a header of this size before the audio. playStream skips it, because
// play() takes bare frames and would send the header to the device as sound.
const int32_t kStreamHeaderBytes = 44;
// The estimate of an erase run: each slot's stream with the pause after it,
// the last pause left out.
const int64_t kEraseSlotFrames = 164392;
const int64_t kErasePauseFrames = 60000;
const int kPollMs = 10;
const int kPauseMs = 1000;

} // namespace

VolcaExportDialog::VolcaExportDialog(ExportSettings exportSettings, KestrelvaneModel* model, QWidget* parent)
    : QDialog(parent), ui(new Ui::VolcaExportDialog), exportSettings(exportSettings), model(model), progress(this)
{
    ui->setupUi(this);
    // The warning wraps: no narrower than its preferred width, where the
    // height the dialog opens with holds every line (a small screen would
    // otherwise shrink the width after the height was chosen).
    ensurePolished();
    setMinimumWidth(sizeHint().width());
    // Zeroed entries carry no buffer and a status other than 1, so the destructor can release them
    // and Start skips none of them, even when no preparation succeeded.
    std::memset(samples, 0, sizeof samples);
    progress.setModal(true);
    progress.setRange(0, 100);
    progress.setMinimumDuration(0);
    progress.setAutoClose(true);
    // Reaching the maximum must not reset the window by itself: runs end through explicit reset()
    // calls, which also hide it since auto-close is on.
    progress.setAutoReset(false);
    progress.reset(); // it would show itself a while after it was built
    timer.setInterval(kPollMs);
    connect(&timer, &QTimer::timeout, this, &VolcaExportDialog::onTimeout);
    pause.setSingleShot(true);
    pause.setTimerType(Qt::PreciseTimer);
    pause.setInterval(kPauseMs);
    connect(&pause, &QTimer::timeout, this, [this] {
        elapsedFrames += pauseFrames;
        // mode still names the stream that just ended, and only Transfer and Erase ever pause, so
        // the else branch is an erase run.
        if (mode == Transfer)
            transferSample();
        else
            eraseSample();
    });
    // A cancel in the pause between two streams ends the run before the next
    // stream starts, so no piece of it reaches the device.
    connect(&progress, &QProgressDialog::canceled, this, [this] {
        // A cancel while a stream plays is left to onTimeout, which sees it at its next poll.
        if (pause.isActive()) {
            pause.stop();
            endRun();
        }
    });
    AudioStreams::addListener(&played);
    resetRunState();
}

// The listener has to go before played is destroyed, or the output would report to a dead object.
// A preparation still running is only asked to cancel: its completion holds the dialog through a
// QPointer and finds it null, and the shared Preparation frees the entries nobody took over.
VolcaExportDialog::~VolcaExportDialog()
{
    if (preparing && preparationJob)
        preparationJob->cancel();
    timer.stop();
    pause.stop();
    AudioStreams::requestStop();
    AudioStreams::removeListener(&played);
    KVutil_freeAndNull(&streamBuffer);
    ExportWriters::freeVolcaSamples(samples);
}

// prepare() can finish before it returns, when no job could be started; then neither flag is set
// and the dialog is never shown. With a job running it opens with its run buttons disabled, and
// preparationFinished enables them or closes it.
int VolcaExportDialog::exec()
{
    prepare();
    if (!preparing && !prepared) {
        setResult(Rejected);
        return Rejected;
    }
    return QDialog::exec();
}

// One minute is 60 * 44100 = 2646000 frames. For 3000000 frames that gives 1 minute, and 68 whole
// seconds less 60 leave 8, shown as 1:08. A negative rest, when a run outlasts its estimate, shows
// as 0:00.
QString VolcaExportDialog::timeLeftText(int64_t frames)
{
    const int64_t r = std::max<int64_t>(0, frames);
    const int64_t minutes = r / 2646000;
    const int64_t seconds = r / 44100 - 60 * minutes;
    return tr("Time left: %1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

QString VolcaExportDialog::clearAllFile()
{
    return TemplateExporter::resourceFolder() + QStringLiteral("/delete_all.wav");
}

QString VolcaExportDialog::restoreDefaultFile()
{
    return TemplateExporter::resourceFolder() + QStringLiteral("/default.wav");
}

// What the preparation's worker fills; the entries' buffers are freed with it
// unless the dialog took them over.
struct VolcaExportDialog::Preparation {
    Preparation() { std::memset(samples, 0, sizeof samples); }
    ~Preparation() { ExportWriters::freeVolcaSamples(samples); }
    VolcaSampleEntry samples[KV_VOLCA_ENTRIES];
    int lastIndex = -1;
    int64_t frames = 1;
    float memory = 0.0f;
    char message[KV_MSG_SIZE] = "";
    // Stays Failed when no job ran at all, so prepare() can hand an untouched Preparation to
    // preparationFinished and have it reported as a failure.
    KVexportResult result = KVexportResult::Failed;
};

// Runs at most once in the dialog's life, since preparationStarted is never cleared. The worker
// writes only into the shared Preparation and works on a copy of the project; the entries reach
// the dialog in preparationFinished.
void VolcaExportDialog::prepare()
{
    if (preparationStarted)
        return;
    preparationStarted = true;
    auto preparation = std::make_shared<Preparation>();
    preparation->frames = transferFrames;
    QPointer<VolcaExportDialog> self(this);
    KVjob* job = nullptr;
    if (model && model->currentProject()) {
        const ExportSettings settings = exportSettings;
        job = model->startJobOnProject(
            model->projectId(model->currentProjectIndex()), -1, KestrelvaneModel::JobResult::Nothing,
            [settings, preparation](KVprj* copy, std::string*) {
                Preparation& p = *preparation;
                p.result = ExportWriters::prepareVolcaSamples(copy, settings, p.samples, &p.lastIndex, &p.frames,
                                                              &p.memory, p.message);
                return p.result == KVexportResult::Done        ? KVjobOutcome::Done
                       : p.result == KVexportResult::Cancelled ? KVjobOutcome::Cancelled
                                                                 : KVjobOutcome::Failed;
            },
            [self, preparation](KVjobOutcome, const QString&, int, const KVprj&) {
                if (self)
                    self->preparationFinished(preparation.get());
            });
    }
    if (!job) {
        preparationFinished(preparation.get());
        return;
    }
    // The dialog tells its end.
    KVjob::titled(job, tr("Volca Sample preparation"), true);
    preparing = true;
    preparationJob = job;
    setButtonsEnabled(false);
    closing.follow(job, ProgressDialog::showFor(job, this, tr("Initializing Volca Sample")));
}

void VolcaExportDialog::preparationFinished(Preparation* preparation)
{
    preparing = false;
    preparationJob = nullptr;
    setButtonsEnabled(true);
    const int closeResult = closing.ended();
    if (closeResult >= 0) {
        // Closed while it ran: nothing of it is kept.
        QDialog::done(closeResult);
        emit preparationEnded(false);
        return;
    }
    const QString text = KVutil_toSlashPath(KVutil_fromRecordText(preparation->message));
    if (preparation->result != KVexportResult::Done) {
        if (preparation->result == KVexportResult::Failed)
            Prompt::information(this, tr("Init Error"),
                                tr("Could not initialize Volca Sample.") +
                                    (text.isEmpty() ? QString() : QStringLiteral("\n\n") + text.trimmed()));
        // When prepare() fails at once inside exec(), the dialog is not open yet; exec() then
        // returns Rejected itself.
        if (isVisible())
            reject();
        emit preparationEnded(false);
        return;
    }
    // The entries and their buffers are the dialog's from here on.
    std::memcpy(samples, preparation->samples, sizeof samples);
    // Wiping the worker's copy hands the buffers over: left in place, both destructors would free
    // the same memory.
    std::memset(preparation->samples, 0, sizeof preparation->samples);
    lastIndex = preparation->lastIndex;
    transferFrames = preparation->frames;
    prepared = true;
    const int percent = static_cast<int>(preparation->memory * 100.0f);
    ui->progressBar->setValue(std::min(percent, 100));
    ui->label_memoryUsage->setText(tr("%1%").arg(percent));
    ui->label_transferDuration->setText(
        tr("%1 s").arg(static_cast<int64_t>(static_cast<double>(transferFrames) / 44100.0)));
    // Keys left out for the memory or the number of slots.
    if (!text.isEmpty())
        Prompt::information(this, tr("Information"), text);
    emit preparationEnded(true);
}

// Close is not among them: it must work during the preparation, where done() cancels the job.
void VolcaExportDialog::setButtonsEnabled(bool on)
{
    for (QPushButton* b : {ui->pushButton_start, ui->pushButton_eraseSelected, ui->pushButton_clearAll,
                           ui->pushButton_restoreDefault})
        b->setEnabled(on);
}

// accept(), reject() and closing the window all end here. With no preparation running the dialog
// closes at once; otherwise the result is kept and preparationFinished applies it through
// QDialog::done.
void VolcaExportDialog::done(int result)
{
    // The preparation stops at its next piece of work; the dialog and the
    // progress window stay until it has, and the status bar tells its end.
    if (!closing.closeLater(result)) {
        QDialog::done(result);
        return;
    }
    if (KVjob* job = closing.job())
        job->setQuiet(false);
}

// The frame counts start at 1, not 0, because showRunProgress divides by runFrames. The entries'
// status is not touched, which is what lets a later Start resume.
void VolcaExportDialog::resetRunState()
{
    eraseSlots.clear();
    currentIndex = 0;
    currentFrames = 1;
    runFrames = 1;
    elapsedFrames = 0;
}

void VolcaExportDialog::startProgress(const QString& title)
{
    // reset() also clears the cancel flag of an earlier run; with it still set, playStream would
    // end the new run before its first stream.
    progress.reset();
    progress.setWindowTitle(title);
    progress.setLabelText(QString());
}

bool VolcaExportDialog::play(const uint8_t* data, int32_t bytes, QString* reason)
{
    // The stream is data: converted to another rate or mixed to one channel
    // it would no longer be understood, so only an output that plays it as
    // it is will do.
    const KVaudioparams out = AudioStreams::outputParams();
    if (!AudioStreams::isOutputRunning()) {
        *reason = tr("No audio output is running.");
        return false;
    }
    if (out.sampleRate != static_cast<int32_t>(KV_VOLCA_RATE) || out.numberOfChannels != 2 ||
        out.bitsPerSample < 16) {
        *reason = tr("The transfer needs an audio output at 44100 Hz in stereo with 16 bits or more; the output "
                     "runs at %1 Hz with %2 channel(s) and %3 bits.")
                      .arg(out.sampleRate)
                      .arg(out.numberOfChannels)
                      .arg(out.bitsPerSample);
        return false;
    }
    // Cleared before the start, or the first poll could read the position of the previous stream.
    played.frames = 0;
    char error[KV_MSG_SIZE] = "";
    // Success alone is not enough: if nothing is playing, the first onTimeout would take the
    // stream for finished and mark an entry as sent.
    if (!AudioStreams::playSample(ExportWriters::volcaStreamFormat(), data, bytes, error) ||
        !AudioStreams::isPlaying()) {
        *reason = KVutil_fromRecordText(error);
        return false;
    }
    return true;
}

void VolcaExportDialog::on_pushButton_start_clicked()
{
    startProgress(tr("Transferring samples..."));
    resetRunState();
    runFrames = transferFrames;
    // Entries sent in an earlier, cancelled run are not sent again.
    while (currentIndex <= lastIndex && samples[currentIndex].status == 1) {
        // streamFrames is the true length noted when the entry was sent. With three entries and
        // the first one sent, the run shrinks by that stream and one pause and starts at index 1,
        // titled 2/3. The last entry has no pause to take off.
        runFrames -= samples[currentIndex].streamFrames + (currentIndex < lastIndex ? KV_VOLCA_PAUSE_FRAMES : 0);
        ++currentIndex;
    }
    if (currentIndex <= lastIndex)
        transferSample();
}

void VolcaExportDialog::transferSample()
{
    const VolcaSampleEntry& entry = samples[currentIndex];
    playStream(&entry, currentIndex, Transfer);
}

void VolcaExportDialog::on_pushButton_eraseSelected_clicked()
{
    resetRunState();
    startProgress(tr("Erasing..."));
    // The slots the selected keys are sent to: never one the transfer does
    // not write.
    const KVmsl* layer = model ? model->currentMultisample() : nullptr;
    for (int i = 0; layer && i <= lastIndex; ++i) {
        const int key = samples[i].key;
        if (key >= 0 && key < KV_KEYS && layer->keys[key].selected)
            eraseSlots.append(samples[i].slot);
    }
    if (eraseSlots.isEmpty()) {
        Prompt::information(this, tr("Erase Error"), tr("There are no Keys selected, so nothing will be erased."));
        return;
    }
    // Three slots give 3 * 164392 - 60000 = 433176 frames.
    runFrames = eraseSlots.size() * kEraseSlotFrames - kErasePauseFrames;
    eraseSample();
}

// In an erase run currentIndex counts through eraseSlots, not through samples.
void VolcaExportDialog::eraseSample()
{
    playStream(nullptr, eraseSlots[currentIndex], Erase);
}

void VolcaExportDialog::playStream(const VolcaSampleEntry* entry, int slot, Mode playMode)
{
    // Cancelled in the pause before this stream: it never starts.
    if (progress.wasCanceled()) {
        endRun();
        return;
    }
    const bool erase = entry == nullptr;
    uint8_t* stream = nullptr;
    int32_t bytes = 0;
    int64_t frames = 0;
    char message[KV_MSG_SIZE] = "";
    if (!ExportWriters::buildVolcaStream(&stream, &bytes, erase ? nullptr : &entry->format,
                                         erase ? nullptr : entry->data, erase ? 0 : entry->bytes, slot, &frames,
                                         message, erase, false)) {
        endRun();
        Prompt::information(this, tr("Conversion Error"), tr("Sample could not be converted."));
        return;
    }
    currentFrames = frames;
    QString reason;
    if (!play(stream + kStreamHeaderBytes, bytes - kStreamHeaderBytes, &reason)) {
        // streamBuffer does not hold this stream yet, so endRun would not free it.
        std::free(stream);
        endRun();
        Prompt::information(this, tr("Playback Error"),
                            tr("Sample could not be played.") +
                                (reason.isEmpty() ? QString() : QStringLiteral("\n\n") + reason));
        return;
    }
    mode = playMode;
    // From here on stopStream or the destructor frees the stream.
    streamBuffer = stream;
    showRunProgress(elapsedFrames);
    timer.start();
}

void VolcaExportDialog::showRunProgress(int64_t elapsed)
{
    // The total of a run is partly an estimate, so the value is capped at 99. 441000 of 1764000
    // frames give 25.
    progress.setValue(std::min(99, static_cast<int>(static_cast<double>(elapsed) / runFrames * 100)));
    if (mode == Transfer)
        progress.setWindowTitle(tr("Transferring %1/%2").arg(currentIndex + 1).arg(lastIndex + 1));
    else if (mode == Erase)
        progress.setWindowTitle(tr("Erasing %1/%2").arg(currentIndex + 1).arg(eraseSlots.size()));
}

void VolcaExportDialog::on_pushButton_clearAll_clicked()
{
    playResource(clearAllFile(), ClearAll, tr("Clearing..."));
}

void VolcaExportDialog::on_pushButton_restoreDefault_clicked()
{
    playResource(restoreDefaultFile(), RestoreDefault, tr("Resetting..."));
}

void VolcaExportDialog::playResource(const QString& path, Mode playMode, const QString& title)
{
    startProgress(title);
    resetRunState();
    KVwaveformat format{};
    uint8_t* data = nullptr;
    int32_t bytes = 0;
    char error[KV_MSG_SIZE] = "";
    const QByteArray file = path.toUtf8();
    // The file is a stream as it is played: 44.1 kHz stereo 16 bit only.
    const KVwaveformat wanted = ExportWriters::volcaStreamFormat();
    if (!ExportWriters::readWavData(file.constData(), &format, &data, &bytes, error) ||
        !ExportWriters::isSameWavFormat(&format, &wanted)) {
        KVutil_freeAndNull(&data);
        Prompt::information(this, tr("Wav Read Error"), tr("Could not read WAV file."));
        return;
    }
    // Four bytes make one stereo 16-bit frame: 352800 bytes are 88200 frames, two seconds. The
    // single stream is the whole run.
    currentFrames = runFrames = bytes / 4;
    QString reason;
    if (!play(data, bytes, &reason)) {
        KVutil_freeAndNull(&data);
        Prompt::information(this, tr("Wav Playback Error"),
                            tr("Could not play WAV file.") +
                                (reason.isEmpty() ? QString() : QStringLiteral("\n\n") + reason));
        return;
    }
    mode = playMode;
    streamBuffer = data;
    progress.setValue(0);
    timer.start();
}

void VolcaExportDialog::on_pushButton_close_clicked()
{
    accept();
}

void VolcaExportDialog::stopStream()
{
    timer.stop();
    KVutil_freeAndNull(&streamBuffer);
}

// Used when a run breaks off outside a playing stream: a cancel in the pause, or a stream that
// could not be built or played. Entries already sent keep their status.
void VolcaExportDialog::endRun()
{
    stopStream();
    pause.stop();
    AudioStreams::requestStop();
    progress.reset();
}

void VolcaExportDialog::pauseThen(int frames)
{
    pauseFrames = frames;
    pause.start();
}

// Drives a run from one stream to the next. While the output plays it updates the progress; once
// the output is silent it books the finished stream and either starts a pause, whose end launches
// the next stream, or closes the run.
void VolcaExportDialog::onTimeout()
{
    if (progress.wasCanceled()) {
        // Entries sent so far keep their mark: Start resumes after them.
        stopStream();
        AudioStreams::requestStop();
        return;
    }
    if (AudioStreams::isPlaying()) {
        // The position is capped at the stream's own length, so a count running past it cannot eat
        // into the rest of the run.
        const int64_t e = elapsedFrames + std::min<int64_t>(played.frames, currentFrames);
        progress.setLabelText(timeLeftText(runFrames - e));
        showRunProgress(e);
        return;
    }
    stopStream();
    const int finished = currentIndex;
    if (mode == Transfer) {
        // Set only after the whole stream has played: one cut off by a cancel stays unmarked and
        // is sent again from its beginning.
        samples[finished].status = 1;
        samples[finished].streamFrames = currentFrames;
    }
    elapsedFrames += currentFrames;
    currentIndex += 1;
    currentFrames = 1;
    switch (mode) {
    case Transfer:
        if (finished < lastIndex) {
            pauseThen(KV_VOLCA_PAUSE_FRAMES);
        } else {
            progress.reset();
            accept();
        }
        break;
    case Erase:
        // currentIndex has already moved on: of three slots, 1 and 2 lead to a pause and 3 ends
        // the run, with the dialog left open.
        if (currentIndex < eraseSlots.size())
            pauseThen(static_cast<int>(kErasePauseFrames));
        else
            progress.reset();
        break;
    case ClearAll:
        progress.reset();
        break;
    case RestoreDefault:
        progress.reset();
        accept();
        break;
    }
}
