// The pieces the project wizard's pages are laid out with.
#pragma once

#include <QLabel>
#include <QString>
#include <QVBoxLayout>

inline QLabel* descriptionLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

// Label above its box.
inline QVBoxLayout* labelledColumn(const QString& text, QWidget* box)
{
    auto* column = new QVBoxLayout;
    auto* label = new QLabel(text);
    label->setBuddy(box);
    column->addWidget(label);
    column->addWidget(box);
    return column;
}
