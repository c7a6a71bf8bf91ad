/*
 * Wizard page that picks automatic, semi-automatic or plugin recording.
 */
#pragma once

#include "RadioChoicePage.h"

class RecordingModePage : public RadioChoicePage {
    Q_OBJECT
public:
    explicit RecordingModePage(QWidget* parent = nullptr);
    int nextId() const override;
};
