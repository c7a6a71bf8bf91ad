#pragma once

#include <QWizardPage>

class ProjectNamePage : public QWizardPage {
    Q_OBJECT
public:
    explicit ProjectNamePage(QWidget* parent = nullptr);
    int nextId() const override;
    // Refuses an empty name, a name a loaded project has (ignoring case), and
    // a name that cannot become the project's file name or does not fit.
    bool validatePage() override;
};
