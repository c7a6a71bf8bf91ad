// The panel of the "Info and Settings" dock: a short info text and the
// settings of the current project, multisample or loaded key sample, as the
// model's selection level says.
//
// The multisample controls named "<kind>_<type>_msl_..." are bound to their
// parameters by ParameterWidget and need no code here; the key-sample pages,
// the data path, the input channels, the automatic velocity ranges and the
// MIDI controller rows have slots of their own.
#pragma once

#include "KestrelvaneModelListener.h"
#include "ParameterWidget.h"
#include "ProgressDialog.h"

#include <QFont>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace Ui {
class InfoSettingsWidget;
}

class KestrelvaneModel;
class KVjob;
class QAbstractButton;
class MidiControllerWidget;
struct KVmsl;
struct KVmsl_key;
struct KVprj;

class InfoSettingsWidget : public QWidget, public KestrelvaneModelListener {
    Q_OBJECT
public:
    explicit InfoSettingsWidget(KestrelvaneModel* model, QWidget* parent = nullptr);
    ~InfoSettingsWidget() override;

    // Listener operations.
    void onSelectionLevelChanged(int level) override;
    void onCurrentProjectChanged(int projectIndex) override;
    void onProjectRenamed() override;
    void onCurrentMultisampleChanged(int multisampleIndex) override;
    void onMultisampleDevicesChanged() override;
    void onMidiDeviceListsChanged() override;
    void onKeySampleLoaded(const KVsample* sample) override;
    void onKeyRecordChanged(int key) override;
    void onLoopModeChanged(int mode) override;
    void onReleaseEnabledChanged(bool enabled) override;
    void onKeySampleUnreadable(int key, const std::string& reason) override;
    void onKeySampleLoading(int key, float fraction) override;
    void onMarkerChanged(const std::string& name, int position, int oldValue) override;
    void onMarkerHovered(const std::string& name, const std::string& displayName, int position) override;
    void onMidiControllerChanged(int controller, bool active, int value) override;
    void onStringParameterChanged(const std::string& name, std::string oldValue, std::string newValue) override;
    // The loop search and detection buttons wait while any job runs.
    void onJobRunningChanged(bool running) override;

    // Filling the pages from the records (null records change nothing).
    void showProjectSettings(const KVprj* project);
    void showProjectInfo();
    void showMultisampleSettings(const KVmsl* multisample);
    void showMultisampleInfo();
    void fillAudioInChannels(const KVmsl* multisample);
    void showKeySample(const KVsample* sample);
    // Key Info of a key whose take is not shown (on its way or unreadable);
    // false away from the key level.
    bool showKeyNotLoaded(int key);
    void showKeyInfo();
    // One paragraph of the info box: a bold title, or "label<tab><tab>value".
    void appendInfoHeader(const QString& title);
    void appendInfoLine(const QString& label, const QString& value);

    // The crossfade curve names by curve index (the combo boxes list them sorted).
    const QStringList& curveNameList() const { return curveNames; }
    // The MIDI controller rows, built on first use.
    const QList<MidiControllerWidget*>& pairRows();
    const QList<MidiControllerWidget*>& singleRows();

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void audioInDeviceChanged();
    void loopOutRecalculated(const KVsample* sample);
    // Emitted with true when the user switches the loaded key's loop on.
    void loopSettingChanged(bool on);

public slots:
    void onControllerChanged(int controller, bool enabled, int value);
    void on_pushButton_dataPath_browse_clicked();
    void on_comboBox_int_msl_AudioInChannelL_currentIndexChanged(int index);
    void on_comboBox_int_msl_AudioInChannelR_currentIndexChanged(int index);
    void on_pushButton_exportAutoRangeAll_clicked();
    void on_pushButton_exportAutoRangeSelected_clicked();
    void on_spinBox_exportOverlap_valueChanged(int value);
    void on_pushButton_enableLoop_toggled(bool checked);
    void on_radioButton_loopTypeXF_toggled(bool checked);
    void on_radioButton_loopTypeBF_toggled(bool checked);
    void on_pushButton_findLoopOut_clicked();
    void on_comboBox_XFadeType_currentTextChanged(const QString& text);
    void on_comboBox_bfXFadeType_currentTextChanged(const QString& text);
    void on_pushButton_autogain_toggled(bool checked);
    void on_pushButton_autoNoteInOut_clicked();
    void on_pushButton_autoNoteIn_clicked();
    void on_pushButton_autoNoteOut_clicked();
    void on_pushButton_enableRelease_toggled(bool checked);
    void on_pushButton_autoReleaseInOut_clicked();
    void on_pushButton_autoReleaseIn_clicked();
    void on_pushButton_autoReleaseOut_clicked();
    void on_checkBox_zeroCrossing_toggled(bool checked);
    void on_checkBox_clickPopReduction_toggled(bool checked);
    void on_groupBox_customKeyRangeLeft_toggled(bool checked);
    void on_groupBox_customKeyRangeRight_toggled(bool checked);
    void on_spinBox_keySampleRangeStart_valueChanged(int offset);
    void on_spinBox_keySampleRangeEnd_valueChanged(int offset);
    void on_pushButton_autoSendReset_toggled(bool checked);
    void on_pushButton_sendReset_clicked();
    void on_pushButton_showOnlyActive_toggled(bool checked);
    void on_pushButton_clearAll_clicked();

private:
    // The data path's browse button waits while a job works on the current
    // project.
    void showDataPathLock();
    void initControllerRows();
    void showControllerRows(const KVmsl* ms);
    void runDetection(KVjob* job);
    // The loaded key's jobs (detections, Find Loop-Out): they wait while
    // any job runs.
    QList<QAbstractButton*> keyJobButtons() const;
    WaitingWidgets waitingButtons;
    void updateControllerRowVisibility(MidiControllerWidget* row);
    // The row that shows a controller (0..120), null for higher numbers.
    MidiControllerWidget* controllerRow(int controller) const;
    void setLineColor(int red, int green, int blue);
    // Where the info lines' values start, past the widest label; measured
    // again only for another font.
    qreal infoTabStop();
    // The loaded key's record while the loaded sample holds data, else null.
    const KVmsl_key* loadedKey() const;
    void showLoadedKeyRange();
    // Shows the loaded key's zone flags and bounds with the four range
    // controls' signals as given.
    void showKeyRange(const KVmsl_key& key, bool blockSignals);
    void setCurveIndex(uint8_t curve, bool backwardForward);
    void setLoopType(bool checked, int mode);
    // Stores the curve a key-sample combo box names (its index in curveNames).
    void setCurve(const QString& text, bool backwardForward);
    void setAudioInChannel(int index, bool right);
    void autoMappingRanges(bool all);

    std::unique_ptr<Ui::InfoSettingsWidget> form;
    KestrelvaneModel* model;
    ParameterWidget parameterWidget;
    const KVsample* sample = nullptr;
    QList<MidiControllerWidget*> controllerPairRows;
    QList<MidiControllerWidget*> controllerSingleRows;
    QStringList curveNames;
    QString markerName;
    QString markerDisplayName;
    QString markerSamples;
    QString markerSeconds;
    QString markerPercent;
    QFont tabStopFont;
    qreal tabStop = 0;
};
