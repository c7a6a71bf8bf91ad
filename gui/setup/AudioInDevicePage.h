#pragma once

#include <QString>
#include <QWizardPage>

class QComboBox;
class QListWidget;

class AudioInDevicePage : public QWizardPage {
    Q_OBJECT
public:
    explicit AudioInDevicePage(QWidget* parent = nullptr);
    int nextId() const override;
    void initializePage() override;

    QListWidget* deviceList() const { return list; }
    QComboBox* leftChannelBox() const { return leftChannel; }
    QComboBox* rightChannelBox() const { return rightChannel; }

public slots:
    // Fills both channel boxes with the current device's channels, each
    // starting on its last entry ("Default").
    void onCurrentTextChanged(const QString& text);

private:
    QListWidget* list = nullptr;
    QComboBox* leftChannel = nullptr;
    QComboBox* rightChannel = nullptr;
};
