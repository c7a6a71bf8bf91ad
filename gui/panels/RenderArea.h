// One bar of the peak meter: an outline and a red bar whose length is the
// level (0 to 1). The gradient spans the whole widget, so a short bar is faint
// and a long one reaches full red towards its end.
#pragma once

#include <QWidget>

class RenderArea : public QWidget {
    Q_OBJECT
public:
    explicit RenderArea(QWidget* parent = nullptr);

    double level() const { return barLevel; }
    // Stores the level; the caller requests the repaint.
    void setLevel(double level) { barLevel = level; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double barLevel = 0.0;
};
