// Binding of form widgets to named parameters.
#include "ParameterWidget.h"

#include "KestrelvaneModel.h"
#include "kv_param_ids.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QWidget>

#include <string>

namespace {

// The digit a name ends with after "_" (a radio button's value), -1 when none.
int valueSuffix(const std::string& name)
{
    const size_t n = name.size();
    // Just one digit counts: "msl_x_3" gives 3, while "msl_x_12" and "notelength1" give -1. The
    // length test keeps both index reads inside the string.
    if (n >= 2 && name[n - 2] == '_' && name[n - 1] >= '0' && name[n - 1] <= '9')
        return name[n - 1] - '0';
    return -1;
}

// The type word a widget's name gives for parameters of a type.
const char* typeWord(KVparamType type)
{
    switch (type) {
    case KVparamType::Double: return "double";
    case KVparamType::Int: return "int";
    case KVparamType::Long: return "long";
    case KVparamType::Short: return "short";
    case KVparamType::Char: return "char";
    case KVparamType::String: return "string";
    }
    return "";
}

} // namespace

// Without a parent, no other QObject deletes the binding. The model is only pointed to, so it must
// outlive every bound widget's signals.
ParameterWidget::ParameterWidget(KestrelvaneModel* model) : QObject(nullptr), model(model) {}

void ParameterWidget::bind(QObject* form)
{
    if (!form)
        return;
    // The search goes through all levels but leaves out the form itself. Bind a form once: a
    // second call connects each widget again, and every change is then written twice.
    for (QWidget* widget : form->findChildren<QWidget*>())
        connectWidget(widget);
}

QStringList ParameterWidget::splitObjectName(const QString& objectName)
{
    // "spinBox_long_msl_x" gives "spinBox" and "long"; "spinBox_long" has only two parts and gives
    // nothing. The line edit Qt puts inside a spin box, "qt_spinbox_lineedit", does pass here, but
    // its kind "qt" matches nothing in connectWidget().
    const QStringList parts = objectName.split('_');
    if (parts.size() > 2)
        return {parts[0], parts[1]};
    return {};
}

bool ParameterWidget::parameterOf(const QString& objectName, KVparam* param)
{
    const QStringList words = splitObjectName(objectName);
    if (words.isEmpty())
        return false;
    std::string name = parameterName(objectName).toStdString();
    // Only a radio button's digit is a value; for other kinds an ending such as "_1" belongs to
    // the parameter's name.
    if (words[0] == QLatin1String("radioButton") && valueSuffix(name) >= 0)
        name.resize(name.size() - 2);
    // The lookup has to come first: it fills param, which then indexes the table. On a false
    // result param may still have been changed.
    return KVparam_fromName(name, param) && words[1] == QLatin1String(typeWord(kKVparams[static_cast<int>(*param)].type));
}

QString ParameterWidget::parameterName(const QString& objectName)
{
    QString name = objectName;
    // Each pass cuts through the first "_": "spinBox_long_msl_x" becomes "long_msl_x", then
    // "msl_x". A name without "_" stays whole.
    for (int i = 0; i < 2; ++i) {
        const int at = name.indexOf('_');
        name = at < 0 ? name : name.mid(at + 1);
    }
    return name;
}

void ParameterWidget::connectWidget(QObject* widget)
{
    if (!widget)
        return;
    const QStringList words = splitObjectName(widget->objectName());
    if (words.isEmpty())
        return;
    const QString& kind = words[0];
    const QString& type = words[1];

    // The first class the widget belongs to decides; only its own kind word counts.
    if (auto* spinBox = qobject_cast<QSpinBox*>(widget)) {
        if (kind != "spinBox")
            return;
        // Both the signal and the slot are overloaded, so each needs its int form picked. A type
        // word without a branch leaves the widget unconnected, with no message.
        if (type == "long")
            connect(spinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
                    QOverload<int>::of(&ParameterWidget::onLongValueChanged));
        else if (type == "short")
            connect(spinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
                    QOverload<int>::of(&ParameterWidget::onShortValueChanged));
    } else if (auto* doubleSpinBox = qobject_cast<QDoubleSpinBox*>(widget)) {
        if (kind == "doubleSpinBox" && type == "double")
            connect(doubleSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                    &ParameterWidget::onDoubleValueChanged);
    } else if (auto* comboBox = qobject_cast<QComboBox*>(widget)) {
        if (kind != "comboBox")
            return;
        // A string parameter gets the entry's text, an int parameter its index. For the latter the
        // order of the entries is part of the stored value, and emptying the list writes -1.
        if (type == "string")
            connect(comboBox, &QComboBox::currentTextChanged, this, &ParameterWidget::onStringValueChanged);
        else if (type == "int")
            connect(comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                    &ParameterWidget::onIntValueChanged);
    } else if (auto* listWidget = qobject_cast<QListWidget*>(widget)) {
        if (kind == "listWidget" && type == "string")
            connect(listWidget, &QListWidget::currentTextChanged, this, &ParameterWidget::onStringValueChanged);
    } else if (auto* lineEdit = qobject_cast<QLineEdit*>(widget)) {
        if (kind == "lineEdit" && type == "string")
            connect(lineEdit, &QLineEdit::textChanged, this, &ParameterWidget::onStringValueChanged);
    } else {
        QObject* toggling = nullptr;
        if (qobject_cast<QCheckBox*>(widget))
            toggling = kind == "checkBox" ? widget : nullptr;
        else if (qobject_cast<QGroupBox*>(widget))
            toggling = kind == "groupBox" ? widget : nullptr;
        else if (qobject_cast<QRadioButton*>(widget))
            toggling = kind == "radioButton" ? widget : nullptr;
        if (!toggling)
            return;
        // QAbstractButton and QGroupBox both have toggled(bool), but no common base.
        const char* signal = SIGNAL(toggled(bool));
        // These connections are looked up by text at run time: a renamed slot still compiles and
        // fails only with a warning from Qt.
        if (type == "long")
            connect(toggling, signal, this, SLOT(onLongValueChanged(bool)));
        else if (type == "short")
            connect(toggling, signal, this, SLOT(onShortValueChanged(bool)));
        else if (type == "char")
            connect(toggling, signal, this, SLOT(onCharValueChanged(bool)));
    }
}

std::string ParameterWidget::senderParameter() const
{
    // sender() is set only while a signal is running the slot; a slot called directly gets an
    // empty name.
    const QObject* widget = sender();
    return widget ? parameterName(widget->objectName()).toStdString() : std::string();
}

int ParameterWidget::toggledValue(bool on, std::string* name) const
{
    *name = senderParameter();
    // A radio button going off keeps its digit in the name: its 0 goes out under "msl_x_2", not
    // "msl_x", so it does not replace the choice of the button going on.
    if (!on)
        return 0;
    const int suffix = valueSuffix(*name);
    // "radioButton_short_msl_x_2" switched on writes 2 to "msl_x".
    if (suffix >= 0) {
        name->resize(name->size() - 2);
        return suffix;
    }
    // A checkable group switched on stores the choice of the radio button
    // checked inside it, not 1, so the stored value matches what the form shows.
    if (auto* group = qobject_cast<QGroupBox*>(sender())) {
        for (QRadioButton* radio : group->findChildren<QRadioButton*>()) {
            std::string radioName = parameterName(radio->objectName()).toStdString();
            const int value = valueSuffix(radioName);
            // The value test must precede substr(): it ensures there are two characters to cut
            // off. Comparing the names skips radio buttons in the group that edit another
            // parameter.
            if (radio->isChecked() && value >= 0 && radioName.substr(0, radioName.size() - 2) == *name)
                return value;
        }
    }
    // Reached by plain check boxes, radio buttons without a digit, and groups in which no matching
    // radio button is checked.
    return 1;
}

void ParameterWidget::onIntValueChanged(int value)
{
    model->setIntParameter(senderParameter(), value);
}

void ParameterWidget::onLongValueChanged(int value)
{
    model->setLongParameter(senderParameter(), value);
}

void ParameterWidget::onShortValueChanged(int value)
{
    const std::string name = senderParameter();
    // These spin boxes show channel and program one higher than stored.
    KVparam param;
    // Channel 1 on the form is stored as 0. param is read only after a successful lookup, as it is
    // uninitialized until then. A form filling these boxes has to add the 1 back.
    if (KVparam_fromName(name, &param)
        && (param == KVparam::msl_MIDIoutChannel || param == KVparam::prefs_MIDIoutChannel
            || param == KVparam::msl_MIDIoutProgram || param == KVparam::prefs_MIDIoutProgram))
        value -= 1;
    // The value is narrowed after the shift, so the spin box's range has to keep it within 16
    // bits.
    model->setShortParameter(name, static_cast<int16_t>(value));
}

void ParameterWidget::onCharValueChanged(int value)
{
    model->setCharParameter(senderParameter(), static_cast<int8_t>(value));
}

void ParameterWidget::onDoubleValueChanged(double value)
{
    model->setDoubleParameter(senderParameter(), value);
}

void ParameterWidget::onStringValueChanged(const QString& value)
{
    // Connected to textChanged, this runs at every keystroke, so the model also receives
    // half-typed text. The string is passed as UTF-8.
    model->setStringParameter(senderParameter(), value.toStdString());
}

void ParameterWidget::onLongValueChanged(bool on)
{
    std::string name;
    // This stays a statement of its own because it fills name; inside the next call's arguments,
    // name might be read before it is set.
    const int value = toggledValue(on, &name);
    model->setLongParameter(name, value);
}

void ParameterWidget::onShortValueChanged(bool on)
{
    std::string name;
    // No shift by one here, unlike the spin box slot: the digit in a radio button's name is the
    // stored value itself.
    const int value = toggledValue(on, &name);
    model->setShortParameter(name, static_cast<int16_t>(value));
}

void ParameterWidget::onCharValueChanged(bool on)
{
    std::string name;
    // toggledValue() gives 0 to 9, so the narrowing loses nothing.
    const int value = toggledValue(on, &name);
    model->setCharParameter(name, static_cast<int8_t>(value));
}
