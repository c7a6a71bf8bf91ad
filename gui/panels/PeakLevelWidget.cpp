/*
 * Moves reported peaks to the screen in three separate steps: onInputLevels only stores them,
 * onUpdateTimer moves the bars towards them through nextLevel, and requestRepaint decides whether
 * the bars are painted on this tick or a later one. A changed report or showing the widget starts
 * the timer, which stops itself once nothing moves and no repaint is owed. Device changes take the
 * same path by storing zero peaks, so the bars then fall instead of jumping.
 */
#include "PeakLevelWidget.h"

#include "ui_PeakLevelWidget.h"

#include "KestrelvaneModel.h"
#include "RenderArea.h"
#include "kv_filesystem.h"

#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kTickMs = 10;
constexpr float kFloorDb = -72.0f;
// One tick's fall: the whole bar in 100 ticks.
constexpr float kDecay = 0.01f;

} // namespace

PeakLevelWidget::PeakLevelWidget(KestrelvaneModel* model, QWidget* parent)
    : QWidget(parent), ui(new Ui::PeakLevelWidget), model(model)
{
    ui->setupUi(this);
    ui->gridLayout_2->setContentsMargins(2, 0, 2, 2);
    auto* layout = new QVBoxLayout(ui->groupBox);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(2);
    // Index 0 is the left bar and 1 the right. The group box is their parent and deletes them, so
    // the destructor leaves them alone.
    for (RenderArea*& bar : bars) {
        bar = new RenderArea(ui->groupBox);
        layout->addWidget(bar);
    }
    deviceLabel = new QLabel(tr("No Device"), ui->groupBox);
    deviceLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    layout->addWidget(deviceLabel);
    layout->addItem(new QSpacerItem(20, 1, QSizePolicy::Fixed, QSizePolicy::Expanding));

    connect(&timer, &QTimer::timeout, this, &PeakLevelWidget::onUpdateTimer);
    timer.setInterval(kTickMs);
    connect(this, &PeakLevelWidget::changePeakLevel, this, &PeakLevelWidget::onPeakLevelChanged);
    model->addListener(this);
}

PeakLevelWidget::~PeakLevelWidget()
{
    model->removeListener(this);
}

float PeakLevelWidget::nextLevel(float current, float peak)
{
    // The lower bound keeps log10 away from zero and negative input. With the arguments in this
    // order a NaN peak also gives 1e-6, because comparing with NaN is false.
    float db = 20.0f * std::log10(std::max(1e-6f, peak));
    db = std::max(kFloorDb, db);
    // A peak of 1.0 is 0 dB and gives 1.0; 0.5 is about -6.02 dB and gives about 0.916; -72 dB and
    // below give 0.
    const float target = db / -kFloorDb + 1.0f;
    // The NaN tests let a bar recover: NaN compares false with everything and stays NaN after the
    // subtraction below, so it would never leave the bar.
    if (current < target || std::isnan(current) || std::isnan(target))
        return target;
    const float fallen = current - kDecay;
    return fallen < 0.0f ? 0.0f : fallen;
}

void PeakLevelWidget::onInputLevels(float left, float right)
{
    // The peaks stay until replaced: the same report again is no news, and
    // still bars at zero levels wake nothing.
    if (left == peakLeft && right == peakRight)
        return;
    peakLeft = left;
    peakRight = right;
    // Keeps the timer alive through the next tick, even if that tick moves no bar. A hidden meter
    // only stores the peaks, and showEvent starts the ticks that pick them up.
    reported = true;
    if (isVisible() && !timer.isActive())
        timer.start();
}

void PeakLevelWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Ticks until the bars stand still (at once when nothing arrives).
    timer.start();
    emit shownChanged(true);
}

void PeakLevelWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    timer.stop();
    emit shownChanged(false);
}

void PeakLevelWidget::onUpdateTimer()
{
    bool changed = false;
    const float peaks[2] = {peakLeft, peakRight};
    for (int i = 0; i < 2; ++i) {
        // Levels are stepped in float and widened before the comparison, so a bar at rest compares
        // exactly equal and counts as unchanged.
        const double level = nextLevel(static_cast<float>(bars[i]->level()), peaks[i]);
        changed = changed || level != bars[i]->level();
        bars[i]->setLevel(level);
    }
    requestRepaint(changed);
    // Nothing new and nothing falling: the timer sleeps until the next report.
    if (!changed && !reported && !repaintPending)
        timer.stop();
    reported = false;
}

void PeakLevelWidget::requestRepaint(bool changed)
{
    // A change that comes too early for a repaint is remembered, so the last movement still
    // reaches the screen on a later tick.
    repaintPending = repaintPending || changed;
    if (!repaintPending)
        return;
    const QScreen* s = screen();
    const qreal rate = s && s->refreshRate() > 0 ? s->refreshRate() : 60.0;
    // At 60 Hz the gap is about 16.7 ms, so after a repaint the tick at 10 ms is skipped and the
    // one at 20 ms paints. The first repaint has no earlier one to wait for.
    if (sinceRepaint.isValid() && sinceRepaint.nsecsElapsed() < static_cast<qint64>(1e9 / rate))
        return;
    sinceRepaint.start();
    repaintPending = false;
    for (RenderArea* bar : bars)
        bar->update();
}

// Leaves the stored peaks as they are, so a running timer carries on from these levels towards
// those peaks.
void PeakLevelWidget::onPeakLevelChanged(float left, float right)
{
    bars[0]->setLevel(left);
    bars[1]->setLevel(right);
    for (RenderArea* bar : bars)
        bar->update();
}

void PeakLevelWidget::refreshDisplay()
{
    onPeakLevelChanged(0.0f, 0.0f);
}

QString PeakLevelWidget::deviceText() const
{
    return deviceLabel->text();
}

void PeakLevelWidget::showDevice(const QString& name)
{
    // A new source starts from silence.
    fallToSilence();
    deviceLabel->setText(name);
}

void PeakLevelWidget::fallToSilence()
{
    onInputLevels(0.0f, 0.0f);
}

void PeakLevelWidget::onAudioDevicesChanged()
{
    if (model->isAudioInputLost())
        fallToSilence();
}

void PeakLevelWidget::onCurrentMultisampleChanged(int)
{
    if (model->currentMultisample())
        showDevice(KVutil_fromRecordText(model->stringParameter(KVparam::msl_AudioInDevice).c_str()));
}

void PeakLevelWidget::onStringParameterChanged(const std::string& name, std::string, std::string newValue)
{
    if (!model->currentMultisample())
        return;
    // A device change brings the device name in newValue, but a format change brings the format,
    // so there the name is read from the model. Either way the levels start again from silence.
    if (KVparam_is(name, KVparam::msl_AudioInDevice))
        showDevice(KVutil_fromRecordText(newValue.c_str()));
    else if (KVparam_is(name, KVparam::msl_AudioInFormat))
        showDevice(KVutil_fromRecordText(model->stringParameter(KVparam::msl_AudioInDevice).c_str()));
}
