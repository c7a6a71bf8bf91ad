// The project wizard: sixteen pages that ask a new user, step by step, how to
// sample one instrument. It changes nothing itself; the main window reads its
// answers (result) after Finish and builds the project from them.
#pragma once

#include "ProjectWizardResult.h"

#include <QWizard>

class AudioInDevicePage;

class ProjectWizard : public QWizard {
    Q_OBJECT
public:
    explicit ProjectWizard(QWidget* parent = nullptr);

    // The answers as the pages stand; may be called at any time.
    ProjectWizardResult result() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fitCurrentPage();

    AudioInDevicePage* audioInPage = nullptr;
    bool widthFitted = false;
    // The toolkit's header with its two lines of description, as first seen.
    int descriptionHeight = 0;
    int headerHeight = 0;
};
