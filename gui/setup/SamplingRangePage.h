/*
 * Wizard page for the number of keys to sample; it keeps the 61-key button to preselect it.
 */
#pragma once

#include "RadioChoicePage.h"

class QRadioButton;

class SamplingRangePage : public RadioChoicePage {
    Q_OBJECT
public:
    explicit SamplingRangePage(QWidget* parent = nullptr);
    int nextId() const override;
    void initializePage() override;

private:
    QRadioButton* keys61 = nullptr;
};
