#include "AutoDialog.h"

#include "ui_AutoDialog.h"

#include "KestrelvaneModel.h"
#include "Prompt.h"
#include "kv_batch.h"
#include "kv_keyfiles.h"
#include "kv_keysample.h"

AutoDialog::AutoDialog(KestrelvaneModel* model, QWidget* parent) : KeyBatchDialog(model, parent), ui(new Ui::AutoDialog)
{
    ui->setupUi(this);
    KVsample* sample = loadedSample();
    // Percentages of the loaded key's note and loop need both to have a length.
    KVautoSettings probe;
    const bool usable = sample && model->currentMultisample() &&
                        KVauto_settingsFor(model->currentMultisample(), sample->keyRecord,
                                           sample->format.nSamplesPerSec, &probe);
    if (!sample) {
        ui->checkBox_autoNote_adjustSilenceMarkers->setEnabled(false);
        ui->checkBox_adjustNoteLengths->setEnabled(false);
    }
    if (!usable)
        ui->radioButton_autoLoop_useKeySample->setEnabled(false);
    ui->groupBox_releaseOff->hide();
}

AutoDialog::~AutoDialog()
{
    delete ui;
}

bool AutoDialog::processKeySamples()
{
    KVprj* project = model->currentProject();
    if (!project)
        return true;
    const bool useLoaded = ui->radioButton_autoLoop_useKeySample->isChecked();
    KVsample* sample = loadedSample();
    const KVmsl_key* loaded = sample ? sample->keyRecord : nullptr;
    KVkey_refreshSampleFlags(true);

    QVector<KVmsl*> multisamples;
    if (ui->radioButton_processInMultisample->isChecked()) {
        if (model->multisampleCount() > 0 && model->currentMultisample())
            multisamples.append(model->currentMultisample());
    } else {
        multisamples = projectMultisamples();
    }
    clearFailures();
    for (KVmsl* m : multisamples) {
        KVautoSettings settings;
        settings.autoNote = ui->checkBox_autoNote->isChecked();
        settings.autoLoop = ui->checkBox_autoLoop->isChecked();
        settings.releaseOff = ui->checkBox_releaseOff->isChecked();
        if (!KVauto_settingsFor(m, useLoaded ? loaded : nullptr, sample ? sample->format.nSamplesPerSec : 0,
                                &settings))
            continue;
        if (loaded) {
            // Silence and note length come from the loaded key in both modes.
            settings.loadedSilenceIn = loaded->Silence_In;
            settings.loadedSilenceOut = loaded->Silence_Out;
            settings.loadedNoteFrames = loaded->Note_Out - loaded->Note_In;
            settings.loadedRate = sample->format.nSamplesPerSec;
        }
        const bool copySilence = ui->checkBox_autoNote_adjustSilenceMarkers->isChecked() && loaded;
        const bool copyLength = ui->checkBox_adjustNoteLengths->isChecked() && loaded;

        QVector<Key> keys;
        for (int k = m->KBrangeIn; k <= m->KBrangeOut && k < KV_KEYS; ++k) {
            if (k < 0 || !m->keys[k].selected || !m->keys[k].hasSample)
                continue;
            if (useLoaded && &m->keys[k] == loaded)
                continue;
            keys.append({m, k});
        }
        const QString label = tr("Multi-Sample: %1  Working on Key: %2").arg(QString::fromUtf8(m->name));
        auto labelOf = [&](const Key& k) { return label.arg(k.key); };
        const Outcome outcome = runKeys(keys, QString(), [&](const Key& k, char* error) {
            KVautoSettings own = settings;
            // Never onto the loaded key itself.
            const bool isLoaded = &k.multisample->keys[k.key] == loaded;
            own.copySilence = copySilence && !isLoaded;
            own.copyNoteLength = copyLength && !isLoaded;
            return KVauto_detectKey(project, k.multisample, k.key, own, error) != 0;
        }, labelOf);
        if (outcome == Outcome::Cancelled)
            return false;
    }
    return true;
}

void AutoDialog::on_pushButton_start_clicked()
{
    progress.reset();
    const bool finished = processKeySamples();
    model->detectNoteMarkers(false, false);
    progress.reset();
    if (finished && !failures().isEmpty())
        Prompt::critical(this, tr("Error"), tr("Error reading data from disk:\n%1").arg(failures().join('\n')));
}

void AutoDialog::on_pushButton_cancel_clicked()
{
    reject();
}
