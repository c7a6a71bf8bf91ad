#include "NormalizeDialog.h"

#include "ui_NormalizeDialog.h"

#include "KestrelvaneModel.h"
#include "kv_keysample.h"

#include <algorithm>
#include <memory>
#include <mutex>

NormalizeDialog::NormalizeDialog(KestrelvaneModel* model, QWidget* parent)
    : KeyBatchDialog(model, parent), ui(new Ui::NormalizeDialog)
{
    ui->setupUi(this);
    statusLabel = ui->label_info;
    // Room for two lines of status from the start: the dialog keeps its size
    // while the status changes.
    statusLabel->setMinimumHeight(2 * statusLabel->fontMetrics().lineSpacing());
    updateKeySampleCounts();
}

NormalizeDialog::~NormalizeDialog()
{
    delete ui;
}

void NormalizeDialog::updateKeySampleCounts()
{
    if (model->currentProject())
        ui->label_info->setText(keySampleCountsText(model));
}

void NormalizeDialog::showMaximumLevel(const QString& scope, double db, double percent)
{
    ui->label_info->setText(maximumLevelText(scope, db, percent));
}

void NormalizeDialog::normalizeKeys(const QVector<Key>& keys)
{
    const double target = ui->doubleSpinBox_db->value();
    const bool noteOnly = ui->checkBox_normalizeOnlyNoteAndRelease->isChecked();
    const bool linked = ui->checkBox_normalizeLeftAndRightEqually->isChecked();
    clearFailures();
    startBatch(
        [keys, target, noteOnly, linked](Batch& batch) {
            KVprj* project = batch.project();
            return batch.runKeys(keys, tr("Normalizing... (%1 % done)"), [&](const Key& k, char* error) {
                return KVkey_normalize(project, batch.layer(k), k.key, target, noteOnly, linked, error) != 0;
            });
        },
        [this, keys](Outcome outcome) {
            if (outcome == Outcome::Cancelled) {
                ui->label_info->setText(tr("Normalizing cancelled."));
                return;
            }
            reloadLoadedKey();
            finish(ui->label_info, tr("Normalizing done."), keys.size());
        },
        tr("Normalize"));
}

void NormalizeDialog::on_pushButton_normalizeProject_clicked()
{
    if (!model->currentProject())
        return;
    QVector<Key> keys;
    for (int m : projectMultisamples())
        keys += keysWithSample(m);
    normalizeKeys(keys);
}

void NormalizeDialog::on_pushButton_normalizeMultisample_clicked()
{
    if (!model->currentProject() || !model->currentMultisample())
        return;
    normalizeKeys(keysWithSample(model->currentMultisampleIndex()));
}

void NormalizeDialog::on_pushButton_normalizeSelectedSample_clicked()
{
    KVsample* sample = sampleForCommand();
    if (!sample)
        return;
    QVector<Key> keys;
    if (sample->keyRecord->hasSample)
        keys.append({model->currentMultisampleIndex(), static_cast<int>(sample->key)});
    normalizeKeys(keys);
}

void NormalizeDialog::on_pushButton_normalizeToMaximum_clicked()
{
    if (!model->currentProject())
        return;
    const bool noteOnly = ui->checkBox_normalizeOnlyNoteAndRelease->isChecked();
    const bool linked = ui->checkBox_normalizeLeftAndRightEqually->isChecked();
    clearFailures();
    QVector<QVector<Key>> layers;
    for (int m : projectMultisamples())
        layers.append(keysWithSample(m));
    auto total = std::make_shared<int>(0);
    auto reload = std::make_shared<bool>(false);
    startBatch(
        [layers, noteOnly, linked, total, reload](Batch& batch) {
            KVprj* project = batch.project();
            for (const QVector<Key>& keys : layers) {
                std::mutex lock;
                double maximum = 0.0;
                int measured = 0;
                const Outcome scan =
                    batch.measureKeys(keys, tr("Searching for maximum Level... (%1 % done)"), [&](const Key& k, char* error) {
                        double left = 0.0;
                        double right = 0.0;
                        if (!KVkey_measurePeak(&left, &right, project, batch.layer(k), k.key, noteOnly, error))
                            return false;
                        std::lock_guard<std::mutex> guard(lock);
                        maximum = std::max({maximum, left, right});
                        ++measured;
                        return true;
                    });
                if (scan == Outcome::Cancelled)
                    return Outcome::Cancelled;
                // A single key sample or silence has nothing to be matched to.
                if (measured < 2 || maximum <= 0.0)
                    continue;
                const double target = KVutil_linearToDb(maximum);
                *total += keys.size();
                const Outcome outcome =
                    batch.runKeys(keys, tr("Normalizing... (%1 % done)"), [&](const Key& k, char* error) {
                        return KVkey_normalize(project, batch.layer(k), k.key, target, noteOnly, linked, error) != 0;
                    });
                if (outcome == Outcome::Cancelled) {
                    *reload = true;
                    return Outcome::Cancelled;
                }
            }
            return Outcome::Done;
        },
        [this, total, reload](Outcome outcome) {
            if (outcome == Outcome::Cancelled) {
                ui->label_info->setText(tr("Normalizing cancelled."));
                if (*reload)
                    reloadLoadedKey();
                return;
            }
            // The loaded key's file may have changed too: show it again.
            reloadLoadedKey();
            finish(ui->label_info, tr("Normalizing done."), *total);
        },
        tr("Normalize"));
}

void NormalizeDialog::findHighest(const QVector<Key>& keys, const QString& scope)
{
    clearFailures();
    const bool noteOnly = ui->checkBox_normalizeOnlyNoteAndRelease->isChecked();
    auto left = std::make_shared<double>(0.0);
    auto right = std::make_shared<double>(0.0);
    startBatch([keys, noteOnly, left, right](Batch& batch) {
        return batch.scanLevels(keys, noteOnly, left.get(), right.get());
    },
               [this, scope, left, right](Outcome outcome) {
                   if (outcome == Outcome::Cancelled)
                       return;
                   const double maximum = std::max(*left, *right);
                   showMaximumLevel(scope, KVutil_linearToDb(maximum), maximum * 100.0);
               });
}

void NormalizeDialog::on_pushButton_findHighestInProject_clicked()
{
    if (!model->currentProject())
        return;
    QVector<Key> keys;
    for (int m : projectMultisamples())
        keys += keysWithSample(m);
    findHighest(keys, tr("Project"));
}

void NormalizeDialog::on_pushButton_findHighestInMultisample_clicked()
{
    if (!model->currentProject() || !model->currentMultisample())
        return;
    findHighest(keysWithSample(model->currentMultisampleIndex()), tr("Multi-Sample"));
}

void NormalizeDialog::on_pushButton_findHighestInSelectedSample_clicked()
{
    KVsample* sample = sampleForCommand();
    if (!sample)
        return;
    if (!sample->keyRecord->hasSample)
        return;
    double left = 0.0;
    double right = 0.0;
    char error[KV_MSG_SIZE] = {};
    if (!KVkey_measurePeak(&left, &right, model->currentProjectForEdit(), model->currentMultisampleForEdit(),
                           static_cast<int>(sample->key), ui->checkBox_normalizeOnlyNoteAndRelease->isChecked(),
                           error)) {
        ui->label_info->setText(QString::fromUtf8(error));
        return;
    }
    const double maximum = std::max(left, right);
    showMaximumLevel(tr("Sample"), KVutil_linearToDb(maximum), maximum * 100.0);
}

void NormalizeDialog::on_pushButton_close_clicked()
{
    accept();
}
