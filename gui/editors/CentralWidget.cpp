/*
 * Joins the waveform view to the buttons around it and to the model. Clicks go out to the view as
 * fitting and marker visibility, or to the model as playback; the model reports loaded samples,
 * changed key records and loop changes back through the listener calls. Loop markers depend on
 * both sides, the key's loop mode and the state of the buttons, and updateLoopMarkerGroups()
 * combines the two. The model may be null, in which case the playback buttons do nothing.
 */
#include "CentralWidget.h"

#include "FlowLayout.h"
#include "KestrelvaneModel.h"
#include "Prompt.h"
#include "WaveformView.h"
#include "kv_keysample.h"
#include "ui_CentralWidget.h"

CentralWidget::CentralWidget(KestrelvaneModel* m, QWidget* parent)
    : QWidget(parent), ui(new Ui::CentralWidget), model(m)
{
    // Also connects the on_<object>_<signal> slots by name: renaming a button or a slot breaks its
    // link without a compile error.
    ui->setupUi(this);
    // Offered by the form, not by the program.
    ui->pushButton_fitToViewRelease->hide();
    ui->pushButton_showAllMarkers->hide();
    ui->pushButton_showReleaseMarkers->hide();
    ui->pushButton_playAll->hide();
    ui->pushButton_playRelease->hide();
    // The three button groups go onto a second row when the window is narrow.
    auto* groups = new FlowLayout;
    groups->setContentsMargins(1, 0, 1, 0);
    groups->setSpacing(6);
    for (QWidget* group : {ui->widget, ui->widget_2, ui->widget_3}) {
        // Taken out of the old layout first, so that no group is managed by two layouts.
        ui->horizontalLayout->removeWidget(group);
        groups->addWidget(group);
    }
    // removeItem() does not delete the layout, so that is done here; the pointer is cleared so
    // that ui keeps no dangling one.
    ui->gridLayout->removeItem(ui->horizontalLayout);
    delete ui->horizontalLayout;
    ui->horizontalLayout = nullptr;
    ui->gridLayout->addLayout(groups, 1, 0);
    // Set after setupUi() has connected the slots, so a change of state runs the toggled slot and
    // reaches the view.
    ui->pushButton_showNoteMarkers->setChecked(true);
    ui->pushButton_showLoopMarkers->setChecked(true);
    // No button here switches the cursor's group, so it is turned on once.
    ui->waveformView->setMarkerGroupVisible(QString::fromLatin1(KVmarker_name(KVmarker::Cursor)), true);
    if (model)
        model->addListener(this);
}

CentralWidget::~CentralWidget()
{
    // The model must outlive this widget, and would otherwise keep a pointer to a destroyed
    // listener.
    if (model)
        model->removeListener(this);
    delete ui;
}

WaveformView* CentralWidget::waveformView() const
{
    return ui->waveformView;
}

void CentralWidget::onLoopSettingChanged(bool enabled)
{
    // Works through the button: a changed state emits toggled(), whose slot updates the view,
    // while an equal state emits nothing.
    ui->pushButton_showLoopMarkers->setChecked(enabled);
}

void CentralWidget::onKeySampleLoaded(const KVsample* sample)
{
    // A sample without data or key record leaves the marker groups as they were.
    if (sample && sample->data && sample->keyRecord())
        updateLoopMarkerGroups(sample->keyRecord()->loopMode != KV_LOOP_NONE);
}

void CentralWidget::onKeyRecordChanged(int key)
{
    const KVsample* sample = model->currentSample();
    // Only the key on show counts: with key 60 loaded, a change to key 61 leaves the markers
    // alone.
    if (sample && sample->data && sample->keyRecord() && sample->key == static_cast<uint32_t>(key))
        updateLoopMarkerGroups(sample->keyRecord()->loopMode != KV_LOOP_NONE);
}

void CentralWidget::onLoopModeChanged(int mode)
{
    updateLoopMarkerGroups(mode != KV_LOOP_NONE);
}

// Shows a group only if the key loops and the group's own button is checked. The buttons are not
// touched, so a key without a loop hides both groups and the next looped one brings back those
// still checked.
void CentralWidget::updateLoopMarkerGroups(bool loopEnabled)
{
    ui->waveformView->setMarkerGroupVisible(QStringLiteral("Loop"),
                                            loopEnabled && ui->pushButton_showLoopMarkers->isChecked());
    ui->waveformView->setMarkerGroupVisible(QStringLiteral("LoopSearch"),
                                            loopEnabled && ui->pushButton_showLoopSearchMarkers->isChecked());
}

void CentralWidget::on_pushButton_fitToView_clicked()
{
    ui->waveformView->fitToView(0);
}

void CentralWidget::on_pushButton_fitToViewNote_clicked()
{
    ui->waveformView->fitToView(1);
}

void CentralWidget::on_pushButton_fitToViewLoop_clicked()
{
    ui->waveformView->fitToView(2);
}

void CentralWidget::on_pushButton_fitToViewRelease_clicked()
{
    ui->waveformView->fitToView(3);
}

void CentralWidget::on_pushButton_showNoteMarkers_toggled(bool checked)
{
    ui->waveformView->setMarkerGroupVisible(QStringLiteral("Note"), checked);
}

void CentralWidget::on_pushButton_showLoopMarkers_toggled(bool checked)
{
    ui->waveformView->setMarkerGroupVisible(QStringLiteral("Loop"), checked);
}

void CentralWidget::on_pushButton_showLoopSearchMarkers_toggled(bool checked)
{
    ui->waveformView->setMarkerGroupVisible(QStringLiteral("LoopSearch"), checked);
}

void CentralWidget::on_pushButton_showReleaseMarkers_toggled(bool checked)
{
    ui->waveformView->setMarkerGroupVisible(QStringLiteral("Release"), checked);
}

void CentralWidget::on_pushButton_showSilenceMarkers_toggled(bool checked)
{
    ui->waveformView->setMarkerGroupVisible(QStringLiteral("Silence"), checked);
}

void CentralWidget::on_pushButton_showLoopSearchResultMarkers_toggled(bool checked)
{
    // The results have a setter of their own instead of a group name, so updateLoopMarkerGroups()
    // does not change them.
    ui->waveformView->setResultMarkersVisible(checked);
}

void CentralWidget::on_pushButton_showLoopOverlay_toggled(bool checked)
{
    ui->waveformView->setLoopOverlayVisible(checked);
}

void CentralWidget::on_pushButton_playAll_clicked()
{
    if (model)
        model->playAll();
}

void CentralWidget::on_pushButton_playNote_clicked()
{
    if (model)
        model->playNote();
}

void CentralWidget::on_pushButton_playLoop_clicked()
{
    if (model)
        model->playLoop();
}

void CentralWidget::on_pushButton_playRelease_clicked()
{
    if (model)
        model->playRelease();
}

void CentralWidget::on_pushButton_playCursor_clicked()
{
    // Without a model the click is ignored; the hint appears only when playFromCursor() returns
    // false.
    if (model && !model->playFromCursor())
        Prompt::information(this, tr("Information"), tr("Please place the cursor into the Note area!"));
}

void CentralWidget::on_pushButton_stop_clicked()
{
    if (model)
        model->stopPlayback();
}
