/*
 * Wizard page with a list of sample formats, whose next page depends on the recording mode.
 */
#pragma once

#include "ListChoicePage.h"

class SampleFormatPage : public ListChoicePage {
    Q_OBJECT
public:
    explicit SampleFormatPage(QWidget* parent = nullptr);
    int nextId() const override;
    void initializePage() override;

public slots:
    void onCurrentTextChanged(const QString& text);
};
