/*
 * Radio-choice page with a fixed successor, whatever is chosen.
 */
#pragma once

#include "RadioChoicePage.h"

class AutoLoopSettingsOnePage : public RadioChoicePage {
    Q_OBJECT
public:
    explicit AutoLoopSettingsOnePage(QWidget* parent = nullptr);
    int nextId() const override;
};
