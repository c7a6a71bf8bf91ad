/*
 * Wizard page with two number boxes for the note and release length, filled from the preferences
 * on entry.
 */
#pragma once

#include <QWizardPage>

class QDoubleSpinBox;

class RecordingLengthPage : public QWizardPage {
    Q_OBJECT
public:
    explicit RecordingLengthPage(QWidget* parent = nullptr);
    int nextId() const override;
    void initializePage() override;

private:
    QDoubleSpinBox* noteLength = nullptr;
    QDoubleSpinBox* releaseLength = nullptr;
};
