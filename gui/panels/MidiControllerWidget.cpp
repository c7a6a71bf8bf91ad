/*
 * Shows one controller, or a coarse and fine pair, as buttons and spin boxes, and turns each user
 * change into a signal with the controller number, the on/off state and the value. Button and spin
 * box report through the same signal, each adding the other's present state, so a receiver gets
 * the full setting every time. The setters block the control they touch and therefore stay silent,
 * while clearValues() deliberately does not. The names come from a table filled on first use.
 */
#include "MidiControllerWidget.h"
#include "ui_MidiControllerWidget.h"

#include "kv_records.h"

#include <QSignalBlocker>

#include <algorithm>
#include <cstdio>

namespace {

// Controller names of the MIDI 1.0 table as musicians know them from their
// instruments; unnamed numbers read "Undefined".
const char* namedController(int controller)
{
    switch (controller) {
    case 1: return "Modulation Controller";
    case 2: return "Breath Controller";
    case 4: return "Foot Controller";
    case 5: return "Portamento Time";
    case 6: return "Data Entry MSB";
    case 7: return "Main Volume";
    case 8: return "Balance Controller";
    case 10: return "Pan Controller";
    case 11: return "Expression Controller";
    case 16: return "General Purpose #1";
    case 17: return "General Purpose #2";
    case 18: return "General Purpose #3";
    case 19: return "General Purpose #4";
    case 64: return "Damper Pedal (substain)";
    case 65: return "Portamento On/Off";
    case 66: return "Sostenuto On/off";
    case 67: return "Soft Pedal";
    case 69: return "Hold 2 On/Off";
    case 80: return "General Purpose #5";
    case 81: return "General Purpose #6";
    case 82: return "General Purpose #7";
    case 83: return "General Purpose #8";
    case 91: return "External FX Depth";
    case 92: return "Tremolo Depth";
    case 93: return "Chorus Depth";
    case 94: return "Celeste (Detune) Depth";
    case 95: return "Phaser Depth";
    case 96: return "Data Increment";
    case 97: return "Data Decrement";
    case 98: return "Non-Reg.Param.Num. LSB";
    case 99: return "Non-Reg.Param.Num. MSB";
    case 100: return "Reg.Param.Number LSB";
    case 101: return "Reg.Param.Number MSB";
    default: return "Undefined";
    }
}

// The table in 24-byte cells, built once.
struct NameTable {
    // The longest texts, such as "LSB (for Controller 31)", have 23 characters and just fill a
    // cell with their terminator; snprintf would cut a longer one.
    char names[KV_CONTROLLERS][24];
    NameTable()
    {
        for (int c = 0; c < KV_CONTROLLERS; ++c) {
            // Controllers 32 to 63 are named after their partner 32 below, so 39 reads "LSB (for
            // Controller 7)". This test comes first, so a case for such a number in
            // namedController() would have no effect.
            if (c >= 32 && c <= 63)
                std::snprintf(names[c], sizeof names[c], "LSB (for Controller %d)", c - 32);
            else
                std::snprintf(names[c], sizeof names[c], "%s", namedController(c));
        }
    }
};

} // namespace

const char* MidiControllerWidget::controllerName(int controller)
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // returned pointer.
    static const NameTable table;
    return controller >= 0 && controller < KV_CONTROLLERS ? table.names[controller] : "";
}

MidiControllerWidget::MidiControllerWidget(const QString& name, int controller, bool single, QWidget* parent)
    : QWidget(parent), ui(new Ui::MidiControllerWidget), single(single), controllerNumber(controller)
{
    ui->setupUi(this);
    // The buttons are narrow by design; a larger font still gets its "MSB".
    for (QPushButton* button : {ui->pushButton_msb, ui->pushButton_lsb})
        button->setMaximumWidth(
            std::max(button->maximumWidth(), button->fontMetrics().horizontalAdvance(button->text()) + 12));
    // The button widths were set above while the text was still there, so the blank button of a
    // single row is as wide as an "MSB" button. The LSB controls are only hidden, which lets the
    // other methods use them without asking for the row's kind.
    if (single) {
        ui->pushButton_msb->setText(QString());
        ui->pushButton_lsb->hide();
        ui->spinBox_lsb->hide();
        ui->label_name->setText(QStringLiteral("Controller %1    \"%2\"").arg(controller).arg(name));
    } else {
        ui->label_name->setText(
            QStringLiteral("Controller %1+%2    \"%3\"").arg(controller).arg(controller + 32).arg(name));
    }
}

MidiControllerWidget::~MidiControllerWidget() = default;

void MidiControllerWidget::setMsbActive(bool active)
{
    // Without the blocker, setChecked() would run the toggled slot and emit msbChanged, sending a
    // value that was only meant to be displayed back out as a user change.
    const QSignalBlocker blocker(ui->pushButton_msb);
    ui->pushButton_msb->setChecked(active);
}

void MidiControllerWidget::setMsbValue(int value)
{
    const QSignalBlocker blocker(ui->spinBox_msb);
    ui->spinBox_msb->setValue(value);
}

void MidiControllerWidget::setLsbActive(bool active)
{
    const QSignalBlocker blocker(ui->pushButton_lsb);
    ui->pushButton_lsb->setChecked(active);
}

void MidiControllerWidget::setLsbValue(int value)
{
    const QSignalBlocker blocker(ui->spinBox_lsb);
    ui->spinBox_lsb->setValue(value);
}

bool MidiControllerWidget::isActive() const
{
    return ui->pushButton_msb->isChecked() || ui->pushButton_lsb->isChecked();
}

void MidiControllerWidget::clearValues()
{
    // Value before button: a controller that was on first goes to 0 while
    // still on, so the instrument receives the 0 before it is switched off.
    ui->spinBox_msb->setValue(0);
    ui->pushButton_msb->setChecked(false);
    // The LSB follows the same order. A controller that is on at 64 emits (on, 0) and then (off,
    // 0); one that is off at 64 emits just (off, 0), and one already off at 0 emits nothing.
    ui->spinBox_lsb->setValue(0);
    ui->pushButton_lsb->setChecked(false);
}

void MidiControllerWidget::on_spinBox_msb_valueChanged(int value)
{
    emit msbChanged(controllerNumber, ui->pushButton_msb->isChecked(), value);
}

void MidiControllerWidget::on_pushButton_msb_toggled(bool state)
{
    emit msbChanged(controllerNumber, state, ui->spinBox_msb->value());
}

void MidiControllerWidget::on_spinBox_lsb_valueChanged(int value)
{
    // The LSB half reports under its own number: in the row of controller 7 it sends 39.
    emit lsbChanged(controllerNumber + 32, ui->pushButton_lsb->isChecked(), value);
}

void MidiControllerWidget::on_pushButton_lsb_toggled(bool state)
{
    emit lsbChanged(controllerNumber + 32, state, ui->spinBox_lsb->value());
}
