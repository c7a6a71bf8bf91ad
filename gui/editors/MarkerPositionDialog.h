// Lets the user type one marker's exact position as frames, seconds or a
// percentage of the sample; the three fields follow each other.
#pragma once

#include <QDialog>

namespace Ui {
class MarkerPositionDialog;
}

class MarkerPositionDialog : public QDialog {
    Q_OBJECT

public:
    MarkerPositionDialog(const QString& displayName, int position, int sampleRate, int length,
                         QWidget* parent = nullptr);
    ~MarkerPositionDialog() override;

    // The frame position; read after exec() returned Accepted.
    int position() const { return framePosition; }

private slots:
    void on_spinBox_samples_valueChanged(int value);
    void on_doubleSpinBox_seconds_valueChanged(double value);
    void on_doubleSpinBox_percent_valueChanged(double value);

private:
    void updateFields();
    double seconds() const;
    double percent() const;

    Ui::MarkerPositionDialog* ui;
    int framePosition;
    int sampleRate;
    int length;
};
