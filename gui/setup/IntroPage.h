/*
 * Declares the welcome page, which only chooses its successor.
 */
#pragma once

#include <QWizardPage>

class IntroPage : public QWizardPage {
    Q_OBJECT
public:
    explicit IntroPage(QWidget* parent = nullptr);
    int nextId() const override;
};
