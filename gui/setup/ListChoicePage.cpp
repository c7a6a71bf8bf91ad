/*
 * Gives wizard pages a list whose current text becomes a wizard field. A change in the list goes
 * to the subclass's onCurrentTextChanged, while the field itself is the choice property, whose
 * setter keeps the text and signals it. A subclass calls buildList once in its constructor and
 * fillList after that.
 */
#include "ListChoicePage.h"

#include "ProjectWizardLayout.h"

#include <QListWidget>
#include <QVBoxLayout>

ListChoicePage::ListChoicePage(QWidget* parent) : QWizardPage(parent) {}

void ListChoicePage::setChoice(const QString& text)
{
    // An unchanged text ends here, so choiceChanged reports real changes only.
    if (text == choiceText)
        return;
    choiceText = text;
    emit choiceChanged(text);
}

void ListChoicePage::buildList(const QString& field, const QString& description)
{
    fieldName = field;
    list = new QListWidget;
    list->setObjectName(QStringLiteral("listWidget_choice"));
    list->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list);
    layout->addWidget(descriptionLabel(description));
    registerField(field, this, "choice", SIGNAL(choiceChanged(QString)));
    // Connected by name because the slot is declared in the subclass. buildList therefore has to
    // run in the subclass's constructor body; during this class's own constructor the slot could
    // not be found.
    connect(list, SIGNAL(currentTextChanged(QString)), this, SLOT(onCurrentTextChanged(QString)));
}

void ListChoicePage::fillList(const QStringList& names, const QString& current)
{
    // Clearing drops the old current item, so the refilled list signals its text again even if the
    // same name is chosen.
    list->clear();
    list->addItems(names);
    const QList<QListWidgetItem*> matches = list->findItems(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!matches.isEmpty())
        list->setCurrentItem(matches.first());
    else if (list->count() > 0)
        list->setCurrentRow(0);
}
