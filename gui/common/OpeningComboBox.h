// A drop-down list that says when the user opens it, before its entries
// show: a list of what is there now (the MIDI ports) is made again then.
#pragma once

#include <QComboBox>

class OpeningComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;

signals:
    // The list is about to open; its entries may be replaced meanwhile.
    void opening();
};
