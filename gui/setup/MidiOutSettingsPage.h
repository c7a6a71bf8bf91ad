/*
 * Declares the MIDI channel and program page; both boxes are preset in initializePage.
 */
#pragma once

#include <QWizardPage>

class QSpinBox;

class MidiOutSettingsPage : public QWizardPage {
    Q_OBJECT
public:
    explicit MidiOutSettingsPage(QWidget* parent = nullptr);
    int nextId() const override;
    void initializePage() override;

private:
    QSpinBox* channel = nullptr;
    QSpinBox* program = nullptr;
};
