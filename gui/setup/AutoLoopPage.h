/*
 * Radio-choice page whose successor depends on its auto-loop field.
 */
#pragma once

#include "RadioChoicePage.h"

class AutoLoopPage : public RadioChoicePage {
    Q_OBJECT
public:
    explicit AutoLoopPage(QWidget* parent = nullptr);
    int nextId() const override;
};
