/*
 * Builds a page of mutually exclusive radio buttons for the choice pages that derive from it, and
 * links chosen buttons to wizard fields.
 */
#include "RadioChoicePage.h"

#include "ProjectWizardLayout.h"

#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

RadioChoicePage::RadioChoicePage(QWidget* parent) : QWizardPage(parent) {}

QList<QRadioButton*> RadioChoicePage::buildChoices(const QStringList& texts, const QStringList& fields, int checked,
                                                   const QString& description)
{
    // Tight, so the longest descriptions still fit the wizard's fixed height.
    auto* group = new QGroupBox;
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setContentsMargins(9, 4, 9, 4);
    groupLayout->setSpacing(2);
    QList<QRadioButton*> buttons;
    for (const QString& text : texts) {
        buttons << new QRadioButton(text);
        groupLayout->addWidget(buttons.last());
    }
    // checked must be a valid index into texts. The buttons share one parent widget, so Qt keeps
    // just one of them on.
    buttons[checked]->setChecked(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(descriptionLabel(description));
    // fields may be shorter than texts but not longer, since i also indexes buttons.
    for (int i = 0; i < fields.size(); ++i)
        if (!fields[i].isEmpty())
            registerField(fields[i], buttons[i]);
    return buttons;
}
