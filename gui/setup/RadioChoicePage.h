#pragma once

#include <QString>
#include <QWizardPage>

class QRadioButton;

// A page whose answer is one of a group of radio buttons; a button may carry
// a field (its checked state).
class RadioChoicePage : public QWizardPage {
    Q_OBJECT
public:
    explicit RadioChoicePage(QWidget* parent = nullptr);

protected:
    // The buttons in a group box, the one at `checked` switched on, and the
    // description under them; fields[i] (empty: none) is registered on
    // button i.
    QList<QRadioButton*> buildChoices(const QStringList& texts, const QStringList& fields, int checked,
                                      const QString& description);
};
