// The marker position dialog: frames, seconds and percent kept in step, in
// single precision, and the guards for a sample rate or length of 0.
#include "MarkerPositionDialog.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace {

// Looks the dialog's three inputs up by object name. findChild gives null for a name the form no
// longer has, so renaming a widget there crashes these tests instead of failing an expectation.
// The dialog owns the widgets, so a Fields object must not outlive it.
struct Fields {
    explicit Fields(MarkerPositionDialog& d)
        : samples(d.findChild<QSpinBox*>("spinBox_samples")),
          seconds(d.findChild<QDoubleSpinBox*>("doubleSpinBox_seconds")),
          percent(d.findChild<QDoubleSpinBox*>("doubleSpinBox_percent"))
    {
    }
    QSpinBox* samples;
    QDoubleSpinBox* seconds;
    QDoubleSpinBox* percent;
};

TEST(MarkerPositionDialog, FormAsTheUserSeesIt)
{
    MarkerPositionDialog dialog("Loop In", 22050, 44100, 88200);
    Fields f(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Set Marker Position");
    // At least the form's size, wider where the title needs the room.
    EXPECT_GE(dialog.width(), 184);
    EXPECT_EQ(dialog.height(), 147);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_EQ(dialog.findChild<QLabel*>("label_markerName")->text(), "Loop In");
    EXPECT_EQ(f.samples->maximum(), 1000000000);
    EXPECT_EQ(f.seconds->maximum(), 10000.0);
    EXPECT_EQ(f.percent->maximum(), 100.0);
    EXPECT_EQ(f.seconds->decimals(), 2);
    // All three fields must show the start position: 22050 / 44100 = 0.50 seconds and 22050 /
    // 88200 = 25 percent.
    EXPECT_EQ(f.samples->value(), 22050);
    EXPECT_EQ(f.seconds->text(), "0.50");
    EXPECT_EQ(f.percent->text(), "25.00");
    EXPECT_EQ(dialog.position(), 22050);
}

TEST(MarkerPositionDialog, EachFieldSetsThePositionAndTheOtherTwo)
{
    struct Case {
        const char* what;
        int rate, length;
        const char* field;
        double value;
        int position;
        const char* samples;
        const char* seconds;
        const char* percent;
    };
    // Worked through: 441 of 88200 frames is 0.50 percent; 33.33 percent of 1000 is 333.3, so
    // frame 333, and 333 / 44100 = 0.0076 shows as 0.01; 0.05 percent of 1000 is 0.5 and becomes
    // 1. Frame 200000 is kept as the position although percent stops at its maximum of 100. The
    // edited field keeps what was typed, even where the position comes out as 0.
    const Case cases[] = {
        {"seconds, the single-precision product truncated", 44100, 88200, "seconds", 0.01, 441, "441", "0.01", "0.50"},
        {"percent rounded to the nearest frame", 44100, 1000, "percent", 33.33, 333, "333", "0.01", "33.33"},
        {"percent, a half frame rounds up", 44100, 1000, "percent", 0.05, 1, "1", "0.00", "0.05"},
        {"samples beyond the length", 44100, 1000, "samples", 200000, 200000, "200000", "4.54", "100.00"},
        {"no sample rate", 0, 1000, "samples", 500, 500, "500", "0.00", "50.00"},
        {"no length", 44100, 0, "samples", 44100, 44100, "44100", "1.00", "0.00"},
        {"seconds without a sample rate", 0, 1000, "seconds", 2.0, 0, "0", "2.00", "0.00"},
        {"percent of no length", 44100, 0, "percent", 50.0, 0, "0", "0.00", "50.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The dialog starts at frame 0 and no case enters 0, because setValue emits valueChanged
        // only when the value really changes; otherwise the count of 1 below would not hold.
        MarkerPositionDialog dialog("X-Fade", 0, c.rate, c.length);
        Fields f(dialog);
        // The spies are attached after construction, so signals from filling the fields are not
        // counted. The other two fields must then be updated without emitting valueChanged.
        QSignalSpy samples(f.samples, qOverload<int>(&QSpinBox::valueChanged));
        QSignalSpy seconds(f.seconds, qOverload<double>(&QDoubleSpinBox::valueChanged));
        QSignalSpy percent(f.percent, qOverload<double>(&QDoubleSpinBox::valueChanged));
        const std::string field = c.field;
        if (field == "samples")
            f.samples->setValue(static_cast<int>(c.value));
        else if (field == "seconds")
            f.seconds->setValue(c.value);
        else
            f.percent->setValue(c.value);
        EXPECT_EQ(dialog.position(), c.position);
        EXPECT_EQ(f.samples->text(), c.samples);
        EXPECT_EQ(f.seconds->text(), c.seconds);
        EXPECT_EQ(f.percent->text(), c.percent);
        // Only the edited field reported a change: the others never feed back.
        EXPECT_EQ(samples.count(), field == "samples" ? 1 : 0);
        EXPECT_EQ(seconds.count(), field == "seconds" ? 1 : 0);
        EXPECT_EQ(percent.count(), field == "percent" ? 1 : 0);
    }
}

} // namespace
