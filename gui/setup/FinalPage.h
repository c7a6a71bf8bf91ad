/*
 * The wizard's last page; its nextId ends the page sequence.
 */
#pragma once

#include <QWizardPage>

class FinalPage : public QWizardPage {
    Q_OBJECT
public:
    explicit FinalPage(QWidget* parent = nullptr);
    int nextId() const override;
};
