#include "CentralWidgetHolder.h"

#include "HeaderWidget.h"
#include "LogoWidget.h"

#include <QVBoxLayout>

CentralWidgetHolder::CentralWidgetHolder(QWidget* centralWidget, QWidget* headerParent)
    : QWidget(nullptr), centralWidget(centralWidget)
{
    if (centralWidget) {
        centralWidget->setParent(this);
        centralWidget->hide();
    }
    logoWidget = new LogoWidget(this);
    headerWidget = new HeaderWidget(headerParent);
    layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(headerWidget);
    // The room left goes below the banner, which keeps its height for the
    // width (the editor that takes this place keeps the stretch).
    layout->addWidget(logoWidget, 1);
    headerWidget->show();
}

void CentralWidgetHolder::showCentralWidget(bool show)
{
    if (!centralWidget)
        return;
    if (show) {
        delete layout->replaceWidget(logoWidget, centralWidget, Qt::FindChildrenRecursively);
        logoWidget->hide();
        centralWidget->show();
    } else {
        delete layout->replaceWidget(centralWidget, logoWidget, Qt::FindChildrenRecursively);
        logoWidget->show();
        centralWidget->hide();
    }
}

void CentralWidgetHolder::setHeaderVisible(bool visible)
{
    headerWidget->setVisible(visible);
}

bool CentralWidgetHolder::isHeaderVisible() const
{
    // Not isVisible(): that is false while the window itself is hidden.
    return !headerWidget->isHidden();
}

void CentralWidgetHolder::toggleHeader()
{
    setHeaderVisible(!isHeaderVisible());
}
