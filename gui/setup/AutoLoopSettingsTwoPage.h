/*
 * Radio-choice page that is followed by the final page.
 */
#pragma once

#include "RadioChoicePage.h"

class AutoLoopSettingsTwoPage : public RadioChoicePage {
    Q_OBJECT
public:
    explicit AutoLoopSettingsTwoPage(QWidget* parent = nullptr);
    int nextId() const override;
};
