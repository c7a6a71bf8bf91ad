#pragma once

#include <QWizardPage>

class QLineEdit;

class DataPathPage : public QWizardPage {
    Q_OBJECT
public:
    explicit DataPathPage(QWidget* parent = nullptr);
    int nextId() const override;
    // Refuses an empty path, a folder that does not exist and a path too long
    // for the project record.
    bool validatePage() override;

public slots:
    void onBrowseButtonClicked();

private:
    QLineEdit* lineEdit = nullptr;
};
