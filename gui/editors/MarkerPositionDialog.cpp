#include "MarkerPositionDialog.h"

#include <QFontMetrics>

#include <algorithm>

#include "ui_MarkerPositionDialog.h"

#include <QSignalBlocker>

#include <cmath>

MarkerPositionDialog::MarkerPositionDialog(const QString& displayName, int position, int rate, int frames,
                                           QWidget* parent)
    : QDialog(parent), ui(new Ui::MarkerPositionDialog), framePosition(position), sampleRate(rate), length(frames)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->label_markerName->setText(displayName);
    // Wide enough for the window manager to show the whole title beside its
    // buttons (the title bar's font is usually the bold one).
    QFont titleFont = font();
    titleFont.setBold(true);
    setMinimumWidth(std::max(minimumSizeHint().width(),
                             QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + 8 * fontMetrics().height()));
    updateFields();
}

MarkerPositionDialog::~MarkerPositionDialog()
{
    delete ui;
}

// Single precision, as the positions were always converted; a sample rate or
// length of 0 (a damaged file) shows 0 instead of a division by zero.
double MarkerPositionDialog::seconds() const
{
    if (sampleRate <= 0)
        return 0.0;
    return static_cast<double>(static_cast<float>(framePosition) / static_cast<float>(sampleRate));
}

double MarkerPositionDialog::percent() const
{
    if (length <= 0)
        return 0.0;
    return static_cast<double>(static_cast<float>(framePosition) / static_cast<float>(length) * 100.0f);
}

void MarkerPositionDialog::updateFields()
{
    const QSignalBlocker samples(ui->spinBox_samples);
    const QSignalBlocker secondsBlocker(ui->doubleSpinBox_seconds);
    const QSignalBlocker percentBlocker(ui->doubleSpinBox_percent);
    ui->spinBox_samples->setValue(framePosition);
    ui->doubleSpinBox_seconds->setValue(seconds());
    ui->doubleSpinBox_percent->setValue(percent());
}

// The field being edited is never written back, and the other two always
// derive from the frame position, not from each other.
void MarkerPositionDialog::on_spinBox_samples_valueChanged(int value)
{
    framePosition = value;
    const QSignalBlocker secondsBlocker(ui->doubleSpinBox_seconds);
    const QSignalBlocker percentBlocker(ui->doubleSpinBox_percent);
    ui->doubleSpinBox_seconds->setValue(seconds());
    ui->doubleSpinBox_percent->setValue(percent());
}

void MarkerPositionDialog::on_doubleSpinBox_seconds_valueChanged(double value)
{
    framePosition = static_cast<int>(static_cast<float>(sampleRate) * static_cast<float>(value));
    const QSignalBlocker samples(ui->spinBox_samples);
    const QSignalBlocker percentBlocker(ui->doubleSpinBox_percent);
    ui->spinBox_samples->setValue(framePosition);
    ui->doubleSpinBox_percent->setValue(percent());
}

void MarkerPositionDialog::on_doubleSpinBox_percent_valueChanged(double value)
{
    framePosition = static_cast<int>(std::floor(static_cast<float>(length) * (static_cast<float>(value) / 100.0f) + 0.5f));
    const QSignalBlocker samples(ui->spinBox_samples);
    const QSignalBlocker secondsBlocker(ui->doubleSpinBox_seconds);
    ui->spinBox_samples->setValue(framePosition);
    ui->doubleSpinBox_seconds->setValue(seconds());
}
