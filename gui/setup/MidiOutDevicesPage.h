/*
 * Declares the MIDI device page, which supplies the slot ListChoicePage connects by name.
 */
#pragma once

#include "ListChoicePage.h"

class MidiOutDevicesPage : public ListChoicePage {
    Q_OBJECT
public:
    explicit MidiOutDevicesPage(QWidget* parent = nullptr);
    int nextId() const override;
    void initializePage() override;

public slots:
    void onCurrentTextChanged(const QString& text);
};
