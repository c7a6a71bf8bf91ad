/*
 * Wizard page with one number box for the velocity layers, reset on entry.
 */
#pragma once

#include <QWizardPage>

class QSpinBox;

class VelocityLayersPage : public QWizardPage {
    Q_OBJECT
public:
    explicit VelocityLayersPage(QWidget* parent = nullptr);
    int nextId() const override;
    void initializePage() override;

private:
    QSpinBox* layers = nullptr;
};
