// The Samples dock: the recorded key samples of the current multisample, one
// row per key that has a WAV file, with note name, key number and name.
// Selecting a row loads that key sample into the model; a key sample loaded
// elsewhere (keyboard, recording, deletion) selects its row. The user renames
// a key sample in its Name cell and deletes the selected one's file.
#pragma once

#include "KestrelvaneModelListener.h"
#include "SampleDelegate.h"

#include <QWidget>

#include <memory>

namespace Ui {
class SamplesWidget;
}
class KestrelvaneModel;
class QTreeWidgetItem;

class SamplesWidget : public QWidget, public KestrelvaneModelListener {
    Q_OBJECT
public:
    SamplesWidget(KestrelvaneModel* model, QWidget* parent = nullptr);
    ~SamplesWidget() override;

    void rebuildList();
    void selectPreviousSample();
    void selectNextSample();

    void onSelectionLevelChanged(int level) override;
    void onCurrentProjectChanged(int projectIndex) override;
    void onCurrentMultisampleChanged(int multisampleIndex) override;
    void onKeySamplesChanged() override;
    void onKeySampleLoaded(const KVsample* sample) override;

public slots:
    // The list follows the keyboard through the model's load notification;
    // these stay for the main window's connections.
    void onKeySelected(unsigned midiNote);
    void onMultisampleSelected();

private slots:
    void on_pushButton_removeSample_clicked();
    void on_treeWidget_sampleList_itemSelectionChanged();
    void on_treeWidget_sampleList_itemPressed(QTreeWidgetItem* item, int column);
    void on_treeWidget_sampleList_itemChanged(QTreeWidgetItem* item, int column);

private:
    void initList();
    // The row of a key, -1 when the key has no row.
    int rowOfKey(int key) const;
    // The key of the selected row, -1 without one.
    int selectedKey() const;
    // The key whose sample the model holds for the current multisample, -1
    // when none.
    int loadedKey() const;

    KestrelvaneModel* model;
    std::unique_ptr<Ui::SamplesWidget> ui;
    SampleDelegate delegate;
    // Set while the list selects the row of a key sample the model has just
    // loaded, so that the selection does not load it a second time.
    bool movingSelection = false;
};
