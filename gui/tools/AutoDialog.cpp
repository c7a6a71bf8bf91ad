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

void AutoDialog::processKeySamples()
{
    const KVprj* project = model->currentProject();
    if (!project)
        return;
    const bool useLoaded = ui->radioButton_autoLoop_useKeySample->isChecked();
    KVsample* sample = loadedSample();
    const KVmsl_key* loaded = sample ? sample->keyRecord : nullptr;
    KVkey_refreshSampleFlags(true);

    QVector<int> multisamples;
    if (ui->radioButton_processInMultisample->isChecked()) {
        if (model->multisampleCount() > 0 && model->currentMultisample())
            multisamples.append(model->currentMultisampleIndex());
    } else {
        multisamples = projectMultisamples();
    }
    // Everything each layer needs, taken here from the records and the
    // dialog; the detection runs on the job's copy.
    struct Layer {
        KVautoSettings settings;
        bool copySilence;
        bool copyLength;
        int loadedKey; // the loaded key when it is of this layer, else -1
        QVector<Key> keys;
        QString label;
    };
    QVector<Layer> layers;
    for (int index : multisamples) {
        const KVmsl* m = model->multisample(index);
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
        Layer layer{settings, ui->checkBox_autoNote_adjustSilenceMarkers->isChecked() && loaded,
                    ui->checkBox_adjustNoteLengths->isChecked() && loaded, -1, {}, QString()};
        if (loaded && loaded >= m->keys && loaded < m->keys + KV_KEYS)
            layer.loadedKey = static_cast<int>(loaded - m->keys);
        for (int k = m->KBrangeIn; k <= m->KBrangeOut && k < KV_KEYS; ++k) {
            if (k < 0 || !m->keys[k].selected || !m->keys[k].hasSample)
                continue;
            if (useLoaded && k == layer.loadedKey)
                continue;
            layer.keys.append({index, k});
        }
        layer.label = tr("Multi-Sample: %1  Working on Key: %2").arg(QString::fromUtf8(m->name));
        layers.append(layer);
    }
    clearFailures();
    startBatch(
        [layers](Batch& batch) {
            KVprj* copy = batch.project();
            for (const Layer& layer : layers) {
                auto labelOf = [&](const Key& k) { return layer.label.arg(k.key); };
                const Outcome outcome = batch.runKeys(layer.keys, QString(), [&](const Key& k, char* error) {
                    KVautoSettings own = layer.settings;
                    // Never onto the loaded key itself.
                    const bool isLoaded = k.key == layer.loadedKey;
                    own.copySilence = layer.copySilence && !isLoaded;
                    own.copyNoteLength = layer.copyLength && !isLoaded;
                    return KVauto_detectKey(copy, batch.layer(k), k.key, own, error) != 0;
                }, labelOf);
                if (outcome == Outcome::Cancelled)
                    return Outcome::Cancelled;
            }
            return Outcome::Done;
        },
        [this](Outcome outcome) {
            model->detectNoteMarkers(false, false);
            if (outcome == Outcome::Done && !failures().isEmpty())
                Prompt::critical(this, tr("Error"),
                                 tr("Error reading data from disk:\n%1").arg(failures().join('\n')));
        },
        tr("Auto-Note/Loop"));
}

void AutoDialog::on_pushButton_start_clicked()
{
    processKeySamples();
}

void AutoDialog::on_pushButton_cancel_clicked()
{
    reject();
}
