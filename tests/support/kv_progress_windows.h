// The progress windows of jobs among the top-level widgets, for tests that
// wait until every one has gone.
#pragma once

#include "ProgressDialog.h"

#include <QApplication>
#include <QWidget>

// True when no progress window is left (shown or not yet deleted).
inline bool kvNoProgressWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<ProgressDialog*>(w))
            return false;
    return true;
}
