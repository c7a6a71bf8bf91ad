// Checks that a window's content has the room it asks for.
#pragma once

class QWidget;

// Lets the layouts of `window` settle as the event loop would.
void kvSettleLayouts(QWidget* window);

// Every shown label of `window` has the room its text asks for (its whole
// height for its width where it wraps) and lies inside the window.
void kvExpectNoLabelCut(QWidget* window);
