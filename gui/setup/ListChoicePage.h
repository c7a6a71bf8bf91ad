#pragma once

#include <QString>
#include <QWizardPage>

class QListWidget;

// A page whose field is the text of its list's current item, held by the
// page itself.
class ListChoicePage : public QWizardPage {
    Q_OBJECT
    Q_PROPERTY(QString choice READ choice WRITE setChoice NOTIFY choiceChanged)
public:
    explicit ListChoicePage(QWidget* parent = nullptr);

    QString choice() const { return choiceText; }
    void setChoice(const QString& text);
    QListWidget* listWidget() const { return list; }

signals:
    void choiceChanged(const QString& text);

protected:
    // Registers the field on the page and builds the list and its label.
    void buildList(const QString& field, const QString& description);
    // Refills the list and makes the item equal to `current` the current one,
    // else row 0.
    void fillList(const QStringList& names, const QString& current);

    QListWidget* list = nullptr;
    QString fieldName;

private:
    QString choiceText;
};
