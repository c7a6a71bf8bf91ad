// The program's look: the proxy over Fusion, the dark palette, the sheets.
#include "KestrelvaneStyle.h"
#include "TextViewerDialog.h"
#include "kv_screenshot.h"

#include <QApplication>
#include <QCommonStyle>
#include <QFrame>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStyleOptionGroupBox>
#include <QStyleOptionSpinBox>
#include <QVBoxLayout>
#include <gtest/gtest.h>

TEST(Style, PaletteTable)
{
    const QPalette p = KestrelvaneStyle::darkPalette();
    struct Row {
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
        QColor color;
    };
    const QColor grey53(53, 53, 53), grey35(35, 35, 35), disabled(100, 100, 100), blue(42, 130, 218);
    // A table of single roles, since the groups differ: Text is white when active but grey 100
    // when disabled, while Window is grey 53 in all three groups.
    const Row rows[] = {
        {QPalette::Active, QPalette::Window, grey53},
        {QPalette::Inactive, QPalette::Window, grey53},
        {QPalette::Disabled, QPalette::Window, grey53},
        {QPalette::Active, QPalette::WindowText, Qt::white},
        {QPalette::Disabled, QPalette::WindowText, disabled},
        {QPalette::Active, QPalette::Base, grey35},
        {QPalette::Active, QPalette::AlternateBase, grey53},
        {QPalette::Active, QPalette::ToolTipBase, Qt::white},
        {QPalette::Active, QPalette::ToolTipText, Qt::white},
        {QPalette::Active, QPalette::Text, Qt::white},
        {QPalette::Disabled, QPalette::Text, disabled},
        {QPalette::Disabled, QPalette::Light, Qt::transparent},
        {QPalette::Active, QPalette::Button, grey53},
        {QPalette::Active, QPalette::ButtonText, Qt::white},
        {QPalette::Disabled, QPalette::ButtonText, disabled},
        {QPalette::Active, QPalette::BrightText, Qt::red},
        {QPalette::Active, QPalette::Link, blue},
        {QPalette::Active, QPalette::Highlight, blue},
        {QPalette::Inactive, QPalette::Highlight, blue},
        {QPalette::Active, QPalette::HighlightedText, Qt::black},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(p.color(row.group, row.role), row.color) << int(row.group) << "/" << int(row.role);
        // The colour alone is not enough: a brush with no pattern can carry the right colour and
        // still paint nothing.
        EXPECT_EQ(p.brush(row.group, row.role).style(), Qt::SolidPattern);
    }
}

// The base style is Fusion, yet sizes and positions must equal those of a plain QCommonStyle, so
// the proxy has to answer measuring calls itself instead of passing them to its base.
TEST(Style, MeasuresAsTheCommonStylePaintsAsFusion)
{
    KestrelvaneStyle style;
    QCommonStyle common;
    ASSERT_NE(style.baseStyle(), nullptr);
    // Compared in lower case, so the spelling of the style's name does not matter.
    EXPECT_EQ(style.baseStyle()->objectName().toLower(), "fusion");

    QSpinBox spin;
    spin.resize(120, 24);
    QStyleOptionSpinBox option;
    option.initFrom(&spin);
    // Both styles get the same option with a fixed 120 by 24 rectangle, so a difference can only
    // come from how each places the buttons and the edit field.
    option.rect = QRect(0, 0, 120, 24);
    option.subControls = QStyle::SC_All;
    option.frame = true;
    for (QStyle::SubControl sc : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown, QStyle::SC_SpinBoxEditField})
        EXPECT_EQ(style.subControlRect(QStyle::CC_SpinBox, &option, sc, &spin),
                  common.subControlRect(QStyle::CC_SpinBox, &option, sc, &spin))
            << int(sc);

    QGroupBox box("Title");
    QStyleOptionGroupBox groupOption;
    groupOption.initFrom(&box);
    groupOption.text = "Title";
    groupOption.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    // Contents of 100 by 50 go in; what is added for the title and frame must come to the same
    // total in both styles.
    EXPECT_EQ(style.sizeFromContents(QStyle::CT_GroupBox, &groupOption, QSize(100, 50), &box),
              common.sizeFromContents(QStyle::CT_GroupBox, &groupOption, QSize(100, 50), &box));
}

TEST(Style, InstalledLookAndGroupBoxFrame)
{
    // Changes the whole application, not one window, and is not undone. Later cases call it again,
    // so repeated calls must end in the same look.
    KestrelvaneStyle::install(qApp);
    // The palette has white for both the tooltip's base and its text, so this sheet is what sets
    // them apart. Its background #2a82da is the palette's highlight blue, 42, 130, 218.
    EXPECT_EQ(qApp->styleSheet(), "QToolTip { color: #ffffff; background-color: #2a82da; border: 1px solid white; }");
    EXPECT_EQ(QApplication::palette().color(QPalette::Disabled, QPalette::Text), QColor(100, 100, 100));

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* box = new QGroupBox("Group", &window);
    // A layout built with a widget as its parent installs itself there, which is why box->layout()
    // on the next line is not null.
    new QVBoxLayout(box);
    box->layout()->addWidget(new QSpinBox(box));
    layout->addWidget(box);
    window.resize(240, 140);
    const QImage image = kvGrab(&window);
    ASSERT_FALSE(image.isNull());
    // The frame's line is lighter than the window around it.
    const QRect frame = box->geometry();
    // Halfway down, the box's left edge is clear of the title. The pixel at frame.left() is on the
    // frame's line, and the one three to its left is outside the box.
    const int y = frame.center().y();
    EXPECT_GT(image.pixelColor(frame.left(), y).lightness(), image.pixelColor(frame.left() - 3, y).lightness());
    kvSaveScreenshot(&window, "style_group_box");
}

TEST(TextViewer, FormAndText)
{
    KestrelvaneStyle::install(qApp);
    TextViewerDialog dialog;
    EXPECT_EQ(dialog.objectName(), "TextViewerDialog");
    EXPECT_EQ(dialog.size(), QSize(695, 374));
    // The form's own title, which stays until a caller sets another, as is done further down.
    EXPECT_EQ(dialog.windowTitle(), "Dialog");
    auto* edit = dialog.findChild<QPlainTextEdit*>("plainTextEdit");
    ASSERT_NE(edit, nullptr);
    EXPECT_FALSE(edit->isReadOnly());
    EXPECT_EQ(dialog.layout()->contentsMargins(), QMargins(0, 0, 0, 0));

    dialog.setText("first");
    dialog.setText("<b>second</b>");
    // The second text replaces the first, and its tags come back as typed: the text is taken as
    // plain, not as markup.
    EXPECT_EQ(edit->toPlainText(), "<b>second</b>");

    QStringList lines;
    for (int i = 0; i < 5000; ++i)
        lines << QString("Licence line %1").arg(i);
    dialog.setWindowTitle("Thirdparty Licenses");
    dialog.setText(lines.join('\n'));
    // Each line becomes one block. join() puts breaks only between lines, so 5000 lines give 5000
    // blocks, with no empty one at the end.
    EXPECT_EQ(edit->blockCount(), 5000);
    kvSaveScreenshot(&dialog, "text_viewer");
}

// Separator lines of every kind a form makes stand out from the dark window
// in the palette's mid colour, never in white; a plain line keeps the colour
// its owner gives it.
TEST(Style, SeparatorsInTheMidColour)
{
    KestrelvaneStyle::install(qApp);
    struct Row {
        Qt::Orientation orientation;
        QFrame::Shadow shadow;
    };
    for (const Row& row : {Row{Qt::Horizontal, QFrame::Sunken}, Row{Qt::Horizontal, QFrame::Raised},
                           Row{Qt::Vertical, QFrame::Sunken}}) {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* line = new QFrame(&window);
        line->setFrameShape(row.orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
        line->setFrameShadow(row.shadow);
        layout->addWidget(line);
        window.resize(120, 60);
        const QImage image = kvGrab(&window);
        ASSERT_FALSE(image.isNull());
        const QPoint centre = line->geometry().center();
        const QColor mid = QApplication::palette().color(QPalette::Mid);
        bool sawMid = false;
        // Scans seven pixels across the line, from 3 before its centre to 3 after: up and down for
        // a horizontal line, left and right for a vertical one. The test thus does not depend on
        // which row or column the style draws in.
        for (int d = -3; d <= 3; ++d) {
            const QPoint p = row.orientation == Qt::Horizontal ? centre + QPoint(0, d) : centre + QPoint(d, 0);
            const QColor c = image.pixelColor(p);
            EXPECT_NE(c.rgb(), QColor(Qt::white).rgb()) << d;
            // One pixel in the mid colour is enough, whereas the check above must hold for all
            // seven.
            sawMid = sawMid || c.rgb() == mid.rgb();
        }
        EXPECT_TRUE(sawMid);
    }
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* plain = new QFrame(&window);
    plain->setFrameShape(QFrame::HLine);
    plain->setFrameShadow(QFrame::Plain);
    // The owner's colour comes from a sheet on the line itself, and a plain shadow must let it
    // through unchanged, so here the centre pixel alone is compared exactly.
    plain->setStyleSheet("QFrame { color: rgb(200, 0, 0) }");
    layout->addWidget(plain);
    window.resize(120, 60);
    const QImage image = kvGrab(&window);
    EXPECT_EQ(image.pixelColor(plain->geometry().center()).rgb(), QColor(200, 0, 0).rgb());
}
