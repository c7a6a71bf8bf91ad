// Binds the editing widgets of a form to named parameters by their object
// names, so a form edits settings through the model facade without code of
// its own. The name says what a widget edits:
//   <kind>_<type>_<parameter>, e.g. "doubleSpinBox_double_msl_recordsettings_notelength1"
// A radio button may end with "_<digit>", the value it stands for.
// The binding only writes; forms fill their widgets themselves (with their
// signals blocked, or the fill is written back).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

enum class KVparam;

class KestrelvaneModel;

class ParameterWidget : public QObject {
    Q_OBJECT
public:
    explicit ParameterWidget(KestrelvaneModel* model);

    // Connects every widget below form (at any depth) whose name follows the
    // rule; widgets added later are not bound.
    void bind(QObject* form);
    void connectWidget(QObject* widget);

    // Kind and type word when the name has more than two "_"-parts, else empty.
    static QStringList splitObjectName(const QString& objectName);
    // The name without its kind and type words.
    static QString parameterName(const QString& objectName);
    // The parameter a bound widget's name names (a radio button's value digit
    // left off); false when it names none of its type word, which a misspelt
    // name in a form would.
    static bool parameterOf(const QString& objectName, KVparam* param);

public slots:
    void onIntValueChanged(int value);
    void onLongValueChanged(int value);
    void onShortValueChanged(int value);
    void onCharValueChanged(int value);
    void onDoubleValueChanged(double value);
    void onStringValueChanged(const QString& value);
    void onLongValueChanged(bool on);
    void onShortValueChanged(bool on);
    void onCharValueChanged(bool on);

private:
    std::string senderParameter() const;
    // The value and parameter name a toggled widget writes.
    int toggledValue(bool on, std::string* name) const;

    KestrelvaneModel* model;
};
