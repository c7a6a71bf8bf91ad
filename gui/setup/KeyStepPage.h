/*
 * Declares the key step page, whose spin box is preset in initializePage.
 */
#pragma once

#include <QWizardPage>

class QSpinBox;

class KeyStepPage : public QWizardPage {
    Q_OBJECT
public:
    explicit KeyStepPage(QWidget* parent = nullptr);
    int nextId() const override;
    void initializePage() override;

private:
    QSpinBox* step = nullptr;
};
